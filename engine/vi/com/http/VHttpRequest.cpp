/*
 * Builds the bytes of an HTTP/1.1 GET or POST request and hands them out in slices by offset.
 * SetUrl and SetHeader fill host, port, path and the header map, and each header change empties
 * the cached head so that HeadBytes writes the request line and header lines again, as GBK bytes,
 * on the next read. A POST builds its body lazily in BuildBody, which also sets Content-Length, so
 * both POST readers call BuildBody before HeadBytes. ReadRequestData walks the head, the field
 * text, each part's head and data, and the closing boundary as one run of bytes. Clone copies this
 * state with the maps in the same iteration order.
 */
#include "engine/vi/com/http/VHttpRequest.h"

#include <cstdio>
#include <cstring>

#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/VMem.h"

namespace _zerva_vi {

namespace {

// Two calls with code page 0: the first, with no buffer, gives the byte count to allocate, and the
// count from the second trims the string. Null or empty input, or a failed sizing, gives an empty
// string.
std::string ToGbk(const CVString& s) {
  const unsigned short* p = s.GetData();
  if (!p || !*p) return std::string();
  int n = CVCMMap::WideCharToMultiByte(0, p, -1, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  n = CVCMMap::WideCharToMultiByte(0, p, -1, &out[0], n);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

std::string ToUtf8(const CVString& s) {
  return CVCMMap::ToUtf8String(s);
}

// A null data pointer counts as having no break.
bool HasLineBreak(const CVString& s) {
  const unsigned short* p = s.GetData();
  for (; p && *p; ++p)
    if (*p == '\r' || *p == '\n') return true;
  return false;
}

// ':' is a host character so that a port stays with the host. The host ends at the first other
// byte, such as '/', '?' or '@'.
bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == ':';
}

// Decimal digits at the start of s; saturates instead of overflowing.
// The port after the host's ':'; -1 past 65535 (it would wrap to another port).
int ParsePort(const char* s) {
  // Example: "8080/x" gives 8080 and stops at '/'. "70000" gives -1 once v reaches 70000. No
  // digits after the ':' gives 0.
  long v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    v = v * 10 + (*s - '0');
    if (v > 65535) return -1;
  }
  return static_cast<int>(v);
}

CVString FromGbk(const std::string& s) { return CVString(s.c_str()); }

// Copies a string-keyed map so that the copy iterates in the same order:
// inserting the entries in reverse iteration order rebuilds every bucket
// chain newest-first as it was. transform may refuse an entry (false).
template <class MAP, class VALUE, class FN>
void CopyInOrder(const MAP& from, MAP& to, FN transform) {
  CVArray<CVString, const CVString&> names;
  CVArray<VALUE, const VALUE&> values;
  VPOSITION pos = from.GetStartPosition();
  CVString name;
  VALUE value{};
  while (pos) {
    from.GetNextAssoc(pos, name, value);
    names.Add(name);
    values.Add(value);
  }
  for (int i = names.GetSize() - 1; i >= 0; --i) {
    VALUE v = values[i];
    // transform may rewrite v before it is stored; Clone's part copier swaps in a duplicate
    // pointer this way. A refused entry is left out of the copy.
    if (transform(v)) to.SetAt(names[i].GetData(), v);
  }
}

}  // namespace

// ---------------------------------------------------------------- base

CVHttpRequestBase::CVHttpRequestBase() : m_headers(10) { m_strPath = "/"; }

CVHttpRequestBase::~CVHttpRequestBase() = default;

int CVHttpRequestBase::SetUrl(const CVString& url) {
  if (HasLineBreak(url)) {
    m_strHost.Empty();
    m_strPath = "/";
    m_strHead.Empty();
    return 0;
  }
  const std::string bytes = ToGbk(url);
  size_t pos = 0;
  const size_t colon = bytes.find(':');
  if (colon != std::string::npos) pos = colon + 1;  // the scheme is not used further
  if (bytes.compare(pos, 2, "//") == 0) pos += 2;
  size_t end = pos;
  while (end < bytes.size() && IsHostChar(bytes[end])) ++end;
  std::string host = bytes.substr(pos, end - pos);
  // Each call starts from 80, so a port from an earlier URL does not carry over.
  m_nPort = 80;
  const size_t portColon = host.find(':');
  if (portColon != std::string::npos) {
    m_nPort = ParsePort(host.c_str() + portColon + 1);
    // A port out of range clears host, path and head the same way a line break does; the header
    // map keeps the headers it had.
    if (m_nPort < 0) {
      m_nPort = 80;
      m_strHost.Empty();
      m_strPath = "/";
      m_strHead.Empty();
      return 0;
    }
    host.resize(portColon);
  }
  std::string path = bytes.substr(end);
  // An empty rest becomes "/", and "?q" becomes "/?q".
  if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
  m_strHost = FromGbk(host);
  m_strPath = FromGbk(path);

  CVString hostHeader = m_strHost;
  // Port 80 is left out of Host. The buffer holds ":65535" with room to spare.
  if (m_nPort != 80) {
    char buf[16];
    std::snprintf(buf, sizeof buf, ":%d", m_nPort);
    hostHeader += buf;
  }
  SetHeader(CVString("Host"), hostHeader);
  SetHeader(CVString("User-Agent"), CVString("Rovantel"));
  return 1;
}

int CVHttpRequestBase::SetHeader(const CVString& name, const CVString& value) {
  // The name is the map key, so a header set again replaces the earlier value. Emptying m_strHead
  // makes the next HeadBytes build the head again.
  if (name.IsEmpty() || HasLineBreak(name) || HasLineBreak(value)) return 0;
  m_headers.SetAt(name.GetData(), value);
  m_strHead.Empty();
  return 1;
}

int CVHttpRequestBase::GetHeader(const CVString& name, CVString& out) const {
  return m_headers.Lookup(name.GetData(), out) ? 1 : 0;
}

const CVString& CVHttpRequestBase::GetHead() {
  HeadBytes();
  return m_strHead;
}

const std::string& CVHttpRequestBase::HeadBytes() {
  // The cache is valid while m_strHead is non-empty. A built head always ends in "\r\n", so only
  // SetHeader, SetRangeInQuery or SetUrl empty it.
  if (!m_strHead.IsEmpty()) return m_headBytes;
  CVString range;
  // Example: path "/f" with Range "bytes=0-9" becomes "/f?Range=" plus the URL-encoded value, and
  // "/f?a=1" gets "&Range=" instead. The Range header line is still sent as well.
  if (m_bRangeInQuery && m_headers.Lookup(u"Range", range)) {
    // The path keeps the range for good: a resend must not append it twice.
    m_strPath += m_strPath.Find(u"?") >= 0 ? u"&" : u"?";
    m_strPath += u"Range=";
    m_strPath += CVCMMap::UrlEncode(range);
  }
  CVString head = m_strMethod;
  head += u" ";
  head += m_strPath;
  head += u" HTTP/1.1\r\n";
  // Header lines go out in the map's iteration order, which is why copies rebuild the map with
  // CopyInOrder.
  VPOSITION pos = m_headers.GetStartPosition();
  CVString name, value;
  while (pos) {
    m_headers.GetNextAssoc(pos, name, value);
    head += name;
    head += u": ";
    head += value;
    head += u"\r\n";
  }
  head += u"\r\n";
  m_strHead = head;
  // The byte form is cached together with the text; GetRequestLength and ReadRequestData read only
  // the bytes.
  m_headBytes = ToGbk(m_strHead);
  return m_headBytes;
}

// m_strHead and the byte cache are not copied, so the copy serialises its own head on first use
// from the same path and header order.
void CVHttpRequestBase::CopyBaseTo(CVHttpRequestBase* other) const {
  other->m_strHost = m_strHost;
  other->m_nPort = m_nPort;
  other->m_strPath = m_strPath;
  other->m_strMethod = m_strMethod;
  other->m_bRangeInQuery = m_bRangeInQuery;
  other->m_headers.RemoveAll();
  CopyInOrder<CVMapStringToString, CVString>(m_headers, other->m_headers, [](CVString&) { return true; });
}

// Example: with a 10-byte src, offset 8 and size 5 copy 2 bytes; offset 10 gives 0.
int CVHttpRequestBase::CopyOut(const std::string& src, char* buffer, int offset, int size) {
  if (!buffer || offset < 0 || size < 1) return -1;
  if (static_cast<size_t>(offset) >= src.size()) return 0;
  size_t n = src.size() - static_cast<size_t>(offset);
  if (n > static_cast<size_t>(size)) n = static_cast<size_t>(size);
  std::memcpy(buffer, src.data() + offset, n);
  return static_cast<int>(n);
}

// ---------------------------------------------------------------- GET

CVHttpGet::CVHttpGet() { m_strMethod = "GET"; }
CVHttpGet::~CVHttpGet() = default;

// A GET has no body, so the request is its head alone.
int CVHttpGet::GetRequestLength() { return static_cast<int>(HeadBytes().size()); }

int CVHttpGet::ReadRequestData(char* buffer, int offset, int size) {
  return CopyOut(HeadBytes(), buffer, offset, size);
}

CVHttpRequestBase* CVHttpGet::Clone() const {
  CVHttpGet* copy = new CVHttpGet();
  CopyBaseTo(copy);
  return copy;
}

// ---------------------------------------------------------------- POST

const char* const CVHttpPost::kBoundary = "-----------------------------98684676334";

CVHttpPost::CVHttpPost() : m_fields(10), m_parts(10) { m_strMethod = "POST"; }

// Data parts own a CVMem copy; file parts have null data, which is passed to Deallocate the same
// way.
CVHttpPost::~CVHttpPost() {
  VPOSITION pos = m_parts.GetStartPosition();
  CVString name;
  void* p = nullptr;
  while (pos) {
    m_parts.GetNextAssoc(pos, name, p);
    Part* part = static_cast<Part*>(p);
    CVMem::Deallocate(part->data);
    delete part;
  }
}

// m_nBodyLength -1 marks the body as stale. The url-encoded type is set only when there are no
// parts and no Content-Type yet, so a multipart type set by a part stays.
void CVHttpPost::AddFormField(const CVString& name, const CVString& value) {
  if (name.IsEmpty()) return;
  m_fields.SetAt(name.GetData(), value);
  m_nBodyLength = -1;
  CVString type;
  if (m_parts.GetCount() == 0 && !GetHeader(CVString("Content-Type"), type))
    SetHeader(CVString("Content-Type"), CVString("application/x-www-form-urlencoded"));
}

// Lets a name added again replace its old part without keeping two allocations.
void CVHttpPost::RemovePart(const CVString& name) {
  void* p = nullptr;
  if (!m_parts.Lookup(name.GetData(), p)) return;
  Part* part = static_cast<Part*>(p);
  CVMem::Deallocate(part->data);
  delete part;
  m_parts.RemoveKey(name.GetData());
}

void CVHttpPost::SetMultipartType() {
  SetHeader(CVString("Content-Type"), CVString("multipart/form-data; boundary=") + kBoundary);
}

// The size is taken now by seeking to the end, and the file is opened again at each read. Any old
// part of that name is removed even when the new file fails to open.
int CVHttpPost::AddFilePart(const CVString& name, const CVString& filePath, const CVString& contentType) {
  if (name.IsEmpty()) return 0;
  RemovePart(name);
  std::FILE* f = std::fopen(ToUtf8(filePath).c_str(), "rb");
  if (!f) return 0;
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  std::fclose(f);
  if (size < 0) return 0;
  Part* part = new Part();
  part->length = static_cast<unsigned int>(size);
  part->filePath = filePath;
  part->contentType = contentType;
  m_parts.SetAt(name.GetData(), part);
  m_nBodyLength = -1;
  SetMultipartType();
  return 1;
}

int CVHttpPost::AddDataPart(const CVString& name, const void* data, unsigned int length) {
  if (name.IsEmpty()) return 0;
  RemovePart(name);
  // As with files, an old part of the same name is gone before the input is checked.
  if (!data || length < 1) return 0;
  unsigned char* copy = static_cast<unsigned char*>(CVMem::Allocate(length, __FILE__, __LINE__));
  if (!copy) return 0;
  std::memcpy(copy, data, length);
  Part* part = new Part();
  part->length = length;
  part->data = copy;
  m_parts.SetAt(name.GetData(), part);
  m_nBodyLength = -1;
  SetMultipartType();
  return 1;
}

// The result is cached while m_nBodyLength >= 0. Without parts the whole body is text, for example
// "a=1&b=2". With parts, m_body holds only the fields; each part's head goes into Part::head and
// only its length is counted, so part data is never copied into the body.
bool CVHttpPost::BuildBody() {
  if (m_nBodyLength >= 0) return true;
  m_body.clear();
  const std::string boundary = kBoundary;
  VPOSITION pos = m_fields.GetStartPosition();
  CVString name, value;
  unsigned long long total = 0;
  if (m_parts.GetCount() == 0) {
    while (pos) {
      m_fields.GetNextAssoc(pos, name, value);
      if (!m_body.empty()) m_body += '&';
      m_body += ToGbk(CVCMMap::UrlEncode(name));
      m_body += '=';
      m_body += ToGbk(CVCMMap::UrlEncode(value));
    }
    total = m_body.size();
  } else {
    bool first = true;
    while (pos) {
      m_fields.GetNextAssoc(pos, name, value);
      if (!first) m_body += "\r\n";
      first = false;
      m_body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + ToGbk(name) + "\"\r\n\r\n" +
                ToGbk(value);
    }
    total = m_body.size();
    VPOSITION ppos = m_parts.GetStartPosition();
    void* p = nullptr;
    // anything puts a "\r\n" before each part that follows earlier text; a first part with no
    // fields starts straight with "--".
    bool anything = !m_body.empty();
    while (ppos) {
      m_parts.GetNextAssoc(ppos, name, p);
      Part* part = static_cast<Part*>(p);
      std::string head = anything ? "\r\n" : "";
      anything = true;
      head += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + ToGbk(name) + "\"";
      if (part->data) {
        head += "\r\n\r\n";
      } else {
        CVString path = part->filePath;
        // Only the last path element is sent: "C:\d\a.png" becomes "a.png".
        path.Replace('\\', '/');
        int slash = path.ReverseFind('/');
        CVString file = slash >= 0 ? path.Mid(slash + 1, path.GetLength() - slash - 1) : path;
        head += "; filename=\"" + ToGbk(file) + "\"\r\nContent-Type: " + ToGbk(part->contentType) + "\r\n\r\n";
      }
      part->head = head;
      total += head.size() + part->length;
    }
    total += 2 + 2 + boundary.size() + 2;  // "\r\n--" boundary "--"
  }
  // Summing in 64 bits keeps large file sizes from wrapping. A total above INT_MAX is refused, so
  // GetRequestLength gives 0 and ReadRequestData gives -1.
  if (total > 0x7FFFFFFF) return false;
  m_nBodyLength = static_cast<int>(total);
  char len[16];
  std::snprintf(len, sizeof len, "%d", m_nBodyLength);
  // SetHeader empties the cached head, so the HeadBytes call that follows BuildBody in both
  // readers includes this Content-Length.
  SetHeader(CVString("Content-Length"), CVString(len));
  return true;
}

int CVHttpPost::GetRequestLength() {
  if (!BuildBody()) return 0;
  return static_cast<int>(HeadBytes().size()) + m_nBodyLength;
}

// Callers keep pos + n within part.length. A file is opened again on every call, once per slice
// that overlaps it.
int CVHttpPost::ReadPartData(const Part& part, unsigned int pos, char* out, int n) const {
  if (part.data) {
    std::memcpy(out, part.data + pos, static_cast<size_t>(n));
    return n;
  }
  std::FILE* f = std::fopen(ToUtf8(part.filePath).c_str(), "rb");
  if (!f) return -1;
  int got = -1;
  if (std::fseek(f, static_cast<long>(pos), SEEK_SET) == 0) {
    size_t r = std::fread(out, 1, static_cast<size_t>(n), f);
    // A file that shrank since it was added reads as zeros: the length is promised.
    if (r < static_cast<size_t>(n)) std::memset(out + r, 0, static_cast<size_t>(n) - r);
    got = n;
  }
  std::fclose(f);
  return got;
}

// Example: with a 100-byte head, a 20-byte body, offset 90 and size 20, the head gives bytes 90 to
// 99 into buffer[0..9] and the body gives bytes 100 to 109 into buffer[10..19], for 20 in all.
int CVHttpPost::ReadRequestData(char* buffer, int offset, int size) {
  if (!buffer || offset < 0 || size < 1) return -1;
  if (!BuildBody()) return -1;
  const std::string& head = HeadBytes();
  // Walk the pieces of the request in order and copy the overlap with
  // [offset, offset + size).
  long long at = 0;
  const long long from = offset, to = static_cast<long long>(offset) + size;
  int copied = 0;
  // at moves past every piece, including skipped ones, so each later piece keeps its true position
  // in the request.
  auto piece = [&](const char* mem, const Part* part, long long len) -> bool {
    const long long s = at, e = at + len;
    at = e;
    if (e <= from || s >= to) return true;
    const long long a = s > from ? s : from;
    const long long b = e < to ? e : to;
    char* dst = buffer + (a - from);
    if (mem) {
      std::memcpy(dst, mem + (a - s), static_cast<size_t>(b - a));
    } else if (ReadPartData(*part, static_cast<unsigned int>(a - s), dst, static_cast<int>(b - a)) < 0) {
      return false;
    }
    copied += static_cast<int>(b - a);
    return true;
  };
  if (!piece(head.data(), nullptr, static_cast<long long>(head.size()))) return -1;
  if (!piece(m_body.data(), nullptr, static_cast<long long>(m_body.size()))) return -1;
  // A url-encoded POST ends with m_body and has no closing boundary.
  if (m_parts.GetCount() > 0) {
    VPOSITION pos = m_parts.GetStartPosition();
    CVString name;
    void* p = nullptr;
    while (pos) {
      m_parts.GetNextAssoc(pos, name, p);
      const Part* part = static_cast<const Part*>(p);
      if (!piece(part->head.data(), nullptr, static_cast<long long>(part->head.size()))) return -1;
      // A data part is copied from memory; a file part passes null memory and its Part, so the
      // bytes come from ReadPartData.
      if (!piece(reinterpret_cast<const char*>(part->data), part->data ? nullptr : part, part->length)) return -1;
    }
    const std::string closing = std::string("\r\n--") + kBoundary + "--";
    if (!piece(closing.data(), nullptr, static_cast<long long>(closing.size()))) return -1;
  }
  // An offset at or past the end overlaps no piece, so 0 is returned.
  return copied;
}

CVHttpRequestBase* CVHttpPost::Clone() const {
  CVHttpPost* copy = new CVHttpPost();
  CopyBaseTo(copy);
  CopyInOrder<CVMapStringToString, CVString>(m_fields, copy->m_fields, [](CVString&) { return true; });
  // Data parts are copied deeply. A part whose copy cannot be allocated is left out of the clone,
  // which then rebuilds its body and Content-Length, since its m_nBodyLength starts at -1.
  CopyInOrder<CVMapStringToPtr, void*>(m_parts, copy->m_parts, [](void*& p) {
    const Part* part = static_cast<const Part*>(p);
    Part* dup = new Part();
    dup->length = part->length;
    dup->filePath = part->filePath;
    dup->contentType = part->contentType;
    if (part->data) {
      dup->data = static_cast<unsigned char*>(CVMem::Allocate(part->length, __FILE__, __LINE__));
      if (!dup->data) {
        delete dup;
        return false;
      }
      std::memcpy(dup->data, part->data, part->length);
    }
    p = dup;
    return true;
  });
  return copy;
}

}  // namespace _zerva_vi
