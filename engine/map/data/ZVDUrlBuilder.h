#pragma once
// Builds every request URL of the data engine: versions and configuration
// files, vector tiles, offline city packages, traffic, satellite and
// heat-map tiles. Made on the stack where a request is built; it reads the
// server hosts from the settings ("mapServiceHost" for the vector data,
// satellite and heat-map servers, "rangeProxyHost" for the satellite proxy,
// "trafficHost" for traffic) and the process-wide map quality mode.
//
// URLs carry the common parameters and, for heat-map tiles, the user's
// token: never write one to a log.
#include "engine/vi/vos/VString.h"

namespace _zerva_framework {

class IVCommonMemCacheInterface;

class CZVDUrlBuilder {
 public:
  CZVDUrlBuilder();
  ~CZVDUrlBuilder();
  CZVDUrlBuilder(const CZVDUrlBuilder&) = delete;
  CZVDUrlBuilder& operator=(const CZVDUrlBuilder&) = delete;

  // Each returns 1 with the URL in out, 0 when its base is empty or a
  // required argument is missing. Optional text arguments are left out of
  // the URL when empty.
  int BuildVersion(_zerva_vi::CVString& out, const _zerva_vi::CVString& c, const _zerva_vi::CVString& v);
  int BuildCityIndex(_zerva_vi::CVString& out, const _zerva_vi::CVString& v);
  int BuildHotCity(_zerva_vi::CVString& out, const _zerva_vi::CVString& v);
  int BuildMapStyle(_zerva_vi::CVString& out, const _zerva_vi::CVString& v);
  int BuildResource(_zerva_vi::CVString& out, const _zerva_vi::CVString& v, const _zerva_vi::CVString& serv);
  int BuildTrafficStyle(_zerva_vi::CVString& out, const _zerva_vi::CVString& v);
  int BuildSatelliteStyle(_zerva_vi::CVString& out, const _zerva_vi::CVString& v);
  // c and v required.
  int BuildVUnit(_zerva_vi::CVString& out, const _zerva_vi::CVString& c, const _zerva_vi::CVString& v);
  int BuildVCity(_zerva_vi::CVString& out, const _zerva_vi::CVString& c, const _zerva_vi::CVString& v);
  // City -1 is refused (out then holds the bare query).
  int BuildEtra(_zerva_vi::CVString& out, int city, const _zerva_vi::CVString& time);
  int BuildVtra(_zerva_vi::CVString& out, const _zerva_vi::CVString& idv, const _zerva_vi::CVString& fv);
  // Appends to what out already holds.
  int BuildGeoVtra(_zerva_vi::CVString& out, int city, int fv, int gv);
  // Without the common parameters.
  int BuildHisVtra(_zerva_vi::CVString& out, int week, int hour, const _zerva_vi::CVString& idv,
                   const _zerva_vi::CVString& fv);
  // Level capped at 19; the whole URL goes encoded through the proxy.
  int BuildRawSate(_zerva_vi::CVString& out, int level, const _zerva_vi::CVString& c);
  // 1 when url lies on one of the configured map service hosts (map,
  // range proxy, traffic): addresses handed in from outside must not send
  // the engine anywhere else.
  static int IsMapServiceUrl(const _zerva_vi::CVString& url);
  // Level capped at 17; ends with "&token=" and the encoded token.
  int BuildHeatmap(_zerva_vi::CVString& out, int level, const _zerva_vi::CVString& c, int type);

 private:
  int Finish(_zerva_vi::CVString& out, const _zerva_vi::CVString& base, int withTail);
  int BuildFile(_zerva_vi::CVString& out, const _zerva_vi::CVString& base, const char16_t* c,
                const _zerva_vi::CVString& v, const _zerva_vi::CVString* serv, int fv);
  _zerva_vi::CVString Tail();

  _zerva_vi::CVString m_strVectorBase;
  _zerva_vi::CVString m_strTrafficBase;
  _zerva_vi::CVString m_strSatelliteBase;
  _zerva_vi::CVString m_strHeatmapBase;
  _zerva_vi::CVString m_strConfigBase;
  _zerva_vi::CVString m_strProxyPrefix;
  IVCommonMemCacheInterface* m_pCache = nullptr;
};

}  // namespace _zerva_framework
