// The navigation hand-off's URLs over any names, schemes, app names and
// coordinates (names as searches give them): nothing crashes, and every URL
// parses into only its own parameters, each once, with names encoded and
// the return scheme a real scheme.
//
// Input: a flag byte (bit 0..3: start, start name, end name, app scheme
// present; bit 4: app name present; bit 5: no end point), four doubles
// (start latitude, longitude, end latitude, longitude), then the start
// name, end name, scheme and app name separated by 0x1f.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/Log.h"
#include "sdk/util/ZMKNavigation.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool Encoded(const std::string& v) {
  for (const char ch : v) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (!(std::isalnum(c) || (c != 0 && std::strchr("-._~%", c)))) return false;
  }
  return true;
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t next; (next = s.find(sep, at)) != std::string::npos; at = next + 1) out.push_back(s.substr(at, next - at));
  out.push_back(s.substr(at));
  return out;
}

// Every piece "key=value" with a key of the set, each key once.
void CheckParams(const std::vector<std::string>& pieces, const std::set<std::string>& keys) {
  std::set<std::string> seen;
  for (const std::string& p : pieces) {
    const size_t eq = p.find('=');
    Check(eq != std::string::npos);
    const std::string key = p.substr(0, eq);
    Check(keys.count(key) == 1);
    Check(seen.insert(key).second);
  }
}

void CheckNative(const std::string& url) {
  const std::string prefix = "zervamap://map/navi?";
  Check(url.compare(0, prefix.size(), prefix) == 0);
  Check(ZMKNavigation::isValidURL(url));
  const std::vector<std::string> pieces = Split(url.substr(prefix.size()), '&');
  CheckParams(pieces, {"location", "query", "type", "rsp"});
  for (const std::string& p : pieces) {
    if (p.compare(0, 6, "query=") == 0) Check(Encoded(p.substr(6)));
    if (p.compare(0, 5, "type=") == 0) Check(p == "type=TIME");
    if (p.compare(0, 4, "rsp=") == 0) Check(ZMKNavigation::isURLScheme(p.substr(4)));
  }
}

void CheckWeb(const std::string& url) {
  const size_t hash = url.find('#');
  Check(hash != std::string::npos);
  Check(hash >= 8 && url.compare(hash - 8, 9, "/mobile/#") == 0);
  Check(ZMKNavigation::isValidURL(url));
  std::string fragment = url.substr(hash + 1);
  if (fragment.compare(0, 12, "navi/naving/") == 0)
    fragment = fragment.substr(12);
  else if (fragment.compare(0, 14, "search/search/") == 0)
    fragment = fragment.substr(14);
  else
    Check(false);
  const std::vector<std::string> pieces = Split(fragment, '&');
  CheckParams(pieces, {"start", "qt", "sn", "endp", "en", "state", "fromprod"});
  Check(pieces.back().compare(0, 9, "fromprod=") == 0);
  for (const std::string& p : pieces) {
    if (p.compare(0, 3, "sn=") == 0 || p.compare(0, 3, "en=") == 0) {
      Check(p.compare(3, 7, "2$$$$$$") == 0);
      Check(Encoded(p.substr(10)));
    }
    if (p.compare(0, 9, "fromprod=") == 0) Check(p == "fromprod=(null)" || Encoded(p.substr(9)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (SystemLog::SetSink([](const std::string&) {}), true);
  (void)quiet;
  if (size < 1 + 4 * sizeof(double) || size > 4096) return 0;
  const uint8_t flags = data[0];
  double c[4];
  std::memcpy(c, data + 1, sizeof c);
  const std::vector<std::string> texts =
      Split(std::string(reinterpret_cast<const char*>(data) + 1 + sizeof c, size - 1 - sizeof c), '\x1f');
  auto text = [&](size_t i) { return i < texts.size() ? texts[i] : std::string(); };

  auto para = std::make_shared<ZMKNaviPara>();
  if (flags & 1) {
    auto start = std::make_shared<ZMKPlanNode>();
    start->pt = CLLocationCoordinate2D{c[0], c[1]};
    if (flags & 2) start->name = text(0);
    para->setStartPoint(start);
  }
  if (!(flags & 32)) {
    auto end = std::make_shared<ZMKPlanNode>();
    end->pt = CLLocationCoordinate2D{c[2], c[3]};
    if (flags & 4) end->name = text(1);
    para->setEndPoint(end);
  }
  if (flags & 8) para->setAppScheme(text(2));
  if (flags & 16) para->setAppName(text(3));

  if (std::optional<std::string> url = ZMKNavigation::getNativeNavigationRequestString(para)) CheckNative(*url);
  if (std::optional<std::string> url = ZMKNavigation::getWebNavigationRequestString(para)) CheckWeb(*url);
  for (int kind : {0, 1, 2}) {
    para->setNaviType(kind);
    ZMKNavigation::openZervaMapNavigation(para);
  }
  return 0;
}
