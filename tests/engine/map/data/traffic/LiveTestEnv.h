/*
 * Shared harness for the live data tests: WaitFor polls a condition, Split cuts a query value,
 * Directory builds the city directory JSON, Messages records posted map-data notices, and LiveEnv
 * wires them together. LiveEnv::SetUp registers the components, starts the HTTP service and the
 * test server, points the settings at that server and loads the directory. A subclass then builds
 * its data chain and answers each request in Answer on the server's thread. It releases the chain
 * in DropChain, which TearDown calls before the server stops.
 */
#pragma once
// The engine environment of the traffic and satellite chain tests: the
// registry (storage, client pool, common parameters), the HTTP service, a
// scripted loopback service on every host of the settings and a directory
// with the country, Beijing and a few small cities.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/map/core/MapDataEngine.h"
#include "engine/map/data/ZVDCConfig.h"
#include "engine/vi/com/http/VHttpClient.h"
#include "engine/vi/com/http/VHttpClientPool.h"
#include "engine/vi/com/util/VCommonMemCache.h"
#include "engine/vi/com/util/VDataStorage.h"
#include "engine/vi/vsi/VComponent.h"
#include "engine/vi/vsi/VGlobal.h"
#include "engine/vi/vsi/VMsg.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"
#include "tests/support/TempDir.h"
#include "tools/testserver/TestServer.h"

namespace ttest {

// Checks done at least once, then every 2 ms. Returns false once the deadline has passed without
// done becoming true.
inline bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::stringstream in(s);
  std::string part;
  while (std::getline(in, part, sep)) out.push_back(part);
  return out;
}

// Beijing (traffic with events, imagery), six cities with offline traffic
// only (1001-1006) and one without anything (999), under the country.
inline std::string Directory() {
  auto city = [](int id, int its, int dom, int l, int t, int r, int b) {
    // The centre is the integer midpoint of the bounds, with y taken from top and bottom.
    return "{\"i\":" + std::to_string(id) + ",\"n\":\"c\",\"p\":\"c\",\"h\":\"c\",\"l\":11,\"x\":" +
           std::to_string((l + r) / 2) + ",\"y\":" + std::to_string((t + b) / 2) +
           ",\"v\":1,\"s\":0,\"bl\":" + std::to_string(l) + ",\"bt\":" + std::to_string(t) +
           ",\"br\":" + std::to_string(r) + ",\"bb\":" + std::to_string(b) + ",\"its\":" + std::to_string(its) +
           ",\"dom\":" + std::to_string(dom) + ",\"cl\":2}";
  };
  std::string children = city(131, 3, 1, 12847522, 4992865, 13081296, 4756061);
  for (int i = 0; i < 6; ++i)
    children += "," + city(1001 + i, 1, 0, i * 100000, 100000, i * 100000 + 50000, 50000);
  // City 999 spans x 0 to 1000 and y -50000 to -60000, the area the satellite tests use for a view
  // with no imagery.
  children += "," + city(999, 0, 0, 0, -50000, 1000, -60000);
  return "{\"fver\":1,\"dver\":1,\"cities\":[{\"i\":1,\"n\":\"q\",\"p\":\"q\",\"h\":\"q\",\"l\":4,\"x\":0,\"y\":0,"
         "\"v\":1,\"s\":0,\"bl\":-33554432,\"bt\":33554432,\"br\":33554432,\"bb\":-33554432,\"its\":0,\"dom\":1,"
         "\"cl\":0,\"c\":[" +
         children + "]}]}";
}

class Messages : public _zerva_vi::CVMsgObserver {
 public:
  // Observes kMapDataMsgId messages from construction until destruction.
  Messages() { _zerva_vi::CVMsg::AttachMsgObserver(_zerva_framework::kMapDataMsgId, this); }
  ~Messages() override { _zerva_vi::CVMsg::DetachAllMsgsObserver(this); }
  int Update(void*, unsigned int, int code, unsigned long arg) override {
    codes.push_back(code);
    // Each message lands in both lists; withArgs keeps code and argument as "code/arg".
    withArgs.push_back(std::to_string(code) + "/" + std::to_string(arg));
    return 0;
  }
  std::vector<int> Take() {
    while (RunLoop::Main().PendingTasks() > 0) RunLoop::Main().RunPending();
    std::vector<int> out;
    out.swap(codes);
    return out;
  }
  std::vector<int> codes;
  std::vector<std::string> withArgs;
};

// Subclasses answer the service's requests, make their chain in SetUp and
// drop it in DropChain (before the service stops).
class LiveEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    using namespace _zerva_framework;
    using _zerva_vi::CVString;
    _zerva_vi::VosGlobalInit();
    // Tasks left from an earlier test are dropped before the registry is rebuilt.
    RunLoop::Main().DiscardAll();
    _zerva_vi::CVComponentRegistry::Init();
    _zerva_vi::CVComponentRegistry::Register(CVString(kDataStorageComponent), &CVDataStorage::CreateInstance);
    _zerva_vi::CVComponentRegistry::Register(CVString(CVHttpClientPool::ComponentName()),
                                             &CVHttpClientPool::CreateComponent);
    _zerva_vi::CVComponentRegistry::Register(CVString(kCommonMemCacheComponent),
                                             &CVCommonMemCacheEngine::CreateComponent);
    _zerva_vi::CVHttpClient::StartService();
    // Requests without a fixed route reach the subclass's Answer.
    server.SetFallback([this](const testserver::Request& r) { return Answer(r); });
    server.EnableRangeProxy();
    ASSERT_TRUE(server.Start());
    PlatformSettings s;
    s.dataRoot = dir.path();
    s.mapServiceHost = "http://" + server.HostPort();
    s.trafficHost = "http://" + server.HostPort();
    // All three hosts point at the one local server, so every request of the chain is scripted by
    // Answer.
    s.rangeProxyHost = "http://" + server.HostPort();
    Settings::Set(s);
    std::filesystem::create_directories(dir / "cfg");
    std::ofstream(dir / "cfg/DVDirectory.cfg") << Directory();
    // The directory must load here, before a subclass passes config to its chain's Init.
    ASSERT_EQ(config.m_directory.Load(Cfg()), 1);
  }
  void TearDown() override {
    // The chain goes first, while the server can still answer its last requests. The final drain
    // keeps no queued task alive past the test.
    DropChain();
    server.Stop();
    Settings::Reload();
    while (RunLoop::Main().PendingTasks() > 0) RunLoop::Main().RunPending();
  }
  virtual testserver::Route Answer(const testserver::Request& r) = 0;
  virtual void DropChain() {}
  _zerva_vi::CVString Cfg() const { return _zerva_vi::CVString((dir / "cfg").c_str()); }
  _zerva_vi::CVString Folder(const char* name) const { return _zerva_vi::CVString((dir / name).c_str()); }
  std::vector<testserver::Request> Sent(const std::string& qt) const {
    std::vector<testserver::Request> out;
    for (const auto& r : server.Requests())
      if (r.QueryParam("qt") == qt) out.push_back(r);
    return out;
  }

  TempDir dir;
  testserver::TestServer server;
  _zerva_framework::CZVDCConfig config;
  _zerva_vi::CVBuffer buffer;
};

}  // namespace ttest
