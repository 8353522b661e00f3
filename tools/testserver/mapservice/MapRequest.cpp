/*
 * Decodes request parts that come from outside: percent-escapes, the query string, comma lists,
 * tile key and version lists, and one byte range. Each decoder refuses or keeps literally what it
 * cannot read, and ParseCount bounds every number it accepts.
 */
#include "tools/testserver/mapservice/MapRequest.h"

#include "tools/mapdata/tiles/VectorGrid.h"

namespace mapservice {

namespace {

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Digits only, no sign, at most 19 of them.
bool ParseCount(const std::string& s, unsigned long long* out) {
  // At most 19 digits keeps the value below 10^19, which fits in an unsigned long long without
  // overflow.
  if (s.empty() || s.size() > 19) return false;
  unsigned long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + unsigned(c - '0');
  }
  *out = v;
  return true;
}

}  // namespace

std::string PercentDecode(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // A '%' not followed by two hex digits is copied literally, so "%4" at the end or "%zz" stay
    // as they are; "%41" becomes "A".
    if (s[i] == '%' && i + 2 < s.size() && Hex(s[i + 1]) >= 0 && Hex(s[i + 2]) >= 0) {
      out.push_back(char(Hex(s[i + 1]) * 16 + Hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::map<std::string, std::string> ParseQuery(const std::string& query) {
  std::map<std::string, std::string> out;
  size_t pos = 0;
  while (pos < query.size()) {
    size_t amp = query.find('&', pos);
    if (amp == std::string::npos) amp = query.size();
    const std::string item = query.substr(pos, amp - pos);
    const size_t eq = item.find('=');
    std::string name = PercentDecode(item.substr(0, eq));
    std::string value = eq == std::string::npos ? std::string() : PercentDecode(item.substr(eq + 1));
    // Items with an empty name, such as "=x" or the gap in "a&&b", are dropped; emplace keeps the
    // first of a repeated name.
    if (!name.empty()) out.emplace(std::move(name), std::move(value));
    pos = amp + 1;
  }
  return out;
}

std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> out;
  if (list.empty()) return out;
  size_t pos = 0;
  while (true) {
    const size_t comma = list.find(',', pos);
    // Every comma ends an item, so "a,,b" gives three items and "a," gives "a" and "".
    out.push_back(list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return out;
}

bool DecodeTileAsks(const std::string& c, const std::string& v, size_t maxKeys, std::vector<TileAsk>* out) {
  // The output is cleared first, so a refusal for too many keys leaves it empty.
  out->clear();
  const std::vector<std::string> keys = SplitList(c), versions = SplitList(v);
  if (keys.size() > maxKeys) return false;
  for (size_t i = 0; i < keys.size(); ++i) {
    TileAsk a;
    a.key = keys[i];
    zerva_mapdata::VectorKeyParts parts;
    // A key that does not parse is still kept, with valid false, so the asks stay aligned one to
    // one with the c list.
    if (zerva_mapdata::ParseVectorKey(a.key, &parts)) {
      a.valid = true;
      a.level = parts.level;
      for (int k = 0; k < 4; ++k) a.addr[k] = parts.addr.a[k];
    }
    unsigned long long ver = 0;
    // Versions pair with keys by position. A missing, non-numeric or over-32-bit version leaves 0.
    if (i < versions.size() && ParseCount(versions[i], &ver) && ver <= 0xFFFFFFFFull) a.version = uint32_t(ver);
    out->push_back(std::move(a));
  }
  return true;
}

RangeResult ParseByteRange(const std::string& value, size_t total, size_t* start, size_t* end) {
  size_t b = value.find_first_not_of(" \t");
  if (b == std::string::npos) return RangeResult::None;
  size_t e = value.find_last_not_of(" \t");
  const std::string v = value.substr(b, e - b + 1);
  // The "bytes=" unit is matched case-sensitively, and a list with a comma counts as several
  // ranges, so both fall back to the whole body.
  if (v.compare(0, 6, "bytes=") != 0) return RangeResult::None;
  const std::string params = v.substr(6);
  const size_t dash = params.find('-');
  if (dash == std::string::npos || params.find(',') != std::string::npos) return RangeResult::None;
  const std::string first = params.substr(0, dash), last = params.substr(dash + 1);
  unsigned long long s = 0, l = 0;
  if (first.empty()) {
    // The last N bytes.
    if (!ParseCount(last, &l)) return RangeResult::None;
    // For a suffix range, on a 1000-byte body "bytes=-500" gives 500..999 and "bytes=-5000" gives
    // 0..999. "-0" or an empty body cannot be satisfied.
    if (l == 0 || total == 0) return RangeResult::Unsatisfiable;
    *start = l >= total ? 0 : total - size_t(l);
    *end = total - 1;
    return RangeResult::Ok;
  }
  if (!ParseCount(first, &s)) return RangeResult::None;
  if (!last.empty()) {
    if (!ParseCount(last, &l)) return RangeResult::None;
    // A reversed range such as "bytes=200-100" is treated as no range, so the whole body is
    // served.
    if (l < s) return RangeResult::None;
  }
  // A start at or past the end, such as "bytes=1000-" on 1000 bytes, is unsatisfiable. An end past
  // the body is clipped, so "bytes=0-5000" gives 0..999.
  if (s >= total) return RangeResult::Unsatisfiable;
  *start = size_t(s);
  *end = last.empty() || l >= total ? total - 1 : size_t(l);
  return RangeResult::Ok;
}

}  // namespace mapservice
