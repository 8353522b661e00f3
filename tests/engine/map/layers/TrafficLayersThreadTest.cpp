// The traffic line and event layers' data passes on a thread of their own
// against frames and taps on the test's thread, as the data thread and the
// main thread run them: GL stays on the drawing thread, and the exchange of
// data objects, holders, icon textures and buffers is race-free
// (ThreadSanitizer run).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "engine/map/core/DpiScale.h"
#include "engine/map/core/MapCamera.h"
#include "engine/map/layers/TrafficEventLayer.h"
#include "engine/map/layers/TrafficLayer.h"
#include "engine/vi/vsi/VGlobal.h"
#include "platform/foundation/RunLoop.h"
#include "tests/engine/map/layers/GridTestSupport.h"
#include "tests/support/FakeDataEngine.h"
#include "tests/support/FakeMapOwner.h"
#include "tests/support/GLRecorder.h"

namespace {

using namespace grid_test;
using _zerva_vi::CVRect;
using zerva_test::FakeDataEngine;
using zerva_test::FakeMapOwner;

constexpr int kCx = 12958162, kCy = 4825907;

// Icons with pixels, so that frames make textures.
class IconStyle : public TableStyle {
 public:
  int LoadStyleImage(tagStyleItem* item) override {
    if (!TableStyle::LoadStyleImage(item)) return 0;
    tagImageRes& image = static_cast<tagImageStyleBase*>(item)->image;
    if (!image.pixels) {
      image.pixels = static_cast<unsigned char*>(_zerva_vi::CVMem::Allocate(32 * 32 * 4, __FILE__, __LINE__));
      image.bitsPerPixel = 32;
    }
    return 1;
  }
};

CMapStatus View() {
  CMapStatus s;
  s.fLevel = 14;
  s.ptCenter = {double(kCx), double(kCy)};
  const int r = 128 * 16;
  s.mapRound.lb = {kCx - r, kCy - r};
  s.mapRound.lt = {kCx - r, kCy + r};
  s.mapRound.rt = {kCx + r, kCy + r};
  s.mapRound.rb = {kCx + r, kCy - r};
  s.winRound = _zerva_vi::CVRect(0, 0, 256, 256);
  return s;
}

TEST(TrafficLayersThreadTest, DataPassesAgainstFramesAndTaps) {
  _zerva_vi::VosGlobalInit();
  RunLoop::Main().DiscardAll();
  SetDpiScale(1.0f);
  GLRecorder gl;
  ScopedGLDispatch use(&gl);
  IconStyle style;
  style.Line(501, 6)->byteA = 0x10;
  auto* icon = _zerva_vi::VNew<tagIconStyleItem>();
  icon->type = kStyleIcon;
  icon->name = CVString(u"ev");
  style.Image(u"ev", 32, 32);
  style.Put(601, icon);
  FakeMapOwner owner;
  const CMapStatus view = View();
  owner.camera.SetViewport(256, 256);
  const float offset[2] = {0, 0};
  owner.camera.SetupCamera(offset, 256, 256, 0, 0, 0, std::pow(2.0f, view.fLevel - 18.0f));

  auto* engine = new FakeDataEngine();
  engine->AddRef();
  engine->viewIds = [](uint32_t type, int level, const CVRect& b) { return FakeDataEngine::Grid(type, level, b); };
  zerva_mapdata::TileBlockWriter w;
  w.AddArc(501, 0xFF, {{0, 512}, {1024, 512}});
  engine->anyTile = FakeDataEngine::TileData{};
  engine->anyTile->layerKinds.clear();
  w.Build(&engine->anyTile->block);
  for (int i = 0; i < 4; ++i) {
    CZVDBGeoMEventLable e;
    std::snprintf(e.m_szUid, sizeof(e.m_szUid), "131_%032d", i);
    e.m_nStyle = 601;
    e.m_nX = kCx + 100 * i;
    e.m_nY = kCy;
    engine->events.push_back(e);
    engine->eventStore[e.m_szUid] = e;
  }

  auto* lines = _zerva_vi::VNew<CTrafficLayer>();
  auto* events = _zerva_vi::VNew<CTrafficEventLayer>();
  lines->AddRef();
  events->AddRef();
  for (CBaseLayer* l : {static_cast<CBaseLayer*>(lines), static_cast<CBaseLayer*>(events)}) {
    l->SetDataEngine(engine);
    l->SetStyleEngine(&style);
    l->SetCamera(&owner.camera);
    l->SetOwner(&owner);
  }
  events->SetClickable(1);

  std::atomic<bool> stop{false};
  std::atomic<int> passes{0};
  std::thread data([&] {
    while (!stop.load()) {
      CMapStatus s = View();
      lines->SetUpdateCode(kUpdatePeriodic);
      events->SetUpdateCode(kUpdateForced);
      lines->Update(s);
      events->Update(s);
      passes.fetch_add(1);
    }
  });
  int hits = 0;
  // Frames go on until one has taken events: passes that find the last
  // result not yet taken publish nothing, so they may all come between two
  // frames on a loaded machine.
  for (int frame = 0; frame < 400 || passes.load() < 50 || (hits == 0 && frame < 1000000); ++frame) {
    CMapStatus s = View();
    lines->Draw(s, 0);
    events->Draw(s, 0);
    _zerva_vi::CVBundle click;
    hits += events->HitTest(&click, _zerva_vi::CVPoint(kCx, kCy), 10);
  }
  stop.store(true);
  data.join();
  EXPECT_GT(hits, 0);
  EXPECT_EQ(gl.threads.size(), 1u);
  EXPECT_EQ(*gl.threads.begin(), std::this_thread::get_id());

  lines->Release();
  events->Release();
  engine->Release();
  while (RunLoop::Main().RunPending() > 0) {
  }
}

}  // namespace
