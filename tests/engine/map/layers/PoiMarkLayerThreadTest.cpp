// The POI mark layer with layouts on a data thread while the main thread
// draws frames (taking each new layout, setting alphas, making textures and
// measuring glyphs) and answers taps, as the map control runs them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "tests/engine/map/layers/PoiTestSupport.h"
#include "tests/support/GLRecorder.h"

namespace {

using namespace poi_test;

TEST(PoiMarkLayerThreads, LayoutsAgainstFramesAndTaps) {
  GLRecorder gl;
  ScopedGLDispatch useGL{&gl};
  PoiFixture f;
  f.Text(5, 12);
  f.Icon(6, u"shield", 10, 10, 1, 3 | (3 << 8) | (2 << 16) | (2 << 24));
  f.Text(6, 12);
  for (int i = 0; i < 40; ++i) {
    std::u16string name = u"点";
    name += char16_t(u'A' + i);
    f.labels.Point(1 + i % 3, -480 + (i % 8) * 120, -300 + (i / 8) * 140, name, uint8_t(i % 6), uint32_t(i), 7);
  }
  f.labels.Road(5, {{-3000, -100}, {0, -90}, {3000, -100}}, u"长安街");
  f.labels.Road(6, {{-3000, 250}, {3000, 260}}, u"G6");
  const CMapStatus s = View(16.0f);
  SetupCamera(f.owner.camera, s);
  f.engine.set = f.labels.Set();
  f.layer->SetUpdateCode(kUpdateForced);

  std::atomic<bool> done{false};
  std::thread data([&] {
    for (int i = 0; i < 300; ++i) {
      // Requests and changes of the occupancy alternate: with and without
      // new road names, budget 5 and 50.
      if (i % 2 == 0) f.layer->SetUpdateCode(kUpdateForced);
      CMapStatus copy = s;
      if (i % 5 == 0) copy.ptCenter.x += 4;  // a pan keeps names laid out at this level
      f.layer->Update(copy);
      std::this_thread::yield();
    }
    done = true;
  });
  int frames = 0, hits = 0;
  for (;;) {
    // The last frame starts after the last pass: it takes the last layout
    // even when every pass came between two frames.
    const bool passesDone = done.load();
    CMapStatus copy = s;
    f.layer->Draw(copy, frames % 3);
    _zerva_vi::CVBundle out;
    hits += f.layer->HitTest(&out, _zerva_vi::CVPoint(-480, -300), 0);
    ++frames;
    if (passesDone && frames >= 50) break;
  }
  data.join();
  EXPECT_GT(frames, 0);
  EXPECT_GT(hits, 0);
  CPOIData* current = f.layer->GetCurrentData();
  ASSERT_NE(current, nullptr);
  EXPECT_GT(current->PointMarks().size(), 10u);
}

// Frames set the camera up again (as the control's frame does) while
// layouts at rest project road names through it on the data thread: a
// layout works on a copy taken at its start, so it never reads a
// half-written or zeroed projection (a race under ThreadSanitizer) and lays
// out the same names as a layout with the camera left alone.
TEST(PoiMarkLayerThreads, LayoutsProjectThroughACopyWhileFramesSetTheCameraUp) {
  using Steady = std::chrono::steady_clock;
  GLRecorder gl;
  ScopedGLDispatch useGL{&gl};
  PoiFixture f;
  f.Text(5, 12);
  f.Text(6, 12);
  f.labels.Road(5, {{-3000, -100}, {0, -90}, {3000, -100}}, u"长安街");
  f.labels.Road(6, {{-3000, 250}, {3000, 260}}, u"G6");
  const CMapStatus s = View(16.0f);
  CMapStatus moved = s;
  moved.ptCenter.x += 1;
  SetupCamera(f.owner.camera, s);
  f.engine.set = f.labels.Set();
  auto roadNames = [&] {
    std::set<std::u16string> names;
    if (CPOIData* d = f.layer->GetCurrentData())
      for (const PoiLineLabel* l : d->LineLabels())
        names.insert(std::u16string(reinterpret_cast<const char16_t*>(l->text.GetData()), size_t(l->text.GetLength())));
    return names;
  };
  // Road names come with layouts of a view at rest past the layer's
  // interval; the view moves by a unit now and then so that rests recur.
  auto view = [&](Steady::time_point start) { return ((Steady::now() - start) / std::chrono::milliseconds(250)) % 2 ? moved : s; };

  // The camera left alone: passes and frames until the names show.
  const auto start = Steady::now();
  while (roadNames().empty() && Steady::now() - start < std::chrono::seconds(20)) {
    CMapStatus pass = view(start);
    f.layer->Update(pass);
    CMapStatus frame = s;
    f.layer->Draw(frame, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const std::set<std::u16string> atRest = roadNames();
  ASSERT_EQ(atRest, (std::set<std::u16string>{u"长安街", u"G6"}));

  std::atomic<bool> done{false};
  std::atomic<int> published{0};
  std::thread data([&] {
    const auto begin = Steady::now();
    while (Steady::now() - begin < std::chrono::seconds(2) || published.load() < 4) {
      if (Steady::now() - begin > std::chrono::seconds(30)) break;
      CMapStatus pass = view(begin);
      if (f.layer->Update(pass)) ++published;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A last layout at rest on the view the frames show.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    CMapStatus pass = s;
    f.layer->Update(pass);
    done = true;
  });
  int frames = 0;
  for (;;) {
    const bool passesDone = done.load();
    SetupCamera(f.owner.camera, s);
    CMapStatus frame = s;
    f.layer->Draw(frame, frames % 3);
    ++frames;
    if (passesDone && frames >= 20) break;
  }
  data.join();
  EXPECT_GE(published.load(), 4);
  EXPECT_EQ(roadNames(), atRest);
}

}  // namespace
