// The heat-map layer with its data passes on one thread and drawing on
// another, clears coming in between passes as the map control makes them
// (under the lock its passes hold).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "engine/map/layers/HeatmapLayer.h"
#include "engine/map/layers/MapLayers.h"
#include "tests/support/FakeDataEngine.h"
#include "tests/support/FakeMapOwner.h"
#include "tests/support/GLRecorder.h"

namespace {

using namespace _zerva_framework;
using zerva_test::FakeDataEngine;
using zerva_test::FakeMapOwner;

constexpr int kTile15 = 8192;

CMapStatus View(int x, int y) {
  CMapStatus s;
  s.fLevel = 15;
  s.ptCenter.x = x + 1.5 * kTile15;
  s.ptCenter.y = y + kTile15;
  s.mapRound.lb = {x, y};
  s.mapRound.lt = {x, y + 2 * kTile15};
  s.mapRound.rt = {x + 3 * kTile15, y + 2 * kTile15};
  s.mapRound.rb = {x + 3 * kTile15, y};
  return s;
}

TEST(HeatmapLayerThreads, DrawingUploadsAndFreesWhileDataPassesPanAndClearsComeBetween) {
  FakeMapOwner owner;
  auto* engine = new FakeDataEngine();
  engine->AddRef();
  engine->viewIds = [](uint32_t type, int level, const _zerva_vi::CVRect& b) {
    return FakeDataEngine::Grid(type, level, b);
  };
  FakeDataEngine::TileData any;
  any.layerKinds = {9};
  any.imageSide = 4;
  engine->anyTile = any;
  IVInterface* obj = nullptr;
  ASSERT_EQ(CreateHeatMapLayer(CVString(kHeatMapLayerInterface), &obj), 0);
  auto* layer = static_cast<CHeatmapLayer*>(static_cast<CBaseLayer*>(obj));
  layer->SetDataEngine(engine);
  layer->SetUpdateType(kUpdateBoundChanged | kUpdatePeriodic, 180000);
  layer->SetOwner(&owner);
  layer->SetUpdateCode(kUpdateForced);

  GLRecorder gl;
  ScopedGLDispatch use(&gl);
  std::mutex passes;  // the control's layer-list mutex
  std::atomic<bool> done{false};
  std::atomic<int> frames{0};
  std::atomic<size_t> uploads{0};
  std::thread data([&] {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> step(-kTile15, kTile15);
    int x = 0, y = 0;
    // Passes go on until drawing has uploaded tiles: on a loaded machine the
    // drawing loop may start late.
    for (int i = 0; i < 3000 || (uploads < 20 && i < 1000000); ++i) {
      if (i % 4 == 0) {
        x += step(rng);
        y += step(rng);
      }
      CMapStatus s = View(x, y);
      std::lock_guard<std::mutex> lock(passes);
      layer->Update(s);
    }
    done = true;
  });
  const std::thread::id main = std::this_thread::get_id();
  while (!done) {
    CMapStatus s = View(0, 0);
    layer->Draw(s, 0);
    uploads = gl.Count("TexImage2D");
    if (++frames % 50 == 0) {
      std::lock_guard<std::mutex> lock(passes);
      layer->ClearData();
    }
  }
  data.join();
  EXPECT_GT(frames, 0);
  EXPECT_GE(uploads, 20u);
  // Uploads and deletions happen on the drawing thread only.
  EXPECT_EQ(gl.threads, std::set<std::thread::id>{main});
  layer->Release();
  engine->Release();
}

}  // namespace
