// The POI mark layer: its data pass (when it lays out, with or without new
// road names, and the texture budget it leaves), drawing by pass and level,
// textures per frame, glyph order along roads, taps, and the switches.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/map/core/geometry/ComplexPt.h"
#include "engine/map/layers/MapLayers.h"
#include "engine/vi/vos/VCrypt.h"
#include "platform/foundation/Clock.h"
#include "tests/engine/map/layers/PoiTestSupport.h"
#include "tests/support/GLRecorder.h"

namespace {

using namespace poi_test;
using _zerva_vi::CVBundle;

class PoiMarkLayerTest : public ::testing::Test, public PoiFixture {
 protected:
  PoiMarkLayerTest() : useClock(clock) { Text(5, 12); }

  int Pass(const CMapStatus& status) {
    SetupCamera(owner.camera, status);
    engine.set = labels.Set();
    CMapStatus copy = status;
    return layer->Update(copy);
  }
  // A pass after the view has rested longer than the layer's interval.
  int Rest(const CMapStatus& status) {
    CMapStatus moved = status;
    moved.ptCenter.x += 1;
    Pass(moved);  // the view changed: the rest timer starts
    clock.Advance(std::chrono::milliseconds(150));
    Pass(status);  // changed back: the timer starts again
    clock.Advance(std::chrono::milliseconds(150));
    return Pass(status);
  }
  int Frame(const CMapStatus& status, int pass = 0) {
    SetupCamera(owner.camera, status);
    CMapStatus copy = status;
    return layer->Draw(copy, pass);
  }
  CPOIData* Current() { return layer->GetCurrentData(); }
  size_t Quads() { return gl.Count("DrawArrays"); }
  int FrameRequests() {
    int n = 0;
    for (const std::string& r : owner.requests) n += r == "39/102";
    return n;
  }

  ManualClock clock;
  ScopedClock useClock;
  GLRecorder gl;
  ScopedGLDispatch useGL{&gl};
};

TEST_F(PoiMarkLayerTest, RequestsKeepRoadNamesAndRestsAddThem) {
  labels.Point(2, 100, 100, u"P");
  labels.Road(5, {{-4000, 0}, {4000, 0}}, u"长安街");
  const CMapStatus s = View(16);

  layer->SetUpdateCode(kUpdateForced);
  EXPECT_EQ(Pass(s), 1);
  EXPECT_EQ(engine.lastType, 1u);
  EXPECT_EQ(engine.lastLevel, 16);
  EXPECT_EQ(engine.lastPart, 0);
  EXPECT_EQ(layer->GetUpdateCode(), 0);
  EXPECT_EQ(layer->GetTextureBudget(), 5u);
  // Published and not taken yet: the pass says so and builds nothing.
  const int queries = engine.queries;
  EXPECT_EQ(Pass(s), 1);
  EXPECT_EQ(engine.queries, queries);
  Frame(s);
  ASSERT_NE(Current(), nullptr);
  EXPECT_EQ(Current()->GetLevel(), 16);
  EXPECT_EQ(Current()->PointMarks().size(), 1u);
  EXPECT_EQ(Current()->LineLabels().size(), 0u);  // a request adds no road names
  EXPECT_EQ(Pass(s), 0);                           // nothing to do

  EXPECT_EQ(Rest(s), 1);
  EXPECT_EQ(layer->GetTextureBudget(), 50u);
  Frame(s);
  EXPECT_EQ(Current()->LineLabels().size(), 1u);

  // A request keeps the names on screen.
  layer->SetUpdateCode(kUpdateForced);
  EXPECT_EQ(Pass(s), 1);
  EXPECT_EQ(layer->GetTextureBudget(), 5u);
  Frame(s);
  EXPECT_EQ(Current()->LineLabels().size(), 1u);
  EXPECT_EQ(Current()->PointMarks().size(), 1u);

  // No data engine: nothing at all.
  layer->SetDataEngine(nullptr);
  layer->SetUpdateCode(kUpdateForced);
  EXPECT_EQ(Pass(s), 0);
  EXPECT_EQ(layer->GetUpdateCode(), kUpdateForced);
}

TEST_F(PoiMarkLayerTest, AnInvalidAnswerBuildsNothingButConsumesTheRequest) {
  labels.Point(2, 100, 100, u"P");
  layer->SetUpdateCode(kUpdateForced);
  SetupCamera(owner.camera, View(16));
  engine.set = std::make_unique<CZVDBEntiySet>();  // empty bound
  CMapStatus s = View(16);
  EXPECT_EQ(layer->Update(s), 1);
  EXPECT_EQ(layer->GetUpdateCode(), 0);
  EXPECT_EQ(layer->DataControl().IsSwapPending(), 0);
  engine.set.reset();
  layer->SetUpdateCode(kUpdateForced);
  EXPECT_EQ(layer->Update(s), 1);
  EXPECT_EQ(layer->DataControl().IsSwapPending(), 0);
}

// A text-only mark (one quad) and a three-glyph road name laid out at 16.
TEST_F(PoiMarkLayerTest, DrawingByPassAndLevelDifference) {
  labels.Point(2, 100, 100, u"P");
  labels.Road(5, {{-1600, 0}, {1600, 0}}, u"长安街");
  const CMapStatus s = View(16);
  Rest(s);
  Frame(s);
  ASSERT_EQ(Current()->LineLabels().size(), 1u);
  struct Case {
    float level;
    int pass;
    size_t quads;
  } cases[] = {
      {16, 0, 4},    {15.2f, 0, 1}, {15.19f, 0, 0}, {15.5f, 0, 4}, {15.49f, 0, 1},
      {16.2f, 0, 4}, {16, 1, 1},    {16, 2, 3},     {16, 3, 0},    {15.19f, 2, 0},
  };
  for (const Case& c : cases) {
    gl.Clear();
    CMapStatus v = s;
    v.fLevel = c.level;
    Frame(v, c.pass);
    EXPECT_EQ(Quads(), c.quads) << c.level << " pass " << c.pass;
    EXPECT_EQ(gl.Count("Rotatef") >= 2, true);
  }
  layer->SetShow(0);
  gl.Clear();
  EXPECT_EQ(Frame(s), 0);
  EXPECT_EQ(gl.Count("Rotatef"), 0u);
}

TEST_F(PoiMarkLayerTest, TexturesPerFrameFollowTheBudget) {
  for (int i = 0; i < 60; ++i) {
    std::u16string name = u"P";
    name += char16_t(u'A' + i / 10);
    name += char16_t(u'0' + i % 10);
    labels.Point(2, -450 + (i % 10) * 100, 330 - (i / 10) * 110, name);
  }
  const CMapStatus s = View(18);
  Rest(s);
  ASSERT_EQ(layer->GetTextureBudget(), 50u);
  owner.requests.clear();
  Frame(s, 1);
  ASSERT_EQ(Current()->PointMarks().size(), 60u);
  EXPECT_EQ(layer->GetTexturesMadeThisFrame(), 51u);
  EXPECT_EQ(gl.textures.size(), 51u);
  EXPECT_EQ(Quads(), 51u);
  EXPECT_EQ(FrameRequests(), 9);  // once per deferred mark
  gl.Clear();
  owner.requests.clear();
  Frame(s, 1);
  EXPECT_EQ(layer->GetTexturesMadeThisFrame(), 9u);
  EXPECT_EQ(Quads(), 60u);
  EXPECT_EQ(FrameRequests(), 0);

  // After a plain request the budget is 5: six textures a frame.
  layer->ClearData();
  layer->ClearUnusedRes();
  layer->SetUpdateCode(kUpdateForced);
  Pass(s);
  Frame(s, 1);
  EXPECT_EQ(layer->GetTextureBudget(), 5u);
  EXPECT_EQ(layer->GetTexturesMadeThisFrame(), 6u);
}

// Glyphs in draw order (text order): their rotation and where they go.
TEST_F(PoiMarkLayerTest, RoadNamesReadLeftToRightAndTopToBottom) {
  struct Case {
    std::vector<std::pair<int, int>> road;
    float rotation;
    int xOrder;  // +1 increasing, -1 decreasing, 0 equal
    int yOrder;
  } cases[] = {
      {{{-4000, 0}, {4000, 0}}, 0, +1, 0},
      {{{4000, 0}, {-4000, 0}}, 180, +1, 0},   // reversed, turned
      {{{0, -2000}, {0, 2000}}, 180, 0, -1},   // up the screen: reversed, turned
      {{{0, 2000}, {0, -2000}}, 360, 0, -1},   // down the screen
  };
  for (const Case& c : cases) {
    labels.Reset();
    labels.Road(5, c.road, u"长安街");
    layer->ClearData();
    layer->SetUpdateCode(0);
    const CMapStatus s = View(16);
    const int r = Rest(s);
    Frame(s, 1);
    ASSERT_EQ(r, 1);
    ASSERT_EQ(Current()->LineLabels().size(), 1u);
    gl.Clear();
    Frame(s, 2);
    std::vector<GLRecorder::Call> turns = gl.CallsOf("Rotatef"), moves = gl.CallsOf("Translatef");
    ASSERT_EQ(turns.size(), 2u + 3u);
    ASSERT_EQ(moves.size(), 3u);
    for (size_t i = 2; i < turns.size(); ++i) EXPECT_NEAR(turns[i].args[0], c.rotation, 0.01) << c.rotation;
    auto order = [](double a, double b) { return std::fabs(a - b) < 0.01 ? 0 : (b > a ? 1 : -1); };
    EXPECT_EQ(order(moves[0].args[0], moves[1].args[0]), c.xOrder);
    EXPECT_EQ(order(moves[1].args[0], moves[2].args[0]), c.xOrder);
    EXPECT_EQ(order(moves[0].args[1], moves[1].args[1]), c.yOrder);
    EXPECT_EQ(order(moves[1].args[1], moves[2].args[1]), c.yOrder);
  }
}

TEST_F(PoiMarkLayerTest, TapsAnswerWithTheClickResult) {
  labels.Point(1, 0, 0, u"天安门", 0, 0x1234, 0x5678);
  labels.Point(1, 200, 0, u"故宫", 0, 0, 0);
  labels.Point(3, -200, 0, u"");  // an icon without a name
  const CMapStatus s = View(18);
  layer->SetUpdateCode(kUpdateForced);
  Pass(s);
  Frame(s);
  ASSERT_EQ(Current()->PointMarks().size(), 3u);

  CVBundle out;
  out.SetInt(CVString(u"old"), 1);
  ASSERT_EQ(layer->HitTest(&out, _zerva_vi::CVPoint(2, 3), 7), 1);
  EXPECT_FALSE(out.ContainsKey(CVString(u"old")));
  const _zerva_vi::CVBundleArray* set = out.GetBundleArray(CVString(u"dataset"));
  ASSERT_TRUE(set && set->GetSize() == 1);
  CVBundle item = (*set)[0];
  EXPECT_EQ(item.GetInt(CVString(u"ty")), 17);
  EXPECT_EQ(item.GetInt(CVString(u"dis")), 7);
  char uid[31] = {0};
  ASSERT_GT(_zerva_vi::__fcrypt_make_poi_uid(uid, sizeof(uid), 0x1234, 0x5678), 0);
  ASSERT_NE(item.GetString(CVString(u"ud")), nullptr);
  EXPECT_EQ(*item.GetString(CVString(u"ud")), CVString(uid));
  EXPECT_EQ(*item.GetString(CVString(u"tx")), CVString(u"天安门"));
  _zerva_vi::CComplexPt pt(_zerva_vi::_VPoint{0, 0});
  CVString geo;
  ASSERT_GT(pt.EncodeString(&geo), 0);
  ASSERT_NE(item.GetString(CVString(u"geo")), nullptr);
  EXPECT_EQ(*item.GetString(CVString(u"geo")), geo);

  // Both attributes 0: an empty uid. On the text below the icon too.
  ASSERT_EQ(layer->HitTest(&out, _zerva_vi::CVPoint(200, -16), 0), 1);
  item = (*out.GetBundleArray(CVString(u"dataset")))[0];
  EXPECT_EQ(*item.GetString(CVString(u"tx")), CVString(u"故宫"));
  EXPECT_TRUE(item.GetString(CVString(u"ud"))->IsEmpty());

  // No text, nothing there, hidden, not clickable: no result.
  EXPECT_EQ(layer->HitTest(&out, _zerva_vi::CVPoint(-200, 0), 0), 0);
  EXPECT_EQ(layer->HitTest(&out, _zerva_vi::CVPoint(100, 100), 0), 0);
  layer->SetClickable(0);
  EXPECT_EQ(layer->HitTest(&out, _zerva_vi::CVPoint(0, 0), 0), 0);
  layer->SetClickable(1);
  layer->SetShow(0);
  EXPECT_EQ(layer->HitTest(&out, _zerva_vi::CVPoint(0, 0), 0), 0);
}

// An icon wider than tall: its text is tapped further from the icon than
// the layout reserved, over a mark placed right below. The first placed wins.
TEST_F(PoiMarkLayerTest, OverlappingTapAreasGoToTheFirstPlacedMark) {
  Icon(8, u"wide", 60, 10);
  Text(8, 12);
  for (bool wideFirst : {true, false}) {
    labels.Reset();
    if (wideFirst) labels.Point(8, 0, 0, u"AB", 0);
    labels.Point(1, 0, -36, u"CD", 2);  // icon 410..430 on the screen
    if (!wideFirst) labels.Point(8, 0, 0, u"AB", 0);
    layer->ClearData();
    layer->SetUpdateCode(kUpdateForced);
    Pass(View(18));
    Frame(View(18));
    ASSERT_EQ(Current()->PointMarks().size(), 2u);
    CVBundle out;
    ASSERT_EQ(layer->HitTest(&out, _zerva_vi::CVPoint(0, -36), 0), 1);  // screen (512, 420)
    const CVBundle item = (*out.GetBundleArray(CVString(u"dataset")))[0];
    EXPECT_EQ(*item.GetString(CVString(u"tx")), CVString(wideFirst ? u"AB" : u"CD"));
  }
}

TEST_F(PoiMarkLayerTest, SceneAndSatelliteSwitches) {
  struct Case {
    int scene;
    int satellite;
    int mode;
  } cases[] = {{1, 1, 2}, {1, 0, 0}, {2, 1, 0}, {3, 1, 0}};
  for (const Case& c : cases) {
    layer->SetMapMode(1);
    layer->ShowSatellite(0, 0);
    layer->SetMapMode(c.scene);
    layer->ShowSatellite(c.satellite, 1);
    EXPECT_EQ(layer->GetSatellite(), c.satellite ? 2 : 0);
    EXPECT_EQ(layer->GetStyleMode(), c.mode) << c.scene;
  }
  // The style mode is part of every key: a new mode keeps no mark.
  layer->SetMapMode(1);
  layer->ShowSatellite(0, 0);
  labels.Point(2, 0, 0, u"P");
  layer->SetUpdateCode(kUpdateForced);
  Pass(View(18));
  Frame(View(18));
  layer->ShowSatellite(1, 1);
  layer->SetUpdateCode(kUpdateForced);
  Pass(View(18));
  Frame(View(18));
  ASSERT_EQ(Current()->PointMarks().size(), 1u);
  EXPECT_NE(Current()->FindPointMark(CPOIData::PointMarkKey(0, 0, 2, CVString(u"P"))), nullptr);
  layer->SetUpdateCode(0);
  layer->ClearData();
  EXPECT_EQ(layer->GetUpdateCode(), kUpdateForced);
  EXPECT_EQ(Current()->PointMarks().size(), 0u);
}

struct Provider {
  int changed = 0;
  int calls = 0;
  int lastForce = -1;
  static int Mark(void* self, const CMapStatus&, PoiOccupancyGrid* grid, int force) {
    auto* p = static_cast<Provider*>(self);
    ++p->calls;
    p->lastForce = force;
    grid->Fill(500, 370, 530, 400);  // over the view's centre
    return p->changed;
  }
};

TEST_F(PoiMarkLayerTest, ExtraOccupancyProviders) {
  Provider a, b, never;
  layer->AddExtElement({&a, &Provider::Mark});
  layer->AddExtElement({&b, &Provider::Mark});
  layer->RemoveExtElement(&never);
  EXPECT_EQ(layer->ExtElementCount(), 2);

  labels.Point(2, 0, 0, u"Centre");
  labels.Point(2, 200, 0, u"Aside");
  labels.Road(5, {{-400, -200}, {400, -200}}, u"长安街");
  const CMapStatus s = View(18);
  // The view has not rested and nothing was asked for, but a provider changed.
  Pass(s);
  a.changed = 1;
  EXPECT_EQ(Pass(s), 1);
  EXPECT_EQ(a.lastForce, 0);
  EXPECT_EQ(b.calls, a.calls);
  Frame(s);
  ASSERT_NE(Current(), nullptr);
  EXPECT_EQ(Current()->PointMarks().size(), 1u);  // not over the provider's cells
  EXPECT_EQ(Current()->PointMarks()[0]->text, CVString(u"Aside"));
  EXPECT_EQ(Current()->LineLabels().size(), 1u);  // a change adds road names
  EXPECT_EQ(layer->GetTextureBudget(), 50u);

  layer->RemoveExtElement(&a);
  EXPECT_EQ(layer->ExtElementCount(), 1);
  const int before = a.calls;
  layer->SetUpdateCode(kUpdateForced);
  Pass(s);
  EXPECT_EQ(a.calls, before);
  EXPECT_EQ(b.lastForce, 1);
  layer->RemoveExtElement(&b);
  EXPECT_EQ(layer->ExtElementCount(), 0);
}

TEST_F(PoiMarkLayerTest, TheComponentReplacesTheStandIn) {
  IVInterface* obj = nullptr;
  ASSERT_EQ(CreateBasePoiLayer(CVString(kBasePoiLayerInterface), &obj), 0);
  auto* poi = dynamic_cast<CPoiMarkLayer*>(static_cast<CBaseLayer*>(obj));
  ASSERT_NE(poi, nullptr);
  EXPECT_EQ(poi->GetTextureBudget(), 5u);
  EXPECT_EQ(poi->IsShow(), 1);
  EXPECT_EQ(poi->GetMapMode(), 1);
  EXPECT_EQ(poi->Release(), 0);
  obj = reinterpret_cast<IVInterface*>(1);
  EXPECT_EQ(CreateBasePoiLayer(CVString(u"zerva_map_vbaselayer_control"), &obj), int(0x80004001));
  EXPECT_EQ(obj, nullptr);
}

}  // namespace
