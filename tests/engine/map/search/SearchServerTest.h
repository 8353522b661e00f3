#pragma once
// The common ground of the tests that run the real search control against
// the local map service: the loopback server, the Beijing data set loaded
// once per suite, and the component registry as the app sets it up. A suite
// mounts its own map service routes and points its hosts at them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "engine/map/search/SearchControl.h"
#include "engine/vi/com/util/VCommonMemCache.h"
#include "engine/vi/com/util/VDataStorage.h"
#include "engine/vi/vsi/VComponent.h"
#include "engine/vi/vsi/VGlobal.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"
#include "tests/engine/vi/com/http/HttpClientTestSupport.h"
#include "tools/mapdata/dataset/Dataset.h"
#include "tools/mapdata/dataset/Transit.h"

namespace searchtest {

// A plain GET on the loopback server: status line, headers and body as sent.
inline std::string RawGet(uint16_t port, const std::string& target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::send(fd, req.data(), req.size(), 0) == static_cast<ssize_t>(req.size())) {
      char buf[4096];
      for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return out;
}

class SearchServerTest : public httptest::ServerTest {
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
  void TearDown() override {
    RunLoop::Main().DiscardAll();
    ServerTest::TearDown();
  }

  // Registers the http pool, data storage and memory cache (and the search
  // control, and a POI engine when given) and starts the http service; call
  // after the suite's routes and hosts are set.
  static void StartComponents(bool searchControl, _zerva_vi::ComponentCreator poi = nullptr) {
    using _zerva_vi::CVComponentRegistry;
    using _zerva_vi::CVString;
    using namespace _zerva_framework;
    CVComponentRegistry::Init();
    CVComponentRegistry::Register(CVString(CVHttpClientPool::ComponentName()), &CVHttpClientPool::CreateComponent);
    CVComponentRegistry::Register(CVString(kDataStorageComponent), &CVDataStorage::CreateInstance);
    CVComponentRegistry::Register(CVString(kCommonMemCacheComponent), &CVCommonMemCacheEngine::CreateComponent);
    if (searchControl) CVComponentRegistry::Register(CVString(kSearchComponent), &CSearchControl::CreateComponent);
    if (poi) CVComponentRegistry::Register(CVString(kPoiSearchComponent), poi);
    IVInterface* params = nullptr;
    ASSERT_EQ(CVComponentRegistry::CreateInstance(CVString(kCommonMemCacheComponent),
                                                  CVString(kCommonMemCacheInterface), &params),
              0);
    static_cast<IVCommonMemCacheInterface*>(params)->Init(CVBundle());
    params->Release();
    ASSERT_EQ(CVHttpClient::StartService(), 1);
  }
  // A search control from the registry, or null.
  static _zerva_framework::CSearchControl* MakeControl() {
    using namespace _zerva_framework;
    IVInterface* out = nullptr;
    if (_zerva_vi::CVComponentRegistry::CreateInstance(CVString(kSearchComponent), CVString(kSearchInterface), &out))
      return nullptr;
    return static_cast<CSearchControl*>(static_cast<CSearchInterface*>(out));
  }

  static const mapdata::Feature* Poi(const std::string& name) {
    for (const mapdata::Feature* p : data_->pois())
      if (p->name == name) return p;
    return nullptr;
  }

  inline static mapdata::Dataset* data_ = nullptr;
  inline static mapdata::TransitData* transit_ = nullptr;  // only when loaded with transit
};

}  // namespace searchtest
