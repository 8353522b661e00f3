// A 128 MiB file from the test server running as a separate process: the
// client's ranged download (3 tasks; 64 KB, 200 KB and 1 MiB chunks) beside one plain
// GET of curl's library. The server sends files straight from the file
// (hundreds of MB/s on loopback), so curl's GET is a fast peer and the ratio
// is the client's own cost. The client's runs also report the growth of the
// process's peak resident memory while they ran ("peak_MiB").
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "engine/vi/com/http/VHttpClient.h"
#include "engine/vi/vsi/VDns.h"
#include "tests/support/ProcStatus.h"

using namespace _zerva_vi;

namespace {

constexpr size_t kSize = size_t(128) << 20;

// The server process over a folder holding the file; stopped at exit.
struct Peer {
  std::string dir;
  pid_t pid = -1;
  int port = 0;

  Peer() {
    char tmpl[] = "/tmp/zerva-large-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    dir = tmpl;
    {
      std::ofstream out(dir + "/large.bin", std::ios::binary);
      std::vector<char> block(1 << 20);
      for (size_t at = 0; at < kSize; at += block.size()) {
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + ((at + i) * 7) % 26);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
      }
    }
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      execl(ZERVA_TESTSERVER_BIN, ZERVA_TESTSERVER_BIN, "--port", "0", "--root", dir.c_str(), nullptr);
      _exit(127);
    }
    close(fds[1]);
    char line[32] = {};
    size_t n = 0;
    while (n + 1 < sizeof line && read(fds[0], line + n, 1) == 1 && line[n] != '\n') ++n;
    close(fds[0]);
    port = std::atoi(line);
    if (port <= 0) {
      std::fprintf(stderr, "the test server did not start\n");
      std::abort();
    }
    CVDNSCache::GetInstance()->Store(CVString("127.0.0.1"), htonl(INADDR_LOOPBACK), htons(static_cast<uint16_t>(port)));
  }
  ~Peer() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port) + "/large.bin"; }
};

Peer& Server() {
  static Peer peer;
  return peer;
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

size_t CurlWrite(char*, size_t size, size_t n, void* user) {
  *static_cast<size_t*>(user) += size * n;
  return size * n;
}

void BM_CurlSingleGet(benchmark::State& state) {
  const std::string url = Server().Url();
  CURL* curl = curl_easy_init();
  for (auto _ : state) {
    size_t bytes = 0;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CurlWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &bytes);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_perform(curl);
    if (bytes != kSize) state.SkipWithError("download failed");
  }
  curl_easy_cleanup(curl);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_ClientRanged(benchmark::State& state) {
  const std::string url = Server().Url();
  auto client = std::make_unique<CVHttpClient>();
  client->Init(3, static_cast<int>(state.range(0)));
  client->SetTimeOut(60000);
  Sink sink;
  client->AttachHttpEventObserver(&sink);
  CVHttpClient::StartService();
  unsigned int id = 0;
  long peak = 0;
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
  client.reset();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
  state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
}

}  // namespace

BENCHMARK(BM_CurlSingleGet)->Unit(benchmark::kMillisecond)->UseRealTime();
// The time should not follow the chunk size (the number of exchanges).
BENCHMARK(BM_ClientRanged)->Arg(65536)->Arg(102400)->Arg(204800)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  // Runs interleaved, so that each paired with curl's ran under about the
  // same load on a shared machine (unless the caller says otherwise).
  std::vector<char*> args(argv, argv + argc);
  bool chosen = false;
  for (char* a : args) chosen = chosen || std::strstr(a, "random_interleaving") != nullptr;
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  if (!chosen) args.push_back(interleave);
  argc = static_cast<int>(args.size());
  args.push_back(nullptr);
  argv = args.data();
  return RunBenchmarksWithRatios(
      argc, argv,
      {{"BM_ClientRanged/65536/real_time", "BM_CurlSingleGet/real_time", "curl's single GET, 64 KB chunks"},
       {"BM_ClientRanged/102400/real_time", "BM_CurlSingleGet/real_time", "curl's single GET, 100 KB chunks"},
       {"BM_ClientRanged/204800/real_time", "BM_CurlSingleGet/real_time", "curl's single GET (goal: 1.5x at most)"},
       {"BM_ClientRanged/1048576/real_time", "BM_CurlSingleGet/real_time", "curl's single GET, 1 MiB chunks"}});
}
