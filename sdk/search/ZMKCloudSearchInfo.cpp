/*
 * Builds cloud search request URLs from the search info objects. Each getUrlString level adds its
 * own parameters to the query of its base class and returns nullopt when that base did. The list
 * searches then put the host and path in front, while the detail search puts its uid in the path.
 * Lengths are checked in UTF-16 units.
 */
#include "sdk/search/ZMKCloudSearchInfo.h"

#include "engine/vi/vos/VCMMap.h"
#include "platform/foundation/Settings.h"

namespace {

using _zerva_vi::CVCMMap;
using _zerva_vi::CVString;

std::string Utf8(const CVString& s) {
  return CVCMMap::ToUtf8String(s);
}

CVString Str(const std::string& utf8) { return CVCMMap::Utf8ToUnicode(utf8.data(), static_cast<int>(utf8.size())); }

std::string Escape(const std::string& value) { return Utf8(CVCMMap::EscapeQueryValue(Str(value))); }

// A path segment: everything but the unreserved characters is encoded.
std::string EscapeSegment(const std::string& value) { return Utf8(CVCMMap::UrlEncode(Str(value))); }

const char* const kPathLocal = "/geosearch/v2/local";
const char* const kPathNearby = "/geosearch/v2/nearby";
const char* const kPathBound = "/geosearch/v2/bound";
const char* const kPathDetail = "/geosearch/v2/detail/";

}  // namespace

// Skips continuation bytes and counts 2 for a lead byte of 0xF0 or above, so "é" (two bytes)
// counts 1 and a four-byte character counts 2.
size_t ZMKCloudTextLength(const std::string& utf8) {
  size_t units = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if ((c & 0xC0) == 0x80) continue;
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

std::string ZMKBaseCloudSearchInfo::serviceHost() {
  const PlatformSettings s = Settings::Get();
  std::string host = s.cloudHost.empty() ? s.mapServiceHost : s.cloudHost;
  while (!host.empty() && host.back() == '/') host.pop_back();
  return host;
}

std::optional<std::string> ZMKBaseCloudSearchInfo::getUrlString() const {
  // ak is required and may be at most 50 units, and geoTableId must be non-zero; sn is optional
  // and is left out, not refused, when it is over 50 units.
  if (_ak.empty() || ZMKCloudTextLength(_ak) > 50) return std::nullopt;
  std::string q = "?ak=" + Escape(_ak);
  if (_geoTableId == 0) return std::nullopt;
  q += "&geotable_id=" + std::to_string(_geoTableId);
  if (!_sn.empty() && ZMKCloudTextLength(_sn) <= 50) q += "&sn=" + Escape(_sn);
  return q;
}

std::optional<std::string> ZMKCloudSearchInfo::getUrlString() const {
  std::optional<std::string> q = ZMKBaseCloudSearchInfo::getUrlString();
  if (!q) return std::nullopt;
  // keyword is required and may be at most 45 units; paging is sent only for page_index >= 0 and
  // for page_size in 0..50, and is omitted otherwise.
  if (_keyword.empty() || ZMKCloudTextLength(_keyword) > 45) return std::nullopt;
  *q += "&q=" + Escape(_keyword);
  if (!_tags.empty()) *q += "&tags=" + Escape(_tags);
  if (!_sortby.empty()) *q += "&sortby=" + Escape(_sortby);
  if (!_filter.empty()) *q += "&filter=" + Escape(_filter);
  if (_pageIndex >= 0) *q += "&page_index=" + std::to_string(_pageIndex);
  if (_pageSize >= 0 && _pageSize <= 50) *q += "&page_size=" + std::to_string(_pageSize);
  return q;
}

std::optional<std::string> ZMKCloudLocalSearchInfo::getUrlString() const {
  std::optional<std::string> q = ZMKCloudSearchInfo::getUrlString();
  if (!q) return std::nullopt;
  std::string url = serviceHost() + kPathLocal + *q;
  // A region over 25 units is left out, and the URL is still returned.
  if (!_region.empty() && ZMKCloudTextLength(_region) <= 25) url += "&region=" + Escape(_region);
  return url;
}

std::optional<std::string> ZMKCloudNearbySearchInfo::getUrlString() const {
  std::optional<std::string> q = ZMKCloudSearchInfo::getUrlString();
  if (!q) return std::nullopt;
  std::string url = serviceHost() + kPathNearby + *q;
  if (!_location.empty()) url += "&location=" + Escape(_location);
  if (_radius >= 0) url += "&radius=" + std::to_string(_radius);
  return url;
}

std::optional<std::string> ZMKCloudBoundSearchInfo::getUrlString() const {
  std::optional<std::string> q = ZMKCloudSearchInfo::getUrlString();
  if (!q) return std::nullopt;
  std::string url = serviceHost() + kPathBound + *q;
  if (!_bounds.empty()) url += "&bounds=" + Escape(_bounds);
  return url;
}

std::optional<std::string> ZMKCloudDetailSearchInfo::getUrlString() const {
  // The uid is checked first; it is encoded with EscapeSegment as a path segment, and the shared
  // query follows it.
  if (_uid.empty()) return std::nullopt;
  std::optional<std::string> q = ZMKBaseCloudSearchInfo::getUrlString();
  if (!q) return std::nullopt;
  return serviceHost() + kPathDetail + EscapeSegment(_uid) + *q;
}
