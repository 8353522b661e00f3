#pragma once
// Loopback HTTP/1.1 server for tests and tools.
//
// Listens on 127.0.0.1 (an ephemeral port unless one is given), serves every
// connection on a thread of its own and answers each request from a scripted
// route. Every request line, header and body is logged so that tests can
// assert on what a client sent. One exchange per connection unless the
// request asks to keep it alive (see KeepsAlive).
//
// Routes are looked up by the full request target first ("/a?b=1"), then by
// the path alone ("/a"), then the fallback handler; nothing matching is 404.
// A route either describes its answer (Route) or computes it from the request
// (Handler returning a Route), which is how new request kinds are added.
//
// A request body past the body limit is refused with 413 before it is read,
// a head over 1 MiB with 431, an unreadable request line with 400 and a
// method other than GET, HEAD, POST, PUT, DELETE and OPTIONS with 501; a
// connection that sends nothing for the idle time-out is closed.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testserver {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as the server received it.
struct Request {
  std::string method;
  std::string target;   // as on the request line: path and query
  std::string path;     // target up to '?'
  std::string query;    // after '?', empty when none
  std::string version;
  HeaderList headers;   // in wire order, names as sent
  std::string body;
  std::string rawHead;  // request line and headers, "\r\n\r\n" included

  // First header of that name (case-insensitive); empty when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
  // Value of a query parameter (not decoded); empty when absent.
  std::string QueryParam(const std::string& name) const;
};

// The scripted answer of a route. The body is transformed in this order:
// gzip (Content-Encoding), byte range (206 and Content-Range), then transfer
// (chunked or Content-Length).
struct Route {
  int status = 200;
  std::string reason;   // empty: a standard phrase for the status
  HeaderList headers;   // extra headers, written as given
  std::string body;

  // gzip: the body is split into gzipMembers members of about equal size,
  // each compressed as a member of its own and concatenated.
  bool gzip = false;
  int gzipMembers = 1;
  bool gzipBadCrc = false;   // corrupts the CRC-32 of the last member

  bool chunked = false;
  size_t chunkSize = 4096;

  // Byte ranges: a "Range: bytes=S-E" request gets 206 with Content-Range
  // over the (encoded) body; without ranges the header is ignored (200).
  bool ranges = false;
  std::string checkCode;     // sent as "CheckCode" when not empty
  // Not empty: the body is this file, sent from it as the answer goes out
  // (never read into memory, ranges included); gzip and chunked answers
  // read it whole.
  std::string file;

  bool noContentLength = false;  // neither Content-Length nor chunked: the body ends at close
  long lengthSurplus = 0;        // Content-Length announces that many bytes more than are sent

  // Filler bytes sent after the body, made while sending so that the server
  // holds none of them; counted in Content-Length, never compressed or ranged.
  unsigned long long fillBytes = 0;
  char fill = 'x';

  int delayMs = 0;           // wait before the first byte of the answer
  bool stall = false;        // read the request, then never answer
  long stallAfterBytes = -1; // send that many bytes of the answer, then stay silent
  long closeAfterBytes = -1; // send that many bytes of the answer, then close
  size_t writeSize = 0;      // > 0: write the answer in pieces of this size
  int writeDelayMs = 0;      // pause between pieces

  // Raw answer: these bytes are sent verbatim instead of a built answer.
  bool raw = false;
  std::string rawBytes;
};

using Handler = std::function<Route(const Request&)>;
// Sees every answer a route made before it is sent, with the request's
// kind: "qt" on "/", else the route's target, path or prefix ("" for the
// fallback).
using AnswerFilter = std::function<void(const Request&, const std::string& kind, Route*)>;

class TestServer {
 public:
  TestServer();
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Binds 127.0.0.1:port (0 = ephemeral) and starts accepting. False on failure.
  bool Start(uint16_t port = 0);
  // Stops accepting, wakes stalled connections and joins every thread.
  void Stop();
  bool IsRunning() const { return listenFd_ >= 0; }

  uint16_t Port() const { return port_; }
  std::string HostPort() const;               // "127.0.0.1:PORT"
  std::string Url(const std::string& target) const;  // "http://127.0.0.1:PORT" + target

  void SetRoute(const std::string& targetOrPath, const Route& route);
  void SetHandler(const std::string& targetOrPath, Handler handler);
  void SetFallback(Handler handler);
  // Answers every path that begins with prefix and has no route of its own
  // (the longest prefix wins), before the fallback.
  void SetPrefixHandler(const std::string& prefix, Handler handler);
  void ClearRoutes();
  void SetAnswerFilter(AnswerFilter filter);
  // The kinds of request the routes answer, as the answer filter is told
  // them: targets, paths and prefixes, and the "qt" values of the paths that
  // tell their kinds apart by "qt" ("rg" with the range proxy); not "/".
  std::vector<std::string> Kinds() const;

  // Requests in arrival order (complete ones only).
  std::vector<Request> Requests() const;
  std::vector<Request> RequestsFor(const std::string& path) const;
  size_t RequestCount() const;
  void ClearLog();
  // Connections accepted so far.
  size_t ConnectionCount() const { return connections_.load(); }

  // Builds the bytes of an answer as the server would send them (for tests
  // that want the expected wire form).
  static std::string BuildResponse(const Request& req, const Route& route);
  // Whether the connection stays open for another request after this
  // answer: only when the request asks for it ("Connection: keep-alive") and
  // the answer has a length of its own and is not cut or stalled; a raw
  // answer must say "Connection: keep-alive" itself.
  static bool KeepsAlive(const Request& req, const Route& route);
  // gzip of data as n members; badCrc corrupts the last member's CRC.
  static std::string Gzip(const std::string& data, int members = 1, bool badCrc = false);

  // Plays the map service's range proxy on "/": a request
  // "/?qt=rg&mmproxyver=1&url=ENCODED&rc=0" is answered as the route of the
  // decoded URL's target would answer it (with the proxy request's headers,
  // so its Range applies). The log keeps the proxy request.
  void EnableRangeProxy();
  // Answers "/?qt=KIND" with handler; "/" keeps the range proxy's "qt=rg".
  void SetRootKind(const std::string& qt, Handler handler);
  // Answers "path?qt=KIND" with handler; other "qt" values of path get 404.
  void SetQtRoute(const std::string& path, const std::string& qt, Handler handler);
  // Percent-decoding of a query value ("+" stays as it is).
  static std::string UrlDecode(const std::string& s);

  // The regular file that a request path names under root, resolved with
  // every symbolic link: false for anything that lies outside root.
  static bool FileUnderRoot(const std::string& root, const std::string& path, std::string* out);
  // Serves the files under root (byte ranges on; gzip when asked for and
  // gzip is set) as the fallback; other paths get 404, "/rchksdk.dat" the
  // range probe's answer when root has no such file. An empty root serves
  // no file at all.
  void ServeFolder(const std::string& root, bool gzip);

  // Request bodies above this many bytes are refused with 413 (default 16 MiB).
  void SetMaxRequestBody(size_t bytes) { maxRequestBody_ = bytes; }
  // A connection that sends nothing for this long is closed (default 15 s).
  void SetIdleTimeoutMs(int ms) { idleTimeoutMs_ = ms; }

  // Prints each request line to stderr as it arrives.
  void SetVerbose(bool on) { verbose_ = on; }
  // Whether requests are kept for Requests() (on by default). A server
  // nobody asks (the standalone command) turns it off: kept, every request
  // would stay in memory for the process's life.
  void SetRequestLog(bool on) { keepLog_ = on; }

 private:
  void AcceptLoop();
  struct Wire;
  static bool BuildWire(const Request& req, const Route& route, Wire* out);
  void Serve(int fd);
  bool FindRoute(const Request& req, Route* out, std::string* kind = nullptr) const;
  void InstallRoot();
  Route ProxyRoute(const Request& req) const;
  void Log(const Request& req);
  bool WaitStop(int ms);  // true when stopping

  int listenFd_ = -1;
  int wakePipe_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> connections_{0};
  bool verbose_ = false;
  std::atomic<bool> keepLog_{true};
  std::atomic<size_t> maxRequestBody_{16u << 20};
  std::atomic<int> idleTimeoutMs_{15000};
  std::thread acceptThread_;

  mutable std::mutex mu_;  // routes, log, connection list
  std::map<std::string, Handler> routes_;
  std::map<std::string, Handler> prefixes_;
  Handler fallback_;
  AnswerFilter filter_;
  std::map<std::string, Handler> rootKinds_;  // "/?qt=KIND"
  std::map<std::string, std::map<std::string, Handler>> qtRoutes_;  // path -> "qt" -> handler
  bool rangeProxy_ = false;
  std::vector<Request> log_;
  std::vector<int> openFds_;
  size_t activeWorkers_ = 0;  // detached connection threads still running
  std::condition_variable workersDone_;
};

}  // namespace testserver
