// The ground and heat-map tile layers under their threads: data passes on
// one thread against record changes, ClearData and frames on another.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/map/layers/GroundLayer.h"
#include "engine/map/layers/MapLayers.h"
#include "engine/map/layers/SDKHeatMapLayer.h"
#include "tests/engine/map/layers/OverlayTestSupport.h"
#include "tests/support/FakeMapOwner.h"

namespace {

using namespace _zerva_framework;
using _zerva_vi::CVBundle;
using _zerva_vi::CVString;

template <class Layer>
Layer* Make(int (*create)(const CVString&, IVInterface**), const char16_t* iid) {
  IVInterface* obj = nullptr;
  if (create(CVString(iid), &obj) != 0) return nullptr;
  return static_cast<Layer*>(static_cast<CBaseLayer*>(obj));
}

CMapStatus View(int shift, float level) {
  CMapStatus s;
  s.fLevel = level;
  s.mapRound.lb = {shift, 0};
  s.mapRound.lt = {shift, 1024};
  s.mapRound.rt = {shift + 1024, 1024};
  s.mapRound.rb = {shift + 1024, 0};
  s.winRound = _zerva_vi::CVRect(0, 0, 640, 960);
  return s;
}

TEST(OverlayLayersThreads, TilePassesAgainstClearDataAndFrames) {
  GLRecorder gl;
  ScopedGLDispatch use(&gl);
  zerva_test::FakeMapOwner owner;
  auto* layer = Make<CSDKHeatMapLayer>(&CreateTileLayer, kTileLayerInterface);
  ASSERT_NE(layer, nullptr);
  layer->SetOwner(&owner);
  TileDataCallback cb = [](CVBundle& answer, CBaseLayer*, int*, CVBundle&) {
    answer.SetHandle(CVString(u"image_data"), reinterpret_cast<unsigned long>(overlay_test::Pixels(16, 16)));
    answer.SetInt(CVString(u"image_width"), 16);
    answer.SetInt(CVString(u"image_height"), 16);
    return 1;
  };
  layer->SetDataCallback(&cb);

  std::atomic<bool> stop{false};
  std::thread data([&] {
    for (int i = 0; !stop.load(); ++i) {
      layer->SetUpdateCode(kUpdateForced);
      CMapStatus s = View((i % 7) * 128, 19);
      layer->Update(s);
    }
  });
  for (int i = 0; i < 300; ++i) {
    CMapStatus s = View(0, 19);
    layer->Draw(s, 0);
    if (i % 3 == 0) layer->ClearData();
    if (i % 50 == 0) layer->ClearTextures();
  }
  stop.store(true);
  data.join();
  layer->Release();
}

TEST(OverlayLayersThreads, GroundPassesAgainstRecordChangesAndFrames) {
  GLRecorder gl;
  ScopedGLDispatch use(&gl);
  zerva_test::FakeMapOwner owner;
  auto* layer = Make<CGroundLayer>(&CreateGroundLayer, kGroundLayerInterface);
  ASSERT_NE(layer, nullptr);
  layer->SetOwner(&owner);

  std::atomic<bool> stop{false};
  std::thread data([&] {
    while (!stop.load()) {
      layer->SetUpdateCode(kUpdateForced);
      CMapStatus s = View(0, 18);
      layer->Update(s);
    }
  });
  for (int i = 0; i < 300; ++i) {
    CVBundle b;
    const int id = i % 5 + 1;
    b.SetInt(CVString(u"id"), id);
    b.SetInt(CVString(u"imgindex"), id);
    b.SetHandle(CVString(u"imgdata"), reinterpret_cast<unsigned long>(overlay_test::Pixels(8, 8)));
    b.SetInt(CVString(u"w"), 8);
    b.SetInt(CVString(u"h"), 8);
    b.SetFloat(CVString(u"alpha"), 1);
    bool held = false;
    for (const tagGroundDrawParam& r : layer->Records()) held = held || r.id == id;
    EXPECT_EQ(held ? layer->UpdateGround(b) : layer->AddGround(b), 1);
    if (i % 4 == 0) {
      CVBundle r;
      r.SetInt(CVString(u"id"), (i / 4) % 5 + 1);
      layer->RemoveGround(r);
    }
    CMapStatus s = View(0, 18);
    layer->Draw(s, 0);
  }
  stop.store(true);
  data.join();
  layer->Release();
}

}  // namespace
