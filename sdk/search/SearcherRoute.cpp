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

CVString K(const char16_t* k) { return CVString(k); }

CVString Ascii(const std::string& s) { return CVString(s.c_str()); }

CVBundle NodeBundle(const CRPNode& n) {
  CVBundle b;
  b.SetInt(K(u"type"), n.cNodeKind);
  b.SetString(K(u"keyword"), ZMSerail::ToCVString(n.name));
  b.SetString(K(u"uid"), ZMSerail::ToCVString(n.uid));
  b.SetDouble(K(u"x"), n.pt.x);
  b.SetDouble(K(u"y"), n.pt.y);
  return b;
}

CVBundle ExtParams(const SearchExtParams& extra) {
  CVBundle b;
  for (const auto& kv : extra) b.SetString(ZMSerail::ToCVString(kv.first), ZMSerail::ToCVString(kv.second));
  return b;
}

}  // namespace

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
  if (!st || !en || (cityId < 0 && !cityName) || mapLevel < 3 || mapLevel > 19) return false;
  CVBundle params;
  if (cityId != 0)
    params.SetString(K(u"cityid"), Ascii(std::to_string(cityId)));
  else if (cityName)
    params.SetString(K(u"cityid"), ZMSerail::ToCVString(cityName));
  params.SetInt(K(u"strategy"), routeKind);
  params.SetBundle(K(u"start"), NodeBundle(*st));
  params.SetBundle(K(u"end"), NodeBundle(*en));
  CVBundle bound;
  bound.SetInt(K(u"level"), mapLevel);
  bound.SetDouble(K(u"ll_x"), static_cast<double>(mapBound.left));
  bound.SetDouble(K(u"ll_y"), static_cast<double>(mapBound.bottom));
  bound.SetDouble(K(u"ru_x"), static_cast<double>(mapBound.right));
  bound.SetDouble(K(u"ru_y"), static_cast<double>(mapBound.top));
  params.SetBundle(K(u"mapbound"), bound);
  if (exParameter) params.SetBundle(K(u"extparams"), ExtParams(*exParameter));
  if (!m_search) return false;
  return m_search->BusRouteSearch(params) != 0;
}

bool Searcher::busLineDetailSearch(const std::optional<std::string>& city,
                                   const std::optional<std::string>& busLineUid) {
  if (!city || !busLineUid || !m_search) return false;
  return m_search->BusLineDetailSearch(ZMSerail::ToCVString(city), ZMSerail::ToCVString(busLineUid), nullptr) != 0;
}
