#pragma once
// What the HTTP client tests share: an observer that records every event and
// the bytes of the data events, and a server fixture on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "engine/vi/com/http/VHttpClient.h"
#include "engine/vi/vos/VTypes.h"
#include "engine/vi/vsi/VDns.h"
#include "platform/foundation/Clock.h"
#include "tools/testserver/TestServer.h"

namespace httptest {

using namespace _zerva_vi;

inline uint32_t ClockTicks() { return static_cast<uint32_t>(Clock::Current().NowMs()); }

inline bool Terminal(int e) {
  return e == CVHttpClient::kEvFinished || (e >= CVHttpClient::kEvFailed && e <= CVHttpClient::kEvDnsTimedOut) ||
         e == CVHttpClient::kEvRedirect;
}

struct Recorder : CVHttpEventObserver {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> events;
  std::string data;         // bytes of the 1002 events, in order
  std::string finished;     // bytes handed with 1003
  std::vector<unsigned int> ids;
  int answer = 0;           // what OnHttpEvent returns
  bool keepData = true;     // false: the bytes of data events are not kept
  size_t largestData = 0;   // bytes of the largest 1002 event

  int OnHttpEvent(CVHttpClient*, int event, void* d, unsigned int length, tagHttpEventInfo* info) override {
    std::lock_guard<std::mutex> lock(mu);
    if (event == CVHttpClient::kEvNetworkNotice) return 0;
    events.push_back(event);
    ids.push_back(info ? info->requestId : 0);
    if (event == CVHttpClient::kEvData && d && keepData) data.append(static_cast<const char*>(d), length);
    if (event == CVHttpClient::kEvData) largestData = std::max<size_t>(largestData, length);
    if (event == CVHttpClient::kEvFinished && d) finished.append(static_cast<const char*>(d), length);
    cv.notify_all();
    return answer;
  }

  // Waits until an event of that code (or, with 0, any ending event) came.
  bool WaitFor(int code = 0, int ms = 20000) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      for (int e : events)
        if (code ? e == code : Terminal(e)) return true;
      return false;
    });
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(mu);
    events.clear();
    ids.clear();
    data.clear();
    finished.clear();
    largestData = 0;
  }

  // The events without the connection and response-start notices.
  std::vector<int> Outcome() {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<int> out;
    for (int e : events)
      if (e != CVHttpClient::kEvConnected && e != CVHttpClient::kEvResponseStarted && e != CVHttpClient::kEvData)
        out.push_back(e);
    return out;
  }
  int Count(int code) {
    std::lock_guard<std::mutex> lock(mu);
    return static_cast<int>(std::count(events.begin(), events.end(), code));
  }
  std::string Data() {
    std::lock_guard<std::mutex> lock(mu);
    return data;
  }
  std::string Finished() {
    std::lock_guard<std::mutex> lock(mu);
    return finished;
  }
};

// Waits until the client has finished calling its observers for the event
// being raised now.
inline void Settle(CVHttpClient& client) { client.WaitForObservers(); }

inline std::string Body(size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 7;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

class ServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { SetTickCountSource(&ClockTicks); }
  static void TearDownTestSuite() { SetTickCountSource(nullptr); }

  void SetUp() override {
    ASSERT_TRUE(server.Start());
    server.EnableRangeProxy();
    CVDNSCache::GetInstance()->Store(CVString("127.0.0.1"), htonl(INADDR_LOOPBACK), htons(server.Port()));
    CVHttpClient::SetClientProxyHost(CVString(server.HostPort().c_str()));
  }
  void TearDown() override { server.Stop(); }

  CVString Url(const std::string& target) { return CVString(server.Url(target).c_str()); }
  std::vector<std::string> RangesFor(const std::string& path) {
    std::vector<std::string> out;
    for (const auto& r : server.RequestsFor(path)) out.push_back(r.Header("Range"));
    return out;
  }

  testserver::TestServer server;
};

}  // namespace httptest
