// The HTTP client against the loopback test server: plain and ranged
// downloads, statuses, gzip, retries and time-outs.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <regex>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#define ZERVA_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZERVA_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define ZERVA_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZERVA_TEST_TSAN 1
#endif
#endif
#ifdef ZERVA_TEST_ASAN
#include <sanitizer/allocator_interface.h>
#endif

#include "engine/vi/com/http/VHttpSocket.h"
#include "engine/vi/vsi/VSocket.h"
#include "tests/engine/vi/com/http/HttpClientTestSupport.h"

using namespace _zerva_vi;
using httptest::Body;
using httptest::Recorder;
using testserver::Request;
using testserver::Route;

namespace {

const unsigned int kChunk = 204800;

class HttpClientTest : public httptest::ServerTest {
 protected:
  void Make(int tasks, unsigned int chunk = kChunk) {
    client = std::make_unique<CVHttpClient>();
    ASSERT_EQ(client->Init(tasks, chunk), 1);
    ASSERT_EQ(client->AttachHttpEventObserver(&rec), 1);
    ASSERT_EQ(CVHttpClient::StartService(), 1);
  }
  void TearDown() override {
    client.reset();  // ends the socket thread with the last task
    EXPECT_EQ(CVSocketMan::Peek(), nullptr);
    ServerTest::TearDown();
  }
  // Byte ranges asked of a route, through the range proxy or not.
  std::vector<std::string> ProxyRanges() {
    std::vector<std::string> out;
    for (const auto& r : server.RequestsFor("/")) out.push_back(r.Header("Range"));
    return out;
  }

  std::unique_ptr<CVHttpClient> client;
  Recorder rec;
};

Route Ranged(const std::string& body) {
  Route r;
  r.body = body;
  r.ranges = true;
  r.checkCode = "c0de";
  return r;
}

}  // namespace

TEST_F(HttpClientTest, RangedDownloadsDeliverEveryByteOnceInOrder) {
  struct Case {
    const char* name;
    size_t total;
    std::string rangeHeader;  // requester's resume header
    size_t from;              // first byte expected
    std::vector<std::string> ranges;
    bool gzip;
  };
  const Case cases[] = {
      {"three chunks", 500000, "", 0, {"bytes=0-204799", "bytes=204800-409599", "bytes=409600-499999"}, false},
      {"smaller than a chunk", 30000, "", 0, {"bytes=0-204799"}, false},
      {"one byte past two chunks", 2 * kChunk + 1, "", 0, {"bytes=0-204799", "bytes=204800-409600"}, false},
      {"one byte past one chunk", kChunk + 1, "", 0, {"bytes=0-204799", "bytes=204800-204800"}, false},
      {"resumed, one byte past one chunk", 100000 + kChunk + 1, "bytes=100000-", 100000,
       {"bytes=100000-304799", "bytes=304800-304800"}, false},
      {"resumed from 100000", 500000, "bytes=100000-", 100000, {"bytes=100000-304799", "bytes=304800-499999"},
       false},
  };
  Make(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = Body(c.total, static_cast<unsigned>(c.total));
    server.SetRoute("/big", Ranged(body));
    server.ClearLog();
    rec.Clear();
    client->ClearRequestHeaders();
    if (!c.rangeHeader.empty()) client->SetRequestHeader(CVString("Range"), CVString(c.rangeHeader.c_str()));
    ASSERT_EQ(client->RequestGet(Url("/big"), 7, 0, 1), 1);
    ASSERT_TRUE(rec.WaitFor(CVHttpClient::kEvFinished));
    httptest::Settle(*client);
    std::vector<std::string> asked = RangesFor("/big");
    std::sort(asked.begin(), asked.end());
    std::vector<std::string> want = c.ranges;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(asked, want);
    EXPECT_EQ(rec.Data() == body.substr(c.from), true) << rec.Data().size() << " bytes of " << body.size() - c.from;
    EXPECT_EQ(rec.Outcome(), std::vector<int>{CVHttpClient::kEvFinished});
    EXPECT_EQ(rec.Finished(), "");
    EXPECT_EQ(client->GetContentLength(), c.total);
    CVString check;
    client->GetCheckCode(check);
    EXPECT_EQ(check.Compare("c0de"), 0);
    EXPECT_EQ(client->GetResponseCode(), 206);
    // Chunk requests after the first carry the first answer's CheckCode.
    for (const auto& r : server.RequestsFor("/big")) EXPECT_EQ(r.Header("CheckCode"), r.Header("Range") == c.ranges[0] ? "" : "c0de");
  }
  CVBundle stats = client->GetStatistics();
  EXPECT_EQ(stats.GetBool(CVString("range")), 1);
  EXPECT_EQ(stats.GetInt(CVString("scnt")), 3);
  EXPECT_EQ(stats.GetInt(CVString("httpcode")), 206);
  ASSERT_NE(stats.GetBundle(CVString("progress")), nullptr);
  EXPECT_EQ(stats.GetBundle(CVString("progress"))->ContainsKey(CVString("resdatactm")), 1);
}

// One slow chunk: the others go on only within a window of tasks x chunk
// size x 2 past what the observers have had, and once the slow chunk is in,
// everything contiguous behind it goes out at once, not in 100 KB pieces.
TEST_F(HttpClientTest, ASlowChunkHoldsBackTheOthersAndReleasesTheWholePrefix) {
  const size_t total = 24 * kChunk;
  const std::string body = Body(total, 11);
  const std::string slowRange = "bytes=204800-409599";
  const int delayMs = 1500;
  std::mutex mu;
  std::chrono::steady_clock::time_point slowAt{};
  std::vector<std::pair<std::chrono::steady_clock::time_point, size_t>> asked;  // arrival, range start
  server.SetHandler("/window", [&](const Request& req) {
    Route r = Ranged(body);
    const std::string range = req.Header("Range");
    std::lock_guard<std::mutex> lock(mu);
    if (range == slowRange) {
      slowAt = std::chrono::steady_clock::now();
      r.delayMs = delayMs;
    }
    size_t start = 0;
    if (range.size() > 6) start = std::strtoull(range.c_str() + 6, nullptr, 10);
    asked.emplace_back(std::chrono::steady_clock::now(), start);
    return r;
  });
  Make(3);
  ASSERT_EQ(client->RequestGet(Url("/window"), 7, 0, 1), 1);
  ASSERT_TRUE(rec.WaitFor(CVHttpClient::kEvFinished, 60000));
  httptest::Settle(*client);
  EXPECT_TRUE(rec.Data() == body) << rec.Data().size() << " bytes of " << total;
  EXPECT_EQ(rec.Outcome(), std::vector<int>{CVHttpClient::kEvFinished});
  // While the slow chunk waited, nothing was delivered past its start: every
  // chunk asked for meanwhile ends within 6 chunks of it.
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_NE(slowAt, std::chrono::steady_clock::time_point{});
  const auto slowEnds = slowAt + std::chrono::milliseconds(delayMs);
  size_t during = 0;
  for (const auto& a : asked) {
    if (a.first >= slowEnds) continue;
    ++during;
    EXPECT_LE(a.second + kChunk, kChunk + 6 * kChunk) << "asked from " << a.second << " while the slow chunk waited";
  }
  EXPECT_GE(during, 3u);
  // The slow chunk's last piece went out with the chunk behind it (at least).
  EXPECT_GE(rec.largestData, static_cast<size_t>(kChunk));
}

TEST_F(HttpClientTest, GzipAnswersComeWholeWithTheFinish) {
  const std::string body = Body(100000, 3);
  Route gz = Ranged(body);
  gz.gzip = true;
  gz.gzipMembers = 2;
  server.SetRoute("/gz", gz);
  Route bad;
  bad.body = body;
  bad.gzip = true;
  bad.gzipBadCrc = true;
  bad.ranges = true;
  server.SetRoute("/bad", bad);
  // A valid member followed by bytes that are no gzip: a damaged body.
  Route tail;
  tail.raw = true;
  const std::string tailBody = testserver::TestServer::Gzip(body) + "trailing junk";
  tail.rawBytes = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(tailBody.size()) +
                  "\r\nConnection: close\r\n\r\n" + tailBody;
  server.SetRoute("/tail", tail);

  for (int tasks : {1, 3}) {
    SCOPED_TRACE(tasks);
    Make(tasks, 4096);  // small chunks: the compressed body comes in many pieces
    client->SetUseGzip(1);
    rec.Clear();
    ASSERT_EQ(client->RequestGet(Url("/gz"), 1, 0, 1), 1);
    ASSERT_TRUE(rec.WaitFor());
    httptest::Settle(*client);
    EXPECT_EQ(rec.Outcome(), std::vector<int>{CVHttpClient::kEvFinished});
    EXPECT_EQ(client->IsGzipResponse(), 1);
    EXPECT_TRUE(rec.Finished() == body);
    // The data events carried the compressed bytes, each once.
    EXPECT_TRUE(rec.Data() == testserver::TestServer::Gzip(body, 2));

    rec.Clear();
    ASSERT_EQ(client->RequestGet(Url("/bad"), 2, 0, 1), 1);
    ASSERT_TRUE(rec.WaitFor());
    httptest::Settle(*client);
    EXPECT_EQ(rec.Outcome(), std::vector<int>{CVHttpClient::kEvBadData});

    if (tasks == 1) {
      rec.Clear();
      ASSERT_EQ(client->RequestGet(Url("/tail"), 3, 0, 1), 1);
      ASSERT_TRUE(rec.WaitFor());
      httptest::Settle(*client);
      EXPECT_EQ(rec.Outcome(), std::vector<int>{CVHttpClient::kEvBadData});
    }
    client.reset();
  }
}

TEST_F(HttpClientTest, StatusesKeepTheirEventAndCode) {
  Route moved;
  moved.status = 302;
  moved.headers = {{"Location", "http://127.0.0.1/elsewhere"}};
  Route errorPage;
  errorPage.status = 302;
  errorPage.headers = {{"Location", "http://gw/error.html"}};
  Route missing;
  missing.status = 404;
  missing.body = "no such tile";
  Route broken;
  broken.status = 500;
  broken.body = "server fault";
  server.SetRoute("/moved", moved);
  server.SetRoute("/errpage", errorPage);
  server.SetRoute("/missing", missing);
  server.SetRoute("/broken", broken);
  struct Case {
    const char* target;
    int event;
    int code;
    std::string data;
  };
  const Case cases[] = {
      {"/moved", CVHttpClient::kEvRedirect, 302, ""},
      {"/errpage", CVHttpClient::kEvBadData, 302, ""},
      {"/missing", CVHttpClient::kEvFinished, 404, ""},
      {"/broken", CVHttpClient::kEvFinished, 500, "server fault"},
  };
  // A ranged client gets these answers without Content-Range; a one-task
  // client gets them plainly. Both report them the same way.
  for (int tasks : {1, 3}) {
    Make(tasks);
    // A ranged download first, so that other tasks hold old 206 answers.
    server.SetRoute("/big", Ranged(Body(500000)));
    ASSERT_EQ(client->RequestGet(Url("/big"), 1, 0, 1), 1);
    ASSERT_TRUE(rec.WaitFor());
    httptest::Settle(*client);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.target) + (tasks == 1 ? " one task" : " ranged"));
      rec.Clear();
      ASSERT_EQ(client->RequestGet(Url(c.target), 2, 0, 1), 1);
      ASSERT_TRUE(rec.WaitFor());
      httptest::Settle(*client);
      EXPECT_EQ(rec.Outcome(), std::vector<int>{c.event});
      EXPECT_EQ(rec.Data(), c.data);
      EXPECT_EQ(client->GetResponseCode(), c.code);
    }
    EXPECT_EQ(client->GetRedirectUrl().Compare("http://127.0.0.1/elsewhere"), 0);
    client.reset();
  }
}

TEST_F(HttpClientTest, ChangedResourceCancelsTheDownload) {
  const std::string body = Body(500000);
  struct Case {
    const char* name;
    std::string secondCheckCode;
    size_t secondTotal;
  };
  const Case cases[] = {{"CheckCode", "other", 500000}, {"total", "c0de", 600000}};
  Make(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // By value: a late request may reach the server after this test's locals are gone.
    server.SetHandler("/changing", [body, c](const Request& req) {
      Route r = Ranged(body);
      if (req.Header("Range") != "bytes=0-204799") {
        r.checkCode = c.secondCheckCode;
        r.body = Body(c.secondTotal);
      }
      return r;
    });
    rec.Clear();
    ASSERT_EQ(client->RequestGet(Url("/changing"), 1, 0, 1), 1);
    ASSERT_TRUE(rec.WaitFor(CVHttpClient::kEvResourceChanged));
    httptest::Settle(*client);
    std::vector<int> out = rec.Outcome();
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[0], CVHttpClient::kEvBadData);
    EXPECT_EQ(out[1], CVHttpClient::kEvResourceChanged);
    EXPECT_EQ(rec.Count(CVHttpClient::kEvFinished), 0);
    // Only bytes of the first chunk may have gone out.
    EXPECT_LE(rec.Data().size(), kChunk);
    EXPECT_TRUE(rec.Data() == body.substr(0, rec.Data().size()));
  }
}

TEST_F(HttpClientTest, AnswerOutsideTheAskedRangeIsRefused) {
  // A server that answers every chunk request with the first chunk's range:
  // written at its offsets it would land in the wrong place.
  const std::string body = Body(500000);
  server.SetHandler("/liar", [body](const Request& req) {
    Request first = req;
    first.headers = {{"Range", "bytes=0-204799"}};
    Route r;
    r.raw = true;
    r.rawBytes = testserver::TestServer::BuildResponse(first, Ranged(body));
    (void)req;
    return r;
  });
  Make(3);
  ASSERT_EQ(client->RequestGet(Url("/liar"), 1, 0, 1), 1);
  ASSERT_TRUE(rec.WaitFor());
  httptest::Settle(*client);
  EXPECT_EQ(rec.Outcome(), std::vector<int>{CVHttpClient::kEvBadData});
  EXPECT_TRUE(rec.Data() == body.substr(0, rec.Data().size()));
}

TEST_F(HttpClientTest, RefusedRangesAndTheRangeProxy) {
  const std::string body = Body(500000);
  Route whole;
  whole.body = body;  // ignores Range: 200 without Content-Range
  server.SetRoute("/whole", whole);
  server.SetRoute("/big", Ranged(body));
  Make(3);

  // Without the proxy the client gives up.
  ASSERT_EQ(client->RequestGet(Url("/whole"), 1, 0, 1), 1);
  ASSERT_TRUE(rec.WaitFor(CVHttpClient::kEvRangesRefused));
  httptest::Settle(*client);
  EXPECT_EQ(rec.Outcome(), std::vector<int>{CVHttpClient::kEvRangesRefused});
  EXPECT_EQ(rec.Data(), "");

  // Through the proxy every chunk request goes to "/?qt=rg" with the URL
  // encoded in it.
  client->SetRangeProxyMode(1);
  rec.Clear();
  server.ClearLog();
  ASSERT_EQ(client->RequestGet(Url("/big?qt=vUnit&x=1"), 2, 0, 1), 1);
  ASSERT_TRUE(rec.WaitFor());
  httptest::Settle(*client);
  EXPECT_EQ(rec.Outcome(), std::vector<int>{CVHttpClient::kEvFinished});
  EXPECT_TRUE(rec.Data() == body);
  std::vector<Request> log = server.Requests();
  ASSERT_EQ(log.size(), 3u);
  for (const Request& r : log) {
    EXPECT_EQ(r.path, "/");
    EXPECT_EQ(r.QueryParam("qt"), "rg");
    EXPECT_EQ(r.QueryParam("mmproxyver"), "1");
    EXPECT_EQ(r.QueryParam("rc"), "0");
    EXPECT_EQ(r.QueryParam("url"), "http%3A%2F%2F127.0.0.1%3A" + std::to_string(server.Port()) +
                                       "%2Fbig%3Fqt%3DvUnit%26x%3D1");
  }

  // A refusal through the proxy falls back to one plain GET.
  rec.Clear();
  server.ClearLog();
  ASSERT_EQ(client->RequestGet(Url("/whole"), 3, 0, 1), 1);
  ASSERT_TRUE(rec.WaitFor());
  httptest::Settle(*client);
  EXPECT_EQ(rec.Outcome(), std::vector<int>{CVHttpClient::kEvFinished});
  EXPECT_TRUE(rec.Data() == body);
  EXPECT_EQ(client->GetRangeMode(), 0);
  ASSERT_EQ(server.RequestsFor("/whole").size(), 1u);
  EXPECT_FALSE(server.RequestsFor("/whole")[0].HasHeader("Range"));
}

TEST_F(HttpClientTest, StalledChunkResumesWhereItStopped) {
  ManualClock clock;
  clock.SetAutoAdvance(true);  // every sleep of the socket thread moves time on
  ScopedClock use(clock);
  const std::string body = Body(500000);
  auto stalls = std::make_shared<std::atomic<int>>(0);
  server.SetHandler("/big", [body, stalls](const Request& req) {
    Route r = Ranged(body);
    if (req.Header("Range") == "bytes=204800-409599" && (*stalls)++ == 0) {
      r.stallAfterBytes = 0;  // a stalled answer closes: its head says so
      const std::string whole = testserver::TestServer::BuildResponse(req, r);
      r.stallAfterBytes = static_cast<long>(whole.size() - kChunk + 50000);
    }
    return r;
  });
  Make(3);
  ASSERT_EQ(client->RequestGet(Url("/big"), 1, 0, 1), 1);
  ASSERT_TRUE(rec.WaitFor());
  httptest::Settle(*client);
  EXPECT_EQ(rec.Outcome(), std::vector<int>{CVHttpClient::kEvFinished});
  EXPECT_TRUE(rec.Data() == body);
  std::vector<std::string> asked = RangesFor("/big");
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "bytes=254800-409599"), 1);
  EXPECT_EQ(asked.size(), 4u);
  client.reset();  // the socket thread sleeps on this clock
}

TEST_F(HttpClientTest, TimeOutsAndErrorsAreRetriedThenReported) {
  ManualClock clock;
  clock.SetAutoAdvance(true);
  ScopedClock use(clock);
  Route silent;
  silent.stall = true;
  server.SetRoute("/silent", silent);
  Make(1);
  client->SetTimeOut(2000);

  // Maximum tries 3: two silent retries, then one 1011.
  ASSERT_EQ(client->RequestGet(Url("/silent"), 1, 0, 1), 1);
  ASSERT_TRUE(rec.WaitFor());
  httptest::Settle(*client);
  EXPECT_EQ(rec.Outcome(), std::vector<int>{CVHttpClient::kEvTimedOut});
  // The server logs a request once it has read it, which may be after the
  // client gave up on it.
  for (int i = 0; i < 2000 && server.RequestsFor("/silent").size() < 3; ++i) usleep(1000);
  EXPECT_EQ(server.RequestsFor("/silent").size(), 3u);

  // Detailed mode names the receive time-out.
  client->SetDetailedErrors(1);
  client->SetMaxRetryCount(1);
  rec.Clear();
  ASSERT_EQ(client->RequestGet(Url("/silent"), 2, 0, 1), 1);
  ASSERT_TRUE(rec.WaitFor());
  httptest::Settle(*client);
  EXPECT_EQ(rec.Outcome(), std::vector<int>{CVHttpClient::kEvRecvTimedOut});

  // A refused connection is retried after growing pauses (a few tries a
  // second at most once the first second has passed) until 5000 ms have
  // passed since the request, then reported once. A ranged download's chunk
  // pauses alike, and fails once the range was asked as often as tries allow.
  testserver::TestServer closed;
  ASSERT_TRUE(closed.Start());
  const std::string dead = "http://127.0.0.1:" + std::to_string(closed.Port()) + "/x";
  closed.Stop();
  for (int tasks : {1, 3}) {
    Make(tasks);
    rec.Clear();
    const uint64_t start = clock.NowMs();
    ASSERT_EQ(client->RequestGet(CVString(dead.c_str()), 3, 0, 1), 1);
    ASSERT_TRUE(rec.WaitFor());
    httptest::Settle(*client);
    EXPECT_EQ(rec.Outcome(), std::vector<int>{CVHttpClient::kEvFailed}) << tasks;
    const int tries = client->GetStatistics().GetInt(CVString("repeatcnt"));
    if (tasks == 1) {
      EXPECT_GE(clock.NowMs() - start, 5000u);
      EXPECT_GT(tries, 4);
      EXPECT_LE(tries, 18);
    } else {
      EXPECT_EQ(tries, 3);
      EXPECT_GE(clock.NowMs() - start, 25u + 50u);
    }
  }
  client.reset();
}

TEST_F(HttpClientTest, RequestsAndObservers) {
  Route ok;
  ok.body = "stored";
  server.SetRoute("/post", ok);
  Make(3);

  // Refused requests raise nothing.
  EXPECT_EQ(client->RequestGet(CVString(""), 1, 0, 1), 0);
  CVHttpClient::StopService();
  EXPECT_EQ(client->RequestGet(Url("/post"), 1, 0, 1), 0);
  EXPECT_EQ(client->RequestPost(Url("/post"), 1, 1), 0);
  CVHttpClient::StartService();

  // A POST goes out whole on the first task, never ranged.
  Recorder later;
  client->AttachHttpEventObserver(&later);
  EXPECT_EQ(client->AttachHttpEventObserver(&later), 0);
  rec.answer = 1;  // hides every event from observers attached after it
  client->SetRequestType(42);
  client->SetPostParam(CVString("name"), CVString("a b"));
  ASSERT_EQ(client->RequestPost(Url("/post"), 9, 1), 1);
  ASSERT_TRUE(rec.WaitFor());
  httptest::Settle(*client);
  EXPECT_EQ(rec.Outcome(), std::vector<int>{CVHttpClient::kEvFinished});
  EXPECT_EQ(rec.Data(), "stored");
  EXPECT_EQ(later.Count(CVHttpClient::kEvFinished), 0);
  EXPECT_EQ(rec.ids.back(), 9u);
  std::vector<Request> log = server.RequestsFor("/post");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].body, "name=a%20b");
  EXPECT_FALSE(log[0].HasHeader("Range"));

  client->SetKeepAlive(1);
  EXPECT_EQ(client->GetKeepAlive(), 0);
  EXPECT_EQ(client->DetachHttpEventObserver(nullptr), 1);
  EXPECT_EQ(client->DetachHttpEventObserver(&rec), 0);
}

namespace {

// Asks for the next URL from inside the first data event of request 1.
struct Chainer : Recorder {
  CVString next;
  std::atomic<bool> sent{false};
  int OnHttpEvent(CVHttpClient* c, int event, void* d, unsigned int length, tagHttpEventInfo* info) override {
    Recorder::OnHttpEvent(c, event, d, length, info);
    if (event == CVHttpClient::kEvData && info && info->requestId == 1 && !sent.exchange(true))
      c->RequestGet(next, 2, 0, 1);
    return 0;
  }
};

}  // namespace

TEST_F(HttpClientTest, ARequestMadeInsideADataEventIsSent) {
  struct Case {
    int tasks;
    size_t size;  // of the first answer: small ones end with their only data event
  } cases[] = {{1, 10}, {3, 10}, {1, 300000}, {3, 300000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tasks << " tasks, " << c.size << " bytes");
    Route first = Ranged(Body(c.size));
    Route second = Ranged("second");
    server.SetRoute("/first", first);
    server.SetRoute("/second", second);
    server.ClearLog();
    client = std::make_unique<CVHttpClient>();
    ASSERT_EQ(client->Init(c.tasks, kChunk), 1);
    Chainer chain;
    chain.next = Url("/second");
    ASSERT_EQ(client->AttachHttpEventObserver(&chain), 1);
    ASSERT_EQ(CVHttpClient::StartService(), 1);
    ASSERT_EQ(client->RequestGet(Url("/first"), 1, 0, 1), 1);
    ASSERT_TRUE(chain.WaitFor(CVHttpClient::kEvFinished, 5000));
    httptest::Settle(*client);
    EXPECT_EQ(server.RequestsFor("/second").size(), 1u);
    // The replaced exchange ends without a finish of its own.
    std::vector<unsigned int> finished;
    for (size_t i = 0; i < chain.events.size(); ++i)
      if (chain.events[i] == CVHttpClient::kEvFinished) finished.push_back(chain.ids[i]);
    EXPECT_EQ(finished, std::vector<unsigned int>{2u});
    EXPECT_EQ(chain.Data().substr(chain.Data().size() - 6), "second");
    client->DetachHttpEventObserver(&chain);
    client.reset();
  }
}

namespace {

// Asks for the rest of each first answer from inside its data event, as the
// data engine does, and lets the test's thread know at once.
struct RestAsker : Recorder {
  CVString rest;
  std::mutex askMu;
  std::condition_variable askCv;
  unsigned int asked = 0;  // the last id whose rest was asked for
  int OnHttpEvent(CVHttpClient* c, int event, void* d, unsigned int length, tagHttpEventInfo* info) override {
    Recorder::OnHttpEvent(c, event, d, length, info);
    if (event != CVHttpClient::kEvData || !info || info->requestId % 3 != 1) return 0;
    std::lock_guard<std::mutex> lock(askMu);
    if (asked == info->requestId) return 0;
    asked = info->requestId;
    c->RequestGet(rest, info->requestId + 1, 0, 1);
    askCv.notify_all();
    return 0;
  }
  bool WaitAsked(unsigned int id) {
    std::unique_lock<std::mutex> lock(askMu);
    return askCv.wait_for(lock, std::chrono::seconds(5), [&] { return asked == id; });
  }
};

}  // namespace

// The test's thread asks anew while the socket thread is still busy with the
// rest it asked for, at times spread over that exchange: whatever the rest's
// answer does as it ends, the newest request is answered.
TEST_F(HttpClientTest, ARequestFromAnotherThreadOutlivesTheEndOfTheExchangeItReplaces) {
  server.SetRoute("/first", Ranged(Body(3000)));
  server.SetRoute("/rest", Ranged(Body(3000, 2)));
  server.SetRoute("/view", Ranged("view"));
  client = std::make_unique<CVHttpClient>();
  ASSERT_EQ(client->Init(1, 20480), 1);
  RestAsker obs;
  obs.rest = Url("/rest");
  ASSERT_EQ(client->AttachHttpEventObserver(&obs), 1);
  ASSERT_EQ(CVHttpClient::StartService(), 1);
  for (unsigned int round = 0; round < 1000; ++round) {
    const unsigned int first = 3 * round + 1, view = first + 2;
    obs.Clear();
    ASSERT_EQ(client->RequestGet(Url("/first"), first, 0, 1), 1);
    ASSERT_TRUE(obs.WaitAsked(first)) << "round " << round;
    std::this_thread::sleep_for(std::chrono::microseconds(17 * (round % 60)));
    ASSERT_EQ(client->RequestGet(Url("/view"), view, 0, 1), 1);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool answered = false;
    while (!answered && std::chrono::steady_clock::now() < end) {
      obs.WaitFor(CVHttpClient::kEvFinished, 50);
      std::lock_guard<std::mutex> lock(obs.mu);
      for (size_t i = 0; i < obs.events.size(); ++i)
        answered |= obs.events[i] == CVHttpClient::kEvFinished && obs.ids[i] == view;
    }
    ASSERT_TRUE(answered) << "round " << round;
  }
  httptest::Settle(*client);
  client->DetachHttpEventObserver(&obs);
}

// The socket thread retries a refused request just as the test's thread asks
// anew, at times spread over the first tries: the retry never takes the
// newer request's place.
TEST_F(HttpClientTest, ARetryNeverReplacesANewerRequest) {
  Route view;
  view.body = "view";
  server.SetRoute("/view", view);
  testserver::TestServer closed;
  ASSERT_TRUE(closed.Start());
  const CVString dead(("http://127.0.0.1:" + std::to_string(closed.Port()) + "/x").c_str());
  closed.Stop();
  Make(1);
  for (unsigned int round = 0; round < 300; ++round) {
    const unsigned int first = 2 * round + 1, newer = first + 1;
    rec.Clear();
    ASSERT_EQ(client->RequestGet(dead, first, 0, 1), 1);
    std::this_thread::sleep_for(std::chrono::microseconds(13 * (round % 100)));
    ASSERT_EQ(client->RequestGet(Url("/view"), newer, 0, 1), 1);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool answered = false;
    while (!answered && std::chrono::steady_clock::now() < end) {
      rec.WaitFor(CVHttpClient::kEvFinished, 50);
      std::lock_guard<std::mutex> lock(rec.mu);
      for (size_t i = 0; i < rec.events.size(); ++i)
        answered |= rec.events[i] == CVHttpClient::kEvFinished && rec.ids[i] == newer;
    }
    ASSERT_TRUE(answered) << "round " << round;
  }
  httptest::Settle(*client);
}

// Stopping the service in the middle of an answer: once the call returns the
// socket thread is gone and no event comes; starting it again works.
TEST_F(HttpClientTest, StoppingTheServiceEndsTheSocketThread) {
  Route slow;
  slow.body = Body(400000);
  slow.writeSize = 4000;
  slow.writeDelayMs = 2;
  server.SetRoute("/slow", slow);
  Route small;
  small.body = "small";
  server.SetRoute("/small", small);
  Make(1);
  ASSERT_EQ(client->RequestGet(Url("/slow"), 1, 0, 1), 1);
  ASSERT_TRUE(rec.WaitFor(CVHttpClient::kEvData));
  CVHttpClient::StopService();
  ASSERT_NE(CVSocketMan::Peek(), nullptr);
  EXPECT_EQ(CVSocketMan::Peek()->IsRunning(), 0);
  const size_t seen = rec.Outcome().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(rec.Outcome().size(), seen);
  EXPECT_EQ(client->RequestGet(Url("/small"), 2, 0, 1), 0);

  // The download cut off by the stop is not taken up again.
  client->CancelRequest();
  ASSERT_EQ(CVHttpClient::StartService(), 1);
  rec.Clear();
  ASSERT_EQ(client->RequestGet(Url("/small"), 3, 0, 1), 1);
  ASSERT_TRUE(rec.WaitFor(CVHttpClient::kEvFinished));
  EXPECT_EQ(rec.Data(), "small");
  httptest::Settle(*client);
}

namespace {

// The first half of the range asked for, as a valid 206.
Route HalfRange(const Request& req, const std::string& body) {
  Route r = Ranged(body);
  const std::string range = req.Header("Range");
  const size_t eq = range.find('='), dash = range.find('-');
  if (eq == std::string::npos || dash == std::string::npos) return r;
  const size_t s = std::stoul(range.substr(eq + 1, dash - eq - 1));
  size_t e = dash + 1 < range.size() ? std::stoul(range.substr(dash + 1)) : body.size() - 1;
  e = std::min(e, body.size() - 1);
  const size_t half = s + (e - s) / 2;
  Request cut = req;
  cut.headers = {{"Range", "bytes=" + std::to_string(s) + "-" + std::to_string(half)}};
  r.raw = true;
  r.rawBytes = testserver::TestServer::BuildResponse(cut, Ranged(body));
  return r;
}

// Bytes of the head the server would send for req.
long HeadSize(const Request& req, Route route) {
  route.closeAfterBytes = 0;  // a cut answer closes: its head says so
  const std::string whole = testserver::TestServer::BuildResponse(req, route);
  return static_cast<long>(whole.find("\r\n\r\n") + 4);
}

}  // namespace

TEST_F(HttpClientTest, ServerFaultsEndWithEveryByteOnceOrAFailure) {
  ManualClock clock;
  clock.SetAutoAdvance(true);  // the retry window passes in test time
  ScopedClock use(clock);
  const int kFinished = CVHttpClient::kEvFinished, kFailed = CVHttpClient::kEvFailed,
            kBad = CVHttpClient::kEvBadData;
  struct Case {
    const char* name;
    size_t size;
    // Builds the answer to one request; n counts the requests of this case.
    std::function<Route(const Request&, const std::string& body, int n)> answer;
    int plain;   // outcome with one task
    int ranged;  // outcome with three tasks, ranges on
  };
  const Case cases[] = {
      {"each range answered half", 500000,
       [](const Request& req, const std::string& body, int) { return HalfRange(req, body); }, kFinished, kFinished},
      {"head, then close", 30000,
       [](const Request& req, const std::string& body, int) {
         Route r = Ranged(body);
         r.closeAfterBytes = HeadSize(req, r);
         return r;
       },
       kFailed, kFailed},
      {"close after 1000 body bytes", 30000,
       [](const Request& req, const std::string& body, int) {
         Route r = Ranged(body);
         r.closeAfterBytes = HeadSize(req, r) + 1000;
         return r;
       },
       kFailed, kFinished},  // ranged chunks resume behind what came, so they get there
      {"close inside a chunked body", 30000,
       [](const Request& req, const std::string& body, int) {
         Route r = Ranged(body);
         r.chunked = true;
         r.chunkSize = 1000;
         r.closeAfterBytes = HeadSize(req, r) + 2500;
         return r;
       },
       kFailed, kFinished},
      {"Content-Length 100 more than sent", 30000,
       [](const Request&, const std::string& body, int) {
         Route r = Ranged(body);
         r.lengthSurplus = 100;
         return r;
       },
       kFailed, kBad},
      {"close once after 50000 bytes", 1 << 20,
       [](const Request&, const std::string& body, int n) {
         Route r = Ranged(body);
         if (n == 0) r.closeAfterBytes = 50000;
         return r;
       },
       kFinished, kFinished},
      {"no length, ends at the close", 500000,
       [](const Request&, const std::string& body, int) {
         Route r = Ranged(body);
         r.noContentLength = true;
         r.headers = {{"X-Note", "close"}};
         return r;
       },
       kFinished, kFinished},
      {"chunked 206", 500000,
       [](const Request&, const std::string& body, int) {
         Route r = Ranged(body);
         r.chunked = true;
         r.chunkSize = 7000;
         return r;
       },
       kFinished, kFinished},
      {"every chunked answer cut before its last, empty chunk", 500000,
       [](const Request& req, const std::string& body, int) {
         Route r = Ranged(body);
         r.chunked = true;
         r.chunkSize = 7000;
         r.closeAfterBytes = 0;  // a cut answer closes: its head says so
         r.closeAfterBytes = static_cast<long>(testserver::TestServer::BuildResponse(req, r).size()) - 5;
         return r;
       },
       kFailed, kFailed},
      {"the first three chunked answers cut before their last chunk", 30000,
       [](const Request& req, const std::string& body, int n) {
         Route r = Ranged(body);
         r.chunked = true;
         r.chunkSize = 1000;
         if (n < 3) {
           r.closeAfterBytes = 0;
           r.closeAfterBytes = static_cast<long>(testserver::TestServer::BuildResponse(req, r).size()) - 5;
         }
         return r;
       },
       kFinished, kFinished},
      {"empty file", 0, [](const Request&, const std::string& body, int) { return Ranged(body); }, kFinished,
       kFinished},
  };
  std::map<std::string, uint64_t> plainTime;  // test-clock time of each case with one task
  for (int tasks : {1, 3}) {
    Make(tasks);
    // The clock runs ahead while the socket thread waits: a slow build must
    // not see a time-out where the server is only slow to write.
    client->SetTimeOut(600000);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (tasks == 1 ? ", plain" : ", ranged"));
      const std::string body = Body(c.size, static_cast<unsigned>(c.size));
      auto count = std::make_shared<std::atomic<int>>(0);
      auto answer = c.answer;
      server.SetHandler("/f", [body, count, answer](const Request& req) { return answer(req, body, (*count)++); });
      server.ClearLog();
      rec.Clear();
      const uint64_t start = clock.NowMs();
      ASSERT_EQ(client->RequestGet(Url("/f"), 5, 0, 1), 1);
      ASSERT_TRUE(rec.WaitFor());
      httptest::Settle(*client);
      const uint64_t took = clock.NowMs() - start;
      if (tasks == 1) plainTime[c.name] = took;
      const int want = tasks == 1 ? c.plain : c.ranged;
      ASSERT_EQ(rec.Outcome(), std::vector<int>{want});
      const std::string got = rec.Data();
      if (want == kFinished) {
        EXPECT_TRUE(got == body) << got.size() << " bytes of " << body.size();
      } else {
        // Whatever came went out once, in order.
        EXPECT_LE(got.size(), body.size());
        EXPECT_TRUE(body.compare(0, got.size(), got) == 0);
      }
      // A bounded number of tries, not hundreds a second for ever.
      EXPECT_LT(server.RequestCount(), 1000u);
      if (tasks > 1) {
        // No range is asked again and again, and giving up takes about as
        // long as with one task, whose retries end with the retry window
        // (twice that: test time runs ahead of slow builds' transfers).
        std::map<std::string, int> asks;
        for (const std::string& range : RangesFor("/f")) ++asks[range];
        for (const auto& a : asks) EXPECT_LE(a.second, 3) << a.first;  // the default tries
        if (want != kFinished) EXPECT_LE(took, 2 * std::max<uint64_t>(plainTime[c.name], 5000));
      }
    }
    client.reset();
  }
}

TEST_F(HttpClientTest, ChunksReuseTheirTaskConnection) {
  const std::string body = Body(6 * kChunk + 1000);
  server.SetRoute("/big", Ranged(body));
  Make(3);
  // idle time-out 0: the server waits for a next request as long as the
  // client keeps the connection; 5 ms: it drops idle connections almost at
  // once, and a chunk sent over a dropped one is asked again.
  for (int idleMs : {0, 5}) {
    SCOPED_TRACE(idleMs);
    server.SetIdleTimeoutMs(idleMs);
    rec.Clear();
    server.ClearLog();
    const size_t connectionsBefore = server.ConnectionCount();
    ASSERT_EQ(client->RequestGet(Url("/big"), 1, 0, 1), 1);
    ASSERT_TRUE(rec.WaitFor());
    httptest::Settle(*client);
    EXPECT_EQ(rec.Outcome(), std::vector<int>{CVHttpClient::kEvFinished});
    EXPECT_TRUE(rec.Data() == body);
    for (const auto& r : server.RequestsFor("/big")) EXPECT_EQ(r.Header("Connection"), "keep-alive");
    if (idleMs == 0) {
      EXPECT_LT(server.ConnectionCount() - connectionsBefore, server.RequestCount());
    }
  }
}

namespace {

// A ranged file server as found outside the project: it writes each answer's
// head, then after a pause its body, with Nagle's algorithm left on (the
// test server sets TCP_NODELAY). A body smaller than a segment then waits
// in the server's kernel until the client acknowledges the head.
class SplitHeadServer {
 public:
  explicit SplitHeadServer(std::string body) : m_body(std::move(body)) {
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(m_listen, 16) == 0 &&
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      m_port = ntohs(addr.sin_port);
    m_accept = std::thread([this] { Accept(); });
  }
  ~SplitHeadServer() {
    shutdown(m_listen, SHUT_RDWR);
    m_accept.join();
    {
      std::lock_guard<std::mutex> lock(m_mu);
      for (int fd : m_fds) shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : m_threads) t.join();
    for (int fd : m_fds) close(fd);
    close(m_listen);
  }
  int Port() const { return m_port; }
  int Requests() const { return m_requests.load(); }

 private:
  void Accept() {
    for (;;) {
      const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard<std::mutex> lock(m_mu);
      m_fds.push_back(fd);
      m_threads.emplace_back([this, fd] { Serve(fd); });
    }
  }
  void Serve(int fd) {
    std::string in;
    char buf[4096];
    const std::regex range("Range: bytes=([0-9]+)-([0-9]+)");
    for (;;) {
      size_t end;
      while ((end = in.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        in.append(buf, static_cast<size_t>(n));
      }
      const std::string head = in.substr(0, end);
      in.erase(0, end + 4);
      ++m_requests;
      std::smatch m;
      if (!std::regex_search(head, m, range)) return;
      const size_t from = std::stoul(m[1]), to = std::min<size_t>(std::stoul(m[2]), m_body.size() - 1);
      const std::string answer = "HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(to + 1 - from) +
                                 "\r\nContent-Range: bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" +
                                 std::to_string(m_body.size()) + "\r\n\r\n";
      if (send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (send(fd, m_body.data() + from, to + 1 - from, MSG_NOSIGNAL) < 0) return;
    }
  }

  std::string m_body;
  int m_listen = -1;
  int m_port = 0;
  std::atomic<int> m_requests{0};
  std::thread m_accept;
  std::mutex m_mu;
  std::vector<int> m_fds;
  std::vector<std::thread> m_threads;
};

}  // namespace

// Each chunk's head comes alone and its body only once the client has
// acknowledged the head. The socket thread must not sleep through whole
// waits for those bodies (the delayed ACK kept each one back for tens of ms,
// several waits a chunk).
TEST_F(HttpClientTest, ChunksFromAServerWritingHeadAndBodyApartAreReadWithoutSleepingThroughWaits) {
  const unsigned int chunk = 4096;
  const int chunks = 60;
  const std::string body = Body(chunks * chunk, 5);
  SplitHeadServer peer(body);
  ASSERT_GT(peer.Port(), 0);
  Make(3, chunk);
  const std::string url = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/file";
  const unsigned long before = CVSocketMan::ReadWaitsTimedOut();
  ASSERT_EQ(client->RequestGet(CVString(url.c_str()), 1, 0, 1), 1);
  ASSERT_TRUE(rec.WaitFor());
  httptest::Settle(*client);
  const unsigned long slept = CVSocketMan::ReadWaitsTimedOut() - before;
  EXPECT_EQ(rec.Outcome(), std::vector<int>{CVHttpClient::kEvFinished});
  EXPECT_TRUE(rec.Data() == body) << rec.Data().size() << " bytes of " << body.size();
  EXPECT_EQ(peer.Requests(), chunks);
  // A late chunk on a busy machine may cost a wait; one a chunk is the fault.
  EXPECT_LT(slept, static_cast<unsigned long>(chunks / 4)) << "whole waits slept through for " << chunks << " chunks";
}

namespace {

// On the process's one network notice, raised by the socket thread after a
// task took its queued work and before it asks for the next URL: cancels the
// request on its way and asks for another.
struct CancelOnNotice : Recorder {
  CVString next;
  std::atomic<bool> done{false};
  std::promise<void> firstAsked;  // set once the first request is made
  int OnHttpEvent(CVHttpClient* c, int event, void* d, unsigned int length, tagHttpEventInfo* info) override {
    if (event == CVHttpClient::kEvNetworkNotice && !done.exchange(true)) {
      // The socket thread's first pass may come before the first request.
      firstAsked.get_future().wait_for(std::chrono::seconds(20));
      c->CancelRequest();
      c->RequestGet(next, 2, 0, 1);
    }
    return Recorder::OnHttpEvent(c, event, d, length, info);
  }
};

}  // namespace

// The cancel belongs to the exchange before the new request: it must never
// drop the new one (that one was sent, then silently closed, and no event
// ever came).
TEST_F(HttpClientTest, ACancelQueuedDuringAPassDropsOnlyTheExchangeBeforeIt) {
  server.SetRoute("/first", Ranged("first"));
  server.SetRoute("/second", Ranged("second"));
  client = std::make_unique<CVHttpClient>();
  ASSERT_EQ(client->Init(1, kChunk), 1);
  CancelOnNotice obs;
  obs.next = Url("/second");
  ASSERT_EQ(client->AttachHttpEventObserver(&obs), 1);
  ASSERT_EQ(CVHttpClient::StartService(), 1);
  ASSERT_EQ(client->RequestGet(Url("/first"), 1, 0, 1), 1);
  obs.firstAsked.set_value();
  const bool finished = obs.WaitFor(CVHttpClient::kEvFinished, 5000);
  httptest::Settle(*client);
  client->DetachHttpEventObserver(&obs);
  if (!obs.done) GTEST_SKIP() << "the network notice went out earlier in this process";
  ASSERT_TRUE(finished);
  EXPECT_EQ(obs.ids.back(), 2u);
  EXPECT_EQ(obs.Data(), "second");
  EXPECT_TRUE(server.RequestsFor("/first").empty());
}

// The most memory the process holds from Reset() on, in KiB. Under
// AddressSanitizer resident memory also counts its shadow and the freed blocks
// it keeps back, so there the heap's live bytes are counted through the
// allocator's hooks instead.
class PeakMemory {
 public:
  PeakMemory() {
#ifdef ZERVA_TEST_ASAN
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
    EXPECT_TRUE(installed);
#endif
  }
  void Reset() {
#ifdef ZERVA_TEST_ASAN
    base_ = live_.load();
    peak_ = base_;
#else
    // Linux: "5" resets the high-water mark.
    std::ofstream("/proc/self/clear_refs") << "5";
#endif
  }
  long PeakKb() const {
#ifdef ZERVA_TEST_ASAN
    return static_cast<long>((peak_.load() - base_) >> 10);
#else
    std::ifstream status("/proc/self/status");
    std::string line;
    long peakKb = 0;
    while (std::getline(status, line))
      if (line.compare(0, 7, "VmHWM:\t") == 0) peakKb = std::stol(line.substr(7));
    return peakKb;
#endif
  }

 private:
#ifdef ZERVA_TEST_ASAN
  static void OnMalloc(const volatile void*, size_t size) {
    const long long now = live_ += static_cast<long long>(size);
    long long peak = peak_.load(std::memory_order_relaxed);
    while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
    }
  }
  static void OnFree(const volatile void* p) {
    if (p) live_ -= static_cast<long long>(__sanitizer_get_allocated_size(const_cast<const void*>(p)));
  }
  static inline std::atomic<long long> live_{0};
  static inline std::atomic<long long> peak_{0};
  long long base_ = 0;
#endif
};

TEST_F(HttpClientTest, OversizedKeptBodiesFailAtTheCap) {
  // 300 MiB that the server makes while sending: kept whole, the client would
  // hold all of it before looking.
  const unsigned long long kHuge = 300ull << 20;
  Route gz;
  gz.headers = {{"Content-Encoding", "gzip"}};
  gz.fillBytes = kHuge;
  server.SetRoute("/gz", gz);
  Route gzOpen = gz;  // no length: only the bytes as they come tell
  gzOpen.noContentLength = true;
  server.SetRoute("/gz-open", gzOpen);
  Route plain;
  plain.fillBytes = kHuge;
  plain.noContentLength = true;
  server.SetRoute("/plain", plain);
  struct Case {
    const char* target;
    int tasks;
    int ranged;
  } cases[] = {{"/gz", 1, 0}, {"/gz-open", 1, 0}, {"/plain", 3, 0}};
  rec.keepData = false;
  PeakMemory memory;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    memory.Reset();
    Make(c.tasks);
    client->SetRangeMode(c.ranged, kChunk);
    client->SetUseGzip(1);
    rec.Clear();
    ASSERT_EQ(client->RequestGet(Url(c.target), 1, 0, 1), 1);
    ASSERT_TRUE(rec.WaitFor(0, 60000));
    httptest::Settle(*client);
    EXPECT_EQ(rec.Outcome(), std::vector<int>{CVHttpClient::kEvBadData});
    client.reset();
#ifndef ZERVA_TEST_TSAN
    // The cap plus one buffer being grown into it; the whole answer would be 300 MiB and more.
    EXPECT_LT(memory.PeakKb(), 160L << 10);
#endif
  }
}

TEST(HttpClientLifetime, ClientsMadeAndFreedOnTwoThreadsShareTheManagerSafely) {
  // One thread's last task takes the socket manager away while the other
  // registers a new task: never on a manager that is being freed.
  ASSERT_EQ(CVHttpClient::StartService(), 1);
  auto loop = [] {
    for (int i = 0; i < 1000; ++i) {
      CVHttpClient c;
      EXPECT_EQ(c.Init(1, 4096), 1);
    }
  };
  std::thread a(loop), b(loop);
  a.join();
  b.join();
  EXPECT_EQ(CVSocketMan::Peek(), nullptr);
}
