// The base-map layer's data passes on a thread of their own against frames
// on the test's thread, as the data thread and the main thread run them:
// every GL call stays on the drawing thread, and the exchange of data
// objects, holders and resources is race-free (ThreadSanitizer run).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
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
    // Loads follow moves alone: no settle timer, so what each pass does
    // depends on the passes before it, not on the machine's pace.
    layer.SetUpdateType(kUpdateBoundChanged, 0);
    layer.SetUpdateCode(1);

    std::atomic<bool> done{false};
    std::atomic<int> viewX{0};
    int passes = 0, completed = 0, steps = 0;
    std::set<std::string> seen;
    std::thread data([&] {
      // A pass's data is taken by a frame before the next pass runs; that
      // frame draws it while the next pass builds.
      auto pass = [&](CMapStatus& s) {
        layer.Update(s);
        ++passes;
        while (layer.DataControl().IsSwapPending()) std::this_thread::yield();
      };
      auto missing = [&] {
        _zerva_vi::CVMutexLock lock(layer.DataControl().Mutex());
        CGridData* current = layer.GetCurrentData();
        return current ? current->m_missing.GetSize() : -1;
      };
      // Back and forth over a dozen tiles twice, a third of a tile per move;
      // after each move the view stays until its last tile is in.
      for (int step = 0; step < 160; ++step, ++steps) {
        const int x = (step % 80 < 40 ? step % 80 : 80 - step % 80) * 300;
        for (const auto& id : zerva_test::FakeDataEngine::Grid(1, 18, _zerva_vi::CVRect(x - 700, 1200, x + 700, -200)))
          seen.insert(zerva_test::FakeDataEngine::Key(id));
        CMapStatus s = View(x);
        viewX = x;
        pass(s);
        for (int more = 0; missing() != 0 && more < 12; ++more) pass(s);
        if (missing() == 0) ++completed;
      }
      done = true;
    });
    const std::thread::id drawing = std::this_thread::get_id();
    for (int more = 10; !done || more-- > 0;) {
      CMapStatus s = View(viewX.load());
      layer.Draw(s, 0);
    }
    data.join();
    // Every view was completed, and every tile that came into view was built.
    EXPECT_EQ(completed, steps);
    std::set<std::string> fetched;
    for (const auto& f : engine.fetched) fetched.insert(f.first);
    EXPECT_EQ(fetched, seen);
    EXPECT_GT(passes, steps);
    EXPECT_GT(gl.Count("DrawElements") + gl.Count("DrawArrays"), 0u);
    for (const GLRecorder::Call& c : gl.calls) ASSERT_EQ(c.thread, drawing) << c.name;
  }
  while (RunLoop::Main().RunPending() > 0) {
  }
}

}  // namespace
