#pragma once
// Probes of what the app's screenshots mean, beside the comparison with the
// expected pictures (whose tolerance lets a small feature vanish): pins that
// stand on their point, buttons and titles that show their text, and colours
// that only a feature paints (water, the position mark).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/graphics/ImageCodec.h"
#include "platform/graphics/CGGeometry.h"

namespace probe {

inline bool PinPurple(const uint8_t* p) { return p[2] > p[1] + 50 && p[0] > p[1] + 30; }
inline bool White(const uint8_t* p) { return p[0] > 225 && p[1] > 225 && p[2] > 225; }

// True when some pixel within r pixels of (x, y) passes.
inline bool Near(const PixelImage& shot, int x, int y, int r, const std::function<bool(const uint8_t*)>& test) {
  for (int dy = -r; dy <= r; ++dy)
    for (int dx = -r; dx <= r; ++dx) {
      const int px = x + dx, py = y + dy;
      if (px >= 0 && py >= 0 && px < shot.width && py < shot.height && test(shot.at(px, py))) return true;
    }
  return false;
}

// Empty when a purple pin stands with its tip on `foot` (window points; the
// shot at `scale` pixels a point): the pin's needle just above the point, its
// white eye 25 points above it and the top of its head 33 points above. A pin
// drawn centred on its point shows its eye where the needle belongs and
// nothing of itself where its head belongs.
inline std::string PinStandsOn(const PixelImage& shot, CGPoint foot, double scale) {
  const auto px = [&](double x) { return int(scale * x); };
  if (!Near(shot, px(foot.x), px(foot.y - 5), px(1.5), PinPurple)) return "no purple needle just above the point";
  if (!Near(shot, px(foot.x), px(foot.y - 25), px(1), White)) return "no white eye 25 points above the point";
  if (!Near(shot, px(foot.x), px(foot.y - 33), px(2), PinPurple)) return "no purple head 33 points above the point";
  return "";
}

inline int Diff(const uint8_t* a, const uint8_t* b) {
  return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
}
inline bool Water(const uint8_t* p) {
  return std::abs(p[0] - 169) <= 16 && std::abs(p[1] - 205) <= 16 && std::abs(p[2] - 235) <= 16;
}
// The user's position mark: its blue dot.
inline bool MarkBlue(const uint8_t* p) { return p[2] > 200 && p[0] < 110 && p[1] > 90 && p[1] < 170; }

// Pixels of rect (window points) that pass.
inline int Count(const PixelImage& shot, CGRect r, double scale, const std::function<bool(const uint8_t*)>& test) {
  int n = 0;
  const int x0 = std::max(0, int(scale * r.origin.x)), y0 = std::max(0, int(scale * r.origin.y));
  const int x1 = std::min(shot.width, int(scale * (r.origin.x + r.size.width)));
  const int y1 = std::min(shot.height, int(scale * (r.origin.y + r.size.height)));
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += test(shot.at(x, y));
  return n;
}

// Empty when a button with a title shows in rect (window points): title
// strokes that stand out of its fill (a disabled button's fill lets the map
// through a little).
inline std::string ButtonShows(const PixelImage& shot, CGRect r, double scale) {
  const int midY = int(scale * (r.origin.y + r.size.height / 2));
  const int left = int(scale * (r.origin.x + 5));
  if (left < 0 || left >= shot.width || midY < 0 || midY >= shot.height) return "off the shot";
  const uint8_t* fill = shot.at(left, midY);
  const CGRect inside = CGRectMake(r.origin.x + 8, r.origin.y + 4, r.size.width - 16, r.size.height - 8);
  const int strokes = Count(shot, inside, scale, [&](const uint8_t* p) { return Diff(p, fill) > 150; });
  if (strokes < 80) return "no title (" + std::to_string(strokes) + " pixels stand out of its fill)";
  return "";
}

// Empty when dark text fills a good part of rect (window points): a title.
inline std::string TitleShows(const PixelImage& shot, CGRect r, double scale) {
  const int dark = Count(shot, r, scale, [](const uint8_t* p) { return p[0] < 90 && p[1] < 90 && p[2] < 90; });
  if (dark < 300) return "no title (" + std::to_string(dark) + " dark pixels)";
  return "";
}

}  // namespace probe
