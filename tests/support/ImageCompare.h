#pragma once
// Screenshot comparison for screen and render tests: an actual picture
// against an expected PNG, within a per-channel tolerance and a largest share
// of pixels allowed to differ beyond it. On a mismatch the actual picture and
// a difference picture (differing pixels red over a faded copy of the
// expected one) are written next to the expected file as NAME.actual.png and
// NAME.diff.png.
//
// With ZERVA_UPDATE_EXPECTED=1 in the environment a missing or differing
// expected file is (re)written from the actual picture and the comparison
// passes: how expected pictures are made. Under CI (CI set) that switch is
// refused and fails the comparison: CI checks pictures, it never makes them.
//
//   ImageMatch m = CompareWithExpectedPNG(shot, fixture("ui/tree.png"), {8, 0.002});
//   EXPECT_TRUE(m.matches) << m.message;

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/graphics/ImageCodec.h"

struct ImageTolerance {
  int channel = 8;               // largest difference of one channel that still counts as equal
  double maxDifferingShare = 0;  // share of pixels (0..1) that may differ beyond it
};

struct ImageMatch {
  bool matches = false;
  long differing = 0;  // pixels differing beyond the channel tolerance
  double share = 0;
  std::string message;
};

inline ImageMatch ComparePixels(const PixelImage& actual, const PixelImage& expected, ImageTolerance tol,
                                PixelImage* diff = nullptr) {
  ImageMatch m;
  if (actual.width != expected.width || actual.height != expected.height) {
    m.message = "size " + std::to_string(actual.width) + "x" + std::to_string(actual.height) + ", expected " +
                std::to_string(expected.width) + "x" + std::to_string(expected.height);
    return m;
  }
  if (diff) *diff = PixelImage(actual.width, actual.height);
  for (int y = 0; y < actual.height; ++y)
    for (int x = 0; x < actual.width; ++x) {
      const uint8_t* a = actual.at(x, y);
      const uint8_t* e = expected.at(x, y);
      int worst = 0;
      for (int k = 0; k < 4; ++k) worst = std::max(worst, std::abs(int(a[k]) - int(e[k])));
      const bool differs = worst > tol.channel;
      if (differs) ++m.differing;
      if (diff) {
        uint8_t* d = diff->at(x, y);
        if (differs) {
          d[0] = 255, d[1] = 0, d[2] = 0;
        } else {
          const int grey = (e[0] + e[1] + e[2]) / 3;
          d[0] = d[1] = d[2] = uint8_t(128 + grey / 4);
        }
        d[3] = 255;
      }
    }
  const double total = double(actual.width) * double(actual.height);
  m.share = total > 0 ? double(m.differing) / total : 0;
  m.matches = m.share <= tol.maxDifferingShare;
  m.message = std::to_string(m.differing) + " pixels (" + std::to_string(m.share * 100) +
              "%) differ by more than " + std::to_string(tol.channel);
  return m;
}

inline ImageMatch CompareWithExpectedPNG(const PixelImage& actual, const std::string& expectedPath,
                                         ImageTolerance tol) {
  namespace fs = std::filesystem;
  const char* update = std::getenv("ZERVA_UPDATE_EXPECTED");
  const bool updating = update && std::string(update) == "1";
  const char* ci = std::getenv("CI");
  if (updating && ci && *ci) {
    ImageMatch refused;
    refused.message = "ZERVA_UPDATE_EXPECTED is refused under CI: " + expectedPath + " left as it is";
    return refused;
  }
  std::string why;
  std::optional<PixelImage> expected = ReadImageFile(expectedPath, &why);
  ImageMatch m;
  PixelImage diff;
  if (expected) {
    m = ComparePixels(actual, *expected, tol, &diff);
    if (m.matches) return m;
  } else {
    m.message = "no expected picture: " + why;
  }
  if (updating) {
    WritePNG(expectedPath, actual);
    m.matches = true;
    m.message = "expected picture written";
    return m;
  }
  const fs::path base = fs::path(expectedPath).replace_extension();
  WritePNG(base.string() + ".actual.png", actual);
  if (diff.width > 0) WritePNG(base.string() + ".diff.png", diff);
  m.message += " (actual and difference written next to " + expectedPath + ")";
  return m;
}
