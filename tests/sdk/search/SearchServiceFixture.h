#pragma once
// The common ground of the search service tests: the loopback server, the
// Beijing data set loaded once per suite, and the components the real search
// component needs (http pool, data storage, memory cache) started per test.
// A suite mounts its own map service routes and points its hosts at them.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

#include "engine/map/core/geometry/CoordSystems.h"
#include "engine/map/search/SearchControl.h"
#include "engine/vi/com/util/VCommonMemCache.h"
#include "engine/vi/com/util/VDataStorage.h"
#include "engine/vi/vsi/VGlobal.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"
#include "sdk/search/Searcher.h"
#include "tests/engine/vi/com/http/HttpClientTestSupport.h"
#include "tools/mapdata/dataset/Dataset.h"
#include "tools/mapdata/dataset/Transit.h"

namespace searchservice {

class SearchServiceTest : public httptest::ServerTest {
 protected:
  static void SetUpTestSuite() {
    ServerTest::SetUpTestSuite();
    _zerva_vi::VosGlobalInit();
  }
  static void TearDownTestSuite() {
    delete transit_;
    transit_ = nullptr;
    delete data_;
    data_ = nullptr;
    ServerTest::TearDownTestSuite();
  }
  // Loads the data set, and its transit lines when asked; false when either
  // fails (the suite's SetUp then stops each test).
  static bool LoadData(bool withTransit) {
    data_ = new mapdata::Dataset;
    std::string error;
    if (!data_->Load(ZERVA_BEIJING_DATA_DIR, &error)) return false;
    if (!withTransit) return true;
    transit_ = new mapdata::TransitData;
    return transit_->Load(ZERVA_BEIJING_DATA_DIR, *data_, &error);
  }

  void SetUp() override {
    ServerTest::SetUp();
    RunLoop::Main().DiscardAll();
  }
  // Registers the components the search component reaches for and starts
  // the http service; call after the suite's routes and hosts are set.
  static void StartComponents() {
    using _zerva_vi::CVComponentRegistry;
    using _zerva_vi::CVString;
    using namespace _zerva_framework;
    CVComponentRegistry::Init();
    CVComponentRegistry::Register(CVString(CVHttpClientPool::ComponentName()), &CVHttpClientPool::CreateComponent);
    CVComponentRegistry::Register(CVString(kDataStorageComponent), &CVDataStorage::CreateInstance);
    CVComponentRegistry::Register(CVString(kCommonMemCacheComponent), &CVCommonMemCacheEngine::CreateComponent);
    IVInterface* params = nullptr;
    ASSERT_EQ(CVComponentRegistry::CreateInstance(CVString(kCommonMemCacheComponent),
                                                  CVString(kCommonMemCacheInterface), &params),
              0);
    static_cast<IVCommonMemCacheInterface*>(params)->Init(CVBundle());
    params->Release();
    ASSERT_EQ(CVHttpClient::StartService(), 1);
  }
  void TearDown() override {
    EXPECT_EQ(_zerva_framework::CSearchControl::LiveCount(), 0);
    EXPECT_EQ(ZMSearchEngine::Existing(), nullptr);
    RunLoop::Main().DiscardAll();
    ServerTest::TearDown();
  }

  // Runs the main loop until the delegate has had n answers.
  template <class D>
  static bool Wait(const D& d, int n) {
    return RunLoop::Main().RunUntil([&] { return d.calls >= n; }, std::chrono::seconds(60));
  }

  static const mapdata::Feature* Poi(const std::string& name) {
    for (const mapdata::Feature* p : data_->pois())
      if (p->name == name) return p;
    return nullptr;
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

  inline static mapdata::Dataset* data_ = nullptr;
  inline static mapdata::TransitData* transit_ = nullptr;  // only when loaded with transit
};

}  // namespace searchservice
