#pragma once
// Shared by the cloud engine and cloud search tests: the base library, the
// registry and the HTTP service set up against a loopback server, and a
// recorder of engine message 131072.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/map/cloud/CloudControl.h"
#include "engine/vi/vsi/VGlobal.h"
#include "engine/vi/vsi/VMsg.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"
#include "tests/engine/vi/com/http/HttpClientTestSupport.h"

namespace cloudtest {

using namespace _zerva_framework;

// A plain 200 answer with this body.
inline testserver::Route Answer(const std::string& body) {
  testserver::Route r;
  r.body = body;
  return r;
}

struct Message {
  int code;
  int arg;
};

// Records every message 131072 (main thread); handles none, so that other
// observers still see them.
struct MessageLog : _zerva_vi::CVMsgObserver {
  MessageLog() { _zerva_vi::CVMsg::AttachMsgObserver(kCloudSearchMessage, this); }
  ~MessageLog() override { _zerva_vi::CVMsg::DetachAllMsgsObserver(this); }
  int Update(void*, unsigned int, int code, unsigned long arg) override {
    messages.push_back({code, static_cast<int>(static_cast<uint32_t>(arg))});
    return 0;
  }
  bool WaitFor(size_t n) {
    return RunLoop::Main().RunUntil([&] { return messages.size() >= n; }, std::chrono::seconds(10));
  }
  std::vector<Message> messages;
};

class CloudServerTest : public httptest::ServerTest {
 protected:
  static void SetUpTestSuite() {
    ServerTest::SetUpTestSuite();
    _zerva_vi::VosGlobalInit();
  }

  void SetUp() override {
    ServerTest::SetUp();
    RunLoop::Main().DiscardAll();
    PlatformSettings s = Settings::Get();
    s.mapServiceHost = server.Url("");
    s.cloudHost.clear();
    Settings::Set(s);
    _zerva_vi::CVComponentRegistry::Init();
    ASSERT_EQ(CVHttpClient::StartService(), 1);
  }

  void TearDown() override {
    // Delivered, not discarded: a message's record is freed on delivery.
    while (RunLoop::Main().PendingTasks() > 0) RunLoop::Main().RunPending();
    ServerTest::TearDown();
  }
};

}  // namespace cloudtest
