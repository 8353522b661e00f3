#include "engine/vi/vos/VCMMap.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/vi/vos/VMem.h"

namespace _zerva_vi {

// Embedded range tables (generated; see tools/gen/gbk_tables).
extern const unsigned char g_VCMMapTableMM[];
extern const unsigned char g_VCMMapTableWM[];

namespace {

struct Range {
  uint16_t first;
  uint16_t count;
  std::vector<uint16_t> values;
};

// Kind 1 ("MM") and kind 2 ("WM"). Made on first use and never freed:
// engine threads keep converting text while the process exits, after static
// destructors ran.
std::vector<Range>* Tables() {
  static std::vector<Range>* const tables = new std::vector<Range>[2];
  return tables;
}

// The same tables spread out over every 16-bit code (0xFFFF where a kind
// has no value), so that converting a character is one load instead of a
// search of the ranges; made with the ranges.
std::vector<uint16_t>* Flat() {
  static std::vector<uint16_t>* const flat = new std::vector<uint16_t>[2];
  return flat;
}

inline uint16_t Word(const unsigned char* p, std::size_t i) {
  return static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8));
}

// The value of code in the table of kind, or 0xFFFF when it has none.
inline uint16_t Lookup(unsigned short code, int kind) {
  const std::vector<uint16_t>& flat = Flat()[kind - 1];
  return flat.empty() ? uint16_t{0xFFFF} : flat[code];
}

// Decodes the GBK text; emit(units, count) writes one character of one or
// two units and returns false to stop.
template <class Emit>
void DecodeGbk(const unsigned char* s, int length, Emit emit) {
  int i = 0;
  while (i < length && s[i]) {
    const unsigned char b = s[i];
    unsigned short u = b;
    if (b < 0x80) {
      if (!emit(&u, 1)) return;
      ++i;
    } else if (b == 0x80) {
      u = 0x20AC;
      if (!emit(&u, 1)) return;
      ++i;
    } else if (b == 0xFF) {
      ++i;
    } else {
      // A lead byte cut off by the end of the input or by the 0 ends the text.
      if (i + 1 >= length || s[i + 1] == 0) return;
      const unsigned char t = s[i + 1];
      if (t < 0x40) {
        // No trail byte: the lead alone is dropped, so that a quote, a digit
        // or a line end after it stays in the text.
        ++i;
        continue;
      }
      // Trail 0x7F is no GBK code under any lead: '?' whatever the table says.
      const uint16_t v = t == 0x7F ? uint16_t{'?'} : Lookup(static_cast<unsigned short>(b << 8 | t), 1);
      u = v;
      if (v != 0xFFFF && !emit(&u, 1)) return;
      i += 2;
    }
  }
}

// Where the run of ASCII bytes that starts at i ends: at the first 0 byte,
// byte from 0x80 up, or length. Eight bytes at a time while none of them is
// 0 or from 0x80 up: subtracting 1 from each borrows or sets a top bit only
// for such a byte.
int AsciiRunEnd(const unsigned char* s, int i, int length) {
  int j = i;
  for (uint64_t w; j + 8 <= length; j += 8) {
    std::memcpy(&w, s + j, 8);
    if (((w - 0x0101010101010101ull) | w) & 0x8080808080808080ull) break;
  }
  while (j < length && static_cast<unsigned char>(s[j] - 1u) < 0x7Fu) ++j;
  return j;
}

// Decodes UTF-8. Each ill-formed sequence becomes one U+FFFD: the longest
// start of a well-formed sequence found (or else the one byte), and decoding
// goes on at the first byte that does not continue it, so that a quote or a
// letter after a broken lead byte stays in the text. Overlong forms, encoded
// surrogates and values past U+10FFFF are no well-formed start. Characters
// past U+FFFF give surrogate pairs.
template <class Emit>
void DecodeUtf8(const unsigned char* s, int length, Emit emit) {
  int i = 0;
  while (i < length && s[i]) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      const unsigned short unit = b;
      if (!emit(&unit, 1)) return;
      ++i;
      continue;
    }
    int size = 1;
    // Range of the first continuation byte; the others take 80..BF.
    unsigned char lo = 0x80, hi = 0xBF;
    uint32_t c = b;
    if (b >= 0xC2 && b <= 0xDF) {
      size = 2;
      c = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
      size = 3;
      c = b & 0x0Fu;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      size = 4;
      c = b & 0x07u;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else if (b >= 0x80) {
      size = 0;  // a continuation byte or a byte that never leads
    }
    int used = 1;
    if (size > 1) {
      // The end of the input and a 0 byte do not continue a sequence either.
      for (; used < size && i + used < length; ++used) {
        const unsigned char t = s[i + used];
        if (t < lo || t > hi) break;
        c = (c << 6) | (t & 0x3Fu);
        lo = 0x80;
        hi = 0xBF;
      }
      if (used < size) c = 0xFFFD;
    } else if (size == 0) {
      c = 0xFFFD;
    }
    unsigned short units[2];
    int n = 1;
    if (c >= 0x10000) {
      c -= 0x10000;
      units[0] = static_cast<unsigned short>(0xD800 + (c >> 10));
      units[1] = static_cast<unsigned short>(0xDC00 + (c & 0x3FF));
      n = 2;
    } else {
      units[0] = static_cast<unsigned short>(c);
    }
    if (!emit(units, n)) return;
    i += used;
  }
}

inline bool IsHigh(unsigned short u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool IsLow(unsigned short u) { return u >= 0xDC00 && u <= 0xDFFF; }

// A surrogate pair is one character of four bytes; a lone surrogate has no
// UTF-8 form and is written as U+FFFD.
inline int Utf8Size(uint32_t c) { return c < 0x80 ? 1 : (c < 0x800 ? 2 : (c < 0x10000 ? 3 : 4)); }

inline void PutUtf8(uint32_t c, char* d) {
  if (c < 0x80) {
    d[0] = static_cast<char>(c);
  } else if (c < 0x800) {
    d[0] = static_cast<char>(0xC0 | (c >> 6));
    d[1] = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    d[0] = static_cast<char>(0xE0 | (c >> 12));
    d[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    d[2] = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    d[0] = static_cast<char>(0xF0 | (c >> 18));
    d[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    d[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    d[3] = static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Encodes src; dstSize < 0 means unbounded. Returns the bytes (written or counted).
int EncodeWide(unsigned int codePage, const unsigned short* src, int length, char* dst, int dstSize) {
  int bytes = 0;
  for (int i = 0; length < 0 || i < length; ++i) {
    const unsigned short u = src[i];
    if (u == 0) break;
    if (u < 0x80) {
      // A run of ASCII is one byte a unit in either code page: most of an
      // answer's text, taken whole.
      int end = i + 1;
      while ((length < 0 || end < length) && src[end] != 0 && src[end] < 0x80) ++end;
      int n = end - i;
      if (dst) {
        if (dstSize >= 0 && bytes + n > dstSize) n = dstSize - bytes;
        for (int k = 0; k < n; ++k) dst[bytes + k] = static_cast<char>(src[i + k]);
        if (n < end - i) {
          bytes += n;
          break;
        }
      }
      bytes += n;
      i = end - 1;
      continue;
    }
    if (codePage == 0) {
      const uint16_t v = Lookup(u, 2);
      if (v == 0xFFFF) continue;
      if (dst) {
        if (dstSize >= 0 && bytes + 2 > dstSize) break;
        dst[bytes] = static_cast<char>(v & 0xFF);
        dst[bytes + 1] = static_cast<char>(v >> 8);
      }
      bytes += 2;
    } else {
      uint32_t c = u;
      int used = 1;
      if (IsHigh(u) && (length < 0 || i + 1 < length) && IsLow(src[i + 1])) {
        c = 0x10000 + ((static_cast<uint32_t>(u) - 0xD800) << 10) + (src[i + 1] - 0xDC00u);
        used = 2;
      } else if (IsHigh(u) || IsLow(u)) {
        c = 0xFFFD;
      }
      const int n = Utf8Size(c);
      if (dst) {
        if (dstSize >= 0 && bytes + n > dstSize) break;
        PutUtf8(c, dst + bytes);
      }
      bytes += n;
      i += used - 1;
    }
  }
  if (codePage != 0) return bytes > 0 ? bytes + 1 : 0;
  return bytes;
}

int DecodeMulti(unsigned int codePage, const char* src, int length, unsigned short* dst, int dstUnits) {
  if (!src || length < 1) return 0;
  int n = 0;
  // A bounded destination takes whole characters only.
  auto emit = [&](const unsigned short* units, int count) {
    if (dst) {
      if (dstUnits >= 0 && n + count > dstUnits) return false;
      for (int k = 0; k < count; ++k) dst[n + k] = units[k];
    }
    n += count;
    return true;
  };
  const auto* s = reinterpret_cast<const unsigned char*>(src);
  if (codePage == 0) {
    DecodeGbk(s, length, emit);
    return n;
  }
  bool full = false;
  auto whole = [&](const unsigned short* units, int count) { return !(full = !emit(units, count)); };
  int i = 0;
  while (i < length) {
    // A run of ASCII is a unit a byte, up to a 0 byte (which ends the text).
    int j = AsciiRunEnd(s, i, length);
    int take = j - i;
    if (dst && dstUnits >= 0 && n + take > dstUnits) {
      take = dstUnits - n;
      full = true;
    }
    if (dst)
      for (int k = 0; k < take; ++k) dst[n + k] = s[i + k];
    n += take;
    i = j;
    if (full || i >= length || s[i] == 0) break;
    // The bytes from 0x80 up that follow: no sequence goes on past an ASCII
    // byte, so the run decodes as it would inside the whole text.
    while (j < length && s[j] >= 0x80) ++j;
    DecodeUtf8(s + i, j - i, whole);
    if (full) break;
    i = j;
  }
  return n;
}

}  // namespace

int CVCMMap::Init() {
  Release();
  LoadTable(g_VCMMapTableMM, 1);
  LoadTable(g_VCMMapTableWM, 2);
  return 1;
}

void CVCMMap::Release() {
  Tables()[0].clear();
  Tables()[1].clear();
  Flat()[0].clear();
  Flat()[1].clear();
}

int CVCMMap::LoadTable(const unsigned char* blob, int kind) {
  if (!blob) return 0;
  if (kind != 1 && kind != 2) return 1;
  const char* tag = kind == 1 ? "MM" : "WM";
  if (blob[0] != tag[0] || blob[1] != tag[1] || Word(blob, 1) != 0x0200) return 0;
  const std::size_t n = Word(blob, 2);
  std::vector<Range> table(n);
  std::size_t at = 4 + 2 * n;  // word index of the first value
  for (std::size_t r = 0; r < n; ++r) {
    table[r].first = Word(blob, 4 + 2 * r);
    table[r].count = Word(blob, 5 + 2 * r);
    table[r].values.resize(table[r].count);
    for (std::size_t k = 0; k < table[r].count; ++k) table[r].values[k] = Word(blob, at + k);
    at += table[r].count;
  }
  std::vector<uint16_t> flat(0x10000, 0xFFFF);
  for (const Range& r : table)
    for (std::size_t k = 0; k < r.count && r.first + k < flat.size(); ++k) flat[r.first + k] = r.values[k];
  Tables()[kind - 1].swap(table);
  Flat()[kind - 1].swap(flat);
  return 1;
}

int CVCMMap::FindRange(unsigned short code, int kind) {
  if (kind != 1 && kind != 2) return -1;
  const std::vector<Range>& t = Tables()[kind - 1];
  int lo = 0, hi = static_cast<int>(t.size()) - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const Range& r = t[static_cast<std::size_t>(mid)];
    if (code < r.first) hi = mid - 1;
    else if (code >= static_cast<unsigned>(r.first) + r.count) lo = mid + 1;
    else return mid;
  }
  return -1;
}

int CVCMMap::WideCharToMultiByte(unsigned int codePage, const unsigned short* src, int length, char* dst) {
  if (!src) return 0;
  return EncodeWide(codePage, src, length, dst, -1);
}

int CVCMMap::WideCharToMultiByte(unsigned int codePage, const unsigned short* src, int length, char* dst,
                                 int dstSize) {
  if (!src) return 0;
  if (dst && dstSize < 0) dstSize = 0;
  return EncodeWide(codePage, src, length, dst, dst ? dstSize : -1);
}

int CVCMMap::MultiByteToWideChar(unsigned int codePage, const char* src, int length, unsigned short* dst) {
  return DecodeMulti(codePage, src, length, dst, -1);
}

int CVCMMap::MultiByteToWideChar(unsigned int codePage, const char* src, int length, unsigned short* dst,
                                 int dstUnits) {
  if (dst && dstUnits < 0) dstUnits = 0;
  return DecodeMulti(codePage, src, length, dst, dst ? dstUnits : -1);
}

namespace {

// Percent-encodes the UTF-8 bytes of s that keep(byte) rejects.
template <typename Keep>
CVString PercentEncodeUtf8(const CVString& s, Keep keep) {
  CVString out;
  const int need = CVCMMap::WideCharToMultiByte(65001, s.GetData(), -1, nullptr);
  if (need <= 1) return out;
  std::vector<char> utf8(static_cast<std::size_t>(need));
  CVCMMap::WideCharToMultiByte(65001, s.GetData(), -1, utf8.data(), need);
  std::vector<unsigned short> enc;
  enc.reserve(static_cast<std::size_t>(need) * 3);
  static const char kHex[] = "0123456789ABCDEF";
  for (int i = 0; i < need - 1; ++i) {
    const unsigned char b = static_cast<unsigned char>(utf8[static_cast<std::size_t>(i)]);
    if (keep(b)) {
      enc.push_back(b);
    } else {
      enc.push_back('%');
      enc.push_back(static_cast<unsigned short>(kHex[b >> 4]));
      enc.push_back(static_cast<unsigned short>(kHex[b & 15]));
    }
  }
  enc.push_back(0);
  out = enc.data();
  return out;
}

}  // namespace

CVString CVCMMap::EscapeQueryValue(const CVString& s) {
  return PercentEncodeUtf8(s, [](unsigned char b) { return !(b <= 0x20 || b >= 0x7F || b == '&' || b == '#'); });
}

CVString CVCMMap::UrlEncode(const CVString& s) {
  return PercentEncodeUtf8(s, [](unsigned char b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
           b == '_' || b == '~';
  });
}

CVString CVCMMap::Utf8ToUnicode(const char* utf8, int length) {
  CVString out;
  Utf8ToUnicode(out, utf8, length);
  return out;
}

void CVCMMap::Utf8ToUnicode(CVString& out, const char* utf8, int length) {
  out.Empty();
  const int n = MultiByteToWideChar(65001, utf8, length, nullptr);
  if (n <= 0 || !out.AllocBuffer(n)) return;
  // Decoded straight into the string's block (answers of hundreds of KB).
  unsigned short* units = out.GetBuffer(0);
  MultiByteToWideChar(65001, utf8, length, units, n);
  // A decoded 0 unit ends the text.
  for (int i = 0; i < n; ++i)
    if (units[i] == 0) {
      CVString head(units);
      out = std::move(head);
      return;
    }
}

int CVCMMap::UnicodeToUtf8(const CVString& s, char* buffer, int size) {
  return UnicodeToUtf8(s.GetData(), s.GetLength(), buffer, size);
}

int CVCMMap::UnicodeToUtf8(const unsigned short* s, int length, char* buffer, int size) {
  if (!s || length == 0 || !*s) return 0;
  const int n = WideCharToMultiByte(65001, s, length, nullptr);
  if (n == 0) return 0;
  if (!buffer || size < 1) return n;
  if (n > size) return 0;
  std::memset(buffer, 0, static_cast<std::size_t>(n));
  WideCharToMultiByte(65001, s, length, buffer, n - 1);
  return n;
}

std::string CVCMMap::ToUtf8String(const CVString& s) {
  const int length = s.GetLength();
  if (length <= 0) return std::string();
  const unsigned short* u = s.GetData();
  // Texts of answers are mostly ASCII: such a text is its units narrowed.
  int ascii = 0;
  while (ascii < length && u[ascii] - 1u < 0x7Fu) ++ascii;
  if (ascii == length) {
    std::string out(static_cast<size_t>(length), '\0');
    for (int i = 0; i < length; ++i) out[static_cast<size_t>(i)] = static_cast<char>(u[i]);
    return out;
  }
  // Otherwise counted first, so that the string is made at its size.
  const int need = EncodeWide(65001, u, length, nullptr, -1);
  if (need <= 1) return std::string();
  std::string out(static_cast<size_t>(need - 1), '\0');
  EncodeWide(65001, u, length, &out[0], need - 1);
  return out;
}

std::string CVCMMap::GbkToUtf8String(const char* gbk, int length) {
  if (!gbk || length <= 0) return std::string();
  const auto* b = reinterpret_cast<const unsigned char*>(gbk);
  int len = 0;
  bool ascii = true;
  for (; len < length && b[len]; ++len) ascii = ascii && b[len] < 0x80;
  // ASCII is the same bytes in both: most of an answer's text.
  if (ascii) return std::string(gbk, static_cast<size_t>(len));
  // One pass each way through buffers kept between calls (large answers
  // come one after the other): a byte gives at most one unit, a unit at
  // most three bytes (a pair of them four).
  thread_local std::vector<unsigned short> units;
  thread_local std::vector<char> utf8;
  if (units.size() < static_cast<size_t>(len)) units.resize(static_cast<size_t>(len));
  const int n = DecodeMulti(0, gbk, len, units.data(), len);
  if (utf8.size() < 3 * static_cast<size_t>(n)) utf8.resize(3 * static_cast<size_t>(n));
  const int bytes = n > 0 ? EncodeWide(65001, units.data(), n, utf8.data(), static_cast<int>(utf8.size())) : 0;
  std::string out(utf8.data(), bytes > 1 ? static_cast<size_t>(bytes - 1) : 0);
  // Only a moderate buffer is kept for the next text.
  if (units.size() > (size_t(1) << 22)) {
    std::vector<unsigned short>().swap(units);
    std::vector<char>().swap(utf8);
  }
  return out;
}

int CVCMMap::GbkRoundTripUtf8(const unsigned short* s, int length, bool escapeJson, char* dst) {
  if (!s) return 0;
  char* d = dst;
  for (int i = 0; i < length; ++i) {
    const unsigned short u = s[i];
    if (u == 0) break;
    if (u < 0x80) {
      if (escapeJson && (u == '"' || u == '\\')) *d++ = '\\';
      *d++ = static_cast<char>(u);
      continue;
    }
    const uint16_t v = Lookup(u, 2);
    if (v == 0xFFFF) continue;  // no GBK form: left out
    const unsigned lead = v & 0xFFu, trail = v >> 8;
    // Only a pair the reader takes as one character reads back on its own.
    if (lead < 0x81 || lead > 0xFE || trail < 0x40) return -1;
    const uint16_t back = trail == 0x7F ? uint16_t{'?'} : Lookup(static_cast<unsigned short>(lead << 8 | trail), 1);
    if (back == 0xFFFF) continue;
    if (back == 0 || (back >= 0xD800 && back <= 0xDFFF)) return -1;
    PutUtf8(back, d);
    d += Utf8Size(back);
  }
  return static_cast<int>(d - dst);
}

int CVCMMap::Utf8ToGbk(const char* utf8, int length, char* dst) {
  if (!utf8 || length < 1) {
    if (dst) *dst = 0;
    return 0;
  }
  const auto* s = reinterpret_cast<const unsigned char*>(utf8);
  int bytes = 0;
  int i = 0;
  auto emit = [&](const unsigned short* units, int n) {
    for (int k = 0; k < n; ++k) {
      const uint16_t v = Lookup(units[k], 2);
      if (v == 0xFFFF) continue;
      dst[bytes] = static_cast<char>(v & 0xFF);
      dst[bytes + 1] = static_cast<char>(v >> 8);
      bytes += 2;
    }
    return true;
  };
  while (i < length) {
    // ASCII stays as it is, up to a 0 byte (which ends the text).
    int j = AsciiRunEnd(s, i, length);
    std::memcpy(dst + bytes, s + i, static_cast<size_t>(j - i));
    bytes += j - i;
    i = j;
    if (i >= length || s[i] == 0) break;
    // A run of bytes from 0x80 up: no sequence goes on past an ASCII byte,
    // so the run decodes as it would inside the whole text.
    while (j < length && s[j] >= 0x80) ++j;
    DecodeUtf8(s + i, j - i, emit);
    i = j;
  }
  dst[bytes] = 0;
  return bytes;
}

char* CVCMMap::Utf8ToAnsi(const char* utf8, int length, int* outSize) {
  if (outSize) *outSize = 0;
  if (!utf8 || length < 1 || !*utf8) return nullptr;
  // A block that holds the most it can take, counted as VNew makes it
  // (callers VDelete it) but not zeroed: every byte read is written first.
  const unsigned long long cap = 2ull * static_cast<unsigned int>(length) + 1;
  if (kVCountHeader + cap > 0xFFFFFFFFull) return nullptr;
  char* block = static_cast<char*>(CVMem::Allocate(static_cast<unsigned int>(kVCountHeader + cap), __FILE__, __LINE__));
  if (!block) return nullptr;
  const uint32_t count = static_cast<uint32_t>(cap);
  std::memcpy(block + kVCountHeader - 4, &count, 4);
  char* out = block + kVCountHeader;
  const int bytes = Utf8ToGbk(utf8, length, out);
  if (outSize) *outSize = bytes + 1;
  return out;
}

}  // namespace _zerva_vi
