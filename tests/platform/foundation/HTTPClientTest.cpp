#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/foundation/HTTPClient.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/RunLoop.h"
#include "tools/testserver/TestServer.h"

using namespace std::chrono_literals;

namespace {

class HTTPClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RunLoop::Main().DiscardAll();
    ASSERT_TRUE(server.Start());
    testserver::Route json;
    json.headers = {{"Content-Type", "application/json; charset=utf-8"}};
    json.body = R"({"appid":"wx0123456789abcdef","banbenhao":3,"download":"https://127.0.0.1/a"})";
    server.SetRoute("/index.json", json);
    testserver::Route html;
    html.headers = {{"Content-Type", "text/html"}};
    html.body = "<html></html>";
    server.SetRoute("/page.html", html);
    testserver::Route stall;
    stall.stall = true;
    server.SetRoute("/stall", stall);
  }
  void TearDown() override {
    server.Stop();
    RunLoop::Main().DiscardAll();
  }
  // Runs one GET to its completion on the main loop.
  HTTPResult fetch(HTTPClient& client, const std::string& url) {
    std::optional<HTTPResult> got;
    client.GET(url, [&](const HTTPResult& r) { got = r; });
    EXPECT_TRUE(RunLoop::Main().RunUntil([&] { return got.has_value(); }, 10s)) << url;
    return got.value_or(HTTPResult());
  }
  testserver::TestServer server;
};

HTTPClient::Options jsonOptions() {
  HTTPClient::Options o;
  o.acceptableContentTypes = HTTPClient::JSONTypes();
  o.timeoutSeconds = 5;
  return o;
}

TEST_F(HTTPClientTest, FetchesJsonFromTheLoopbackServer) {
  HTTPClient client(jsonOptions());
  const HTTPResult r = fetch(client, server.Url("/index.json"));
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(r.response.statusCode, 200);
  EXPECT_EQ(r.response.contentType, "application/json");
  auto v = NSJSONSerialization::JSONObjectWithString(r.response.text());
  ASSERT_TRUE(v);
  EXPECT_EQ(JSONText((*v)["banbenhao"]), "3");
  ASSERT_EQ(server.RequestsFor("/index.json").size(), 1u);
  EXPECT_EQ(server.RequestsFor("/index.json")[0].method, "GET");
  EXPECT_EQ(client.running(), 0u);
}

TEST_F(HTTPClientTest, FailuresAreReportedWithTheirKind) {
  HTTPClient client(jsonOptions());
  struct Case {
    std::string url;
    HTTPError error;
    int status;
  };
  const Case cases[] = {
      {server.Url("/missing.json"), HTTPError::Status, 404},
      {server.Url("/page.html"), HTTPError::ContentType, 200},
      {"ftp://127.0.0.1/index.json", HTTPError::BadURL, 0},
      {"file:///etc/passwd", HTTPError::BadURL, 0},
      {"javascript:alert(1)", HTTPError::BadURL, 0},
      {"http://", HTTPError::BadURL, 0},
      {"http://127.0.0.1/a b", HTTPError::BadURL, 0},
      {"", HTTPError::BadURL, 0},
      {"http://127.0.0.1:1/index.json", HTTPError::Network, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const HTTPResult r = fetch(client, c.url);
    EXPECT_EQ(r.error, c.error) << r.message;
    EXPECT_EQ(r.response.statusCode, c.status);
    EXPECT_FALSE(r.message.empty());
  }
  // Refused URLs never reached the server.
  EXPECT_EQ(server.RequestCount(), 2u);
}

// A manual clock that counts how often other threads than the test's read
// it: two reads by the client's worker after a step of time mean that the
// worker has made its time-out check against the new time.
class CountingClock : public ManualClock {
 public:
  Duration Now() const override {
    // Counted before the read: a read counted after a snapshot sees the
    // time of that moment or later.
    if (std::this_thread::get_id() != test_) reads_.fetch_add(1);
    return ManualClock::Now();
  }
  uint64_t Reads() const { return reads_.load(); }
  bool WaitForReads(uint64_t n) const {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (reads_.load() < n)
      if (std::chrono::steady_clock::now() > end) return false;
      else std::this_thread::sleep_for(1ms);
    return true;
  }

 private:
  const std::thread::id test_ = std::this_thread::get_id();
  mutable std::atomic<uint64_t> reads_{0};
};

TEST_F(HTTPClientTest, StalledServerTimesOutOnTheReplaceableClock) {
  CountingClock clock;
  ScopedClock use(clock);
  HTTPClient::Options o = jsonOptions();
  o.timeoutSeconds = 30;
  HTTPClient client(o);
  std::optional<HTTPResult> got;
  client.GET(server.Url("/stall"), [&](const HTTPResult& r) { got = r; });
  ASSERT_TRUE(RunLoop::Main().RunUntil([&] { return server.RequestCount() == 1; }, 10s));
  clock.Advance(29s);
  ASSERT_TRUE(clock.WaitForReads(clock.Reads() + 2));
  RunLoop::Main().RunPending();
  EXPECT_FALSE(got.has_value());
  clock.Advance(1s);
  ASSERT_TRUE(RunLoop::Main().RunUntil([&] { return got.has_value(); }, 10s));
  EXPECT_EQ(got->error, HTTPError::TimedOut);
}

TEST_F(HTTPClientTest, CancelledAndOrphanedRequestsEndQuietly) {
  std::optional<HTTPResult> got;
  {
    HTTPClient client(jsonOptions());
    const auto id = client.GET(server.Url("/stall"), [&](const HTTPResult& r) { got = r; });
    // Cancelled once the transfer runs, so that the client's table holds its only reference.
    ASSERT_TRUE(RunLoop::Main().RunUntil([&] { return server.RequestCount() == 1; }, 10s));
    client.cancel(id);
    ASSERT_TRUE(RunLoop::Main().RunUntil([&] { return got.has_value(); }, 10s));
    EXPECT_EQ(got->error, HTTPError::Cancelled);
    got.reset();
    // Cancelled once the server has it: the worker ends a running transfer.
    const size_t asked = server.RequestCount();
    const auto running = client.GET(server.Url("/stall"), [&](const HTTPResult& r) { got = r; });
    ASSERT_TRUE(RunLoop::Main().RunUntil([&] { return server.RequestCount() > asked; }, 10s));
    client.cancel(running);
    ASSERT_TRUE(RunLoop::Main().RunUntil([&] { return got.has_value(); }, 10s));
    EXPECT_EQ(got->error, HTTPError::Cancelled);
    EXPECT_EQ(client.running(), 0u);
    got.reset();
    // A client going away with a request running calls nothing afterwards.
    client.GET(server.Url("/stall"), [&](const HTTPResult& r) { got = r; });
  }
  RunLoop::Main().RunPending();
  EXPECT_FALSE(got.has_value());
}

}  // namespace
