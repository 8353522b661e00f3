// The traffic event layer over a scripted data engine: which labels become
// icons, taps (nearest, ties, the radius, far points, the event store),
// icon textures over many passes and after a clear, the style scene, and
// icons outside the window.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/map/core/DpiScale.h"
#include "engine/map/core/MapCamera.h"
#include "engine/map/layers/TrafficEventLayer.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vsi/VGlobal.h"
#include "platform/foundation/RunLoop.h"
#include "tests/engine/map/layers/GridTestSupport.h"
#include "tests/support/FakeDataEngine.h"
#include "tests/support/FakeMapOwner.h"
#include "tests/support/GLRecorder.h"

namespace {

using namespace grid_test;
using _zerva_vi::CVBundle;
using _zerva_vi::CVRect;
using zerva_test::FakeDataEngine;
using zerva_test::FakeMapOwner;

// Centre of every view in map units. Events and taps are placed as offsets from it, so the
// distances in the tap cases stay small and exact.
constexpr int kCx = 12958162, kCy = 4825907;

// Icons with pixels (so that textures can be made), and the style modes
// asked for.
class IconStyle : public TableStyle {
 public:
  // Records the mode of every lookup, from passes and frames alike, before the table answers.
  // Tests clear the list and compare it to see which scene each step used.
  tagStyleItem* GetStyle(unsigned id, unsigned level, int kind, unsigned mode) override {
    modes.push_back(mode);
    return TableStyle::GetStyle(id, level, kind, mode);
  }
  // Runs only after the table's own loader succeeds; a failure there still returns 0. An image
  // without pixels gets a texWidth × texHeight RGBA buffer filled with 0x80, so a 32 × 32 icon
  // gets 4096 bytes, and 32 bits per pixel matches the 4 bytes per pixel allocated.
  int LoadStyleImage(tagStyleItem* item) override {
    if (!TableStyle::LoadStyleImage(item)) return 0;
    tagImageRes& image = static_cast<tagImageStyleBase*>(item)->image;
    if (!image.pixels) {
      const unsigned bytes = image.texWidth * image.texHeight * 4;
      image.pixels = static_cast<unsigned char*>(_zerva_vi::CVMem::Allocate(bytes, __FILE__, __LINE__));
      std::fill(image.pixels, image.pixels + bytes, 0x80);
      image.bitsPerPixel = 32;
    }
    return 1;
  }
  // The style name doubles as the image path, so element text0, TextureRefs and GetTexture all use
  // this same string.
  void Icon(uint32_t id, const char16_t* name) {
    auto* s = _zerva_vi::VNew<tagIconStyleItem>();
    s->type = kStyleIcon;
    s->name = CVString(name);
    Image(name, 32, 32);
    Put(id, s);
  }
  std::vector<unsigned> modes;
};

// The uid is "131_" followed by n padded to 32 digits, the same format as Key(n). The times 1000 +
// n and 2000 + n let a tap on event 1 expect 1001 and 2001.
CZVDBGeoMEventLable Event(int n, int style, int x, int y) {
  CZVDBGeoMEventLable e;
  std::snprintf(e.m_szUid, sizeof(e.m_szUid), "131_%032d", n);
  e.m_nStyle = style;
  e.m_nX = x;
  e.m_nY = y;
  e.m_strTitle = CVString(u"事故");
  e.m_strDesc = CVString(u"东三环北路 两车追尾");
  e.m_nStartTime = 1000 + n;
  e.m_nEndTime = 2000 + n;
  return e;
}

// 48 bytes hold the 4-character prefix, the 32 digits and the terminator.
std::string Key(int n) {
  char buf[48];
  std::snprintf(buf, sizeof(buf), "131_%032d", n);
  return buf;
}

class TrafficEventLayerTest : public ::testing::Test {
 protected:
  // Global init must come before VNew. Discarding the run loop keeps tasks left by earlier tests
  // from running here.
  void SetUp() override {
    _zerva_vi::VosGlobalInit();
    RunLoop::Main().DiscardAll();
    SetDpiScale(1.0f);
    engine = new FakeDataEngine();
    engine->AddRef();
    style.Icon(601, u"TrafficRes/ev_accident.png");
    style.Icon(602, u"TrafficRes/ev_construction.png");
    layer = _zerva_vi::VNew<CTrafficEventLayer>();
    layer->AddRef();
    layer->SetDataEngine(engine);
    layer->SetStyleEngine(&style);
    layer->SetCamera(&owner.camera);
    layer->SetOwner(&owner);
    layer->SetClickable(1);
    const CMapStatus s = View();
    owner.camera.SetViewport(256, 256);
    const float offset[2] = {0, 0};
    // The camera scale is 2^(level − 18); for level 14 that is 1/16, matching 16 map units a pixel
    // in View.
    owner.camera.SetupCamera(offset, 256, 256, 0, 0, 0, std::pow(2.0f, s.fLevel - 18.0f));
  }
  // The layer is released before the engine it uses. The loop then runs every pending task,
  // including any the releases posted, before the next test discards the queue.
  void TearDown() override {
    layer->Release();
    engine->Release();
    while (RunLoop::Main().RunPending() > 0) {
    }
  }

  // Level 14 (16 map units a pixel), 256 x 256 pixels.
  static CMapStatus View() {
    CMapStatus s;
    s.fLevel = 14;
    s.ptCenter = {double(kCx), double(kCy)};
    // Half of 256 pixels at 16 units each is 2048 units, so mapRound spans 4096 units, the same
    // window as winRound.
    const int r = 128 * 16;
    s.mapRound.lb = {kCx - r, kCy - r};
    s.mapRound.lt = {kCx - r, kCy + r};
    s.mapRound.rt = {kCx + r, kCy + r};
    s.mapRound.rb = {kCx + r, kCy - r};
    s.winRound = CVRect(0, 0, 256, 256);
    return s;
  }
  int Pass() {
    // Forcing the update code makes the next Update run a full pass. Update returns 1 when it
    // published new data.
    layer->SetUpdateCode(kUpdateForced);
    CMapStatus s = View();
    return layer->Update(s);
  }
  void Frame() {
    CMapStatus s = View();
    // Draw takes the published data and issues the GL calls that gl records.
    layer->Draw(s, 0);
  }
  // Events in the view and in the store of command 402; one pass, drawn.
  void Show(const std::vector<CZVDBGeoMEventLable>& events) {
    engine->events = events;
    // Keyed by uid, so a tap can fetch the stored times and detail for the event it hits.
    for (const auto& e : events) engine->eventStore[e.m_szUid] = e;
    ASSERT_EQ(Pass(), 1);
    Frame();
  }
  int Tap(CVBundle* out, int x, int y, int radius) {
    return layer->HitTest(out, _zerva_vi::CVPoint(x, y), radius);
  }
  static std::string Uid(const CVBundle& b) {
    // Returns "" unless the dataset holds exactly one entry, so no hit and a many-item result both
    // compare as no uid.
    const _zerva_vi::CVBundleArray* set = b.GetBundleArray(CVString(u"dataset"));
    if (!set || set->GetSize() != 1) return "";
    const CVString* uid = (*set)[0].GetString(CVString(u"ud"));
    return uid ? FakeDataEngine::Utf(*uid) : "";
  }
  int Refs() { return layer->TextureRefs(CVString(u"TrafficRes/ev_accident.png")); }

  // Declared before use, so the recorder exists before the dispatch scope points at it and
  // outlives it.
  GLRecorder gl;
  ScopedGLDispatch use{&gl};
  IconStyle style;
  FakeMapOwner owner;
  FakeDataEngine* engine = nullptr;
  CTrafficEventLayer* layer = nullptr;
};

TEST_F(TrafficEventLayerTest, LabelsWithAnIconBecomeShownElementsOfKind22) {
  Show({Event(1, 601, kCx, kCy), Event(2, 699, kCx + 100, kCy), Event(3, 602, kCx - 100, kCy)});
  // One query, for the whole view at level 14, from the single forced pass in Show.
  EXPECT_EQ(engine->Calls("QueryLayerData"), (std::vector<std::string>{"QueryLayerData 16 14 part 256"}));
  const auto& elements =
      static_cast<CTrafficEventData*>(layer->DataControl().GetBufferData(0))->m_elements.elements;
  ASSERT_EQ(elements.GetSize(), 2);  // style 699 has no icon
  const CGeoElement3D& e = elements[0];
  EXPECT_EQ(FakeDataEngine::Utf(e.attribute.uid), Key(1));
  EXPECT_EQ(e.attribute.type, 22);
  EXPECT_EQ(e.attribute.value0, 1);
  EXPECT_EQ(e.attribute.value1, 601);
  EXPECT_EQ(e.attribute.text, CVString(u"事故"));
  EXPECT_EQ(e.text0, CVString(u"TrafficRes/ev_accident.png"));
  ASSERT_EQ(e.geometry.GetPartSize(), 1);
  EXPECT_EQ((*e.geometry.GetPart(0))[0].x, kCx);
  // Two icons in the window: two textured quads.
  EXPECT_EQ(gl.Count("DrawArrays"), 2u);
  // Nothing due: no pass.
  engine->ClearLog();
  // No SetUpdateCode here. The earlier pass left nothing due, so Update returns 0 and makes no
  // engine call.
  CMapStatus s = View();
  EXPECT_EQ(layer->Update(s), 0);
  EXPECT_TRUE(engine->log.empty());
}

TEST_F(TrafficEventLayerTest, TapsFindTheNearestEventWithinTheRadius) {
  Show({Event(1, 601, kCx - 10, kCy), Event(2, 601, kCx + 10, kCy), Event(3, 601, kCx + 65536, kCy - 40),
        Event(4, 601, kCx, kCy + 30)});
  // Worked case: a tap at +40 with radius 30 finds event 2 at +10 exactly 30 away and hits with
  // dis 30, while radius 29 misses. Events 1 and 2 tie at 10 from the centre, and the later one
  // wins.
  struct Case {
    int x, y, radius;
    std::string uid;  // empty: no hit
    int dis;
  } cases[] = {
      {kCx, kCy, 50, Key(2), 10},          // two at 10: the later one
      {kCx - 8, kCy, 50, Key(1), 2},       // the nearer one
      {kCx + 40, kCy, 30, Key(2), 30},     // exactly at the radius
      {kCx + 40, kCy, 29, "", 0},          // one unit short
      {kCx, kCy + 60, 30, Key(4), 30},
      {kCx, kCy + 61, 30, "", 0},          // one unit beyond
      {kCx + 65536, kCy - 30, 5, "", 0},   // 10 away from event 3
      {kCx + 65536, kCy - 40, 0, Key(3), 0},
      {kCx, kCy - 40, 5, "", 0},           // 65536 away: its square wraps to 0 in 32 bits
      {-2000000000, -2000000000, 5, "", 0},  // differences beyond 32 bits
      {kCx, kCy, -1, "", 0},
  };
  for (const Case& c : cases) {
    CVBundle out;
    const int hit = Tap(&out, c.x, c.y, c.radius);
    // Failure messages print the tap as an offset from the centre, with its radius.
    EXPECT_EQ(hit, c.uid.empty() ? 0 : 1) << c.x - kCx << "," << c.y - kCy << " r " << c.radius;
    EXPECT_EQ(Uid(out), c.uid) << c.x - kCx << "," << c.y - kCy << " r " << c.radius;
    if (!hit) continue;
    const CVBundle& item = (*out.GetBundleArray(CVString(u"dataset")))[0];
    EXPECT_EQ(item.GetInt(CVString(u"dis")), c.dis) << c.x - kCx << "," << c.y - kCy;
  }
}

TEST_F(TrafficEventLayerTest, ATapCarriesTheStoredEventsTimesAndDetailOnly) {
  Show({Event(1, 601, kCx, kCy)});
  CVBundle out;
  // The tap is 3 and 4 units off the event, so the expected distance is 5.
  ASSERT_EQ(Tap(&out, kCx + 3, kCy + 4, 10), 1);
  const CVBundle& item = (*out.GetBundleArray(CVString(u"dataset")))[0];
  EXPECT_EQ(item.GetInt(CVString(u"ty")), 22);
  EXPECT_EQ(item.GetInt(CVString(u"dis")), 5);
  ASSERT_NE(item.GetString(CVString(u"tx")), nullptr);
  EXPECT_EQ(*item.GetString(CVString(u"tx")), CVString(u"事故"));
  ASSERT_NE(item.GetString(CVString(u"geo")), nullptr);
  EXPECT_FALSE(item.GetString(CVString(u"geo"))->IsEmpty());
  EXPECT_EQ(item.GetInt(CVString(u"iest")), 1001);
  EXPECT_EQ(item.GetInt(CVString(u"ieend")), 2001);
  ASSERT_NE(item.GetString(CVString(u"iedetail")), nullptr);
  EXPECT_EQ(*item.GetString(CVString(u"iedetail")), CVString(u"东三环北路 两车追尾"));
  // The times and detail come from the store through command 402.
  EXPECT_EQ(engine->commands.back().code, 402);

  // The store has let the event go: the click still names it.
  engine->eventStore.clear();
  CVBundle gone;
  ASSERT_EQ(Tap(&gone, kCx, kCy, 10), 1);
  const CVBundle& g = (*gone.GetBundleArray(CVString(u"dataset")))[0];
  for (const char16_t* key : {u"ty", u"dis", u"ud", u"tx", u"geo"}) EXPECT_TRUE(g.ContainsKey(CVString(key)));
  for (const char16_t* key : {u"iest", u"ieend", u"iedetail"}) EXPECT_FALSE(g.ContainsKey(CVString(key)));
}

TEST_F(TrafficEventLayerTest, TapsOnAHiddenUnclickableOrEnginelessLayerLeaveTheBundleAlone) {
  Show({Event(1, 601, kCx, kCy)});
  auto tapLeavesBundle = [&](const char* what) {
    CVBundle out;
    // A key set beforehand shows that a refused tap neither clears nor fills the bundle.
    out.SetInt(CVString(u"mine"), 7);
    EXPECT_EQ(Tap(&out, kCx, kCy, 10), 0) << what;
    EXPECT_EQ(out.GetInt(CVString(u"mine")), 7) << what;
    EXPECT_FALSE(out.ContainsKey(CVString(u"dataset"))) << what;
  };
  layer->SetShow(0);
  tapLeavesBundle("hidden");
  layer->SetShow(1);
  layer->SetClickable(0);
  tapLeavesBundle("not clickable");
  layer->SetClickable(1);
  layer->SetDataEngine(nullptr);
  tapLeavesBundle("no engine");
  CVBundle out;
  layer->SetDataEngine(engine);
  // The event is 11 units away, one beyond the radius of 10.
  EXPECT_EQ(Tap(&out, kCx + 11, kCy, 10), 0);  // nothing in range
}

TEST_F(TrafficEventLayerTest, IconReferencesStayFlatAndAreGivenBackOnClear) {
  const std::vector<CZVDBGeoMEventLable> two = {Event(1, 601, kCx, kCy), Event(2, 601, kCx + 200, kCy)};
  Show(two);
  ASSERT_EQ(Pass(), 1);
  Frame();
  // Each element of the current and of the ready data holds one.
  const int settled = Refs();
  EXPECT_EQ(settled, 4);
  // One hundred extra passes check that rebuilding releases as many references as it takes.
  for (int pass = 0; pass < 100; ++pass) {
    ASSERT_EQ(Pass(), 1);
    Frame();
    ASSERT_EQ(Refs(), settled) << "pass " << pass;
  }
  const tagLayerResource* tex = layer->GetTexture(CVString(u"TrafficRes/ev_accident.png"));
  ASSERT_NE(tex, nullptr);
  // The GL name is kept before the clear, so its deletion can be checked afterwards.
  const GLuint name = tex->glName;
  ASSERT_NE(name, 0u);
  EXPECT_EQ(gl.Count("GenTextures"), 1u);  // one texture for every pass

  // Traffic off: nothing holds the icons, the next sweep deletes them.
  layer->ClearData();
  // Clearing drops every reference and marks a forced update, so the next pass rebuilds.
  EXPECT_EQ(Refs(), 0);
  EXPECT_EQ(layer->GetUpdateCode(), kUpdateForced);
  // The sweep deletes the texture that no longer has any references.
  layer->ClearUnusedRes();
  EXPECT_EQ(gl.deletedTextures.count(name), 1u);
}

TEST_F(TrafficEventLayerTest, SceneTwoLooksUpIconsInSevenAndRemakesLostTexturesFromOne) {
  layer->SetMapMode(2);
  // Map modes 2 and 4 both select scene 7.
  EXPECT_EQ(layer->GetScene(), 7);
  layer->SetMapMode(4);
  EXPECT_EQ(layer->GetScene(), 7);
  style.modes.clear();
  // The pass looks the icon up in scene 7; the first frame makes its
  // texture from scene 1.
  Show({Event(1, 601, kCx, kCy)});
  EXPECT_EQ(style.modes, (std::vector<unsigned>{7, 1}));
  EXPECT_EQ(gl.Count("GenTextures"), 1u);
  // The GL context was lost: the next frame makes it again, from scene 1.
  style.modes.clear();
  // After the reset the layer treats its textures as gone. The next frame generates the icon
  // again, which makes two GenTextures in total, and draws it, which makes two DrawArrays across
  // both frames.
  layer->ResetGLResources();
  Frame();
  EXPECT_EQ(style.modes, (std::vector<unsigned>{1}));
  EXPECT_EQ(gl.Count("GenTextures"), 2u);
  EXPECT_EQ(gl.Count("DrawArrays"), 2u);
}

TEST_F(TrafficEventLayerTest, IconsOutsideTheWindowCostNoTextureWork) {
  // 300 pixels at 16 units is 4800 units, beyond the 2048-unit half-width, so the icon lies
  // outside the window.
  Show({Event(1, 601, kCx + 300 * 16, kCy)});  // 300 pixels right of the centre
  EXPECT_EQ(gl.Count("GenTextures"), 0u);
  EXPECT_EQ(gl.Count("BindTexture"), 0u);
  EXPECT_EQ(gl.Count("DrawArrays"), 0u);
  style.modes.clear();
  Frame();
  // A frame with the icon outside the window does not even look up the style.
  EXPECT_TRUE(style.modes.empty());
}

}  // namespace
