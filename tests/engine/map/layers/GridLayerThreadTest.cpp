// The base-map layer with its data pass on one thread and drawing's take of
// the newest data on another, as the map control runs them.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "engine/map/layers/GridLayer.h"
#include "engine/map/layers/MapLayers.h"
#include "tests/support/FakeDataEngine.h"
#include "tests/support/FakeMapOwner.h"

namespace {

using namespace _zerva_framework;
using zerva_test::FakeDataEngine;
using zerva_test::FakeMapOwner;

constexpr int kTile15 = 8192;

CMapStatus View(int x, int y) {
  CMapStatus s;
  s.fLevel = 15;
  s.ptCenter.x = x + kTile15;
  s.ptCenter.y = y + kTile15;
  s.mapRound.lb = {x, y};
  s.mapRound.lt = {x, y + 2 * kTile15};
  s.mapRound.rt = {x + 2 * kTile15, y + 2 * kTile15};
  s.mapRound.rb = {x + 2 * kTile15, y};
  return s;
}

TEST(GridLayerThreads, DrawingReadsTheHoldersItTookWhileDataPassesPanAndEvict) {
  FakeMapOwner owner;
  auto* engine = new FakeDataEngine();
  engine->AddRef();
  engine->viewIds = [](uint32_t type, int level, const _zerva_vi::CVRect& b) {
    return FakeDataEngine::Grid(type, level, b);
  };
  engine->anyTile = FakeDataEngine::TileData{};
  engine->anyTile->layerKinds = {7, 4};
  IVInterface* obj = nullptr;
  ASSERT_EQ(CreateGridLayer(CVString(kBaseMapLayerInterface), &obj), 0);
  auto* layer = static_cast<CGridLayer*>(static_cast<CBaseLayer*>(obj));
  layer->SetDataEngine(engine);
  layer->SetUpdateType(kUpdateBoundChanged | kUpdateBoundSettled, 500);
  layer->SetOwner(&owner);
  layer->SetUpdateCode(kUpdateForced);

  std::atomic<bool> done{false};
  std::atomic<int> frames{0};
  std::thread data([&] {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> step(-kTile15, kTile15);
    int x = 0, y = 0;
    // Passes go on until drawing has taken some frames: on a loaded machine
    // the drawing loop may not have started before 3000 passes are over.
    for (int i = 0; i < 3000 || (frames < 20 && i < 1000000); ++i) {
      if (i % 3 == 0) {
        x += step(rng);
        y += step(rng);
      }
      CMapStatus s = View(x, y);
      layer->Update(s);
    }
    done = true;
  });
  while (!done) {
    int wait = 0;
    CMapStatus s;
    auto* current = static_cast<CGridData*>(layer->DataControl().GetDrawData(s, &wait));
    if (!current) continue;
    // What drawing reads and writes of the holders it was handed.
    for (auto* list : {&current->m_substitutes, &current->m_tiles})
      for (int i = 0; i < list->GetSize(); ++i) {
        GridDrawLayerMan* h = (*list)[i];
        ASSERT_FALSE(h->m_id.m_rcBound.IsRectEmpty());
        for (int k = 0; k < current->m_drawObjCount; ++k)
          if (GridDrawObj* o = h->GetDrawObj(k)) {
            ASSERT_TRUE(o->m_type == 7 || o->m_type == 4);
          }
        h->m_heightFraction = h->m_heightFraction < 1.0f ? h->m_heightFraction + 0.3f : 1.0f;
      }
    ++frames;
  }
  data.join();
  EXPECT_GT(frames, 0);
  layer->Release();
  engine->Release();
}

}  // namespace
