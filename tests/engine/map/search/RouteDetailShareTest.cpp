// The route-plan, detail and share engines' parsers and their messages, on
// answers written as the service sends them.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "engine/map/search/CommonToolSearch.h"
#include "engine/map/search/DetailSearch.h"
#include "engine/map/search/RoutePlanSearch.h"
#include "tests/engine/map/search/SearchTestSupport.h"

namespace _zerva_framework {
namespace {

using _zerva_vi::CVBundleArray;
using _zerva_vi::CVDoubleArray;
using searchtest::RunParse;
using searchtest::Utf8;

// Wraps a C string as the CVString key that the bundle getters take.
CVString K(const char* k) { return CVString(k); }

// Creates an engine through its factory and expects 0. Init gets no client and no control, so
// parsing works but requests cannot be sent.
template <class Engine>
Engine* Make(const char16_t* iid) {
  IVInterface* out = nullptr;
  EXPECT_EQ(Engine::CreateComponent(CVString(iid), &out), 0);
  auto* engine = static_cast<Engine*>(out);
  engine->Init(nullptr, nullptr);
  return engine;
}

// Pending run-loop tasks are discarded before and after each test, so no message from one test is
// delivered in another.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _zerva_vi::VosGlobalInit();
    RunLoop::Main().DiscardAll();
  }
  void TearDown() override { RunLoop::Main().DiscardAll(); }
};

// A car answer: the parts the fixtures vary are spliced in.
std::string CarAnswer(const std::string& result, const std::string& content) {
  return R"({"result":{"type":20,"error":0,"total":1,"sy":1)" + result +
         R"(},"current_city":{"code":131,"name":"北京市"},"content":{)" + content + "}}";
}
// Two legs with 3 and 2 steps, giving totals of 150 distance and 15 duration. The first step's
// pois list holds an object and the number 7; the parser drops the number.
const char* const kTwoLegs = R"("routes":[{"legs":[
   {"distance":100,"duration":10,"steps":[{"distance":40,"instructions":"沿长安街行驶40米","path":"p1","start_location":"s","turn":1,
        "pois":[{"location":"l","type":3,"name":"收费站","detail":{"instructions":"i","position":2,"speed":"60"}},7]},
      {"distance":30},{"distance":30}]},
   {"distance":50,"duration":5,"steps":[{"distance":20},{"distance":30}]}]}])";

TEST_F(EngineTest, CarAnswerReadsCitiesEndsLegsAndTaxi) {
  CRoutePlanSearch* engine = Make<CRoutePlanSearch>(kRoutePlanSearchInterface);
  const std::string taxi = R"J(,"taxi":{"remark":"r","distance":9,"duration":8,"detail":[
      {"desc":"夜间(23:00-05:00)","start_price":"14","km_price":"3.0","total_price":"40"},
      {"desc":"白天(05:00-23:00)","start_price":"13","km_price":"2.3","total_price":"30"}]})J";
  // In end_city and end, the last object is the end and the objects before it become waypoints.
  // The string "x" and the end entry without bus_stop are dropped, which leaves A and B as cities
  // and W1 as the only waypoint.
  const std::string answer = CarAnswer(
      R"(,"start_city":{"code":131,"cname":"北京市"},
         "end_city":[{"code":1,"cname":"A"},"x",{"code":2,"cname":"B"},{"code":3,"cname":"C"}],
         "start":{"bus_stop":0,"uid":"u0","wd":"起点","pt":"g0"},
         "end":[{"bus_stop":1,"uid":"u1","wd":"W1"},{"wd":"no bus_stop"},{"bus_stop":0,"uid":"u2","wd":"终点"}])",
      std::string(kTwoLegs) + taxi);
  // RunParse returns the posted message as a (code, status) pair; (20, 0) is a successful car
  // parse.
  EXPECT_EQ(RunParse(engine, 20, answer), std::make_pair(20, 0ul));
  const CVBundle* r = engine->GetResult();
  EXPECT_EQ(r->GetInt(K("result_type")), 20);
  // Strategy and plankind both follow sy 1.
  EXPECT_EQ(r->GetInt(K("strategy")), 1);
  EXPECT_EQ(r->GetInt(K("plankind")), 1);
  EXPECT_EQ(Utf8(r->GetBundle(K("current_city"))->GetString(K("name"))), "北京市");
  const CVBundleArray* through = r->GetBundleArray(K("waypoint_citys"));
  ASSERT_NE(through, nullptr);
  ASSERT_EQ(through->GetSize(), 2);
  EXPECT_EQ(Utf8((*through)[1].GetString(K("name"))), "B");
  EXPECT_EQ(r->GetBundle(K("end_city"))->GetInt(K("code")), 3);
  EXPECT_EQ(Utf8(r->GetBundle(K("start_point"))->GetString(K("name"))), "起点");
  ASSERT_EQ(r->GetBundleArray(K("waypoints"))->GetSize(), 1);
  EXPECT_TRUE((*r->GetBundleArray(K("waypoints")))[0].GetBool(K("bus_stop")));
  EXPECT_EQ(Utf8(r->GetBundle(K("end_point"))->GetString(K("uid"))), "u2");

  const CVBundle* legs = r->GetBundle(K("routes"))->GetBundle(K("legs"));
  EXPECT_EQ(legs->GetInt(K("distance")), 150);
  EXPECT_EQ(legs->GetInt(K("duration")), 15);
  const CVBundleArray* steps = legs->GetBundleArray(K("steps"));
  // The steps of both legs are flattened into one array, and stepcnts keeps the per-leg counts 3
  // and 2 so that it can be split again.
  ASSERT_EQ(steps->GetSize(), 5);
  const CVBundleArray* counts = legs->GetBundleArray(K("stepcnts"));
  ASSERT_EQ(counts->GetSize(), 2);
  EXPECT_EQ((*counts)[0].GetInt(K("stepcnt")), 3);
  EXPECT_EQ((*counts)[1].GetInt(K("stepcnt")), 2);
  const CVBundle& first = (*steps)[0];
  EXPECT_EQ(Utf8(first.GetString(K("description"))), "沿长安街行驶40米");
  EXPECT_EQ(Utf8(first.GetString(K("start_loc"))), "s");
  EXPECT_EQ(first.GetInt(K("turn")), 1);
  ASSERT_EQ(first.GetBundleArray(K("pois"))->GetSize(), 1);
  EXPECT_EQ(Utf8((*first.GetBundleArray(K("pois")))[0].GetBundle(K("detail"))->GetString(K("speed"))), "60");

  // No "traffic" object: an empty record. The day tariff, listed second, is taken.
  EXPECT_NE(r->GetBundle(K("traffic")), nullptr);
  const CVBundle* t = r->GetBundle(K("taxi"));
  // The top-level prices come from the chosen day tariff, and detail keeps only that one entry.
  EXPECT_EQ(Utf8(t->GetString(K("total_price"))), "30");
  EXPECT_EQ(Utf8(t->GetString(K("km_price"))), "2.3");
  ASSERT_EQ(t->GetBundleArray(K("detail"))->GetSize(), 1);
  EXPECT_EQ(Utf8((*t->GetBundleArray(K("detail")))[0].GetString(K("desc"))), "白天(05:00-23:00)");
  engine->Release();
}

TEST_F(EngineTest, CarTrafficAndRoutesRecordsFailAlone) {
  CRoutePlanSearch* engine = Make<CRoutePlanSearch>(kRoutePlanSearchInterface);
  struct Case {
    const char* what;
    std::string content;
    bool traffic;
    bool haveIts;
    bool routes;
  };
  // Wraps the traffic steps after kTwoLegs, so the routes record is always valid in these cases.
  auto traffic = [](const std::string& steps) {
    return std::string(kTwoLegs) + R"(,"traffic":{"routes":[{"digest":"d","legs":[{"steps":[)" + steps + "]}]}]}";
  };
  // Traffic is kept only when end and status are number arrays of equal length, or single numbers;
  // haveIts needs a nonzero status. A broken routes record drops only routes, and traffic then
  // stays as an empty record.
  const Case cases[] = {
      {"arrays", traffic(R"({"end":[10,20],"status":[0,2]})"), true, true, true},
      {"all smooth", traffic(R"({"end":[10],"status":[0]},{"x":1})"), true, false, true},
      {"numbers", traffic(R"({"end":5,"status":3})"), true, false, true},
      {"lengths 2 and 1", traffic(R"({"end":[10,20],"status":[0]})"), false, false, true},
      {"not a number", traffic(R"({"end":[10,"a"],"status":[0,1]})"), false, false, true},
      {"no step at all", traffic(R"({"x":1})"), false, false, true},
      {"mixed shapes", traffic(R"({"end":[1],"status":2})"), false, false, true},
      {"a leg without steps", R"("routes":[{"legs":[{"steps":[{}]},{"distance":1}]}])", true, false, false},
      {"a step not an object", R"("routes":[{"legs":[{"steps":[{},3]}]}])", true, false, false},
      {"no routes", R"("x":1)", true, false, false},
  };
  for (const Case& c : cases) {
    // Every case parses as a success, so a bad sub-record costs only that record.
    EXPECT_EQ(RunParse(engine, 20, CarAnswer("", c.content)), std::make_pair(20, 0ul)) << c.what;
    const CVBundle* r = engine->GetResult();
    EXPECT_EQ(r->GetBundle(K("routes")) != nullptr, c.routes) << c.what;
    const CVBundle* t = r->GetBundle(K("traffic"));
    ASSERT_EQ(t != nullptr, c.traffic) << c.what;
    // An empty traffic record has no legs, so its contents are checked only when they exist.
    if (t && t->ContainsKey(K("legs"))) {
      EXPECT_EQ(t->GetBool(K("haveits")) != 0, c.haveIts) << c.what;
      const CVBundleArray* steps = t->GetBundle(K("legs"))->GetBundleArray(K("steps"));
      EXPECT_EQ(Utf8(t->GetString(K("digest"))), "d");
      if (std::string(c.what) == "arrays") {
        const CVDoubleArray* end = (*steps)[0].GetDoubleArray(K("end"));
        ASSERT_EQ(end->GetSize(), 2);
        EXPECT_EQ((*end)[1], 20.0);
        EXPECT_EQ((*(*steps)[0].GetDoubleArray(K("status")))[1], 2.0);
      }
      if (std::string(c.what) == "numbers") {
        // A single number for status reads back as a one-element array holding 0.0, and haveits
        // stays false.
        EXPECT_EQ((*(*steps)[0].GetDoubleArray(K("status")))[0], 0.0);
      }
    }
  }
  engine->Release();
}

TEST_F(EngineTest, RouteErrorsAndFailuresKeepThePreviousResult) {
  CRoutePlanSearch* engine = Make<CRoutePlanSearch>(kRoutePlanSearchInterface);
  ASSERT_EQ(RunParse(engine, 20, CarAnswer("", kTwoLegs)), std::make_pair(20, 0ul));
  struct Case {
    int type;
    std::string answer;
    int code;
    unsigned long status;
  };
  // Each error maps to code 2 with a status: 4 on car or walk and 1 on transit give 14; 7, and 4
  // on transit, give 11. An address answer without error gives 3.
  const Case cases[] = {
      {20, R"({"result":{"type":20,"error":4}})", 2, 14},
      {31, R"({"result":{"type":31,"error":4}})", 2, 14},
      {14, R"({"result":{"type":14,"error":1}})", 2, 14},
      {20, R"({"result":{"type":20,"error":7}})", 2, 11},
      {14, R"({"result":{"type":14,"error":4}})", 2, 11},
      {23, R"({"result":{"type":23}})", 2, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunParse(engine, c.type, c.answer), std::make_pair(c.code, c.status)) << c.answer;
    // None of the errors replaces the stored 150 from the first parse.
    EXPECT_EQ(engine->GetResult()->GetBundle(K("routes"))->GetBundle(K("legs"))->GetInt(K("distance")), 150);
  }
  // A parse failure (no "content") reports 3 and leaves a partial result.
  EXPECT_EQ(RunParse(engine, 20, R"({"result":{"type":20,"total":2}})"), std::make_pair(2, 3ul));
  // Fields read before the failure stay in the result.
  EXPECT_EQ(engine->GetResult()->GetInt(K("total")), 2);
  // Leg sums saturate.
  EXPECT_EQ(RunParse(engine, 31, CarAnswer("", R"("routes":[{"legs":[{"distance":2000000000,"duration":-2000000000,"steps":[{}]},
       {"distance":2000000000,"duration":-2000000000,"steps":[{}]}]}])")),
            std::make_pair(31, 0ul));
  const CVBundle* legs = engine->GetResult()->GetBundle(K("routes"))->GetBundle(K("legs"));
  EXPECT_EQ(legs->GetInt(K("distance")), INT_MAX);
  EXPECT_EQ(legs->GetInt(K("duration")), INT_MIN);
  // ClearResult leaves a bundle without even result_type, where an empty record was the result
  // before.
  engine->ClearResult();
  EXPECT_FALSE(engine->GetResult()->ContainsKey(K("result_type")));
  engine->Release();
}

TEST_F(EngineTest, TransitAnswerReadsPlansGroupsAndVehicles) {
  CRoutePlanSearch* engine = Make<CRoutePlanSearch>(kRoutePlanSearchInterface);
  const std::string answer = R"({"result":{"type":14,"error":0,"total":2,"sy":2,
      "start":{"bus_stop":0,"wd":"西单","pt":"a"},"end":{"bus_stop":1,"wd":"国贸","pt":"b"}},
    "content":{"routes":[
      {"legs":[{"start_location":"s","end_location":"e","distance":900,"duration":600,"steps":[
        [{"type":5,"distance":100,"instructions":"步行100米","path":"w"}],
        [{"type":3,"vehicle":{"name":"地铁1号线","uid":"L1","type":1,"stop_num":7,"total_price":4,
            "next_bus_info":{"remain_time":60,"remain_dis":500,"remain_stops":2}}},
         {"type":3,"vehicle":{"name":"1路","type":0}}],
        [],
        {"not":"a group"},
        [7]]}]},
      {"legs":"not an array"},
      {"legs":[3]},
      {"legs":[{"steps":[]}]}],
    "taxi":{"detail":[{"desc":"全天","total_price":"22"}]}}})";
  // Of the four plans only two survive, and in the first plan the empty group and the object group
  // are dropped. [7] stays as a group whose member is an empty record.
  EXPECT_EQ(RunParse(engine, 14, answer), std::make_pair(14, 0ul));
  const CVBundle* r = engine->GetResult();
  EXPECT_EQ(r->GetInt(K("plankind")), 4);
  EXPECT_TRUE(r->GetBool(K("have_subway")));
  EXPECT_TRUE(r->GetBundle(K("end_point"))->GetBool(K("bus_stop")));
  const CVBundleArray* routes = r->GetBundleArray(K("routes"));
  ASSERT_EQ(routes->GetSize(), 2);
  const CVBundle* leg = (*routes)[0].GetBundle(K("legs"));
  // The leg's duration is stored as time and start_location as start_geo.
  EXPECT_EQ(leg->GetInt(K("time")), 600);
  EXPECT_EQ(Utf8(leg->GetString(K("start_geo"))), "s");
  const CVBundleArray* groups = leg->GetBundleArray(K("steps"));
  ASSERT_EQ(groups->GetSize(), 3);  // the empty group and the non-array are left out
  EXPECT_EQ(Utf8((*(*groups)[0].GetBundleArray(K("busline")))[0].GetString(K("path_geo"))), "w");
  const CVBundleArray* ride = (*groups)[1].GetBundleArray(K("busline"));
  ASSERT_EQ(ride->GetSize(), 2);
  const CVBundle* v = (*ride)[0].GetBundle(K("vehicle"));
  EXPECT_EQ(Utf8(v->GetString(K("name"))), "地铁1号线");
  EXPECT_EQ(v->GetInt(K("stop_num")), 7);
  EXPECT_EQ(v->GetInt(K("remain_dis")), 500);
  // A member that is not an object gives an empty record.
  EXPECT_FALSE((*(*groups)[2].GetBundleArray(K("busline")))[0].ContainsKey(K("type")));
  EXPECT_FALSE((*routes)[1].GetBundle(K("legs"))->ContainsKey(K("steps")));
  EXPECT_EQ(Utf8(r->GetBundle(K("taxi"))->GetString(K("total_price"))), "22");

  struct Case {
    int sy;
    int plankind;
  };
  // sy 2, 3 and 4 give plankind 4, 5 and 6; every other sy, negative included, gives 3.
  for (const Case& c : {Case{0, 3}, Case{1, 3}, Case{2, 4}, Case{3, 5}, Case{4, 6}, Case{9, 3}, Case{-1, 3}}) {
    RunParse(engine, 14, R"({"result":{"sy":)" + std::to_string(c.sy) + R"(},"content":{"routes":[]}})");
    EXPECT_EQ(engine->GetResult()->GetInt(K("plankind")), c.plankind) << c.sy;
  }
  // A missing "result", or routes given as an object, gives (2, 3).
  EXPECT_EQ(RunParse(engine, 14, R"({"content":{"routes":[]}})"), std::make_pair(2, 3ul));
  EXPECT_EQ(RunParse(engine, 14, R"({"result":{},"content":{"routes":{}}})"), std::make_pair(2, 3ul));
  engine->Release();
}

TEST_F(EngineTest, PointTextsAndStrategies) {
  struct Case {
    int type;
    const char* uid;
    const char16_t* keyword;
    double x, y;
    const char* text;  // null: refused
  };
  // Type 1 sends truncated coordinates (-1.9 becomes -1) and drops an empty keyword. Type 0 sends
  // the uid, type 2 sends uid and keyword, all percent-encoded; the other types are refused.
  const Case cases[] = {
      {1, "", u"天安门", 1000.9, 2000.2, R"({"type":1,"keyword":"%E5%A4%A9%E5%AE%89%E9%97%A8","xy":"1000,2000"})"},
      {1, "", u"", -1.9, 0, R"({"type":1,"xy":"-1,0"})"},
      {0, "a b&c", u"", 5, 5, R"({"type":0,"uid":"a%20b%26c"})"},
      {2, "u1", u"a b", 0, 0, R"({"type":2,"uid":"u1","keyword":"a%20b"})"},
      {3, "", u"x", 0, 0, nullptr},
      {-1, "", u"x", 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    CVBundle p;
    p.SetInt(K("type"), c.type);
    p.SetString(K("uid"), CVString(c.uid));
    p.SetString(K("keyword"), CVString(c.keyword));
    p.SetDouble(K("x"), c.x);
    p.SetDouble(K("y"), c.y);
    CVString text;
    EXPECT_EQ(CRoutePlanSearch::PointText(p, text), c.text != nullptr) << c.type;
    if (c.text) {
      EXPECT_EQ(Utf8(text), c.text);
    }
  }
  // Bus strategies 4, 5 and 6 give 2, 3 and 4, and anything else gives 0. Car strategy -1 gives 3,
  // 0 to 2 pass through, and anything else gives 0.
  const int bus[][2] = {{3, 0}, {4, 2}, {5, 3}, {6, 4}, {0, 0}, {7, 0}};
  for (const auto& b : bus) EXPECT_EQ(CRoutePlanSearch::BusStrategy(b[0]), b[1]) << b[0];
  const int car[][2] = {{-1, 3}, {0, 0}, {1, 1}, {2, 2}, {3, 0}, {-2, 0}};
  for (const auto& c : car) EXPECT_EQ(CRoutePlanSearch::CarStrategy(c[0]), c[1]) << c[0];
}

TEST_F(EngineTest, BusLineAnswers) {
  CDetailSearch* engine = Make<CDetailSearch>(kDetailSearchInterface);
  const std::string answer = R"({"result":{"type":18,"total":1},"current_city":{"code":131},"content":[
      {"name":"地铁1号线","uid":"L1","isMonTicket":1,"maxPrice":6,"startTime":"05:10","endTime":"23:15","geo":"g",
       "stations":[{"name":"苹果园站","uid":"s1","geo":"p","rt_info":{"next_vehicle":{"remain_time":60,"remain_dist":300,"remain_stops":1}}},
                   {"name":"古城站","uid":"s2","rt_info":{"other":{}}}, 5]},
      "not a line"]})";
  // content holds one line and a string. count is 2, the array's size, while details keeps only
  // the object.
  EXPECT_EQ(RunParse(engine, 18, answer), std::make_pair(18, 0ul));
  const CVBundle* r = engine->GetResult(18);
  EXPECT_EQ(r->GetInt(K("result_type")), 18);
  EXPECT_EQ(r->GetInt(K("count")), 2);
  EXPECT_EQ(r->GetInt(K("total")), 1);
  const CVBundleArray* lines = r->GetBundleArray(K("details"));
  ASSERT_EQ(lines->GetSize(), 1);
  const CVBundle& line = (*lines)[0];
  EXPECT_TRUE(line.GetBool(K("ismonticket")));
  EXPECT_EQ(line.GetInt(K("maxprice")), 6);
  EXPECT_EQ(Utf8(line.GetString(K("starttime"))), "05:10");
  const CVBundleArray* stations = line.GetBundleArray(K("stations"));
  // The number 5 is dropped from the stations, and an rt_info without next_vehicle leaves the
  // station without rt_info.
  ASSERT_EQ(stations->GetSize(), 2);
  EXPECT_EQ((*stations)[0].GetBundle(K("rt_info"))->GetBundle(K("next_vehicle"))->GetInt(K("remain_dist")), 300);
  EXPECT_FALSE((*stations)[1].ContainsKey(K("rt_info")));

  // An error, a missing result or a type other than 18 all give (3, 3), and no result is stored
  // under type 6.
  EXPECT_EQ(RunParse(engine, 18, R"({"result":{"type":18,"error":1,"total":0}})"), std::make_pair(3, 3ul));
  EXPECT_EQ(RunParse(engine, 18, R"({"content":[]})"), std::make_pair(3, 3ul));
  EXPECT_EQ(RunParse(engine, 6, answer), std::make_pair(3, 3ul));
  EXPECT_EQ(engine->GetResult(6), nullptr);
  engine->Release();
}

TEST_F(EngineTest, PlaceDetailTextIsASnapshotThatOutlivesTheNextAnswer) {
  CDetailSearch* engine = Make<CDetailSearch>(kDetailSearchInterface);
  EXPECT_EQ(engine->GetPlaceDetail(46), nullptr);
  searchtest::MessageLog log;
  int type = 46;
  const std::string first = R"({"status":0,"result":{"name":"天安门"}})";
  // Each stored answer replaces the one kept under 46, and the call returns 1.
  EXPECT_EQ(engine->StorePlaceDetail(&type, first.data(), static_cast<int>(first.size())), 1);
  const char* text = engine->GetPlaceDetail(46);
  ASSERT_NE(text, nullptr);
  // The socket thread's next answer does not free what the reader holds.
  const std::string second = "{\"status\":1}";
  EXPECT_EQ(engine->StorePlaceDetail(&type, second.data(), static_cast<int>(second.size())), 1);
  // The pointer taken before the second store still holds the first text.
  EXPECT_EQ(std::string(text), first);
  EXPECT_EQ(std::string(engine->GetPlaceDetail(46)), second);
  EXPECT_EQ(engine->GetPlaceDetail(18), nullptr);
  // An empty answer is stored too, and reported.
  EXPECT_EQ(engine->StorePlaceDetail(&type, nullptr, 0), 1);
  EXPECT_EQ(std::string(engine->GetPlaceDetail(46)), "");
  // Deliver flushes the three queued messages, one per store, each with code 46 and status 0.
  log.Deliver();
  ASSERT_EQ(log.messages.size(), 3u);
  for (const auto& m : log.messages) {
    EXPECT_EQ(m.code, 46);
    EXPECT_EQ(m.status, 0u);
  }
  engine->Release();
}

TEST_F(EngineTest, ShareAnswers) {
  CCommonToolSearch* engine = Make<CCommonToolSearch>(kCommonToolSearchInterface);
  // The first success stores its url under 500. Every later failure below leaves that url in
  // place.
  EXPECT_EQ(RunParse(engine, 500, R"({"state":"success","url":"http://h/u/1"})"), std::make_pair(500, 0ul));
  struct Case {
    int type;
    const char* answer;
    int code;
  };
  // Each case fails with status 3 and echoes the requested type as its code: "Success" differs by
  // case from "success", the url is missing or not a string, the answer is not an object, or the
  // type is 33 or 508.
  const Case cases[] = {
      {500, R"({"state":"Success","url":"http://h/u/2"})", 500},
      {500, R"({"state":"error","url":"http://h/u/2"})", 500},
      {500, R"({"state":"success"})", 500},
      {500, R"({"state":"success","url":3})", 500},
      {500, R"(["success"])", 500},
      {33, R"({"state":"success","url":"http://h/u/2"})", 33},
      {508, "null", 508},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunParse(engine, c.type, c.answer), std::make_pair(c.code, 3ul)) << c.answer;
    EXPECT_EQ(Utf8(engine->GetResult(500)->GetString(K("url"))), "http://h/u/1");
  }
  EXPECT_EQ(engine->GetResult(33), nullptr);
  // The control hands 508 over without an answer.
  searchtest::MessageLog log;
  int type = 508;
  // 508 with no answer returns 0 but still posts one message with code 508.
  EXPECT_EQ(engine->Parse(&type, nullptr, nullptr), 0);
  log.Deliver();
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(log.messages[0].code, 508);
  // Without a client nothing is sent.
  RequestNumber n{0};
  EXPECT_EQ(engine->PoiShareRequest(&n, CVString("uid")), 0);
  EXPECT_EQ(engine->LocationShareRequest(&n, 1, 2, CVString("a"), CVString("b")), 0);
  EXPECT_EQ(n.load(), 0u);
  engine->Release();
}

}  // namespace
}  // namespace _zerva_framework
