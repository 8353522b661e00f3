// The local map service: a 30-tile answer at level 16 around Tiananmen over
// loopback HTTP, from a service just started over the data folder (cold) and
// from one that has answered before (warm), each against the same bytes
// served as a static file; and the time to write the Beijing package.
#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <string>

#include "RatioReporter.h"
#include "tools/mapdata/dataset/Dataset.h"
#include "tools/mapdata/tiles/MapDataFiles.h"
#include "tools/mapdata/tiles/Package.h"
#include "tools/mapdata/tiles/VectorGrid.h"
#include "tools/testserver/TestServer.h"
#include "tools/testserver/mapservice/MapService.h"

namespace {

using namespace zerva_mapdata;

// libcurl write callback. It appends each chunk to the std::string passed as CURLOPT_WRITEDATA and
// returns the full byte count, since any other value makes curl abort the transfer.
size_t Collect(char* p, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}

// Built once by F(). It holds the Beijing dataset, the request target, the HTTP server and the
// current service. mu guards service, which Restart replaces while the server thread reads it.
struct Fixture {
  mapdata::Dataset data;
  std::string target;
  testserver::TestServer server;
  std::shared_ptr<mapservice::MapService> service;
  std::mutex mu;
  CURL* curl = nullptr;

  Fixture() {
    data.Load(ZERVA_BEIJING_DATA_DIR, nullptr);
    const mapdata::Feature* tam = data.find("P0001");
    // Column and line of the 1024-unit tile that holds P0001, moved back 3 columns and 2 lines so
    // the 6×5 grid below puts the point near its middle. For example, a column of 1000 gives
    // columns 997 to 1002.
    const int64_t c0 = int64_t((tam->point.x - kWorldLeft) / 1024) - 3, l0 = int64_t((tam->point.y - kWorldBottom) / 1024) - 2;
    std::string c, v;
    for (int j = 0; j < 5; ++j)
      for (int i = 0; i < 6; ++i) {
        // Builds 30 comma-separated keys for row-0 tiles at level 16. v gets one "0" per key, so
        // both lists have the same length.
        c += (c.empty() ? "" : ",") + VectorKey(16, AddressOf(TileRef{0, c0 + i, l0 + j}));
        v += (v.empty() ? "" : ",") + std::string("0");
      }
    target = "/low/?qt=vUnit&c=" + c + "&v=" + v + "&fv=1000";
    // The service must exist before the server starts, so the handler never finds it empty.
    Restart();
    server.SetHandler("/low/", [this](const testserver::Request& req) {
      // Copies the pointer under the lock, so a Restart during a request keeps this request's
      // service alive until the request returns.
      std::shared_ptr<mapservice::MapService> s;
      {
        std::lock_guard<std::mutex> lock(mu);
        s = service;
      }
      return s->Serve(req);
    });
    server.Start();
    curl = curl_easy_init();
  }
  ~Fixture() {
    curl_easy_cleanup(curl);
    server.Stop();
  }
  // A service just started over the data folder.
  void Restart() {
    auto s = std::make_shared<mapservice::MapService>();
    s->Load(ZERVA_MAP_DATA_DIR, nullptr);
    std::lock_guard<std::mutex> lock(mu);
    service = s;
  }
  // Reuses one curl handle for every request and returns the body length. The result of
  // curl_easy_perform is ignored, so a failed transfer gives the length of whatever arrived.
  size_t Fetch(const std::string& t) {
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, server.Url(t).c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_perform(curl);
    return body.size();
  }
};

Fixture& F() {
  static Fixture* f = new Fixture;
  return *f;
}

// Restart is inside the timed loop, so loading the data folder is part of each cold answer.
void BM_VUnitCold(benchmark::State& state) {
  Fixture& f = F();
  size_t bytes = 0;
  for (auto _ : state) {
    f.Restart();
    bytes = f.Fetch(f.target);
  }
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_VUnitCold)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VUnitWarm(benchmark::State& state) {
  Fixture& f = F();
  // Fetches one answer before the loop, so every timed request goes to a service that has answered
  // before.
  f.Fetch(f.target);
  size_t bytes = 0;
  for (auto _ : state) bytes = f.Fetch(f.target);
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_VUnitWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

// The answer alone, without HTTP: what the service itself costs.
void BM_VUnitInProcess(benchmark::State& state) {
  Fixture& f = F();
  testserver::Request req;
  req.path = "/low/";
  // Takes the part of the target after '?'.
  req.query = f.target.substr(f.target.find('?') + 1);
  size_t bytes = 0;
  for (auto _ : state) bytes = f.service->Serve(req).body.size();
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_VUnitInProcess)->Unit(benchmark::kMicrosecond);

void BM_StaticFile(benchmark::State& state) {
  Fixture& f = F();
  testserver::Request req;
  req.path = "/low/";
  req.query = f.target.substr(f.target.find('?') + 1);
  testserver::Route same;
  // The body is built once from the service, so the static route serves the very bytes the service
  // answers.
  same.body = f.service->Serve(req).body;
  f.server.SetRoute("/static.bin", same);
  size_t bytes = 0;
  // The same query, so that both requests are the same size on the wire.
  const std::string target = "/static.bin" + f.target.substr(f.target.find('?'));
  for (auto _ : state) bytes = f.Fetch(target);
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_StaticFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Write131(benchmark::State& state) {
  Fixture& f = F();
  PackageParams params;
  params.cityId = kBeijingCityId;
  params.dataVersion = kMapDataVersion;
  params.finestRow = 0;
  params.coarsestRow = 3;
  // Covers the whole dataset's bound. A fresh vector is made each iteration, so its growth is
  // timed too.
  params.area = f.data.bound();
  size_t bytes = 0;
  for (auto _ : state) {
    std::vector<uint8_t> out;
    WritePackage(f.data, params, &out, nullptr);
    bytes = out.size();
  }
  state.counters["bytes"] = double(bytes);
}
// Fixed at 3 iterations.
BENCHMARK(BM_Write131)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  // Must run before F() makes the curl handle, which happens only inside the benchmarks.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  return RunBenchmarksWithRatios(argc, argv,
                                 {{"BM_VUnitCold/real_time", "BM_StaticFile/real_time", "of the static file"},
                                  {"BM_VUnitWarm/real_time", "BM_StaticFile/real_time", "of the static file"}});
}
