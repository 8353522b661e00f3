/*
 * Writes and reads the service's geometry text for CComplexPt shapes and single points. Encoding
 * writes each part's first point absolute and each later point as a 24-bit delta from the one
 * before when both deltas fit. Otherwise it falls back to an absolute point, and the byte string
 * is then widened into a CVString. Decoding keeps one running point that every relative group adds
 * to.
 */
#include "engine/map/core/geometry/GeoCodec.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "engine/map/core/geometry/ComplexPt.h"
#include "engine/vi/vos/VSaturate.h"

namespace _zerva_vi {

namespace {

// Digit values are positions in this table, the inverse of DigitValue; each digit carries six
// bits.
const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kTypeChars[4] = {0, '.', '-', '*'};
// Four digits hold 24 bits, so a delta must lie strictly between -0x800000 and 0x800000 to be
// written relatively.
constexpr int64_t kRelativeLimit = 0x800000;

int DigitValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Reads n digits, least significant group first; false on a bad digit
// (a NUL included, so a short text is never read past its end).
bool ReadDigits(const char* text, int n, uint32_t& value) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    const int d = DigitValue(text[i]);
    if (d < 0) return false;
    v |= static_cast<uint32_t>(d) << (6 * i);  // the top digit's spare bits fall off
  }
  value = v;
  return true;
}

// Mirrors ReadDigits, lowest six bits first; six digits of a 32-bit value leave only its top two
// bits for the last digit.
void AppendDigits(std::string& out, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) out += kDigits[(v >> (6 * i)) & 63];
}

void AppendAbsolute(std::string& out, int x, int y) {
  out += '=';
  AppendDigits(out, static_cast<uint32_t>(x), 6);
  AppendDigits(out, static_cast<uint32_t>(y), 6);
}

// Negative deltas are stored as 0x800000 plus their magnitude: -5 becomes 0x800005, while +5 stays
// 5. RelativeDelta undoes this.
uint32_t RelativeValue(int64_t d) {
  return d < 0 ? static_cast<uint32_t>(kRelativeLimit - d) : static_cast<uint32_t>(d);
}

int32_t RelativeDelta(uint32_t v) {
  return v <= 0x800000u ? static_cast<int32_t>(v) : static_cast<int32_t>(0x800000 - static_cast<int32_t>(v));
}

// Widens each ASCII byte to one 16-bit unit, NUL-terminated for the assignment.
void AssignAscii(CVString& out, const std::string& s) {
  std::vector<unsigned short> units(s.begin(), s.end());
  units.push_back(0);
  out = units.data();
}

void AppendAscii(CVString& out, const std::string& s) {
  std::vector<unsigned short> units(s.begin(), s.end());
  units.push_back(0);
  out += units.data();
}

}  // namespace

int GetGeoTypeFromChar(const char* text) {
  if (text == nullptr) return 0;
  switch (text[0]) {
    case '.': return 1;
    case '-': return 2;
    case '*': return 3;
    default: return 0;
  }
}

void EncodePointString(int x, int y, CVString& out) {
  std::string s;
  AppendAbsolute(s, x, y);
  AppendAscii(out, s);
}

int EncodeComplexPtBody(const CComplexPt& geo, std::string& out) {
  const int type = geo.GetType();
  if (type < 1 || type > 3) return -3;
  try {
    std::string body(1, kTypeChars[type]);
    for (int i = 0; i < geo.GetPartSize(); ++i) {
      const CVArray<_VPoint>* part = geo.GetPart(i);
      const int n = part->GetSize();
      body.reserve(body.size() + static_cast<size_t>(n) * 13 + 2);
      for (int j = 0; j < n; ++j) {
        const _VPoint p = (*part)[j];
        if (j == 0) {
          AppendAbsolute(body, p.x, p.y);
          continue;
        }
        const _VPoint q = (*part)[j - 1];
        const int64_t dx = int64_t(p.x) - q.x;
        const int64_t dy = int64_t(p.y) - q.y;
        // Example: from (100, 200) to (90, 200) gives dx = -10, written as 0x80000A; a jump of
        // 0x800000 or more falls back to an absolute point.
        if (dx > -kRelativeLimit && dx < kRelativeLimit && dy > -kRelativeLimit && dy < kRelativeLimit) {
          AppendDigits(body, RelativeValue(dx), 4);
          AppendDigits(body, RelativeValue(dy), 4);
        } else {
          AppendAbsolute(body, p.x, p.y);
        }
      }
      body += ';';
    }
    // out changes only once the whole body is built, so a failed allocation leaves it as it was.
    out.swap(body);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return static_cast<int>(out.size());
}

int EncodeComplexPtString(const CComplexPt& geo, CVString& out) {
  std::string body;
  const int n = EncodeComplexPtBody(geo, body);
  if (n < 0) return n;
  AssignAscii(out, body);
  // Returns -1 unless the CVString ends up with one unit per byte of the body.
  return out.GetLength() == n ? n : -1;
}

int DecodeAbsolutePoint(const char* text, _VPoint& p) {
  if (text == nullptr || text[0] == 0) return -1;
  uint32_t x = 0, y = 0;
  // Digits start after the '=' at text[0]; x and y stay in locals, so p changes only when both
  // read.
  if (!ReadDigits(text + 1, 6, x)) return -2;
  if (!ReadDigits(text + 7, 6, y)) return -3;
  p.x = static_cast<int32_t>(x);
  p.y = static_cast<int32_t>(y);
  return 0;
}

int DecodeRelativePoint(const char* text, _VPoint& p) {
  if (text == nullptr) return -1;
  uint32_t dx = 0, dy = 0;
  if (!ReadDigits(text, 4, dx)) return -2;
  if (!ReadDigits(text + 4, 4, dy)) return -3;
  p.x = WrapAdd32(p.x, RelativeDelta(dx));
  p.y = WrapAdd32(p.y, RelativeDelta(dy));
  return 0;
}

int DecodeComplexPtString(const char* text, int length, CComplexPt& geo) {
  if (text == nullptr) return -1;
  const size_t len = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
  if (len < 2) return -1;
  const int type = geo.GetType();
  if (type < 1 || type > 3 || text[0] != kTypeChars[type]) return 0;

  // The running point is not reset at ';', so a relative group always adds to the last point
  // decoded, whichever part it was in.
  _VPoint running{0, 0};
  CVArray<_VPoint> points;
  size_t i = 1;
  while (i < len) {
    const char c = text[i];
    if (c == ';') {
      geo.AddPart(&points);
      points.RemoveAll();
      ++i;
    } else if (c == '=') {
      // The NUL check of the digit reader does not guard a counted text.
      if (len - i < 13 || DecodeAbsolutePoint(text + i, running) != 0) return 0;
      points.Add(running);
      i += 13;
    } else {
      if (len - i < 8 || DecodeRelativePoint(text + i, running) != 0) return 0;
      points.Add(running);
      i += 8;
    }
  }
  return 1;
}

}  // namespace _zerva_vi
