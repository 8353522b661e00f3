// Charset conversion speed: 1 MB of Chinese UTF-8 text to GBK.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/VMem.h"

using namespace _zerva_vi;

namespace {

// The line is repeated until the text reaches at least the requested size, so the result can
// exceed it by less than one line.
std::string ChineseText(size_t bytes) {
  const std::string line = "北京市外地车辆进京证办理点，位于东城区，电话：010-12345678。\n";
  std::string s;
  while (s.size() < bytes) s += line;
  return s;
}

void BM_Utf8ToGbk1MB(benchmark::State& state) {
  CVCMMap::Init();
  // 1 << 20 is 1,048,576 bytes.
  const std::string text = ChineseText(1 << 20);
  for (auto _ : state) {
    int size = 0;
    char* gbk = CVCMMap::Utf8ToAnsi(text.data(), static_cast<int>(text.size()), &size);
    benchmark::DoNotOptimize(gbk);
    // The converted buffer is freed each iteration, so allocation and release count in the
    // measured time.
    VDelete(gbk);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Utf8ToGbk1MB)->Unit(benchmark::kMillisecond);

void BM_GbkToUtf16_1MB(benchmark::State& state) {
  CVCMMap::Init();
  const std::string text = ChineseText(1 << 20);
  int size = 0;
  char* gbk = CVCMMap::Utf8ToAnsi(text.data(), static_cast<int>(text.size()), &size);
  std::basic_string<unsigned short> out(static_cast<size_t>(size), 0);
  for (auto _ : state) {
    // size - 1 leaves out the last byte that Utf8ToAnsi counts in size. The same count is used for
    // the bytes processed below.
    benchmark::DoNotOptimize(CVCMMap::MultiByteToWideChar(0, gbk, size - 1, &out[0]));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (size - 1));
  VDelete(gbk);
}
BENCHMARK(BM_GbkToUtf16_1MB)->Unit(benchmark::kMillisecond);

}  // namespace
