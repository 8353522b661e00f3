// Map screens pushed and popped the way the app does it: each map view with
// its own control, a view that has left the manager staying out of it, the
// offline manager's first control as the base of the screens' controls, and
// finished downloads handed over while screens come and go.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "sdk/map/MapView.h"
#include "sdk/map/ZMMapViewManager.h"
#include "sdk/offline/LocalMap.h"
#include "tests/sdk/map/MapViewFixture.h"

using namespace mapview_test;

namespace {

class MapScreensTest : public MapViewEnv {
 protected:
  void TearDown() override {
    if (offline) {
      offline->waitForHandOver();
      offline.reset();
    }
    LocalMap::releaseLocalMapInstance();
    MapViewEnv::TearDown();
    // The control made for the offline manager is the process's; the test
    // gives it back.
    if (IVMapbaseInterface* first = manager()->firstMapControl(); first && madeForOffline) {
      first->Release();
      manager()->setFirstMapControl(nullptr);
    }
    EXPECT_EQ(CVMapControl::GetControlCount(), 0);
  }
  static void Drain() {
    while (RunLoop::Main().RunPending() > 0) {
    }
  }
  // The control the offline manager works with, made when none exists.
  CVMapControl* OfflineControl() {
    if (!offline) offline = LocalMap::getLocalMapInstance();
    const bool none = CVMapControl::GetFirstControl() == nullptr && manager()->getmapViewList().empty();
    auto* c = static_cast<CVMapControl*>(offline->getMapControlForOffline());
    if (none && c) madeForOffline = true;
    return c;
  }
  void Pop(const std::shared_ptr<MapView>& v) {
    v->deleteMapView();
    v->removeFromSuperview();
    views.erase(std::find(views.begin(), views.end(), v));
  }

  std::shared_ptr<LocalMap> offline;
  bool madeForOffline = false;
};

TEST_F(MapScreensTest, AScreenPoppedBeforeItsFirstRenderMessageLeavesNothingBehind) {
  clock.SetAutoAdvance(true);
  for (bool withOther : {false, true}) {
    SCOPED_TRACE(withOther ? "with another view" : "alone");
    std::shared_ptr<MapView> other = withOther ? NewView() : nullptr;
    const size_t listed = manager()->getmapViewList().size();
    const int controls = CVMapControl::GetControlCount();

    std::shared_ptr<MapView> view = NewView();
    CVMapControl* control = Control(view);
    ASSERT_NE(control, nullptr);
    // Its first render request is queued; the screen goes before the main
    // loop delivers it, the view still held (as a queued frame holds it).
    ASSERT_NE(control->OnRenderRequest(39, 1, 0), 0);
    Pop(view);
    Drain();
    EXPECT_EQ(manager()->getmapViewList().size(), listed);
    EXPECT_EQ(CVMapControl::ListedCount(control), 1);
    EXPECT_EQ(CVMapControl::GetControlCount(), controls + 1);

    std::weak_ptr<MapView> gone = view;
    view.reset();
    Drain();
    EXPECT_TRUE(gone.expired());
    EXPECT_EQ(CVMapControl::GetControlCount(), controls);
    if (other) Pop(other);
  }
}

TEST_F(MapScreensTest, OfflineMapsFirstThenEveryScreenGetsAControlOfItsOwn) {
  CVMapControl* first = OfflineControl();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(OfflineControl(), first);  // made once

  std::set<CVMapControl*> seen{first};
  for (int i = 0; i < 3; ++i) {
    CVMapControl* c = Control(NewView());
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(seen.insert(c).second) << "screen " << i;
    EXPECT_EQ(c->GetLayerList().size(), 5u);
    EXPECT_EQ(CVMapControl::ListedCount(c), 1);
  }
  EXPECT_EQ(first->GetLayerList().size(), 0u);
  EXPECT_EQ(CVMapControl::ListedCount(first), 1);
  EXPECT_EQ(CVMapControl::GetControlCount(), 4);
  // With screens up, offline work goes through the first screen's control.
  EXPECT_EQ(OfflineControl(), Control(views.front()));

  while (!views.empty()) Pop(std::shared_ptr<MapView>(views.back()));
  EXPECT_EQ(CVMapControl::GetControlCount(), 1);
  EXPECT_EQ(OfflineControl(), first);
  // The next screen, with no view listed, is again made from the first.
  CVMapControl* again = Control(NewView());
  EXPECT_NE(again, first);
  EXPECT_EQ(again->GetLayerList().size(), 5u);
  EXPECT_EQ(CVMapControl::ListedCount(first), 1);
  EXPECT_EQ(CVMapControl::ListedCount(again), 1);
}

TEST_F(MapScreensTest, DownloadsFinishedWhileScreensComeAndGo) {
  clock.SetAutoAdvance(true);
  OfflineControl();
  const int imports = ImageOwningDataEngine::recordImports.load();
  std::vector<std::weak_ptr<MapView>> popped;
  // A screen goes up with one download and down with the next but one; the
  // first stays.
  for (int i = 0; i < 30; ++i) {
    // The download-finished notification, as the engine's message brings it.
    offline->onAppDataOK(12, 0);
    if (i % 3 == 0) NewView();
    if (i % 3 == 2 && i != 2) {
      std::shared_ptr<MapView> top = views.back();
      popped.push_back(top);
      Pop(top);
    }
    Drain();
  }
  offline->waitForHandOver();
  Drain();
  EXPECT_EQ(ImageOwningDataEngine::recordImports.load() - imports, 30);
  for (const auto& w : popped) EXPECT_TRUE(w.expired());
  EXPECT_EQ(manager()->getmapViewList().size(), views.size());
  EXPECT_EQ(CVMapControl::GetControlCount(), int(views.size()) + 1);
}

}  // namespace
