// Renders of Beijing with the POI mark layer over the base map, drawn by the
// real engine from the local map service on llvmpipe: the central view at
// level 16 against its expected picture in tests/fixtures/render/, and probe
// pixels by meaning (a mark's icon at its place and its name beside it, road
// names along their roads, a district's name), each probe also run on the
// picture with its feature painted over, where it must fail.
//
// ZERVA_UPDATE_EXPECTED=1 rewrites the expected picture (look at it before
// committing); a failure writes NAME.actual.png and NAME.diff.png next to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "engine/map/core/DpiScale.h"
#include "engine/map/core/VMapControl.h"
#include "engine/map/layers/PoiMarkLayer.h"
#include "tests/support/ImageCompare.h"
#include "tests/support/RenderHarness.h"
#include "tools/mapdata/dataset/Dataset.h"

namespace {

using namespace _zerva_framework;

// Colours of the map style (day set) and its POI icons.
constexpr uint32_t kLand = 0xF4F1EA;
constexpr uint32_t kPoiText = 0x4A4744;
constexpr uint32_t kRoadText = 0x585450;
constexpr uint32_t kDistrictText = 0x4F4A45;
constexpr uint32_t kScenicIcon = 0x4E9A3C;
constexpr uint32_t kHotelIcon = 0x8E5BB5;
constexpr uint32_t kSubwayIcon = 0xC4372F;
// Glyph pixels: their core is the text colour, edges blend into the halo.
constexpr int kTextTolerance = 40;

bool HasChinese(const _zerva_vi::CVString& s) {
  for (int i = 0; i < s.GetLength(); ++i)
    if (s.GetAt(i) >= 0x4E00 && s.GetAt(i) <= 0x9FFF) return true;
  return false;
}

struct Box {
  int left, top, right, bottom;  // right and bottom exclusive
};

size_t CountNear(const PixelImage& shot, const Box& b, uint32_t rgb, int tolerance) {
  size_t n = 0;
  for (int y = std::max(0, b.top); y < std::min(shot.height, b.bottom); ++y)
    for (int x = std::max(0, b.left); x < std::min(shot.width, b.right); ++x)
      n += ColourDistance(shot, x, y, rgb) <= tolerance;
  return n;
}

// The picture without a feature: its boxes painted in the land colour.
PixelImage Without(PixelImage shot, const std::vector<Box>& boxes) {
  for (const Box& b : boxes)
    for (int y = std::max(0, b.top); y < std::min(shot.height, b.bottom); ++y)
      for (int x = std::max(0, b.left); x < std::min(shot.width, b.right); ++x) {
        uint8_t* p = shot.at(x, y);
        p[0] = uint8_t(kLand >> 16), p[1] = uint8_t(kLand >> 8), p[2] = uint8_t(kLand);
      }
  return shot;
}

class PoiRenderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RenderHarness::Options options;
    options.layers = {u"map", u"mappoi"};
    harness = new RenderHarness(options);
  }
  static void TearDownTestSuite() {
    delete harness;
    harness = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(harness->ok()) << harness->error();
    poi = dynamic_cast<CPoiMarkLayer*>(harness->control()->FindLayer(_zerva_vi::CVString(u"mappoi")));
    ASSERT_NE(poi, nullptr);
  }

  // The base map first, then frames until a layout (with road names when
  // asked) is drawn with every texture made; the picture of that frame.
  // A layout keeps the marks of the one before it, so the marks shown would
  // depend on the order the tiles came in: the marks wait, hidden, until the
  // base map has every tile, and are then laid out afresh.
  PixelImage Settled(const RenderView& view, bool roadNames) {
    CVMapControl* control = harness->control();
    control->ShowLayers(poi, 0);
    harness->SetView(view);
    const bool based = harness->Settle();
    control->ClearLayerData(poi);
    control->ShowLayers(poi, 1);
    if (!based) {
      ADD_FAILURE() << harness->error();
      return {};
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool ready = false;
    std::string state;
    while (!ready && std::chrono::steady_clock::now() < end) {
      if (!harness->Settle()) {
        ADD_FAILURE() << harness->error();
        return {};
      }
      harness->DrawFrame();
      CPOIData* data = poi->GetCurrentData();
      ready = data && !poi->DataControl().IsSwapPending() && (!roadNames || data->LineLabels().size() > 0) &&
              poi->GetTexturesMadeThisFrame() == 0 && data->PointMarks().size() > 0;
      state = "marks " + std::to_string(data ? data->PointMarks().size() : 0) + ", road labels " +
              std::to_string(data ? data->LineLabels().size() : 0) + ", pending " +
              std::to_string(poi->DataControl().IsSwapPending()) + ", textures made " +
              std::to_string(poi->GetTexturesMadeThisFrame());
    }
    if (!ready) {
      ADD_FAILURE() << "no settled layout: " << state;
      return {};
    }
    harness->DrawFrame();
    return harness->ReadFrame();
  }

  const PoiPointMark* Mark(const std::u16string& name) const {
    for (const PoiPointMark* p : poi->GetCurrentData()->PointMarks())
      if (p->text == _zerva_vi::CVString(name.c_str())) return p;
    return nullptr;
  }

  // A mark's icon box and text box on screen, as placement made them.
  struct Placed {
    int x = 0, y = 0;
    Box icon{0, 0, 0, 0}, text{0, 0, 0, 0};
  };
  Placed Place(const PoiPointMark& m) {
    Placed p;
    EXPECT_TRUE(harness->Project(m.x, m.y, &p.x, &p.y));
    const float s = GetDpiScale();
    uint32_t icon[2] = {0, 0}, text[2] = {0, 0};
    if (!m.iconKey.IsEmpty()) poi->TextureSize(m.iconKey, icon);
    if (!m.textKey.IsEmpty()) poi->TextureSize(m.textKey, text);
    const int w = int(s * icon[0]), h = int(s * icon[1]), tw = int(s * text[0]), th = int(s * text[1]);
    p.icon = {p.x - w / 2, p.y - h / 2, p.x - w / 2 + w, p.y - h / 2 + h};
    const int o = h / 2;
    switch (m.iconKey.IsEmpty() ? 4 : m.direction) {
      case 0: p.text = {p.x - tw / 2, p.y + o, p.x - tw / 2 + tw, p.y + o + th}; break;
      case 1: p.text = {p.x + o, p.y - th / 2, p.x + o + tw, p.y - th / 2 + th}; break;
      case 2: p.text = {p.x - tw / 2, p.y - th - o, p.x - tw / 2 + tw, p.y - o}; break;
      case 3: p.text = {p.x - tw - o, p.y - th / 2, p.x - o, p.y - th / 2 + th}; break;
      default: p.text = {p.x - tw / 2, p.y - th / 2, p.x - tw / 2 + tw, p.y - th / 2 + th}; break;
    }
    return p;
  }

  // A mark shows its icon at its place and its name beside the icon (not
  // over it); the same probe fails once the mark is painted over.
  void ExpectMarkBesideItsIcon(const PixelImage& shot, const std::u16string& name, uint32_t iconRgb) {
    const PoiPointMark* m = Mark(name);
    ASSERT_NE(m, nullptr) << "no mark";
    EXPECT_LE(m->direction, 3u) << "the name is not beside the icon";
    const Placed p = Place(*m);
    auto probe = [&](const PixelImage& img) {
      const size_t icon = CountNear(img, p.icon, iconRgb, 24);
      const size_t textBeside = CountNear(img, p.text, kPoiText, kTextTolerance);
      const size_t textOver = CountNear(img, p.icon, kPoiText, kTextTolerance);
      const int area = (p.icon.right - p.icon.left) * (p.icon.bottom - p.icon.top);
      return icon * 6 > size_t(area) && textBeside > 20 && textOver == 0;
    };
    EXPECT_TRUE(probe(shot)) << "at " << p.x << "," << p.y << ": icon " << CountNear(shot, p.icon, iconRgb, 24) << ", text beside "
                             << CountNear(shot, p.text, kPoiText, kTextTolerance) << ", text over the icon "
                             << CountNear(shot, p.icon, kPoiText, kTextTolerance);
    EXPECT_FALSE(probe(Without(shot, {p.icon})));
    EXPECT_FALSE(probe(Without(shot, {p.text})));
  }

  static RenderHarness* harness;
  CPoiMarkLayer* poi = nullptr;
};

RenderHarness* PoiRenderTest::harness = nullptr;

TEST_F(PoiRenderTest, CentralBeijingAtLevel16WithChineseNames) {
  RenderView view;
  view.level = 16;
  const PixelImage shot = Settled(view, true);
  ASSERT_EQ(shot.width, harness->width());
  CPOIData* data = poi->GetCurrentData();
  EXPECT_GT(data->PointMarks().size(), 10u);

  // Tiananmen: its scenic icon with its name beside.
  ExpectMarkBesideItsIcon(shot, u"天安门", kScenicIcon);

  // Road names: the glyphs of two names along their roads, each glyph's
  // place showing the road text colour.
  std::vector<const PoiLineLabel*> names;
  for (const PoiLineLabel* l : data->LineLabels())
    if (HasChinese(l->text) && l->iconKey.IsEmpty() && l->positions.size() >= 3) names.push_back(l);
  ASSERT_GE(names.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const PoiLineLabel& l = *names[i];
    std::vector<Box> glyphs;
    for (const auto& c : l.positions) {
      int x = 0, y = 0;
      if (harness->Project(l.anchor[0] + c.x, l.anchor[1] + c.y, &x, &y)) glyphs.push_back({x - 8, y - 8, x + 9, y + 9});
    }
    ASSERT_EQ(glyphs.size(), l.positions.size());
    auto probe = [&](const PixelImage& img) {
      size_t inked = 0;
      for (const Box& g : glyphs) inked += CountNear(img, g, kRoadText, kTextTolerance) >= 4;
      return inked * 4 >= glyphs.size() * 3;
    };
    EXPECT_TRUE(probe(shot)) << "road name " << i;
    EXPECT_FALSE(probe(Without(shot, glyphs))) << "road name " << i;
  }

  // A subway station's name beside its icon, not over it.
  const PoiPointMark* subway = nullptr;
  for (const PoiPointMark* p : data->PointMarks())
    if (p->styleId == 108 && !subway) subway = p;
  ASSERT_NE(subway, nullptr) << "no subway station in view";
  const _zerva_vi::CVString& t = subway->text;
  ExpectMarkBesideItsIcon(shot, std::u16string(reinterpret_cast<const char16_t*>(t.GetData()), size_t(t.GetLength())),
                          kSubwayIcon);

  const std::string expected = std::string(ZERVA_FIXTURES) + "/render/poi_beijing_16.png";
  const ImageMatch m =
      CompareWithExpectedPNG(shot, expected, ImageTolerance{kRenderChannelTolerance, kRenderDifferingShare});
  EXPECT_TRUE(m.matches) << m.message;
}

// Hotels show from level 16: at 19 on the Beijing Hotel its icon and name,
// and the subway station next to it with its name beside its icon.
TEST_F(PoiRenderTest, BeijingHotelAndWangfujingStationAtLevel19) {
  const mapdata::MapPoint hotel = mapdata::Gcj02ToMapUnits(116.4097, 39.9085);
  RenderView view{hotel.x, hotel.y, 19};
  const PixelImage shot = Settled(view, false);
  ASSERT_EQ(shot.width, harness->width());
  ExpectMarkBesideItsIcon(shot, u"北京饭店", kHotelIcon);
  ExpectMarkBesideItsIcon(shot, u"王府井站", kSubwayIcon);
}

// District names up to level 13: Dongcheng's at 12, centred on its place.
TEST_F(PoiRenderTest, DistrictNameAtLevel12) {
  RenderView view;
  view.level = 12;
  const PixelImage shot = Settled(view, false);
  ASSERT_EQ(shot.width, harness->width());
  const PoiPointMark* m = Mark(u"东城区");
  ASSERT_NE(m, nullptr) << "no district name";
  EXPECT_EQ(m->styleId, 301u);
  const Placed p = Place(*m);
  ASSERT_GT(p.text.right - p.text.left, 20);
  auto probe = [&](const PixelImage& img) { return CountNear(img, p.text, kDistrictText, kTextTolerance) > 30; };
  EXPECT_TRUE(probe(shot)) << CountNear(shot, p.text, kDistrictText, kTextTolerance);
  EXPECT_FALSE(probe(Without(shot, {p.text})));
}

}  // namespace
