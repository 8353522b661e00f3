// The search control against the local map service's geocoding routes on the
// loopback server: requests as they go out, answers as they come back, and
// the channel handling that failures, stale answers and repeats go through.
#include "engine/map/search/SearchControl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/foundation/Settings.h"
#include "tests/engine/map/search/SearchServerTest.h"
#include "tests/engine/map/search/SearchTestSupport.h"
#include "tools/testserver/mapservice/GeocodeRoutes.h"

namespace _zerva_framework {
namespace {

using searchtest::MessageLog;
using searchtest::Str;
using searchtest::Utf8;
using _zerva_vi::tagHttpEventInfo;
using mapdata::Feature;

// Each test gets a fresh control whose service hosts all point at the loopback server, while the
// geocode index is built once and shared by the whole suite.
class SearchControlTest : public searchtest::SearchServerTest {
 protected:
  static void SetUpTestSuite() {
    SearchServerTest::SetUpTestSuite();
    // Without transit data; if loading fails, index_ stays null and SetUp's assertion stops each
    // test rather than the suite.
    if (LoadData(false)) index_ = std::make_shared<mapservice::GeocodeIndex>(*data_);
  }
  static void TearDownTestSuite() {
    index_.reset();
    SearchServerTest::TearDownTestSuite();
  }

  void SetUp() override {
    ASSERT_TRUE(index_);
    SearchServerTest::SetUp();
    // The settings are read, changed and written back whole, and hosts and routes are in place
    // before StartComponents, as that helper requires.
    PlatformSettings s = Settings::Get();
    s.mapServiceHost = server.Url("");
    s.placeApiHost = server.Url("");
    s.suggestionHost = server.Url("");
    Settings::Set(s);
    mapservice::MountGeocodeRoutes(server, index_);

    // Passing true also registers the search control component, without which MakeControl returns
    // null.
    ASSERT_NO_FATAL_FAILURE(StartComponents(true));
    control = MakeControl();
    ASSERT_NE(control, nullptr);
  }

  void TearDown() override {
    // A test that makes a second control releases it itself, so after this release the live count
    // must be zero.
    if (control) control->Release();
    EXPECT_EQ(CSearchControl::LiveCount(), 0);
    SearchServerTest::TearDown();
  }


  // Hands the control an event of a channel as its client would.
  int Inject(int type, int event, const std::string& body, unsigned int requestId) {
    // Tag 0 and the given request id; FailuresEndInTheirStatus shows that events with an older id
    // or another tag are refused with 0.
    tagHttpEventInfo info{0, 0, requestId};
    // OnHttpEvent takes a mutable buffer, so the body is copied; an empty body goes as null with
    // length 0.
    std::string copy = body;
    return control->OnHttpEvent(control->ChannelClient(type), event, copy.empty() ? nullptr : &copy[0],
                                static_cast<unsigned int>(copy.size()), &info);
  }

  // Two decimals, the form in which the result carries x and y, e.g. 1.5 gives "1.50".
  static std::string Fixed(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
  }

  static std::shared_ptr<mapservice::GeocodeIndex> index_;
  CSearchControl* control = nullptr;
};
std::shared_ptr<mapservice::GeocodeIndex> SearchControlTest::index_;

TEST_F(SearchControlTest, GeocodeGoesOutEncodedAndComesBackAsType35) {
  MessageLog log;
  // 1 means the request went out; the answer arrives later as a message.
  ASSERT_EQ(control->GeoCodeSearch(CVString(u"天安门"), CVString(u"北京市")), 1);
  ASSERT_TRUE(log.WaitFor(1));
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(log.messages[0].code, 35);
  EXPECT_EQ(log.messages[0].status, 0u);
  // The message data is the control's own, so a listener can tell which control answered (see
  // TwoControlsShareTheCachesUntilTheLastGoes).
  EXPECT_EQ(log.messages[0].data, control->MessageData());

  const auto requests = server.RequestsFor("/");
  ASSERT_EQ(requests.size(), 1u);
  const std::string target = requests[0].target;
  // rfind from position 0 only matches at the start, so this is a prefix check: the city goes as
  // cn before the place as wd, both percent-encoded UTF-8, and what follows mb= varies.
  EXPECT_EQ(target.rfind("/?qt=gc&cn=%E5%8C%97%E4%BA%AC%E5%B8%82&ie=utf-8&oue=0&wd=%E5%A4%A9%E5%AE%89%E9%97%A8&mb=", 0),
            0u)
      << target;
  // A ctm parameter is appended to every geocode request, somewhere after mb.
  EXPECT_NE(target.find("&ctm="), std::string::npos);

  const Feature* tam = Poi("天安门");
  ASSERT_NE(tam, nullptr);
  const CVBundle* r = control->GetSearchResult(35);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->GetInt(CVString("error")), 0);
  EXPECT_EQ(Utf8(r->GetString(CVString("x"))), Fixed(tam->point.x));
  EXPECT_EQ(Utf8(r->GetString(CVString("y"))), Fixed(tam->point.y));
  EXPECT_EQ(Utf8(r->GetString(CVString("addr"))), tam->address);
  // Clearing 35 is not offered: the result stays.
  control->ClearSearchResult(35);
  // The result is still there after the clear and still names its own type.
  EXPECT_EQ(control->GetSearchResult(35)->GetInt(CVString("result_type")), 35);
  // Types with no answer yet give null rather than an empty bundle.
  EXPECT_EQ(control->GetSearchResult(46), nullptr);
  EXPECT_EQ(control->GetSearchResult(3), nullptr);
}

TEST_F(SearchControlTest, ReverseGeocodeOfAPoiNamesItFirst) {
  const Feature* tam = Poi("天安门");
  ASSERT_NE(tam, nullptr);
  MessageLog log;
  // The POI's point is truncated to ints for the request.
  _zerva_vi::_VPoint at{static_cast<int>(tam->point.x), static_cast<int>(tam->point.y)};
  CVBundle params;
  ASSERT_EQ(control->ReverseGeoCodeSearch(at, params), 1);
  ASSERT_TRUE(log.WaitFor(1));
  EXPECT_EQ(log.messages[0].code, 44);
  EXPECT_EQ(log.messages[0].status, 0u);
  // The reverse geocode goes to /api with x and y first, then qt=rgc and the fixed flags.
  EXPECT_EQ(server.RequestsFor("/api").at(0).target.rfind("/api?x=" + std::to_string(at.x) + "&y=" +
                                                              std::to_string(at.y) + "&qt=rgc&bt=0&extf=0&",
                                                          0),
            0u);
  const CVBundle* r = control->GetSearchResult(44);
  EXPECT_EQ(Utf8(r->GetBundle(CVString("addr_detail"))->GetString(CVString("district"))), tam->district);
  const _zerva_vi::CVBundleArray* pois = r->GetBundleArray(CVString("surround_poi"));
  ASSERT_NE(pois, nullptr);
  // The POI at the queried point is listed first among the surrounding ones.
  EXPECT_EQ(Utf8((*pois)[0].GetString(CVString("name"))), "天安门");
  EXPECT_EQ(Utf8((*pois)[0].GetString(CVString("zip"))), "100010");
}

TEST_F(SearchControlTest, FailuresEndInTheirStatus) {
  testserver::Route stalled;
  stalled.stall = true;
  // A stalled route never answers, so every message below comes from the injected events alone.
  server.SetRoute("/", stalled);
  ASSERT_EQ(control->GeoCodeSearch(CVString("a"), CVString(u"北京市")), 1);
  // The request is out and stays unanswered; only our events reach the channel.
  RunLoop::Main().RunUntil([&] { return server.RequestCount() >= 1; });
  httptest::Settle(*control->ChannelClient(35));
  struct Case {
    int event;
    const char* body;
    int code;
    unsigned long status;
  };
  // Each case is an event with its body and the code and status it must post: 1003 ends an answer,
  // with an empty body giving 13/102, a body that is not JSON or lacks "result" giving 13/3, and
  // one with "result" giving 35/0 even when its error is 1.
  const Case cases[] = {
      {1004, "", 13, 2},   {1005, "", 13, 2},       {1006, "", 13, 2},  {1007, "", 13, 101},
      {1011, "", 13, 8},   {1012, "", 13, 8},       {1014, "", 13, 8},  {1016, "", 13, 8},
      {1003, "", 13, 102}, {1003, "<html>", 13, 3}, {1003, R"({"content":{}})", 13, 3},
      {1003, R"({"result":{"error":1}})", 35, 0},
  };
  for (const Case& c : cases) {
    // A fresh log per case, so each event is checked for exactly one message.
    MessageLog log;
    // A failure must not leave its partial body to the next answer: the empty
    // answer after the last failure would not be empty.
    if (c.event != 1003) {
      // Event 1002 feeds part of a body; without it the failure events would have nothing to throw
      // away.
      EXPECT_EQ(Inject(35, 1002, "{\"left\":", 1), 1);
    }
    // All cases use request id 1, the one the control sent, so each is accepted.
    EXPECT_EQ(Inject(35, c.event, c.body, 1), 1);
    log.Deliver();
    ASSERT_EQ(log.messages.size(), 1u) << c.event << " " << c.body;
    EXPECT_EQ(log.messages[0].code, c.code) << c.event << " " << c.body;
    EXPECT_EQ(log.messages[0].status, c.status) << c.event << " " << c.body;
  }
  _zerva_vi::CVStringArray keys;
  // The result left is the one parsed from the last case's answer.
  control->GetSearchResult(35)->GetKeys(keys);
  EXPECT_EQ(keys.GetSize(), 2);  // "error" 1 and the result type only
  // Events of an older request, of another tag or of a stranger client.
  MessageLog log;
  // Request id 0 is older than the current one, so the event is refused.
  EXPECT_EQ(Inject(35, 1004, "", 0), 0);
  tagHttpEventInfo tagged{0, 3, 1};
  // Tag 3 differs from the control's tag, so this is refused as well.
  EXPECT_EQ(control->OnHttpEvent(control->ChannelClient(35), 1004, nullptr, 0, &tagged), 0);
  CVHttpClient stranger;
  tagHttpEventInfo info{0, 0, 1};
  // A client the control does not own gets 1 back, yet no message follows, as the check below
  // shows.
  EXPECT_EQ(control->OnHttpEvent(&stranger, 1004, nullptr, 0, &info), 1);
  log.Deliver();
  EXPECT_TRUE(log.messages.empty());
}

TEST_F(SearchControlTest, ANewerRequestsFirstEventEmptiesWhatACancelledBodyLeft) {
  MessageLog log;
  // Part of a body of request 0 is in the buffer when the next request goes out.
  EXPECT_EQ(Inject(35, 1002, R"({"result":{"error":0},"con)", 0), 1);
  // Had the leftover prefix stayed, the real answer would be appended to it and fail to parse,
  // posting a failure status instead of 0.
  ASSERT_EQ(control->GeoCodeSearch(CVString(u"天安门"), CVString(u"北京市")), 1);
  ASSERT_TRUE(log.WaitFor(1));
  EXPECT_EQ(log.messages[0].code, 35);
  EXPECT_EQ(log.messages[0].status, 0u);
}

TEST_F(SearchControlTest, ANewerGeocodeDropsTheOlderAnswer) {
  testserver::Route slow;
  slow.delayMs = 300;
  // The body is computed up front, so the handler only adds the delay.
  slow.body = index_->Geocode({{"qt", "gc"}, {"wd", "故宫博物院"}}).body;
  auto handler = [slow](const testserver::Request& req) {
    auto q = mapservice::DecodeQuery(req.query);
    // Only the first query is slowed; every other query is answered at once from the index.
    if (q["wd"] == "故宫博物院") return slow;
    testserver::Route r;
    r.body = index_->Geocode(q).body;
    return r;
  };
  server.SetHandler("/", handler);
  MessageLog log;
  ASSERT_EQ(control->GeoCodeSearch(CVString(u"故宫博物院"), CVString(u"北京市")), 1);
  // Waiting until the server has the first request makes sure it is in flight when the second goes
  // out.
  RunLoop::Main().RunUntil([&] { return server.RequestCount() >= 1; });
  ASSERT_EQ(control->GeoCodeSearch(CVString(u"天安门"), CVString(u"北京市")), 1);
  ASSERT_TRUE(log.WaitFor(1));
  // Long enough for the slow answer to have come, had it not been dropped.
  RunLoop::Main().RunUntil([] { return false; }, std::chrono::milliseconds(600));
  ASSERT_EQ(log.messages.size(), 1u);
  // The kept result is the newer query's, not the slower older one's.
  EXPECT_EQ(Utf8(control->GetSearchResult(35)->GetString(CVString("addr"))), Poi("天安门")->address);
}

TEST_F(SearchControlTest, AServerThatAlwaysRedirectsEndsAsANetworkFailure) {
  testserver::Route again;
  again.status = 302;
  // Location points back at the same route, so every follow-up is redirected again.
  again.headers = {{"Location", server.Url("/?qt=gc")}};
  server.SetRoute("/", again);
  MessageLog log;
  ASSERT_EQ(control->GeoCodeSearch(CVString("a"), CVString("b")), 1);
  ASSERT_TRUE(log.WaitFor(1));
  EXPECT_EQ(log.messages[0].code, 13);
  EXPECT_EQ(log.messages[0].status, 2u);
  // The first request plus kMaxRepeats follow-ups, after which the control posts the network
  // failure.
  EXPECT_EQ(server.RequestsFor("/").size(), static_cast<size_t>(CSearchControl::kMaxRepeats + 1));
}

TEST_F(SearchControlTest, SuggestionTwiceHitsTheServerOnce) {
  CVBundle params, extra;
  params.SetString(CVString("keyword"), CVString(u"中关村"));
  params.SetInt(CVString("type"), 0);
  extra.SetString(CVString("loc"), CVString("(12958162,4825907)"));
  // A space, an ampersand, non-ASCII text and an already encoded %20, to check how extra
  // parameters are encoded.
  extra.SetString(CVString("note"), CVString(u"a b&中%20"));
  params.SetBundle(CVString("extparams"), extra);
  // Without a city id the request is refused.
  EXPECT_EQ(control->SuggestionSearch(params), 0);
  params.SetString(CVString("cityid"), CVString("131"));

  MessageLog log;
  ASSERT_EQ(control->SuggestionSearch(params), 1);
  ASSERT_TRUE(log.WaitFor(1));
  // The same parameters again are answered from the cache, yet still post a message of their own.
  ASSERT_EQ(control->SuggestionSearch(params), 1);
  ASSERT_TRUE(log.WaitFor(2));
  EXPECT_EQ(server.RequestsFor("/su").size(), 1u);
  for (const auto& m : log.messages) {
    EXPECT_EQ(m.code, 506);
    EXPECT_EQ(m.status, 0u);
  }
  const std::string target = server.RequestsFor("/su").at(0).target;
  // Keyword, city id and type come first, in this order.
  EXPECT_EQ(target.rfind("/su?wd=%E4%B8%AD%E5%85%B3%E6%9D%91&cid=131&type=0&", 0), 0u) << target;
  // Parentheses and the comma go out unencoded.
  EXPECT_NE(target.find("&loc=(12958162,4825907)"), std::string::npos) << target;
  // Space and ampersand are encoded and the existing %20 is kept as is, not encoded a second time.
  EXPECT_NE(target.find("&note=a%20b%26%E4%B8%AD%20"), std::string::npos) << target;
  // Unlike geocode requests, suggestions carry no mb parameter.
  EXPECT_EQ(target.find("&mb="), std::string::npos);

  const CVBundle* r = control->GetSearchResult(506);
  const _zerva_vi::CVStringArray* names = r->GetStringArray(CVString("poiname"));
  const _zerva_vi::CVStringArray* ids = r->GetStringArray(CVString("cityid"));
  ASSERT_NE(names, nullptr);
  ASSERT_NE(ids, nullptr);
  // Names and city ids are parallel arrays, one entry per suggestion.
  EXPECT_EQ(names->GetSize(), ids->GetSize());
  EXPECT_EQ(Utf8((*ids)[0]), "131");
  // Emptied caches send again.
  control->ClearResultCache();
  ASSERT_EQ(control->SuggestionSearch(params), 1);
  ASSERT_TRUE(log.WaitFor(3));
  EXPECT_EQ(server.RequestsFor("/su").size(), 2u);
}

TEST_F(SearchControlTest, TwoControlsShareTheCachesUntilTheLastGoes) {
  CSearchControl* second = MakeControl();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(CSearchControl::LiveCount(), 2);
  CVBundle params;
  params.SetString(CVString("keyword"), CVString(u"天安"));
  params.SetString(CVString("cityid"), CVString("131"));
  MessageLog log;
  ASSERT_EQ(control->SuggestionSearch(params), 1);
  ASSERT_TRUE(log.WaitFor(1));
  ASSERT_EQ(second->SuggestionSearch(params), 1);
  ASSERT_TRUE(log.WaitFor(2));
  // The cached answer is posted with the second control's data, not the first's.
  EXPECT_EQ(log.messages[1].data, second->MessageData());
  // One server request for both controls shows the cache is shared between them.
  EXPECT_EQ(server.RequestsFor("/su").size(), 1u);
  second->Release();
  // The first control is still live; TearDown releases it and expects zero.
  EXPECT_EQ(CSearchControl::LiveCount(), 1);
}

TEST_F(SearchControlTest, ResultsReadWhileAnswersAreParsed) {
  const char* const places[] = {"天安门", "故宫博物院", "天安门广场", "人民大会堂", "国家大剧院"};
  MessageLog log;
  size_t reads = 0;
  // Five places, each searched only after the previous one has been answered.
  for (size_t i = 0; i < sizeof places / sizeof *places; ++i) {
    ASSERT_EQ(control->GeoCodeSearch(Str(places[i]), CVString(u"北京市")), 1);
    ASSERT_TRUE(RunLoop::Main().RunUntil(
        [&] {
          // Snapshots are copied under the engine's lock while the socket
          // thread may be parsing into the live result.
          const CVBundle* r = control->GetSearchResult(35);
          // A read counts only when the snapshot already holds an x value.
          if (r && r->GetString(CVString("x"))) ++reads;
          // The wait ends when the answer to the i-th search has been posted.
          return log.messages.size() > i;
        },
        std::chrono::seconds(10)));
    EXPECT_EQ(log.messages[i].status, 0u);
  }
  // The last search wins, so the result holds its address.
  EXPECT_EQ(Utf8(control->GetSearchResult(35)->GetString(CVString("addr"))), Poi("国家大剧院")->address);
  EXPECT_GT(reads, 0u);
}

}  // namespace
}  // namespace _zerva_framework
