// Downloads from the loopback test server through the socket thread and,
// on the same URLs, with curl's library. The curl runs also report
// "socket_x": the socket thread's mean time (measured just before) over
// curl's mean time for the same body.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "bench/RatioReporter.h"
#include "engine/vi/com/http/VHttpSocket.h"
#include "engine/vi/vsi/VDns.h"
#include "engine/vi/vsi/VSocket.h"
#include "tools/testserver/TestServer.h"

using namespace _zerva_vi;

namespace {

// Built once, serving two bodies at /body30720 and /body5242880 with the same letter pattern.
testserver::TestServer& Server() {
  static testserver::TestServer* server = [] {
    auto* s = new testserver::TestServer();
    s->Start();
    for (size_t size : {size_t(30 * 1024), size_t(5 * 1024 * 1024)}) {
      testserver::Route r;
      r.body.resize(size);
      for (size_t i = 0; i < size; ++i) r.body[i] = static_cast<char>('a' + (i * 7) % 26);
      s->SetRoute("/body" + std::to_string(size), r);
    }
    CVDNSCache::GetInstance()->Store(CVString("127.0.0.1"), htonl(INADDR_LOOPBACK), htons(s->Port()));
    return s;
  }();
  return *server;
}

// Callback receives this Sink through the owner pointer and casts it back. The mutex guards every
// field against the socket thread.
struct Sink {
  std::mutex mu;
  std::condition_variable cv;
  std::unique_ptr<CVHttpRequestBase> pending;
  bool done = false;
  int last = 0;
  size_t bytes = 0;

  static void Callback(CVHttpClient* owner, CVHttpSocket* task, int event) {
    Sink* s = reinterpret_cast<Sink*>(owner);
    std::lock_guard<std::mutex> lock(s->mu);
    // A poll hands over the pending request once, then clears it so later polls hand nothing.
    if (event == CVHttpSocket::kEventPoll) {
      if (s->pending) {
        task->SetRequest(s->pending.get());
        s->pending.reset();
      }
      return;
    }
    const int st = task->GetState();
    // Reads the body in 32768-byte pieces until ReadBody returns 0 or less.
    if (st == CVHttpSocket::kBodyData || st == CVHttpSocket::kComplete) {
      char buf[32768];
      int n;
      while ((n = task->GetResponse().ReadBody(buf, sizeof buf)) > 0) s->bytes += static_cast<size_t>(n);
    }
    // States from kConnectError upward are failures. These, like completion, end the wait and
    // cancel the task.
    if (st == CVHttpSocket::kComplete || st >= CVHttpSocket::kConnectError) {
      s->last = st;
      s->done = true;
      task->Cancel(1);
      s->cv.notify_all();
    }
  }
};

size_t CurlWrite(char*, size_t size, size_t n, void* user) {
  *static_cast<size_t*>(user) += size * n;
  return size * n;
}

size_t CurlOnce(CURL* curl, const std::string& url) {
  size_t bytes = 0;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CurlWrite);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &bytes);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);  // one connection per exchange, as the engine does
  curl_easy_perform(curl);
  return bytes;
}

// Mean seconds of the socket-thread runs, by body size.
std::map<size_t, double>& SocketMeans() {
  // Filled by BM_SocketThread and read by BM_Curl for the same size.
  static std::map<size_t, double> means;
  return means;
}

void BM_SocketThread(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const std::string url = Server().Url("/body" + std::to_string(size));

  Sink sink;
  auto task = std::make_unique<CVHttpSocket>();
  task->Register();
  task->SetTimeOut(60000);
  // Sink's address is passed as the owner, which Callback casts back.
  task->SetCallback(&Sink::Callback, reinterpret_cast<CVHttpClient*>(&sink));
  CVSocketMan::GetInstance()->Start();
  double total = 0;
  int runs = 0;
  for (auto _ : state) {
    // The clock starts before the request is built, so building it is timed too.
    const auto start = std::chrono::steady_clock::now();
    CVHttpGet* req = new CVHttpGet();
    req->SetUrl(CVString(url.c_str()));
    {
      std::lock_guard<std::mutex> lock(sink.mu);
      sink.pending.reset(req);
      sink.done = false;
      sink.bytes = 0;
    }
    task->AddAction(CVString(url.c_str()));
    std::unique_lock<std::mutex> lock(sink.mu);
    sink.cv.wait(lock, [&] { return sink.done; });
    if (sink.last != CVHttpSocket::kComplete || sink.bytes != size) state.SkipWithError("download failed");
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
    total += d.count();
    ++runs;
  }
  // Destroys the task so no callback runs after this function's locals are gone.
  task.reset();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  if (runs > 0) SocketMeans()[size] = total / runs;
}

void BM_Curl(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const std::string url = Server().Url("/body" + std::to_string(size));
  CURL* curl = curl_easy_init();
  // Times the whole loop rather than each download, and divides by iterations below.
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (CurlOnce(curl, url) != size) state.SkipWithError("download failed");
  }
  const std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
  curl_easy_cleanup(curl);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  auto it = SocketMeans().find(size);
  if (it != SocketMeans().end() && state.iterations() > 0)
    state.counters["socket_x"] = it->second / (d.count() / static_cast<double>(state.iterations()));
}

}  // namespace

// Registered first, so both sizes have a socket mean before the curl runs read it.
BENCHMARK(BM_SocketThread)->Arg(30 * 1024)->Arg(5 * 1024 * 1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Curl)->Arg(30 * 1024)->Arg(5 * 1024 * 1024)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(argc, argv,
                                 {{"BM_SocketThread/30720/real_time", "BM_Curl/30720/real_time", "curl, 30 KB"},
                                  {"BM_SocketThread/5242880/real_time", "BM_Curl/5242880/real_time", "curl, 5 MB"}});
}
