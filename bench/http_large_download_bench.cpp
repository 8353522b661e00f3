// A 128 MiB file from three servers, each running as a separate process: the
// project's test server, nginx (started here on a free loopback port with
// its own temporary configuration and prefix; skipped, with a line saying so,
// when it is not installed) and a small python server (split_head_server.py;
// skipped without python3). From each, the client's ranged download (3 tasks;
// 64 KB, 200 KB and 1 MiB chunks) beside one plain GET of curl's library.
// Every server sends files straight from the file (hundreds of MB/s on
// loopback), so curl's GET is a fast peer and the ratio is the client's own
// cost; nginx and the python server write an answer's head and body
// separately, the test server in one segment. The client's runs also report the growth of the process's peak
// resident memory while they ran ("peak_MiB"). The ratios are the medians
// of five alternated repetitions; "cpu_ms" is this process's CPU time (every
// thread) per download, "server_cpu_ms" the server's, and "slept_waits" the
// socket thread's waits per download that ran out while it waited for bytes.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/RatioReporter.h"
#include "engine/vi/com/http/VHttpClient.h"
#include "engine/vi/vsi/VDns.h"
#include "engine/vi/vsi/VSocket.h"
#include "tests/support/ProcStatus.h"
#include "tests/support/ServerProcess.h"

using namespace _zerva_vi;

namespace {

constexpr size_t kSize = size_t(128) << 20;

// The folder holding the file both servers serve; removed at exit.
struct Folder {
  std::string dir;
  Folder() {
    char tmpl[] = "/tmp/zerva-large-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    dir = tmpl;
    std::ofstream out(dir + "/large.bin", std::ios::binary);
    std::vector<char> block(1 << 20);
    for (size_t at = 0; at < kSize; at += block.size()) {
      for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + ((at + i) * 7) % 26);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Folder& Files() {
  static Folder folder;
  return folder;
}

bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// A loopback port nothing listens on now.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

// A server process over the folder; stopped at exit.
struct Peer {
  pid_t pid = -1;
  int port = 0;
  std::string prefix;  // nginx's own folder (configuration, pid, logs, temp files)

  ~Peer() {
    if (pid > 0 && !StopServerProcess(pid)) std::fprintf(stderr, "a server did not stop on SIGTERM: killed\n");
    if (!prefix.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(prefix, ec);
    }
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port) + "/large.bin"; }
};

void StartTestServer(Peer* peer) {
  peer->pid = StartServerProcess(ZERVA_TESTSERVER_BIN, {"--port", "0", "--root", Files().dir}, &peer->port);
  if (peer->pid <= 0) {
    std::fprintf(stderr, "the test server did not start\n");
    std::abort();
  }
}

const char* NginxBinary() {
  for (const char* p : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/local/nginx/sbin/nginx"})
    if (access(p, X_OK) == 0) return p;
  return nullptr;
}

// nginx in the foreground with a configuration of its own: every path it
// writes lies in a temporary prefix, nothing under /etc or /var.
bool StartNginx(Peer* peer) {
  const char* bin = NginxBinary();
  if (!bin) return false;
  char tmpl[] = "/tmp/zerva-nginx-XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  peer->prefix = tmpl;
  peer->port = FreePort();
  const std::string& p = peer->prefix;
  {
    std::ofstream conf(p + "/nginx.conf");
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << p << "/nginx.pid;\n"
         << "error_log " << p << "/error.log;\nevents { worker_connections 64; }\n"
         << "http {\n  access_log off;\n  sendfile on;\n"
         << "  client_body_temp_path " << p << "/body;\n  proxy_temp_path " << p << "/proxy;\n"
         << "  fastcgi_temp_path " << p << "/fastcgi;\n  uwsgi_temp_path " << p << "/uwsgi;\n"
         << "  scgi_temp_path " << p << "/scgi;\n"
         << "  types { application/octet-stream bin; }\n"
         << "  server {\n    listen 127.0.0.1:" << peer->port << ";\n    root " << Files().dir << ";\n  }\n}\n";
  }
  peer->pid = fork();
  if (peer->pid == 0) {
    const std::string conf = p + "/nginx.conf", err = p + "/error.log";
    execl(bin, bin, "-p", (p + "/").c_str(), "-c", conf.c_str(), "-e", err.c_str(), nullptr);
    _exit(127);
  }
  for (int i = 0; i < 500; ++i) {
    if (Accepts(peer->port)) return true;
    if (waitpid(peer->pid, nullptr, WNOHANG) == peer->pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::fprintf(stderr, "nginx did not start (see %s/error.log)\n", p.c_str());
  peer->pid = -1;
  return false;
}

bool HasPython() { return access("/usr/bin/env", X_OK) == 0 && std::system("python3 -c '' >/dev/null 2>&1") == 0; }

bool StartSplitHeadServer(Peer* peer) {
  peer->pid = StartServerProcess("/usr/bin/env", {"python3", ZERVA_SPLIT_HEAD_SERVER, Files().dir}, &peer->port);
  if (peer->pid > 0) return true;
  std::fprintf(stderr, "the python server did not start\n");
  return false;
}

enum PeerKind { kTestServer = 0, kNginx = 1, kSplitHead = 2 };

Peer* Server(int kind) {
  static Peer peers[3];
  Peer& peer = peers[kind];
  if (peer.port == 0) {
    if (kind == kTestServer) StartTestServer(&peer);
    else if (!(kind == kNginx ? StartNginx(&peer) : StartSplitHeadServer(&peer))) std::abort();
  }
  return &peer;
}

// Lets the peak start again from the current size.
void ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

struct Sink : CVHttpEventObserver {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int last = 0;
  size_t bytes = 0;
  bool ordered = true;
  int OnHttpEvent(CVHttpClient*, int event, void* data, unsigned int length, tagHttpEventInfo*) override {
    std::lock_guard<std::mutex> lock(mu);
    if (event == CVHttpClient::kEvData) {
      const unsigned char* p = static_cast<const unsigned char*>(data);
      // Spot checks that the pieces come in order.
      if (length > 0 && p[0] != static_cast<unsigned char>('a' + (bytes * 7) % 26)) ordered = false;
      bytes += length;
    }
    if (event == CVHttpClient::kEvFinished || (event >= CVHttpClient::kEvFailed && event <= CVHttpClient::kEvDnsTimedOut)) {
      last = event;
      done = true;
      cv.notify_all();
    }
    return 0;
  }
};

// CPU time of the whole process (every thread) in ms.
double ProcessCpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// CPU time of a server process in ms (10 ms ticks: averaged over the runs).
double PeerCpuMs(const Peer* peer) {
  std::ifstream in("/proc/" + std::to_string(peer->pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i == 14 || i == 15) ticks += std::atof(field.c_str());
  return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

size_t CurlWrite(char*, size_t size, size_t n, void* user) {
  *static_cast<size_t*>(user) += size * n;
  return size * n;
}

void BM_CurlSingleGet(benchmark::State& state) {
  const Peer* peer = Server(static_cast<int>(state.range(0)));
  const std::string url = peer->Url();
  CURL* curl = curl_easy_init();
  const double cpu = ProcessCpuMs(), peerCpu = PeerCpuMs(peer);
  for (auto _ : state) {
    size_t bytes = 0;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CurlWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &bytes);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_perform(curl);
    if (bytes != kSize) state.SkipWithError("download failed");
  }
  state.counters["cpu_ms"] = (ProcessCpuMs() - cpu) / static_cast<double>(state.iterations());
  state.counters["server_cpu_ms"] = (PeerCpuMs(peer) - peerCpu) / static_cast<double>(state.iterations());
  curl_easy_cleanup(curl);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_ClientRanged(benchmark::State& state) {
  Peer* peer = Server(static_cast<int>(state.range(0)));
  const std::string url = peer->Url();
  // The cache keeps one port per host: this run's server's.
  CVDNSCache::GetInstance()->Store(CVString("127.0.0.1"), htonl(INADDR_LOOPBACK), htons(static_cast<uint16_t>(peer->port)));
  auto client = std::make_unique<CVHttpClient>();
  client->Init(3, static_cast<int>(state.range(1)));
  client->SetTimeOut(60000);
  Sink sink;
  client->AttachHttpEventObserver(&sink);
  CVHttpClient::StartService();
  unsigned int id = 0;
  long peak = 0;
  const double cpu = ProcessCpuMs(), peerCpu = PeerCpuMs(peer);
  const unsigned long slept = CVSocketMan::ReadWaitsTimedOut();
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> lock(sink.mu);
      sink.done = false;
      sink.bytes = 0;
    }
    ResetPeak();
    const long before = StatusKiB("VmRSS");
    client->RequestGet(CVString(url.c_str()), ++id, 0, 1);
    std::unique_lock<std::mutex> lock(sink.mu);
    sink.cv.wait(lock, [&] { return sink.done; });
    peak = std::max(peak, StatusKiB("VmHWM") - before);
    if (sink.last != CVHttpClient::kEvFinished || sink.bytes != kSize || !sink.ordered)
      state.SkipWithError("download failed");
  }
  state.counters["cpu_ms"] = (ProcessCpuMs() - cpu) / static_cast<double>(state.iterations());
  state.counters["server_cpu_ms"] = (PeerCpuMs(peer) - peerCpu) / static_cast<double>(state.iterations());
  state.counters["slept_waits"] =
      static_cast<double>(CVSocketMan::ReadWaitsTimedOut() - slept) / static_cast<double>(state.iterations());
  client.reset();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
  state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  // Runs interleaved, five repetitions each (one for the smoke run), so
  // that each paired with curl's ran under about the same load on a shared
  // machine and the ratio is the median of five (unless the caller says
  // otherwise).
  std::vector<char*> args;
  const std::vector<std::string> added = AlternateSides(argc, argv, std::getenv("ZERVA_BENCH_SMOKE") ? 0 : 5, &args);
  argc = static_cast<int>(args.size());
  args.push_back(nullptr);
  argv = args.data();

  const bool nginx = NginxBinary() != nullptr;
  if (!nginx) std::printf("nginx is not installed: its runs are skipped (scripts/install-deps installs it)\n");
  const bool python = HasPython();
  if (!python) std::printf("python3 is not installed: the python server's runs are skipped\n");
  std::vector<BenchRatio> ratios;
  static std::deque<std::string> names;  // the ratios point into these
  const char* peerNames[] = {"the test server", "nginx", "the python server"};
  for (int kind = kTestServer; kind <= kSplitHead; ++kind) {
    if ((kind == kNginx && !nginx) || (kind == kSplitHead && !python)) continue;
    benchmark::RegisterBenchmark("BM_CurlSingleGet", BM_CurlSingleGet)
        ->Args({kind})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    names.push_back("BM_CurlSingleGet/" + std::to_string(kind) + "/real_time");
    const char* curl = names.back().c_str();
    // The time should not follow the chunk size (the number of exchanges).
    for (int chunk : {65536, 204800, 1 << 20}) {
      benchmark::RegisterBenchmark("BM_ClientRanged", BM_ClientRanged)
          ->Args({kind, chunk})
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      names.push_back("BM_ClientRanged/" + std::to_string(kind) + "/" + std::to_string(chunk) + "/real_time");
      names.push_back(std::string("curl's single GET from ") + peerNames[kind] + ", " +
                      (chunk < (1 << 20) ? std::to_string(chunk / 1024) + " KB" : std::string("1 MiB")) +
                      " chunks (goal: 1.5x at most)");
      ratios.push_back({names[names.size() - 2].c_str(), curl, names.back().c_str()});
    }
  }
  return RunBenchmarksWithRatios(argc, argv, std::move(ratios));
}
