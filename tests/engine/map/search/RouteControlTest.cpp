// Routes, details, bus lines and share links through the search control
// against the local map service on the loopback server: the requests as they
// go out, the answers as they come back, and the short links resolving.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "engine/map/search/SearchControl.h"
#include "platform/foundation/Settings.h"
#include "tests/engine/map/search/SearchServerTest.h"
#include "tests/engine/map/search/SearchTestSupport.h"
#include "tools/testserver/mapservice/RouteRoutes.h"

namespace _zerva_framework {
namespace {

using _zerva_vi::CVBundleArray;
using mapdata::Feature;
using searchtest::MessageLog;
using searchtest::RawGet;
using searchtest::Utf8;

// Wraps a C string as the CVString key that every bundle getter and setter here takes.
CVString K(const char* k) { return CVString(k); }

// The POI engine as a spy: how many answers reached its Parse (on the socket
// thread) and the type of the last.
struct SpyPoi final : CPoiSearchInterface {
  // Counts Parse calls; atomic because Parse runs on the socket thread while the test polls it
  // from the main loop.
  static std::atomic<int> calls;
  // Holds the type passed to the last Parse, or -1 when it came without a type pointer.
  static std::atomic<int> lastType;
  // Factory handed to StartComponents. It answers only kPoiSearchInterface, returning
  // kVNoInterface for a null out or any other id, and the new object starts with the one reference
  // it hands back.
  static int Create(const CVString& iid, IVInterface** out) {
    if (!out || iid.Compare(kPoiSearchInterface) != 0) return _zerva_vi::kVNoInterface;
    *out = new SpyPoi;
    return 0;
  }
  int QueryInterface(const CVString&, void**) override { return _zerva_vi::kVNoInterface; }
  // Deletes the object when the count reaches zero and returns what is left.
  int Release() override {
    const int left = --ref;
    if (left == 0) delete this;
    return left;
  }
  int AddRef() override { return ++ref; }
  // Every other member is a stub: lifecycle calls report 1, requests send nothing and report 0,
  // and there is no result, so Parse's counters are the only thing a test can observe.
  int Init(CVHttpClient*, CSearchControl*) override { return 1; }
  int UnInit() override { return 1; }
  CVBundle* GetResult(int) override { return nullptr; }
  void ClearResult(int) override {}
  void Cancel() override {}
  int CityRequest(RequestNumber*, const CVBundle&) override { return 0; }
  int AreaRequest(RequestNumber*, const CVBundle&) override { return 0; }
  int AreaMultiKeyRequest(RequestNumber*, const CVBundle&) override { return 0; }
  int MapBoundRequest(RequestNumber*, const CVBundle&) override { return 0; }
  // lastType is stored before calls is incremented, so a reader that sees calls > 0 also sees the
  // type.
  int Parse(int* type, const cJSON*, int*) override {
    lastType = type ? *type : -1;
    ++calls;
    return 1;
  }
  void GetUrl(CVString& out) override { out.Empty(); }
  void SetCache(IVDataStorageInterface*) override {}
  // Starts at 1 to match the reference Create returns.
  int ref = 1;
};
// The counters persist across tests; the test that uses them resets calls itself, while lastType
// only ever holds the latest value.
std::atomic<int> SpyPoi::calls{0};
std::atomic<int> SpyPoi::lastType{0};

class RouteControlTest : public searchtest::SearchServerTest {
 protected:
  // Builds one route index per suite, only when LoadData succeeds; otherwise index_ stays null and
  // every SetUp fails. The lambda always returns 12 * 3600 = 43200, so whatever the index reads
  // from it is the same on every run.
  static void SetUpTestSuite() {
    SearchServerTest::SetUpTestSuite();
    if (LoadData(true)) {
      auto geocoder = std::make_shared<mapservice::GeocodeIndex>(*data_);
      index_ = std::make_shared<mapservice::RouteIndex>(*data_, *transit_, geocoder, [] { return 12 * 3600; });
    }
  }
  // index_ was built over *data_ and *transit_, so it is dropped before the base suite teardown.
  static void TearDownTestSuite() {
    index_.reset();
    SearchServerTest::TearDownTestSuite();
  }

  // Checks the index before the server starts. Both hosts point at the loopback server, the routes
  // are mounted before the components start, and only then is the control made.
  void SetUp() override {
    ASSERT_TRUE(index_);
    SearchServerTest::SetUp();
    PlatformSettings s = Settings::Get();
    s.mapServiceHost = server.Url("");
    s.placeApiHost = server.Url("");
    // Cleared on every SetUp, so a host set by one test, such as mobileWebHost in the share test,
    // never reaches the next.
    s.shortLinkHost.clear();
    s.poiShortLinkHost.clear();
    s.mobileWebHost.clear();
    Settings::Set(s);
    mapservice::MountRouteRoutes(server, index_);
    StartComponents(true);
    control = MakeControl();
    ASSERT_NE(control, nullptr);
  }

  // Releases the control before the base teardown stops the components it came from.
  void TearDown() override {
    if (control) control->Release();
    control = nullptr;
    SearchServerTest::TearDown();
  }

  // Linear search by name. A miss records a non-fatal failure and returns the first POI, so the
  // caller can go on.
  static const Feature& Poi(const std::string& name) {
    for (const Feature* p : data_->pois())
      if (p->name == name) return *p;
    ADD_FAILURE() << "no POI " << name;
    return *data_->pois().front();
  }
  // A type-0 point identified by the POI's uid.
  static CVBundle ByUid(const std::string& name) {
    CVBundle p;
    p.SetInt(K("type"), 0);
    p.SetString(K("uid"), CVString(Poi(name).uid.c_str()));
    return p;
  }
  // A type-2 point identified by keyword alone.
  static CVBundle ByKeyword(const std::string& keyword) {
    CVBundle p;
    p.SetInt(K("type"), 2);
    p.SetString(K("keyword"), searchtest::Str(keyword));
    return p;
  }
  // Puts start, end and strategy in one parameter bundle; the strategy defaults to 0.
  static CVBundle Route(const CVBundle& start, const CVBundle& end, int strategy = 0) {
    CVBundle params;
    params.SetBundle(K("start"), start);
    params.SetBundle(K("end"), end);
    params.SetInt(K("strategy"), strategy);
    return params;
  }
  // The target of the last request on path.
  std::string Last(const std::string& path) {
    // Takes back(), so the most recent request counts; the string is empty when nothing was
    // requested on the path.
    const auto r = server.RequestsFor(path);
    return r.empty() ? std::string() : r.back().target;
  }

  // Shared by every test in the suite and built in SetUpTestSuite.
  static std::shared_ptr<mapservice::RouteIndex> index_;
  CSearchControl* control = nullptr;
};
std::shared_ptr<mapservice::RouteIndex> RouteControlTest::index_;

TEST_F(RouteControlTest, BusRequestsCarryStrategyFilterAndPointTexts) {
  CVBundle start;
  start.SetInt(K("type"), 1);
  // The fractions are cut off, not rounded: 1000.9 and 2000.2 go out as "1000,2000" in sn.
  start.SetDouble(K("x"), 1000.9);
  start.SetDouble(K("y"), 2000.2);
  start.SetString(K("keyword"), CVString(u"天安门"));
  struct Case {
    int strategy;
    const char* sy;
    bool filter;
  };
  // Strategy maps to sy: 6 gives sy=4 plus the f filter, 5 gives 3, and 3 gives 0. The unlisted 9
  // also falls to sy=0, and only strategy 6 adds the filter.
  for (const Case& c : {Case{6, "sy=4", true}, Case{5, "sy=3", false}, Case{3, "sy=0", false}, Case{9, "sy=0", false}}) {
    // A fresh log per case, so messages[0] is that case's answer.
    MessageLog log;
    CVBundle params = Route(start, ByUid("国贸"), c.strategy);
    params.SetString(K("cityid"), CVString("131"));
    ASSERT_EQ(control->BusRouteSearch(params), 1);
    ASSERT_TRUE(log.WaitFor(1));
    // (1000, 2000) is far from every station: no plan.
    EXPECT_EQ(log.messages[0].code, 2);
    EXPECT_EQ(log.messages[0].status, 14u);
    const std::string t = Last("/");
    // rfind(..., 0) == 0 checks the prefix. sn carries the percent-encoded keyword and truncated
    // xy, en the uid, and c=131 comes from cityid.
    EXPECT_EQ(t.rfind(std::string("/?qt=bus&") + c.sy +
                          "&sn={\"type\":1,\"keyword\":\"%E5%A4%A9%E5%AE%89%E9%97%A8\",\"xy\":\"1000,2000\"}&en={\"type\":0,"
                          "\"uid\":\"" + Poi("国贸").uid + "\"}&c=131",
                      0),
              0u)
        << t;
    EXPECT_EQ(t.find("&f=[0,2,4,7,5,8,9,10,11]") != std::string::npos, c.filter) << t;
    EXPECT_NE(t.find("&ie=utf-8&oue=0&lrn=20&version=3&mb="), std::string::npos) << t;
  }
  // A point of another type is refused before anything is sent.
  CVBundle bad = ByUid("国贸");
  // Point types other than 0, 1 and 2 are refused, as PointText does in the engine tests.
  bad.SetInt(K("type"), 3);
  // The request count taken before the refusals proves that none of them reached the server.
  const size_t sent = server.RequestCount();
  EXPECT_EQ(control->BusRouteSearch(Route(bad, ByUid("天安门"))), 0);
  EXPECT_EQ(control->CarRouteSearch(Route(ByUid("天安门"), bad)), 0);
  // A parameter bundle without an end point is refused just like a bad point type.
  CVBundle noEnd;
  noEnd.SetBundle(K("start"), ByUid("天安门"));
  EXPECT_EQ(control->FootRouteSearch(noEnd), 0);
  EXPECT_EQ(server.RequestCount(), sent);
}

TEST_F(RouteControlTest, CarRouteWithWayPointsComesBackAndRepeatsFromTheCache) {
  CVBundle params = Route(ByUid("天安门"), ByUid("国贸"), 1);
  CVBundle first = ByKeyword("北京动物园"), second = ByKeyword("雍和宫");
  // wp_cityid is set only on the first waypoint, so wpc becomes "131" joined by an encoded "|" to
  // an empty second entry.
  first.SetString(K("wp_cityid"), CVString("131"));
  CVBundleArray wps;
  wps.Add(first);
  wps.Add(second);
  params.SetBundleArray(K("waypoints"), wps);
  CVBundle extra;
  // The extparams key and value are both percent-encoded: "a b" becomes a%20b and "x&y 中" becomes
  // x%26y%20%E4%B8%AD.
  extra.SetString(K("a b"), CVString(u"x&y 中"));
  // An empty extparams value is left out of the query, as the check for "&empty=" confirms.
  extra.SetString(K("empty"), CVString(""));
  params.SetBundle(K("extparams"), extra);
  CVBundle its;
  // itsroute turns into route_traffic=1&tick=77 after version=3.
  its.SetInt(K("traffic"), 1);
  its.SetInt(K("tick"), 77);
  params.SetBundle(K("itsroute"), its);

  MessageLog log;
  ASSERT_EQ(control->CarRouteSearch(params), 1);
  ASSERT_TRUE(log.WaitFor(1));
  // 20 is the car result type; the same number is used to read the result back.
  EXPECT_EQ(log.messages[0].code, 20);
  EXPECT_EQ(log.messages[0].status, 0u);
  const std::string t = Last("/");
  EXPECT_EQ(t.rfind("/?qt=car&sy=1&sn=", 0), 0u) << t;
  EXPECT_NE(t.find("&wp={\"type\":2,\"keyword\":\"%E5%8C%97%E4%BA%AC%E5%8A%A8%E7%89%A9%E5%9B%AD\"}|{\"type\":2,"
                   "\"keyword\":\"%E9%9B%8D%E5%92%8C%E5%AE%AB\"}&wpc=131%7C&a%20b=x%26y%20%E4%B8%AD&ie=utf-8"),
            std::string::npos)
      << t;
  EXPECT_EQ(t.find("&empty="), std::string::npos);
  EXPECT_NE(t.find("&version=3&route_traffic=1&tick=77&mb="), std::string::npos) << t;

  const CVBundle* r = control->GetSearchResult(20);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->GetInt(K("result_type")), 20);
  EXPECT_EQ(r->GetBundleArray(K("waypoints"))->GetSize(), 2);
  EXPECT_EQ(Utf8(r->GetBundle(K("end_point"))->GetString(K("name"))), "国贸");
  const CVBundle* legs = r->GetBundle(K("routes"))->GetBundle(K("legs"));
  // Two waypoints split the route into three legs, so stepcnts has three entries.
  EXPECT_EQ(legs->GetBundleArray(K("stepcnts"))->GetSize(), 3);
  EXPECT_GT(legs->GetInt(K("distance")), 5000);
  EXPECT_EQ(Utf8(r->GetBundle(K("taxi"))->GetString(K("start_price"))), "13");

  // The same request again: from the cache, announced all the same.
  const size_t hits = server.RequestsFor("/").size();
  ASSERT_EQ(control->CarRouteSearch(params), 1);
  ASSERT_TRUE(log.WaitFor(2));
  EXPECT_EQ(log.messages[1].code, 20);
  EXPECT_EQ(server.RequestsFor("/").size(), hits);
}

TEST_F(RouteControlTest, RouteErrorsKeepTheOldResult) {
  MessageLog log;
  CVBundle foot = Route(ByUid("天安门"), ByUid("王府井步行街"));
  CVBundle bound;
  // The map bound's level is left out because a cityid is present, so no &l= is sent.
  bound.SetInt(K("level"), 12);
  foot.SetBundle(K("mapbound"), bound);
  foot.SetString(K("cityid"), CVString("131"));
  // st_cityid goes out percent-encoded as sc, after c.
  foot.SetString(K("st_cityid"), CVString(u"北京"));
  ASSERT_EQ(control->FootRouteSearch(foot), 1);
  ASSERT_TRUE(log.WaitFor(1));
  // 31 is the walking result type.
  ASSERT_EQ(log.messages[0].code, 31);
  // The city wins over the bound; only the car and foot send their cities.
  const std::string t = Last("/");
  EXPECT_EQ(t.rfind("/?qt=walk2&sn=", 0), 0u) << t;
  EXPECT_NE(t.find("}&c=131&sc=%E5%8C%97%E4%BA%AC&ie=utf-8"), std::string::npos) << t;
  EXPECT_EQ(t.find("&l="), std::string::npos) << t;
  // This distance is the reference the last check compares against.
  const int distance = control->GetSearchResult(31)->GetBundle(K("routes"))->GetBundle(K("legs"))->GetInt(K("distance"));
  EXPECT_GT(distance, 0);

  CVBundle far;
  far.SetInt(K("type"), 1);
  // A point 300000 units east of the start has no route, which gives code 2 and status 14.
  far.SetDouble(K("x"), Poi("天安门").point.x + 300000);
  far.SetDouble(K("y"), Poi("天安门").point.y);
  ASSERT_EQ(control->CarRouteSearch(Route(ByUid("天安门"), far)), 1);
  ASSERT_TRUE(log.WaitFor(2));
  EXPECT_EQ(log.messages[1].code, 2);
  EXPECT_EQ(log.messages[1].status, 14u);

  testserver::Route seven;
  seven.body = R"({"result":{"type":20,"error":7}})";
  // Every later car request on "/" now gets a result of error 7, which reports status 11.
  server.SetRootKind("car", [seven](const testserver::Request&) { return seven; });
  ASSERT_EQ(control->CarRouteSearch(Route(ByUid("天安门"), ByUid("国贸"))), 1);
  ASSERT_TRUE(log.WaitFor(3));
  EXPECT_EQ(log.messages[2].code, 2);
  EXPECT_EQ(log.messages[2].status, 11u);
  // No car search in this test succeeded, so the bundle read under 20 still holds the walk's legs.
  // A failure leaves the stored result untouched.
  EXPECT_EQ(control->GetSearchResult(20)->GetBundle(K("routes"))->GetBundle(K("legs"))->GetInt(K("distance")), distance);
}

TEST_F(RouteControlTest, TransitPlansComeBackWithTheirVehicles) {
  MessageLog log;
  // Strategy 3 goes out as sy=0, which the parser reads back as plankind 3.
  ASSERT_EQ(control->BusRouteSearch(Route(ByUid("西单站"), ByUid("雍和宫"), 3)), 1);
  ASSERT_TRUE(log.WaitFor(1));
  ASSERT_EQ(log.messages[0].code, 14);
  EXPECT_EQ(log.messages[0].status, 0u);
  const CVBundle* r = control->GetSearchResult(14);
  EXPECT_EQ(r->GetInt(K("plankind")), 3);
  EXPECT_TRUE(r->GetBool(K("have_subway")));
  const CVBundleArray* routes = r->GetBundleArray(K("routes"));
  ASSERT_NE(routes, nullptr);
  // The number of plans returned equals the "total" the answer claims.
  EXPECT_EQ(routes->GetSize(), r->GetInt(K("total")));
  int rides = 0;
  // Each group in the first plan's steps holds a busline array; the group's first member's type
  // tells its kind, and 3 marks a ride.
  const CVBundleArray* groups = (*routes)[0].GetBundle(K("legs"))->GetBundleArray(K("steps"));
  for (int i = 0; i < groups->GetSize(); ++i) {
    const CVBundle& step = (*(*groups)[i].GetBundleArray(K("busline")))[0];
    if (step.GetInt(K("type")) != 3) continue;
    ++rides;
    EXPECT_GT(step.GetBundle(K("vehicle"))->GetInt(K("stop_num")), 0);
  }
  EXPECT_EQ(rides, 2);
}

TEST_F(RouteControlTest, AmbiguousKeywordsReachThePoiEngineAsType23) {
  // calls is reset because the static counter may still hold values from earlier tests.
  SpyPoi::calls = 0;
  // The control is released and the components restarted with SpyPoi's factory, so the new control
  // parses POI answers through the spy.
  control->Release();
  StartComponents(true, &SpyPoi::Create);
  control = MakeControl();
  ASSERT_NE(control, nullptr);
  ASSERT_EQ(control->CarRouteSearch(Route(ByUid("天安门"), ByKeyword("医院"))), 1);
  // Runs the main loop until the spy has seen an answer, for at most 10 seconds.
  ASSERT_TRUE(RunLoop::Main().RunUntil([&] { return SpyPoi::calls > 0; }, std::chrono::seconds(10)));
  EXPECT_EQ(SpyPoi::calls.load(), 1);
  EXPECT_EQ(SpyPoi::lastType.load(), 23);
  // The default components are restored and control is nulled, so TearDown has nothing left to
  // release.
  control->Release();
  control = nullptr;
  StartComponents(true);
}

TEST_F(RouteControlTest, AmbiguousKeywordsComeBackAsRouteAddresses) {
  MessageLog log;
  // The keyword 医院 matches many places, so the car search answers with route addresses (23)
  // instead of a route.
  ASSERT_EQ(control->CarRouteSearch(Route(ByUid("天安门"), ByKeyword("医院"))), 1);
  ASSERT_TRUE(log.WaitFor(1));
  EXPECT_EQ(log.messages[0].code, 23);
  EXPECT_EQ(log.messages[0].status, 0u);
  const CVBundle* r = control->GetSearchResult(23);
  ASSERT_NE(r, nullptr);
  const CVBundle* info = r->GetBundle(K("address_info"));
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(info->GetBool(K("have_stprio")));
  // The start is given by uid, so there is one start candidate, while the keyword end yields ten
  // candidates.
  EXPECT_EQ(info->GetInt(K("st_count")), 1);
  EXPECT_EQ(info->GetInt(K("en_count")), 10);
  EXPECT_EQ(Utf8(info->GetString(K("en_keyword"))), "医院");
  const CVBundleArray* ends = r->GetBundleArray(K("endpoints"));
  ASSERT_NE(ends, nullptr);
  EXPECT_NE(Utf8((*ends)[0].GetString(K("name"))).find("医院"), std::string::npos);
}

TEST_F(RouteControlTest, PlaceDetailTwiceAsksOnceAndHandsTheSameText) {
  const Feature& tam = Poi("天安门");
  MessageLog log;
  ASSERT_EQ(control->PlaceDetailSearch(CVString(tam.uid.c_str())), 1);
  ASSERT_TRUE(log.WaitFor(1));
  // The text is copied now so that it can be compared with what the second, cached search hands
  // back.
  const std::string first = control->GetPlaceDetailResult(46);
  ASSERT_EQ(control->PlaceDetailSearch(CVString(tam.uid.c_str())), 1);
  ASSERT_TRUE(log.WaitFor(2));
  for (const auto& m : log.messages) {
    EXPECT_EQ(m.code, 46);
    EXPECT_EQ(m.status, 0u);
  }
  EXPECT_EQ(server.RequestsFor("/sdkws/place/v2/detail").size(), 1u);
  EXPECT_EQ(control->GetPlaceDetailResult(46), first);
  EXPECT_NE(first.find("\"name\":\"天安门\""), std::string::npos) << first;
  const std::string t = Last("/sdkws/place/v2/detail");
  // The request carries an empty token, output=json and scope=2.
  EXPECT_EQ(t.rfind("/sdkws/place/v2/detail?uid=" + tam.uid + "&token=&output=json&scope=2&mb=", 0), 0u) << t;
  // An unknown place is still a stored answer (the reader finds status 1).
  ASSERT_EQ(control->PlaceDetailSearch(CVString("nope")), 1);
  ASSERT_TRUE(log.WaitFor(3));
  EXPECT_EQ(log.messages[2].code, 46);
  EXPECT_NE(std::string(control->GetPlaceDetailResult(46)).find("\"status\":1"), std::string::npos);
}

TEST_F(RouteControlTest, BusLineWithItsNextVehicles) {
  const mapdata::TransitLine& line = transit_->lines().front();
  CVBundle extra;
  extra.SetString(K("k"), CVString(u"v w"));
  MessageLog log;
  // The extra bundle is appended to the query, encoded as k=v%20w.
  ASSERT_EQ(control->BusLineDetailSearch(CVString("131"), CVString(line.uid.c_str()), &extra), 1);
  ASSERT_TRUE(log.WaitFor(1));
  EXPECT_EQ(log.messages[0].code, 18);
  EXPECT_EQ(log.messages[0].status, 0u);
  const std::string t = Last("/");
  EXPECT_EQ(t.rfind("/?qt=bsl&rt_info=1&ie=utf-8&oue=0&c=131&uid=" + line.uid + "&t=", 0), 0u) << t;
  EXPECT_NE(t.find("&k=v%20w&mb="), std::string::npos) << t;
  const CVBundle* r = control->GetSearchResult(18);
  const CVBundle& found = (*r->GetBundleArray(K("details")))[0];
  EXPECT_EQ(Utf8(found.GetString(K("name"))), line.name);
  const CVBundleArray* stations = found.GetBundleArray(K("stations"));
  ASSERT_EQ(stations->GetSize(), static_cast<int>(line.stations.size()));
  // The first station's next vehicle comes no later than the line's headway.
  EXPECT_LE((*stations)[0].GetBundle(K("rt_info"))->GetBundle(K("next_vehicle"))->GetInt(K("remain_time")),
            line.headway);
  // An unknown line: the answer has no "content".
  ASSERT_EQ(control->BusLineDetailSearch(CVString("131"), CVString("nope"), nullptr), 1);
  ASSERT_TRUE(log.WaitFor(2));
  // An unknown line gives code 3 and status 3, the same pair the engine tests show for bus line
  // failures.
  EXPECT_EQ(log.messages[1].code, 3);
  EXPECT_EQ(log.messages[1].status, 3u);
}

TEST_F(RouteControlTest, ShareLinksGoOutAndResolve) {
  MessageLog log;
  // The coordinates are truncated into geo=1000|2000, and the empty fourth argument leaves cnt=
  // empty.
  ASSERT_EQ(control->LocationShareUrlSearch(1000.9, 2000.1, CVString(u"天安门"), CVString("")), 1);
  ASSERT_TRUE(log.WaitFor(1));
  EXPECT_EQ(Last("/ps").rfind("/ps?qt=cs&geo=1000|2000&t=%E5%A4%A9%E5%AE%89%E9%97%A8&cnt=&mb=", 0), 0u) << Last("/ps");
  // Outside the service's map: "error", reported with the result type.
  EXPECT_EQ(log.messages[0].code, 500);
  EXPECT_EQ(log.messages[0].status, 3u);

  const Feature& tam = Poi("天安门");
  ASSERT_EQ(control->LocationShareUrlSearch(tam.point.x, tam.point.y, CVString(u"天安门"), CVString(u"长安街")), 1);
  ASSERT_TRUE(log.WaitFor(2));
  ASSERT_EQ(log.messages[1].status, 0u);
  // A success stores the short link under 500 as "url".
  std::string link = Utf8(control->GetSearchResult(500)->GetString(K("url")));
  const std::string prefix = server.Url("/u/");
  ASSERT_EQ(link.rfind(prefix, 0), 0u) << link;
  // The prefix ends in "/u/", so cutting prefix.size() - 3 characters keeps the path that starts
  // with "/u/".
  std::string answer = RawGet(server.Port(), link.substr(prefix.size() - 3));
  EXPECT_EQ(answer.rfind("HTTP/1.1 302", 0), 0u) << answer;
  EXPECT_NE(answer.find("/s?tn=Location&geo="), std::string::npos) << answer;

  // A place: a POST to "/" with the tail, the page address in its form.
  EXPECT_EQ(control->PoiDetailShareUrlSearch(CVString("")), 0);
  ASSERT_EQ(control->PoiDetailShareUrlSearch(CVString(tam.uid.c_str())), 1);
  ASSERT_TRUE(log.WaitFor(3));
  ASSERT_EQ(log.messages[2].status, 0u);
  const auto posts = server.Requests();
  const testserver::Request& post = posts.back();
  EXPECT_EQ(post.method, "POST");
  // The form is posted to "/" with only &mb= in the target.
  EXPECT_EQ(post.target.rfind("/&mb=", 0), 0u) << post.target;
  EXPECT_NE(mapservice::DecodeQuery(post.body)["url"].find("/s?tn=Detail&pid=" + tam.uid + "&smsf=3&mb="),
            std::string::npos)
      << post.body;
  link = Utf8(control->GetSearchResult(500)->GetString(K("url")));
  answer = RawGet(server.Port(), link.substr(prefix.size() - 3));
  const size_t at = answer.find("Location: ");
  ASSERT_NE(at, std::string::npos) << answer;
  // "Location: " is 10 characters long, so the header value runs from at + 10 up to the next CRLF.
  const std::string page = answer.substr(at + 10, answer.find("\r\n", at) - at - 10);
  // The redirect target drops the smsf and mb parameters that the posted page address carried.
  EXPECT_EQ(page, server.Url("/s?tn=Detail&pid=" + tam.uid));
  EXPECT_NE(RawGet(server.Port(), page.substr(server.Url("").size())).find("<h1>天安门</h1>"), std::string::npos);

  // An unknown uid still sends a request, but its answer is reported with status 3.
  ASSERT_EQ(control->PoiDetailShareUrlSearch(CVString("nope")), 1);
  ASSERT_TRUE(log.WaitFor(4));
  EXPECT_EQ(log.messages[3].code, 500);
  EXPECT_EQ(log.messages[3].status, 3u);

  // The page's host is a setting of its own.
  PlatformSettings s = Settings::Get();
  // SetUp clears this host again, so the change lasts only for this test.
  s.mobileWebHost = "http://web.test:81/";
  Settings::Set(s);
  ASSERT_EQ(control->PoiDetailShareUrlSearch(CVString(tam.uid.c_str())), 1);
  ASSERT_TRUE(log.WaitFor(5));
  EXPECT_EQ(mapservice::DecodeQuery(server.Requests().back().body)["url"].rfind(
                "http://web.test:81/s?tn=Detail&pid=" + tam.uid + "&smsf=3&mb=", 0),
            0u);
  link = Utf8(control->GetSearchResult(500)->GetString(K("url")));
  EXPECT_NE(RawGet(server.Port(), link.substr(prefix.size() - 3))
                .find("Location: http://web.test:81/s?tn=Detail&pid=" + tam.uid + "\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace _zerva_framework
