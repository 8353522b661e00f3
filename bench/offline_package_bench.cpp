// Reading the 144 tiles of a level-16 view from the Beijing package: with a
// fresh reader (first open, index tables read) and with an open one, beside
// the same blocks read and decoded from the temp store's storage.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "engine/map/data/ZVMDDataTMP.h"
#include "engine/map/data/ZVMDFrame.h"
#include "engine/map/data/ZVMDPackage.h"
#include "engine/vi/com/util/VDataStorage.h"
#include "engine/vi/vsi/VComponent.h"
#include "engine/vi/vsi/VGlobal.h"
#include "tools/mapdata/tiles/Package.h"

using namespace _zerva_framework;
using _zerva_vi::CVArray;
using _zerva_vi::CVRect;
using _zerva_vi::CVString;

namespace {

// Folder that holds the package files. kName names the package, the same "131" whose .dat file
// BM_TempStore reads.
const CVString kFolder(ZERVA_MAP_DATA_DIR);
const CVString kName(u"131");

// Built once, on the first call. cx and cy round down to a multiple of 1024: 12958175 / 1024 =
// 12654, so cx = 12,957,696, and cy = 4712 × 1024 = 4,825,088. The rectangle spans six tiles each
// way, giving 12 × 12 = 144 level-16 tiles.
CVArray<CZVDBID>& View() {
  static CVArray<CZVDBID> ids = [] {
    _zerva_vi::VosGlobalInit();
    _zerva_vi::CVComponentRegistry::Init();
    CVArray<CZVDBID> out;
    CVRect r;
    const int cx = 12958175 / 1024 * 1024, cy = 4825923 / 1024 * 1024;
    r.SetRect(cx - 6 * 1024, cy + 6 * 1024, cx + 6 * 1024, cy - 6 * 1024);
    EnumerateVectorTiles(16, &r, out, 0, 0, 0, nullptr);
    return out;
  }();
  return ids;
}

// Counts the tiles the frame returns. Each entity is deleted at once, so only the read and the
// decode are timed.
int ReadAll(CZVMDFrame& frame) {
  int n = 0;
  CVArray<CZVDBID>& ids = View();
  for (int i = 0; i < ids.GetSize(); ++i) {
    CZVDBEntiy* e = frame.ReadTile(kName, 0, 16, ids[i].m_rcBound);
    n += e ? 1 : 0;
    _zerva_vi::VDelete(e);
  }
  return n;
}

// A new frame is made each iteration, so opening the package and reading its index tables are
// timed along with the reads. scratch is shared by every frame.
void BM_PackageCold(benchmark::State& state) {
  _zerva_vi::CVBuffer scratch;
  int n = 0;
  for (auto _ : state) {
    CZVMDFrame frame;
    frame.Init(kFolder, 4096, &scratch, nullptr);
    frame.m_bEnabled = 1;
    n = ReadAll(frame);
  }
  state.counters["tiles"] = n;
  // kIsRate divides the total, n times the iterations, by the elapsed time.
  state.counters["tiles/s"] = benchmark::Counter(double(n) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PackageCold)->Unit(benchmark::kMillisecond);

void BM_PackageWarm(benchmark::State& state) {
  _zerva_vi::CVBuffer scratch;
  CZVMDFrame frame;
  frame.Init(kFolder, 4096, &scratch, nullptr);
  frame.m_bEnabled = 1;
  // One full read happens first, so the timed reads find the package already open.
  int n = ReadAll(frame);
  for (auto _ : state) n = ReadAll(frame);
  state.counters["tiles"] = n;
  state.counters["tiles/s"] = benchmark::Counter(double(n) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PackageWarm)->Unit(benchmark::kMillisecond);

// The temp store's read: the stored block by its key, then the decode.
void BM_TempStore(benchmark::State& state) {
  CVArray<CZVDBID>& ids = View();
  // The whole package is read and parsed outside timing. If parsing fails, the benchmark is
  // skipped with the parser's message.
  std::ifstream in(std::string(ZERVA_MAP_DATA_DIR) + "/131.dat", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  zerva_mapdata::PackageFile pkg;
  std::string error;
  if (!pkg.Parse(bytes, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  _zerva_vi::CVComponentRegistry::Register(CVString(kDataStorageComponent), &CVDataStorage::CreateInstance);
  IVInterface* p = nullptr;
  _zerva_vi::CVComponentRegistry::CreateInstance(CVString(kDataStorageComponent), CVString(kDataStorageSqliteIID), &p);
  auto* store = static_cast<IVDataStorageInterface*>(p);
  char tmpl[] = "/tmp/offline_bench.XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  store->Open(CVString((dir + "/").c_str()), CVString(u"DTTempdat"), CVString(u"fifo"), -1, -1, 50 << 20);
  std::vector<CVString> keys;
  // Only tiles that the package keeps as a Block go into the store, so keys can hold fewer than
  // 144 entries.
  for (int i = 0; i < ids.GetSize(); ++i) {
    const int64_t size = zerva_mapdata::RowTileSize(0);
    // Column and line of the row-0 tile, taken from the tile's left and bottom bounds.
    zerva_mapdata::TileRef t{0, (ids[i].m_rcBound.left - zerva_mapdata::kWorldLeft) / size,
                             (ids[i].m_rcBound.bottom - zerva_mapdata::kWorldBottom) / size};
    const uint8_t* block = nullptr;
    size_t length = 0;
    if (pkg.Find(t, &block, &length) != zerva_mapdata::PackageFile::Tile::Block) continue;
    CVString key;
    ids[i].GetVectorGroupKey(key);
    store->SetData(key, block, int(length));
    keys.push_back(key);
  }
  // Committed before timing, so the loop only reads blocks that are already stored.
  store->Commit();
  int n = 0;
  for (auto _ : state) {
    // Reset each iteration, so the counter reports a single pass.
    n = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
      unsigned char* data = nullptr;
      int length = 0;
      if (!store->GetData(keys[i], data, length)) continue;
      CZVDBEntiy* e = nullptr;
      CZVMDDataTMP::DecodeRecord(data, length, ids[0], &e);
      n += e ? 1 : 0;
      _zerva_vi::VDelete(e);
      // The buffer from GetData belongs to the caller, who frees it with CVMem::Deallocate.
      _zerva_vi::CVMem::Deallocate(data);
    }
  }
  state.counters["tiles"] = n;
  state.counters["tiles/s"] = benchmark::Counter(double(n) * state.iterations(), benchmark::Counter::kIsRate);
  // Released after the timed loop.
  store->Release();
}
BENCHMARK(BM_TempStore)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(argc, argv,
                                 {{"BM_PackageCold", "BM_TempStore", "the temp store"},
                                  {"BM_PackageWarm", "BM_TempStore", "the temp store"}});
}
