/*
 * Turns the host settings into base URLs once, at construction, then assembles each request as
 * base, query and, for most requests, a common tail. Most builders write the query into out and
 * call Finish, which appends the tail and puts the base in front; BuildFile shares the vFile
 * pattern among the configuration files. BuildRawSate wraps the finished satellite URL, encoded,
 * behind the proxy prefix, and BuildHeatmap adds the token after the tail. The cache interface is
 * taken in the constructor and released in the destructor; without it the tail and the token are
 * empty.
 */
#include "engine/map/data/ZVDUrlBuilder.h"

#include <string>

#include "engine/map/data/ZVDBGeoObj.h"
#include "engine/map/data/ZVDCFileUtil.h"
#include "engine/vi/com/util/VCommonMemCache.h"
#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vsi/VComponent.h"
#include "platform/foundation/Settings.h"

namespace _zerva_framework {

using _zerva_vi::CVCMMap;
using _zerva_vi::CVString;

namespace {

// "http://host:port" of a setting, without trailing "/", as engine text.
CVString Host(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return CVCMMap::Utf8ToUnicode(base.c_str(), static_cast<int>(base.size()));
}

// The base with path, or empty when the host is not set.
CVString With(const CVString& host, const char16_t* path) { return host.IsEmpty() ? CVString() : host + path; }

CVString Number(int v) { return ZVDCDecimal(v); }

}  // namespace

CZVDUrlBuilder::CZVDUrlBuilder() {
  const PlatformSettings s = Settings::Get();
  const CVString map = Host(s.mapServiceHost);
  // The quality mode is read once here, so this base keeps the mode of construction time; mode 1
  // selects "/low/", any other value "/high/".
  m_strVectorBase = With(map, GetMapQualityMode() == 1 ? u"/low/" : u"/high/");
  m_strTrafficBase = With(Host(s.trafficHost), u"/its.php");
  m_strSatelliteBase = With(map, u"/sate/");
  m_strHeatmapBase = With(map, u"/sdkws/heatmap?");
  m_strConfigBase = With(map, u"/high/");
  // The traffic base and the proxy prefix each have their own host; the vector, satellite,
  // heat-map and config bases all hang off the map host.
  m_strProxyPrefix = With(Host(s.rangeProxyHost), u"/?qt=rg&mmproxyver=1&url=");

  IVInterface* cache = nullptr;
  // A result of 0 with a non-null pointer counts as success; otherwise m_pCache stays null and
  // Tail and the heat-map token come out empty.
  if (_zerva_vi::CVComponentRegistry::CreateInstance(CVString(kCommonMemCacheComponent),
                                                    CVString(kCommonMemCacheInterface), &cache) == 0 &&
      cache)
    m_pCache = static_cast<IVCommonMemCacheInterface*>(cache);
}

CZVDUrlBuilder::~CZVDUrlBuilder() {
  // Balances the reference obtained from CreateInstance; copying is deleted, so it is released
  // once.
  if (m_pCache) m_pCache->Release();
}

CVString CZVDUrlBuilder::Tail() {
  CVString tail;
  if (m_pCache) m_pCache->GetUrlParams(tail, 1, 0);
  return tail;
}

// out holds the query; puts the base in front and the tail behind.
int CZVDUrlBuilder::Finish(CVString& out, const CVString& base, int withTail) {
  if (withTail) out += Tail();
  out = base + out;
  return 1;
}

int CZVDUrlBuilder::BuildFile(CVString& out, const CVString& base, const char16_t* c, const CVString& v,
                              const CVString* serv, int fv) {
  // BuildMapStyle(out, "5") yields the config base followed by "?qt=vFile&c=mstyle&v=5&fv=102" and
  // the tail; serv is added only when given and non-empty.
  if (base.IsEmpty()) return 0;
  out = CVString(u"?qt=vFile&c=") + c;
  if (!v.IsEmpty()) out += CVString(u"&v=") + v;
  if (serv && !serv->IsEmpty()) out += CVString(u"&serv=") + *serv;
  out += CVString(u"&fv=") + Number(fv);
  return Finish(out, base, 1);
}

int CZVDUrlBuilder::BuildVersion(CVString& out, const CVString& c, const CVString& v) {
  // Both c and v are optional here, while "&p=map" is always added.
  if (m_strVectorBase.IsEmpty()) return 0;
  out = u"?qt=vVer";
  if (!c.IsEmpty()) out += CVString(u"&c=") + c;
  if (!v.IsEmpty()) out += CVString(u"&v=") + v;
  out += u"&p=map";
  return Finish(out, m_strVectorBase, 1);
}

int CZVDUrlBuilder::BuildCityIndex(CVString& out, const CVString& v) {
  return BuildFile(out, m_strVectorBase, u"cityidx", v, nullptr, 1);
}

int CZVDUrlBuilder::BuildHotCity(CVString& out, const CVString& v) {
  return BuildFile(out, m_strVectorBase, u"hotcity", v, nullptr, 1);
}

int CZVDUrlBuilder::BuildMapStyle(CVString& out, const CVString& v) {
  return BuildFile(out, m_strConfigBase, u"mstyle", v, nullptr, 102);
}

int CZVDUrlBuilder::BuildResource(CVString& out, const CVString& v, const CVString& serv) {
  return BuildFile(out, m_strConfigBase, u"rsc", v, &serv, 1);
}

int CZVDUrlBuilder::BuildTrafficStyle(CVString& out, const CVString& v) {
  return BuildFile(out, m_strConfigBase, u"istyle", v, nullptr, 103);
}

int CZVDUrlBuilder::BuildSatelliteStyle(CVString& out, const CVString& v) {
  return BuildFile(out, m_strConfigBase, u"sstyle", v, nullptr, 102);
}

int CZVDUrlBuilder::BuildVUnit(CVString& out, const CVString& c, const CVString& v) {
  // Unlike the version request, every part is required and fv is fixed.
  if (m_strVectorBase.IsEmpty() || c.IsEmpty() || v.IsEmpty()) return 0;
  out = CVString(u"?qt=vUnit&c=") + c + u"&v=" + v + u"&fv=" + Number(1000);
  return Finish(out, m_strVectorBase, 1);
}

int CZVDUrlBuilder::BuildVCity(CVString& out, const CVString& c, const CVString& v) {
  if (m_strVectorBase.IsEmpty() || c.IsEmpty() || v.IsEmpty()) return 0;
  out = CVString(u"?qt=vCity&c=") + c + u"&v=" + v + u"&fv=" + Number(1000);
  return Finish(out, m_strVectorBase, 1);
}

int CZVDUrlBuilder::BuildEtra(CVString& out, int city, const CVString& time) {
  if (m_strTrafficBase.IsEmpty()) return 0;
  out = u"?qt=etra";
  if (city == -1) return 0;
  out += CVString(u"&c=") + Number(city);
  if (!time.IsEmpty()) out += CVString(u"&time=") + time;
  return Finish(out, m_strTrafficBase, 1);
}

int CZVDUrlBuilder::BuildVtra(CVString& out, const CVString& idv, const CVString& fv) {
  if (m_strTrafficBase.IsEmpty()) return 0;
  out = u"?qt=vtra";
  if (!idv.IsEmpty()) out += CVString(u"&idv=") + idv;
  if (!fv.IsEmpty()) out += CVString(u"&fv=") + fv;
  out += u"&stv=4";
  return Finish(out, m_strTrafficBase, 1);
}

int CZVDUrlBuilder::BuildGeoVtra(CVString& out, int city, int fv, int gv) {
  if (m_strTrafficBase.IsEmpty()) return 0;
  // Skips Finish and writes the base inline, with the tail after "&stv=4"; city 131, fv 2, gv 3
  // appends the traffic base, "?qt=geovtra&city=131&fv=2&gv=3&stv=4" and the tail.
  out += m_strTrafficBase + u"?qt=geovtra&city=" + Number(city) + u"&fv=" + Number(fv) + u"&gv=" + Number(gv) +
         u"&stv=4" + Tail();
  return 1;
}

int CZVDUrlBuilder::BuildHisVtra(CVString& out, int week, int hour, const CVString& idv, const CVString& fv) {
  if (m_strTrafficBase.IsEmpty()) return 0;
  out = u"?qt=hisvtra";
  if (!fv.IsEmpty()) out += CVString(u"&fv=") + fv;
  out += CVString(u"&week=") + Number(week) + u"&hour=" + Number(hour);
  if (!idv.IsEmpty()) out += CVString(u"&idv=") + idv;
  out += u"&stv=4";
  return Finish(out, m_strTrafficBase, 0);
}

int CZVDUrlBuilder::BuildRawSate(CVString& out, int level, const CVString& c) {
  if (m_strSatelliteBase.IsEmpty() || m_strProxyPrefix.IsEmpty()) return 0;
  // The quality mode is read again on every call here, not taken from construction; level 21 gives
  // "&l=19", while levels below 19 pass unchanged.
  CVString url = GetMapQualityMode() == 1 ? CVString(u"?type=rawsate") : CVString(u"?type=rawsateH");
  url += CVString(u"&l=") + Number(level < 19 ? level : 19);
  if (!c.IsEmpty()) url += CVString(u"&c=") + c;
  // Finish always returns 1; the tail is added to the inner satellite URL, and that whole URL is
  // encoded as the value of the prefix's trailing "url=".
  Finish(url, m_strSatelliteBase, 1);
  out = m_strProxyPrefix + CVCMMap::UrlEncode(url);
  return 1;
}

int CZVDUrlBuilder::IsMapServiceUrl(const CVString& url) {
  const PlatformSettings s = Settings::Get();
  // Static and reading the settings on every call, so it reflects the current hosts rather than
  // any builder's bases.
  for (const std::string* h : {&s.mapServiceHost, &s.rangeProxyHost, &s.trafficHost}) {
    const CVString base = Host(*h);
    // An unset host is skipped; its empty base would otherwise prefix every URL.
    if (base.IsEmpty() || url.GetLength() < base.GetLength()) continue;
    if (url.Left(base.GetLength()) != base) continue;
    // The host must end where the base ends ("http://a:1" is not "http://a:12").
    if (url.GetLength() == base.GetLength() || url.GetAt(base.GetLength()) == u'/' ||
        url.GetAt(base.GetLength()) == u'?')
      return 1;
  }
  return 0;
}

int CZVDUrlBuilder::BuildHeatmap(CVString& out, int level, const CVString& c, int type) {
  if (m_strHeatmapBase.IsEmpty()) return 0;
  // No leading "?" because the heat-map base already ends with one; level 20 becomes "l=17".
  out = CVString(u"qt=heatmap&l=") + Number(level < 17 ? level : 17) + u"&type=" + Number(type);
  if (!c.IsEmpty()) out += CVString(u"&c=") + c;
  Finish(out, m_strHeatmapBase, 1);
  CVString token;
  if (m_pCache) m_pCache->GetString(CVString(u"token"), token);
  // Added after Finish, so the token follows the tail; with no cache the URL still ends in
  // "&token=" and an empty value.
  out += CVString(u"&token=") + CVCMMap::UrlEncode(token);
  return 1;
}

}  // namespace _zerva_framework
