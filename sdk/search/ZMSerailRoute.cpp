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

CVString K(const char16_t* k) { return CVString(k); }

std::optional<std::string> Text(const CVBundle& b, const char16_t* key) {
  const CVString* s = b.GetString(K(key));
  if (!s) return std::nullopt;
  return ZMSerail::ToUtf8(*s);
}

int Int(const CVBundle& b, const char16_t* key) { return b.GetInt(K(key)); }
bool Flag(const CVBundle& b, const char16_t* key) { return b.GetBool(K(key)) != 0; }

// The engine writes some prices as text: those read as the number they hold.
double NumberOrText(const CVBundle& b, const char16_t* key) {
  if (const CVString* s = b.GetString(K(key))) return ZMSerail::DoubleValue(ZMSerail::ToUtf8(*s));
  return b.GetDouble(K(key));
}
int IntOrText(const CVBundle& b, const char16_t* key) {
  return TruncInt(NumberOrText(b, key));
}

// A one-point geometry text; (0, 0) when it does not decode.
ZMPoint GeoPoint(const CVString& text) {
  ZMPoint p{0, 0};
  if (!ZMAppTools::TransGeoToPoint(&text, &p)) p = ZMPoint{0, 0};
  return p;
}
// Stores the point only when the key is there.
void ReadGeo(const CVBundle& b, const char16_t* key, ZMPoint* out) {
  if (const CVString* s = b.GetString(K(key))) *out = GeoPoint(*s);
}

CVString GeoText(ZMPoint p) {
  CVString s;
  ZMAppTools::TransPointToGeo(p, &s);
  return s;
}

void PutText(CVBundle& b, const char16_t* key, const std::optional<std::string>& text) {
  if (text) b.SetString(K(key), ZMSerail::ToCVString(text));
}

std::shared_ptr<ZMCityInfo> RouteCity(const CVBundle& c) {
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

const std::string& Or(const std::optional<std::string>& s) {
  static const std::string kNull = "(null)";
  return s ? *s : kNull;
}

// Removes every occurrence of piece from text.
void RemoveAll(std::string& text, const std::string& piece) {
  if (piece.empty()) return;
  std::string out;
  size_t from = 0;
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
    const size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    const int need = len == 4 ? 2 : 1;
    if (need > units) break;  // half a pair is not taken
    units -= need;
    i = std::min(text.size(), i + len);
  }
  return i - at;
}

// Drops the colour markup of a walk instruction: the first marker's piece
// (the marker and eight units), or the second marker's when the first is
// absent, wherever it occurs, and every closing tag.
std::string CleanWalk(std::string text) {
  static const std::string kHash = "<font color=\"#";
  static const std::string kHex = "<font color=\"0x";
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
    const ZMRouteStepInfo none;
    const ZMRouteStepInfo& v = s.stepInfo ? *s.stepInfo : none;
    const int stations = s.stepInfo ? v.stationNum : 0;
    s.startTip = "在" + Or(v.getOnStationName) + "上车，乘坐" + Or(v.lineName) + "经过" + std::to_string(stations) + "站";
    s.endTip = "在" + Or(v.getOffStationName) + "下车";
  } else {
    std::optional<std::string> cleaned;
    if (s.stepFormatTip) cleaned = CleanWalk(*s.stepFormatTip);
    if (*lastOff)
      s.stepFormatTip = "在" + **lastOff + "下车," + Or(cleaned);
    else
      s.stepFormatTip = cleaned;
    s.startTip = s.stepFormatTip;
    s.endTip = s.stepFormatTip;
  }
  return s;
}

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
  if (taxi) r->price = IntOrText(*taxi, u"total_price");
  const CVBundleArray* routes = b.GetBundleArray(K(u"routes"));
  if (!routes) return true;
  std::vector<ZMBusOneRoute> plans;
  for (int i = 0; i < routes->GetSize(); ++i) {
    const CVBundle* legs = (*routes)[i].GetBundle(K(u"legs"));
    if (!legs) continue;
    ZMBusOneRoute plan;
    plan.st = r->st;
    plan.en = r->en;
    plan.distance = Int(*legs, u"distance");
    plan.time = Int(*legs, u"time");
    std::optional<std::string> lastOff;  // the plan's last alighting station
    if (const CVBundleArray* steps = legs->GetBundleArray(K(u"steps"))) {
      std::vector<std::vector<ZMBusRouteStep>> groups;
      for (int k = 0; k < steps->GetSize(); ++k) {
        const CVBundleArray* lines = (*steps)[k].GetBundleArray(K(u"busline"));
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
  if (routes.GetSize() > 0) b.SetBundleArray(K(u"routes"), routes);
  return BundleToJson(b);
}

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
