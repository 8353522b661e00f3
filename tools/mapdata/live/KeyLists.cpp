/*
 * Parses the tile-key lists of requests by splitting on separators and checking every field with
 * ParseWide. ParseWide takes at most ten digits, so a value fits int64 before its range check. The
 * list parsers clear the output first and again on any bad key, so a caller gets every key or
 * none.
 */
#include "tools/mapdata/live/KeyLists.h"

#include <cstdint>

namespace mapdata {
namespace live {

namespace {

// Empty fields are kept: "a,,b" gives three parts, "" gives one empty part, and a trailing
// separator gives a trailing empty part, which then fails the digit check.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// The range is -max-1..max. With INT32_MAX this is the full int range; with UINT32_MAX and no sign
// allowed it is 0..4294967295. "-0" parses as 0.
bool ParseWide(const std::string& s, bool allowSign, int64_t max, int64_t* out) {
  size_t i = 0;
  bool neg = false;
  if (allowSign && !s.empty() && s[0] == '-') {
    neg = true;
    i = 1;
  }
  // Rejects "" and a lone "-" (no digits) and more than ten digits; ten digits cannot overflow
  // int64.
  if (i >= s.size() || s.size() - i > 10) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  if (neg) v = -v;
  if (v > max || v < -max - 1) return false;
  *out = v;
  return true;
}

}  // namespace

bool ParseInt(const std::string& s, int* out) {
  int64_t v;
  if (!ParseWide(s, true, INT32_MAX, &v)) return false;
  *out = int(v);
  return true;
}

bool ParseGridKeys(const std::string& s, std::vector<std::pair<int, int>>* out) {
  out->clear();
  if (s.empty()) return false;
  const std::vector<std::string> keys = Split(s, ',');
  // The count is checked before any parsing, so 501 well-formed keys still fail.
  if (keys.size() > kMaxGridKeys) return false;
  for (const std::string& k : keys) {
    const std::vector<std::string> xy = Split(k, '_');
    int x, y;
    if (xy.size() != 2 || !ParseInt(xy[0], &x) || !ParseInt(xy[1], &y)) {
      out->clear();
      return false;
    }
    out->emplace_back(x, y);
  }
  return true;
}

bool ParseTrafficKeys(const std::string& s, std::vector<TrafficKey>* out) {
  out->clear();
  if (s.empty()) return false;
  const std::vector<std::string> keys = Split(s, '|');
  if (keys.size() > kMaxTrafficKeys) return false;
  for (const std::string& k : keys) {
    const std::vector<std::string> parts = Split(k, ',');
    std::vector<std::string> xyl;
    // A key needs exactly three comma fields, the first with three underscore fields; otherwise
    // xyl stays empty and the size check rejects it.
    if (parts.size() == 3) xyl = Split(parts[0], '_');
    TrafficKey key;
    int64_t t1, t2;
    if (xyl.size() != 3 || !ParseInt(xyl[0], &key.x) || !ParseInt(xyl[1], &key.y) || !ParseInt(xyl[2], &key.level) ||
        !ParseWide(parts[1], false, UINT32_MAX, &t1) || !ParseWide(parts[2], false, UINT32_MAX, &t2)) {
      out->clear();
      return false;
    }
    // Both tags were range-checked to UINT32_MAX, so the casts keep their values.
    key.tag1 = uint32_t(t1);
    key.tag2 = uint32_t(t2);
    out->push_back(key);
  }
  return true;
}

}  // namespace live
}  // namespace mapdata
