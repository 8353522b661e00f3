// The serialiser's route and bus line answers: transit plans, the way back
// to text, and bus line details.
#include <algorithm>
#include <string>

#include "sdk/map/ZMKGeometry.h"
#include "sdk/search/ZMKBusLineSearch.h"
#include "sdk/search/ZMRouteModels.h"
#include "sdk/search/ZMSerail.h"
#include "sdk/util/ZMAppTools.h"

namespace {

using _zerva_vi::CVBundle;
using _zerva_vi::CVBundleArray;
using _zerva_vi::CVString;

// Wraps a UTF-16 literal key as the CVString that the bundle calls take; every reader and writer
// below builds its keys through it.
CVString K(const char16_t* k) { return CVString(k); }

// Nullopt only when the key holds no string, so a caller can tell an absent field from an empty
// one; a string that is present is converted to UTF-8.
std::optional<std::string> Text(const CVBundle& b, const char16_t* key) {
  const CVString* s = b.GetString(K(key));
  if (!s) return std::nullopt;
  return ZMSerail::ToUtf8(*s);
}

int Int(const CVBundle& b, const char16_t* key) { return b.GetInt(K(key)); }
// Any nonzero value from GetBool reads as true.
bool Flag(const CVBundle& b, const char16_t* key) { return b.GetBool(K(key)) != 0; }

// The engine writes some prices as text: those read as the number they hold.
double NumberOrText(const CVBundle& b, const char16_t* key) {
  // A string under the key wins over a number: a text "12.5" gives 12.5 through DoubleValue, and
  // the key is read as a double only when no string is there.
  if (const CVString* s = b.GetString(K(key))) return ZMSerail::DoubleValue(ZMSerail::ToUtf8(*s));
  return b.GetDouble(K(key));
}
int IntOrText(const CVBundle& b, const char16_t* key) {
  return TruncInt(NumberOrText(b, key));
}

// A one-point geometry text; (0, 0) when it does not decode.
ZMPoint GeoPoint(const CVString& text) {
  ZMPoint p{0, 0};
  // p is reset after any false answer, so whatever the decoder left in it, a failed or zero decode
  // gives (0, 0).
  if (!ZMAppTools::TransGeoToPoint(&text, &p)) p = ZMPoint{0, 0};
  return p;
}
// Stores the point only when the key is there.
void ReadGeo(const CVBundle& b, const char16_t* key, ZMPoint* out) {
  // When the key is absent, *out keeps its earlier value, so a default the caller set survives.
  if (const CVString* s = b.GetString(K(key))) *out = GeoPoint(*s);
}

CVString GeoText(ZMPoint p) {
  CVString s;
  // TransPointToGeo truncates each coordinate to whole hundredths, so an unset (0, 0) point still
  // yields a text, and digits below 0.01 are lost.
  ZMAppTools::TransPointToGeo(p, &s);
  return s;
}

void PutText(CVBundle& b, const char16_t* key, const std::optional<std::string>& text) {
  // An absent text writes no key at all, so a later Text read gives nullopt again instead of an
  // empty string.
  if (text) b.SetString(K(key), ZMSerail::ToCVString(text));
}

std::shared_ptr<ZMCityInfo> RouteCity(const CVBundle& c) {
  // Scalar fields take whatever Int and Flag give for their key, present or not; pt keeps the
  // struct default when geo is absent.
  auto city = std::make_shared<ZMCityInfo>();
  city->iType = Int(c, u"type");
  city->iCityID = Int(c, u"code");
  city->cityName = Text(c, u"name");
  city->level = Int(c, u"level");
  city->bSupBus = Flag(c, u"sup_bus");
  city->bSupSubway = Flag(c, u"sup_subway");
  city->bSupLuKuang = Flag(c, u"sup_lukuang");
  ReadGeo(c, u"geo", &city->pt);
  return city;
}

std::shared_ptr<ZMTaxiInfo> Taxi(const CVBundle& t) {
  auto taxi = std::make_shared<ZMTaxiInfo>();
  taxi->distance = Int(t, u"distance");
  taxi->duration = Int(t, u"duration");
  taxi->totalPrice = IntOrText(t, u"total_price");
  taxi->desc = Text(t, u"remark");
  const CVBundleArray* detail = t.GetBundleArray(K(u"detail"));
  // Only the first detail entry supplies the per-kilometre price, read like total_price as text or
  // number and narrowed to float; with no entries perKMPrice keeps its default.
  if (detail && detail->GetSize() > 0) taxi->perKMPrice = static_cast<float>(NumberOrText((*detail)[0], u"km_price"));
  return taxi;
}

std::shared_ptr<ZMBusRouteNode> Node(const CVBundle& n) {
  auto node = std::make_shared<ZMBusRouteNode>();
  node->bBusStop = Flag(n, u"bus_stop");
  ReadGeo(n, u"geo", &node->pt);
  node->uid = Text(n, u"uid");
  node->name = Text(n, u"name");
  return node;
}

// Returns a reference to a static, so the result stays valid after the call; the tips below print
// "(null)" for a missing name.
const std::string& Or(const std::optional<std::string>& s) {
  static const std::string kNull = "(null)";
  return s ? *s : kNull;
}

// Removes every occurrence of piece from text.
void RemoveAll(std::string& text, const std::string& piece) {
  // An empty piece would match at every position without advancing, so it is refused.
  if (piece.empty()) return;
  std::string out;
  size_t from = 0;
  // Matches are taken left to right without overlap: for text "aXaXa" and piece "aXa" only the
  // first is removed, leaving "Xa".
  for (size_t at; (at = text.find(piece, from)) != std::string::npos; from = at + piece.size())
    out.append(text, from, at - from);
  out.append(text, from, std::string::npos);
  text.swap(out);
}

// Bytes of the first `units` UTF-16 units of text from `at`, cut at the
// text's end (a colour marker near the end holds fewer than eight units).
size_t Utf16Span(const std::string& text, size_t at, int units) {
  size_t i = at;
  while (units > 0 && i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the UTF-8 sequence length: 110xxxxx is 2, 1110xxxx is 3 and 11110xxx is
    // 4; any other byte, continuation bytes included, counts as one byte of one unit.
    const size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A four-byte sequence is a surrogate pair in UTF-16, so it costs two units; every shorter
    // sequence costs one.
    const int need = len == 4 ? 2 : 1;
    if (need > units) break;  // half a pair is not taken
    units -= need;
    // A sequence cut off by the end of the text is clamped to text.size(), so i never passes the
    // end.
    i = std::min(text.size(), i + len);
  }
  // For "FF0000\">" the eight one-byte units give 8 bytes, while a three-byte character such as
  // "中" is one unit but 3 bytes.
  return i - at;
}

// Drops the colour markup of a walk instruction: the first marker's piece
// (the marker and eight units), or the second marker's when the first is
// absent, wherever it occurs, and every closing tag.
std::string CleanWalk(std::string text) {
  // Example: in "<font color=\"#FF0000\">Walk</font> to exit <font color=\"#FF0000\">A</font>" the
  // 14-byte marker plus 8 bytes names the piece "<font color=\"#FF0000\">". Both copies and both
  // closing tags are removed, giving "Walk to exit A". A tag with another colour stays.
  static const std::string kHash = "<font color=\"#";
  static const std::string kHex = "<font color=\"0x";
  // kHash takes precedence; kHex is searched only when no kHash marker exists, so a text holding
  // both keeps its kHex tags.
  const std::string* marker = text.find(kHash) != std::string::npos ? &kHash : nullptr;
  if (!marker && text.find(kHex) != std::string::npos) marker = &kHex;
  if (marker) {
    const size_t at = text.find(*marker);
    const size_t len = marker->size() + Utf16Span(text, at + marker->size(), 8);
    RemoveAll(text, text.substr(at, len));
  }
  RemoveAll(text, "</font>");
  return text;
}

// lastOff is shared by all steps of one plan: a vehicle step that names its alighting station
// records it, and each later type 5 step opens with it.
ZMBusRouteStep BusLine(const CVBundle& e, std::optional<std::string>* lastOff) {
  ZMBusRouteStep s;
  s.linePath = Text(e, u"path_geo");
  s.type = Int(e, u"type");
  s.stepFormatTip = Text(e, u"instructions");
  ReadGeo(e, u"start_location", &s.startPt);
  ReadGeo(e, u"end_location", &s.endPt);
  s.distance = Int(e, u"distance");
  s.time = Int(e, u"duration");
  if (const CVBundle* v = e.GetBundle(K(u"vehicle"))) {
    auto info = std::make_shared<ZMRouteStepInfo>();
    info->busItsInfo = std::make_shared<ZMBusItsInfo>();
    info->lineName = Text(*v, u"name");
    info->uid = Text(*v, u"uid");
    info->startTime = Text(*v, u"start_time");
    info->endTime = Text(*v, u"end_time");
    info->getOnStationName = Text(*v, u"start_name");
    info->getOnUid = Text(*v, u"start_uid");
    info->getOffStationName = Text(*v, u"end_name");
    // This is recorded before the type check, so a step's own vehicle counts; a missing end_name
    // leaves the earlier station in place.
    if (info->getOffStationName) *lastOff = info->getOffStationName;
    info->getOffUid = Text(*v, u"end_uid");
    info->type = Int(*v, u"type");
    info->stationNum = Int(*v, u"stop_num");
    info->totalPrice = Int(*v, u"total_price");
    info->zonePrice = Int(*v, u"zone_price");
    info->busItsInfo->remindTime = Int(*v, u"remain_time");
    info->busItsInfo->remindDis = Int(*v, u"remain_dis");
    info->busItsInfo->remindStop = Int(*v, u"remain_stops");
    s.stepInfo = info;
  }
  if (s.type != 5) {
    // A step without a vehicle borrows an empty info, so every name prints as "(null)" and the
    // station count is 0.
    const ZMRouteStepInfo none;
    const ZMRouteStepInfo& v = s.stepInfo ? *s.stepInfo : none;
    const int stations = s.stepInfo ? v.stationNum : 0;
    // With on-station A, line B and 4 stations this gives "在A上车，乘坐B经过4站".
    s.startTip = "在" + Or(v.getOnStationName) + "上车，乘坐" + Or(v.lineName) + "经过" + std::to_string(stations) + "站";
    s.endTip = "在" + Or(v.getOffStationName) + "下车";
  } else {
    std::optional<std::string> cleaned;
    if (s.stepFormatTip) cleaned = CleanWalk(*s.stepFormatTip);
    // Once any earlier step of the plan has an alighting station A, the cleaned text is prefixed,
    // e.g. "在A下车,Walk 200m"; with no instructions the tail is "(null)".
    if (*lastOff)
      s.stepFormatTip = "在" + **lastOff + "下车," + Or(cleaned);
    else
      s.stepFormatTip = cleaned;
    // The same text serves as start tip, end tip and format tip for these steps.
    s.startTip = s.stepFormatTip;
    s.endTip = s.stepFormatTip;
  }
  return s;
}

// A null city is written as an all-zero city without a name, and the geo key is always written,
// (0, 0) included.
void PutCity(CVBundle& out, const char16_t* key, const ZMCityInfo* c) {
  const ZMCityInfo none{0, 0, {0, 0}, 0, false, false, false, std::nullopt, std::nullopt};
  const ZMCityInfo& city = c ? *c : none;
  CVBundle b;
  b.SetInt(K(u"type"), city.iType);
  b.SetInt(K(u"code"), city.iCityID);
  PutText(b, u"name", city.cityName);
  b.SetInt(K(u"level"), city.level);
  b.SetBool(K(u"sup_bus"), city.bSupBus);
  b.SetBool(K(u"sup_subway"), city.bSupSubway);
  b.SetBool(K(u"sup_lukuang"), city.bSupLuKuang);
  b.SetString(K(u"geo"), GeoText(city.pt));
  out.SetBundle(K(key), b);
}

// A null node is written as a default ZMBusRouteNode, so both keys are always present in the
// output.
void PutNode(CVBundle& out, const char16_t* key, const ZMBusRouteNode* n) {
  const ZMBusRouteNode none;
  const ZMBusRouteNode& node = n ? *n : none;
  CVBundle b;
  b.SetBool(K(u"bus_stop"), node.bBusStop);
  b.SetString(K(u"geo"), GeoText(node.pt));
  PutText(b, u"uid", node.uid);
  PutText(b, u"name", node.name);
  out.SetBundle(K(key), b);
}

// stepFormatTip is written as BusLine left it, with its markup removed and, for type 5 steps, its
// prefix added.
CVBundle WriteBusLine(const ZMBusRouteStep& s) {
  CVBundle b;
  PutText(b, u"path_geo", s.linePath);
  b.SetInt(K(u"type"), s.type);
  PutText(b, u"instructions", s.stepFormatTip);
  b.SetString(K(u"start_location"), GeoText(s.startPt));
  b.SetString(K(u"end_location"), GeoText(s.endPt));
  b.SetInt(K(u"distance"), s.distance);
  b.SetInt(K(u"duration"), s.time);
  if (s.stepInfo) {
    const ZMRouteStepInfo& v = *s.stepInfo;
    CVBundle vb;
    PutText(vb, u"name", v.lineName);
    PutText(vb, u"start_time", v.startTime);
    PutText(vb, u"end_time", v.endTime);
    PutText(vb, u"start_name", v.getOnStationName);
    PutText(vb, u"start_uid", v.getOnUid);
    PutText(vb, u"end_name", v.getOffStationName);
    PutText(vb, u"end_uid", v.getOffUid);
    vb.SetInt(K(u"type"), v.type);
    vb.SetInt(K(u"stop_num"), v.stationNum);
    vb.SetInt(K(u"total_price"), v.totalPrice);
    vb.SetInt(K(u"zone_price"), v.zonePrice);
    // The remain keys are written only when busItsInfo exists; BusLine always creates one for a
    // vehicle, so a parsed step keeps them.
    if (v.busItsInfo) {
      vb.SetInt(K(u"remain_time"), v.busItsInfo->remindTime);
      vb.SetInt(K(u"remain_dis"), v.busItsInfo->remindDis);
      vb.SetInt(K(u"remain_stops"), v.busItsInfo->remindStop);
    }
    b.SetBundle(K(u"vehicle"), vb);
  }
  return b;
}

}  // namespace

// Past the argument check the answer is true whatever the text holds. Scalars are always assigned,
// pointers only when their bundle exists, and routeList only when a routes array exists.
bool ZMSerail::parseBusRouteResult(const std::optional<std::string>& text, ZMBusRoute* r) {
  if (!text || text->empty() || !r) return false;
  CVBundle b;
  LoadJson(*text, &b);
  r->total = Int(b, u"total");
  r->sy = Int(b, u"strategy");
  r->planKind = Int(b, u"plankind");
  r->bHaveSubWay = Flag(b, u"have_subway");
  if (const CVBundle* c = b.GetBundle(K(u"current_city"))) r->curCity = RouteCity(*c);
  const CVBundle* taxi = b.GetBundle(K(u"taxi"));
  if (taxi) r->taxiInfo = Taxi(*taxi);
  if (const CVBundle* n = b.GetBundle(K(u"start_point"))) r->st = Node(*n);
  if (const CVBundle* n = b.GetBundle(K(u"end_point"))) r->en = Node(*n);
  // The taxi's total_price is kept twice, inside taxiInfo and as r->price; the writer only uses
  // r->price.
  if (taxi) r->price = IntOrText(*taxi, u"total_price");
  const CVBundleArray* routes = b.GetBundleArray(K(u"routes"));
  if (!routes) return true;
  std::vector<ZMBusOneRoute> plans;
  for (int i = 0; i < routes->GetSize(); ++i) {
    const CVBundle* legs = (*routes)[i].GetBundle(K(u"legs"));
    // An entry without legs is skipped, so routeList can be shorter than the routes array.
    if (!legs) continue;
    ZMBusOneRoute plan;
    // Every plan shares the route's start and end node objects rather than holding copies.
    plan.st = r->st;
    plan.en = r->en;
    plan.distance = Int(*legs, u"distance");
    plan.time = Int(*legs, u"time");
    std::optional<std::string> lastOff;  // the plan's last alighting station
    if (const CVBundleArray* steps = legs->GetBundleArray(K(u"steps"))) {
      std::vector<std::vector<ZMBusRouteStep>> groups;
      for (int k = 0; k < steps->GetSize(); ++k) {
        const CVBundleArray* lines = (*steps)[k].GetBundleArray(K(u"busline"));
        // Only entries with a busline array become groups, so a skipped entry leaves no empty
        // group behind.
        if (!lines) continue;
        std::vector<ZMBusRouteStep> group;
        for (int m = 0; m < lines->GetSize(); ++m) group.push_back(BusLine((*lines)[m], &lastOff));
        groups.push_back(std::move(group));
      }
      plan.busRouteSteps = std::move(groups);
    }
    plans.push_back(std::move(plan));
  }
  r->routeList = std::move(plans);
  return true;
}

// The taxi bundle holds only total_price, so reading this text back fills taxiInfo from that
// single key.
std::optional<std::string> ZMSerail::getBusRouteSerailResult(const ZMBusRoute* r) {
  if (!r) return std::nullopt;
  CVBundle b;
  b.SetInt(K(u"total"), r->total);
  b.SetInt(K(u"strategy"), r->sy);
  b.SetInt(K(u"plankind"), r->planKind);
  b.SetBool(K(u"have_subway"), r->bHaveSubWay);
  CVBundle taxi;
  taxi.SetInt(K(u"total_price"), r->price);
  b.SetBundle(K(u"taxi"), taxi);
  // The city and both nodes are always written, with defaults standing in for null pointers.
  PutCity(b, u"current_city", r->curCity.get());
  PutNode(b, u"start_point", r->st.get());
  PutNode(b, u"end_point", r->en.get());
  CVBundleArray routes;
  for (const ZMBusOneRoute& plan : r->routeList) {
    CVBundle legs;
    legs.SetInt(K(u"distance"), plan.distance);
    legs.SetInt(K(u"time"), plan.time);
    if (plan.busRouteSteps) {
      CVBundleArray steps;
      for (const auto& group : *plan.busRouteSteps) {
        CVBundleArray lines;
        for (const ZMBusRouteStep& s : group) {
          CVBundle line = WriteBusLine(s);
          lines.Add(line);
        }
        // Empty groups are left out, and an empty step list below drops the steps key, so a reader
        // never sees a busline array of size 0.
        if (lines.GetSize() == 0) continue;
        CVBundle step;
        step.SetBundleArray(K(u"busline"), lines);
        steps.Add(step);
      }
      if (steps.GetSize() > 0) legs.SetBundleArray(K(u"steps"), steps);
    }
    CVBundle route;
    route.SetBundle(K(u"legs"), legs);
    routes.Add(route);
  }
  // Without plans no routes key is written, and parseBusRouteResult then leaves routeList as it
  // was.
  if (routes.GetSize() > 0) b.SetBundleArray(K(u"routes"), routes);
  return BundleToJson(b);
}

// A detail's text fields are assigned only when present, so a missing one keeps the
// ZMBusLineDetail default; station fields stay nullopt when absent.
bool ZMSerail::parseBusLineDetailResult(const std::optional<std::string>& text, ZMBusLine* r) {
  if (!text || text->empty() || !r) return false;
  CVBundle b;
  LoadJson(*text, &b);
  if (const CVBundle* c = b.GetBundle(K(u"current_city"))) {
    auto city = std::make_shared<ZMCityInfo>();
    parsingCurrentCityBundle(c, city.get());
    r->cityInfo = city;
  }
  r->total = Int(b, u"total");
  r->count = Int(b, u"count");
  const CVBundleArray* details = b.GetBundleArray(K(u"details"));
  // Without details, content is left as it was and the answer is still true.
  if (!details) return true;
  std::vector<ZMBusLineDetail> content;
  for (int i = 0; i < details->GetSize(); ++i) {
    const CVBundle& d = (*details)[i];
    ZMBusLineDetail line;
    if (auto s = Text(d, u"geo")) line.linePath = *s;
    line.isMonTicket = Flag(d, u"ismonticket");
    line.maxPrice = Int(d, u"maxprice");
    if (auto s = Text(d, u"name")) line.busLineName = *s;
    if (auto s = Text(d, u"starttime")) line.startTime = *s;
    if (auto s = Text(d, u"endtime")) line.endTime = *s;
    if (auto s = Text(d, u"uid")) line.busLineUid = *s;
    if (const CVBundleArray* stations = d.GetBundleArray(K(u"stations"))) {
      std::vector<ZMBusStation> list;
      for (int k = 0; k < stations->GetSize(); ++k) {
        const CVBundle& e = (*stations)[k];
        ZMBusStation st;
        st.name = Text(e, u"name");
        st.uid = Text(e, u"uid");
        ReadGeo(e, u"geo", &st.point);
        list.push_back(std::move(st));
      }
      line.busStations = std::move(list);
    }
    content.push_back(std::move(line));
  }
  r->content = std::move(content);
  return true;
}

// ---- Driving and walking ----

void ZMCarRouteStep::copyData(const ZMCarRouteStep* source) {
  // Numbers are always copied, but each text only when the source has one, so the target's own
  // text survives; start and end points are not touched.
  if (!source) return;
  distance = source->distance;
  time = source->time;
  type = source->type;
  iInCity = source->iInCity;
  direction = source->direction;
  turn = source->turn;
  if (source->startTip) startTip = source->startTip;
  if (source->endTip) endTip = source->endTip;
  if (source->linePath) linePath = source->linePath;
  if (source->linkFormatTip) linkFormatTip = source->linkFormatTip;
}

// Only distance, time, price and steps are copied. stepList always ends engaged, holding an empty
// list when the source has none, and each step is copied through copyData.
void ZMCarOneRoute::copyRouteData(const ZMCarOneRoute* source) {
  if (!source) return;
  distance = source->distance;
  time = source->time;
  price = source->price;
  std::vector<ZMCarRouteStep> steps;
  if (source->stepList) {
    for (const ZMCarRouteStep& s : *source->stepList) {
      ZMCarRouteStep copy;
      copy.copyData(&s);
      steps.push_back(std::move(copy));
    }
  }
  stepList = std::move(steps);
}

namespace {

// Only code and name are read; every other city field keeps its default.
std::shared_ptr<ZMCityInfo> CodeAndName(const CVBundle& c) {
  auto city = std::make_shared<ZMCityInfo>();
  city->iCityID = Int(c, u"code");
  city->cityName = Text(c, u"name");
  return city;
}

bool IsMultiCity(const ZMCityInfo& a, const ZMCityInfo& b) {
  // Cities differ when either name is missing or the names differ; with equal names they differ
  // only when both ids are nonzero and unequal. So "A"/131 and "A"/0 are one city, while "A"/131
  // and "A"/132 are two.
  if (!a.cityName || !b.cityName || *a.cityName != *b.cityName) return true;
  return a.iCityID != 0 && b.iCityID != 0 && a.iCityID != b.iCityID;
}

std::vector<double> Doubles(const CVBundle& b, const char16_t* key) {
  std::vector<double> out;
  // An absent key gives an empty vector, the same as an empty array.
  if (const _zerva_vi::CVDoubleArray* a = b.GetDoubleArray(K(key)))
    for (int i = 0; i < a->GetSize(); ++i) out.push_back((*a)[i]);
  return out;
}

ZMCarRouteStep CarStep(const CVBundle& e) {
  ZMCarRouteStep s;
  s.distance = Int(e, u"distance");
  s.time = Int(e, u"duration");
  s.type = Int(e, u"type");
  s.direction = Int(e, u"direction");
  s.turn = Int(e, u"turn");
  s.iInCity = Int(e, u"area");
  ReadGeo(e, u"start_loc", &s.startPoint);
  ReadGeo(e, u"end_loc", &s.endPoint);
  s.linePath = Text(e, u"path");
  s.startTip = Text(e, u"start_desc");
  s.endTip = Text(e, u"end_desc");
  s.linkFormatTip = Text(e, u"description");
  return s;
}

ZMCityInfoNode CityNode(const CVBundle& e) {
  ZMCityInfoNode n;
  n.cityId = Int(e, u"code");
  n.resultNumber = Int(e, u"num");
  n.cityName = Text(e, u"name");
  return n;
}

ZMAddressInfoNode PlaceNode(const CVBundle& e) {
  ZMAddressInfoNode n;
  n.uid = Text(e, u"uid");
  n.name = Text(e, u"name");
  n.address = Text(e, u"addr");
  ReadGeo(e, u"geo", &n.point);
  return n;
}

// Nullopt means the key is absent and an empty vector means it held no entries; callers use the
// difference to leave a field untouched. Entries are read in order through read.
template <class T, class F>
std::optional<std::vector<T>> List(const CVBundle& b, const char16_t* key, F read) {
  const CVBundleArray* a = b.GetBundleArray(K(key));
  if (!a) return std::nullopt;
  std::vector<T> out;
  out.reserve(static_cast<size_t>(a->GetSize()));
  for (int i = 0; i < a->GetSize(); ++i) out.push_back(read((*a)[i]));
  return out;
}

}  // namespace

bool ZMSerail::parseCarOrFootRouteResult(const std::optional<std::string>& text, ZMCarRoute* r) {
  // Past the null check the answer is always true, and exactly one route is stored in carRoutes, a
  // default one when routes.legs is absent.
  if (!text || !r) return false;
  CVBundle b;
  LoadJson(*text, &b);
  r->total = Int(b, u"total");
  // Any nonzero avoid_jam reads as true.
  r->avoid_jam = Int(b, u"avoid_jam") != 0;
  r->sy = Int(b, u"strategy");
  r->planKind = Int(b, u"plankind");
  if (const CVBundle* c = b.GetBundle(K(u"current_city"))) r->currentCity = RouteCity(*c);
  const CVBundle* taxi = b.GetBundle(K(u"taxi"));
  if (taxi) r->taxiInfo = Taxi(*taxi);
  if (const CVBundle* n = b.GetBundle(K(u"start_point"))) r->startPoint = Node(*n);
  if (const CVBundle* n = b.GetBundle(K(u"end_point"))) r->endPoint = Node(*n);
  if (const CVBundleArray* wps = b.GetBundleArray(K(u"waypoints"))) {
    std::vector<std::shared_ptr<ZMBusRouteNode>> nodes;
    nodes.reserve(static_cast<size_t>(wps->GetSize()));
    for (int i = 0; i < wps->GetSize(); ++i) nodes.push_back(Node((*wps)[i]));
    r->wayPoints = std::move(nodes);
  }
  if (const CVBundle* c = b.GetBundle(K(u"start_city"))) r->startCity = CodeAndName(*c);
  if (const CVBundle* c = b.GetBundle(K(u"end_city"))) r->endCity = CodeAndName(*c);
  // Set only when both cities are present and IsMultiCity holds; false is never written here, so
  // otherwise the field keeps its prior value.
  if (r->startCity && r->endCity && IsMultiCity(*r->startCity, *r->endCity)) r->isMutilCityCarRoute = true;

  ZMCarOneRoute route;
  const CVBundle* routes = b.GetBundle(K(u"routes"));
  const CVBundle* legs = routes ? routes->GetBundle(K(u"legs")) : nullptr;
  if (legs) {
    route.distance = Int(*legs, u"distance");
    route.time = Int(*legs, u"duration");
    // price starts from the taxi total and is replaced by -1 for a route across cities or one
    // whose distance is over 300000; the -1 steps come after, so they win.
    if (taxi) route.price = IntOrText(*taxi, u"total_price");
    route.startPoint = r->startPoint;
    route.endPoint = r->endPoint;
    if (r->isMutilCityCarRoute) route.price = -1;
    if (route.distance > 300000) route.price = -1;
    // stepList stays nullopt when legs holds no steps array.
    route.stepList = List<ZMCarRouteStep>(*legs, u"steps", CarStep);
  }
  // Traffic is read even when legs is absent, into the same single route.
  if (const CVBundle* traffic = b.GetBundle(K(u"traffic"))) {
    route.strDigest = Text(*traffic, u"digest");
    route.bHaveIts = Flag(*traffic, u"haveits");
    const CVBundle* tl = traffic->GetBundle(K(u"legs"));
    if (tl) route.linkItsStepList = List<std::shared_ptr<ZMItsRouteStatus>>(*tl, u"steps", [](const CVBundle& e) {
        auto st = std::make_shared<ZMItsRouteStatus>();
        st->endArray = Doubles(e, u"end");
        st->statusArray = Doubles(e, u"status");
        return st;
      });
  }
  // Moved in: a list made from braces would copy every step's texts.
  r->carRoutes.emplace().push_back(std::move(route));
  return true;
}

// Only the first of carRoutes is written. Its price becomes taxi.total_price, so a -1 price reads
// back as -1.
std::optional<std::string> ZMSerail::getCarOrFootRouteSerailResult(const ZMCarRoute* r) {
  if (!r) return std::nullopt;
  CVBundle b;
  b.SetInt(K(u"total"), r->total);
  b.SetInt(K(u"avoid_jam"), r->avoid_jam ? 1 : 0);
  b.SetInt(K(u"strategy"), r->sy);
  b.SetInt(K(u"plankind"), r->planKind);
  PutCity(b, u"current_city", r->currentCity.get());
  PutNode(b, u"start_point", r->startPoint.get());
  PutNode(b, u"end_point", r->endPoint.get());
  // start_city and end_city appear only for set cities and hold just code and name, the two fields
  // CodeAndName reads.
  for (auto [key, city] : {std::make_pair(u"start_city", r->startCity.get()), std::make_pair(u"end_city", r->endCity.get())}) {
    if (!city) continue;
    CVBundle c;
    c.SetInt(K(u"code"), city->iCityID);
    PutText(c, u"name", city->cityName);
    b.SetBundle(K(key), c);
  }
  const ZMCarOneRoute* first = r->carRoutes && !r->carRoutes->empty() ? &r->carRoutes->front() : nullptr;
  CVBundle routes;
  if (first) {
    CVBundle taxi;
    taxi.SetInt(K(u"total_price"), first->price);
    b.SetBundle(K(u"taxi"), taxi);
    CVBundle legs;
    legs.SetInt(K(u"distance"), first->distance);
    legs.SetInt(K(u"duration"), first->time);
    if (first->stepList && !first->stepList->empty()) {
      CVBundleArray steps;
      for (const ZMCarRouteStep& s : *first->stepList) {
        CVBundle e;
        e.SetInt(K(u"distance"), s.distance);
        e.SetInt(K(u"duration"), s.time);
        e.SetInt(K(u"type"), s.type);
        e.SetInt(K(u"direction"), s.direction);
        e.SetInt(K(u"turn"), s.turn);
        e.SetInt(K(u"area"), s.iInCity);
        e.SetString(K(u"start_loc"), GeoText(s.startPoint));
        e.SetString(K(u"end_loc"), GeoText(s.endPoint));
        PutText(e, u"path", s.linePath);
        PutText(e, u"start_desc", s.startTip);
        PutText(e, u"end_desc", s.endTip);
        PutText(e, u"description", s.linkFormatTip);
        steps.Add(e);
      }
      legs.SetBundleArray(K(u"steps"), steps);
    }
    routes.SetBundle(K(u"legs"), legs);
  }
  // routes is written even when empty; a reader then finds no legs and stores a default route.
  b.SetBundle(K(u"routes"), routes);
  if (first) {
    CVBundle traffic;
    if (first->linkItsStepList) {
      PutText(traffic, u"digest", first->strDigest);
      traffic.SetBool(K(u"haveits"), first->bHaveIts);
      CVBundleArray steps;
      for (const auto& st : *first->linkItsStepList) {
        CVBundle e;
        // A null status entry still adds an empty bundle, so the number of traffic steps written
        // matches the list.
        if (st) {
          for (auto [key, values] : {std::make_pair(u"end", &st->endArray), std::make_pair(u"status", &st->statusArray)}) {
            // Empty arrays are left out; Doubles reads an absent key back as an empty vector, so
            // the arrays come back unchanged.
            if (values->empty()) continue;
            _zerva_vi::CVDoubleArray a;
            for (double v : *values) a.Add(v);
            e.SetDoubleArray(K(key), a);
          }
        }
        steps.Add(e);
      }
      CVBundle legs;
      legs.SetBundleArray(K(u"steps"), steps);
      traffic.SetBundle(K(u"legs"), legs);
    }
    // The traffic key is written whenever there is a first route, and it is empty when that route
    // has no link list.
    b.SetBundle(K(u"traffic"), traffic);
  }
  return BundleToJson(b);
}

// Each list is stored only when its key is present, so earlier contents of r survive an answer
// without it.
bool ZMSerail::parseRouteAddrResult(const std::optional<std::string>& text, ZMAddressList* r) {
  if (!text || text->empty() || !r) return false;
  CVBundle b;
  LoadJson(*text, &b);
  if (const CVBundle* c = b.GetBundle(K(u"current_city"))) r->currentCity = RouteCity(*c);
  if (const CVBundle* a = b.GetBundle(K(u"address_info"))) {
    auto info = std::make_shared<ZMAddressResultInfo>();
    info->isStartCityList = Flag(*a, u"have_stcitylist");
    info->isEndCityList = Flag(*a, u"have_encitylist");
    info->isStartPrio = Flag(*a, u"have_stprio");
    info->isEndPrio = Flag(*a, u"have_enprio");
    info->startKeyWord = Text(*a, u"st_keyword");
    info->endKeyWord = Text(*a, u"en_keyword");
    info->isMutableCity = Flag(*a, u"is_incity");
    info->startCityName = Text(*a, u"st_cityname");
    info->endCityName = Text(*a, u"en_cityname");
    info->startCityId = Int(*a, u"st_citycode");
    info->endCityId = Int(*a, u"en_citycode");
    info->startCount = Int(*a, u"st_count");
    info->endCount = Int(*a, u"en_count");
    r->resultInfo = info;
  }
  if (auto l = List<ZMCityInfoNode>(b, u"startcitys", CityNode)) r->startCityList = std::move(l);
  if (auto l = List<ZMCityInfoNode>(b, u"endcitys", CityNode)) r->endCityList = std::move(l);
  if (const CVBundleArray* wps = b.GetBundleArray(K(u"waypoints_result"))) {
    std::vector<std::vector<ZMCityInfoNode>> cities;
    std::vector<std::vector<ZMAddressInfoNode>> places;
    for (int i = 0; i < wps->GetSize(); ++i) {
      const CVBundle& e = (*wps)[i];
      // An entry without a sublist gives an empty one, keeping both lists the same length as
      // waypoints_result, index for index.
      cities.push_back(List<ZMCityInfoNode>(e, u"waypointcitys", CityNode).value_or(std::vector<ZMCityInfoNode>()));
      places.push_back(List<ZMAddressInfoNode>(e, u"waypoints", PlaceNode).value_or(std::vector<ZMAddressInfoNode>()));
    }
    r->waypointsCityList = std::move(cities);
    r->waypointsAddressList = std::move(places);
  }
  if (auto l = List<ZMAddressInfoNode>(b, u"startpoints", PlaceNode)) r->startAddressList = std::move(l);
  if (auto l = List<ZMAddressInfoNode>(b, u"endpoints", PlaceNode)) r->endAddressList = std::move(l);
  return true;
}

std::optional<std::string> ZMSerail::getAddressInfoSerailResult(const ZMAddressInfo* info) {
  if (!info) return std::nullopt;
  CVBundle b;
  // An empty name or address is omitted; precise and geo are always written.
  if (!info->name.empty()) b.SetString(K(u"name"), ToCVString(info->name));
  if (!info->address.empty()) b.SetString(K(u"address"), ToCVString(info->address));
  b.SetInt(K(u"precise"), static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(info->precise))));
  b.SetString(K(u"geo"), GeoText(info->GEO));
  return BundleToJson(b);
}
