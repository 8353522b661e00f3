#include "tools/testserver/TestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace testserver {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Only spaces and tabs are stripped, and an all-blank string gives "".
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Only used when the route gives no reason of its own. Any code not listed gets "Status".
const char* Phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Names compare case-insensitively and the first match wins. An absent header gives "", the same
// as an empty one; HasHeader tells the two apart.
std::string HeaderOf(const HeaderList& h, const std::string& name) {
  std::string key = Lower(name);
  for (const auto& kv : h)
    if (Lower(kv.first) == key) return kv.second;
  return "";
}

// A method token: letters, digits and the few marks HTTP allows.
bool IsToken(const std::string& s) {
  // An empty method is refused.
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr("!#$%&'*+-.^_`|~", c)) return false;
  return true;
}

// "METHOD TARGET HTTP/1.x" with a token for the method and a target;
// anything else is unreadable.
bool ParseHead(const std::string& head, Request* req) {
  // Only the first line is the request line. Serve passes the head with its closing blank line.
  size_t lineEnd = head.find("\r\n");
  if (lineEnd == std::string::npos) return false;
  std::string line = head.substr(0, lineEnd);
  size_t a = line.find(' ');
  // The target lies between the first and the last space, so spaces inside it stay in it. b <= a +
  // 1 refuses a line with one space or an empty target; "GET  HTTP/1.1" gives a=3, b=4 and fails.
  size_t b = line.rfind(' ');
  if (a == std::string::npos || b <= a + 1) return false;
  req->method = line.substr(0, a);
  req->target = line.substr(a + 1, b - a - 1);
  req->version = line.substr(b + 1);
  // The version must be eight characters starting "HTTP/1.", for example "HTTP/1.1".
  if (!IsToken(req->method) || req->version.size() != 8 || req->version.compare(0, 7, "HTTP/1.") != 0)
    return false;
  size_t q = req->target.find('?');
  req->path = req->target.substr(0, q);
  req->query = q == std::string::npos ? "" : req->target.substr(q + 1);
  size_t pos = lineEnd + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    // The blank line that ends the head stops the loop. A line without a colon is dropped.
    if (e == std::string::npos || e == pos) break;
    std::string h = head.substr(pos, e - pos);
    size_t c = h.find(':');
    if (c != std::string::npos) req->headers.emplace_back(h.substr(0, c), Trim(h.substr(c + 1)));
    pos = e + 2;
  }
  req->rawHead = head;
  return true;
}

// Parses "bytes=S-E" (E optional) or the suffix form "bytes=-N" (the last N
// bytes) against a body of length total.
bool ParseRange(const std::string& value, size_t total, size_t* start, size_t* end) {
  // Example with total 1000: "bytes=-200" gives 800..999, and "bytes=-5000" gives 0..999.
  // "bytes=100-" gives 100..999, and "bytes=100-5000" is clamped to 100..999. "bytes=1000-" fails
  // because the start must be below the total. A list such as "bytes=0-1,5-6" fails because the
  // end's digits must run to the end of the value.
  std::string v = Trim(value);
  if (v.compare(0, 6, "bytes=") != 0) return false;
  v = v.substr(6);
  size_t dash = v.find('-');
  if (dash == std::string::npos) return false;
  char* stop = nullptr;
  if (dash == 0) {
    if (v.size() < 2 || !std::isdigit(static_cast<unsigned char>(v[1]))) return false;
    unsigned long long n = std::strtoull(v.c_str() + 1, &stop, 10);
    if (*stop != '\0' || n == 0 || total == 0) return false;
    *start = n >= total ? 0 : total - static_cast<size_t>(n);
    *end = total - 1;
    return true;
  }
  unsigned long long s = std::strtoull(v.c_str(), &stop, 10);
  if (stop != v.c_str() + dash) return false;
  unsigned long long e = total ? total - 1 : 0;
  if (dash + 1 < v.size()) {
    e = std::strtoull(v.c_str() + dash + 1, &stop, 10);
    if (*stop != '\0') return false;
  }
  // With total 0 every start is refused.
  if (s >= total || e < s) return false;
  if (e >= total) e = total - 1;
  *start = static_cast<size_t>(s);
  *end = static_cast<size_t>(e);
  return true;
}

// Request heads above this are refused (431).
constexpr size_t kMaxHead = 1u << 20;

// Other methods are logged and then answered 501 by Serve.
bool KnownMethod(const std::string& m) {
  for (const char* known : {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS"})
    if (m == known) return true;
  return false;
}

// Overwrites four existing bytes at `at`, low byte first. The string must already hold them.
void PutLe32(std::string* out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*out)[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::string Request::Header(const std::string& name) const { return HeaderOf(headers, name); }

bool Request::HasHeader(const std::string& name) const {
  std::string key = Lower(name);
  for (const auto& kv : headers)
    if (Lower(kv.first) == key) return true;
  return false;
}

std::string Request::QueryParam(const std::string& name) const {
  size_t pos = 0;
  // The first item whose name matches wins. An item without '=' gives "", the same as an absent
  // name. Values are not percent-decoded here; for "qt=rg&url=x", "url" gives "x".
  while (pos <= query.size()) {
    size_t amp = query.find('&', pos);
    std::string item = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    size_t eq = item.find('=');
    if (item.substr(0, eq) == name) return eq == std::string::npos ? "" : item.substr(eq + 1);
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return "";
}

// Splits the data into `members` nearly equal pieces and compresses each as its own gzip member
// (windowBits 15+16 asks zlib for the gzip wrapper), then concatenates them. For example, 10 bytes
// in 3 members gives pieces of 4, 4 and 2. A count below 1 is treated as 1.
std::string TestServer::Gzip(const std::string& data, int members, bool badCrc) {
  if (members < 1) members = 1;
  std::string out;
  size_t per = (data.size() + members - 1) / members;
  size_t lastStart = 0;
  for (int m = 0; m < members; ++m) {
    size_t from = std::min(data.size(), per * m);
    size_t len = m == members - 1 ? data.size() - from : std::min(per, data.size() - from);
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // The buffer has room beyond deflateBound so that one Z_FINISH call completes. It is then
    // trimmed to total_out.
    std::string member(deflateBound(&zs, len) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + from));
    zs.avail_in = static_cast<uInt>(len);
    zs.next_out = reinterpret_cast<Bytef*>(&member[0]);
    zs.avail_out = static_cast<uInt>(member.size());
    deflate(&zs, Z_FINISH);
    member.resize(zs.total_out);
    deflateEnd(&zs);
    lastStart = out.size();
    out += member;
  }
  // A gzip trailer is the CRC-32 followed by the length, so the last 8 bytes start with the last
  // member's CRC. Flipping its bits leaves the length intact, so only a CRC check fails.
  if (badCrc && out.size() >= lastStart + 8) {
    size_t at = out.size() - 8;
    uint32_t crc = 0;
    for (int i = 0; i < 4; ++i) crc |= static_cast<uint32_t>(static_cast<unsigned char>(out[at + i])) << (8 * i);
    PutLe32(&out, at, crc ^ 0xA5A5A5A5u);
  }
  return out;
}

// An answer as it goes out: the head, then the body from memory (the
// route's own text where it is sent as it is, no copy) or from a file.
struct TestServer::Wire {
  // For a raw route the whole answer sits in data and head stays empty.
  std::string head;
  std::string made;             // the body when it had to be made (gzip, chunked, a file read whole)
  const char* data = nullptr;   // body bytes in memory
  size_t size = 0;              // body bytes, from memory or the file
  int fd = -1;                  // the body's file, from offset
  off_t offset = 0;
  Wire() = default;
  Wire(const Wire&) = delete;
  Wire& operator=(const Wire&) = delete;
  // Copying is deleted, so the file is closed exactly once, including on BuildWire's early false
  // returns.
  ~Wire() {
    if (fd >= 0) close(fd);
  }
};

namespace {

// Reads from offset 0 in a loop and retries after EINTR. A file shorter than size, or a read
// error, ends with out trimmed to what arrived and a false result.
bool ReadWhole(int fd, size_t size, std::string* out) {
  out->resize(size);
  size_t at = 0;
  while (at < size) {
    const ssize_t n = pread(fd, &(*out)[at], size - at, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  out->resize(at);
  return at == size;
}

}  // namespace

// A raw route skips everything below: rawBytes already hold head and body. The result is false
// only when the route's file cannot be opened, inspected or read.
bool TestServer::BuildWire(const Request& req, const Route& route, Wire* w) {
  if (route.raw) {
    w->data = route.rawBytes.data();
    w->size = route.rawBytes.size();
    return true;
  }
  int status = route.status;
  HeaderList headers;
  const char* body = route.body.data();
  size_t total = route.body.size();
  if (!route.file.empty()) {
    // From here the descriptor belongs to w, which closes it on every path.
    w->fd = open(route.file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (w->fd < 0 || fstat(w->fd, &st) != 0) return false;
    total = static_cast<size_t>(st.st_size);
    if (route.gzip || route.chunked) {
      // Made whole: these answers are small files in tests.
      if (!ReadWhole(w->fd, total, &w->made)) return false;
      close(w->fd);
      w->fd = -1;
      body = w->made.data();
    } else {
      // A null body marks a file body; Serve sends it with sendfile from w->offset.
      body = nullptr;
    }
  }
  if (route.gzip) {
    // Compression happens before ranges are taken. Range offsets and the Content-Range total
    // therefore count compressed bytes.
    w->made = Gzip(std::string(body, total), route.gzipMembers, route.gzipBadCrc);
    body = w->made.data();
    total = w->made.size();
    headers.emplace_back("Content-Encoding", "gzip");
  }
  size_t from = 0, length = total;
  // With no Range header the whole body goes out with the route's status. A Range that does not
  // parse gives 416 and an empty body.
  if (route.ranges) {
    headers.emplace_back("Accept-Ranges", "bytes");
    const std::string range = req.Header("Range");
    if (!range.empty()) {
      size_t s = 0, e = 0;
      if (ParseRange(range, total, &s, &e)) {
        status = 206;
        headers.emplace_back("Content-Range", "bytes " + std::to_string(s) + "-" + std::to_string(e) + "/" +
                                                  std::to_string(total));
        from = s;
        length = e - s + 1;
      } else {
        status = 416;
        headers.emplace_back("Content-Range", "bytes */" + std::to_string(total));
        length = 0;
      }
    }
  }
  if (!route.checkCode.empty()) headers.emplace_back("CheckCode", route.checkCode);
  // The route's own headers follow the generated ones. A repeated name is sent twice, not
  // replaced.
  for (const auto& h : route.headers) headers.push_back(h);

  // The selected range is framed in chunks with hex sizes. For example, 10000 bytes at the default
  // step 4096 give chunks sized 1000, 1000 and 710 (that is, 1808), then the final "0\r\n\r\n".
  if (route.chunked) {
    headers.emplace_back("Transfer-Encoding", "chunked");
    const size_t step = route.chunkSize ? route.chunkSize : 4096;
    std::string chunks;
    char size[32];
    for (size_t at = 0; at < length; at += step) {
      const size_t n = std::min(step, length - at);
      std::snprintf(size, sizeof size, "%zx\r\n", n);
      chunks += size;
      chunks.append(body + from + at, n);
      chunks += "\r\n";
    }
    chunks += "0\r\n\r\n";
    w->made = std::move(chunks);
    body = w->made.data();
    from = 0;
    length = w->made.size();
  } else if (!route.noContentLength) {
    // This can differ from the body on purpose: fillBytes counts the filler Serve sends after the
    // body, and lengthSurplus announces bytes that never come.
    const unsigned long long announced = length + route.fillBytes + route.lengthSurplus;
    headers.emplace_back("Content-Length", std::to_string(announced));
  }
  headers.emplace_back("Connection", KeepsAlive(req, route) ? "keep-alive" : "close");

  std::string& out = w->head;
  out = "HTTP/1.1 " + std::to_string(status) + " " +
        (route.reason.empty() ? std::string(Phrase(status)) : route.reason) + "\r\n";
  for (const auto& h : headers) out += h.first + ": " + h.second + "\r\n";
  out += "\r\n";
  // A HEAD answer keeps the full head, Content-Length included, but sends no body bytes.
  if (req.method == "HEAD") length = 0;
  w->size = length;
  if (body) w->data = body + from;
  else w->offset = static_cast<off_t>(from);
  return true;
}

// Builds the whole answer as one string and reads a file body with a single pread, so a short read
// shortens it. If BuildWire fails, the result is an empty string.
std::string TestServer::BuildResponse(const Request& req, const Route& route) {
  Wire w;
  if (!BuildWire(req, route, &w)) return std::string();
  std::string out = w.head;
  if (w.data) {
    out.append(w.data, w.size);
  } else if (w.fd >= 0) {
    std::string part(w.size, '\0');
    const ssize_t n = pread(w.fd, &part[0], w.size, w.offset);
    part.resize(n > 0 ? static_cast<size_t>(n) : 0);
    out += part;
  }
  return out;
}

bool TestServer::KeepsAlive(const Request& req, const Route& route) {
  // The client must ask for keep-alive explicitly, in any letter case.
  if (Lower(req.Header("Connection")) != "keep-alive") return false;
  if (route.raw) {
    const size_t headEnd = route.rawBytes.find("\r\n\r\n");
    if (headEnd == std::string::npos) return false;
    // For a raw answer the raw head must itself carry "Connection: keep-alive". Lowercasing makes
    // the header name and value case-insensitive. The header has to follow a CRLF, so the status
    // line never matches.
    return Lower(route.rawBytes.substr(0, headEnd + 2)).find("\r\nconnection: keep-alive\r\n") != std::string::npos;
  }
  // Answers whose end is the close, or that are cut or stalled on purpose, close.
  return !route.stall && route.stallAfterBytes < 0 && route.closeAfterBytes < 0 && !route.noContentLength &&
         route.lengthSurplus == 0;
}

TestServer::TestServer() = default;

TestServer::~TestServer() { Stop(); }

// A second call while the server runs returns true and changes nothing. Port 0 lets the kernel
// choose, and getsockname reads the chosen port back into port_.
bool TestServer::Start(uint16_t port) {
  if (listenFd_ >= 0) return true;
  if (pipe2(wakePipe_, O_CLOEXEC) != 0) return false;
  auto closePipe = [this] {
    close(wakePipe_[0]);
    close(wakePipe_[1]);
    wakePipe_[0] = wakePipe_[1] = -1;
  };
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    closePipe();
    return false;
  }
  int one = 1;
  // This lets a fixed port be bound again right after a previous server closed it.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 128) != 0) {
    close(fd);
    closePipe();
    return false;
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  listenFd_ = fd;
  // Reset before the thread starts, so a server started again after Stop accepts connections.
  stopping_ = false;
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

// Order matters. First the accept thread is woken and joined, so no new worker registers. Then
// every open socket is shut down, so blocked reads and writes return. Last, Stop waits for the
// worker count to reach zero before closing the pipe that workers still poll.
void TestServer::Stop() {
  if (listenFd_ < 0) return;
  stopping_ = true;
  char b = 1;
  // Nobody reads this byte, so every later poll on the pipe returns at once.
  ssize_t ignored = write(wakePipe_[1], &b, 1);  // stays readable: wakes every poll
  (void)ignored;
  if (acceptThread_.joinable()) acceptThread_.join();
  {
    std::unique_lock<std::mutex> lock(mu_);
    for (int fd : openFds_) shutdown(fd, SHUT_RDWR);
    workersDone_.wait(lock, [this] { return activeWorkers_ == 0; });
  }
  close(listenFd_);
  listenFd_ = -1;
  close(wakePipe_[0]);
  close(wakePipe_[1]);
  wakePipe_[0] = wakePipe_[1] = -1;
}

std::string TestServer::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

std::string TestServer::Url(const std::string& target) const { return "http://" + HostPort() + target; }

void TestServer::SetRoute(const std::string& targetOrPath, const Route& route) {
  // The Route is copied into the handler, so every request gets that same answer.
  SetHandler(targetOrPath, [route](const Request&) { return route; });
}

void TestServer::SetHandler(const std::string& targetOrPath, Handler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  // A handler for the same key replaces the old one. FindRoute tries a key against the full target
  // before the path.
  routes_[targetOrPath] = std::move(handler);
}

void TestServer::SetFallback(Handler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  fallback_ = std::move(handler);
}

void TestServer::SetPrefixHandler(const std::string& prefix, Handler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  prefixes_[prefix] = std::move(handler);
}

void TestServer::SetAnswerFilter(AnswerFilter filter) {
  std::lock_guard<std::mutex> lock(mu_);
  filter_ = std::move(filter);
}

std::vector<std::string> TestServer::Kinds() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  // A request on "/" is of its "qt" kind, never of "/".
  for (const auto& r : routes_)
    if (r.first != "/") out.push_back(r.first);
  for (const auto& p : prefixes_) out.push_back(p.first);
  for (const auto& k : rootKinds_) out.push_back(k.first);
  if (rangeProxy_) out.push_back("rg");
  for (const auto& path : qtRoutes_)
    for (const auto& k : path.second) out.push_back(k.first);
  return out;
}

// Root kinds, qt routes, the range proxy flag and the answer filter are kept.
void TestServer::ClearRoutes() {
  std::lock_guard<std::mutex> lock(mu_);
  routes_.clear();
  prefixes_.clear();
  fallback_ = nullptr;
}

std::vector<Request> TestServer::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

std::vector<Request> TestServer::RequestsFor(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Request> out;
  for (const auto& r : log_)
    if (r.path == path) out.push_back(r);
  return out;
}

size_t TestServer::RequestCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return log_.size();
}

void TestServer::ClearLog() {
  std::lock_guard<std::mutex> lock(mu_);
  log_.clear();
}

// For example, "%41" becomes "A". A '%' without two hex digits after it is copied unchanged, and
// '+' stays '+'.
std::string TestServer::UrlDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

void TestServer::EnableRangeProxy() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    rangeProxy_ = true;
  }
  // InstallRoot registers the "/" handler again. That handler reads these tables under mu_ when a
  // request arrives, so later additions take effect.
  InstallRoot();
}

void TestServer::SetRootKind(const std::string& qt, Handler handler) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    rootKinds_[qt] = std::move(handler);
  }
  InstallRoot();
}

void TestServer::SetQtRoute(const std::string& path, const std::string& qt, Handler handler) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    qtRoutes_[path][qt] = std::move(handler);
  }
  // The handler picks the kind from the request's "qt" at request time. An unknown or missing qt
  // gives 404.
  SetHandler(path, [this, path](const Request& req) {
    Handler kind;
    {
      std::lock_guard<std::mutex> lock(mu_);
      const auto& kinds = qtRoutes_[path];
      auto it = kinds.find(req.QueryParam("qt"));
      if (it != kinds.end()) kind = it->second;
    }
    if (kind) return kind(req);
    Route r;
    r.status = 404;
    r.body = "no route for " + path;
    return r;
  });
}

// "/" is shared by kinds told apart by "qt": the range proxy and whatever
// SetRootKind added.
void TestServer::InstallRoot() {
  SetHandler("/", [this](const Request& req) {
    const std::string qt = req.QueryParam("qt");
    Handler kind;
    bool proxy = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The proxy wins over a root kind that is also named "rg".
      proxy = rangeProxy_ && qt == "rg";
      auto it = rootKinds_.find(qt);
      if (it != rootKinds_.end()) kind = it->second;
    }
    if (proxy) return ProxyRoute(req);
    if (kind) return kind(req);
    Route r;
    r.status = 404;
    r.body = "no route for /";
    return r;
  });
}

// The decoded "url" parameter is cut down to its path and query, dropping scheme and host, and
// served by this server's own routes. For example, "http%3A%2F%2Fh%2Fa%3Fb%3D1" gives the target
// "/a?b=1". An inner "/" is refused, so a proxy request cannot reach the proxy again.
Route TestServer::ProxyRoute(const Request& req) const {
  Route r;
  std::string url = UrlDecode(req.QueryParam("url"));
  size_t scheme = url.find("://");
  size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  Request inner = req;
  inner.target = slash == std::string::npos ? "/" : url.substr(slash);
  size_t q = inner.target.find('?');
  inner.path = inner.target.substr(0, q);
  inner.query = q == std::string::npos ? "" : inner.target.substr(q + 1);
  if (inner.path == "/" || !FindRoute(inner, &r)) {
    r = Route();
    r.status = 404;
    r.body = "no route for " + inner.path;
  }
  return r;
}

namespace {

// The regular file that path names below base (already resolved), every
// symbolic link followed; one realpath instead of a walk per part.
bool ResolveUnder(const std::string& base, const std::string& path, std::string* out) {
  // For example, base "/srv" and path "/a/b.txt" resolve to "/srv/a/b.txt". A path like "/../x"
  // resolves outside the base and fails the prefix test, as does the base itself. Directories fail
  // the regular-file check.
  if (base.empty() || path.empty() || path[0] != '/') return false;
  // Every leading slash goes: joining an absolute path would replace the root.
  const size_t rel = path.find_first_not_of('/');
  if (rel == std::string::npos) return false;
  const std::string prefix = base == "/" ? base : base + "/";
  const std::string joined = prefix + path.substr(rel);
  char resolved[PATH_MAX];
  if (!realpath(joined.c_str(), resolved)) return false;
  const std::string full(resolved);
  // The resolved file (links followed) must lie below the root.
  if (full.size() <= prefix.size() || full.compare(0, prefix.size(), prefix) != 0) return false;
  struct stat st {};
  if (stat(resolved, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *out = full;
  return true;
}

// The set of SIGPIPE alone.
sigset_t PipeSignal() {
  // Used to block SIGPIPE on worker threads and to take a pending one after sendfile.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  return pipe;
}

std::string CanonicalRoot(const std::string& root) {
  // A root that does not exist gives "", which ResolveUnder refuses.
  if (root.empty()) return "";
  std::error_code ec;
  const std::string base = std::filesystem::canonical(root, ec).string();
  return ec ? "" : base;
}

}  // namespace

bool TestServer::FileUnderRoot(const std::string& root, const std::string& path, std::string* out) {
  return ResolveUnder(CanonicalRoot(root), path, out);
}

void TestServer::ServeFolder(const std::string& root, bool gzip) {
  // Resolved once: a request then costs one realpath. A root that does not
  // exist yet is resolved per request.
  const std::string base = CanonicalRoot(root);
  // When the root did not exist at setup, each request tries to resolve it again.
  SetFallback([root, base, gzip](const Request& req) {
    Route r;
    std::string file;
    if (!ResolveUnder(base.empty() ? CanonicalRoot(root) : base, req.path, &file)) {
      if (req.path == "/rchksdk.dat") {
        // The range probe's answer when the folder has no file of that name.
        r.body = "{\"result\":{\"err_no\":0}}";
        r.ranges = true;
        return r;
      }
      r.status = 404;
      r.body = "not found";
      return r;
    }
    // Sent from the file as it goes out, ranges included.
    r.ranges = true;
    // Compression is used only when the request's Accept-Encoding contains "gzip".
    r.gzip = gzip && req.Header("Accept-Encoding").find("gzip") != std::string::npos;
    r.file = file;
    return r;
  });
}

// The handler is copied out under mu_ and called after the lock is released. A handler can
// therefore take mu_ itself, as ProxyRoute does by calling FindRoute again. The kind is the
// matched key, but for "/" it is the request's "qt"; the fallback leaves it empty.
bool TestServer::FindRoute(const Request& req, Route* out, std::string* kind) const {
  Handler h;
  std::string key;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = routes_.find(req.target);
    if (it == routes_.end()) it = routes_.find(req.path);
    if (it != routes_.end()) {
      h = it->second;
      key = it->first == "/" ? req.QueryParam("qt") : it->first;
    } else {
      // Among the prefixes the request path starts with, the longest wins.
      size_t longest = 0;
      for (const auto& p : prefixes_)
        if (p.first.size() >= longest && req.path.compare(0, p.first.size(), p.first) == 0) {
          h = p.second;
          key = p.first;
          longest = p.first.size();
        }
      if (!h) h = fallback_;
    }
  }
  if (kind) *kind = key;
  // When nothing matched and there is no fallback, the result is false and out is left untouched.
  if (!h) return false;
  *out = h(req);
  return true;
}

void TestServer::Log(const Request& req) {
  // Each logged request is stored whole, body included, under mu_.
  if (verbose_) std::fprintf(stderr, "testserver: %s %s\n", req.method.c_str(), req.target.c_str());
  if (!keepLog_) return;
  std::lock_guard<std::mutex> lock(mu_);
  log_.push_back(req);
}

// Returns true when Stop wrote to the wake pipe or stopping_ is set, which ends delays and stalls
// early. Returns false on a timeout. A value of -1 waits until Stop.
bool TestServer::WaitStop(int ms) {
  pollfd p{wakePipe_[0], POLLIN, 0};
  return poll(&p, 1, ms) > 0 || stopping_;
}

void TestServer::AcceptLoop() {
  while (!stopping_) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // A readable wake pipe means Stop; nothing else writes to it.
    if (p[1].revents || stopping_) break;
    if (!(p[0].revents & POLLIN)) continue;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The socket is registered before the worker starts. That way Stop can shut it down and will
      // wait for this worker.
      openFds_.push_back(fd);
      ++activeWorkers_;
    }
    std::thread([this, fd] {
      // sendfile has no MSG_NOSIGNAL: a client hanging up mid-body raises
      // SIGPIPE at this thread. Held here, it cannot end the host program,
      // whose own signal handling stays as it set it.
      const sigset_t pipe = PipeSignal();
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      Serve(fd);
      std::lock_guard<std::mutex> lock(mu_);
      openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
      close(fd);
      if (--activeWorkers_ == 0) workersDone_.notify_all();
    }).detach();
  }
}

void TestServer::Serve(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Read the head, then a body of Content-Length bytes.
  std::string in;
  char buf[16384];
  size_t headEnd = std::string::npos;
  // Read once per connection. Zero or less waits with no limit.
  const int idleMs = idleTimeoutMs_.load();
  auto readMore = [&]() -> bool {
    for (;;) {
      pollfd p[2] = {{fd, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
      const int r = poll(p, 2, idleMs > 0 ? idleMs : -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (r == 0) return false;  // idle too long
      if (p[1].revents || stopping_) return false;
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      in.append(buf, static_cast<size_t>(n));
      return true;
    }
  };
  // Answers a request that is not served and closes.
  auto refuse = [&](const Request& req, int status, const char* why) {
    Route r;
    r.status = status;
    r.body = why;
    const std::string out = BuildResponse(req, r);
    send(fd, out.data(), out.size(), MSG_NOSIGNAL);
  };
  for (;;) {
    bool headTooLarge = false;
    // in may already hold the next request, sent before the last answer was finished.
    while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
      if (in.size() > kMaxHead) {
        headTooLarge = true;
        break;
      }
      if (!readMore()) return;
    }
    // The size test also counts a head found inside one large read, not only one still incomplete.
    if (headTooLarge || headEnd + 4 > kMaxHead) {
      refuse(Request(), 431, "request head too large");
      break;
    }
    Request req;
    if (!ParseHead(in.substr(0, headEnd + 4), &req)) {
      refuse(Request(), 400, "unreadable request line");
      break;
    }
    if (!KnownMethod(req.method)) {
      Log(req);
      refuse(req, 501, "method not implemented");
      break;
    }
    unsigned long long want = 0;
    std::string cl = req.Header("Content-Length");
    if (!cl.empty()) {
      errno = 0;
      // A value that is not a number parses as 0, and the request is treated as having no body.
      want = std::strtoull(cl.c_str(), nullptr, 10);
      if (errno == ERANGE || want > maxRequestBody_.load()) {
        // Refused before it is read: the body never reaches memory.
        Log(req);
        // The socket is shut down at once, without the drain at the end, since the body is never
        // read.
        Route tooLarge;
        tooLarge.status = 413;
        tooLarge.reason = "Payload Too Large";
        tooLarge.body = "request body too large";
        const std::string out = BuildResponse(req, tooLarge);
        send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        shutdown(fd, SHUT_RDWR);
        return;
      }
    }
    // Bytes past the body stay in `in` for the next request.
    while (in.size() - (headEnd + 4) < want) {
      if (!readMore()) return;
    }
    req.body = in.substr(headEnd + 4, static_cast<size_t>(want));
    Log(req);

    Route route;
    std::string kind;
    if (!FindRoute(req, &route, &kind)) {
      route = Route();
      route.status = 404;
      route.body = "no route for " + req.path;
    } else {
      AnswerFilter filter;
      {
        std::lock_guard<std::mutex> lock(mu_);
        filter = filter_;
      }
      // The filter can change the route before it is built. A missing route's 404 never passes
      // through it.
      if (filter) filter(req, kind, &route);
    }
    // Holds the connection with no answer until Stop.
    if (route.stall) {
      WaitStop(-1);
      return;
    }
    // If Stop comes during the delay, the connection is dropped unanswered.
    if (route.delayMs > 0 && WaitStop(route.delayMs)) return;

    Wire wire;
    if (!BuildWire(req, route, &wire)) {
      refuse(req, 500, "the answer's file cannot be read");
      break;
    }
    // The head, the body (from memory or the file), then the filler;
    // HEAD answers carry no body.
    const unsigned long long head = wire.head.size(), answer = head + wire.size;
    // For example, a head of 100 bytes and a body of 1000 with closeAfterBytes 500 send the head
    // and 400 body bytes, then close. The close happens because at stays below answer.
    const unsigned long long fill = (route.raw || route.chunked || req.method == "HEAD") ? 0 : route.fillBytes;
    unsigned long long limit = answer + fill;
    bool stallAfter = false;
    if (route.closeAfterBytes >= 0) limit = std::min<unsigned long long>(limit, route.closeAfterBytes);
    if (route.stallAfterBytes >= 0 && static_cast<unsigned long long>(route.stallAfterBytes) < limit) {
      limit = static_cast<unsigned long long>(route.stallAfterBytes);
      stallAfter = true;
    }
    // Without a trickle the kernel takes as much as it will at a time.
    const size_t piece = route.writeSize ? route.writeSize : (size_t(8) << 20);
    std::string filler;
    unsigned long long at = 0;
    while (at < limit) {
      size_t n = static_cast<size_t>(std::min<unsigned long long>(piece, limit - at));
      ssize_t w;
      if (at < head) {
        n = std::min(n, static_cast<size_t>(head - at));
        // The head and the first of a body in memory go out together.
        iovec io[2] = {{&wire.head[static_cast<size_t>(at)], n}, {const_cast<char*>(wire.data), 0}};
        // The second iovec takes body bytes up to the rest of the piece, so a small answer goes
        // out in one sendmsg. at then moves past the head by however many bytes were taken.
        if (wire.data && n < piece && limit > head)
          io[1].iov_len = static_cast<size_t>(std::min<unsigned long long>({piece - n, wire.size, limit - head}));
        msghdr msg{};
        msg.msg_iov = io;
        msg.msg_iovlen = io[1].iov_len ? 2 : 1;
        // A head followed by a file body waits for its first bytes: one
        // segment, not a lone head the client wakes up for.
        const bool fileFollows =
            !wire.data && wire.fd >= 0 && at + n == head && limit > head && route.writeDelayMs <= 0;
        // MSG_MORE is used only without a write delay, where the head is meant to arrive on its
        // own.
        w = sendmsg(fd, &msg, MSG_NOSIGNAL | (fileFollows ? MSG_MORE : 0));
      } else if (at < answer) {
        n = std::min(n, static_cast<size_t>(answer - at));
        // The body offset of the next byte to send.
        const size_t in = static_cast<size_t>(at - head);
        if (wire.data) {
          w = send(fd, wire.data + in, n, MSG_NOSIGNAL);
        } else {
          off_t off = wire.offset + static_cast<off_t>(in);
          // sendfile advances a local offset copy, never the descriptor's own position.
          w = sendfile(fd, wire.fd, &off, n);
          if (w < 0 && errno == EPIPE) {
            // Take the SIGPIPE it left pending on this thread.
            const sigset_t pipe = PipeSignal();
            const timespec now = {0, 0};
            sigtimedwait(&pipe, nullptr, &now);
            errno = EPIPE;
          }
        }
      } else {
        // The filler buffer holds at most 64 KiB and is reused, so one send carries no more than
        // that.
        if (filler.size() < n) filler.assign(std::min<size_t>(n, 65536), route.fill);
        w = send(fd, filler.data(), std::min(n, filler.size()), MSG_NOSIGNAL);
      }
      // An error or a zero-byte send ends the connection without the final drain.
      if (w <= 0) {
        if (w < 0 && errno == EINTR) continue;
        return;
      }
      at += static_cast<unsigned long long>(w);
      if (route.writeDelayMs > 0 && at < limit && WaitStop(route.writeDelayMs)) return;
    }
    if (stallAfter) {
      WaitStop(-1);
      return;
    }
    // The connection stays open only for keep-alive answers sent in full, filler included. The
    // consumed request is then removed, and any pipelined bytes remain.
    if (!KeepsAlive(req, route) || at < answer + fill) break;
    // Kept alive: the next request on this connection.
    in.erase(0, headEnd + 4 + static_cast<size_t>(want));
  }
  // Let the client read everything before the close.
  shutdown(fd, SHUT_WR);
  // Half-closes first, then drains client input for up to 50 polls of 100 ms. This lets the client
  // read all output before the close. The drain ends early when the client closes or Stop is
  // called.
  pollfd p[2] = {{fd, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
  for (int i = 0; i < 50; ++i) {
    if (poll(p, 2, 100) <= 0) continue;
    if (p[1].revents) return;
    if (recv(fd, buf, sizeof buf, 0) <= 0) return;
  }
}

}  // namespace testserver
