// Storing and reading 2000 blobs of 4 to 30 KB on both storage back-ends,
// beside plain SQLite inserts in one transaction and indexed reads (the
// floor). Prints each back-end's time as a multiple of the floor.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "engine/vi/com/util/VDataStorage.h"
#include "engine/vi/vos/VMem.h"

using namespace _zerva_framework;
using _zerva_vi::CVString;

namespace {

// The number of blobs each store or read pass handles, and the items counted per iteration.
constexpr int kBlobs = 2000;

// Built from a fixed seed, so sizes, bytes and keys repeat on every run.
struct Blobs {
  std::vector<std::vector<unsigned char>> values;
  std::vector<std::string> keys;
  Blobs() {
    uint32_t x = 12345;
    for (int i = 0; i < kBlobs; ++i) {
      x = x * 1103515245u + 12345u;
      // n ranges from 4096 to 30,720 inclusive, because the modulus is 26,625.
      const size_t n = 4096 + (x >> 8) % (30 * 1024 - 4096 + 1);
      std::vector<unsigned char> v(n);
      // The comma operator advances x, then takes its top eight bits as the byte.
      for (auto& c : v) c = static_cast<unsigned char>(x = x * 1664525u + 1013904223u, x >> 24);
      values.push_back(std::move(v));
      // Keys fall under 97 middle values: i = 100 gives "1_3_100".
      keys.push_back("1_" + std::to_string(i % 97) + "_" + std::to_string(i));  // tile-like keys
    }
  }
};

// Built once, on first use, and shared by every benchmark.
const Blobs& Data() {
  static const Blobs b;
  return b;
}

// Widens each byte to one UTF-16 unit, which keeps only ASCII intact; the keys here are all ASCII.
CVString Wide(const std::string& s) {
  std::u16string u(s.begin(), s.end());
  return CVString(u.c_str());
}

// A fresh folder from mkdtemp, removed with all its content when destroyed.
struct Folder {
  std::string path;
  Folder() {
    char tmpl[] = "/tmp/storage-bench-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~Folder() { std::filesystem::remove_all(path); }
};

IVDataStorageInterface* OpenStore(const char16_t* iid, const std::string& folder) {
  IVInterface* out = nullptr;
  // The iid picks the back-end; the caller owns the returned reference and ends with Release.
  CVDataStorage::CreateInstance(CVString(iid), &out);
  auto* s = static_cast<IVDataStorageInterface*>(out);
  // The data engine's temp-store shape: 2 in memory, many on file.
  s->Open(Wide(folder + "/"), CVString(u"DTTempdat"), CVString(u"fifo"), 2, 20480, 0x7FFFFFFF);
  return s;
}

// Any failed write aborts the whole run.
void StoreAll(IVDataStorageInterface* s) {
  const Blobs& d = Data();
  for (int i = 0; i < kBlobs; ++i)
    if (!s->SetData(Wide(d.keys[i]), d.values[i].data(), static_cast<int>(d.values[i].size())))
      std::abort();
}

void ReadAll(IVDataStorageInterface* s) {
  const Blobs& d = Data();
  for (int i = 0; i < kBlobs; ++i) {
    unsigned char* p = nullptr;
    int n = 0;
    // A missing key or a wrong length aborts the run; the last byte is read so the copy is
    // touched.
    if (!s->GetData(Wide(d.keys[i]), p, n) || n != static_cast<int>(d.values[i].size())) std::abort();
    benchmark::DoNotOptimize(p[n - 1]);
    // GetData hands out a buffer that the caller frees with CVMem::Deallocate.
    _zerva_vi::CVMem::Deallocate(p);
  }
}

// The folder is made while paused; the open, the writes and the closing Release are all timed.
void BM_StoreBackEnd(benchmark::State& state, const char16_t* iid) {
  for (auto _ : state) {
    state.PauseTiming();
    Folder f;
    state.ResumeTiming();
    IVDataStorageInterface* s = OpenStore(iid, f.path);
    StoreAll(s);
    s->Release();  // closes: commits or writes the index
  }
  state.SetItemsProcessed(state.iterations() * kBlobs);
}

void BM_ReadBackEnd(benchmark::State& state, const char16_t* iid) {
  Folder f;
  // The blobs are written, closed and opened again, so the reads go through what the first session
  // left in the folder.
  IVDataStorageInterface* s = OpenStore(iid, f.path);
  StoreAll(s);
  s->Release();
  s = OpenStore(iid, f.path);
  for (auto _ : state) ReadAll(s);
  s->Release();
  state.SetItemsProcessed(state.iterations() * kBlobs);
}

// Plain SQLite: one table, one index, one transaction of prepared inserts.
sqlite3* PlainOpen(const std::string& folder, bool create) {
  // Opens plain.db in the folder; with create set, it also adds the table and its key index.
  sqlite3* db = nullptr;
  sqlite3_open((folder + "/plain.db").c_str(), &db);
  if (create)
    sqlite3_exec(db,
                 "CREATE TABLE t ( id INTEGER PRIMARY KEY AUTOINCREMENT, key varchar(64), value blob );"
                 "CREATE INDEX t_idx_key ON t( key );",
                 nullptr, nullptr, nullptr);
  return db;
}

void PlainStore(sqlite3* db) {
  const Blobs& d = Data();
  // All inserts go in one transaction through one prepared statement. SQLITE_STATIC binds without
  // copying, and Data() lives for the whole run.
  sqlite3_exec(db, "begin transaction", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t ( key, value ) VALUES( ?, ? )", -1, &st, nullptr);
  for (int i = 0; i < kBlobs; ++i) {
    sqlite3_bind_text(st, 1, d.keys[i].c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_blob(st, 2, d.values[i].data(), static_cast<int>(d.values[i].size()), SQLITE_STATIC);
    if (sqlite3_step(st) != SQLITE_DONE) std::abort();
    // The statement is reset before the next row is bound.
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "commit transaction", nullptr, nullptr, nullptr);
}

void BM_StorePlainSqlite(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Folder f;
    state.ResumeTiming();
    sqlite3* db = PlainOpen(f.path, true);
    PlainStore(db);
    sqlite3_close(db);
  }
  state.SetItemsProcessed(state.iterations() * kBlobs);
}

void BM_ReadPlainSqlite(benchmark::State& state) {
  Folder f;
  sqlite3* db = PlainOpen(f.path, true);
  PlainStore(db);
  sqlite3_stmt* st = nullptr;
  // Prepared once, then rebound for each key and reset after each row.
  sqlite3_prepare_v2(db, "SELECT value FROM t WHERE key = ?", -1, &st, nullptr);
  const Blobs& d = Data();
  for (auto _ : state) {
    for (int i = 0; i < kBlobs; ++i) {
      sqlite3_bind_text(st, 1, d.keys[i].c_str(), -1, SQLITE_STATIC);
      if (sqlite3_step(st) != SQLITE_ROW) std::abort();
      // Copy out, as the store hands out its own copy.
      const int n = sqlite3_column_bytes(st, 0);
      auto* p = static_cast<unsigned char*>(_zerva_vi::CVMem::Allocate(n));
      std::memcpy(p, sqlite3_column_blob(st, 0), n);
      benchmark::DoNotOptimize(p[n - 1]);
      _zerva_vi::CVMem::Deallocate(p);
      sqlite3_reset(st);
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kBlobs);
}

BENCHMARK(BM_StorePlainSqlite)->Unit(benchmark::kMillisecond);
// BENCHMARK_CAPTURE registers BM_StoreBackEnd/file and BM_StoreBackEnd/sqlite, the names that main
// pairs with the floor.
BENCHMARK_CAPTURE(BM_StoreBackEnd, file, kDataStorageFileIID)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StoreBackEnd, sqlite, kDataStorageSqliteIID)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPlainSqlite)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadBackEnd, file, kDataStorageFileIID)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadBackEnd, sqlite, kDataStorageSqliteIID)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const char* floor = "the plain SQLite floor";
  // Each back-end's store and read time is reported as a multiple of the matching plain SQLite
  // benchmark.
  return RunBenchmarksWithRatios(argc, argv,
                                 {{"BM_StoreBackEnd/file", "BM_StorePlainSqlite", floor},
                                  {"BM_StoreBackEnd/sqlite", "BM_StorePlainSqlite", floor},
                                  {"BM_ReadBackEnd/file", "BM_ReadPlainSqlite", floor},
                                  {"BM_ReadBackEnd/sqlite", "BM_ReadPlainSqlite", floor}});
}
