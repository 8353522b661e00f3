// Ranged and plain downloads of 5 MB through the HTTP client from the
// loopback test server, beside curl's library on the same URL. The client
// runs report "curl_x": their mean time over curl's mean time (curl runs first).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "bench/RatioReporter.h"
#include "engine/vi/com/http/VHttpClient.h"
#include "engine/vi/vsi/VDns.h"
#include "tools/testserver/TestServer.h"

using namespace _zerva_vi;

namespace {

// Every run checks its byte count against this 5242880. With 204800-byte chunks that is 25 full
// chunks plus one of 122880 bytes.
const size_t kSize = 5 * 1024 * 1024;

testserver::TestServer& Server() {
  // The lambda runs once, on the first call from either benchmark. The server it builds is kept
  // for the rest of the process.
  static testserver::TestServer* server = [] {
    auto* s = new testserver::TestServer();
    s->Start();
    // The answer is cut from one shared body, so that the server's cost per
    // chunk request is the chunk, not a copy of the whole resource.
    auto body = std::make_shared<std::string>(kSize, '\0');
    for (size_t i = 0; i < kSize; ++i) (*body)[i] = static_cast<char>('a' + (i * 7) % 26);
    s->SetHandler("/body", [body](const testserver::Request& req) {
      size_t from = 0, to = body->size() - 1;
      const std::string range = req.Header("Range");
      // Counts as ranged only when both numbers parse, from <= to and from lies inside the body.
      // "bytes=100-" parses one number, so it gets the whole body with 200.
      const bool ranged = std::sscanf(range.c_str(), "bytes=%zu-%zu", &from, &to) == 2 && from <= to &&
                          from < body->size();
      // Clamped after the check, so "bytes=5242000-9999999" answers 5242000-5242879, which is 880
      // bytes.
      if (to >= body->size()) to = body->size() - 1;
      testserver::Route r;
      r.raw = true;
      std::string head = ranged ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(from) +
                                      "-" + std::to_string(to) + "/" + std::to_string(body->size()) + "\r\n"
                                : "HTTP/1.1 200 OK\r\n";
      // sscanf may have written partial values, so an unranged answer resets to the whole body.
      if (!ranged) from = 0, to = body->size() - 1;
      // Kept open when asked, as a map server does for its chunk requests.
      const bool keep = req.Header("Connection") == "keep-alive";
      // The range is inclusive, so 204800-409599 gives Content-Length 204800.
      head += "Content-Length: " + std::to_string(to + 1 - from) + "\r\nConnection: " +
              (keep ? "keep-alive" : "close") + "\r\n\r\n";
      r.rawBytes.reserve(head.size() + to + 1 - from);
      r.rawBytes = head;
      r.rawBytes.append(*body, from, to + 1 - from);
      return r;
    });
    // Stores the host name with the loopback address and the server's port, both in network byte
    // order as htonl and htons give them.
    CVDNSCache::GetInstance()->Store(CVString("127.0.0.1"), htonl(INADDR_LOOPBACK), htons(s->Port()));
    return s;
  }();
  return *server;
}

// Set by BM_Curl and read by BM_Client. It stays 0 when curl did not run, and then curl_x is left
// out.
double& CurlMean() {
  static double mean = 0;
  return mean;
}

// The mutex guards every field, since events may arrive on another thread. done with cv ends the
// wait in BM_Client.
struct Sink : CVHttpEventObserver {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int last = 0;
  size_t bytes = 0;
  int OnHttpEvent(CVHttpClient*, int event, void*, unsigned int length, tagHttpEventInfo*) override {
    std::lock_guard<std::mutex> lock(mu);
    if (event == CVHttpClient::kEvData) bytes += length;
    // Finishing, or any event from kEvFailed through kEvDnsTimedOut, ends the wait and records
    // which one ended it.
    if (event == CVHttpClient::kEvFinished || (event >= CVHttpClient::kEvFailed && event <= CVHttpClient::kEvDnsTimedOut)) {
      last = event;
      done = true;
      cv.notify_all();
    }
    return 0;
  }
};

// Returning the full size*n tells curl everything was taken. A smaller return makes curl abort the
// transfer.
size_t CurlWrite(char*, size_t size, size_t n, void* user) {
  *static_cast<size_t*>(user) += size * n;
  return size * n;
}

void BM_Curl(benchmark::State& state) {
  const std::string url = Server().Url("/body");
  CURL* curl = curl_easy_init();
  double total = 0;
  for (auto _ : state) {
    size_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CurlWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &bytes);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);  // one connection per exchange, as the engine does
    curl_easy_perform(curl);
    // Timed here as well, so that BM_Client can compare against this mean.
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (bytes != kSize) state.SkipWithError("download failed");
  }
  curl_easy_cleanup(curl);
  if (state.iterations() > 0) CurlMean() = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

// range(0): socket tasks (1: one plain GET; 3: ranged in 204800-byte chunks).
void BM_Client(benchmark::State& state) {
  const std::string url = Server().Url("/body");
  auto client = std::make_unique<CVHttpClient>();
  // The socket-task count comes from the benchmark argument, with a 204800-byte chunk size.
  client->Init(static_cast<int>(state.range(0)), 204800);
  client->SetTimeOut(60000);
  Sink sink;
  client->AttachHttpEventObserver(&sink);
  CVHttpClient::StartService();
  double total = 0;
  unsigned int id = 0;
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> lock(sink.mu);
      sink.done = false;
      sink.bytes = 0;
    }
    const auto start = std::chrono::steady_clock::now();
    // ++id gives each request its own id.
    client->RequestGet(CVString(url.c_str()), ++id, 0, 1);
    std::unique_lock<std::mutex> lock(sink.mu);
    // The predicate covers a finish that arrives before the wait starts, and also spurious
    // wakeups.
    sink.cv.wait(lock, [&] { return sink.done; });
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (sink.last != CVHttpClient::kEvFinished || sink.bytes != kSize) state.SkipWithError("download failed");
  }
  // sink is declared after client, so it would be destroyed first. Resetting the client here stops
  // any further events reaching it.
  client.reset();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
  // For example, a client mean of 0.06 s over curl's 0.04 s gives curl_x 1.5.
  if (state.iterations() > 0 && CurlMean() > 0)
    state.counters["curl_x"] = total / static_cast<double>(state.iterations()) / CurlMean();
}

}  // namespace

// Registered first, so CurlMean is set before either BM_Client run.
BENCHMARK(BM_Curl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Client)->Arg(3)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(argc, argv,
                                 {{"BM_Client/3/real_time", "BM_Curl/real_time", "curl (goal: 1.5x at most)"},
                                  {"BM_Client/1/real_time", "BM_Curl/real_time", "curl"}});
}
