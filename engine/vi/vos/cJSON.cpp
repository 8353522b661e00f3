/*
 * Reads GBK JSON text into a tree of cJSON nodes, writes such trees back as compact text, and
 * offers builders and lookups on top. ParseValue dispatches on the first byte to the number,
 * string, array and object readers, which recurse with a depth count. Containers link each new
 * child before filling it, so a failure anywhere leaves a well-formed partial tree that
 * cJSON_Parse hands to cJSON_Delete. Printing goes through a growable Printer buffer whose failure
 * flag is sticky. Nodes, names and string values come from CVMem through JsonAlloc and go back
 * through JsonFree.
 */
#include "engine/vi/vos/cJSON.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vos/VSaturate.h"

namespace _zerva_vi {

namespace {

void* JsonAlloc(size_t n) { return CVMem::Allocate(static_cast<unsigned>(n), __FILE__, __LINE__); }
// Null is skipped, so nodes with no name or no string value are freed without extra tests.
void JsonFree(void* p) {
  if (p) CVMem::Deallocate(p);
}

// Copies s with its 0 byte into CVMem memory; null when allocation fails, which callers check.
char* CopyText(const char* s) {
  size_t n = std::strlen(s) + 1;
  char* c = static_cast<char*>(JsonAlloc(n));
  if (c) std::memcpy(c, s, n);
  return c;
}

// A zeroed node of the given type: links, child, both owned strings and both number fields start
// as null or 0, so JsonFree in cJSON_Delete skips the strings a node never got.
cJSON* NewItem(int type) {
  cJSON* item = static_cast<cJSON*>(JsonAlloc(sizeof(cJSON)));
  if (item) {
    std::memset(item, 0, sizeof(cJSON));
    item->type = type;
  }
  return item;
}

// Keeps both number views in step: valueint is the saturating integer cast of d, so 2.9 gives 2
// and -2.9 gives -2.
void SetNumber(cJSON* item, double d) {
  item->valuedouble = d;
  item->valueint = SaturateCast<int>(d);
}

inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
inline unsigned char AsciiLower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// ---------------------------------------------------------------- reading

// Every control byte and every byte of 0x80 or more counts as whitespace
// between tokens; the 0 byte ends the text.
inline const char* SkipSpace(const char* p) {
  while (true) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == 0 || (c > 32 && c < 0x80)) return p;
    ++p;
  }
}

// 10^0 through 10^22, each exactly representable as a double, which the fast path in ParseNumber
// needs.
const double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Sign, one skipped leading '0', digits, '.' and digits, exponent. The value
// is the digits as an integer times a power of ten; it is computed exactly
// rounded instead of through a rounded power of ten.
const char* ParseNumber(cJSON* item, const char* p) {
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  if (*p == '0') ++p;

  constexpr int kMaxDigits = 780;  // beyond this, digits cannot change a double
  char digits[kMaxDigits + 1];
  int ndigits = 0;
  long exp10 = 0;
  uint64_t mantissa = 0;

  // Integer part: leading zeros are dropped, the first 780 significant digits are kept as text,
  // and only the first 19 build mantissa, which stays below 10^19 and so fits in 64 bits. Further
  // digits only raise exp10, which is capped so it cannot overflow.
  while (IsDigit(*p)) {
    if (ndigits == 0 && *p == '0') {
      // leading zero: no significance
    } else if (ndigits < kMaxDigits) {
      if (ndigits < 19) mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
      digits[ndigits++] = *p;
    } else if (exp10 < 1000000) {
      ++exp10;
    }
    ++p;
  }
  // The fraction is read only when a digit follows the '.'. Zeros before the first significant
  // digit lower exp10 alone, and each kept digit lowers it by one, so '0.001' ends with digits '1'
  // and exp10 -3. Digits past the 780th are dropped because they lie below the kept ones.
  if (*p == '.' && IsDigit(p[1])) {
    ++p;
    while (IsDigit(*p)) {
      if (ndigits == 0 && *p == '0') {
        if (exp10 > -1000000) --exp10;
      } else if (ndigits < kMaxDigits) {
        if (ndigits < 19) mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
        digits[ndigits++] = *p;
        --exp10;
      }
      ++p;
    }
  }
  if (*p == 'e' || *p == 'E') {
    ++p;
    bool expNegative = false;
    if (*p == '+') {
      ++p;
    } else if (*p == '-') {
      expNegative = true;
      ++p;
    }
    // Exponent digits stop accumulating once e reaches 100000, so a long exponent cannot overflow;
    // the range checks below send such values to infinity or zero.
    long e = 0;
    while (IsDigit(*p)) {
      if (e < 100000) e = e * 10 + (*p - '0');
      ++p;
    }
    exp10 += expNegative ? -e : e;
  }

  double value = 0.0;
  // No significant digit, as in '0' or '-0.000', gives zero; the sign is still applied at the end,
  // so the second gives -0.0.
  if (ndigits == 0) {
    value = 0.0;
  } else if (ndigits <= 15 && exp10 >= -22 && exp10 <= 22) {
    // Both operands are exact, so one rounding gives the nearest double.
    value = static_cast<double>(mantissa);
    // Example: '12.5e1' has digits 125 and exp10 0, giving 125 exactly; '0.001' gives 1 / 1e3.
    value = exp10 < 0 ? value / kPow10[-exp10] : value * kPow10[exp10];
  } else if (ndigits + exp10 > 400) {
    value = HUGE_VAL;
  } else if (ndigits + exp10 < -400) {
    value = 0.0;
  } else {
    // Otherwise the kept digits plus 'e' and exp10 go to std::from_chars, which rounds correctly.
    // Here exp10 lies within about -1180 to 400, so 780 digits and the exponent fit in the 796
    // bytes.
    char text[kMaxDigits + 16];
    std::memcpy(text, digits, static_cast<size_t>(ndigits));
    int n = ndigits;
    n += std::snprintf(text + n, sizeof(text) - static_cast<size_t>(n), "e%ld", exp10);
    auto r = std::from_chars(text, text + n, value);
    // from_chars leaves value untouched on out_of_range, so it is set here from the magnitude: a
    // positive n+k overflowed, otherwise it underflowed.
    if (r.ec == std::errc::result_out_of_range) value = (ndigits + exp10 > 0) ? HUGE_VAL : 0.0;
  }
  SetNumber(item, negative ? -value : value);
  return p;
}

// Value of a hex digit in either letter case, or -1.
inline int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = AsciiLower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// p is at the opening quote. Returns the text after the closing quote, or
// null when the text ends first; *out receives the new 0-terminated bytes.
const char* ParseStringBytes(const char* p, char** out) {
  // First pass finds the closing quote without copying. A byte of 0x80 or more skips its trail
  // byte and a backslash skips the byte it escapes, so neither a GBK trail byte nor an escaped
  // quote ends the string. A 0 anywhere, even as a trail byte, fails.
  const unsigned char* start = reinterpret_cast<const unsigned char*>(p + 1);
  const unsigned char* q = start;
  bool plain = true;
  while (*q != '"') {
    unsigned char c = *q;
    if (c == 0) return nullptr;
    if (c >= 0x80 || c == '\\') {
      if (q[1] == 0) return nullptr;
      if (c == '\\') plain = false;
      // A lead byte after a backslash still travels with its trail byte.
      q += (c == '\\' && q[1] >= 0x80) ? 1 : 2;
    } else {
      ++q;
    }
  }
  size_t span = static_cast<size_t>(q - start);
  char* s = static_cast<char*>(JsonAlloc(span + 1));
  if (!s) return nullptr;
  // Without a backslash nothing needs decoding, and the bytes are copied as they stand.
  if (plain) {
    std::memcpy(s, start, span);
    s[span] = 0;
    *out = s;
    return reinterpret_cast<const char*>(q + 1);
  }
  unsigned char* d = reinterpret_cast<unsigned char*>(s);
  const unsigned char* r = start;
  while (r < q) {
    unsigned char c = *r;
    // Second pass, over the bytes the first pass accepted: GBK pairs are copied whole.
    if (c >= 0x80) {
      d[0] = c;
      d[1] = r[1];
      d += 2;
      r += 2;
      continue;
    }
    if (c != '\\') {
      *d++ = c;
      ++r;
      continue;
    }
    unsigned char e = r[1];
    // A backslash before a lead byte is kept as a literal backslash, and the pair is copied whole
    // on the next turn.
    if (e >= 0x80) {
      *d++ = '\\';
      ++r;
      continue;
    }
    r += 2;
    switch (e) {
      case '"': case '\\': case '/': *d++ = e; break;
      case 'b': *d++ = 8; break;
      case 'f': *d++ = 12; break;
      case 'n': *d++ = 10; break;
      case 'r': *d++ = 13; break;
      case 't': *d++ = 9; break;
      case 'u': {
        // Four hex digits, all before the closing quote; else kept as it is.
        int h0 = r + 4 <= q ? HexValue(r[0]) : -1;
        int h1 = h0 >= 0 ? HexValue(r[1]) : -1;
        int h2 = h1 >= 0 ? HexValue(r[2]) : -1;
        int h3 = h2 >= 0 ? HexValue(r[3]) : -1;
        if (h3 < 0) {
          *d++ = '\\';
          *d++ = 'u';
          break;
        }
        // The text is GBK: the character goes in as its GBK code, and one
        // that GBK has no code for (a surrogate among them) is left out.
        const unsigned short uc = static_cast<unsigned short>((h0 << 12) | (h1 << 8) | (h2 << 4) | h3);
        r += 4;
        // ASCII code points go in as one byte; others become the bytes WideCharToMultiByte writes,
        // and d advances by the count it returns.
        if (uc < 0x80) {
          *d++ = static_cast<unsigned char>(uc);
        } else {
          d += CVCMMap::WideCharToMultiByte(0, &uc, 1, reinterpret_cast<char*>(d), 2);
        }
        break;
      }
      // Unknown escapes such as '\x' are kept as both bytes.
      default:
        *d++ = '\\';
        *d++ = e;
        break;
    }
  }
  *d = 0;
  *out = s;
  return reinterpret_cast<const char*>(q + 1);
}

const char* ParseValue(cJSON* item, const char* p, int depth);

// Appends child after tail, or makes it the first child when tail is null, then moves tail to it;
// because the caller keeps tail, each append is O(1).
inline void Link(cJSON* parent, cJSON*& tail, cJSON* child) {
  if (tail) {
    tail->next = child;
    child->prev = tail;
  } else {
    parent->child = child;
  }
  tail = child;
}

// p is at '['. Each child is linked before it is parsed, so when parsing fails the half-built node
// is already in the tree and is freed with the root. '[]' and elements split by single commas are
// accepted; '[1,]' fails because ']' is not a value.
const char* ParseArray(cJSON* item, const char* p, int depth) {
  // The root container sits at depth 0, so 512 nested levels pass and the 513th fails.
  if (depth >= kJsonMaxDepth) return nullptr;
  item->type = cJSON_Array;
  p = SkipSpace(p + 1);
  if (*p == ']') return p + 1;
  cJSON* tail = nullptr;
  while (true) {
    cJSON* child = NewItem(cJSON_NULL);
    if (!child) return nullptr;
    Link(item, tail, child);
    p = ParseValue(child, SkipSpace(p), depth + 1);
    if (!p) return nullptr;
    p = SkipSpace(p);
    if (*p == ',') {
      ++p;
      continue;
    }
    if (*p == ']') return p + 1;
    return nullptr;
  }
}

// Same shape as ParseArray, with a quoted name and ':' before each value. The name is decoded like
// a string value into child->string, and duplicate names are all kept in order.
const char* ParseObject(cJSON* item, const char* p, int depth) {
  if (depth >= kJsonMaxDepth) return nullptr;
  item->type = cJSON_Object;
  p = SkipSpace(p + 1);
  if (*p == '}') return p + 1;
  cJSON* tail = nullptr;
  while (true) {
    p = SkipSpace(p);
    if (*p != '"') return nullptr;
    cJSON* child = NewItem(cJSON_NULL);
    if (!child) return nullptr;
    Link(item, tail, child);
    p = ParseStringBytes(p, &child->string);
    if (!p) return nullptr;
    p = SkipSpace(p);
    if (*p != ':') return nullptr;
    p = ParseValue(child, SkipSpace(p + 1), depth + 1);
    if (!p) return nullptr;
    p = SkipSpace(p);
    if (*p == ',') {
      ++p;
      continue;
    }
    if (*p == '}') return p + 1;
    return nullptr;
  }
}

inline bool StartsWith(const char* p, const char* word) {
  while (*word) {
    if (*p != *word) return false;  // stops at the text's 0 byte
    ++p;
    ++word;
  }
  return true;
}

// Dispatches on the first byte, which the caller has already moved past whitespace. Literals need
// only their letters: 'nullx' reads as null and leaves 'x' for the caller.
const char* ParseValue(cJSON* item, const char* p, int depth) {
  switch (*p) {
    case '"':
      item->type = cJSON_String;
      return ParseStringBytes(p, &item->valuestring);
    case '{':
      return ParseObject(item, p, depth);
    case '[':
      return ParseArray(item, p, depth);
    case 'n':
      if (StartsWith(p, "null")) {
        item->type = cJSON_NULL;
        return p + 4;
      }
      return nullptr;
    case 'f':
      if (StartsWith(p, "false")) {
        item->type = cJSON_False;
        return p + 5;
      }
      return nullptr;
    case 't':
      if (StartsWith(p, "true")) {
        item->type = cJSON_True;
        // valueint 1 matches what cJSON_CreateTrue gives.
        item->valueint = 1;
        return p + 4;
      }
      return nullptr;
    default:
      if (*p == '-' || IsDigit(static_cast<unsigned char>(*p))) {
        item->type = cJSON_Number;
        return ParseNumber(item, p);
      }
      return nullptr;
  }
}

// ---------------------------------------------------------------- writing

struct Printer {
  // Growing output text, either handed to the caller by cJSON_PrintUnformatted or freed there.
  char* buf = nullptr;
  size_t len = 0;
  size_t cap = 0;
  // Sticky: after one failed growth every later Put does nothing, and the caller sees failed.
  bool failed = false;

  bool Reserve(size_t more) {
    if (failed) return false;
    if (len + more <= cap) return true;
    // Starts at 256 and doubles until the request fits: with cap 256, len 250 and 10 more bytes,
    // want becomes 512. Sizes beyond CVMem's unsigned size fail instead of being truncated.
    size_t want = cap ? cap : 256;
    while (want < len + more) want *= 2;
    char* nb = want <= 0xFFFFFFFFu ? static_cast<char*>(CVMem::Reallocate(buf, static_cast<unsigned>(want))) : nullptr;
    if (!nb) {
      failed = true;
      return false;
    }
    buf = nb;
    cap = want;
    return true;
  }
  void Put(char c) {
    if (Reserve(1)) buf[len++] = c;
  }
  void Put(const char* s, size_t n) {
    if (Reserve(n)) {
      std::memcpy(buf + len, s, n);
      len += n;
    }
  }
};

// Number items print from valuedouble alone; valueint is never written out.
void PrintNumber(Printer& out, const cJSON* item) {
  char tmp[kJsonNumberRoom];
  out.Put(tmp, static_cast<size_t>(cJSON_FormatNumber(item->valuedouble, tmp)));
}

// Quotes s, escaping only '"' and '\' by writing the pending run and a backslash, then starting
// the next run at the escaped byte. GBK pairs are stepped over whole, so a trail byte equal to a
// quote or backslash is left alone. A null s prints as an empty string.
void PrintString(Printer& out, const char* s) {
  out.Put('"');
  if (s) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    const unsigned char* run = p;
    while (*p) {
      unsigned char c = *p;
      if (c >= 0x80) {
        if (p[1] == 0) break;  // a lone lead byte would swallow the closing quote
        p += 2;
      } else if (c == '"' || c == '\\') {
        out.Put(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
        out.Put('\\');
        run = p;  // the byte itself goes out with the next run
        ++p;
      } else {
        ++p;
      }
    }
    out.Put(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
  }
  out.Put('"');
}

// Writes item and, for containers, its children in list order, comma-separated, with names first
// in objects. Returns false on an unknown type, on nesting at kJsonMaxDepth (the parser's limit
// too), or once the buffer has failed.
bool PrintValue(Printer& out, const cJSON* item, int depth) {
  switch (item->type) {
    case cJSON_False: out.Put("false", 5); break;
    case cJSON_True: out.Put("true", 4); break;
    case cJSON_NULL: out.Put("null", 4); break;
    case cJSON_Number: PrintNumber(out, item); break;
    case cJSON_String: PrintString(out, item->valuestring); break;
    case cJSON_Array:
    case cJSON_Object: {
      if (depth >= kJsonMaxDepth) return false;
      bool object = item->type == cJSON_Object;
      out.Put(object ? '{' : '[');
      for (const cJSON* c = item->child; c; c = c->next) {
        if (c != item->child) out.Put(',');
        if (object) {
          PrintString(out, c->string);
          out.Put(':');
        }
        if (!PrintValue(out, c, depth + 1)) return false;
      }
      out.Put(object ? '}' : ']');
      break;
    }
    default:
      return false;
  }
  return !out.failed;
}

}  // namespace

// The engine's forms ("%d", "%f", "%e") where they read back to the same
// value; otherwise the shortest text that does.
int cJSON_FormatNumber(double d, char* out) {
  // Infinity and NaN both print as null, so they do not survive a round trip.
  if (!std::isfinite(d)) {
    std::memcpy(out, "null", 4);  // no JSON form; a reader must still be able to read the text
    return 4;
  }
  const int asInt = SaturateCast<int>(d);
  // Values within DBL_EPSILON of an int in range come here, and only exact integers print here,
  // e.g. 3.0 as '3' and -42.0 as '-42', with digits built from the end of tmp. A tiny value such
  // as 1e-20 is within DBL_EPSILON of 0 but not equal, so it skips every branch below and prints
  // in the shortest form.
  if (std::fabs(static_cast<double>(asInt) - d) <= DBL_EPSILON) {
    if (static_cast<double>(asInt) == d) {
      char tmp[12];
      char* e = tmp + sizeof(tmp);
      char* b = e;
      // The magnitude is taken in unsigned arithmetic, so the int minimum negates without
      // overflow.
      unsigned u = asInt < 0 ? 0u - static_cast<unsigned>(asInt) : static_cast<unsigned>(asInt);
      do {
        *--b = static_cast<char>('0' + u % 10);
        u /= 10;
      } while (u);
      if (asInt < 0) *--b = '-';
      std::memcpy(out, b, static_cast<size_t>(e - b));
      return static_cast<int>(e - b);
    }
  } else {
    double a = std::fabs(d);
    const bool fixed = a >= 1.0e-6 && a <= 1.0e12;
    // Below 2^30 a double's ulp is under 1e-7 / 4, so when some multiple of
    // 1e-6 rounds to d, "%f" prints that very multiple: its digits are
    // written here without printf (most coordinates and distances).
    if (fixed && a < 1073741824.0) {
      // Example: 0.5 gives micros 500000; the six low digits go out first, then '.', then '0',
      // giving '0.500000'. For 0.1234567 micros is 123457, which does not read back to a, so the
      // shortest form is used.
      const double micros = std::round(a * 1e6);
      if (micros / 1e6 == a) {
        const auto m = static_cast<uint64_t>(micros);
        char tmp[32];
        char* e = tmp + sizeof(tmp);
        char* b = e;
        uint64_t v = m;
        for (int i = 0; i < 6; ++i, v /= 10) *--b = static_cast<char>('0' + v % 10);
        *--b = '.';
        do {
          *--b = static_cast<char>('0' + v % 10);
          v /= 10;
        } while (v);
        if (d < 0) *--b = '-';
        std::memcpy(out, b, static_cast<size_t>(e - b));
        return static_cast<int>(e - b);
      }
      // Else "%f"'s text is some other multiple, which reads back to
      // another value: only the shortest text keeps d.
    } else {
      // Other values try "%f" or "%e" and keep that text only if from_chars reads it back to d
      // exactly; 1e20 prints as '1.000000e+20'.
      int n = std::snprintf(out, kJsonNumberRoom, fixed ? "%f" : "%e", d);
      if (n > 0 && n < kJsonNumberRoom) {
        double back = 0;
        auto r = std::from_chars(out, out + n, back);
        if (r.ec == std::errc() && back == d) return n;
      }
    }
  }
  // std::to_chars without a format gives the shortest text that reads back exactly, such as
  // '0.1234567'; 0 if it does not fit in the room.
  auto r = std::to_chars(out, out + kJsonNumberRoom, d);
  return r.ec == std::errc() ? static_cast<int>(r.ptr - out) : 0;
}

// Text after the first complete value is not examined. A null argument or a parse failure gives
// null, with any partial tree freed.
cJSON* cJSON_Parse(const char* value) {
  if (!value) return nullptr;
  cJSON* root = NewItem(cJSON_NULL);
  if (!root) return nullptr;
  if (!ParseValue(root, SkipSpace(value), 0)) {
    cJSON_Delete(root);
    return nullptr;
  }
  return root;
}

void cJSON_Delete(cJSON* c) {
  // Children are spliced in front of the remaining siblings, so that trees
  // of any depth are freed without recursion.
  while (c) {
    // Example: A with children B, C and next sibling D becomes the chain A, B, C, D; A is freed
    // and the walk continues at B.
    if (c->child) {
      cJSON* last = c->child;
      while (last->next) last = last->next;
      last->next = c->next;
      c->next = c->child;
      c->child = nullptr;
    }
    cJSON* next = c->next;
    JsonFree(c->valuestring);
    JsonFree(c->string);
    JsonFree(c);
    c = next;
  }
}

// The text is built from depth 0 and closed with a 0 byte. On any failure the partial buffer is
// freed and null returned; otherwise the caller owns buf.
char* cJSON_PrintUnformatted(const cJSON* item) {
  if (!item) return nullptr;
  Printer out;
  bool ok = PrintValue(out, item, 0);
  if (ok) out.Put('\0');
  if (!ok || out.failed) {
    JsonFree(out.buf);
    return nullptr;
  }
  return out.buf;
}

// Counts children by walking the list, so it costs O(n); works for objects too, and null gives 0.
int cJSON_GetArraySize(const cJSON* array) {
  if (!array) return 0;
  int n = 0;
  for (const cJSON* c = array->child; c; c = c->next) ++n;
  return n;
}

// Zero-based walk along next; past the end, or on a null array, it gives null.
cJSON* cJSON_GetArrayItem(const cJSON* array, unsigned int item) {
  if (!array) return nullptr;
  cJSON* c = array->child;
  while (c && item > 0) {
    c = c->next;
    --item;
  }
  return c;
}

// Bytes are compared while they match without regard to ASCII case, and a hit needs both names to
// end together, so 'Name' finds 'nAME' but not 'Names'. Members without a name are skipped.
cJSON* cJSON_GetObjectItem(const cJSON* object, const char* string) {
  if (!object || !string) return nullptr;
  for (cJSON* c = object->child; c; c = c->next) {
    if (!c->string) continue;
    const unsigned char* a = reinterpret_cast<const unsigned char*>(c->string);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(string);
    while (*a && AsciiLower(*a) == AsciiLower(*b)) {
      ++a;
      ++b;
    }
    if (*a == 0 && *b == 0) return c;
  }
  return nullptr;
}

// Walks to the last child to append, so building n items this way costs O(n^2); from then on the
// item is freed with the array by cJSON_Delete.
void cJSON_AddItemToArray(cJSON* array, cJSON* item) {
  if (!array || !item) return;
  cJSON* c = array->child;
  if (!c) {
    array->child = item;
    item->prev = nullptr;
    return;
  }
  while (c->next) c = c->next;
  c->next = item;
  item->prev = c;
}

// Any name the item already had is freed and replaced by a copy of string before appending.
void cJSON_AddItemToObject(cJSON* object, const char* string, cJSON* item) {
  if (!object || !string || !item) return;
  JsonFree(item->string);
  item->string = CopyText(string);
  cJSON_AddItemToArray(object, item);
}

cJSON* cJSON_CreateTrue() {
  cJSON* item = NewItem(cJSON_True);
  if (item) item->valueint = 1;
  return item;
}

cJSON* cJSON_CreateFalse() { return NewItem(cJSON_False); }

cJSON* cJSON_CreateNumber(double num) {
  cJSON* item = NewItem(cJSON_Number);
  if (item) SetNumber(item, num);
  return item;
}

// A null string gives a string item with no value, which prints as an empty string; a failed copy
// frees the item and gives null.
cJSON* cJSON_CreateString(const char* string) {
  cJSON* item = NewItem(cJSON_String);
  if (item && string) {
    item->valuestring = CopyText(string);
    if (!item->valuestring) {
      JsonFree(item);
      return nullptr;
    }
  }
  return item;
}

cJSON* cJSON_CreateArray() { return NewItem(cJSON_Array); }
cJSON* cJSON_CreateObject() { return NewItem(cJSON_Object); }

// Children are linked through a local tail, so the array is built in O(count). A null list or a
// count of 0 or less gives an empty array, and a failed allocation deletes the whole array.
cJSON* cJSON_CreateDoubleArray(const double* numbers, int count) {
  cJSON* array = cJSON_CreateArray();
  if (!array || !numbers) return array;
  cJSON* tail = nullptr;
  for (int i = 0; i < count; ++i) {
    cJSON* n = cJSON_CreateNumber(numbers[i]);
    if (!n) {
      cJSON_Delete(array);
      return nullptr;
    }
    Link(array, tail, n);
  }
  return array;
}

// Built like cJSON_CreateDoubleArray; a null entry becomes a string item with no value.
cJSON* cJSON_CreateStringArray(const char* const* strings, int count) {
  cJSON* array = cJSON_CreateArray();
  if (!array || !strings) return array;
  cJSON* tail = nullptr;
  for (int i = 0; i < count; ++i) {
    cJSON* s = cJSON_CreateString(strings[i]);
    if (!s) {
      cJSON_Delete(array);
      return nullptr;
    }
    Link(array, tail, s);
  }
  return array;
}

}  // namespace _zerva_vi
