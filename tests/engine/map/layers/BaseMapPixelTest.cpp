// The base map's passes in pixels: hand-made tile data drawn by the real
// control on llvmpipe into a 256 x 256 frame at level 18, where a tile of
// coordinate level 20 is 256 map units wide.
#include <gtest/gtest.h>

#include <memory>

#include "engine/map/core/MapCamera.h"
#include "engine/map/core/VMapControl.h"
#include "engine/map/core/style/VStyle.h"
#include "engine/map/layers/GridLayer.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vsi/VGlobal.h"
#include "tests/engine/map/layers/GridTestSupport.h"
#include "tests/support/RenderHarness.h"

using namespace grid_test;
using zerva_mapdata::TileBlockWriter;

namespace {

constexpr double kCx = 12958162, kCy = 4825907;
constexpr uint32_t kGridFill = 0xF4F1EA;
constexpr uint32_t kRingFillColour = 0xFFC65C;
constexpr uint32_t kRingCasingColour = 0xD69A2E;

class BaseMapPixelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RenderHarness::Options o;
    o.width = o.height = 256;
    o.mapService = false;
    harness = new RenderHarness(o);
  }
  static void TearDownTestSuite() {
    delete harness;
    harness = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(harness->ok()) << harness->error();
    layer = harness->gridLayer();
    ASSERT_NE(layer, nullptr);
    harness->control()->ClearLayerData(layer);
    harness->SetView({kCx, kCy, 18});
  }
  void TearDown() override {
    if (layer) harness->control()->ClearLayerData(layer);
  }
  // The level-18 tile whose centre is the view's centre.
  static CZVDBID CentreTile() {
    CZVDBID id;
    id.m_nDataType = 1;
    id.m_nCoordLevel = 20;
    id.m_nLevel = id.m_nReqLevel = 18;
    id.m_nViewLevel = 18;
    const int left = int(kCx) - 128, bottom = int(kCy) - 128;
    id.m_rcBound = _zerva_vi::CVRect(left, bottom + 256, left + 256, bottom);
    return id;
  }
  void List(const CZVDBID& id, GridDrawObj* obj) {
    auto* h = _zerva_vi::VNew<GridDrawLayerMan>();
    h->m_id = id;
    h->m_alpha = 1;
    h->m_drawObjs.Add(obj);
    layer->AddToCache(h);
    CGridData* data = layer->GetDataSlot(0);
    data->m_tiles.Add(h);
    data->m_drawObjCount = std::max(data->m_drawObjCount, int32_t(1));
  }
  GridDrawObj* NewObj(const CZVDBID& id, int type) {
    GridDrawObj* o = _zerva_vi::VNew<GridDrawObj>();
    o->m_owner = layer;
    o->m_type = type;
    if (harness->control()->GetCamera()->IsVBOSupported()) o->SetBufferKeys(id, 0);
    return o;
  }
  PixelImage Frame() {
    harness->DrawFrame();
    return harness->ReadFrame();
  }

  static RenderHarness* harness;
  CGridLayer* layer = nullptr;
};

RenderHarness* BaseMapPixelTest::harness = nullptr;

TEST_F(BaseMapPixelTest, ARedAreaCoveringTheTileShowsRedInTheMiddle) {
  const CZVDBID id = CentreTile();
  GridDrawObj* area = NewObj(id, 7);
  const _zerva_vi::_VPointS3 corners[4] = {{0, 0, 0}, {1024, 0, 0}, {1024, 1024, 0}, {0, 1024, 0}};
  for (const auto& c : corners) area->m_vertices.Add(c);
  for (unsigned short i : {0, 1, 2, 0, 2, 3}) area->m_indices.Add(i);
  tagDrawKey red;
  red.SetColor(0xFF0000FFu);
  red.count = 6;
  area->m_regionItems.Add(red);
  List(id, area);
  const PixelImage shot = Frame();
  EXPECT_LE(ColourDistance(shot, 128, 128, 0xFF0000), 2);
  EXPECT_LE(ColourDistance(shot, 40, 200, 0xFF0000), 2);
}

TEST_F(BaseMapPixelTest, WithoutDataTheGridShowsBothShades) {
  layer->GetDataSlot(0)->m_missing.Add(CentreTile());
  const PixelImage shot = Frame();
  int fill = 0, line = 0;
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x) {
      fill += ColourDistance(shot, x, y, kGridFill) <= 3;
      // Thin lines, minified: a shade between the line colour and the fill.
      const uint8_t* p = shot.at(x, y);
      const int lineRgb[3] = {0xE7, 0xE2, 0xD8}, fillRgb[3] = {0xF4, 0xF1, 0xEA};
      bool between = true;
      for (int k = 0; k < 3; ++k) between = between && p[k] >= lineRgb[k] - 2 && p[k] <= fillRgb[k] - 3;
      line += between;
    }
  EXPECT_GT(fill, 256 * 256 / 2);
  EXPECT_GT(line, 256 * 4);
}

TEST_F(BaseMapPixelTest, ACasedRoadShowsItsFillOnTheCentreLineAndItsCasingAtTheEdge) {
  const CZVDBID id = CentreTile();
  TileBlockWriter w;
  w.AddArc(201, 0xFF, {{0, 512}, {1024, 512}});  // across the tile through its middle
  Tile tile(w);
  ASSERT_TRUE(tile.ok());
  GridDrawObj* road = NewObj(id, 4);
  road->BuildLines(tile.Layer(kGeoArc), 18, 0);
  if (harness->control()->GetCamera()->IsVBOSupported())
    road->BuildRoadsVBO(id, tile.Layer(kGeoArc), 18, 0);
  else
    road->BuildRoads(id, tile.Layer(kGeoArc), 18, 0);
  ASSERT_GT(road->m_roadFillItems.GetSize(), 0);
  List(id, road);
  const PixelImage shot = Frame();
  // The band crosses the frame's middle column; find its extent there.
  int top = -1, bottom = -1;
  for (int y = 0; y < shot.height; ++y)
    if (ColourDistance(shot, 128, y, 0xF4F1EA) > 10) {
      if (top < 0) top = y;
      bottom = y;
    }
  ASSERT_GE(top, 0) << "no road";
  EXPECT_LE(ColourDistance(shot, 128, (top + bottom) / 2, kRingFillColour), 12);
  EXPECT_LE(NearestColourDistance(shot, 128, top + 1, kRingCasingColour, 1), 24);
  EXPECT_LE(NearestColourDistance(shot, 128, bottom - 1, kRingCasingColour, 1), 24);
  EXPECT_GE(bottom - top, 8);
}

}  // namespace

namespace {

// The road cap textures of the pack as the road passes use them: u runs
// across the road, v = 0.5 is the body (full width) and v = 1 the round end,
// where the cap has narrowed to nothing; the fill's cap is the middle three
// quarters of the casing's; the uncovered texels are white.
TEST(RoadCapTextureTest, CapsAreRoundAtVOneAndFullAtVHalf) {
  _zerva_vi::VosGlobalInit();
  IVInterface* iface = nullptr;
  ASSERT_EQ(CVStyle::Create(CVString(CVStyle::kInterfaceName), &iface), 0);
  auto* style = static_cast<CVStyle*>(iface);
  std::string folder = std::string(ZERVA_MAP_BUNDLE) + "/files/";
  CVString path;
  for (unsigned char c : folder) path += static_cast<unsigned short>(c);
  ASSERT_EQ(style->Init(path, "ResPack.rs"), 1);
  struct Case {
    const char16_t* name;
    double bodyWidth;  // share of u that is opaque at v = 0.5
  } cases[] = {{u"roadhalohat.png", 1.0}, {u"roadhat.png", 0.75}};
  for (const Case& c : cases) {
    tagImageStyleBase item;
    item.type = kStyleImage;
    item.name = CVString(c.name);
    ASSERT_EQ(style->LoadStyleImage(&item), 1);
    ASSERT_EQ(item.image.bitsPerPixel, 32u);
    const int w = int(item.image.width), stride = int(item.image.texWidth);
    // Level 0 of the mip chain: the top w rows.
    auto opaque = [&](double v) {
      const int row = std::min(w - 1, int(v * w));
      int n = 0;
      for (int x = 0; x < w; ++x) n += item.image.pixels[(size_t(row) * stride + x) * 4 + 3] > 128;
      return double(n) / w;
    };
    EXPECT_NEAR(opaque(0.5), c.bodyWidth, 2.0 / w) << std::string(c.name, c.name + 6);
    EXPECT_LT(opaque(0.8), opaque(0.5));
    EXPECT_LT(opaque(0.99), 0.3);
    // The fill is tinted by its colour and filtered: a texel that is not
    // opaque must be white, or a cap's edge darkens the road it lies on (an
    // arc across the fill where two tiles' pieces meet).
    int dark = 0;
    for (int y = 0; y < int(item.image.height); ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = &item.image.pixels[(size_t(y) * stride + x) * 4];
        dark += p[3] < 255 && (p[0] < 255 || p[1] < 255 || p[2] < 255);
      }
    EXPECT_EQ(dark, 0) << std::string(c.name, c.name + 6);
    item.image.Release();
  }
  style->Release();
}

}  // namespace
