// Lays out crafted point labels and road labels with the POI mark layer,
// draws the result without GL and taps on it.
// Input: a view header (level, overlook, size, origin, font sizes, icon
// size and frame), then records until the end: 0 point label (style,
// class, x, y, name), 1 road (style, point count, start, steps), 2 tap.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/engine/map/layers/PoiTestSupport.h"

namespace {

using namespace poi_test;

class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool More() const { return i_ < n_; }
  uint8_t U8() { return i_ < n_ ? p_[i_++] : 0; }
  int16_t S16() { return int16_t(U8() | (U8() << 8)); }
  uint16_t U16() { return uint16_t(U8() | (U8() << 8)); }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t i_ = 0;
};

int ChangedProvider(void*, const CMapStatus&, PoiOccupancyGrid* grid, int) {
  grid->Fill(-5, -5, 3, 3);  // a corner, partly outside the grid
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r(data, size);
  const float level = 3.0f + float(r.U8() % 19) + float(r.U8()) / 256.0f;
  const float overlook = -float(r.U8() % 46);
  const int w = 1 + r.U16() % 1280, h = 1 + r.U16() % 1280;
  const int left = r.S16() % 2048, top = r.S16() % 2048;
  const uint8_t textFont = r.U8(), roadFont = r.U8();
  const unsigned iconW = r.U8() % 65, iconH = r.U8() % 65;
  const uint8_t flag = r.U8();
  const uint32_t frame = uint32_t(r.U8()) | (uint32_t(r.U8()) << 8) | (uint32_t(r.U8()) << 16) | (uint32_t(r.U8()) << 24);

  PoiFixture f;
  f.Icon(1, u"icon", iconW, iconH, flag, frame);
  f.Text(1, textFont);
  f.Text(2, roadFont);
  f.Icon(3, u"shield", iconW, iconH, flag, frame);
  f.Text(3, roadFont);
  const double unit = Unit(level);
  const CMapStatus status = View(level, w, h, overlook, 0, 0, left, top);
  std::vector<std::pair<int, int>> taps;
  int records = 0;
  while (r.More() && records++ < 400) {
    const uint8_t kind = r.U8() % 3;
    if (kind == 0) {
      const uint32_t style = r.U8() % 4;
      const uint8_t cls = r.U8();
      const int x = int(r.S16() * unit), y = int(r.S16() * unit);
      std::u16string name;
      const int n = r.U8() % 24;
      for (int i = 0; i < n; ++i) name += char16_t(0x4E00 + r.U8());
      f.labels.Point(style, x, y, name, cls, r.U8(), r.U8());
    } else if (kind == 1) {
      const uint32_t style = 1 + r.U8() % 3;
      const int n = r.U16() % 4097;
      const uint8_t mode = r.U8();
      int x = int(r.S16() * unit), y = int(r.S16() * unit);
      std::vector<std::pair<int, int>> pts;
      for (int i = 0; i < n; ++i) {
        pts.push_back({x, y});
        const int8_t dx = int8_t(r.U8()), dy = int8_t(r.U8());
        // Modes: free steps, repeated points, vertical, horizontal.
        switch (mode % 4) {
          case 0: x += int(dx * unit); y += int(dy * unit); break;
          case 1: break;
          case 2: y += int(dy * unit); break;
          default: x += int(dx * unit); break;
        }
      }
      std::u16string name;
      const int len = r.U8() % 24;
      for (int i = 0; i < len; ++i) name += char16_t(0x4E00 + r.U8());
      f.labels.Road(style, pts, name);
    } else {
      taps.push_back({int(r.S16() * unit), int(r.S16() * unit)});
    }
  }

  // Two layouts straight from the data object: new, then kept after a pan.
  f.Build(status);
  CMapStatus panned = status;
  panned.ptCenter.x += 3 * unit;
  f.Build(panned);

  // The layer's own pass, frame and taps; the provider makes it add names.
  SetupCamera(f.owner.camera, status);
  f.layer->AddExtElement({&f, &ChangedProvider});
  f.engine.set = f.labels.Set();
  CMapStatus copy = status;
  f.layer->SetUpdateCode(kUpdateForced);
  f.layer->Update(copy);
  for (int pass = 0; pass < 3; ++pass) {
    CMapStatus drawn = status;
    f.layer->Draw(drawn, pass);
  }
  for (auto& t : taps) {
    _zerva_vi::CVBundle out;
    f.layer->HitTest(&out, _zerva_vi::CVPoint(t.first, t.second), 1);
  }
  f.layer->RemoveExtElement(&f);
  return 0;
}
