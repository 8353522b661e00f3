// The base-map layer's data passes on a thread of their own against frames
// on the test's thread, as the data thread and the main thread run them:
// every GL call stays on the drawing thread, and the exchange of data
// objects, holders and resources is race-free (ThreadSanitizer run).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/map/core/MapCamera.h"
#include "engine/map/core/VMapControl.h"
#include "engine/map/layers/GridLayer.h"
#include "engine/vi/vsi/VGlobal.h"
#include "platform/foundation/RunLoop.h"
#include "tests/engine/map/layers/GridTestSupport.h"
#include "tests/support/FakeDataEngine.h"
#include "tests/support/GLRecorder.h"

using namespace grid_test;
using zerva_mapdata::TileBlockWriter;

namespace {

class LockedOwner : public CVMapControl {
 public:
  int OnRenderRequest(unsigned int, int, unsigned long) override {
    requests.fetch_add(1);
    return 1;
  }
  std::atomic<int> requests{0};
};

// A tile with an area, a cased road and a block of buildings.
std::vector<uint8_t> TileBlock() {
  TileBlockWriter w;
  w.AddRegion(302, 0xFF, {{100, 100}, {900, 100}, {900, 900}, {100, 900}, {100, 100}});
  w.AddArc(201, 0xFF, {{0, 512}, {1024, 512}});
  w.AddExtrudedRegion(401, 0xFF, 40, {{200, 200}, {400, 200}, {400, 400}, {200, 400}, {200, 200}});
  std::vector<uint8_t> block;
  w.Build(&block);
  return block;
}

CMapStatus View(int cx) {
  CMapStatus s;
  s.fLevel = 18;
  s.ptCenter = {double(cx), 512};
  s.mapRound.lb = {cx - 700, -200};
  s.mapRound.lt = {cx - 700, 1200};
  s.mapRound.rt = {cx + 700, 1200};
  s.mapRound.rb = {cx + 700, -200};
  s.winRound = _zerva_vi::CVRect(0, 0, 256, 256);
  return s;
}

TEST(GridLayerThreadTest, DataPassesAgainstFramesKeepGLOnTheDrawingThread) {
  _zerva_vi::VosGlobalInit();
  RunLoop::Main().DiscardAll();
  GLRecorder gl;
  ScopedGLDispatch use(&gl);
  LockedOwner owner;
  TableStyle style;
  auto* area = _zerva_vi::VNew<tagRegionStyleItem>();
  area->type = kStyleRegion;
  area->color = 0xFF80C080;
  style.Put(302, area);
  tagLineStyleItem* road = style.Line(201, 8, 0xFF5CC6FF);
  road->byteA = 1;
  road->secondColor = 0xFF2E9AD6;
  road->secondWidth = 12;
  auto* building = _zerva_vi::VNew<tagBuildingStyleItem>();
  building->type = kStyleBuilding;
  building->heightFactor = 1;
  building->roofColor = building->wallColor = building->outlineColor = 0xFFC0C0C0;
  style.Put(401, building);

  zerva_test::FakeDataEngine engine;
  const std::vector<uint8_t> block = TileBlock();
  for (int x = -2; x < 14; ++x)
    for (int y = -1; y < 2; ++y) engine.AddTile(zerva_test::FakeDataEngine::TileId(1, 18, x, y)).block = block;
  engine.viewIds = [](uint32_t type, int level, const _zerva_vi::CVRect& b) {
    return zerva_test::FakeDataEngine::Grid(type, level, b);
  };

  CMapCamera camera;
  camera.SetViewport(256, 256);
  {
    CGridLayer layer;
    layer.SetOwner(&owner);
    layer.SetStyleEngine(&style);
    layer.SetDataEngine(&engine);
    layer.SetCamera(&camera);
    layer.SetUpdateType(6, 500);
    layer.SetUpdateCode(1);

    std::atomic<bool> done{false};
    std::atomic<int> viewX{0};
    std::atomic<int> frames{0};
    std::thread data([&] {
      for (int pass = 0; pass < 1000; ++pass) {
        // One pass per frame at most, as the data thread's pace allows.
        const int seen = frames.load();
        while (frames.load() == seen) std::this_thread::yield();
        // Back and forth over a dozen tiles, a third of a tile per pass.
        const int step = pass % 80 < 40 ? pass % 80 : 80 - pass % 80;
        CMapStatus s = View(step * 300);
        viewX = step * 300;
        layer.Update(s);
      }
      done = true;
    });
    const std::thread::id drawing = std::this_thread::get_id();
    for (int more = 10; !done || more-- > 0;) {
      CMapStatus s = View(viewX.load());
      layer.Draw(s, 0);
      ++frames;
    }
    data.join();
    size_t fetched = 0;
    for (const auto& f : engine.fetched) fetched += size_t(f.second);
    EXPECT_GT(fetched, 10u);
    EXPECT_GT(gl.Count("DrawElements") + gl.Count("DrawArrays"), 0u);
    for (const GLRecorder::Call& c : gl.calls) ASSERT_EQ(c.thread, drawing) << c.name;
  }
  while (RunLoop::Main().RunPending() > 0) {
  }
}

}  // namespace
