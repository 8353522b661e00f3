#pragma once
// A vector map service on the loopback test server: answers "qt=vUnit" with
// package answers built from scripted tile blocks, and an engine environment
// (registry, HTTP service, messages) for the vector data chain.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/map/core/MapDataEngine.h"
#include "engine/map/data/ZVDBID.h"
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
#include "tools/mapdata/blockwriter/TileBlockWriter.h"
#include "tools/testserver/TestServer.h"

namespace vtest {

using Bytes = std::string;

inline void Put32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(char(uint8_t(v >> (8 * i))));
}

// The content of a tile: one arc layer, long enough to pack well.
inline std::vector<uint8_t> TileContent() {
  zerva_mapdata::TileBlockWriter w;
  for (int i = 0; i < 20; ++i) w.AddArc(1, 0xFF, {{0, 0}, {500, 10}, {1000, 0}});
  std::vector<uint8_t> out;
  w.Build(&out);
  return out;
}

// A stored or served block: header and payload, packed with zlib or plain.
inline std::string Block(uint32_t stamp, bool packed = true) {
  const std::vector<uint8_t> c = TileContent();
  std::string payload;
  if (packed) {
    uLongf n = compressBound(c.size());
    payload.resize(n);
    compress(reinterpret_cast<Bytef*>(payload.data()), &n, c.data(), c.size());
    payload.resize(n);
  } else {
    payload.assign(c.begin(), c.end());
  }
  std::string b;
  Put32(b, stamp);
  Put32(b, 1000);
  Put32(b, uint32_t(c.size()));
  Put32(b, packed ? uint32_t(payload.size()) : 0);
  return b + payload;
}

// One entry of a package answer: a block, or -1 / -2.
struct Entry {
  int32_t size;  // -1, -2, or 0 for the block below
  std::string block;
};

inline std::string Package(const std::vector<Entry>& entries) {
  std::string b;
  Put32(b, uint32_t(entries.size()));
  for (const Entry& e : entries) {
    Put32(b, uint32_t(e.size == 0 ? int32_t(e.block.size()) : e.size));
    Put32(b, 0);
  }
  for (const Entry& e : entries)
    if (e.size == 0) b += e.block;
  return b;
}

inline std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  std::string part;
  while (std::getline(in, part, ',')) out.push_back(part);
  return out;
}

// The map service: per tile key an answer (default: a fresh block of the
// current stamp).
class MapService {
 public:
  MapService() {
    server.SetFallback([this](const testserver::Request& r) { return Answer(r); });
    server.Start();
  }
  testserver::Route Answer(const testserver::Request& r) {
    testserver::Route route;
    route.ranges = ranges.load();
    route.stall = stall.load();
    if (r.QueryParam("qt") != "vUnit") {
      route.status = 404;
      return route;
    }
    std::vector<Entry> entries;
    std::lock_guard<std::mutex> lock(mutex);
    for (const std::string& key : Split(r.QueryParam("c"))) {
      auto it = answers.find(key);
      entries.push_back(it != answers.end() ? it->second : Entry{0, Block(stamp)});
    }
    route.body = Package(entries);
    return route;
  }
  std::vector<testserver::Request> VUnits() const {
    std::vector<testserver::Request> out;
    for (const auto& r : server.Requests())
      if (r.QueryParam("qt") == "vUnit") out.push_back(r);
    return out;
  }
  std::string Host() const { return "http://" + server.HostPort(); }

  testserver::TestServer server;
  std::mutex mutex;
  std::map<std::string, Entry> answers;
  uint32_t stamp = 7;
  // Set by the test while the server thread answers.
  std::atomic<bool> ranges{true};
  std::atomic<bool> stall{false};  // read the request, never answer
};

// How long a wait for the socket or data thread may take before it counts as
// a hang: far above what a loaded two-core machine under a sanitizer needs.
constexpr int kHangMs = 120000;

// Waits for a condition met by the socket thread (the transfer is real).
inline bool WaitFor(const std::function<bool()>& done, int ms = kHangMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Collects the data engine's messages (65289).
class DataLog : public _zerva_vi::CVMsgObserver {
 public:
  DataLog() { _zerva_vi::CVMsg::AttachMsgObserver(_zerva_framework::kMapDataMsgId, this); }
  ~DataLog() override { _zerva_vi::CVMsg::DetachAllMsgsObserver(this); }
  int Update(void*, unsigned int, int code, unsigned long arg) override {
    codes.push_back(std::to_string(code) + "/" + std::to_string(arg));
    return 0;
  }
  std::vector<std::string> Take() {
    while (RunLoop::Main().PendingTasks() > 0) RunLoop::Main().RunPending();
    std::vector<std::string> out;
    out.swap(codes);
    return out;
  }
  std::vector<std::string> codes;
};

// Registry with the storage, the client pool and the common parameters;
// the URL builder pointed at the service.
class VectorEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    _zerva_vi::VosGlobalInit();
    RunLoop::Main().DiscardAll();
    using _zerva_vi::CVComponentRegistry;
    using _zerva_vi::CVString;
    CVComponentRegistry::Init();
    CVComponentRegistry::Register(CVString(_zerva_framework::kDataStorageComponent),
                                  &_zerva_framework::CVDataStorage::CreateInstance);
    CVComponentRegistry::Register(CVString(_zerva_framework::CVHttpClientPool::ComponentName()),
                                  &_zerva_framework::CVHttpClientPool::CreateComponent);
    CVComponentRegistry::Register(CVString(_zerva_framework::kCommonMemCacheComponent),
                                  &_zerva_framework::CVCommonMemCacheEngine::CreateComponent);
    _zerva_vi::CVHttpClient::StartService();
    PlatformSettings s;
    s.dataRoot = dir.path();
    s.mapServiceHost = service.Host();
    Settings::Set(s);
    config.m_version.SetHeld(_zerva_framework::kVerData, 7);
  }
  // Subclasses destroy their stores first: nothing posts after this.
  void TearDown() override {
    Settings::Reload();
    // Delivered, not discarded: a message record is freed when delivered.
    while (RunLoop::Main().PendingTasks() > 0) RunLoop::Main().RunPending();
  }
  std::string Root() const { return dir / "tmp"; }

  TempDir dir;
  MapService service;
  _zerva_framework::CZVDCConfig config;
};

}  // namespace vtest
