// Socket tasks, the socket thread and the DNS cache against the loopback
// test server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/vi/com/http/VHttpSocket.h"
#include "engine/vi/com/util/VGzip.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vos/VTypes.h"
#include "engine/vi/vsi/VDns.h"
#include "engine/vi/vsi/VSocket.h"
#include "engine/vi/vsi/VThread.h"
#include "platform/foundation/Clock.h"
#include "tools/testserver/TestServer.h"

using namespace _zerva_vi;
using testserver::Route;
using testserver::TestServer;

namespace {

uint32_t ClockTicks() { return static_cast<uint32_t>(Clock::Current().NowMs()); }

// Plays the client: hands its request over when polled, records every
// report and the body, and cancels the task when the exchange is over.
struct Client {
  std::mutex mu;
  std::condition_variable cv;
  std::unique_ptr<CVHttpRequestBase> pending;
  std::vector<int> reports;
  std::string body;
  bool done = false;
  uint32_t handedAt = 0, connectedAt = 0, endedAt = 0;

  static void Callback(CVHttpClient* owner, CVHttpSocket* task, int event) {
    reinterpret_cast<Client*>(owner)->On(task, event);
  }

  void On(CVHttpSocket* task, int event) {
    std::lock_guard<std::mutex> lock(mu);
    if (event == CVHttpSocket::kEventPoll) {
      if (pending) {
        task->SetRequest(pending.get());
        pending.reset();
        handedAt = GetTickCount();
      }
      return;
    }
    const int s = task->GetState();
    if (s == CVHttpSocket::kBodyData || s == CVHttpSocket::kComplete) {
      char buf[8192];
      int n;
      while ((n = task->GetResponse().ReadBody(buf, sizeof buf)) > 0) body.append(buf, n);
    }
    if (s == CVHttpSocket::kConnected) connectedAt = GetTickCount();
    reports.push_back(s);
    if (s == CVHttpSocket::kComplete || s >= CVHttpSocket::kConnectError) {
      endedAt = GetTickCount();
      done = true;
      task->Cancel(1);
      cv.notify_all();
    }
  }

  void Request(CVHttpSocket& task, CVHttpRequestBase* req) {
    {
      std::lock_guard<std::mutex> lock(mu);
      pending.reset(req);
      reports.clear();
      body.clear();
      done = false;
    }
    task.AddAction(CVString("url"));
  }

  bool Wait(int ms = 10000) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done; });
  }

  int Last() {
    std::lock_guard<std::mutex> lock(mu);
    return reports.empty() ? -1 : reports.back();
  }
  std::vector<int> Reports() {
    std::lock_guard<std::mutex> lock(mu);
    return reports;
  }
  std::string Body() {
    std::lock_guard<std::mutex> lock(mu);
    return body;
  }
};

class HttpSocketTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { SetTickCountSource(&ClockTicks); }
  static void TearDownTestSuite() { SetTickCountSource(nullptr); }

  void SetUp() override {
    ASSERT_TRUE(server.Start());
    // The loopback address resolves without the resolver thread, so that
    // time-out tests do not depend on its speed.
    CVDNSCache::GetInstance()->Store(CVString("127.0.0.1"), htonl(INADDR_LOOPBACK), htons(server.Port()));
    task = std::make_unique<CVHttpSocket>();
    ASSERT_EQ(task->Register(), 1);
    task->SetCallback(&Client::Callback, reinterpret_cast<CVHttpClient*>(&client));
    ASSERT_EQ(CVSocketMan::GetInstance()->Start(), 1);
  }

  void TearDown() override {
    task.reset();  // the last task takes the manager and its thread with it
    EXPECT_EQ(CVSocketMan::Peek(), nullptr);
    server.Stop();
  }

  // Stops the socket thread: while it sleeps on its gate nothing takes the
  // task's actions.
  bool ParkSocketThread() {
    CVSocketMan::GetInstance()->Stop();
    for (int i = 0; i < 1000 && CVSocketMan::GetInstance()->IsRunning(); ++i) usleep(1000);
    return CVSocketMan::GetInstance()->IsRunning() == 0;
  }

  CVHttpGet* Get(const std::string& target) {
    CVHttpGet* req = new CVHttpGet();
    req->SetUrl(CVString(server.Url(target).c_str()));
    return req;
  }

  TestServer server;
  Client client;
  std::unique_ptr<CVHttpSocket> task;
};

std::string BigBody(size_t n) {
  std::string s;
  for (size_t i = 0; s.size() < n; ++i) s += "row " + std::to_string(i * 2654435761u % 1000003) + ";";
  s.resize(n);
  return s;
}

}  // namespace

TEST_F(HttpSocketTest, DownloadsAnswersOfEveryShape) {
  const std::string big = BigBody(300000);
  struct Case {
    const char* name;
    Route route;
    std::string body;  // after un-gzipping when gzip
  };
  Route plain;
  plain.body = "hello";
  Route chunked;
  chunked.raw = true;
  chunked.rawBytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n";
  Route bigChunked;
  bigChunked.body = big;
  bigChunked.chunked = true;
  bigChunked.chunkSize = 7000;
  bigChunked.writeSize = 1500;
  Route gzip2;
  gzip2.body = big;
  gzip2.gzip = true;
  gzip2.gzipMembers = 2;
  // Every write fills the task's read buffer exactly: the read behind a full
  // one finds nothing yet, which is no receive error.
  Route bufferSized;
  bufferSized.body = big.substr(0, 4 * CVHttpSocket::kRecvBufferSize - 100);
  bufferSized.writeSize = CVHttpSocket::kRecvBufferSize;
  bufferSized.writeDelayMs = 5;
  Route empty;
  Route noReason;
  noReason.raw = true;
  noReason.rawBytes = "HTTP/1.1 404\r\nContent-Length: 3\r\n\r\nnop";
  const Case cases[] = {
      {"plain", plain, "hello"},
      {"chunked", chunked, "hello"},
      {"big chunked in small writes", bigChunked, big},
      {"gzip of two members", gzip2, big},
      {"writes of one read buffer each", bufferSized, bufferSized.body},
      {"empty", empty, ""},
      {"no reason phrase", noReason, "nop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.SetRoute("/r", c.route);
    client.Request(*task, Get("/r?x=1"));
    ASSERT_TRUE(client.Wait());
    std::vector<int> r = client.Reports();
    ASSERT_GE(r.size(), 4u);
    EXPECT_EQ(r[0], CVHttpSocket::kConnected);
    EXPECT_EQ(r[1], CVHttpSocket::kStatusLine);
    EXPECT_EQ(r[2], CVHttpSocket::kHeadComplete);
    EXPECT_EQ(r.back(), CVHttpSocket::kComplete);
    std::string body = client.Body();
    if (c.route.gzip) {
      EXPECT_EQ(task->GetResponse().IsGzip(), 1);
      unsigned char* out = nullptr;
      unsigned int len = 0;
      ASSERT_EQ(GunzipBuffer(reinterpret_cast<const unsigned char*>(body.data()),
                             static_cast<unsigned int>(body.size()), &out, &len),
                1);
      body.assign(reinterpret_cast<char*>(out), len);
      CVMem::Deallocate(out);
    }
    EXPECT_EQ(body, c.body);
  }
  // What went on the wire.
  std::vector<testserver::Request> log = server.Requests();
  ASSERT_EQ(log.size(), 7u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].target, "/r?x=1");
  EXPECT_EQ(log[0].Header("Host"), server.HostPort());
  EXPECT_EQ(log[0].Header("User-Agent"), "Rovantel");
  EXPECT_EQ(task->GetResponse().GetStatusCode(), 404);
}

TEST_F(HttpSocketTest, PostBodyReachesTheServer) {
  Route ok;
  ok.body = "stored";
  server.SetRoute("/post", ok);
  CVHttpPost* req = new CVHttpPost();
  req->SetUrl(CVString(server.Url("/post").c_str()));
  req->AddFormField(CVString("name"), CVString("a b"));
  client.Request(*task, req);
  ASSERT_TRUE(client.Wait());
  EXPECT_EQ(client.Last(), CVHttpSocket::kComplete);
  EXPECT_EQ(client.Body(), "stored");
  std::vector<testserver::Request> log = server.RequestsFor("/post");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].body, "name=a%20b");
  EXPECT_EQ(log[0].Header("Content-Type"), "application/x-www-form-urlencoded");
}

TEST_F(HttpSocketTest, RangedRequests) {
  Route ranged;
  ranged.body = "0123456789abcdef";
  ranged.ranges = true;
  ranged.checkCode = "c0de";
  server.SetRoute("/ranged", ranged);
  Route whole;
  whole.body = "0123456789abcdef";
  server.SetRoute("/whole", whole);

  CVHttpGet* req = Get("/ranged");
  req->SetHeader(CVString("Range"), CVString("bytes=4-9"));
  client.Request(*task, req);
  ASSERT_TRUE(client.Wait());
  EXPECT_EQ(client.Last(), CVHttpSocket::kComplete);
  EXPECT_EQ(client.Body(), "456789");
  EXPECT_EQ(task->GetResponse().GetStatusCode(), 206);
  EXPECT_EQ(task->GetResponse().GetRangeTotal(), 16);
  CVString check;
  EXPECT_EQ(task->GetResponse().GetHeader(CVString("CheckCode"), check), 1);

  // A server that ignores the range: refused at the head, nothing after it.
  req = Get("/whole");
  req->SetHeader(CVString("Range"), CVString("bytes=4-9"));
  client.Request(*task, req);
  ASSERT_TRUE(client.Wait());
  EXPECT_EQ(client.Reports(), (std::vector<int>{CVHttpSocket::kConnected, CVHttpSocket::kStatusLine,
                                                CVHttpSocket::kRangeRefused}));
}

TEST_F(HttpSocketTest, FailuresBecomeReports) {
  Route badChunk;
  badChunk.raw = true;
  badChunk.rawBytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n";
  server.SetRoute("/badchunk", badChunk);
  Route cut;
  cut.body = BigBody(50000);
  cut.closeAfterBytes = 20000;
  server.SetRoute("/cut", cut);

  client.Request(*task, Get("/badchunk"));
  ASSERT_TRUE(client.Wait());
  EXPECT_EQ(client.Last(), CVHttpSocket::kBadData);

  client.Request(*task, Get("/cut"));
  ASSERT_TRUE(client.Wait());
  EXPECT_EQ(client.Last(), CVHttpSocket::kRecvError);
  EXPECT_LT(client.Body().size(), 50000u);

  // A port nobody listens on: refused at once, long before any time-out.
  TestServer closed;
  ASSERT_TRUE(closed.Start());
  const uint16_t deadPort = closed.Port();
  closed.Stop();
  task->SetTimeOut(60000);
  CVHttpGet* req = new CVHttpGet();
  req->SetUrl(CVString(("http://127.0.0.1:" + std::to_string(deadPort) + "/").c_str()));
  const auto start = std::chrono::steady_clock::now();
  client.Request(*task, req);
  ASSERT_TRUE(client.Wait());
  EXPECT_EQ(client.Last(), CVHttpSocket::kConnectError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(HttpSocketTest, TimeOutsOnTheTestClock) {
  ManualClock clock;
  clock.SetAutoAdvance(true);  // every sleep of the socket thread moves time on
  ScopedClock use(clock);
  const unsigned int T = 4000;
  task->SetTimeOut(T);

  Route silent;
  silent.stall = true;
  server.SetRoute("/silent", silent);
  client.Request(*task, Get("/silent"));
  ASSERT_TRUE(client.Wait());
  EXPECT_EQ(client.Reports(), (std::vector<int>{CVHttpSocket::kConnected, CVHttpSocket::kRecvTimeOut}));
  uint32_t waited = client.endedAt - client.connectedAt;
  EXPECT_GT(waited, T);
  EXPECT_LT(waited, T + 300);

  // A name that never resolves: the DNS time-out after half of T, having
  // asked the resolver again and again meanwhile.
  CVHttpGet* req = new CVHttpGet();
  req->SetUrl(CVString("http://no-such-host.invalid/x"));
  client.Request(*task, req);
  ASSERT_TRUE(client.Wait(30000));
  EXPECT_EQ(client.Reports(), (std::vector<int>{CVHttpSocket::kDnsTimeOut}));
  waited = client.endedAt - client.handedAt;
  EXPECT_GE(waited, T / 2);
  EXPECT_LT(waited, T / 2 + 300);
  task.reset();  // the socket thread sleeps on this clock: let it end first
}

TEST_F(HttpSocketTest, ResolvesNamesOnceAndCachesThem) {
  CVDNSCache::GetInstance()->RemoveAll();
  Route ok;
  ok.body = "ok";
  server.SetRoute("/n", ok);
  auto second = std::make_unique<CVHttpSocket>();
  ASSERT_EQ(second->Register(), 1);
  Client other;
  second->SetCallback(&Client::Callback, reinterpret_cast<CVHttpClient*>(&other));

  const CVString localhost("localhost");
  const int before = CVDNSParser::GetInstance()->GetLookupCount(localhost);
  const std::string url = "http://localhost:" + std::to_string(server.Port()) + "/n";
  CVHttpGet* a = new CVHttpGet();
  a->SetUrl(CVString(url.c_str()));
  CVHttpGet* b = new CVHttpGet();
  b->SetUrl(CVString(url.c_str()));
  client.Request(*task, a);
  other.Request(*second, b);
  ASSERT_TRUE(client.Wait());
  ASSERT_TRUE(other.Wait());
  EXPECT_EQ(client.Body(), "ok");
  EXPECT_EQ(other.Body(), "ok");
  EXPECT_EQ(CVDNSParser::GetInstance()->GetLookupCount(localhost) - before, 1);

  // Cached now: a second server on another port of the same host is reached
  // on its own port, not on the one the cache kept.
  TestServer two;
  ASSERT_TRUE(two.Start());
  Route hello;
  hello.body = "two";
  two.SetRoute("/n", hello);
  CVHttpGet* c = new CVHttpGet();
  c->SetUrl(CVString(("http://localhost:" + std::to_string(two.Port()) + "/n").c_str()));
  client.Request(*task, c);
  ASSERT_TRUE(client.Wait());
  EXPECT_EQ(client.Body(), "two");
  EXPECT_EQ(CVDNSParser::GetInstance()->GetLookupCount(localhost) - before, 1);
  second.reset();
  two.Stop();
}

// A socket that found no address, then asked after the lookup ended, must
// not start a second one.
TEST_F(HttpSocketTest, ANameResolvedMeanwhileIsNotLookedUpAgain) {
  const CVString localhost("localhost");
  CVDNSCache::GetInstance()->Store(localhost, htonl(INADDR_LOOPBACK), 0);
  CVDNSParser* parser = CVDNSParser::GetInstance();
  const int before = parser->GetLookupCount(localhost);
  tag_DomainParam item;
  std::memset(&item, 0, sizeof item);
  std::strcpy(item.host, "localhost");
  parser->Enqueue(&item);
  for (int i = 0; i < 60000 && parser->GetQueueLength() > 0; ++i) usleep(1000);
  EXPECT_EQ(parser->GetQueueLength(), 0);
  EXPECT_EQ(parser->GetLookupCount(localhost), before);
}

// Sockets asking for a host just as its lookup ends must find it cached:
// once the name is no longer pending, a miss in the cache queues it again.
// The askers (three sockets' worth) ask without the socket thread's pause
// between passes, so that some asks fall right where a lookup ends.
TEST_F(HttpSocketTest, AHostAskedForAsItsLookupEndsIsNotLookedUpAgain) {
  const CVString localhost("localhost");
  CVDNSParser* parser = CVDNSParser::GetInstance();
  const int before = parser->GetLookupCount(localhost);
  const int rounds = 1000;
  for (int round = 0; round < rounds; ++round) {
    CVDNSCache::GetInstance()->RemoveAll();
    std::vector<std::thread> askers;
    for (int k = 0; k < 3; ++k)
      askers.emplace_back([&] {
        tag_DomainParam item;
        std::memset(&item, 0, sizeof item);
        std::strcpy(item.host, "localhost");
        while (!CVDNSCache::GetInstance()->Lookup(localhost, nullptr, nullptr)) parser->Enqueue(&item);
      });
    for (std::thread& t : askers) t.join();
    for (int i = 0; i < 60000 && parser->GetQueueLength() > 0; ++i) usleep(100);
    ASSERT_EQ(parser->GetQueueLength(), 0);
  }
  EXPECT_EQ(parser->GetLookupCount(localhost) - before, rounds);
}

TEST_F(HttpSocketTest, CancelThenNewRequestInOnePass) {
  Route silent;
  silent.stall = true;
  server.SetRoute("/silent", silent);
  Route ok;
  ok.body = "fresh";
  server.SetRoute("/ok", ok);
  client.Request(*task, Get("/silent"));
  // Wait until the stalled request is at the server.
  for (int i = 0; i < 1000 && server.RequestsFor("/silent").empty(); ++i) usleep(2000);
  ASSERT_EQ(server.RequestsFor("/silent").size(), 1u);
  EXPECT_EQ(task->IsBusy(), 1);

  // Park the thread (a new action wakes it at once) so that both actions
  // wait for the same pass.
  ASSERT_TRUE(ParkSocketThread());
  task->Cancel(1);
  EXPECT_EQ(task->IsBusy(), 0);
  client.Request(*task, Get("/ok"));
  EXPECT_EQ(task->GetActionCount(), 2);  // the cancel, then the send
  ASSERT_EQ(CVSocketMan::GetInstance()->Start(), 1);
  ASSERT_TRUE(client.Wait());
  EXPECT_EQ(client.Body(), "fresh");
  EXPECT_EQ(client.Reports().front(), CVHttpSocket::kConnected);
}

TEST_F(HttpSocketTest, ARequestHandedOverBehindAQueuedCancelIsNotBusyAndIsDropped) {
  // A client's poll took its URL just before the exchange was cancelled and
  // hands the request over after: the task must not count as busy, and the
  // queued cancel drops the request.
  Route ok;
  ok.body = "ok";
  server.SetRoute("/ok", ok);
  ASSERT_TRUE(ParkSocketThread());
  task->Cancel(1);
  std::unique_ptr<CVHttpRequestBase> req(Get("/ok"));
  task->SetRequest(req.get());
  EXPECT_EQ(task->IsBusy(), 0);
  ASSERT_EQ(CVSocketMan::GetInstance()->Start(), 1);
  for (int i = 0; i < 1000 && (task->GetActionCount() > 0 || task->GetState() != CVHttpSocket::kIdle); ++i)
    usleep(1000);
  EXPECT_EQ(task->GetState(), CVHttpSocket::kIdle);
  EXPECT_TRUE(server.RequestsFor("/ok").empty());
  // The task serves the next exchange as usual, and that exchange is the
  // only one the server saw.
  client.Request(*task, Get("/ok"));
  ASSERT_TRUE(client.Wait());
  EXPECT_EQ(client.Body(), "ok");
  EXPECT_EQ(server.RequestsFor("/ok").size(), 1u);
}

TEST_F(HttpSocketTest, SecondSendActionIsDropped) {
  ASSERT_TRUE(ParkSocketThread());
  task->AddAction(CVString("a"));
  task->AddAction(CVString("b"));
  EXPECT_EQ(task->GetActionCount(), 1);
  // The cancel goes first; the queued send stays behind it, once.
  task->Cancel(1);
  EXPECT_EQ(task->GetActionCount(), 2);
  task->AddAction(CVString("c"));
  EXPECT_EQ(task->GetActionCount(), 2);
  task->Cancel(1);
  task->Cancel(1);
  EXPECT_EQ(task->GetActionCount(), 2);
}

TEST_F(HttpSocketTest, ASendQueuedBeforeTheLastExchangeIsDroppedIsCarriedOut) {
  // Another thread asks for the next exchange while the socket thread is
  // still ending the last one: that ending drops the last exchange, and the
  // new request must still go out.
  Route ok;
  ok.body = "next";
  server.SetRoute("/ok", ok);
  ASSERT_TRUE(ParkSocketThread());
  client.Request(*task, Get("/ok"));
  task->Cancel(1);
  ASSERT_EQ(CVSocketMan::GetInstance()->Start(), 1);
  ASSERT_TRUE(client.Wait());
  EXPECT_EQ(client.Body(), "next");
  EXPECT_EQ(server.RequestsFor("/ok").size(), 1u);
}

TEST_F(HttpSocketTest, IdleThreadSleepsOnItsGate) {
  Route ok;
  ok.body = "ok";
  server.SetRoute("/ok", ok);
  client.Request(*task, Get("/ok"));
  ASSERT_TRUE(client.Wait());
  CVThreadGate* gate = CVThreadGateTable::GetInstance()->GetGate(201);
  ASSERT_NE(gate, nullptr);
  unsigned int state = 0;
  for (int i = 0; i < 500 && (state = gate->GetState()) != CVThreadGate::kAsleep; ++i) usleep(2000);
  EXPECT_EQ(state, CVThreadGate::kAsleep);
  // A new request wakes it.
  client.Request(*task, Get("/ok"));
  ASSERT_TRUE(client.Wait());
  EXPECT_EQ(client.Body(), "ok");
}

TEST_F(HttpSocketTest, TaskCancelledMidExchangeLetsItsSocketGo) {
  // A client marks the tasks of a replaced exchange cancelled without a
  // cancel action; the late answer must not keep the connection open and
  // the socket thread awake until a time-out that is ignored as well.
  Route late;
  late.body = "late";
  late.delayMs = 200;
  server.SetRoute("/late", late);
  client.Request(*task, Get("/late"));
  for (int i = 0; i < 1000 && server.RequestsFor("/late").empty(); ++i) usleep(2000);
  ASSERT_EQ(server.RequestsFor("/late").size(), 1u);
  task->Cancel(0);
  CVThreadGate* gate = CVThreadGateTable::GetInstance()->GetGate(201);
  ASSERT_NE(gate, nullptr);
  unsigned int state = 0;
  for (int i = 0; i < 1000 && (state = gate->GetState()) != CVThreadGate::kAsleep; ++i) usleep(2000);
  EXPECT_EQ(state, CVThreadGate::kAsleep);
  EXPECT_EQ(client.Reports(), std::vector<int>{CVHttpSocket::kConnected});
}

TEST_F(HttpSocketTest, DescriptorsAbove1023) {
  rlimit lim;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_cur < 1200) {
    lim.rlim_cur = lim.rlim_max < 1200 ? lim.rlim_max : 1200;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  if (lim.rlim_cur < 1200) GTEST_SKIP() << "descriptor limit too low";
  std::vector<int> filler;
  for (;;) {
    const int fd = open("/dev/null", O_RDONLY);
    if (fd < 0) break;
    filler.push_back(fd);
    if (fd > 1100) break;
  }
  Route ok;
  ok.body = "high";
  server.SetRoute("/high", ok);
  client.Request(*task, Get("/high"));
  const bool done = client.Wait();
  for (int fd : filler) close(fd);
  ASSERT_TRUE(done);
  EXPECT_EQ(client.Body(), "high");
}
