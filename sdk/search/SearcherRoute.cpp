// The bridge's route and bus line requests: the plan nodes and options become
// the parameter bundle of the search component's route operations.
#include <string>

#include "engine/vi/vos/VCMMap.h"
#include "sdk/map/ZMKGeometry.h"
#include "sdk/search/Searcher.h"
#include "sdk/search/ZMRouteModels.h"
#include "sdk/search/ZMSerail.h"

namespace {

using _zerva_vi::CVBundle;
using _zerva_vi::CVString;

// Wraps a UTF-16 literal as a bundle key, so the key names below stay short.
CVString K(const char16_t* k) { return CVString(k); }

CVString Ascii(const std::string& s) { return CVString(s.c_str()); }

// The node's kind, name, uid and raw x/y under the keys the route operations read; the coordinates
// are not scaled, unlike the road bound below.
CVBundle NodeBundle(const CRPNode& n) {
  CVBundle b;
  b.SetInt(K(u"type"), n.cNodeKind);
  b.SetString(K(u"keyword"), ZMSerail::ToCVString(n.name));
  b.SetString(K(u"uid"), ZMSerail::ToCVString(n.uid));
  b.SetDouble(K(u"x"), n.pt.x);
  b.SetDouble(K(u"y"), n.pt.y);
  return b;
}

// A city of a driving or walking node: its name, else its code.
CVString NodeCity(const CRPNode& n) {
  // A set cityName wins; otherwise the numeric cityId is sent as decimal text, e.g. 131 becomes
  // "131".
  if (n.cityName) return ZMSerail::ToCVString(n.cityName);
  return Ascii(std::to_string(n.cityId));
}

// The level and bound in hundredths of map units, as the road routes take it.
CVBundle RoadBound(int level, const ZMRect& r) {
  // The multiplication runs in unsigned 64 bits, so an edge too large for the factor wraps instead
  // of overflowing a signed value; e.g. left 12950000 is sent as 1295000000.0.
  auto hundred = [](int64_t v) { return static_cast<double>(static_cast<int64_t>(static_cast<uint64_t>(v) * 100u)); };
  CVBundle b;
  b.SetInt(K(u"level"), level);
  b.SetDouble(K(u"ll_x"), hundred(r.left));
  b.SetDouble(K(u"ll_y"), hundred(r.bottom));
  b.SetDouble(K(u"ru_x"), hundred(r.right));
  b.SetDouble(K(u"ru_y"), hundred(r.top));
  return b;
}

// The keys driving and walking share.
CVBundle RoadParams(int cityId, const CRPNode& st, const CRPNode& en, int level, const ZMRect& bound) {
  CVBundle p;
  p.SetBundle(K(u"start"), NodeBundle(st));
  p.SetBundle(K(u"end"), NodeBundle(en));
  p.SetBundle(K(u"mapbound"), RoadBound(level, bound));
  p.SetString(K(u"cityid"), Ascii(std::to_string(cityId)));
  p.SetString(K(u"st_cityid"), NodeCity(st));
  p.SetString(K(u"en_cityid"), NodeCity(en));
  return p;
}

// Copies every key/value pair as strings; an empty map gives an empty bundle that is still
// attached.
CVBundle ExtParams(const SearchExtParams& extra) {
  CVBundle b;
  for (const auto& kv : extra) b.SetString(ZMSerail::ToCVString(kv.first), ZMSerail::ToCVString(kv.second));
  return b;
}

}  // namespace

// Only kinds 0 to 2 are written; any other leaves out untouched and returns 0. The keys come in
// the order type, uid, keyword (URL-encoded), then xy for kind 1 only; e.g. kind 0 with uid "abc"
// and no keyword gives {"type":0,"uid":"abc"}.
int RouteNodeToJsonString(CVString& out, const CVBundle& node) {
  const int type = node.GetInt(K(u"type"));
  if (type < 0 || type > 2) return 0;
  CVString t = Ascii("{\"type\":" + std::to_string(type));
  const CVString* uid = node.GetString(K(u"uid"));
  if (uid && uid->GetLength() > 0) t += CVString(u",\"uid\":\"") + *uid + u"\"";
  const CVString* keyword = node.GetString(K(u"keyword"));
  if (keyword && keyword->GetLength() > 0)
    t += CVString(u",\"keyword\":\"") + _zerva_vi::CVCMMap::UrlEncode(*keyword) + u"\"";
  if (type == 1) {
    t += Ascii(",\"xy\":\"" + std::to_string(TruncInt(node.GetDouble(K(u"x")))) + "," +
               std::to_string(TruncInt(node.GetDouble(K(u"y")))) + "\"");
  }
  t += u"}";
  out = t;
  return 1;
}

bool Searcher::routePlanByBus(int cityId, const std::optional<std::string>& cityName, const CRPNode* st,
                              const CRPNode* en, int routeKind, int mapLevel, const ZMRect& mapBound,
                              const SearchExtParams* exParameter) {
  // A negative cityId is accepted only when a city name is given; the bus level range is 3 to 19.
  if (!st || !en || (cityId < 0 && !cityName) || mapLevel < 3 || mapLevel > 19) return false;
  CVBundle params;
  // A nonzero cityId takes precedence, and the name is sent only when cityId is 0; with 0 and no
  // name, no "cityid" key is set at all.
  if (cityId != 0)
    params.SetString(K(u"cityid"), Ascii(std::to_string(cityId)));
  else if (cityName)
    params.SetString(K(u"cityid"), ZMSerail::ToCVString(cityName));
  params.SetInt(K(u"strategy"), routeKind);
  params.SetBundle(K(u"start"), NodeBundle(*st));
  params.SetBundle(K(u"end"), NodeBundle(*en));
  // The bus bound is sent in plain map units, not the hundredths RoadBound sends for car and foot.
  CVBundle bound;
  bound.SetInt(K(u"level"), mapLevel);
  bound.SetDouble(K(u"ll_x"), static_cast<double>(mapBound.left));
  bound.SetDouble(K(u"ll_y"), static_cast<double>(mapBound.bottom));
  bound.SetDouble(K(u"ru_x"), static_cast<double>(mapBound.right));
  bound.SetDouble(K(u"ru_y"), static_cast<double>(mapBound.top));
  params.SetBundle(K(u"mapbound"), bound);
  if (exParameter) params.SetBundle(K(u"extparams"), ExtParams(*exParameter));
  // The search component is checked only after the bundle is built, so a missing one still returns
  // false.
  if (!m_search) return false;
  return m_search->BusRouteSearch(params) != 0;
}

bool Searcher::busLineDetailSearch(const std::optional<std::string>& city,
                                   const std::optional<std::string>& busLineUid) {
  // Both the city and the line uid must be present; their contents are not checked.
  if (!city || !busLineUid || !m_search) return false;
  return m_search->BusLineDetailSearch(ZMSerail::ToCVString(city), ZMSerail::ToCVString(busLineUid), nullptr) != 0;
}

bool Searcher::routePlanByCar(int cityId, const CRPNode* st, const CRPNode* en, const std::vector<CRPNode>* wayPoints,
                              int carPlanKind, int mapLevel, const ZMRect& mapBound, const ZMItsRouteInfo* itsRoute,
                              const SearchExtParams* exParameter) {
  // The car request allows levels 0 to 20 and kind -1, and rejects a node whose cityId is negative
  // even when it has a name.
  if (cityId < 0 || !st || !en || st->cityId < 0 || en->cityId < 0 || carPlanKind < -1 || mapLevel < 0 ||
      mapLevel > 20)
    return false;
  CVBundle params = RoadParams(cityId, *st, *en, mapLevel, mapBound);
  params.SetInt(K(u"strategy"), carPlanKind);
  if (itsRoute) {
    CVBundle its;
    its.SetInt(K(u"traffic"), itsRoute->trafficeType);
    // The current tick is narrowed to int and sent with the traffic type.
    its.SetInt(K(u"tick"), static_cast<int>(_zerva_vi::GetTickCount()));
    params.SetBundle(K(u"itsroute"), its);
  }
  if (exParameter) params.SetBundle(K(u"extparams"), ExtParams(*exParameter));
  // Waypoints go in order into two parallel texts joined by "|": wp carries each node's JSON and
  // wpc its city name, so two waypoints give "{...}|{...}". A waypoint's uid is not carried.
  if (wayPoints && !wayPoints->empty()) {
    CVString wp, wpc;
    for (size_t i = 0; i < wayPoints->size(); ++i) {
      const CRPNode& n = (*wayPoints)[i];
      CVBundle node;
      node.SetInt(K(u"type"), n.cNodeKind);
      node.SetString(K(u"keyword"), ZMSerail::ToCVString(n.name));
      node.SetDouble(K(u"x"), n.pt.x);
      node.SetDouble(K(u"y"), n.pt.y);
      // A kind the text cannot carry keeps its empty place between bars.
      CVString text;
      RouteNodeToJsonString(text, node);
      if (i > 0) {
        wp += u"|";
        wpc += u"|";
      }
      wp += text;
      wpc += ZMSerail::ToCVString(n.cityName);
    }
    // Creates extparams only when the caller gave none, so wp and wpc are added beside the
    // caller's keys instead of replacing them; the pointer is taken after the set.
    if (!params.GetBundle(K(u"extparams"))) params.SetBundle(K(u"extparams"), CVBundle());
    CVBundle* extra = params.GetBundle(K(u"extparams"));
    extra->SetString(K(u"wp"), wp);
    extra->SetString(K(u"wpc"), wpc);
  }
  if (!m_search) return false;
  return m_search->CarRouteSearch(params) != 0;
}

bool Searcher::routePlanByFoot(int cityId, const CRPNode* st, const CRPNode* en, int mapLevel, const ZMRect& mapBound,
                               const SearchExtParams* exParameter) {
  // Foot uses the same node checks as car but the 3 to 19 level range, and sends no strategy.
  if (cityId < 0 || !st || !en || st->cityId < 0 || en->cityId < 0 || mapLevel < 3 || mapLevel > 19) return false;
  CVBundle params = RoadParams(cityId, *st, *en, mapLevel, mapBound);
  if (exParameter) params.SetBundle(K(u"extparams"), ExtParams(*exParameter));
  if (!m_search) return false;
  return m_search->FootRouteSearch(params) != 0;
}
