// The client pool and the range-support probe, as registry components,
// against the loopback test server.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <set>
#include <thread>

#include "engine/vi/com/http/VHttpClientPool.h"
#include "engine/vi/com/http/VNetworkDetect.h"
#include "engine/vi/vsi/VSocket.h"
#include "tests/engine/vi/com/http/HttpClientTestSupport.h"

using namespace _zerva_vi;
using _zerva_framework::CNetworkDetectEngine;
using _zerva_framework::CVHttpClientPool;
using _zerva_framework::IVHttpClientPoolInterface;
using _zerva_framework::IVNetworkDetectInterface;
using httptest::Recorder;
using testserver::Route;

namespace {

class PoolTest : public httptest::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    CVComponentRegistry::Init();
    ASSERT_EQ(CVComponentRegistry::Register(CVString(CVHttpClientPool::ComponentName()),
                                            &CVHttpClientPool::CreateComponent),
              0);
    IVInterface* out = nullptr;
    ASSERT_EQ(CVComponentRegistry::CreateInstance(CVString(CVHttpClientPool::ComponentName()),
                                                  CVString(CVHttpClientPool::InterfaceName()), &out),
              0);
    pool = static_cast<CVHttpClientPool*>(static_cast<IVHttpClientPoolInterface*>(out));
    ASSERT_EQ(CVHttpClient::StartService(), 1);
  }
  void TearDown() override {
    if (pool) pool->Release();
    EXPECT_EQ(CVSocketMan::Peek(), nullptr);  // every client went with the pool
    ServerTest::TearDown();
  }

  CVHttpClientPool* pool = nullptr;
};

Route PoolRanged(const std::string& body) {
  Route r;
  r.body = body;
  r.ranges = true;
  return r;
}

// Text that compresses badly, so that a gzip answer spans many chunks.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace

TEST_F(PoolTest, GrowsByTenAndHandsBackCleanClients) {
  EXPECT_EQ(pool->GetItemCount(), 30);
  std::set<CVHttpClient*> lent;
  for (int i = 0; i < 31; ++i) {
    CVHttpClient* c = pool->GetHttpClient();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetSocketCount(), 3);
    lent.insert(c);
    EXPECT_EQ(pool->GetItemCount(), i < 30 ? 30 : 40);
  }
  EXPECT_EQ(lent.size(), 31u);

  // A borrower leaves a client in a state of its own...
  CVHttpClient* used = *lent.begin();
  Recorder one, two;
  used->AttachHttpEventObserver(&one);
  used->AttachHttpEventObserver(&two);
  used->SetUseGzip(1);
  used->SetTimeOut(30000);
  used->SetRangeMode(0, 1000);
  used->SetRangeProxyMode(1);
  used->SetDetailedErrors(1);
  used->SetRequestType(5);
  used->m_bRangeInQuery = 1;
  used->SetRequestHeader(CVString("Range"), CVString("bytes=100000-"));
  used->SetPostParam(CVString("k"), CVString("v"));
  EXPECT_EQ(pool->ReleaseHttpClient(used), 1);
  EXPECT_EQ(pool->ReleaseHttpClient(nullptr), 0);
  CVHttpClient stranger;
  EXPECT_EQ(pool->ReleaseHttpClient(&stranger), 0);

  // ...and the next one finds the pool's defaults.
  CVHttpClient* again = pool->GetHttpClient();
  ASSERT_EQ(again, used);
  EXPECT_EQ(again->GetUseGzip(), 0);
  EXPECT_EQ(again->GetTimeOut(), 10000u);
  EXPECT_EQ(again->GetRangeMode(), 1);
  EXPECT_EQ(again->GetChunkSize(), 204800u);
  EXPECT_EQ(again->GetRangeProxyMode(), 0);
  EXPECT_EQ(again->GetDetailedErrors(), 0);
  EXPECT_EQ(again->GetRequestType(), -1);
  EXPECT_EQ(again->m_bRangeInQuery.load(), 0);
  EXPECT_EQ(again->GetRequestHeaderCount(), 0);
  EXPECT_EQ(again->GetPostParamCount(), 0);
  const std::string body = httptest::Body(300000);
  server.SetRoute("/tile", PoolRanged(body));
  Recorder mine;
  again->AttachHttpEventObserver(&mine);
  ASSERT_EQ(again->RequestGet(Url("/tile"), 1, 0, 1), 1);
  ASSERT_TRUE(mine.WaitFor());
  httptest::Settle(*again);
  EXPECT_EQ(mine.Outcome(), std::vector<int>{CVHttpClient::kEvFinished});
  EXPECT_TRUE(mine.Data() == body);
  EXPECT_EQ(one.Count(CVHttpClient::kEvFinished) + two.Count(CVHttpClient::kEvFinished), 0);
  std::vector<std::string> asked = RangesFor("/tile");
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"bytes=0-204799", "bytes=204800-299999"}));

  for (CVHttpClient* c : lent) pool->ReleaseHttpClient(c);
  EXPECT_EQ(pool->GetInUseCount(), 0);

  void* out = nullptr;
  const int refs = pool->GetRefCount();
  EXPECT_EQ(pool->QueryInterface(CVString("zerva_base_httpclientpool_other"), &out),
            static_cast<int>(0x80004001u));
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(pool->GetRefCount(), refs);
}

TEST_F(PoolTest, StaysWhileAClientIsOnLoan) {
  CVHttpClient* c = pool->GetHttpClient();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(pool->Release(), 0);
  CVHttpClientPool* released = pool;
  pool = nullptr;
  // The borrowed client still works (the sanitizer run would catch a freed one).
  server.SetRoute("/ok", PoolRanged("fine"));
  Recorder rec;
  c->AttachHttpEventObserver(&rec);
  ASSERT_EQ(c->RequestGet(Url("/ok"), 1, 0, 1), 1);
  ASSERT_TRUE(rec.WaitFor());
  httptest::Settle(*c);
  EXPECT_EQ(rec.Data(), "fine");
  EXPECT_NE(CVSocketMan::Peek(), nullptr);
  // Handing it back takes the pool, its clients and the socket thread away.
  EXPECT_EQ(released->ReleaseHttpClient(c), 1);
  EXPECT_EQ(CVSocketMan::Peek(), nullptr);
}

TEST_F(PoolTest, LastLoanHandedBackFromItsOwnFinishEvent) {
  // Borrowers hand clients back from their finish events, on the socket
  // thread; when that return takes the pool with it, the client must not be
  // freed under the event that is still running.
  struct GiveBack : CVHttpEventObserver {
    CVHttpClientPool* pool = nullptr;
    std::atomic<int> returned{0};
    int OnHttpEvent(CVHttpClient* c, int event, void*, unsigned int, tagHttpEventInfo*) override {
      if (event == CVHttpClient::kEvFinished && !returned.exchange(1)) pool->ReleaseHttpClient(c);
      return 0;
    }
  } giveBack;
  CVHttpClient* c = pool->GetHttpClient();
  ASSERT_NE(c, nullptr);
  giveBack.pool = pool;
  EXPECT_EQ(pool->Release(), 0);
  pool = nullptr;
  server.SetRoute("/ok", PoolRanged(httptest::Body(300000)));
  c->AttachHttpEventObserver(&giveBack);
  ASSERT_EQ(c->RequestGet(Url("/ok"), 1, 0, 1), 1);
  for (int i = 0; i < 2000 && CVSocketMan::Peek(); ++i) usleep(5000);
  EXPECT_EQ(giveBack.returned.load(), 1);
  EXPECT_EQ(CVSocketMan::Peek(), nullptr);
}

TEST_F(PoolTest, ObserverHandingBackRacesTheOwnerWithoutDeadlock) {
  // A borrower's observer hands its client back on 1003 (after a short nap,
  // which widens the window) while the main thread, holding nothing but the
  // pool's own paths, hands the same client back or grows the lent-out pool.
  struct GiveBack : CVHttpEventObserver {
    CVHttpClientPool* pool = nullptr;
    std::promise<void> entered;
    std::atomic<int> once{0};
    int OnHttpEvent(CVHttpClient* c, int event, void*, unsigned int, tagHttpEventInfo*) override {
      if (event != CVHttpClient::kEvFinished || once.exchange(1)) return 0;
      entered.set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      pool->ReleaseHttpClient(c);
      return 0;
    }
  };
  server.SetRoute("/ok", PoolRanged("fine"));
  enum Order { kReleaseToo, kGrowPool };
  auto rounds = std::async(std::launch::async, [&] {
    for (Order order : {kReleaseToo, kGrowPool}) {
      for (int round = 0; round < (order == kReleaseToo ? 20 : 3); ++round) {
        std::vector<CVHttpClient*> others;
        if (order == kGrowPool) {
          // Every client lent, so that the next borrow grows the pool.
          while (pool->GetInUseCount() < pool->GetItemCount() - 1) others.push_back(pool->GetHttpClient());
        }
        CVHttpClient* c = pool->GetHttpClient();
        GiveBack back;
        back.pool = pool;
        c->AttachHttpEventObserver(&back);
        if (c->RequestGet(Url("/ok"), 1, 0, 1) != 1) return false;
        if (back.entered.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) return false;
        if (order == kReleaseToo) {
          c->CancelRequest();
          pool->ReleaseHttpClient(c);
        } else {
          others.push_back(pool->GetHttpClient());
          pool->ReleaseHttpClient(c);
        }
        for (CVHttpClient* o : others) pool->ReleaseHttpClient(o);
      }
    }
    return true;
  });
  if (rounds.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    // Deadlocked threads cannot be joined: report and leave.
    std::fprintf(stderr, "deadlock: the rounds did not end\n");
    std::_Exit(1);
  }
  EXPECT_TRUE(rounds.get());
  EXPECT_EQ(pool->GetInUseCount(), 0);
}

namespace {

class ProbeTest : public PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    ASSERT_EQ(CVComponentRegistry::Register(CVString(CNetworkDetectEngine::ComponentName()),
                                            &CNetworkDetectEngine::CreateComponent),
              0);
    IVInterface* out = nullptr;
    ASSERT_EQ(CVComponentRegistry::CreateInstance(CVString(CNetworkDetectEngine::ComponentName()),
                                                  CVString(CNetworkDetectEngine::InterfaceName()), &out),
              0);
    probe = static_cast<CNetworkDetectEngine*>(static_cast<IVNetworkDetectInterface*>(out));
    ASSERT_NE(probe->GetProbeClient(), nullptr);
    // Attached first, so the probe's own answer of 1 does not hide anything.
    probe->GetProbeClient()->AttachHttpEventObserver(&rec);
  }
  void TearDown() override {
    if (probe) probe->Release();
    PoolTest::TearDown();
  }
  // Runs one probe; the probe has handled the answer when this returns.
  void Probe() {
    rec.Clear();
    ASSERT_EQ(probe->Start(), 1);
    ASSERT_TRUE(rec.WaitFor());
    httptest::Settle(*probe->GetProbeClient());
  }

  CNetworkDetectEngine* probe = nullptr;
  Recorder rec;
};

}  // namespace

TEST_F(ProbeTest, AnswerDecidesRangeSupport) {
  struct Case {
    const char* name;
    std::string body;
    int status;
    bool gzip;
    int support;
    unsigned long long fill = 0;  // filler bytes after the body, ranges refused
  };
  const Case cases[] = {
      {"number", "{\"result\":{\"err_no\":0}}", 200, false, 1},
      {"number, gzip in 50-byte chunks", "{\"result\":{\"err_no\":0,\"pad\":\"" + Hex(httptest::Body(300)) + "\"}}", 200,
       true, 1},
      {"text", "{\"result\":{\"err_no\":\"0\"}}", 200, false, 0},
      {"outside result", "{\"err_no\":0}", 200, false, 0},
      {"not JSON", "<html>busy</html>", 200, false, 0},
      {"missing", "", 404, false, 0},
      // Refused ranges fall back to one plain GET: an answer of 300 MiB fails
      // at the cap instead of being kept.
      {"answer past the cap", "{\"result\":{\"err_no\":0}}", 200, true, 0, 300ull << 20},
  };
  CVHttpClient* registered = pool->GetHttpClient();
  ASSERT_EQ(probe->RegisterClient(registered), 1);
  EXPECT_EQ(probe->RegisterClient(registered), 1);
  server.SetRoute("/x", PoolRanged("x"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Route r = PoolRanged(c.body);
    r.status = c.status;
    r.ranges = c.status == 200 && !c.fill;
    r.gzip = c.gzip;
    r.fillBytes = c.fill;
    server.SetRoute("/rchksdk.dat", r);
    server.ClearLog();
    Probe();
    EXPECT_EQ(probe->GetRangeSupport(), c.support);
    // A registered client follows at its next GET.
    registered->SetRangeMode(c.support ? 0 : 1, 1000);
    ASSERT_EQ(registered->RequestGet(Url("/x"), 1, 0, 1), 1);
    EXPECT_EQ(registered->GetRangeMode(), c.support);
    registered->CancelRequest();
    // The probe went through the range proxy, in chunks of 50 bytes.
    std::vector<testserver::Request> log = server.RequestsFor("/");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].QueryParam("qt"), "rg");
    const std::string url = testserver::TestServer::UrlDecode(log[0].QueryParam("url"));
    EXPECT_EQ(url.rfind(server.Url("/rchksdk.dat?"), 0), 0u) << url;
    EXPECT_EQ(log[0].Header("Range"), "bytes=0-49");
    EXPECT_EQ(log[0].Header("Accept-Encoding"), "gzip");
  }
  EXPECT_EQ(probe->UnregisterClient(registered), 1);
  EXPECT_EQ(probe->UnregisterClient(registered), 0);
  pool->ReleaseHttpClient(registered);
}

TEST_F(ProbeTest, FollowsRedirectsAndTellsLateClients) {
  Route moved;
  moved.status = 302;
  moved.headers = {{"Location", server.Url("/moved.dat")}};
  server.SetRoute("/rchksdk.dat", moved);
  server.SetRoute("/moved.dat", PoolRanged("{\"result\":{\"err_no\":7}}"));
  rec.Clear();
  ASSERT_EQ(probe->Start(), 1);
  ASSERT_TRUE(rec.WaitFor(CVHttpClient::kEvFinished));
  httptest::Settle(*probe->GetProbeClient());
  EXPECT_EQ(probe->GetRangeSupport(), 1);

  // Registered after the answer: told at once.
  CVHttpClient* late = pool->GetHttpClient();
  late->SetRangeMode(0, 204800);
  ASSERT_EQ(probe->RegisterClient(late), 1);
  server.SetRoute("/x", PoolRanged("x"));
  ASSERT_EQ(late->RequestGet(Url("/x"), 1, 0, 1), 1);
  EXPECT_EQ(late->GetRangeMode(), 1);
  late->CancelRequest();
  probe->UnregisterClient(late);
  pool->ReleaseHttpClient(late);
}
