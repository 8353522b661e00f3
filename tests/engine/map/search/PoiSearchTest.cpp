// Place searches through the search control against the local map service's
// place routes on the loopback server: the requests as they go out, the
// cache, the answers as result bundles, results read while the socket thread
// parses, and a cached answer asked for while the socket thread parses the
// request before it.
#include "engine/map/search/PoiSearch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "engine/map/core/geometry/ComplexPt.h"
#include "engine/map/search/SearchControl.h"
#include "platform/foundation/Settings.h"
#include "tests/engine/map/search/SearchServerTest.h"
#include "tests/engine/map/search/SearchTestSupport.h"
#include "tools/testserver/mapservice/PoiRoutes.h"

namespace _zerva_framework {
namespace {

using searchtest::MessageLog;
using searchtest::Str;
using searchtest::Utf8;
using _zerva_vi::CVBundleArray;
using mapdata::Feature;

// The place engine, held once on request: the next answer it parses off the
// main thread (the control's handler on the socket thread) waits in Parse
// until released, or for 10 s at most.
struct HeldPoi final : CPoiSearchInterface {
  // Wraps the real engine made by the same factory. A failure code passes straight through, and
  // the wrapper owns the inner engine, released in its destructor.
  static int Create(const CVString& iid, IVInterface** out) {
    IVInterface* inner = nullptr;
    const int rc = CPoISearch::CreateComponent(iid, &inner);
    if (rc != 0 || !inner) return rc;
    *out = new HeldPoi(static_cast<CPoiSearchInterface*>(inner));
    return 0;
  }
  // Arming is one-shot. Only the next off-main-thread Parse is held, and the flags from an earlier
  // round are reset.
  static void Arm() {
    std::lock_guard<std::mutex> lock(mu);
    armed = true;
    holding = released = false;
  }
  static bool WaitHolding() {
    std::unique_lock<std::mutex> lock(mu);
    // Returns false if no parse reaches the hold within 10 s.
    return cv.wait_for(lock, std::chrono::seconds(10), [] { return holding; });
  }
  static void Let() {
    std::lock_guard<std::mutex> lock(mu);
    released = true;
    cv.notify_all();
  }

  explicit HeldPoi(CPoiSearchInterface* engine) : inner(engine) {}
  ~HeldPoi() override { inner->Release(); }
  int QueryInterface(const CVString&, void**) override { return _zerva_vi::kVNoInterface; }
  // The count starts at 1 for the creator, and the wrapper deletes itself when the count drops to
  // zero.
  int Release() override {
    const int left = --ref;
    if (left == 0) delete this;
    return left;
  }
  int AddRef() override { return ++ref; }
  int Init(CVHttpClient* client, CSearchControl* control) override { return inner->Init(client, control); }
  int UnInit() override { return inner->UnInit(); }
  CVBundle* GetResult(int type) override { return inner->GetResult(type); }
  void ClearResult(int type) override { inner->ClearResult(type); }
  void Cancel() override { inner->Cancel(); }
  int CityRequest(RequestNumber* n, const CVBundle& p) override { return inner->CityRequest(n, p); }
  int AreaRequest(RequestNumber* n, const CVBundle& p) override { return inner->AreaRequest(n, p); }
  int AreaMultiKeyRequest(RequestNumber* n, const CVBundle& p) override { return inner->AreaMultiKeyRequest(n, p); }
  int MapBoundRequest(RequestNumber* n, const CVBundle& p) override { return inner->MapBoundRequest(n, p); }
  // Only a parse on a thread other than the main one, and only while armed, is held. armed is
  // cleared first so later parses pass through. holding is signalled before the wait, and the wait
  // ends after 10 s even without Let. The lock is dropped before the inner Parse runs.
  int Parse(int* type, const cJSON* root, int* flag) override {
    if (!RunLoop::IsMainThread()) {
      std::unique_lock<std::mutex> lock(mu);
      if (armed) {
        armed = false;
        holding = true;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::seconds(10), [] { return released; });
      }
    }
    return inner->Parse(type, root, flag);
  }
  void GetUrl(CVString& out) override { inner->GetUrl(out); }
  void SetCache(IVDataStorageInterface* cache) override { inner->SetCache(cache); }

  CPoiSearchInterface* inner;
  std::atomic<int> ref{1};
  // The hold state is static and shared by every wrapper instance, so Arm and Let reach whichever
  // engine the control created.
  static inline std::mutex mu;
  static inline std::condition_variable cv;
  static inline bool armed = false, holding = false, released = false;
};

class PoiSearchTest : public searchtest::SearchServerTest {
 protected:
  static void SetUpTestSuite() {
    SearchServerTest::SetUpTestSuite();
    // The place index is built once per suite. If the data fails to load, it stays empty and every
    // test stops at the assert in SetUp.
    if (LoadData(false)) index_ = std::make_shared<mapservice::PoiIndex>(*data_);
  }
  static void TearDownTestSuite() {
    index_.reset();
    SearchServerTest::TearDownTestSuite();
  }

  void SetUp() override {
    ASSERT_TRUE(index_);
    SearchServerTest::SetUp();
    PlatformSettings s = Settings::Get();
    // The control's map-service requests go to the loopback server, where the place routes are
    // mounted next.
    s.mapServiceHost = server.Url("");
    Settings::Set(s);
    mapservice::MountPoiRoutes(server, index_);

    ASSERT_NO_FATAL_FAILURE(StartComponents(true));
    control = MakeControl();
    ASSERT_NE(control, nullptr);
    // Clears the result cache so that no test is answered by an earlier test's cached answer.
    control->ClearResultCache();
  }

  void TearDown() override {
    if (control) control->Release();
    SearchServerTest::TearDown();
  }

  static CVBundle Params(const std::string& keyword, int page = 0, int count = 10) {
    CVBundle p;
    p.SetString(CVString("keyword"), Str(keyword));
    p.SetInt(CVString("pagenum"), page);
    p.SetInt(CVString("count"), count);
    return p;
  }
  static CVBundle Rect(double llx, double lly, double rux, double ruy) {
    CVBundle r;
    r.SetDouble(CVString("ll_x"), llx);
    r.SetDouble(CVString("ll_y"), lly);
    r.SetDouble(CVString("ru_x"), rux);
    r.SetDouble(CVString("ru_y"), ruy);
    return r;
  }
  // Waits for the next message; its (code, status).
  static std::pair<int, unsigned long> Next(MessageLog& log) {
    // Waits for one more message than is logged now. A timeout returns (-1, 0) so the comparison
    // fails instead of reading past the log.
    const size_t n = log.messages.size() + 1;
    if (!log.WaitFor(n)) return {-1, 0};
    return {log.messages[n - 1].code, log.messages[n - 1].status};
  }
  const Feature* Poi(const std::string& name) {
    for (const Feature* p : data_->pois())
      if (p->name == name) return p;
    return nullptr;
  }
  // Returns an empty list when the result has no "pois" array.
  std::vector<std::string> Names(int type) {
    std::vector<std::string> out;
    const CVBundleArray* pois = control->GetSearchResult(type)->GetBundleArray(CVString("pois"));
    for (int i = 0; pois && i < pois->GetSize(); ++i) out.push_back(Utf8((*pois)[i].GetString(CVString("name"))));
    return out;
  }

  static std::shared_ptr<mapservice::PoiIndex> index_;
  CSearchControl* control = nullptr;
};
std::shared_ptr<mapservice::PoiIndex> PoiSearchTest::index_;

TEST_F(PoiSearchTest, CitySearchTwiceHitsTheServerOnceAndPostsTwice) {
  MessageLog log;
  ASSERT_EQ(control->CityPoiSearch(Params("天安门")), 1);
  EXPECT_EQ(Next(log), std::make_pair(11, 0ul));
  const auto requests = server.RequestsFor("/");
  ASSERT_EQ(requests.size(), 1u);
  // The control appends mb= and ctm= after the engine's query, so only the prefix is fixed.
  EXPECT_EQ(requests[0].target.rfind("/?qt=con&c=&ie=utf-8&pn=0&rn=10&lc=0&oue=0&wd=%E5%A4%A9%E5%AE%89%E9%97%A8&mb=", 0),
            0u)
      << requests[0].target;
  EXPECT_NE(requests[0].target.find("&ctm="), std::string::npos);

  CVBundle* first = control->GetSearchResult(11);
  ASSERT_EQ(Names(11).at(0), "天安门");
  // Clearing empties the bundle but keeps its address, which is why the pointer check below still
  // holds.
  control->ClearSearchResult(11);
  EXPECT_EQ(control->GetSearchResult(11), first);
  EXPECT_FALSE(first->ContainsKey(CVString("pois")));

  ASSERT_EQ(control->CityPoiSearch(Params("天安门")), 1);
  EXPECT_EQ(Next(log), std::make_pair(11, 0ul));
  // The second identical search is answered from the cache: the request count stays at 1, yet a
  // message is posted again.
  EXPECT_EQ(server.RequestsFor("/").size(), 1u);
  EXPECT_EQ(control->GetSearchResult(11), first);
  EXPECT_EQ(Names(11).at(0), "天安门");
  const CVString* geo = first->GetBundleArray(CVString("pois")) ? (*first->GetBundleArray(CVString("pois")))[0].GetString(CVString("geo")) : nullptr;
  ASSERT_NE(geo, nullptr);
  _zerva_vi::CComplexPt pt;
  ASSERT_EQ(pt.DecodeString(*geo), 1);
  // Answer coordinates are the dataset's values times 100, rounded.
  EXPECT_EQ((*pt.GetPart(0))[0].x, std::llround(Poi("天安门")->point.x * 100));
}

TEST_F(PoiSearchTest, AreaRequestsAsTheyGoOut) {
  MessageLog log;
  CVBundle p = Params("医院");
  p.SetInt(CVString("count"), -1);
  p.SetBundle(CVString("mbr"), Rect(1000.9, 4700000, 13100000, 4900000.5));
  // With count -1 every builder refuses, and so does a map-bound search without a rect, each
  // returning 0. After delivery, no message has arrived and no request went out.
  EXPECT_EQ(control->AreaPoiSearch(p), 0);
  EXPECT_EQ(control->AreaMultiKeyPoiSearch(p), 0);
  EXPECT_EQ(control->CityPoiSearch(p), 0);
  CVBundle noRect = Params("医院");
  EXPECT_EQ(control->MapBoundPoiSearch(noRect), 0);
  log.Deliver();
  EXPECT_TRUE(log.messages.empty());
  EXPECT_EQ(server.RequestCount(), 0u);

  p.SetInt(CVString("count"), 10);
  ASSERT_EQ(control->AreaPoiSearch(p), 1);
  EXPECT_EQ(Next(log), std::make_pair(21, 0ul));
  const std::string area = server.RequestsFor("/").at(0).target;
  // The rect is truncated: 1000.9 becomes 1000 and 4900000.5 becomes 4900000. With no map bound,
  // l=12 follows b.
  EXPECT_EQ(area.rfind("/?qt=bd2&ie=utf-8&pn=0&rn=10&oue=0&ar=(1000,4700000;13100000,4900000)&wd=%E5%8C%BB%E9%99%A2"
                       "&b=(1000,4700000;13100000,4900000)&l=12&mb=",
                       0),
            0u)
      << area;

  // A multi-key search is never answered from the cache.
  p.SetString(CVString("keyword"), Str("医院$博物馆"));
  // Both multi-key searches reach the server, giving three requests in all with the area search.
  p.SetInt(CVString("key_num"), 2);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(control->AreaMultiKeyPoiSearch(p), 1);
    EXPECT_EQ(Next(log), std::make_pair(21, 0ul));
  }
  const auto requests = server.RequestsFor("/");
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].target.rfind("/?qt=bda&", 0), 0u);
  EXPECT_NE(requests[2].target.find("&wdn=2&wd=%E5%8C%BB%E9%99%A2%24%E5%8D%9A%E7%89%A9%E9%A6%86&"), std::string::npos);
}

TEST_F(PoiSearchTest, ServiceAnswersBecomeTheirResultTypes) {
  MessageLog log;
  CVBundle district = Params("海淀区");
  district.SetString(CVString("cityid"), CVString(u"北京市"));
  ASSERT_EQ(control->CityPoiSearch(district), 1);
  EXPECT_EQ(Next(log), std::make_pair(2, 0ul));
  EXPECT_EQ(Utf8(control->GetSearchResult(2)->GetString(CVString("name"))), "海淀区");
  // The district comes back as a city-query result (type 2) with its name and level.
  EXPECT_EQ(control->GetSearchResult(2)->GetInt(CVString("level")), 13);

  CVBundle other = Params("医院");
  other.SetString(CVString("cityid"), CVString(u"上海市"));
  ASSERT_EQ(control->CityPoiSearch(other), 1);
  // A keyword asked under another city's name comes back as a city list whose current city is null
  // and whose one city has code 131.
  EXPECT_EQ(Next(log), std::make_pair(7, 0ul));
  const CVBundle* cities = control->GetSearchResult(7);
  EXPECT_TRUE(cities->GetBool(CVString("current_null")));
  ASSERT_EQ(cities->GetInt(CVString("count")), 1);
  EXPECT_EQ((*cities->GetBundleArray(CVString("citys")))[0].GetInt(CVString("code")), 131);

  CVBundle road = Params("中关村大街");
  ASSERT_EQ(control->CityPoiSearch(road), 1);
  EXPECT_EQ(Next(log), std::make_pair(11, 0ul));
  EXPECT_EQ(Utf8(control->GetSearchResult(11)->GetBundle(CVString("addrinfo"))->GetString(CVString("name"))),
            "中关村大街");

  // Past the last page: nothing found.
  ASSERT_EQ(control->CityPoiSearch(Params("医院", 100)), 1);
  // Page 100 is past the hits, so the search posts (1, 11) and the stored count is 0.
  EXPECT_EQ(Next(log), std::make_pair(1, 11ul));
  EXPECT_EQ(control->GetSearchResult(11)->GetInt(CVString("count")), 0);
}

TEST_F(PoiSearchTest, NearbySearchPagesThroughTheHitsWithinReach) {
  const Feature* centre = Poi("天安门");
  ASSERT_NE(centre, nullptr);
  const double r = 1000;
  std::vector<std::string> expected;
  {
    std::vector<std::pair<double, std::string>> near;
    for (const Feature* p : data_->pois()) {
      const double d = std::hypot(p->point.x - centre->point.x, p->point.y - centre->point.y);
      if (d <= r && p->category == "风景名胜") near.push_back({d, p->name});
    }
    // stable_sort keeps the dataset order for equal distances, which is the order the pages are
    // expected to follow.
    std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& n : near) expected.push_back(n.second);
  }
  ASSERT_GE(expected.size(), 4u);

  MessageLog log;
  std::vector<std::string> got;
  for (int page = 0;; ++page) {
    // Stops a paging loop that never reaches the (1, 11) end.
    ASSERT_LT(page, 50);
    // As the bridge asks a nearby search: an area with "center_rank" 3.
    CVBundle p = Params("风景名胜", page, 3);
    p.SetBundle(CVString("mbr"), Rect(centre->point.x - r, centre->point.y - r, centre->point.x + r, centre->point.y + r));
    CVBundle extra;
    extra.SetString(CVString("distance"), CVString("1000"));
    extra.SetString(CVString("center_rank"), CVString("3"));
    p.SetBundle(CVString("extparams"), extra);
    ASSERT_EQ(control->AreaPoiSearch(p), 1);
    const auto m = Next(log);
    if (m == std::make_pair(1, 11ul)) break;
    ASSERT_EQ(m, std::make_pair(21, 0ul));
    // Every page reports the full number of hits within reach, not just the page's three.
    EXPECT_EQ(control->GetSearchResult(21)->GetInt(CVString("total")), static_cast<int>(expected.size()));
    for (const std::string& n : Names(21)) got.push_back(n);
  }
  EXPECT_EQ(got, expected);
}

TEST_F(PoiSearchTest, ResultsReadWhileAnswersAreParsed) {
  const char* const keywords[] = {"天安门", "医院", "地铁站", "博物馆", "大学", "北京站"};
  MessageLog log;
  size_t reads = 0;
  for (size_t i = 0; i < sizeof keywords / sizeof *keywords; ++i) {
    CVBundle p = Params(keywords[i]);
    ASSERT_EQ(control->CityPoiSearch(p), 1);
    // The predicate runs on the main thread while the socket thread may be filling the same live
    // bundle. It ends once the log holds this search's message.
    ASSERT_TRUE(RunLoop::Main().RunUntil(
        [&] {
          // The socket thread may be parsing into the live result now.
          const CVBundle* r = control->GetSearchResult(11);
          if (r && r->GetBundleArray(CVString("pois"))) ++reads;
          return log.messages.size() > i;
        },
        std::chrono::seconds(10)));
  }
  EXPECT_GT(reads, 0u);
}


// The answer of the request before is under way on the socket thread when a
// cached answer is asked for: the request ends only once that event is
// handled, so the older answer neither overwrites the cached one nor follows
// it.
TEST_F(PoiSearchTest, ACachedAnswerWaitsForTheOlderAnswerUnderWayOnTheSocketThread) {
  // The control is rebuilt so the place engine comes from HeldPoi's factory.
  control->Release();
  control = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartComponents(true, &HeldPoi::Create));
  control = MakeControl();
  ASSERT_NE(control, nullptr);
  control->ClearResultCache();

  MessageLog log;
  ASSERT_EQ(control->CityPoiSearch(Params("公园")), 1);
  ASSERT_EQ(Next(log), std::make_pair(11, 0ul));
  const std::vector<std::string> parks = Names(11);
  ASSERT_FALSE(parks.empty());

  HeldPoi::Arm();
  ASSERT_EQ(control->CityPoiSearch(Params("医院")), 1);
  // The 医院 answer is now parked inside Parse on the socket thread.
  ASSERT_TRUE(HeldPoi::WaitHolding());
  // Released as soon as the cached request returns, or after 500 ms when
  // it waits for the held event (as it should).
  std::mutex mu;
  // If the cached 公园 search blocks until the held event is handled, the releaser lets it go after
  // 500 ms. Otherwise the cached search returning sets asked and releases at once.
  std::condition_variable cv;
  bool asked = false;
  std::thread releaser([&] {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait_for(lock, std::chrono::milliseconds(500), [&] { return asked; });
    HeldPoi::Let();
  });
  const int rc = control->CityPoiSearch(Params("公园"));
  {
    std::lock_guard<std::mutex> lock(mu);
    asked = true;
  }
  cv.notify_all();
  releaser.join();
  ASSERT_EQ(rc, 1);
  // Only 公园 and 医院 reached the server; the second 公园 came from the cache.
  EXPECT_EQ(server.RequestsFor("/").size(), 2u);

  // Whatever the held event still does is done and delivered.
  ASSERT_TRUE(log.WaitFor(2));
  // Waits for the type-11 channel's observers so that anything the held 医院 event still posts is in
  // the log before the count is checked.
  control->ChannelClient(11)->WaitForObservers();
  log.Deliver();
  ASSERT_EQ(log.messages.size(), 2u);
  // Exactly two messages arrived and the result still lists the parks, so the held 医院 answer
  // neither followed the cached one nor overwrote it.
  EXPECT_EQ(log.messages[1].code, 11);
  EXPECT_EQ(Names(11), parks);
}

}  // namespace
}  // namespace _zerva_framework
