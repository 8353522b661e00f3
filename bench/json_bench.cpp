// Parses and prints a 1 MB map-service answer with the engine's JSON reader
// and writer, beside the packaged JSON library on the same text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench/RatioReporter.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vos/cJSON.h"

// These are defined in a separate unit and use void* for the tree, so that neither library's JSON
// types appear here.
size_t PackageParsePrint(const char* text);
void* PackageParse(const char* text);
void PackageDelete(void* tree);
size_t PackagePrint(void* tree);

namespace {

// GBK names and addresses; none has a trail byte that is a quote or a
// backslash, so that the packaged library reads the same strings.
const char* const kNames[] = {
    "\xb0\xec\xd6\xa4\xb4\xf3\xcc\xfc",                      // a permit hall
    "\xb3\xaf\xd1\xf4\xc7\xf8\xbd\xa8\xb9\xfa\xc2\xb7",      // a district road
    "\xba\xa3\xb5\xed\xc7\xf8\xd6\xd0\xb9\xd8\xb4\xe5",      // a district village
    "\xcc\xec\xb0\xb2\xc3\xc5\xb9\xe3\xb3\xa1",              // a square
};

// Records are appended until the text reaches the target size. The check runs before each record,
// so the last one may overshoot, and "]}" is added after it. Fields vary with i: at i = 1 the name
// is kNames[1] followed by 1, dis is 1, price is 0.1 and open is true.
std::string MakeAnswer(size_t target) {
  std::string s = "{\"status\":0,\"result\":{\"type\":11,\"total\":0},\"content\":[";
  char buf[512];
  for (int i = 0; s.size() < target; ++i) {
    std::snprintf(buf, sizeof(buf),
                  "%s{\"name\":\"%s%d\",\"addr\":\"%s %d\",\"uid\":\"%08x%08x%08x\",\"x\":%.2f,\"y\":%.2f,"
                  "\"dis\":%d,\"price\":%.1f,\"open\":%s,\"tag\":[\"%s\",\"%s\"],\"geo\":[%d,%d,%d]}",
                  i ? "," : "", kNames[i % 4], i, kNames[(i + 1) % 4], i * 7, i * 2654435761u, i * 40503u, i,
                  12958160.97 + i, 4825923.77 - i, i % 5000, (i % 300) / 10.0, (i % 3) ? "true" : "false",
                  kNames[(i + 2) % 4], kNames[(i + 3) % 4], i, -i, i * 3);
    s += buf;
  }
  s += "]}";
  return s;
}

// The text is built on the first call only, so generating it is never timed.
const std::string& Answer() {
  static const std::string answer = MakeAnswer(1 << 20);
  return answer;
}

// Each turn parses, prints, and then frees both the printed text and the tree, so the frees are
// timed too.
void BM_EngineParsePrint(benchmark::State& state) {
  const std::string& text = Answer();
  for (auto _ : state) {
    _zerva_vi::cJSON* tree = _zerva_vi::cJSON_Parse(text.c_str());
    char* out = _zerva_vi::cJSON_PrintUnformatted(tree);
    benchmark::DoNotOptimize(out);
    _zerva_vi::CVMem::Deallocate(out);
    _zerva_vi::cJSON_Delete(tree);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The other unit does the same parse, print and free in one call. It returns the printed length,
// which DoNotOptimize keeps alive.
void BM_PackageParsePrint(benchmark::State& state) {
  const std::string& text = Answer();
  for (auto _ : state) benchmark::DoNotOptimize(PackageParsePrint(text.c_str()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_EngineParse(benchmark::State& state) {
  const std::string& text = Answer();
  // Both the parse and the delete are timed.
  for (auto _ : state) _zerva_vi::cJSON_Delete(_zerva_vi::cJSON_Parse(text.c_str()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_PackageParse(benchmark::State& state) {
  const std::string& text = Answer();
  for (auto _ : state) PackageDelete(PackageParse(text.c_str()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The tree is parsed once, outside the loop, so only printing is timed. Bytes are counted from the
// input text so that every pair reports the same throughput basis.
void BM_EnginePrint(benchmark::State& state) {
  _zerva_vi::cJSON* tree = _zerva_vi::cJSON_Parse(Answer().c_str());
  for (auto _ : state) {
    char* out = _zerva_vi::cJSON_PrintUnformatted(tree);
    benchmark::DoNotOptimize(out);
    _zerva_vi::CVMem::Deallocate(out);
  }
  _zerva_vi::cJSON_Delete(tree);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Answer().size()));
}

void BM_PackagePrint(benchmark::State& state) {
  void* tree = PackageParse(Answer().c_str());
  for (auto _ : state) benchmark::DoNotOptimize(PackagePrint(tree));
  PackageDelete(tree);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Answer().size()));
}

}  // namespace

BENCHMARK(BM_EngineParsePrint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackageParsePrint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackageParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnginePrint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackagePrint)->Unit(benchmark::kMillisecond);

// Each triple is the engine's benchmark, the packaged library's benchmark and the label for their
// ratio.
int main(int argc, char** argv) {
  const char* peer = "the packaged JSON library";
  return RunAlternatedCpuRatios(argc, argv,
                                 {{"BM_EngineParsePrint", "BM_PackageParsePrint", peer},
                                  {"BM_EngineParse", "BM_PackageParse", peer},
                                  {"BM_EnginePrint", "BM_PackagePrint", peer}});
}
