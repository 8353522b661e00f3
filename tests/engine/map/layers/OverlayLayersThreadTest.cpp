// The ground and heat-map tile layers under their threads: data passes on
// one thread against record changes, ClearData and frames on another.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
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

// Creates a layer through its factory and returns null when the factory reports a nonzero result.
// The pointer is cast to CBaseLayer first and only then to the concrete layer, because the factory
// hands back the object as an IVInterface.
template <class Layer>
Layer* Make(int (*create)(const CVString&, IVInterface**), const char16_t* iid) {
  IVInterface* obj = nullptr;
  if (create(CVString(iid), &obj) != 0) return nullptr;
  return static_cast<Layer*>(static_cast<CBaseLayer*>(obj));
}

// Builds a status whose map rectangle is a 1024-unit square moved along x by `shift`, shown in a
// 640 x 960 window. For example, shift 256 gives corners (256, 0) and (1280, 1024).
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

// Frames wait for a data pass since the last frame, so that every frame meets
// a data thread at work, however the two threads are scheduled.
void AwaitPass(const std::atomic<int>& passes, int& seen) {
  while (passes.load() == seen) std::this_thread::yield();
  // Reloads the counter instead of adding one, so any passes that ran during the wait count as
  // seen.
  seen = passes.load();
}

// Collects the ids in a set, so records that share an id count once.
std::set<int> Ids(const CGroundLayer& layer) {
  std::set<int> ids;
  for (const tagGroundDrawParam& r : layer.Records()) ids.insert(r.id);
  return ids;
}

TEST(OverlayLayersThreads, TilePassesAgainstClearDataAndFrames) {
  overlay_test::QuadRecorder gl;
  ScopedGLDispatch use(&gl);
  zerva_test::FakeMapOwner owner;
  auto* layer = Make<CSDKHeatMapLayer>(&CreateTileLayer, kTileLayerInterface);
  ASSERT_NE(layer, nullptr);
  layer->SetOwner(&owner);
  // Every tile request is answered with a fresh 16 x 16 buffer of one colour and a return of 1.
  TileDataCallback cb = [](CVBundle& answer, CBaseLayer*, int*, CVBundle&) {
    answer.SetHandle(CVString(u"image_data"), reinterpret_cast<unsigned long>(overlay_test::Pixels(16, 16)));
    answer.SetInt(CVString(u"image_width"), 16);
    answer.SetInt(CVString(u"image_height"), 16);
    return 1;
  };
  layer->SetDataCallback(&cb);

  std::atomic<bool> stop{false};
  std::atomic<int> passes{0};
  std::thread data([&] {
    for (int i = 0; !stop.load(); ++i) {
      // The update code is forced on every pass, so Update builds each time even when the view has
      // not changed.
      layer->SetUpdateCode(kUpdateForced);
      // The shift cycles through 0, 128, …, 768 (i % 7), so each pass asks for tiles that differ
      // from the last pass.
      CMapStatus s = View((i % 7) * 128, 19);
      layer->Update(s);
      ++passes;
    }
  });
  int seen = 0;
  for (int i = 0; i < 120; ++i) {
    AwaitPass(passes, seen);
    CMapStatus s = View(0, 19);
    layer->Draw(s, 0);
    // Data is cleared on frames 0, 3, 6, …, and textures on frames 0, 40 and 80, each while a pass
    // may be running.
    if (i % 3 == 0) layer->ClearData();
    if (i % 40 == 0) layer->ClearTextures();
  }
  // The data thread is stopped and joined first, so the final pass and frame run on this thread
  // alone.
  stop.store(true);
  data.join();
  // Nothing was left half-done: a pass and a frame draw each of the view's
  // 8 x 8 tiles once, each from a texture of its own.
  layer->SetUpdateCode(kUpdateForced);
  CMapStatus s = View(0, 19);
  layer->Update(s);
  gl.quads.clear();
  layer->Draw(s, 0);
  std::set<GLuint> textures;
  for (const overlay_test::Quad& q : gl.quads) textures.insert(q.texture);
  EXPECT_EQ(gl.quads.size(), 64u);
  EXPECT_EQ(textures.size(), 64u);
  // Texture name 0 is GL's default binding, so a quad drawn with it would have no tile texture.
  EXPECT_EQ(textures.count(0), 0u);
  layer->Release();
}

TEST(OverlayLayersThreads, GroundPassesAgainstRecordChangesAndFrames) {
  overlay_test::QuadRecorder gl;
  ScopedGLDispatch use(&gl);
  zerva_test::FakeMapOwner owner;
  auto* layer = Make<CGroundLayer>(&CreateGroundLayer, kGroundLayerInterface);
  ASSERT_NE(layer, nullptr);
  layer->SetCamera(&owner.camera);
  layer->SetOwner(&owner);

  std::atomic<bool> stop{false};
  std::atomic<int> passes{0};
  std::thread data([&] {
    // Every pass uses the same view, so only the main thread's record changes vary what a pass
    // sees.
    while (!stop.load()) {
      layer->SetUpdateCode(kUpdateForced);
      CMapStatus s = View(0, 18);
      layer->Update(s);
      ++passes;
    }
  });
  std::set<int> expected;
  int seen = 0;
  for (int i = 0; i < 300; ++i) {
    AwaitPass(passes, seen);
    CVBundle b;
    // Ids cycle through 1 to 5, so later steps change records that already exist.
    const int id = i % 5 + 1;
    b.SetInt(CVString(u"id"), id);
    b.SetInt(CVString(u"imgindex"), id);
    b.SetHandle(CVString(u"imgdata"), reinterpret_cast<unsigned long>(overlay_test::Pixels(8, 8)));
    b.SetInt(CVString(u"w"), 8);
    b.SetInt(CVString(u"h"), 8);
    b.SetFloat(CVString(u"alpha"), 1);
    b.SetDouble(CVString(u"x"), 100 * id);
    b.SetDouble(CVString(u"y"), 500);
    b.SetDouble(CVString(u"distancex"), 50);
    b.SetDouble(CVString(u"distancey"), 50);
    // An id the layer already holds goes through UpdateGround and a new one through AddGround, and
    // both must return 1.
    const bool held = Ids(*layer).count(id) > 0;
    EXPECT_EQ(held ? layer->UpdateGround(b) : layer->AddGround(b), 1);
    expected.insert(id);
    // Every fourth step removes id (i / 4) % 5 + 1; at i = 8 that is id 3. `expected` follows the
    // same adds and removals.
    if (i % 4 == 0) {
      CVBundle r;
      r.SetInt(CVString(u"id"), (i / 4) % 5 + 1);
      layer->RemoveGround(r);
      expected.erase((i / 4) % 5 + 1);
    }
    CMapStatus s = View(0, 18);
    layer->Draw(s, 0);
  }
  stop.store(true);
  data.join();
  // The records are the last changes', and a pass and a frame draw each once.
  EXPECT_EQ(Ids(*layer), expected);
  layer->SetUpdateCode(kUpdateForced);
  CMapStatus s = View(0, 18);
  layer->Update(s);
  gl.quads.clear();
  layer->Draw(s, 0);
  std::set<GLuint> textures;
  for (const overlay_test::Quad& q : gl.quads) textures.insert(q.texture);
  // Each remaining record must draw exactly one quad with a texture of its own.
  EXPECT_EQ(gl.quads.size(), expected.size());
  EXPECT_EQ(textures.size(), expected.size());
  layer->Release();
}

}  // namespace
