/*
 * Implements the 0-terminated UTF-16 routines and CVString on top of them. A CVString holds one
 * pointer to the units of a CVMem block laid out as a 4-byte length word, the units and a closing
 * 0 unit; a null pointer is the empty string, and GetLength reads the word in front of the units.
 * Operations that change the length build a new block through NewBlock, fill it, and only then
 * release the old one with FreeBlock, while SetAt, MakeUpper, MakeLower and Replace write units in
 * place. 8-bit input is GBK and goes through CVCMMap, and formatting runs vsnprintf on a GBK copy
 * of the format.
 */
#include "engine/vi/vos/VString.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/VMem.h"

namespace _zerva_vi {

namespace {

// Case tests and folding touch only ASCII letters; every other unit, full-width letters included,
// passes unchanged.
inline bool IsUpperAscii(unsigned short c) { return c >= 'A' && c <= 'Z'; }
inline bool IsLowerAscii(unsigned short c) { return c >= 'a' && c <= 'z'; }
inline unsigned short ToLowerAscii(unsigned short c) { return IsUpperAscii(c) ? c + 32 : c; }


}  // namespace

// --- UTF-16 routines --------------------------------------------------------

int WideStrLen(const unsigned short* s) {
  // A null pointer counts as length 0, which the CVString constructors and operators rely on to
  // turn null into an empty string.
  if (!s) return 0;
  int n = 0;
  while (s[n]) ++n;
  return n;
}

// Unbounded: dst needs room for WideStrLen(src) + 1 units, since the terminating 0 is copied too.
unsigned short* WideStrCpy(unsigned short* dst, const unsigned short* src) {
  unsigned short* d = dst;
  while ((*d++ = *src++) != 0) {
  }
  return dst;
}

unsigned short* WideStrCat(unsigned short* dst, const unsigned short* src) {
  WideStrCpy(dst + WideStrLen(dst), src);
  return dst;
}

// Example: dstUnits 4 and a src of 5 units copies 3 units and writes 0 at index 3; a null src
// leaves an empty string.
unsigned short* WideStrCpy(unsigned short* dst, int dstUnits, const unsigned short* src) {
  if (!dst || dstUnits < 1) return dst;
  int i = 0;
  if (src)
    for (; i < dstUnits - 1 && src[i]; ++i) dst[i] = src[i];
  dst[i] = 0;
  return dst;
}

unsigned short* WideStrCat(unsigned short* dst, int dstUnits, const unsigned short* src) {
  if (!dst || dstUnits < 1) return dst;
  int used = 0;
  while (used < dstUnits && dst[used]) ++used;
  if (used == dstUnits) {  // not terminated inside the buffer
    dst[dstUnits - 1] = 0;
    return dst;
  }
  // Only the room after the existing text is passed on, so dstUnits 8 with 5 used allows 2 more
  // units and the 0.
  WideStrCpy(dst + used, dstUnits - used, src);
  return dst;
}

// Units compare as unsigned 16-bit values and the result is only -1, 0 or 1; neither argument may
// be null.
int WideStrCmp(const unsigned short* a, const unsigned short* b) {
  while (*a && *a == *b) {
    ++a;
    ++b;
  }
  if (*a == *b) return 0;
  return *a < *b ? -1 : 1;
}

// Returns the difference of the first differing units, or 0 once n units or a shared terminator
// are reached.
int WideStrNCmp(const unsigned short* a, const unsigned short* b, int n) {
  for (int i = 0; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<int>(a[i]) - static_cast<int>(b[i]);
    if (a[i] == 0) break;
  }
  return 0;
}

// Example: 'B' against 'a' differ, so 'B' is raised to 'b' (98) and 98 - 97 = 1 is returned;
// non-letters are compared as they are.
int WideStrICmp(const unsigned short* a, const unsigned short* b) {
  for (;; ++a, ++b) {
    unsigned short ca = *a;
    const unsigned short cb = *b;
    if (ca != cb) {
      // Bring the first unit's letter case to the second's.
      if (IsUpperAscii(ca) && IsLowerAscii(cb)) ca = static_cast<unsigned short>(ca + 32);
      else if (IsLowerAscii(ca) && IsUpperAscii(cb)) ca = static_cast<unsigned short>(ca - 32);
      if (ca != cb) return static_cast<int>(ca) - static_cast<int>(cb);
    }
    // Reached only when ca equals cb, so a 0 here means both strings ended together.
    if (cb == 0) return 0;
  }
}

// Searching for 0 returns the terminator's address, as strchr does.
unsigned short* WideStrChr(const unsigned short* s, unsigned short ch) {
  for (; *s; ++s)
    if (*s == ch) return const_cast<unsigned short*>(s);
  return ch == 0 ? const_cast<unsigned short*>(s) : nullptr;
}

// Keeps the last match while walking to the end; for 0 the terminator is returned.
unsigned short* WideStrRChr(const unsigned short* s, unsigned short ch) {
  const unsigned short* last = nullptr;
  for (; *s; ++s)
    if (*s == ch) last = s;
  if (ch == 0) last = s;
  return const_cast<unsigned short*>(last);
}

unsigned short* WideStrStr(const unsigned short* s, const unsigned short* sub) {
  if (!*s) return nullptr;
  if (!*sub) return const_cast<unsigned short*>(s);
  for (; *s; ++s) {
    // The inner loop cannot read past s: at s's terminator s[i] is 0 while sub[i] is not, so the
    // match stops there.
    int i = 0;
    while (sub[i] && s[i] == sub[i]) ++i;
    if (!sub[i]) return const_cast<unsigned short*>(s);
  }
  return nullptr;
}

unsigned short* WideStrUpr(unsigned short* s) {
  for (unsigned short* p = s; *p; ++p)
    if (IsLowerAscii(*p)) *p = static_cast<unsigned short>(*p - 32);
  return s;
}

unsigned short* WideStrLwr(unsigned short* s) {
  for (unsigned short* p = s; *p; ++p) *p = ToLowerAscii(*p);
  return s;
}

// Accepts one optional '-' followed by digits and stops at the first other unit; no spaces or '+'
// are skipped. Overflow wraps modulo 2^32, so 4294967297 gives 1, and '-5' gives 0 - 5 wrapped,
// which reads back as -5.
int WideStrToInt(const unsigned short* s) {
  if (!s) return 0;
  bool neg = false;
  if (*s == '-') {
    neg = true;
    ++s;
  }
  uint32_t v = 0;  // wraps like the 32-bit original, without signed overflow
  for (; *s >= '0' && *s <= '9'; ++s) v = v * 10u + static_cast<uint32_t>(*s - '0');
  if (neg) v = 0u - v;
  return static_cast<int>(v);
}

// Only U+0020 counts; tabs and line breaks are kept by TrimLeft and TrimRight, which use this
// test.
bool IsWideSpace(unsigned short ch) { return ch == 0x20; }

// Null is returned unchanged; bytes outside 'A'..'Z' are left alone.
char* StrLwr(char* s) {
  if (!s) return s;
  for (char* p = s; *p; ++p)
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p + 32);
  return s;
}

// The path is: format to GBK, vsnprintf into 512 bytes, cut back to whole GBK characters, then
// decode into out. An out of fewer than 1 unit is not written at all; a null format leaves out
// empty.
int WideVSNPrintf(unsigned short* out, int outUnits, const unsigned short* format, va_list args) {
  if (!out || outUnits < 1) return 0;
  out[0] = 0;
  if (!format) return 0;
  // The format in GBK, bounded like the 1024-byte buffer it used to share.
  char fmt8[1024];
  // A room of 1023 bytes keeps fmt8[fl] inside the array for the terminator.
  const int fl = CVCMMap::WideCharToMultiByte(0, format, -1, fmt8, static_cast<int>(sizeof fmt8) - 1);
  fmt8[fl] = 0;
  char printed[512];
  // vsnprintf consumes the list it is given; working on a copy leaves args usable by the caller.
  va_list copy;
  va_copy(copy, args);
  const int r = std::vsnprintf(printed, sizeof printed, fmt8, copy);
  va_end(copy);
  if (r < 0) return 0;
  // r is the full length vsnprintf wanted; when it reached 512 only 511 bytes were stored, so
  // bytes becomes 511.
  int bytes = r < static_cast<int>(sizeof printed) ? r : static_cast<int>(sizeof printed) - 1;
  // Never end on half of a double-byte character.
  {
    // The walk starts at the front because a trail byte may itself lie in 0x81..0xFE, so only
    // stepping from the start tells lead bytes apart. Example: bytes 511 with a lead byte at index
    // 510 stops i at 510.
    int i = 0;
    while (i < bytes) {
      const unsigned char b = static_cast<unsigned char>(printed[i]);
      const int step = (b >= 0x81 && b <= 0xFE) ? 2 : 1;
      if (i + step > bytes) break;
      i += step;
    }
    bytes = i;
  }
  // Passing outUnits - 1 keeps out[n] inside the buffer for the terminator.
  const int n = CVCMMap::MultiByteToWideChar(0, printed, bytes, out, outUnits - 1);
  out[n] = 0;
  return n;
}

// out must hold 512 units.
int WideVSPrintf(unsigned short* out, const unsigned short* format, va_list args) {
  return WideVSNPrintf(out, 512, format, args);
}

// --- CVString ----------------------------------------------------------------

void CVString::FreeBlock() {
  // The block begins at the length word 4 bytes before the units; the pointer is nulled so a
  // second call does nothing.
  if (m_pchData) CVMem::Deallocate(reinterpret_cast<char*>(m_pchData) - 4);
  m_pchData = nullptr;
}

namespace {

// The units of a new block for len units, its length and terminating 0 set;
// the units are left for the caller to write at once (answers of hundreds of
// KB are decoded into them: zeroing first would write them twice).
unsigned short* NewBlock(int len) {
  // Example: len 3 needs 4 + 6 + 2 = 12 bytes, the count word at the start and the 0 unit in the
  // last two bytes; len 0 still yields a 6-byte block.
  if (len < 0) return nullptr;
  const std::size_t bytes = 4 + 2 * static_cast<std::size_t>(len) + 2;
  if (bytes > 0x7FFFFFFF) return nullptr;
  char* block = static_cast<char*>(CVMem::Allocate(static_cast<unsigned int>(bytes), __FILE__, __LINE__));
  if (!block) return nullptr;
  std::memset(block + bytes - 2, 0, 2);
  const uint32_t n = static_cast<uint32_t>(len);
  std::memcpy(block, &n, 4);
  return reinterpret_cast<unsigned short*>(block + 4);
}

}  // namespace

// The old block is freed first, so its text is gone even when the allocation fails.
bool CVString::AllocBuffer(int len) {
  FreeBlock();
  m_pchData = NewBlock(len);
  return m_pchData != nullptr;
}

// The new block is filled before the old one is freed, so s may lie in this string's own block; a
// failed allocation ends with an empty string.
void CVString::AssignUnits(const unsigned short* s, int len) {
  if (!s || len <= 0) {
    FreeBlock();
    return;
  }
  unsigned short* units = NewBlock(len);
  if (units) std::memcpy(units, s, static_cast<std::size_t>(len) * 2);
  FreeBlock();
  m_pchData = units;
}

// Returns false, string unchanged, when the length limit or the allocation fails; a null or empty
// s changes nothing and counts as success.
bool CVString::AppendUnits(const unsigned short* s, int len) {
  if (!s || len <= 0) return true;
  const int old = GetLength();
  if (old == 0) {
    AssignUnits(s, len);
    return m_pchData != nullptr;
  }
  // Keeps old + len at most 0x3FFFFFFF, so the sum cannot overflow int.
  if (len > 0x3FFFFFFF - old) return false;
  unsigned short* joined = NewBlock(old + len);
  if (!joined) return false;
  std::memcpy(joined, m_pchData, static_cast<std::size_t>(old) * 2);
  std::memcpy(joined + old, s, static_cast<std::size_t>(len) * 2);
  FreeBlock();
  m_pchData = joined;
  return true;
}

void CVString::CopyFrom(const CVString& other) {
  // A block of the same length; the text is copied up to its first 0 unit.
  const int len = other.GetLength();
  if (len == 0) {
    FreeBlock();
    return;
  }
  const unsigned short* src = other.m_pchData;
  unsigned short* units = NewBlock(len);
  int i = 0;
  if (units) {
    for (; i < len && src[i]; ++i) units[i] = src[i];
    // Units after an embedded 0 become 0, so the copy keeps other's length: units a, b, 0, c
    // (length 4) are copied as a, b, 0, 0.
    std::memset(units + i, 0, static_cast<std::size_t>(len - i) * 2);
  }
  FreeBlock();
  m_pchData = units;
}

CVString::CVString(const CVString& other) { CopyFrom(other); }

CVString::CVString(const char* gbk) {
  // Null or empty text leaves the string empty.
  if (!gbk || !*gbk) return;
  // Decoded straight into the string's own block: answers are read into
  // bundles key by key and value by value, so this runs very often.
  const unsigned char* b = reinterpret_cast<const unsigned char*>(gbk);
  std::size_t len = 0;
  bool ascii = true;
  // One pass finds both the length and whether every byte is below 0x80.
  for (; b[len]; ++len) ascii = ascii && b[len] < 0x80;
  if (len > 0x3FFFFFFF) return;
  const int bytes = static_cast<int>(len);
  // ASCII bytes widen unit for unit, with no converter call.
  if (ascii) {
    if (AllocBuffer(bytes))
      for (int i = 0; i < bytes; ++i) m_pchData[i] = b[i];
    return;
  }
  // The call without an output buffer gives n, and the second call decodes into the block just
  // sized for it; n <= 0 or a failed allocation leaves the string empty.
  const int n = CVCMMap::MultiByteToWideChar(0, gbk, bytes, nullptr);
  if (n <= 0 || !AllocBuffer(n)) return;
  CVCMMap::MultiByteToWideChar(0, gbk, bytes, m_pchData, n);
}

CVString::CVString(const unsigned short* s) { AssignUnits(s, WideStrLen(s)); }

CVString::~CVString() { FreeBlock(); }

CVString& CVString::operator=(const CVString& other) {
  if (this != &other) CopyFrom(other);
  return *this;
}

// Takes other's block without copying; other is left empty.
CVString& CVString::operator=(CVString&& other) noexcept {
  if (this != &other) {
    FreeBlock();
    m_pchData = other.m_pchData;
    other.m_pchData = nullptr;
  }
  return *this;
}

CVString& CVString::operator=(const unsigned short* s) {
  if (s && m_pchData && s >= m_pchData && s <= m_pchData + GetLength()) {
    CVString copy(s);  // s points into this string
    return *this = std::move(copy);
  }
  AssignUnits(s, WideStrLen(s));
  return *this;
}

// Decoding into a temporary first means the old text is released only after the new one exists.
CVString& CVString::operator=(const char* gbk) {
  CVString copy(gbk);
  return *this = std::move(copy);
}

void CVString::Empty() { FreeBlock(); }

// Reads the 32-bit count stored before the units; a null block has length 0.
int CVString::GetLength() const {
  if (!m_pchData) return 0;
  uint32_t n;
  std::memcpy(&n, reinterpret_cast<const char*>(m_pchData) - 4, 4);
  return static_cast<int>(n);
}

// Out of range gives 0 rather than a read outside the block.
unsigned short CVString::GetAt(int i) const {
  if (i < 0 || i >= GetLength()) return 0;
  return m_pchData[i];
}

void CVString::SetAt(int i, unsigned short ch) {
  if (i < 0 || i >= GetLength()) return;
  m_pchData[i] = ch;
}

// An empty string sorts before any non-empty one and two empty strings are equal, so a null block
// never reaches WideStrCmp.
int CVString::Compare(const CVString& other) const {
  const bool e1 = IsEmpty(), e2 = other.IsEmpty();
  if (e1 || e2) return e1 == e2 ? 0 : (e1 ? -1 : 1);
  return WideStrCmp(m_pchData, other.m_pchData);
}

// A null or empty argument gives 0 against an empty string and 1 otherwise.
int CVString::Compare(const unsigned short* s) const {
  const bool argEmpty = !s || !*s;
  if (argEmpty) return IsEmpty() ? 0 : 1;
  if (IsEmpty()) return 1;
  return WideStrCmp(m_pchData, s);
}

// Empty GBK text decodes to a null block, which takes the empty-argument case.
int CVString::Compare(const char* gbk) const {
  CVString w(gbk);
  return Compare(w.m_pchData);
}

// Same empty-string order as Compare; letters fold by ASCII only.
int CVString::CompareNoCase(const CVString& other) const {
  const bool e1 = IsEmpty(), e2 = other.IsEmpty();
  if (e1 || e2) return e1 == e2 ? 0 : (e1 ? -1 : 1);
  return WideStrICmp(m_pchData, other.m_pchData);
}

// A negative start counts as 0; a start at or past the end gives -1.
int CVString::Find(unsigned short ch, int start) const {
  const int n = GetLength();
  if (start < 0) start = 0;
  if (n == 0 || start >= n) return -1;
  for (int i = start; i < n; ++i)
    if (m_pchData[i] == ch) return i;
  return -1;
}

// Compares whole unit runs with memcmp; an empty sub gives start when it lies inside the string.
// Example: searching units abcabc for ca from 0 matches at 2.
int CVString::Find(const unsigned short* sub, int start) const {
  const int n = GetLength();
  if (start < 0) start = 0;
  if (n == 0 || !sub || start > n) return -1;
  const int m = WideStrLen(sub);
  if (m == 0) return start < n ? start : -1;
  for (int i = start; i + m <= n; ++i)
    if (std::memcmp(m_pchData + i, sub, static_cast<std::size_t>(m) * 2) == 0) return i;
  return -1;
}

int CVString::Find(const char* gbk, int start) const {
  if (!gbk) return -1;
  CVString w(gbk);
  // Empty GBK text decodes to a null block; searching for kEmpty keeps it an empty search instead
  // of the null case, which gives -1.
  static const unsigned short kEmpty[1] = {0};
  return Find(w.m_pchData ? w.m_pchData : kEmpty, start);
}

int CVString::ReverseFind(unsigned short ch) const {
  for (int i = GetLength() - 1; i >= 0; --i)
    if (m_pchData[i] == ch) return i;
  return -1;
}

// A negative first is raised to 0 without shortening count, and count is clipped at the end: for
// hello, Mid(3, 10) gives lo and Mid(-2, 3) gives hel.
CVString CVString::Mid(int first, int count) const {
  CVString r;
  const int n = GetLength();
  if (first < 0) first = 0;  // never read before the string
  if (n == 0 || first >= n || count <= 0) return r;
  if (count > n - first) count = n - first;
  r.AssignUnits(m_pchData + first, count);
  return r;
}

// A count at or above the length copies the whole string; count 0 reaches AssignUnits with 0 units
// and yields an empty string. Example: hello with count 2 starts at index 3.
CVString CVString::Right(int count) const {
  const int n = GetLength();
  if (count < 0) count = 0;
  if (count >= n) return *this;
  CVString r;
  r.AssignUnits(m_pchData + n - count, count);
  return r;
}

// The appended length comes from WideStrLen, so units after an embedded 0 in s are not appended.
CVString& CVString::operator+=(const CVString& s) {
  if (&s == this) {
    CVString copy(s);
    AppendUnits(copy.m_pchData, WideStrLen(copy.m_pchData));
  } else {
    AppendUnits(s.m_pchData, WideStrLen(s.m_pchData));
  }
  return *this;
}

CVString& CVString::operator+=(const unsigned short* s) {
  if (s && m_pchData && s >= m_pchData && s <= m_pchData + GetLength()) {
    CVString copy(s);
    return *this += copy;
  }
  AppendUnits(s, WideStrLen(s));
  return *this;
}

// GBK text is decoded first and appended as a CVString.
CVString& CVString::operator+=(const char* gbk) {
  CVString w(gbk);
  return *this += w;
}

CVString& CVString::operator+=(unsigned short ch) {
  if (ch == 0) {
    // Appends a 0 unit, which ends the text for later copies.
    const int old = GetLength();
    CVString joined;
    // Allocation failure leaves the string unchanged.
    if (!joined.AllocBuffer(old + 1)) return *this;
    if (old) std::memcpy(joined.m_pchData, m_pchData, static_cast<std::size_t>(old) * 2);
    joined.m_pchData[old] = 0;
    return *this = std::move(joined);
  }
  const unsigned short one[1] = {ch};
  AppendUnits(one, 1);
  return *this;
}

// Changes units in place; the block and the length stay the same.
void CVString::MakeUpper() {
  const int n = GetLength();
  for (int i = 0; i < n; ++i)
    if (IsLowerAscii(m_pchData[i])) m_pchData[i] = static_cast<unsigned short>(m_pchData[i] - 32);
}

void CVString::MakeLower() {
  const int n = GetLength();
  for (int i = 0; i < n; ++i) m_pchData[i] = ToLowerAscii(m_pchData[i]);
}

// Only U+0020 is trimmed; a string made only of spaces becomes empty through Mid(n, 0).
void CVString::TrimLeft() {
  const int n = GetLength();
  int i = 0;
  while (i < n && IsWideSpace(m_pchData[i])) ++i;
  if (i == 0) return;
  CVString r = Mid(i, n - i);
  *this = std::move(r);
}

// e ends at the first unit of the trailing spaces; Mid(0, e) keeps the units before it.
void CVString::TrimRight() {
  const int n = GetLength();
  int e = n;
  while (e > 0 && IsWideSpace(m_pchData[e - 1])) --e;
  if (e == n) return;
  CVString r = Mid(0, e);
  *this = std::move(r);
}

// Works in place and returns how many units changed; equal characters change nothing and give 0.
int CVString::Replace(unsigned short oldCh, unsigned short newCh) {
  if (oldCh == newCh) return 0;
  int count = 0;
  const int n = GetLength();
  for (int i = 0; i < n; ++i)
    if (m_pchData[i] == oldCh) {
      m_pchData[i] = newCh;
      ++count;
    }
  return count;
}

// Returns the new length, or -1 when the shorter block cannot be allocated (string unchanged).
// Example: abcdef with Delete(1, 2) keeps a and def and returns 4; a negative index removes count
// units from the start.
int CVString::Delete(int index, int count) {
  const int n = GetLength();
  if (count < 1 || n == 0 || index >= n) return n;
  int from, to;
  if (index < 0) {
    from = 0;
    to = count > n ? n : count;
  } else {
    from = index;
    to = count > n - index ? n : index + count;
  }
  const int left = n - (to - from);
  // Deleting everything frees the block rather than allocating an empty one.
  if (left == 0) {
    FreeBlock();
    return 0;
  }
  CVString r;
  if (!r.AllocBuffer(left)) return -1;
  std::memcpy(r.m_pchData, m_pchData, static_cast<std::size_t>(from) * 2);
  std::memcpy(r.m_pchData + from, m_pchData + to, static_cast<std::size_t>(n - to) * 2);
  *this = std::move(r);
  return left;
}

// WideVSNPrintf limits the text to 511 GBK bytes; an empty result leaves the string empty.
void CVString::FormatV(const unsigned short* format, va_list args) {
  unsigned short buf[512];
  const int n = WideVSNPrintf(buf, 512, format, args);
  AssignUnits(buf, n);
}

void CVString::Format(const unsigned short* format, ...) {
  va_list ap;
  va_start(ap, format);
  FormatV(format, ap);
  va_end(ap);
}

// char16_t text is passed on as the same 16-bit units.
void CVString::Format(const char16_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  FormatV(U16(format), ap);
  va_end(ap);
}

// Equality follows Compare, so any two empty strings are equal.
bool operator==(const CVString& a, const CVString& b) { return a.Compare(b) == 0; }
bool operator!=(const CVString& a, const CVString& b) { return a.Compare(b) != 0; }

// Each operator+ copies the left side and appends the right with +=, so GBK and UTF-16 operands
// convert as they do there.
CVString operator+(const CVString& a, const CVString& b) {
  CVString r(a);
  r += b;
  return r;
}
CVString operator+(const CVString& a, const char* gbk) {
  CVString r(a);
  r += gbk;
  return r;
}
CVString operator+(const char* gbk, const CVString& b) {
  CVString r(gbk);
  r += b;
  return r;
}
CVString operator+(const CVString& a, const unsigned short* s) {
  CVString r(a);
  r += s;
  return r;
}
CVString operator+(const CVString& a, const char16_t* s) { return a + U16(s); }
CVString operator+(const char16_t* s, const CVString& b) {
  CVString r(s);
  r += b;
  return r;
}

}  // namespace _zerva_vi
