// The keyword history with a full file (100 keywords of 32 units): a load, a
// save (temporary copy, flush to disk, rename) and 10,000 prefix queries,
// each beside the plain floor: the file's bytes read or written with stdio,
// and the same matching over a vector of strings.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "engine/vi/vsi/VGlobal.h"
#include "platform/foundation/Settings.h"
#include "sdk/search/ZMHistoryKeyWords.h"

namespace {

// Pads each keyword with 'x' to exactly 32 characters: i = 5 gives "kw5-5" plus 27 x's. The i % 7
// part makes "kw3" match i = 3, 10, 17 and so on. The key must be at most 32 characters before
// padding.
std::string Keyword(int i) {
  std::string k = "kw" + std::to_string(i % 7) + "-" + std::to_string(i);
  return k + std::string(32 - k.size(), 'x');
}

// A Documents folder holding a full "hotkey.dat", removed at exit.
struct FullHistory {
  // The order matters. Global init runs first, then the temporary folder is set as documentsPath
  // before the history loads, so the load and every add use that folder.
  FullHistory() {
    _zerva_vi::VosGlobalInit();
    dir = (std::filesystem::temp_directory_path() / "hotkey-bench-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place inside the string's own buffer.
    if (!::mkdtemp(dir.data())) std::abort();
    PlatformSettings s = Settings::Get();
    s.documentsPath = dir;
    Settings::Set(s);
    ZMHistoryKeyWords h;
    if (!h.LoadKeyWordsHisMan()) std::abort();
    for (int i = 0; i < ZMHistoryKeyWords::kMaxKeywords; ++i) h.AddHotKeywords(Keyword(i));
    file = dir + "/hotkey.dat";
  }
  ~FullHistory() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
  std::string file;
};

// The static is built on the first call and removed by its destructor at exit. Each benchmark
// calls this first, so the settings point at the temporary folder before it makes its own history.
const std::string& FullFile() {
  static const FullHistory history;
  return history.file;
}

// Reads up to 8,192 bytes and shrinks the vector to the count fread returned.
std::vector<char> Bytes() {
  std::vector<char> b(8192);
  FILE* f = std::fopen(FullFile().c_str(), "rb");
  b.resize(std::fread(b.data(), 1, b.size(), f));
  std::fclose(f);
  return b;
}

void BM_HistoryLoad(benchmark::State& state) {
  FullFile();
  for (auto _ : state) {
    ZMHistoryKeyWords h;
    // A load that does not give back all kMaxKeywords entries counts as a failure.
    if (!h.LoadKeyWordsHisMan() || h.keywords().GetSize() != ZMHistoryKeyWords::kMaxKeywords)
      state.SkipWithError("the history did not load");
    benchmark::DoNotOptimize(h.keywords().GetData());
  }
}

void BM_PlainRead(benchmark::State& state) {
  const std::string& path = FullFile();
  std::vector<char> buf(8192);
  for (auto _ : state) {
    FILE* f = std::fopen(path.c_str(), "rb");
    benchmark::DoNotOptimize(std::fread(buf.data(), 1, buf.size(), f));
    std::fclose(f);
  }
}

// The history loads once; each turn saves the same contents again.
void BM_HistorySave(benchmark::State& state) {
  FullFile();
  ZMHistoryKeyWords h;
  h.LoadKeyWordsHisMan();
  for (auto _ : state)
    if (!h.SaveKeyWordsHisMan()) state.SkipWithError("the save failed");
}

// The same bytes in place: without and with the flush to disk a save makes.
void PlainWrite(benchmark::State& state, bool sync) {
  // Writes to a ".plain" file beside hotkey.dat so the history's own file stays untouched. The
  // file is removed after the run.
  const std::string path = FullFile() + ".plain";
  const std::vector<char> bytes = Bytes();
  for (auto _ : state) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    // The stdio buffer has to reach the kernel before fsync, or fsync would not cover the bytes
    // still held in user space.
    std::fflush(f);
    if (sync) ::fsync(::fileno(f));
    std::fclose(f);
  }
  std::remove(path.c_str());
}
void BM_PlainWrite(benchmark::State& state) { PlainWrite(state, false); }
void BM_PlainWriteSynced(benchmark::State& state) { PlainWrite(state, true); }

void BM_PrefixQueries(benchmark::State& state) {
  FullFile();
  ZMHistoryKeyWords h;
  h.LoadKeyWordsHisMan();
  std::vector<std::string> out;
  // Five prefixes in turn: "" matches every keyword, and "none" matches none.
  const std::string prefixes[] = {"kw3", "kw6-9", "k", "none", ""};
  for (auto _ : state)
    for (int i = 0; i < 10000; ++i) benchmark::DoNotOptimize(h.GetHotKeywords(prefixes[i % 5], &out));
}

void BM_PlainPrefixQueries(benchmark::State& state) {
  std::vector<std::string> list;
  // The keywords go in reverse index order, from kMaxKeywords - 1 down to 0.
  for (int i = ZMHistoryKeyWords::kMaxKeywords - 1; i >= 0; --i) list.push_back(Keyword(i));
  std::vector<std::string> out;
  const std::string prefixes[] = {"kw3", "kw6-9", "k", "none", ""};
  for (auto _ : state) {
    for (int i = 0; i < 10000; ++i) {
      const std::string& p = prefixes[i % 5];
      out.clear();
      for (const std::string& k : list) {
        if (k.compare(0, p.size(), p) == 0) out.push_back(k);
        // Each query stops at 10 matches, so "k" and "" take only the first ten.
        if (out.size() == 10) break;
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
}

BENCHMARK(BM_HistoryLoad);
BENCHMARK(BM_PlainRead);
BENCHMARK(BM_HistorySave);
BENCHMARK(BM_PlainWrite);
BENCHMARK(BM_PlainWriteSynced);
BENCHMARK(BM_PrefixQueries);
BENCHMARK(BM_PlainPrefixQueries);

}  // namespace

// Each triple is the history's benchmark, its stdio or std::string floor, and the label.
int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(argc, argv,
                                 {{"BM_HistoryLoad", "BM_PlainRead", "stdio read of the file"},
                                  {"BM_HistorySave", "BM_PlainWrite", "stdio write of the bytes"},
                                  {"BM_HistorySave", "BM_PlainWriteSynced", "stdio write and fsync of the bytes"},
                                  {"BM_PrefixQueries", "BM_PlainPrefixQueries", "prefix match over std::string"}});
}
