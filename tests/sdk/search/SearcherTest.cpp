// The search bridge with a stand-in component: which observers hear which
// message, what each result type delivers, and the bridge's and the result
// observer's life cycles.
#include "sdk/search/Searcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>

#include "engine/vi/vsi/ZMKNotificationCenter.h"
#include "tests/sdk/search/SearchTestFakes.h"

namespace {

using searchfake::Fake;
using searchfake::FakeSearch;
using searchfake::Json;
using Sel = SearcherDelegate::Selector;
using _zerva_vi::CVBundle;
using _zerva_vi::CVString;

struct Call {
  std::string who;
  int what;  // a selector, or -1 for an exception
  std::optional<std::string> text;
  int64_t error = 0;
};

struct Observer : SearcherDelegate {
  Observer(std::string n, std::vector<Call>* l) : name(std::move(n)), log(l) {}
  void onGetExceptionInfo(int64_t e) override { log->push_back({name, -1, std::nullopt, e}); }
  void rec(Sel s, const Text& t) {
    log->push_back({name, s, t});
    if (then) then();
  }
  void onPOIDetailSearchResult(const Text& t) override { rec(kOnPOIDetailSearchResult, t); }
  void onGeocodeSearchResult(const Text& t) override { rec(kOnGeocodeSearchResult, t); }
  void onReverseGEOSearchResult(const Text& t) override { rec(kOnReverseGEOSearchResult, t); }
  void onAreaSearchResult(const Text& t) override { rec(kOnAreaSearchResult, t); }
  void onPOIListSearchResult(const Text& t) override { rec(kOnPOIListSearchResult, t); }
  void onPoiDetailPlaceSearchResult(const Text& t) override { rec(kOnPoiDetailPlaceSearchResult, t); }
  void onCityListSearchResult(const Text& t) override { rec(kOnCityListSearchResult, t); }
  void onCityQuerySearchResult(const Text& t) override { rec(kOnCityQuerySearchResult, t); }
  void onEspecialQuerySearchResult(const Text& t) override { rec(kOnEspecialQuerySearchResult, t); }
  void onGetBusRouteResult(const Text& t) override { rec(kOnGetBusRouteResult, t); }
  void onGetCarRouteResult(const Text& t) override { rec(kOnGetCarRouteResult, t); }
  void onGetFootRouteResult(const Text& t) override { rec(kOnGetFootRouteResult, t); }
  void onGetAddrList(const Text& t) override { rec(kOnGetAddrList, t); }
  void onGetBusLineDetail(const Text& t) override { rec(kOnGetBusLineDetail, t); }
  void onGetShortUrlResult(const Text& t) override { rec(kOnGetShortUrlResult, t); }
  void onGetUpdateCurrentCityResult(const Text& t) override { rec(kOnGetUpdateCurrentCityResult, t); }
  void onGetSuggestionSearchResult(const Text& t) override { rec(kOnGetSuggestionSearchResult, t); }
  void onGetPoiBkgDataSearchResult(const Text& t) override { rec(kOnGetPoiBkgDataSearchResult, t); }
  bool responds(Sel) const override { return answers; }

  std::string name;
  std::vector<Call>* log;
  bool answers = true;
  std::function<void()> then;
};

class SearcherTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { FakeSearch::Install(); }
  void SetUp() override {
    FakeSearch::failCreate = false;
    FakeSearch::answer = 1;
  }
  void TearDown() override {
    EXPECT_EQ(FakeSearch::live, 0);
    EXPECT_EQ(ZMSearchEngine::Existing(), nullptr);
  }
  std::shared_ptr<Observer> Obs(const std::string& name) { return std::make_shared<Observer>(name, &log); }
  std::vector<Call> log;
};

// Bridges a and b each own a separate component, and b's preset bundle differs from a's, so a
// message reaching the wrong bridge would show in the text. The log must hold exactly a1 then a2,
// which pins both the per-bridge routing and the order in which observers were added.
TEST_F(SearcherTest, AMessageReachesOnlyItsOwnBridgesObserversOnceEachInAddOrder) {
  Searcher a, b;
  auto a1 = Obs("a1"), a2 = Obs("a2"), b1 = Obs("b1");
  a.addObserver(a1);
  a.addObserver(a2);
  b.addObserver(b1);
  // results[35] presets the bundle the handler reads for message type 35, which the case table
  // further down maps to the geocode callback.
  Fake(a)->results[35] = Json(R"({"x":"1.5"})");
  Fake(b)->results[35] = Json(R"({"error":0})");
  Fake(a)->Post(35);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].who, "a1");
  EXPECT_EQ(log[1].who, "a2");
  EXPECT_EQ(log[0].what, SearcherDelegate::kOnGeocodeSearchResult);
  EXPECT_EQ(log[0].text, std::optional<std::string>(R"({"x":"1.5"})"));

  // No data, another pointer, another message id, the component's address
  // without the component as sender: nobody.
  log.clear();
  // Each of these four posts differs from a valid post in exactly one way, so any one of them
  // getting through would leave an entry in the log.
  FakeSearch::PostFor(nullptr, 35);
  int other = 0;
  FakeSearch::PostFor(&other, 35);
  FakeSearch::PostFor(Fake(a), 35, 0, 2001);
  FakeSearch::PostFor(static_cast<_zerva_framework::CSearchInterface*>(Fake(a)), 35);
  EXPECT_TRUE(log.empty());
}

// Address reuse is switched on for this test so that a bridge created right after another is
// released gets the same component address. The loop runs error 0 (the result path) and error 2
// (the exception path). A message queued for the released component must be dropped, even though
// the new bridge now answers at the same address.
TEST_F(SearcherTest, AReleasedComponentsQueuedAnswerNeverReachesTheBridgeMadeAtItsAddress) {
  // The RAII guard switches reuse off again even when an ASSERT returns early from the test, so
  // later tests keep normal addresses.
  struct Recycling {
    Recycling() { FakeSearch::Recycle(true); }
    ~Recycling() { FakeSearch::Recycle(false); }
  } recycling;
  // Without this extra bridge, releasing gone would drop the last hold on the engine (see the
  // life-cycle test below), and the queued message would vanish with it instead of being checked.
  Searcher keep;  // keeps the result observer reposting
  for (int error : {0, 2}) {
    log.clear();
    auto gone = std::make_unique<Searcher>();
    auto goneHeard = Obs("gone"), nextHeard = Obs("next");
    gone->addObserver(goneHeard);
    Fake(*gone)->results[35] = Json(R"({"x":"1"})");
    Fake(*gone)->Queue(35, error);
    // The address is captured before the reset so it can be compared with the new bridge's
    // component below.
    void* address = gone->search();
    gone.reset();

    Searcher next;  // in the same main-loop turn
    ASSERT_EQ(next.search(), address);
    next.addObserver(nextHeard);
    Fake(next)->results[35] = Json(R"({"x":"2"})");
    // DeliverAll runs the message queued for the released component. Neither gone's observer nor
    // next's may hear it, even though next's bundle is now set.
    FakeSearch::DeliverAll();
    EXPECT_TRUE(log.empty()) << "error " << error;

    // A fresh post proves that next itself works, and that it reads its own bundle ("2") rather
    // than the stale one.
    Fake(next)->Post(35);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].who, "next");
    EXPECT_EQ(log[0].text, std::optional<std::string>(R"({"x":"2"})"));
  }
}

// quiet answers false to responds(), yet both observers must log the exception. The error callback
// is therefore not gated by responds(), unlike the result callbacks.
TEST_F(SearcherTest, ErrorsGoToTheExceptionCallbackAndUnknownTypesNowhere) {
  Searcher s;
  auto o = Obs("o");
  auto quiet = Obs("quiet");
  quiet->answers = false;  // implements no optional callback
  s.addObserver(o);
  s.addObserver(quiet);
  Fake(s)->results[35] = Json(R"({"error":0})");
  Fake(s)->Post(35, 2);
  ASSERT_EQ(log.size(), 2u);
  for (const Call& c : log) {
    EXPECT_EQ(c.what, -1);
    EXPECT_EQ(c.error, 2);
  }
  log.clear();
  // Bundles are stored for types 3, 5, 600 and 0, so silence here comes from the type having no
  // handler, not from missing data.
  for (int type : {3, 5, 600, 0}) {
    Fake(s)->results[type] = Json(R"({"a":1})");
    Fake(s)->Post(type);
  }
  EXPECT_TRUE(log.empty());
}

// Every result type: what its handler reads and hands on.
TEST_F(SearcherTest, EveryResultTypeReachesItsCallback) {
  // One row per posted message. stored differs from type when a handler reads another type's
  // bundle; for example, 31 reads the bundle stored under 20.
  struct Case {
    int type;
    Sel sel;
    int stored;           // the type whose bundle is preset (-1: none)
    const char* bundle;   // its JSON
    const char* expect;   // the text delivered; null: nullopt
    bool delivered;       // false: nobody hears anything
    int64_t error;        // non-zero: onGetExceptionInfo instead
  };
  const Case cases[] = {
      {2, SearcherDelegate::kOnCityQuerySearchResult, 2, R"({"result_type":2})", R"({"result_type":2})", true, 0},
      {4, SearcherDelegate::kOnGetUpdateCurrentCityResult, 4, R"({"code":131})", R"({"code":131})", true, 0},
      {6, SearcherDelegate::kOnPOIDetailSearchResult, 6, R"({"uid":"u"})", R"({"uid":"u"})", true, 0},
      {7, SearcherDelegate::kOnCityListSearchResult, 7, R"({"count":2})", R"({"count":2})", true, 0},
      {11, SearcherDelegate::kOnPOIListSearchResult, 11, R"({"total":3})", R"({"total":3})", true, 0},
      {14, SearcherDelegate::kOnGetBusRouteResult, 14, R"({"result_type":14})", R"({"result_type":14})", true, 0},
      {18, SearcherDelegate::kOnGetBusLineDetail, 18, R"({"total":1})", R"({"total":1})", true, 0},
      {20, SearcherDelegate::kOnGetCarRouteResult, 20, R"({"result_type":20})", R"({"result_type":20})", true, 0},
      {21, SearcherDelegate::kOnAreaSearchResult, 21, R"({"total":4})", R"({"total":4})", true, 0},
      {23, SearcherDelegate::kOnGetAddrList, 23, R"({"a":1})", R"({"a":1})", true, 0},
      {26, SearcherDelegate::kOnEspecialQuerySearchResult, 26, R"({"x":1})", R"({"x":1})", true, 0},
      {31, SearcherDelegate::kOnGetFootRouteResult, 20, R"({"result_type":31})", R"({"result_type":31})", true, 0},
      {35, SearcherDelegate::kOnGeocodeSearchResult, 35, R"({"addr":"天安门"})", R"({"addr":"天安门"})", true, 0},
      {44, SearcherDelegate::kOnReverseGEOSearchResult, 44, R"({"address":"a"})", R"({"address":"a"})", true, 0},
      {500, SearcherDelegate::kOnGetShortUrlResult, 500, R"({"url":"http://s/1"})", "http://s/1", true, 0},
      {506, SearcherDelegate::kOnGetSuggestionSearchResult, 506, R"({"keyword":"k"})", R"({"keyword":"k"})", true, 0},
      {510, SearcherDelegate::kOnGetPoiBkgDataSearchResult, 510, R"({"n":1})", R"({"n":1})", true, 0},
      // No stored result: direct handlers deliver nothing, two-step ones nullopt,
      // route handlers the wrong-kind error.
      {35, SearcherDelegate::kOnGeocodeSearchResult, -1, nullptr, nullptr, false, 0},
      {11, SearcherDelegate::kOnPOIListSearchResult, -1, nullptr, nullptr, false, 0},
      {18, SearcherDelegate::kOnGetBusLineDetail, -1, nullptr, nullptr, true, 0},
      {23, SearcherDelegate::kOnGetAddrList, -1, nullptr, nullptr, true, 0},
      {506, SearcherDelegate::kOnGetSuggestionSearchResult, -1, nullptr, nullptr, true, 0},
      {510, SearcherDelegate::kOnGetPoiBkgDataSearchResult, -1, nullptr, nullptr, true, 0},
      {500, SearcherDelegate::kOnGetShortUrlResult, 500, R"({"other":"x"})", nullptr, true, 0},
      {14, SearcherDelegate::kOnGetBusRouteResult, -1, nullptr, nullptr, true, 1024},
      {20, SearcherDelegate::kOnGetCarRouteResult, -1, nullptr, nullptr, true, 1024},
      // One stored route for 20 and 31: a walking message over a driving route.
      {31, SearcherDelegate::kOnGetFootRouteResult, 20, R"({"result_type":20})", nullptr, true, 1024},
      {20, SearcherDelegate::kOnGetCarRouteResult, 20, R"({"result_type":31})", nullptr, true, 1024},
  };
  // Each case gets a fresh bridge and component, so bundles preset by one case never reach
  // another.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " stored " << c.stored);
    log.clear();
    Searcher s;
    auto o = Obs("o");
    s.addObserver(o);
    // stored < 0 leaves the component with no bundle at all, the case the second half of the table
    // covers.
    if (c.stored >= 0) Fake(s)->results[c.stored] = Json(c.bundle);
    Fake(s)->Post(c.type);
    if (!c.delivered) {
      EXPECT_TRUE(log.empty());
      continue;
    }
    ASSERT_EQ(log.size(), 1u);
    // The route rows with error 1024 cover a missing route, and a stored route whose result_type
    // does not match the posted type (31 over a route of type 20, or the reverse).
    if (c.error) {
      EXPECT_EQ(log[0].what, -1);
      EXPECT_EQ(log[0].error, c.error);
      continue;
    }
    EXPECT_EQ(log[0].what, c.sel);
    // Type 500 is the one row whose delivered text is a single field (url) rather than the whole
    // JSON. Without that field it delivers nullopt, not the raw JSON.
    EXPECT_EQ(log[0].text, c.expect ? std::optional<std::string>(c.expect) : std::nullopt);
  }
}

// Type 46 reads the component's detail string rather than a bundle. It is delivered even when
// nothing is stored, with nullopt text, and otherwise passes the text on unchanged.
TEST_F(SearcherTest, PlaceDetailHandsOnTheRawText) {
  Searcher s;
  auto o = Obs("o");
  s.addObserver(o);
  Fake(s)->Post(46);  // none stored: no text
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].what, SearcherDelegate::kOnPoiDetailPlaceSearchResult);
  EXPECT_EQ(log[0].text, std::nullopt);
  Fake(s)->detail = R"({"content":{"name":"故宫"}})";
  Fake(s)->Post(46);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].what, SearcherDelegate::kOnPoiDetailPlaceSearchResult);
  EXPECT_EQ(log[1].text, Fake(s)->detail);
}

// The integer is delivered as its decimal text. INT64_MAX checks that all 19 digits survive. quiet
// is skipped because responds() is false, while a and b keep their add order.
TEST_F(SearcherTest, AnIntegerGoesToTheObserversThatImplementTheCallbackAsItsText) {
  Searcher s;
  auto a = Obs("a"), quiet = Obs("quiet"), b = Obs("b");
  quiet->answers = false;
  for (auto& o : {a, quiet, b}) s.addObserver(o);
  const std::pair<int64_t, const char*> cases[] = {{0, "0"}, {-7, "-7"}, {INT64_MAX, "9223372036854775807"}};
  for (const auto& c : cases) {
    log.clear();
    s.sendMessageToObserver(c.first, SearcherDelegate::kOnGetShortUrlResult);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].who, "a");
    EXPECT_EQ(log[1].who, "b");
    for (const Call& call : log) {
      EXPECT_EQ(call.what, SearcherDelegate::kOnGetShortUrlResult);
      EXPECT_EQ(call.text, std::optional<std::string>(c.second));
    }
  }
  log.clear();
  // After unInitSearch the same call reaches nobody, even though the observers are still alive.
  s.unInitSearch();
  s.sendMessageToObserver(int64_t{1}, SearcherDelegate::kOnGetShortUrlResult);
  EXPECT_TRUE(log.empty());
}

// use_count of 1 after setDelegate shows the bridge keeps no strong reference, and delegate()
// turning null after the reset shows it holds a weak one. Neither a result nor an error reaches
// the delegate.
TEST_F(SearcherTest, TheDelegateIsKeptNotOwnedAndNeverCalled) {
  Searcher s;
  EXPECT_EQ(s.delegate(), nullptr);
  auto d = Obs("delegate");
  s.setDelegate(d);
  EXPECT_EQ(s.delegate(), d);
  Fake(s)->results[35] = Json("{}");
  Fake(s)->Post(35);
  Fake(s)->Post(35, 2);
  EXPECT_TRUE(log.empty());  // a delegate is not an observer
  EXPECT_EQ(d.use_count(), 1);
  d.reset();
  EXPECT_EQ(s.delegate(), nullptr);
}

TEST_F(SearcherTest, ObserversAddedTwiceHearTwiceAndGoTogether) {
  Searcher s;
  auto o = Obs("o");
  // Adding the same observer twice is accepted both times, and each entry is called, so one post
  // logs two calls.
  EXPECT_TRUE(s.addObserver(o));
  EXPECT_TRUE(s.addObserver(o));
  Fake(s)->results[35] = Json("{}");
  Fake(s)->Post(35);
  EXPECT_EQ(log.size(), 2u);
  EXPECT_TRUE(s.removeObserver(o.get()));
  // While the bridge is running, removeObserver answers true whether or not the observer was
  // present. Contrast the false it gives once the bridge is stopped.
  EXPECT_TRUE(s.removeObserver(o.get()));  // not there any more: still yes
  log.clear();
  Fake(s)->Post(35);
  EXPECT_TRUE(log.empty());
}

// first removes itself from inside its own callback. The dispatch already under way must still
// reach second, so the log holds 2 entries. The next post reaches only second.
TEST_F(SearcherTest, ObserversMayLeaveOrBeDroppedFromInsideACallback) {
  Searcher s;
  auto first = Obs("first"), second = Obs("second");
  Observer* firstRaw = first.get();
  // The lambda captures s and firstRaw by reference; both outlive every post in this test.
  first->then = [&] { s.removeObserver(firstRaw); };
  s.addObserver(first);
  s.addObserver(second);
  Fake(s)->results[35] = Json("{}");
  Fake(s)->Post(35);
  ASSERT_EQ(log.size(), 2u);
  log.clear();
  Fake(s)->Post(35);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].who, "second");

  // An observer that goes away is no longer called and needs no removal.
  second.reset();
  log.clear();
  Fake(s)->Post(35);
  EXPECT_TRUE(log.empty());
  // An observer whose shared_ptr was released is skipped, but it still counts: the count is 1
  // here, with first removed and second expired.
  EXPECT_EQ(s.observerCount(), 1u);
}

// After unInitSearch, every entry point answers false, null or nullopt, and a post to the old
// component address reaches nobody.
TEST_F(SearcherTest, AStoppedBridgeTakesNoObserversAndHearsNothing) {
  Searcher keep;  // keeps the result observer reposting
  auto s = std::make_unique<Searcher>();
  auto o = Obs("o");
  s->addObserver(o);
  void* old = s->search();
  s->unInitSearch();
  EXPECT_EQ(s->search(), nullptr);
  EXPECT_FALSE(s->addObserver(o));
  EXPECT_FALSE(s->removeObserver(o.get()));
  EXPECT_FALSE(s->geocode(std::string("a"), std::string("b")));
  EXPECT_EQ(s->parseSuggestionResult(), std::nullopt);
  FakeSearch::PostFor(old, 35);
  EXPECT_TRUE(log.empty());
  s.reset();  // a second unInitSearch does nothing
  // Only keep still holds the engine. The stop released s's hold once, and the destructor's second
  // unInitSearch released nothing more.
  EXPECT_EQ(ZMSearchEngine::UserCount(), 1u);
}

// The three bridges are released in each of four orders. The engine must disappear only when the
// last one goes, whichever order that is.
TEST_F(SearcherTest, TheResultObserverLivesWhileABridgeWithAComponentHoldsIt) {
  const int orders[][3] = {{0, 1, 2}, {2, 1, 0}, {1, 0, 2}, {1, 2, 0}};
  for (const auto& order : orders) {
    std::unique_ptr<Searcher> s[3];
    for (auto& p : s) p = std::make_unique<Searcher>();
    EXPECT_EQ(ZMSearchEngine::UserCount(), 3u);
    ZMSearchEngine* engine = ZMSearchEngine::Existing();
    ASSERT_NE(engine, nullptr);
    // While failCreate is set, a new bridge gets no component and must not add a hold. Its
    // requests fail, its parse answers nullopt, and cancelSearch is harmless. addObserver still
    // answers true, unlike on a stopped bridge.
    FakeSearch::failCreate = true;
    {
      Searcher failed;  // no component: no hold taken
      EXPECT_EQ(failed.search(), nullptr);
      EXPECT_EQ(ZMSearchEngine::UserCount(), 3u);
      EXPECT_FALSE(failed.geocode(std::string("a"), std::string("b")));
      EXPECT_FALSE(failed.reverseGEOCodingSearch(ZMPoint{1, 2}));
      EXPECT_EQ(failed.parseBusRouteResult(), std::nullopt);
      failed.cancelSearch();
      EXPECT_TRUE(failed.addObserver(Obs("f")));
    }
    FakeSearch::failCreate = false;
    for (int i : order) s[i].reset();
    EXPECT_EQ(ZMSearchEngine::UserCount(), 0u);
    EXPECT_EQ(ZMSearchEngine::Existing(), nullptr);
    // Nothing of it is left in the message table.
    EXPECT_EQ(_zerva_vi::CVMsg::DetachAllMsgsObserver(engine), 0);
  }
}

// A nullopt second argument to geocode reaches the component as an empty string. A request the
// component refuses (answer = 0) makes geocode return false but is still recorded, so two geocodes
// are counted.
TEST_F(SearcherTest, RequestsGoToTheComponentWithTheirArguments) {
  Searcher s;
  EXPECT_TRUE(s.geocode(std::string("天安门"), std::nullopt));
  EXPECT_TRUE(s.reverseGEOCodingSearch(ZMPoint{12958162.9, -4825923.7}));
  FakeSearch::answer = 0;
  EXPECT_FALSE(s.geocode(std::string("a"), std::string("")));
  s.cancelSearch();
  FakeSearch* f = Fake(s);
  ASSERT_EQ(f->geocodes.size(), 2u);
  EXPECT_EQ(f->geocodes[0].first.Compare(CVString(u"天安门")), 0);
  EXPECT_TRUE(f->geocodes[0].second.IsEmpty());
  ASSERT_EQ(f->reverse.size(), 1u);
  // The point is cut to integers toward zero: 12958162.9 becomes 12958162, and -4825923.7 becomes
  // -4825923, not -4825924.
  EXPECT_EQ(f->reverse[0].x, 12958162);  // toward zero
  EXPECT_EQ(f->reverse[0].y, -4825923);
  EXPECT_EQ(f->cancels, 1);
}

// This test uses no fixture, so the global init runs here itself. A missing or empty text gives
// -1. Anything else gives its integer result_type, or 0 when there is none: not JSON, a string
// value, or an array.
TEST(CheckJson, AnswersTheResultTypeOrMinusOne) {
  _zerva_vi::VosGlobalInit();
  const std::pair<std::optional<std::string>, int> cases[] = {
      {std::nullopt, -1}, {std::string(), -1}, {std::string("{}"), 0},
      {std::string(R"({"result_type":44})"), 44}, {std::string("not json"), 0},
      {std::string(R"({"result_type":"44"})"), 0}, {std::string(R"([1,2])"), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Searcher::checkJson(c.first), c.second) << c.first.value_or("<nil>");
}

// The notification center is shared, and the lambda captures the local posted, so the observer is
// removed at the end of the test.
TEST_F(SearcherTest, CurrentCityAnswersFillTheBundleOnlyForTheAwaitedRequest) {
  Searcher s;
  ZMSearchEngine* e = ZMSearchEngine::Existing();
  ASSERT_NE(e, nullptr);
  int posted = 0;
  auto center = ZMKNotificationCenter::sharedInstance()->defaultCenter();
  center->addObserver(&posted, [&](const Notification&) { ++posted; }, ZMKCurrectCityChanged);
  std::string body = R"({"code":131,"name":"北京市"})";
  // The third field, 7, is the request id that is compared with the awaited id set below.
  _zerva_vi::tagHttpEventInfo info{0, 0, 7};
  // Event 1002 is accepted (1) but posts nothing. Event 1003 for a request that is not awaited is
  // rejected (0).
  EXPECT_EQ(e->OnHttpEvent(nullptr, 1002, &body[0], static_cast<unsigned>(body.size()), &info), 1);
  EXPECT_EQ(e->OnHttpEvent(nullptr, 1003, &body[0], static_cast<unsigned>(body.size()), &info), 0);
  EXPECT_EQ(posted, 0);
  e->SetAwaitedRequestId(7);
  // Once 7 is awaited, the same event is accepted, posts the city-changed notice once, and fills
  // the bundle read below.
  EXPECT_EQ(e->OnHttpEvent(nullptr, 1003, &body[0], static_cast<unsigned>(body.size()), &info), 1);
  EXPECT_EQ(posted, 1);
  const CVBundle city = e->CurrentCityBundle();
  EXPECT_EQ(city.GetInt(CVString(u"code")), 131);
  ASSERT_NE(city.GetString(CVString(u"name")), nullptr);
  EXPECT_EQ(city.GetString(CVString(u"name"))->Compare(CVString(u"北京市")), 0);
  // A body that is not JSON keeps what was there.
  std::string bad = "{\"code\":";
  // A truncated body is still accepted (1), but the bundle keeps code 131.
  EXPECT_EQ(e->OnHttpEvent(nullptr, 1003, &bad[0], static_cast<unsigned>(bad.size()), &info), 1);
  EXPECT_EQ(e->CurrentCityBundle().GetInt(CVString(u"code")), 131);
  center->removeObserver(&posted);
}

}  // namespace
