// Cloud search end to end: ZMKCloudSearch -> CloudSearcher -> the engine's
// control -> the map service's cloud routes on the loopback server, and back
// through the engine message to the delegates.
#include "sdk/search/ZMKCloudSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "tests/engine/map/cloud/CloudTestSupport.h"
#include "tools/testserver/mapservice/CloudRoutes.h"

namespace {

using mapservice::CloudIndex;

// The key the index is built with; a request carrying any other ak gets error 100, as
// `WrongKeyReaches100` checks.
const char* const kAk = "test-ak";

// Records every list or detail callback as a `Call`, then runs `then` if set, so a test can act
// from inside a callback after it has been recorded.
struct Recorder : ZMKCloudSearchDelegate {
  struct Call {
    bool detail;
    int type;
    int error;
    std::shared_ptr<ZMKCloudPOIList> list;
    std::shared_ptr<ZMKCloudPOIInfo> info;
  };
  void onGetCloudPoiResult(const std::vector<std::shared_ptr<ZMKCloudPOIList>>* lists, int type,
                           int error) override {
    // A null or empty list vector is recorded as a null list, and of a non-empty vector only the
    // first list is kept, with exactly one expected.
    calls.push_back({false, type, error, lists && !lists->empty() ? lists->front() : nullptr, nullptr});
    if (lists) {
      EXPECT_EQ(lists->size(), 1u);
    }
    if (then) then();
  }
  void onGetCloudPoiDetailResult(const std::shared_ptr<ZMKCloudPOIInfo>& info, int type, int error) override {
    calls.push_back({true, type, error, nullptr, info});
    if (then) then();
  }
  bool responds(Selector) const override { return true; }
  std::vector<Call> calls;
  std::function<void()> then;
};

// The suite loads the Beijing dataset once and builds one shared `CloudIndex`, while each test
// attaches a fresh map service with the cloud routes to the loopback server.
class CloudSearchTest : public cloudtest::CloudServerTest {
 protected:
  static void SetUpTestSuite() {
    CloudServerTest::SetUpTestSuite();
    data_ = new mapdata::Dataset;
    std::string error;
    // If the load fails, `index_` stays null and the ASSERT in `SetUp` fails every test rather
    // than letting them run without data.
    if (data_->Load(ZERVA_BEIJING_DATA_DIR, &error)) index_ = std::make_shared<CloudIndex>(*data_, kAk);
  }
  static void TearDownTestSuite() {
    // The index, built from the dataset, is released before the dataset is deleted.
    index_.reset();
    delete data_;
    CloudServerTest::TearDownTestSuite();
  }
  void SetUp() override {
    ASSERT_TRUE(index_);
    CloudServerTest::SetUp();
    service_ = std::make_unique<mapservice::MapService>();
    mapservice::RegisterCloudHandlers(*service_, index_);
    service_->Attach(server);
  }
  void TearDown() override {
    // Releasing the shared searcher here means the next test's `getCloudSearchInstance` starts
    // from a new one, with no observers left over from this test.
    CloudSearcher::releaseCloudSearchInstance();
    CloudServerTest::TearDown();
    service_.reset();
  }

  template <class Info>
  static Info Make(const std::string& keyword = "北京") {
    Info info;
    info.setAk(kAk);
    info.setGeoTableId(CloudIndex::kTableId);
    info.setKeyword(keyword);
    info.setPageSize(50);
    return info;
  }
  static bool Wait(Recorder& r, size_t n) {
    // Generous: a loaded machine under the sanitizers answers late.
    return RunLoop::Main().RunUntil([&] { return r.calls.size() >= n; }, std::chrono::seconds(60));
  }
  // One finished search: the list of the first call of r.
  std::shared_ptr<ZMKCloudPOIList> List(Recorder& r) {
    EXPECT_TRUE(Wait(r, 1));
    // If nothing arrived, the failed EXPECT is already recorded and the null return lets callers
    // stop on their own `ASSERT_TRUE(list)`.
    if (r.calls.empty()) return nullptr;
    EXPECT_EQ(r.calls[0].error, 0);
    return r.calls[0].list;
  }

  static mapdata::Dataset* data_;
  static std::shared_ptr<CloudIndex> index_;
  std::unique_ptr<mapservice::MapService> service_;
};

mapdata::Dataset* CloudSearchTest::data_ = nullptr;
std::shared_ptr<CloudIndex> CloudSearchTest::index_;

TEST_F(CloudSearchTest, EveryRegisteredSearchHearsEachResultWithItsOwnType) {
  // Both searches register with the one shared searcher, so every answer is heard by both
  // delegates, each labelled with its own search's last request kind.
  auto s1 = std::make_shared<ZMKCloudSearch>();
  auto s2 = std::make_shared<ZMKCloudSearch>();
  auto d1 = std::make_shared<Recorder>();
  auto d2 = std::make_shared<Recorder>();
  s1->setDelegate(d1);
  s2->setDelegate(d2);
  ZMKCloudDetailSearchInfo detail;
  detail.setAk(kAk);
  detail.setGeoTableId(CloudIndex::kTableId);
  detail.setUid("1");
  ASSERT_TRUE(s2->detailSearchWithSearchInfo(&detail));
  // Waiting on both checks that the detail answer requested by s2 also reached s1.
  ASSERT_TRUE(Wait(*d1, 1) && Wait(*d2, 1));
  auto local = Make<ZMKCloudLocalSearchInfo>("天安门");
  ASSERT_TRUE(s1->localSearchWithSearchInfo(&local));
  ASSERT_TRUE(Wait(*d1, 2) && Wait(*d2, 2));

  // The detail answer reached s2 as a record; s1 had no search yet.
  EXPECT_TRUE(d2->calls[0].detail);
  EXPECT_EQ(d2->calls[0].type, ZMKCloudSearch::kDetail);
  ASSERT_TRUE(d2->calls[0].info);
  EXPECT_EQ(d2->calls[0].info->title(), "天安门");
  EXPECT_EQ(d2->calls[0].info->uid(), 1);
  EXPECT_EQ(d1->calls[0].type, ZMKCloudSearch::kNone);
  // The list answer reached both, each with its own type.
  for (Recorder* d : {d1.get(), d2.get()}) {
    EXPECT_FALSE(d->calls[1].detail);
    EXPECT_EQ(d->calls[1].error, 0);
    ASSERT_TRUE(d->calls[1].list);
    EXPECT_EQ(d->calls[1].list->POIs().front()->title(), "天安门");
    EXPECT_EQ(d->calls[1].list->POIs().front()->city(), "北京市");
  }
  EXPECT_EQ(d1->calls[1].type, ZMKCloudSearch::kLocal);
  // The list answer reaches s2 marked `kDetail` because s2's own last request was the detail
  // search.
  EXPECT_EQ(d2->calls[1].type, ZMKCloudSearch::kDetail);
}

TEST_F(CloudSearchTest, FailedListSearchCallsListThenDetailWith100) {
  testserver::Route broken;
  broken.status = 500;
  // Every bound request now gets status 500, which is expected to produce two calls: the list
  // callback first, then the detail callback.
  server.SetRoute("/geosearch/v2/bound", broken);
  auto s = std::make_shared<ZMKCloudSearch>();
  auto d = std::make_shared<Recorder>();
  s->setDelegate(d);
  auto info = Make<ZMKCloudBoundSearchInfo>();
  info.setBounds("39,116;40,117");
  ASSERT_TRUE(s->boundSearchWithSearchInfo(&info));
  ASSERT_TRUE(Wait(*d, 2));
  EXPECT_FALSE(d->calls[0].detail);
  EXPECT_TRUE(d->calls[1].detail);
  for (const auto& c : d->calls) {
    EXPECT_EQ(c.error, 100);
    EXPECT_EQ(c.type, ZMKCloudSearch::kBound);
    EXPECT_FALSE(c.list);
    EXPECT_FALSE(c.info);
  }
}

TEST_F(CloudSearchTest, InvalidInfoSendsNothingAndCallsNobody) {
  auto s = std::make_shared<ZMKCloudSearch>();
  auto d = std::make_shared<Recorder>();
  s->setDelegate(d);
  auto info = Make<ZMKCloudLocalSearchInfo>();
  // An ak of 51 characters fails validation in the same way as in the URL tests, and a null info
  // is refused too.
  info.setAk(std::string(51, 'k'));
  EXPECT_FALSE(s->localSearchWithSearchInfo(&info));
  EXPECT_FALSE(s->localSearchWithSearchInfo(nullptr));
  // Pending tasks are run so that any queued callback would show up, and the server's zero request
  // count shows nothing was sent.
  RunLoop::Main().RunPending();
  EXPECT_TRUE(d->calls.empty());
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(CloudSearchTest, WithoutControlEverySearchIsRefused) {
  // The current searcher is released first so that the next `getCloudSearchInstance` builds a new
  // one under the failing registration below.
  CloudSearcher::releaseCloudSearchInstance();
  // For the cloud control component, the factory hands back no interface and `kVUnexpected`, which
  // leaves the engine without a control.
  _zerva_vi::CVComponentRegistry::Register(
      _zerva_vi::CVString(_zerva_framework::kCloudControlComponent),
      [](const _zerva_vi::CVString&, _zerva_vi::IVInterface** out) {
        *out = nullptr;
        return _zerva_vi::kVUnexpected;
      });
  auto s = std::make_shared<ZMKCloudSearch>();
  auto info = Make<ZMKCloudLocalSearchInfo>();
  EXPECT_FALSE(s->localSearchWithSearchInfo(&info));
  EXPECT_EQ(CloudSearcher::getCloudSearchInstance()->engine()->control(), nullptr);
}

TEST_F(CloudSearchTest, DelegateClearedInItsCallbackLeavesTheOthersCalled) {
  auto s1 = std::make_shared<ZMKCloudSearch>();
  auto s2 = std::make_shared<ZMKCloudSearch>();
  auto d1 = std::make_shared<Recorder>();
  auto d2 = std::make_shared<Recorder>();
  s1->setDelegate(d1);
  s2->setDelegate(d2);
  // The comma operator runs `setDelegate(nullptr)` and then drops s1, both from inside d1's own
  // callback.
  d1->then = [&] { s1->setDelegate(nullptr), s1.reset(); };
  auto info = Make<ZMKCloudLocalSearchInfo>("天安门");
  ASSERT_TRUE(s2->localSearchWithSearchInfo(&info));
  ASSERT_TRUE(Wait(*d2, 1));
  EXPECT_EQ(d1->calls.size(), 1u);
  // After the callback, only s2 is still registered.
  EXPECT_EQ(CloudSearcher::getCloudSearchInstance()->observerCount(), 1u);
  // A search that went away without clearing its delegate is simply skipped.
  s2.reset();
  auto s3 = std::make_shared<ZMKCloudSearch>();
  auto d3 = std::make_shared<Recorder>();
  s3->setDelegate(d3);
  ASSERT_TRUE(s3->localSearchWithSearchInfo(&info));
  ASSERT_TRUE(Wait(*d3, 1));
  // d2 keeps its single call, so the dropped s2 heard nothing of s3's search.
  EXPECT_EQ(d2->calls.size(), 1u);
}

TEST_F(CloudSearchTest, AReleasedControlsQueuedAnswersNeverReachTheNextSearcher) {
  // Records the searcher-level callbacks as strings, with errors written as "error <code>".
  struct Heard : CloudSearcherDelegate {
    void onGetExceptionInfo(int64_t e) override { calls.push_back("error " + std::to_string(e)); }
    void onCloudSearchResult(const std::string& t) override { calls.push_back(t); }
    void onCloudSearchDetailResult(const std::string& t) override { calls.push_back(t); }
    bool responds(Selector) const override { return true; }
    std::vector<std::string> calls;
  };
  auto old = CloudSearcher::getCloudSearchInstance();
  auto oldHeard = std::make_shared<Heard>();
  old->addObserver(oldHeard);
  // A stored answer and a failure, both announced and not yet delivered.
  auto* control = static_cast<_zerva_framework::CCloudControl*>(old->engine()->control());
  ASSERT_NE(control, nullptr);
  const std::string body = R"({"status":0,"total":0,"size":0,"contents":[]})";
  // A finished event with a success body and a failure event are handed straight to the old
  // searcher's control, so their answers are queued on the run loop but not yet delivered.
  control->HandleEvent(_zerva_framework::CVHttpClient::kEvFinished, true, body.data(), static_cast<unsigned>(body.size()), 0);
  control->HandleEvent(1004, false, nullptr, 0, 0);
  ASSERT_GT(RunLoop::Main().PendingTasks(), 0u);
  old.reset();
  // The old searcher is dropped and released while those tasks are still waiting.
  CloudSearcher::releaseCloudSearchInstance();

  auto next = CloudSearcher::getCloudSearchInstance();
  auto heard = std::make_shared<Heard>();
  // Draining every pending task must reach neither the new searcher's observer nor the old one.
  next->addObserver(heard);
  while (RunLoop::Main().PendingTasks() > 0) RunLoop::Main().RunPending();
  // gtest streams the message only when the check fails, that is when `calls` has an element, so
  // `front()` is called only then.
  EXPECT_TRUE(heard->calls.empty()) << heard->calls.front();
  EXPECT_TRUE(oldHeard->calls.empty());
}

TEST_F(CloudSearchTest, NearbyGivesExactlyTheRecordsInTheCircleNearestFirst) {
  const CloudIndex::Record& centre = index_->records()[0];
  std::vector<std::pair<double, int>> expected;
  // The expected set is every record within 500 m of the first record, and sorting the pairs
  // orders them by distance and then by uid.
  for (const auto& r : index_->records()) {
    const double m = CloudIndex::Metres(centre.lat, centre.lng, r.lat, r.lng);
    if (m <= 500) expected.push_back({m, r.uid});
  }
  std::sort(expected.begin(), expected.end());
  ASSERT_GT(expected.size(), 2u);
  // Between 3 and 50 records, so the whole circle fits on one page of 50 and the order can be
  // checked in full.
  ASSERT_LE(expected.size(), 50u);

  auto s = std::make_shared<ZMKCloudSearch>();
  auto d = std::make_shared<Recorder>();
  s->setDelegate(d);
  auto info = Make<ZMKCloudNearbySearchInfo>();
  char loc[64];
  // The centre is sent as "lat,lng" with 7 decimals.
  std::snprintf(loc, sizeof loc, "%.7f,%.7f", centre.lat, centre.lng);
  info.setLocation(loc);
  info.setRadius(500);
  ASSERT_TRUE(s->nearbySearchWithSearchInfo(&info));
  auto list = List(*d);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->total(), static_cast<int64_t>(expected.size()));
  ASSERT_EQ(list->POIs().size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(list->POIs()[i]->uid(), expected[i].second) << i;
    EXPECT_LE(list->POIs()[i]->distance(), 500.0f);
  }
  EXPECT_EQ(list->pageNum(), 1);
}

TEST_F(CloudSearchTest, RegionAndFilterNarrowTheTable) {
  auto s = std::make_shared<ZMKCloudSearch>();
  auto d = std::make_shared<Recorder>();
  s->setDelegate(d);
  auto local = Make<ZMKCloudLocalSearchInfo>();
  local.setRegion("海淀区");
  ASSERT_TRUE(s->localSearchWithSearchInfo(&local));
  auto list = List(*d);
  ASSERT_TRUE(list);
  // More than 50 matches means a full first page; pageNum is the rounded-up quotient, for example
  // a total of 120 gives (120 + 49) / 50 = 3.
  EXPECT_GT(list->total(), 50);
  EXPECT_EQ(list->POIs().size(), 50u);
  EXPECT_EQ(list->pageNum(), (list->total() + 49) / 50);
  for (const auto& p : list->POIs()) EXPECT_EQ(p->district(), "海淀区");

  d->calls.clear();
  auto permits = Make<ZMKCloudLocalSearchInfo>();
  permits.setFilter("permit:1,1");
  ASSERT_TRUE(s->localSearchWithSearchInfo(&permits));
  list = List(*d);
  ASSERT_TRUE(list);
  std::set<std::string> titles;
  for (const auto& o : data_->permitOffices()) titles.insert(o.name);
  // The filter "permit:1,1" is expected to return just the dataset's permit offices, counted by
  // their distinct names, each with permit 1 and a tel entry.
  EXPECT_EQ(list->total(), static_cast<int64_t>(titles.size()));
  for (const auto& p : list->POIs()) {
    EXPECT_EQ(titles.count(p->title()), 1u) << p->title();
    EXPECT_EQ(p->customDict().value("permit", 0.0), 1.0);
    EXPECT_TRUE(p->customDict().contains("tel"));
  }
}

TEST_F(CloudSearchTest, WrongKeyReaches100) {
  auto s = std::make_shared<ZMKCloudSearch>();
  auto d = std::make_shared<Recorder>();
  s->setDelegate(d);
  auto info = Make<ZMKCloudLocalSearchInfo>();
  info.setAk("wrong");
  // The key passes validation, so the request goes out, and the service's refusal arrives as error
  // 100 with no list.
  ASSERT_TRUE(s->localSearchWithSearchInfo(&info));
  ASSERT_TRUE(Wait(*d, 1));
  EXPECT_EQ(d->calls[0].error, 100);
  EXPECT_FALSE(d->calls[0].list);
}

TEST_F(CloudSearchTest, RawNonAsciiAnswersArriveToo) {
  server.SetRoute("/geosearch/v2/local",
                  cloudtest::Answer(R"({"status":0,"total":1,"size":1,"contents":[{"title":"天安门"}]})"));
  auto s = std::make_shared<ZMKCloudSearch>();
  auto d = std::make_shared<Recorder>();
  s->setDelegate(d);
  auto info = Make<ZMKCloudLocalSearchInfo>();
  ASSERT_TRUE(s->localSearchWithSearchInfo(&info));
  auto list = List(*d);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->POIs().front()->title(), "天安门");
}

TEST(CloudSearchPlainTest, PageCountsAndErrorCodes) {
  // `getPageNum` rounds total/count up, for example 25/10 gives 3; a total of 0 gives 0, and a
  // count of 0 with a total of 5 gives 1.
  struct Page {
    int total, count, pages;
  } pages[] = {{25, 10, 3}, {20, 10, 2}, {0, 10, 0}, {5, 0, 1}, {1, 50, 1}};
  for (const Page& p : pages) EXPECT_EQ(ZMKCloudSearch::getPageNum(p.total, p.count), p.pages) << p.total << "/" << p.count;
  // Engine codes 2, 5 and 8 map to 2, 3 to 3, 14 to 4 and 102 to 310, while other codes such as -1
  // and 11 map to 100.
  struct Code {
    int64_t error;
    int code;
  } codes[] = {{2, 2}, {5, 2}, {8, 2}, {3, 3}, {14, 4}, {102, 310}, {-1, 100}, {11, 100}};
  for (const Code& c : codes) EXPECT_EQ(ZMKCloudSearch::publicErrorCode(c.error), c.code) << c.error;
}

TEST(CloudSearchPlainTest, ReplaceUnicode) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {R"(\u5929\u5b89\u95e8)", "天安门"},
      {R"(x\uD83D\uDE00y)", "x\xF0\x9F\x98\x80y"},  // a pair is one character
      {R"(\u)", R"(\u)"},                            // lone or short escapes stay
      {R"(\u12G4)", R"(\u12G4)"},
      {R"(\uD83D!)", R"(\uD83D!)"},
      {R"(a\r\nb)", "a\nb"},
      {R"({"q":"\u0022\u005c"})", R"({"q":"\u0022\u005c"})"},  // would break the JSON
      {R"(\\u5929)", R"(\\u5929)"},                          // an escaped backslash
  };
  for (const Case& c : cases) EXPECT_EQ(CloudSearcher::replaceUnicode(c.in), c.out) << c.in;
}

}  // namespace
