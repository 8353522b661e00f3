#pragma once
// The common ground of the search service tests: the search server test's
// loopback server, data set and components (the public searches bring their
// own search component), with the checks and helpers of the public side.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

#include "engine/map/core/geometry/CoordSystems.h"
#include "engine/map/search/SearchControl.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"
#include "sdk/search/Searcher.h"
#include "tests/engine/map/search/SearchServerTest.h"

namespace searchservice {

class SearchServiceTest : public searchtest::SearchServerTest {
 protected:
  static void StartComponents() { SearchServerTest::StartComponents(false); }
  void TearDown() override {
    EXPECT_EQ(_zerva_framework::CSearchControl::LiveCount(), 0);
    EXPECT_EQ(ZMSearchEngine::Existing(), nullptr);
    SearchServerTest::TearDown();
  }

  // Runs the main loop until the delegate has had n answers.
  template <class D>
  static bool Wait(const D& d, int n) {
    return RunLoop::Main().RunUntil([&] { return d.calls >= n; }, std::chrono::seconds(60));
  }

  // The map point as degrees, the way the searches answer positions.
  static CLLocationCoordinate2D Degrees(const mapdata::MapPoint& p) {
    const _zerva_vi::_VDPoint ll = _zerva_vi::MercatorToLL({p.x, p.y});
    return CLLocationCoordinate2D{ll.y, ll.x};
  }
  static double MapDistance(const CLLocationCoordinate2D& at, const mapdata::MapPoint& p) {
    const _zerva_vi::_VDPoint mc = _zerva_vi::LLToMercator({at.longitude, at.latitude});
    return std::hypot(mc.x - p.x, mc.y - p.y);
  }
};

}  // namespace searchservice
