// The loopback server's scripted answers, checked with a plain blocking
// client so that the engine is not involved.
#include "tools/testserver/TestServer.h"
#include "tests/support/ProcStatus.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using testserver::Request;
using testserver::Route;
using testserver::TestServer;

namespace {

// Sends raw bytes and reads until the server closes.
std::string Exchange(uint16_t port, const std::string& request) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return "<connect failed>";
  }
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

std::string Get(uint16_t port, const std::string& target, const std::string& extra = "") {
  return Exchange(port, "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n");
}

std::string BodyOf(const std::string& answer) {
  size_t at = answer.find("\r\n\r\n");
  return at == std::string::npos ? "" : answer.substr(at + 4);
}

}  // namespace

TEST(TestServer, RoutesHandlersAndLog) {
  TestServer server;
  ASSERT_TRUE(server.Start());
  Route fixed;
  fixed.body = "by path";
  server.SetRoute("/p", fixed);
  Route exact;
  exact.body = "by target";
  server.SetRoute("/p?k=1", exact);
  server.SetHandler("/echo", [](const Request& req) {
    Route r;
    r.status = 201;
    r.body = req.QueryParam("v") + "|" + req.Header("x-tag") + "|" + req.body;
    return r;
  });

  EXPECT_EQ(BodyOf(Get(server.Port(), "/p?k=2")), "by path");
  EXPECT_EQ(BodyOf(Get(server.Port(), "/p?k=1")), "by target");
  const std::string echo = Exchange(server.Port(),
                                    "POST /echo?a=0&v=7 HTTP/1.1\r\nX-Tag: t\r\nContent-Length: 4\r\n\r\nbody");
  EXPECT_EQ(echo.substr(0, 12), "HTTP/1.1 201");
  EXPECT_EQ(BodyOf(echo), "7|t|body");
  EXPECT_EQ(Get(server.Port(), "/none").substr(0, 12), "HTTP/1.1 404");
  server.SetFallback([](const Request& req) {
    Route r;
    r.body = "fallback " + req.path;
    return r;
  });
  EXPECT_EQ(BodyOf(Get(server.Port(), "/none")), "fallback /none");

  auto log = server.Requests();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[2].method, "POST");
  EXPECT_EQ(log[2].path, "/echo");
  EXPECT_EQ(log[2].query, "a=0&v=7");
  EXPECT_EQ(server.RequestsFor("/p").size(), 2u);
  server.ClearLog();
  EXPECT_EQ(server.RequestCount(), 0u);
  // Without a log the answers stay the same; nothing is kept.
  server.SetRequestLog(false);
  EXPECT_EQ(BodyOf(Get(server.Port(), "/p?k=1")), "by target");
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST(TestServer, RangesChunksAndCuts) {
  TestServer server;
  ASSERT_TRUE(server.Start());
  Route ranged;
  ranged.body = "0123456789";
  ranged.ranges = true;
  ranged.checkCode = "cc";
  server.SetRoute("/r", ranged);
  std::string a = Get(server.Port(), "/r", "Range: bytes=2-4\r\n");
  EXPECT_EQ(a.substr(0, 12), "HTTP/1.1 206");
  EXPECT_NE(a.find("Content-Range: bytes 2-4/10\r\n"), std::string::npos);
  EXPECT_NE(a.find("CheckCode: cc\r\n"), std::string::npos);
  EXPECT_EQ(BodyOf(a), "234");
  EXPECT_EQ(BodyOf(Get(server.Port(), "/r", "Range: bytes=7-\r\n")), "789");
  EXPECT_EQ(Get(server.Port(), "/r", "Range: bytes=20-30\r\n").substr(0, 12), "HTTP/1.1 416");
  // Suffix ranges: the last N bytes, all of a shorter body; "-0" is unsatisfiable.
  const std::string suffix = Get(server.Port(), "/r", "Range: bytes=-3\r\n");
  EXPECT_EQ(suffix.substr(0, 12), "HTTP/1.1 206");
  EXPECT_NE(suffix.find("Content-Range: bytes 7-9/10\r\n"), std::string::npos);
  EXPECT_EQ(BodyOf(suffix), "789");
  EXPECT_EQ(BodyOf(Get(server.Port(), "/r", "Range: bytes=-20\r\n")), "0123456789");
  EXPECT_EQ(Get(server.Port(), "/r", "Range: bytes=-0\r\n").substr(0, 12), "HTTP/1.1 416");

  Route chunked;
  chunked.body = "hello world";
  chunked.chunked = true;
  chunked.chunkSize = 5;
  server.SetRoute("/c", chunked);
  EXPECT_EQ(BodyOf(Get(server.Port(), "/c")), "5\r\nhello\r\n5\r\n worl\r\n1\r\nd\r\n0\r\n\r\n");

  Route cut;
  cut.body = std::string(1000, 'x');
  cut.closeAfterBytes = 100;
  server.SetRoute("/cut", cut);
  EXPECT_EQ(Get(server.Port(), "/cut").size(), 100u);

  // A stalled answer: the first bytes come, then nothing until the server stops.
  Route stall;
  stall.body = "never";
  stall.stallAfterBytes = 10;
  server.SetRoute("/stall", stall);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(server.Port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string req = "GET /stall HTTP/1.1\r\n\r\n";
  send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string got(10, '\0');
  ASSERT_EQ(recv(fd, &got[0], got.size(), MSG_WAITALL), 10);
  EXPECT_EQ(got, "HTTP/1.1 2");
  server.Stop();
  char c;
  EXPECT_EQ(recv(fd, &c, 1, 0), 0);
  close(fd);
}

namespace {

int OpenDescriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (readdir(d)) ++n;
  closedir(d);
  return n;
}

int Connect(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  timeval tv{5, 0};  // a server that never answers fails the test instead of hanging it
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

}  // namespace

TEST(TestServer, ServesOnlyFilesUnderTheRoot) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("testserver_root_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "root" / "sub");
  std::ofstream(dir / "root" / "a.txt") << "inside";
  std::ofstream(dir / "outside.txt") << "secret";
  fs::create_symlink(dir / "outside.txt", dir / "root" / "link.txt");
  fs::create_symlink(dir / "root" / "a.txt", dir / "root" / "sub" / "back.txt");
  // A sibling whose name begins with the root's: outside all the same.
  fs::create_directories(dir / "root2");
  std::ofstream(dir / "root2" / "b.txt") << "secret";
  fs::create_symlink(dir / "root2" / "b.txt", dir / "root" / "sibling.txt");

  TestServer server;
  ASSERT_TRUE(server.Start());
  server.ServeFolder((dir / "root").string(), false);
  server.EnableRangeProxy();
  const std::string outside = (dir / "outside.txt").string();
  struct Case {
    std::string target;
    const char* expect;  // body, or null for 404
  } cases[] = {
      {"/a.txt", "inside"},
      {"/sub/../a.txt", "inside"},
      {"/sub/back.txt", "inside"},  // a link that stays inside
      {"//a.txt", "inside"},
      {"/" + outside, nullptr},  // "//tmp/...": an absolute path must not replace the root
      {"//etc/passwd", nullptr},
      {"/../outside.txt", nullptr},
      {"/sub/../../outside.txt", nullptr},
      {"/link.txt", nullptr},  // a link pointing outside
      {"/sibling.txt", nullptr},
      {"/../root2/b.txt", nullptr},
      {"/sub", nullptr},
      {"/", nullptr},
      {"/?qt=rg&mmproxyver=1&url=http%3A%2F%2Fh%2F%2Fetc%2Fpasswd&rc=0", nullptr},
      {"/?qt=rg&mmproxyver=1&url=http%3A%2F%2Fh%2Fa.txt&rc=0", "inside"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string answer = Get(server.Port(), c.target);
    if (c.expect) {
      EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 200");
      EXPECT_EQ(BodyOf(answer), c.expect);
    } else {
      EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 404");
      EXPECT_EQ(answer.find("secret"), std::string::npos);
      EXPECT_EQ(answer.find("root:"), std::string::npos);
    }
  }
  server.Stop();
  fs::remove_all(dir);
}

namespace {

}  // namespace

// A large file goes out from the file: whole, in ranges and through the
// range proxy, every byte in place, without the server holding it in memory.
TEST(TestServer, StreamsLargeFilesWithoutHoldingThem) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("testserver_large_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  constexpr size_t kMiB = size_t(1) << 20, kSize = 96 * kMiB;
  {
    // Each MiB holds its own number: a byte out of place shows.
    std::ofstream out(dir / "large.bin", std::ios::binary);
    std::string block(kMiB, '\0');
    for (size_t m = 0; m < kSize / kMiB; ++m) {
      block.assign(kMiB, static_cast<char>(m));
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  TestServer server;
  ASSERT_TRUE(server.Start());
  server.ServeFolder(dir.string(), false);
  server.EnableRangeProxy();
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
  const long before = StatusKiB("VmRSS");
  struct Case {
    std::string target;
    std::string range;
    size_t from, length;
  };
  const Case cases[] = {
      {"/large.bin", "", 0, kSize},
      {"/large.bin", "Range: bytes=50000000-50999999\r\n", 50000000, 1000000},
      {"/large.bin", "Range: bytes=-3\r\n", kSize - 3, 3},
      {"/?qt=rg&mmproxyver=1&url=http%3A%2F%2Fh%2Flarge.bin&rc=0", "Range: bytes=1048575-1048576\r\n", kMiB - 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " " + c.range);
    const int fd = Connect(server.Port());
    ASSERT_GE(fd, 0);
    const std::string req = "GET " + c.target + " HTTP/1.1\r\nHost: x\r\n" + c.range + "\r\n";
    send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    // Read and check as it comes: the client holds no copy either.
    std::string head;
    size_t got = 0, wrong = 0;
    char buf[65536];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) {
      size_t i = 0;
      if (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0)
        for (; i < static_cast<size_t>(n) && (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0); ++i)
          head += buf[i];
      for (; i < static_cast<size_t>(n); ++i, ++got)
        if (buf[i] != static_cast<char>((c.from + got) / kMiB)) ++wrong;
    }
    close(fd);
    EXPECT_EQ(head.substr(0, 12), c.range.empty() ? "HTTP/1.1 200" : "HTTP/1.1 206");
    EXPECT_NE(head.find("Content-Length: " + std::to_string(c.length) + "\r\n"), std::string::npos) << head;
    EXPECT_EQ(got, c.length);
    EXPECT_EQ(wrong, 0u);
  }
  EXPECT_LT(StatusKiB("VmHWM") - before, 24 * 1024) << "KiB held while serving";
  server.Stop();
  fs::remove_all(dir);
}

// A client that hangs up while a file body goes out: the server, in this
// process and on its own, answers the next request. The client half-closes
// first and then closes with data unread, so that the server, sending, meets
// the reset of a peer that already said goodbye (what raises SIGPIPE).
TEST(TestServer, OutlivesAClientHangingUpMidBody) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("testserver_hangup_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "large.bin").close();
  fs::resize_file(dir / "large.bin", 64 << 20);  // sparse: nothing to write
  std::ofstream(dir / "small.txt") << "still here";

  auto hangUpThenAsk = [&](uint16_t port) {
    for (int round = 0; round < 3; ++round) {
      const int fd = Connect(port);
      ASSERT_GE(fd, 0);
      const std::string req = "GET /large.bin HTTP/1.1\r\nHost: x\r\n\r\n";
      send(fd, req.data(), req.size(), MSG_NOSIGNAL);
      char buf[65536];
      size_t got = 0;
      ssize_t n;
      while (got < (1u << 20) && (n = recv(fd, buf, sizeof buf, 0)) > 0) got += static_cast<size_t>(n);
      shutdown(fd, SHUT_WR);
      usleep(20000);
      close(fd);
    }
    usleep(100000);  // the server meets the reset meanwhile
    EXPECT_EQ(BodyOf(Get(port, "/small.txt")), "still here");
  };

  {
    SCOPED_TRACE("in process");
    TestServer server;
    ASSERT_TRUE(server.Start());
    server.ServeFolder(dir.string(), false);
    hangUpThenAsk(server.Port());
    server.Stop();
  }
  {
    SCOPED_TRACE("standalone");
    int port = 0;
    const pid_t pid = StartServerProcess(ZERVA_TESTSERVER_BIN, {"--root", dir}, &port);
    ASSERT_GT(pid, 0);
    ASSERT_GT(port, 0);
    hangUpThenAsk(static_cast<uint16_t>(port));
    int status = 0;
    ASSERT_TRUE(StopServerProcess(pid, 10000, &status)) << "still running 10 s after SIGTERM: killed";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "ended by signal " << WTERMSIG(status);
  }
  fs::remove_all(dir);
}

TEST(TestServer, RefusesLargeBodiesAndClosesIdleConnections) {
  TestServer server;
  server.SetMaxRequestBody(1 << 20);
  server.SetIdleTimeoutMs(100);
  ASSERT_TRUE(server.Start());
  server.SetHandler("/up", [](const Request& req) {
    Route r;
    r.body = std::to_string(req.body.size());
    return r;
  });

  // The head alone announces a body of 1 TB: refused before any of it is read.
  int fd = Connect(server.Port());
  ASSERT_GE(fd, 0);
  const std::string head = "POST /up HTTP/1.1\r\nContent-Length: 1000000000000\r\n\r\n";
  send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[4096];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
  close(fd);
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 413");
  EXPECT_EQ(Exchange(server.Port(), "POST /up HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n")
                .substr(0, 12),
            "HTTP/1.1 413");
  // Within the limit a body is read as before.
  EXPECT_EQ(BodyOf(Exchange(server.Port(), "POST /up HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody")), "4");

  // A connection that sends nothing, or stops inside its head, is closed.
  for (const std::string& sent : {std::string(), std::string("GET /up HTTP/1.1\r\n")}) {
    fd = Connect(server.Port());
    ASSERT_GE(fd, 0);
    if (!sent.empty()) send(fd, sent.data(), sent.size(), MSG_NOSIGNAL);
    char c;
    EXPECT_EQ(recv(fd, &c, 1, 0), 0);
    close(fd);
  }
}

TEST(TestServer, FailedStartsLeakNoDescriptors) {
  TestServer holder;
  ASSERT_TRUE(holder.Start());
  const int before = OpenDescriptors();
  for (int i = 0; i < 100; ++i) {
    TestServer taken;
    EXPECT_FALSE(taken.Start(holder.Port()));
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(TestServer, KeepsAliveOnlyWhenAskedAndTheAnswerHasALength) {
  TestServer server;
  ASSERT_TRUE(server.Start());
  Route r;
  r.body = "abc";
  server.SetRoute("/k", r);
  Route open = r;
  open.noContentLength = true;
  server.SetRoute("/open", open);

  int fd = Connect(server.Port());
  ASSERT_GE(fd, 0);
  auto readAnswer = [fd](size_t bytes) {
    std::string got(bytes, '\0');
    return recv(fd, &got[0], got.size(), MSG_WAITALL) == static_cast<ssize_t>(bytes) ? got : std::string();
  };
  const std::string keep = "GET /k HTTP/1.1\r\nConnection: keep-alive\r\n\r\n";
  Request asked;
  asked.headers = {{"Connection", "keep-alive"}};
  const std::string first = TestServer::BuildResponse(asked, r);
  EXPECT_NE(first.find("Connection: keep-alive\r\n"), std::string::npos);
  send(fd, keep.data(), keep.size(), MSG_NOSIGNAL);
  EXPECT_EQ(readAnswer(first.size()), first);
  // The same connection takes a second request; without keep-alive its answer closes.
  send(fd, "GET /k HTTP/1.1\r\n\r\n", 20, MSG_NOSIGNAL);
  std::string rest;
  char buf[4096];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) rest.append(buf, static_cast<size_t>(n));
  close(fd);
  EXPECT_NE(rest.find("Connection: close\r\n"), std::string::npos);
  EXPECT_EQ(BodyOf(rest), "abc");
  EXPECT_EQ(server.ConnectionCount(), 1u);
  // A body that ends at the close cannot be kept alive.
  EXPECT_NE(Get(server.Port(), "/open", "Connection: keep-alive\r\n").find("Connection: close\r\n"),
            std::string::npos);
}

TEST(TestServer, AnswersHeadsItCannotServeWithTheirStatus) {
  TestServer server;
  ASSERT_TRUE(server.Start());
  Route ok;
  ok.body = "fine";
  server.SetRoute("/p", ok);
  const std::string filler = "X-Fill: " + std::string((1u << 20) - 64, 'f') + "\r\n";
  struct Case {
    const char* name;
    std::string request;
    const char* status;
  } cases[] = {
      {"head just under 1 MiB", "GET /p HTTP/1.1\r\n" + filler + "\r\n", "HTTP/1.1 200"},
      {"head over 1 MiB", "GET /p HTTP/1.1\r\n" + filler + "X-More: " + std::string(100, 'm') + "\r\n\r\n",
       "HTTP/1.1 431"},
      {"head over 1 MiB with no end", "GET /p HTTP/1.1\r\n" + filler + filler, "HTTP/1.1 431"},
      {"no version", "GET /p\r\n\r\n", "HTTP/1.1 400"},
      {"not a request line", "\x16\x03\x01 garbage\r\n\r\n", "HTTP/1.1 400"},
      {"bad version", "GET /p SPDY/3\r\n\r\n", "HTTP/1.1 400"},
      {"unknown method", "FOO /p HTTP/1.1\r\n\r\n", "HTTP/1.1 501"},
      {"POST", "POST /p HTTP/1.1\r\nContent-Length: 1\r\n\r\nx", "HTTP/1.1 200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = Exchange(server.Port(), c.request);
    EXPECT_EQ(answer.substr(0, 12), c.status);
    EXPECT_EQ(BodyOf(answer) == "fine", std::string(c.status) == "HTTP/1.1 200");
  }
}

TEST(TestServer, ServesNoFilesWithoutARoot) {
  TestServer server;
  ASSERT_TRUE(server.Start());
  server.ServeFolder("", false);
  server.EnableRangeProxy();
  for (const std::string& target : {std::string("/CMakeLists.txt"), std::string("/etc/passwd"),
                                    std::string("/?qt=rg&mmproxyver=1&url=http%3A%2F%2Fh%2FCMakeLists.txt&rc=0")}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(Get(server.Port(), target).substr(0, 12), "HTTP/1.1 404");
  }
  // The range probe still answers.
  EXPECT_EQ(Get(server.Port(), "/rchksdk.dat").substr(0, 12), "HTTP/1.1 200");
}

namespace {

// The standalone server: over a folder, and as the map service with its
// traffic port and data site.
struct ProcessCase {
  const char* name;
  std::vector<std::string> args;
  int rounds;  // the map service loads for a second or more per start
  std::vector<std::string> targets;  // asked while it serves
};

// The status line of one exchange, bounded by Connect's time-out.
std::string StatusLine(uint16_t port, const std::string& request) {
  const int fd = Connect(port);
  if (fd < 0) return "<connect failed>";
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  ssize_t n;
  while (out.find("\r\n") == std::string::npos && (n = recv(fd, buf, sizeof buf, 0)) > 0)
    out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out.substr(0, out.find("\r\n"));
}

std::string StatusOf(uint16_t port, const std::string& target) {
  return StatusLine(port, "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
}

// Milliseconds since start.
long Since(std::chrono::steady_clock::time_point start) {
  return long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// What fd gives until a line holding mark has come, it closes or timeoutMs
// pass.
std::string ReadUntil(int fd, const std::string& mark, int timeoutMs) {
  const auto start = std::chrono::steady_clock::now();
  std::string out;
  char buf[4096];
  while (out.find(mark) == std::string::npos || out.find('\n', out.find(mark)) == std::string::npos) {
    const long left = timeoutMs - Since(start);
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, int(left)) <= 0) break;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace

// SIGTERM ends the standalone server within a bound whenever it comes: at
// any moment of its start-up and while its threads serve, whichever thread
// the kernel hands the signal to.
TEST(TestServerProcess, StopsOnSigtermAtStartUpAndWhileServing) {
  TempDir dir;
  std::ofstream(dir / "a.txt") << "some text";
  const ProcessCase cases[] = {
      {"files", {"--root", dir.path()}, 20, {"/a.txt", "/none"}},
      {"map service",
       {"--map-data", ZERVA_MAP_DATA_DIR, "--traffic-port", "0", "--data-site-port", "0"},
       4,
       {"/high/?qt=vVer&c=131", "/su?wd=%E5%A4%A9%E5%AE%89&cid=131&type=0", "/?qt=con&wd=x"}}};
  constexpr int kBoundMs = 10000;
  for (const ProcessCase& c : cases) {
    SCOPED_TRACE(c.name);
    // How long a start takes here, so that the signals below fall all over it.
    const auto start = std::chrono::steady_clock::now();
    int port = 0;
    pid_t pid = StartServerProcess(ZERVA_TESTSERVER_BIN, c.args, &port);
    ASSERT_GT(pid, 0);
    const long startMs = Since(start);
    ASSERT_TRUE(StopServerProcess(pid, kBoundMs)) << "still running 10 s after SIGTERM: killed";

    for (int i = 0; i < c.rounds; ++i) {
      const long afterMs = startMs * i / c.rounds;
      SCOPED_TRACE("SIGTERM " + std::to_string(afterMs) + " ms into the start-up");
      int out = -1;
      pid = SpawnServerProcess(ZERVA_TESTSERVER_BIN, c.args, &out);
      ASSERT_GT(pid, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
      int status = 0;
      const bool stopped = StopServerProcess(pid, kBoundMs, &status);
      close(out);
      ASSERT_TRUE(stopped) << "still running 10 s after SIGTERM: killed";
      // Before main blocks the signal it ends the process as it comes.
      EXPECT_TRUE((WIFEXITED(status) && WEXITSTATUS(status) == 0) || (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM))
          << "status " << status;
    }

    for (int i = 0; i < c.rounds; ++i) {
      SCOPED_TRACE("SIGTERM while serving, round " + std::to_string(i));
      pid = StartServerProcess(ZERVA_TESTSERVER_BIN, c.args, &port);
      ASSERT_GT(pid, 0);
      // Clients keep every serving thread busy when the signal comes.
      std::atomic<bool> done{false};
      std::atomic<int> answered{0};
      std::vector<std::thread> clients;
      for (int k = 0; k < 4; ++k)
        clients.emplace_back([&, k] {
          for (size_t n = k; !done; ++n)
            if (StatusOf(static_cast<uint16_t>(port), c.targets[n % c.targets.size()]).rfind("HTTP/1.1", 0) == 0)
              ++answered;
        });
      for (int waited = 0; answered < 8 && waited < 5000; waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      int status = 0;
      const bool stopped = StopServerProcess(pid, kBoundMs, &status);
      done = true;
      for (std::thread& t : clients) t.join();
      ASSERT_TRUE(stopped) << "still running 10 s after SIGTERM: killed";
      EXPECT_GE(answered, 8);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
  }
}

// Every kind of request the map service names takes a fault, and the fault
// fires on that kind; a kind no request is ever of is refused at start with
// the reason, the server not started.
TEST(TestServerProcess, FaultKindsFireOrAreRefused) {
  struct Kind {
    const char* kind;
    std::string target;
    bool traffic = false;  // on the traffic port
  };
  const std::string sate = "/sate/?type=rawsate&l=15&c=6327_2356";
  const Kind kinds[] = {
      {"vVer", "/high/?qt=vVer&c=131"},
      {"/sate/", sate},
      {"rg", "/?qt=rg&mmproxyver=1&url=http%3A%2F%2F127.0.0.1%2Fsate%2F%3Ftype%3Drawsate%26l%3D15%26c%3D6327_2356&rc=0"},
      {"heatmap", "/sdkws/heatmap?qt=heatmap&l=18&type=0&c=25308_9425,0_0&uid=&token="},
      {"vtra", "/its.php?qt=vtra&idv=1581_589_17,0,0&fv=12&stv=4", true},
      {"etra", "/its.php?qt=etra&c=131", true},
      {"gc", "/?qt=gc&cn=%E5%8C%97%E4%BA%AC%E5%B8%82&ie=utf-8&oue=0&wd=%E5%A4%A9%E5%AE%89%E9%97%A8"},
      {"rgc", "/api?qt=rgc&location=39.9,116.4"},
      {"/su", "/su?wd=%E5%A4%A9%E5%AE%89&cid=131&type=0"},
      {"con", "/?qt=con&c=131&wd=%E5%A4%A9%E5%AE%89%E9%97%A8"},
      {"bd2", "/?qt=bd2&wd=x"},
      {"car", "/?qt=car&sy=1&sn="},
      {"bsl", "/?qt=bsl&uid=x"},
      {"/sdkws/place/v2/detail", "/sdkws/place/v2/detail?uid="},
      {"cs", "/ps?qt=cs&geo=12958000|4825000&t=x&cnt="},
      {"/u/", "/u/nothing"},
      {"/s", "/s?tn=Location&t=x"},
      {"/geosearch/v2/local", "/geosearch/v2/local?ak=cloud-test-ak&geotable_id=1001&q=x"},
  };
  std::vector<std::string> args = {"--map-data", ZERVA_MAP_DATA_DIR, "--traffic-port", "0"};
  for (const Kind& k : kinds) {
    args.push_back("--fault");
    args.push_back(std::string(k.kind) + ":status=503x1");
  }
  int out = -1;
  pid_t pid = SpawnServerProcess(ZERVA_TESTSERVER_BIN, args, &out, true);
  ASSERT_GT(pid, 0);
  const std::string printed = ReadUntil(out, "data folder:", 60000);
  close(out);
  const uint16_t port = static_cast<uint16_t>(std::atoi(printed.c_str()));
  const std::string host = "http://127.0.0.1:";
  const size_t traffic = printed.find(host, printed.find("traffic:"));
  if (port == 0 || printed.find("traffic:") == std::string::npos || traffic == std::string::npos) {
    StopServerProcess(pid, 0, nullptr, SIGKILL);
    FAIL() << "the map service did not start:\n" << printed;
  }
  const uint16_t trafficPort = static_cast<uint16_t>(std::atoi(printed.c_str() + traffic + host.size()));
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.kind);
    const uint16_t to = k.traffic ? trafficPort : port;
    EXPECT_EQ(StatusOf(to, k.target).substr(0, 12), "HTTP/1.1 503");
    // Once only: the next one is answered as usual.
    const std::string next = StatusOf(to, k.target);
    EXPECT_EQ(next.rfind("HTTP/1.1 ", 0), 0u) << next;
    EXPECT_NE(next.substr(0, 12), "HTTP/1.1 503");
  }
  EXPECT_TRUE(StopServerProcess(pid)) << "still running 10 s after SIGTERM: killed";

  // "/low/", "/high/" and "/its.php" answer many kinds told apart by "qt":
  // no request is of the path's kind, so its faults would never fire.
  const std::pair<const char*, const char*> refused[] = {{"/low/", "never fires"},
                                                        {"/high/", "never fires"},
                                                        {"/its.php", "never fires"},
                                                        {"/", "unknown request kind"},
                                                        {"nothing", "unknown request kind"}};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.first);
    pid = SpawnServerProcess(ZERVA_TESTSERVER_BIN,
                             {"--map-data", ZERVA_MAP_DATA_DIR, "--traffic-port", "0", "--fault",
                              std::string(r.first) + ":status=500"},
                             &out, true);
    ASSERT_GT(pid, 0);
    const std::string said = ReadUntil(out, "data folder:", 60000);
    close(out);
    int status = 0;
    const bool ended = WaitServerProcess(pid, 10000, &status);
    if (!ended) StopServerProcess(pid, 0, nullptr, SIGKILL);
    ASSERT_TRUE(ended) << "still running: killed\n" << said;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << said;
    EXPECT_NE(said.find("testserver: --fault "), std::string::npos) << said;
    EXPECT_NE(said.find(r.second), std::string::npos) << said;
    EXPECT_EQ(said.find("map service:"), std::string::npos) << said;
  }
}
