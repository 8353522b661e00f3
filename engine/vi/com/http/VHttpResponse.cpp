/*
 * Parses an HTTP response that arrives in slices of any size. Feed passes bytes one at a time
 * through FeedHead until the blank line that ends the head; there the status line and headers are
 * parsed, and chunking, gzip, Content-Length and Content-Range are picked out. Later bytes go to
 * the chunked state machine, which passes chunk data on to AppendBody, or straight to AppendBody.
 * Body bytes go into a growing owned buffer, or, under FeedLent, are referred to in the caller's
 * memory until ReadBody drains them or KeepUnread copies them. The mutex guards the body buffer
 * and the lent pointer that ReadBody and GetBufferedLength share; head parsing takes no lock.
 */
#include "engine/vi/com/http/VHttpResponse.h"

#include <climits>
#include <cstring>
#include <string>

#include "engine/vi/vos/VMem.h"

namespace _zerva_vi {

namespace {

// Decimal number at the start of s (after blanks); saturates at INT_MAX.
int SaturatingNumber(const char* s) {
  while (*s == ' ' || *s == '\t') ++s;
  // A leading '-' or '+' is honoured, so "  -12x" gives -12. Digits beyond INT_MAX stop at
  // INT_MAX, which becomes -INT_MAX when negative.
  bool neg = *s == '-';
  if (*s == '-' || *s == '+') ++s;
  long long v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    v = v * 10 + (*s - '0');
    if (v > INT_MAX) {
      v = INT_MAX;
      break;
    }
  }
  return static_cast<int>(neg ? -v : v);
}

// A Content-Length: digits only (blanks around), within int. false otherwise.
bool ParseLength(const char* s, int* out) {
  while (*s == ' ' || *s == '\t') ++s;
  // Example: " 42 " gives 42. "4 2", "-1" and an empty value are refused.
  if (*s < '0' || *s > '9') return false;
  long long v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    v = v * 10 + (*s - '0');
    if (v > INT_MAX) return false;
  }
  while (*s == ' ' || *s == '\t') ++s;
  if (*s) return false;
  *out = static_cast<int>(v);
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Every non-ASCII character becomes '?'. This is used only on values read for their digits.
std::string Gbk(const CVString& s) {
  const unsigned short* p = s.GetData();
  std::string out;
  for (; p && *p; ++p) out += static_cast<char>(*p < 0x80 ? *p : '?');
  return out;
}

}  // namespace

CVHttpResponse::CVHttpResponse() : m_headers(10) { m_lock.Create(u"http_response"); }

CVHttpResponse::~CVHttpResponse() {
  CVMem::Deallocate(m_pHead);
  CVMem::Deallocate(m_pBody);
}

// The head and body buffers are kept with their capacities for reuse; only the counts and flags go
// back to their start values.
void CVHttpResponse::Reset() {
  CVMutexLock guard(m_lock);
  m_bStatusLine = m_bHeadComplete = m_nStatus = m_bChunked = m_bGzip = 0;
  m_nContentLength = m_nRangeStart = m_nRangeEnd = m_nRangeTotal = -1;
  m_nBuffered = m_nReceived = 0;
  m_pLent = nullptr;
  m_nLent = 0;
  m_headers.RemoveAll();
  m_nHeadLen = 0;
  if (m_pHead) m_pHead[0] = '\0';
  std::memset(m_sizeDigits, 0, sizeof m_sizeDigits);
  m_nDigits = 0;
  m_nChunkState = kChunkSize;
  m_nChunkLeft = 0;
  m_nChunkError = 0;
  m_bPeerClosed = 0;
  m_nTrailerLineLen = 0;
}

// Head bytes are taken one by one, so body bytes that share the slice continue at i. Example: in a
// 300-byte slice whose head ends at byte 120, the last 180 bytes go down the body path. The first
// negative result is returned.
int CVHttpResponse::Feed(const char* data, int length) {
  if (length < 1 || !data) return kEmptyFeed;
  int i = 0;
  while (i < length && !m_bHeadComplete) {
    int r = FeedHead(data[i++]);
    if (r < 0) return r;
  }
  if (i < length) {
    int r = m_bChunked ? FeedChunked(data + i, length - i) : AppendBody(data + i, length - i);
    if (r < 0) return r;
  }
  return kOk;
}

// During the call AppendBody may keep a pointer into data instead of copying it, so those bytes
// live in the caller's memory until read or kept.
int CVHttpResponse::FeedLent(const char* data, int length) {
  m_bLending = 1;
  const int r = Feed(data, length);
  m_bLending = 0;
  return r;
}

int CVHttpResponse::KeepUnread() {
  CVMutexLock guard(m_lock);
  if (m_nLent == 0) return kOk;
  const char* p = m_pLent;
  const int n = m_nLent;
  m_pLent = nullptr;
  m_nLent = 0;
  // Store runs under the lock taken above, as it does from AppendBody.
  return Store(p, n);
}

int CVHttpResponse::FeedHead(char c) {
  if (m_bHeadComplete) return kMalformed;
  // The +2 leaves room for the new byte and the terminator. Capacity doubles from 512, and once it
  // reaches kMaxHeadBytes a head that does not fit is malformed.
  if (m_nHeadLen + 2 > m_nHeadCap) {
    if (m_nHeadCap >= kMaxHeadBytes) return kMalformed;
    int cap = m_nHeadCap ? m_nHeadCap * 2 : 512;
    char* p = static_cast<char*>(CVMem::Allocate(static_cast<unsigned int>(cap), __FILE__, __LINE__));
    if (!p) return kNoMemory;
    if (m_nHeadLen) std::memcpy(p, m_pHead, static_cast<size_t>(m_nHeadLen));
    CVMem::Deallocate(m_pHead);
    m_pHead = p;
    m_nHeadCap = cap;
  }
  m_pHead[m_nHeadLen++] = c;
  m_pHead[m_nHeadLen] = '\0';
  // The status line is parsed at the first CRLF once there are at least 3 bytes.
  if (!m_bStatusLine && m_nHeadLen >= 3 && m_pHead[m_nHeadLen - 2] == '\r' && c == '\n') {
    ParseStatusLine();
    m_bStatusLine = 1;
  }
  // The head ends only at CRLF CRLF; a head that uses bare LF line ends never completes.
  if (m_nHeadLen >= 5 && c == '\n' && std::memcmp(m_pHead + m_nHeadLen - 4, "\r\n\r\n", 4) == 0) {
    ParseHeaders();
    CVString v;
    if (GetHeader(CVString("Transfer-Encoding"), v) && v.Find(u"chunked") >= 0) m_bChunked = 1;
    if (GetHeader(CVString("Content-Encoding"), v) && v.Find(u"gzip") >= 0) m_bGzip = 1;
    if (GetHeader(CVString("Content-Length"), v) && !v.IsEmpty()) {
      // A length that does not fit is refused rather than wrapped.
      if (!ParseLength(Gbk(v).c_str(), &m_nContentLength)) return kMalformed;
    }
    if (GetHeader(CVString("Content-Range"), v) && !v.IsEmpty()) {
      std::string r = Gbk(v);
      // Example: "bytes 0-99/1000" gives start 0, end 99 and total 1000. A missing separator
      // leaves that value at -1.
      size_t sp = r.find(' '), dash = r.find('-'), slash = r.find('/');
      if (sp != std::string::npos) m_nRangeStart = SaturatingNumber(r.c_str() + sp + 1);
      if (dash != std::string::npos) m_nRangeEnd = SaturatingNumber(r.c_str() + dash + 1);
      if (slash != std::string::npos) m_nRangeTotal = SaturatingNumber(r.c_str() + slash + 1);
    }
    m_bHeadComplete = 1;
  }
  return kOk;
}

// Example: "HTTP/1.1 200 OK\r\n" gives 200. With no second blank, as in "HTTP/1.1 200\r\n", or
// with a code longer than 14 bytes, the status is 404; with no blank at all it stays 0.
void CVHttpResponse::ParseStatusLine() {
  const char* line = m_pHead;
  const char* first = std::strchr(line, ' ');
  if (!first) return;  // stays 0
  const char* end = line + m_nHeadLen - 2;  // before "\r\n"
  const char* second = static_cast<const char*>(std::memchr(first + 1, ' ', static_cast<size_t>(end - first - 1 > 0 ? end - first - 1 : 0)));
  const long len = second ? second - first - 1 : -1;
  if (first + 1 < end && second && len >= 1 && len <= 14) {
    char code[16];
    std::memcpy(code, first + 1, static_cast<size_t>(len));
    code[len] = '\0';
    m_nStatus = SaturatingNumber(code);
  } else {
    m_nStatus = 404;
  }
}

// Parsing starts after the status line. Names are lower-cased, so a later duplicate replaces an
// earlier one whatever its case. Lines without a ':' before their '\n', including the final blank
// line, are skipped.
void CVHttpResponse::ParseHeaders() {
  const char* p = std::strchr(m_pHead, '\n');
  if (!p) return;
  ++p;
  const char* end = m_pHead + m_nHeadLen;
  while (p < end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* lineEnd = nl ? nl : end;
    const char* colon = static_cast<const char*>(std::memchr(p, ':', static_cast<size_t>(lineEnd - p)));
    if (colon && colon > p) {
      // The value runs to the next '\r' after the colon, which may lie beyond this line's '\n'.
      const char* cr = static_cast<const char*>(std::memchr(colon, '\r', static_cast<size_t>(end - colon)));
      if (!cr) break;  // a name without any "\r" after it ends the parsing
      // The value starts after ": "; a missing blank costs its first character.
      const char* vs = colon + 2 < cr ? colon + 2 : cr;
      std::string name(p, colon);
      std::string value(vs, cr);
      CVString key(name.c_str());
      key.MakeLower();
      m_headers.SetAt(key.GetData(), CVString(value.c_str()));
      p = cr + 1;
      if (p < end && *p == '\n') ++p;
    } else {
      if (!nl) break;
      p = nl + 1;
    }
  }
}

int CVHttpResponse::GetHeader(const CVString& name, CVString& out) const {
  CVString key = name;
  // Stored keys are lower-case, so lookups are case-insensitive.
  key.MakeLower();
  return m_headers.Lookup(key.GetData(), out) ? 1 : 0;
}

int CVHttpResponse::AppendBody(const char* data, int n) {
  CVMutexLock guard(m_lock);
  // The received count saturates at INT_MAX instead of wrapping.
  m_nReceived = m_nReceived > INT_MAX - n ? INT_MAX : m_nReceived + n;
  // Bytes are lent only while nothing is buffered or lent, so lent bytes are always the oldest
  // body bytes.
  if (m_bLending && m_nBuffered == 0 && m_nLent == 0) {
    m_pLent = data;
    m_nLent = n;
    return kOk;
  }
  // Bytes behind lent ones: the lent ones are kept first, in order.
  if (m_nLent > 0) {
    const char* p = m_pLent;
    const int lent = m_nLent;
    m_pLent = nullptr;
    m_nLent = 0;
    const int r = Store(p, lent);
    if (r < 0) return r;
  }
  return Store(data, n);
}

int CVHttpResponse::Store(const char* data, int n) {
  // Growth starts at 10240, then doubles, at least to what is needed and at most kMaxBodyBuffer.
  // Example: 10000 buffered with capacity 10240 plus 500 more needs 10500 and gets 20480. A need
  // over the limit, or a failed allocation, frees both buffers and empties the counts.
  if (m_nBuffered + n > m_nBodyCap) {
    long long need = static_cast<long long>(m_nBuffered) + n;
    long long cap = m_nBodyCap ? 2LL * m_nBodyCap : 10240;
    if (cap < need) cap = need;
    if (cap > kMaxBodyBuffer) cap = kMaxBodyBuffer;
    char* p = cap >= need ? static_cast<char*>(CVMem::Allocate(static_cast<unsigned int>(cap), __FILE__, __LINE__))
                          : nullptr;
    if (!p) {
      CVMem::Deallocate(m_pBody);
      CVMem::Deallocate(m_pHead);
      m_pBody = m_pHead = nullptr;
      m_nBodyCap = m_nHeadCap = m_nHeadLen = m_nBuffered = 0;
      return kNoMemory;
    }
    if (m_nBuffered) std::memcpy(p, m_pBody, static_cast<size_t>(m_nBuffered));
    CVMem::Deallocate(m_pBody);
    m_pBody = p;
    m_nBodyCap = static_cast<int>(cap);
  }
  std::memcpy(m_pBody + m_nBuffered, data, static_cast<size_t>(n));
  m_nBuffered += n;
  return kOk;
}

// Each state either consumes the byte or leaves it for the next state. Example: "1a;x\r\n" reads
// size 0x1a = 26, skips ";x" as an extension, takes 26 data bytes and then needs "\r\n". A size of
// 0 leads to the trailer. m_nChunkError records the rule broken: 1 too many digits, 2 no digits, 3
// no CRLF after data, 4 size over INT_MAX, 5 unknown state.
int CVHttpResponse::FeedChunked(const char* data, int n) {
  int i = 0;
  auto fail = [this](int err) {
    m_nChunkError = err;
    return kMalformed;
  };
  while (i < n) {
    const char c = data[i];
    switch (m_nChunkState) {
      case kChunkSize:
        if (HexValue(c) >= 0) {
          if (m_nDigits >= 15) return fail(1);
          m_sizeDigits[m_nDigits++] = c;
          ++i;
        } else {
          if (m_nDigits == 0) return fail(2);
          long long size = 0;
          for (int d = 0; d < m_nDigits; ++d) {
            size = size * 16 + HexValue(m_sizeDigits[d]);
            if (size > INT_MAX) return fail(4);  // does not fit the counts
          }
          m_nChunkLeft = static_cast<int>(size);
          m_nChunkState = kChunkExt;  // the byte is not consumed
        }
        break;
      case kChunkExt:
        if (c == '\r') m_nChunkState = kChunkSizeEnd;
        ++i;
        break;
      case kChunkSizeEnd:
        if (c == '\n') m_nChunkState = m_nChunkLeft ? kChunkData : kTrailer;
        ++i;
        break;
      case kChunkData: {
        // A chunk may span slices; m_nChunkLeft carries the rest into the next Feed.
        int take = n - i < m_nChunkLeft ? n - i : m_nChunkLeft;
        int r = AppendBody(data + i, take);
        if (r < 0) return r;
        i += take;
        m_nChunkLeft -= take;
        if (m_nChunkLeft == 0) m_nChunkState = kChunkDataCr;
        break;
      }
      case kChunkDataCr:
        if (c != '\r') return fail(3);
        m_nChunkState = kChunkDataLf;
        ++i;
        break;
      case kChunkDataLf:
        if (c != '\n') return fail(3);
        m_nDigits = 0;
        m_nChunkLeft = 0;
        m_nChunkState = kChunkSize;
        ++i;
        break;
      case kTrailer:
        // Example: after "0\r\n", a bare "\r\n" moves through kTrailerLineStart to kChunkDone. A
        // line "X: y\r\n" is counted, its LF is checked, and the state returns to a line start.
        if (c == '\r') {
          // An empty line ends the trailer; a non-empty one wants its "\n".
          m_nChunkState = m_nTrailerLineLen ? kTrailerLf : kTrailerLineStart;
          if (m_nChunkState == kTrailerLf) ++i;
        } else {
          ++m_nTrailerLineLen;
          ++i;
        }
        break;
      case kTrailerLf:
        if (c != '\n') return kMalformed;
        m_nTrailerLineLen = 0;
        m_nChunkState = kTrailerLineStart;
        ++i;
        break;
      case kTrailerLineStart:
        if (c == '\r') {
          m_nChunkState = kChunkDone;
          ++i;
        } else {
          m_nChunkState = kTrailer;  // not consumed
        }
        break;
      // Once done, further '\n' bytes are accepted; anything else is malformed.
      case kChunkDone:
        if (c != '\n') return kMalformed;
        ++i;
        break;
      default:
        return fail(5);
    }
  }
  return kOk;
}

// Lent bytes are drained before buffered ones, which keeps the order because lent bytes are the
// oldest. The remaining buffered bytes are moved to the front on each read.
int CVHttpResponse::ReadBody(char* buffer, unsigned int size) {
  if (!buffer || size == 0) return -1;
  CVMutexLock guard(m_lock);
  if (m_nLent > 0) {
    const int n = m_nLent < static_cast<long long>(size) ? m_nLent : static_cast<int>(size);
    std::memcpy(buffer, m_pLent, static_cast<size_t>(n));
    m_pLent += n;
    m_nLent -= n;
    return n;
  }
  int n = m_nBuffered < 0 ? 0 : m_nBuffered;
  if (static_cast<unsigned int>(n) > size) n = static_cast<int>(size);
  if (n > 0) {
    std::memcpy(buffer, m_pBody, static_cast<size_t>(n));
    std::memmove(m_pBody, m_pBody + n, static_cast<size_t>(m_nBuffered - n));
    m_nBuffered -= n;
  }
  return n;
}

int CVHttpResponse::GetBufferedLength() {
  CVMutexLock guard(m_lock);
  return m_nBuffered + m_nLent;
}

// 1 for a head with neither chunking nor a length, whose body can end only when the connection
// closes.
int CVHttpResponse::EndsAtClose() const {
  return m_bHeadComplete && !m_bChunked && m_nContentLength < 0 ? 1 : 0;
}

// Examples: a chunked answer is complete at kChunkDone. A 204 without a length is complete with
// its head. A 200 without a length waits for m_bPeerClosed.
int CVHttpResponse::IsComplete() const {
  if (!m_bHeadComplete) return 0;
  if (m_bChunked) return m_nChunkState == kChunkDone ? 1 : 0;
  if (m_nContentLength < 0) {
    // Statuses that never carry a body end with their head; any other body
    // without a length ends when the server closes.
    const bool bodiless = (m_nStatus >= 100 && m_nStatus < 200) || m_nStatus == 204 || m_nStatus == 304;
    return bodiless || m_bPeerClosed ? 1 : 0;
  }
  // More bytes than announced still ends the answer instead of waiting for a time-out.
  return m_nReceived >= m_nContentLength ? 1 : 0;
}

}  // namespace _zerva_vi
