/*
 * Builds the two navigation URLs and opens one of them. openZervaMapNavigation picks the builder
 * by naviType and opens the result only when isValidURL accepts it and the application object says
 * it can open it. The native URL names the destination by coordinates or by an encoded name, and
 * may carry the caller's scheme. The web URL names the start and the end the same way, but as
 * Mercator coordinates on the host from the settings. Every failure ends in a log line with
 * nothing opened.
 */
#include "sdk/util/ZMKNavigation.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "engine/map/core/geometry/CoordSystems.h"
#include "engine/vi/vos/VCMMap.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Settings.h"
#include "platform/share/UIApplication.h"

namespace {

using _zerva_vi::CVCMMap;
using _zerva_vi::CVString;

constexpr const char* kNativePrefix = "zervamap://map/navi?";

// UnicodeToUtf8 is called twice. The first call, with no buffer, returns the size needed including
// the terminating zero. The second fills a buffer of that size, and the resize drops the zero. A
// size of 1 or less gives an empty string.
std::string Utf8(const CVString& s) {
  const int need = CVCMMap::UnicodeToUtf8(s, nullptr, 0);
  if (need <= 1) return std::string();
  std::string out(static_cast<size_t>(need), '\0');
  CVCMMap::UnicodeToUtf8(s, &out[0], need);
  out.resize(static_cast<size_t>(need) - 1);
  return out;
}

// Every byte but letters, digits and "-._~" as "%XX".
std::string Encode(const std::string& utf8) {
  // The UTF-8 text is widened, escaped by UrlEncode and narrowed again.
  return Utf8(CVCMMap::UrlEncode(CVCMMap::Utf8ToUnicode(utf8.data(), static_cast<int>(utf8.size()))));
}

bool IsSet(const std::optional<std::string>& name) { return name && !name->empty(); }

// Each value gets six decimals, with a comma and no space between them: Pair(39.9, 116.4) gives
// "39.900000,116.400000".
std::string Pair(double a, double b) {
  char buf[700];
  std::snprintf(buf, sizeof buf, "%f,%f", a, b);
  return buf;
}

// The web navigation host: the setting (mapServiceHost when empty), a plain
// http address, without trailing slashes.
std::string WebHost() {
  const PlatformSettings s = Settings::Get();
  std::string host = s.mobileWebHost.empty() ? s.mapServiceHost : s.mobileWebHost;
  while (!host.empty() && host.back() == '/') host.pop_back();
  if (host.find("://") == std::string::npos) host = "http://" + host;
  return host;
}

std::string MercatorPair(const CLLocationCoordinate2D& pt) {
  // LLToMercator takes longitude first, so the pair is x from the longitude, then y from the
  // latitude.
  const _zerva_vi::_VDPoint m = _zerva_vi::LLToMercator({pt.longitude, pt.latitude});
  return Pair(m.x, m.y);
}

}  // namespace

bool ZMKNavigation::isURLScheme(const std::string& text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.')) return false;
  }
  return true;
}

bool ZMKNavigation::isValidURL(const std::string& text) {
  if (UIApplication::schemeOf(text).empty()) return false;
  int hashes = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Control bytes, the space and every byte from 0x7f up, including any raw UTF-8, fail. Names
    // therefore have to be percent-encoded by Encode before they reach this check.
    if (c <= 0x20 || c >= 0x7f || std::strchr("<>\"{}|\\^`", c)) return false;
    if (c == '#' && ++hashes > 1) return false;
    // i + 2 >= size rejects a "%" among the last two characters: "a%4" fails, while "a%41" passes.
    if (c == '%' && (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
                     !std::isxdigit(static_cast<unsigned char>(text[i + 2]))))
      return false;
  }
  return true;
}

std::optional<std::string> ZMKNavigation::getNativeNavigationRequestString(const std::shared_ptr<ZMKNaviPara>& para) {
  std::string url = kNativePrefix;
  const std::shared_ptr<ZMKPlanNode> end = para ? para->endPoint() : nullptr;
  if (!end) return std::nullopt;
  // Coordinates are used only when both are nonzero, written latitude first. Otherwise the name is
  // the fallback, and with neither there is no URL.
  if (end->pt.latitude != 0 && end->pt.longitude != 0)
    url += "location=" + Pair(end->pt.latitude, end->pt.longitude);
  else if (IsSet(end->name))
    url += "query=" + Encode(*end->name);
  else
    return std::nullopt;
  // The route is always requested by time.
  url += "&type=TIME";
  if (const std::optional<std::string>& scheme = para->appScheme()) {
    // Put in raw, anything else would add parameters of its own.
    if (isURLScheme(*scheme))
      url += "&rsp=" + *scheme;
    else
      SystemLog::Write("appScheme is not a URL scheme, left out");
  }
  return url;
}

std::optional<std::string> ZMKNavigation::getWebNavigationRequestString(const std::shared_ptr<ZMKNaviPara>& para) {
  const std::shared_ptr<ZMKPlanNode> start = para ? para->startPoint() : nullptr;
  if (!start) {
    SystemLog::Write("起点无效");
    return std::nullopt;
  }
  std::string url;
  // Only the latitude is looked at.
  if (start->pt.latitude != 0)
    url = WebHost() + "/mobile/#navi/naving/" + "start=" + MercatorPair(start->pt);
  else if (IsSet(start->name))
    url = WebHost() + "/mobile/#search/search/qt=nav&" + "sn=2$$$$$$" + Encode(*start->name);
  else
    return std::nullopt;
  // The end is examined only after the start has produced its part, so a bad start is the one
  // logged and the end is never checked.
  const std::shared_ptr<ZMKPlanNode> end = para->endPoint();
  if (!end) {
    SystemLog::Write("终点无效");
    return std::nullopt;
  }
  // A coordinate end appends its own "/vt=map&state=entry" after the pair.
  if (end->pt.latitude != 0)
    url += "&endp=" + MercatorPair(end->pt) + "/vt=map&state=entry";
  else if (IsSet(end->name))
    url += "&en=2$$$$$$" + Encode(*end->name);
  else
    return std::nullopt;
  // Without an app name, the literal text "(null)" is sent.
  url += "&fromprod=" + (para->appName() ? Encode(*para->appName()) : std::string("(null)"));
  return url;
}

void ZMKNavigation::openZervaMapNavigation(const std::shared_ptr<ZMKNaviPara>& para) {
  if (!para) {
    SystemLog::Write("传入参数为空");
    return;
  }
  std::optional<std::string> url;
  // Any other naviType returns without a log line.
  if (para->naviType() == 0)
    url = getNativeNavigationRequestString(para);
  else if (para->naviType() == 1)
    url = getWebNavigationRequestString(para);
  else
    return;
  if (!url) {
    SystemLog::Write("获取requestUrl失败");
    return;
  }
  UIApplication& app = UIApplication::sharedApplication();
  // Both checks must pass; if either fails, control falls through to the log line for that
  // navigation kind.
  if (isValidURL(*url) && app.canOpenURL(*url)) {
    app.openURL(*url);
    return;
  }
  SystemLog::Write(para->naviType() == 0 ? "打开地图客户端失败" : "打开导航页面出错");
}
