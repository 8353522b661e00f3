// Route and place-list answers read to their records, the points of each
// step and the route written back to text, compared byte for byte with
// texts kept from an earlier build. The answers carry what the text roads
// treat unevenly: characters without a GBK form, pairs past U+FFFF, GBK
// codes whose second byte is a backslash, broken UTF-8, JSON escapes and
// geometry texts with foreign characters in them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/map/core/geometry/ComplexPt.h"
#include "engine/vi/vsi/VGlobal.h"
#include "sdk/search/ZMKRouteSearch.h"
#include "sdk/search/ZMRouteModels.h"
#include "sdk/search/ZMSerail.h"
#include "sdk/util/ZMAppTools.h"

namespace {

// Values put in every text field, in turn.
const char* const kTexts[] = {
    "左转进入长安街，沿长安街行驶300米",
    "乗俓僜 second bytes are backslashes",
    "Thai \xe0\xb8\x81, a pair \xf0\x9f\x98\x80 and the euro \xe2\x82\xac",
    "broken \xff lead and \xe4\xb8",
    "escapes \\u4e2d\\n\\t\\\"quoted\\\" \\ud83d\\ude00 \\\\ end",
    "",
};
// There are six texts. T and the builders index them modulo this count, so across the steps every
// field receives every text.
constexpr int kTextCount = sizeof(kTexts) / sizeof(kTexts[0]);

// The text is quoted without escaping. Backslash sequences in kTexts therefore reach the JSON
// parser as escapes, and the escaped quotes in the transit instructions stay valid JSON.
std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

std::string PointGeo(double x, double y) {
  _zerva_vi::CVString s;
  // TransPointToGeo encodes the point as geometry text, which is then converted to UTF-8 for the
  // JSON.
  ZMAppTools::TransPointToGeo(ZMPoint{x, y}, &s);
  return ZMSerail::ToUtf8(s);
}

// A line of n points (map units) as its geometry text.
std::string LineGeo(int k, int n) {
  // Builds a type-2 geometry with one part. x steps by 20 per point and y follows a saw of (i %
  // 7)·11, both offset per k so no two steps share a path. For k = 0 and n = 6, x runs
  // 1295800000..1295800100 and y 482500000..482500055.
  _zerva_vi::CComplexPt g;
  g.SetType(2);
  _zerva_vi::CVArray<_zerva_vi::_VPoint> part;
  // The extremes start from the widest 32-bit values, so the first point sets both corners.
  _zerva_vi::_VPoint lo{0x7FFFFFFF, 0x7FFFFFFF}, hi{-0x7FFFFFFF, -0x7FFFFFFF};
  for (int i = 0; i < n; ++i) {
    const _zerva_vi::_VPoint p{1295800000 + k * 5000 + i * 20, 482500000 + k * 3000 + (i % 7) * 11};
    part.Add(p);
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
  }
  g.AddPart(&part);
  g.SetBound(lo, hi);
  _zerva_vi::CVString text;
  g.EncodeString(&text);
  return ZMSerail::ToUtf8(text);
}

// The geometry of step k: whole, with foreign characters or an escape
// inside, or empty.
std::string StepGeo(int k) {
  std::string g = LineGeo(k, 6 + k);
  // The case is chosen by k % 4. Case 1 puts a character inside the text at byte 20, case 2 puts
  // an escape and stray characters at byte 30, and case 3 appends a character for k up to 4 and
  // gives an empty path beyond. For example, k = 3 is appended to and k = 7 is empty.
  switch (k % 4) {
    case 1: return g.substr(0, 20) + "乗" + g.substr(20);
    case 2: return g.substr(0, 30) + "\\u0041à¸" + g.substr(30);
    case 3: return k > 4 ? "" : g + "ÿ";
    default: return g;
  }
}

std::string Num(double v) {
  char b[40];
  // Seventeen significant digits round-trip any double, so the kept texts catch a change in the
  // last bit.
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

std::string Opt(const std::optional<std::string>& s) { return s ? "[" + *s + "]" : "<none>"; }

// What the file at path holds; empty when it cannot be read.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // An unreadable file gives an empty string, so a missing kept text fails unless the actual text
  // is empty too.
  out << in.rdbuf();
  return out.str();
}

// Compares with the kept text; a differing text is left beside the test
// binary for a look.
void ExpectKept(const std::string& name, const std::string& actual) {
  // ZERVA_FIXTURES names the root of the kept texts.
  const std::string kept = ReadFile(std::string(ZERVA_FIXTURES) + "/search/" + name);
  if (kept != actual) {
    // The relative name puts the actual text in the working directory.
    std::ofstream(name + ".actual", std::ios::binary) << actual;
    // at stops at the first differing byte, or at the shorter length when one text is a prefix of
    // the other.
    size_t at = 0;
    while (at < kept.size() && at < actual.size() && kept[at] == actual[at]) ++at;
    ADD_FAILURE() << name << " differs from byte " << at << "; the text is in " << name << ".actual";
  }
}

class AnswerTextsTest : public ::testing::Test {
 protected:
  // The global engine setup runs once before any test of the suite.
  static void SetUpTestSuite() { _zerva_vi::VosGlobalInit(); }
};

// T(7), for instance, is kTexts[1] in quotes.
std::string T(int k) { return Quoted(kTexts[k % kTextCount]); }

std::string DrivingAnswer() {
  // There are twelve steps, so each text appears twice. Step k's three descriptions take texts k,
  // k+1 and k+2, step 2's start location is a lone character instead of a point text, and the
  // numbers grow with k.
  std::string steps;
  for (int k = 0; k < 2 * kTextCount; ++k) {
    if (k) steps += ",";
    steps += "{\"distance\":" + std::to_string(300 + k) + ",\"duration\":" + std::to_string(40 + k) +
             ",\"type\":0,\"area\":1,\"direction\":" + std::to_string(k % 12) + ",\"turn\":" +
             std::to_string(k % 4) + ",\"start_loc\":" + Quoted(k == 2 ? "乗" : PointGeo(12958000.5 + k, 4825000.25)) +
             ",\"end_loc\":" + Quoted(PointGeo(12958100 + k, 4825100)) + ",\"path\":" + Quoted(StepGeo(k)) +
             ",\"description\":" + T(k) + ",\"start_desc\":" + T(k + 1) + ",\"end_desc\":" + T(k + 2) + "}";
  }
  // Around the steps the answer carries a city, a taxi with a price text, a start point whose uid
  // holds a byte that is not UTF-8, one waypoint, and traffic legs whose arrays differ in length.
  return "{\"result_type\":20,\"total\":1,\"avoid_jam\":1,\"strategy\":2,"
         "\"current_city\":{\"type\":2,\"code\":131,\"name\":" + T(0) + ",\"level\":12,\"geo\":" +
         Quoted(PointGeo(12958160, 4825907)) + "},"
         "\"taxi\":{\"total_price\":\"38.5元\",\"remark\":" + T(2) +
         ",\"detail\":[{\"km_price\":\"2.3\"}]},"
         "\"start_point\":{\"geo\":" + Quoted(PointGeo(12958000, 4825000)) + ",\"name\":" + T(1) +
         ",\"uid\":\"u\xff" "1\"},"
         "\"end_point\":{\"geo\":" + Quoted(PointGeo(12959000, 4826000)) + ",\"name\":" + T(3) + "},"
         "\"waypoints\":[{\"geo\":" + Quoted(PointGeo(12958500, 4825500)) + ",\"name\":" + T(4) + "}],"
         "\"start_city\":{\"code\":131,\"name\":" + T(0) + "},\"end_city\":{\"code\":131,\"name\":" + T(0) +
         "},\"routes\":{\"legs\":{\"distance\":6000,\"duration\":900,\"steps\":[" + steps + "]}},"
         "\"traffic\":{\"digest\":" + T(2) + ",\"haveits\":true,\"legs\":{\"steps\":["
         "{\"end\":[1,2.5],\"status\":[0,3]},{\"end\":[7]}]}}}";
}

std::string TransitAnswer() {
  std::string plans;
  // There are two plans of six steps, each step with two alternative lines. i = plan·7 + k + alt
  // picks texts and path, so the second plan is shifted by seven. Even steps are type 3 with a
  // vehicle record; odd ones are type 5 without.
  for (int plan = 0; plan < 2; ++plan) {
    std::string steps;
    for (int k = 0; k < kTextCount; ++k) {
      std::string lines;
      for (int alt = 0; alt < 2; ++alt) {
        const int i = plan * 7 + k + alt;
        if (alt) lines += ",";
        // The instruction wraps the text in a font tag whose quotes are JSON escapes.
        lines += "{\"type\":" + std::to_string(k % 2 ? 5 : 3) + ",\"distance\":" + std::to_string(1000 + i) +
                 ",\"duration\":" + std::to_string(300 + i) + ",\"instructions\":" +
                 Quoted("步行<font color=\\\"#313233\\\">" + std::string(kTexts[i % kTextCount]) + "</font>米") +
                 ",\"start_location\":" + Quoted(PointGeo(12958000 + i, 4825000)) + ",\"end_location\":" +
                 Quoted(PointGeo(12958050 + i, 4825000)) + ",\"path_geo\":" + Quoted(StepGeo(i)) +
                 (k % 2 ? "" : ",\"vehicle\":{\"name\":" + T(i) + ",\"uid\":" + T(i + 1) +
                                 ",\"start_name\":" + T(i + 2) + ",\"end_name\":" + T(i + 3) +
                                 ",\"stop_num\":5,\"total_price\":4,\"zone_price\":4,\"type\":1}") +
                 "}";
      }
      if (k) steps += ",";
      steps += "{\"busline\":[" + lines + "]}";
    }
    if (plan) plans += ",";
    plans += "{\"legs\":{\"distance\":30000,\"time\":3600,\"steps\":[" + steps + "]}}";
  }
  return "{\"result_type\":14,\"total\":2,\"have_subway\":true,"
         "\"taxi\":{\"total_price\":\"88\",\"detail\":[{\"km_price\":\"2.3\"}]},"
         "\"start_point\":{\"geo\":" + Quoted(PointGeo(12958000, 4825000)) + ",\"name\":" + T(2) + "},"
         "\"end_point\":{\"geo\":" + Quoted(PointGeo(12963000, 4825000)) + ",\"name\":" + T(4) + "},"
         "\"routes\":[" + plans + "]}";
}

std::string PlaceListAnswer() {
  std::string pois;
  // There are twelve places. Place 3's geometry has a character before the point text, and detail
  // alternates between true and 1. The phone text has empty parts and a stray byte, and the place
  // object adds a non-ASCII key, an escaped key and a key of two bytes that do not complete a
  // UTF-8 character.
  for (int k = 0; k < 2 * kTextCount; ++k) {
    if (k) pois += ",";
    pois += "{\"geo\":" + Quoted(k == 3 ? "乗" + PointGeo(12958162 + 37 * k, 4825907) : PointGeo(12958162 + 37 * k, 4825907 - 23 * k)) +
            ",\"name\":" + T(k) + ",\"uid\":" + T(k + 1) + ",\"addr\":" + T(k + 2) +
            ",\"tel\":" + Quoted("010-1,\xff," + std::string(kTexts[k % kTextCount]) + ",,") +
            ",\"type\":" + std::to_string(k % 3) + ",\"detail\":" + (k % 2 ? "true" : "1") +
            ",\"distance\":" + std::to_string(1200.75 + k) + ",\"acc_flag\":" + (k % 2 ? "0" : "1") +
            ",\"rp_des\":" + T(k + 3) + ",\"zip\":\"100000\"" +
            ",\"place\":{\"src_name\":\"poi\",\"tag\":" + T(k + 4) +
            ",\"flag\":[\"groupon\",\"ktv\",\"乗\",\"premium\",\"\"],\"price\":35,\"名称\":" + T(k) +
            ",\"k\\u00e9y\\n\":" + T(k + 5) + ",\"\xe4\xb8\":\"x\",\"oril_detail\":[{\"oril_price\":\"1\"}]}}";
  }
  return "{\"result_type\":11,\"total\":120,\"count\":" + std::to_string(2 * kTextCount) +
         ",\"keyword\":" + T(1) + ",\"qid\":" + T(3) + ",\"op_gel\":1,\"loc_attr\":1,\"rp_strategy\":2,"
         "\"current_city\":{\"name\":" + T(0) + ",\"code\":131,\"level\":12,\"geo\":" +
         Quoted(PointGeo(12958160, 4825907)) + "},"
         "\"op_addr\":true,\"addrinfo\":{\"name\":" + T(2) + ",\"address\":" + T(3) +
         ",\"precise\":1,\"geo\":" + Quoted(PointGeo(12958160, 4825907)) + "},"
         "\"py_correct\":{\"num\":2,\"result\":[" + T(1) + "," + T(2) + "]},"
         "\"suggest_query\":{\"num\":1,\"result\":[" + T(4) + "]},"
         "\"pois\":[" + pois + "]}";
}

std::string Points(const std::vector<ZMKMapPoint>& pts) {
  std::string out;
  // Each point is written as a space, then x,y at full precision.
  for (const ZMKMapPoint& p : pts) out += " " + Num(p.x) + "," + Num(p.y);
  return out;
}

std::string Point(ZMPoint p) { return Num(p.x) + "," + Num(p.y); }

TEST_F(AnswerTextsTest, DrivingAnswerReadsAndWritesBackAsBefore) {
  ZMCarRoute route;
  // The answer is parsed, written back by the serializer, and each step is dumped with its decoded
  // path points. The whole text must match driving_answer.txt byte for byte.
  ASSERT_TRUE(ZMSerail::parseCarOrFootRouteResult(DrivingAnswer(), &route));
  ASSERT_TRUE(route.carRoutes && route.carRoutes->size() == 1 && route.carRoutes->front().stepList);
  std::string out = "written: " + ZMSerail::getCarOrFootRouteSerailResult(&route).value_or("<none>") + "\n";
  out += "start: " + Opt(route.startPoint->name) + " " + Opt(route.startPoint->uid) + " " + Point(route.startPoint->pt) + "\n";
  out += "taxi: " + std::to_string(route.taxiInfo->totalPrice) + " " + Num(route.taxiInfo->perKMPrice) + " " +
         Opt(route.taxiInfo->desc) + "\n";
  out += "waypoint: " + Opt(route.wayPoints->front()->name) + " " + Point(route.wayPoints->front()->pt) + "\n";
  for (const ZMCarRouteStep& s : *route.carRoutes->front().stepList)
    out += "step " + Point(s.startPoint) + " " + Point(s.endPoint) + " " + Opt(s.linkFormatTip) + " " +
           Opt(s.startTip) + " " + Opt(s.endTip) + " path " + Opt(s.linePath) + " points" +
           Points(RouteMapPoints(s.linePath)) + "\n";
  ExpectKept("driving_answer.txt", out);
}

TEST_F(AnswerTextsTest, TransitAnswerReadsAndWritesBackAsBefore) {
  ZMBusRoute route;
  ASSERT_TRUE(ZMSerail::parseBusRouteResult(TransitAnswer(), &route));
  ASSERT_EQ(route.routeList.size(), 2u);
  std::string out = "written: " + ZMSerail::getBusRouteSerailResult(&route).value_or("<none>") + "\n";
  // Every line of every step group of both plans is dumped in order.
  for (const ZMBusOneRoute& plan : route.routeList)
    for (const auto& group : *plan.busRouteSteps)
      for (const ZMBusRouteStep& s : group)
        out += "step " + Opt(s.stepFormatTip) + " " + Opt(s.startTip) + " " + Opt(s.endTip) + " points" +
               Points(RouteMapPoints(s.linePath)) + "\n";
  ExpectKept("transit_answer.txt", out);
}

TEST_F(AnswerTextsTest, PlaceListReadsAsBefore) {
  ZMPOIList list;
  ASSERT_TRUE(ZMSerail::parsePOIListSearchResult(PlaceListAnswer(), &list));
  ASSERT_EQ(list.POIs.size(), 2u * kTextCount);
  // The header packs the counts, keyword, query id and flags; opgel, jumpToMapOrList and opAddress
  // are written with no separator.
  std::string out = "list: " + std::to_string(list.resultType) + " " + std::to_string(list.totalCount) + " " +
                    std::to_string(list.currentCount) + " [" + list.keyword + "] [" + list.QID + "] " +
                    std::to_string(list.opgel) + std::to_string(list.jumpToMapOrList) +
                    std::to_string(list.opAddress) + " " + std::to_string(list.rpstrategy) + "\n";
  out += "city: " + Opt(list.currentCityInfo.cityName) + " " + Point(list.currentCityInfo.pt) + "\n";
  out += "address: [" + list.addressInfo.name + "] [" + list.addressInfo.address + "] " + Point(list.addressInfo.GEO) + "\n";
  out += "corrections: " + std::to_string(list.pyCorrectCount) + " " + std::to_string(list.suggestQueryCount);
  for (const std::string& t : list.pyCorrectResult) out += " [" + t + "]";
  for (const std::string& t : list.suggestQueryResult) out += " [" + t + "]";
  out += "\n";
  for (const ZMPOIInfo& p : list.POIs) {
    out += "place " + Point(p.GEO) + " [" + p.name + "] " + std::to_string(p.type) + " [" + p.UID + "] [" +
           p.address + "] " + Opt(p.zip) + " " + std::to_string(p.isContainDeepDetail) + std::to_string(p.accFlag) +
           " " + std::to_string(p.distance) + " " + Opt(p.rpdes) + " tel";
    for (const std::string& t : p.tel) out += " [" + t + "]";
    // Indent −1 gives compact output and false keeps non-ASCII characters as they are.
    // error_handler_t::replace writes U+FFFD for invalid UTF-8 instead of throwing.
    out += " info " + p.placeInfo.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  }
  ExpectKept("place_list.txt", out);
}

}  // namespace
