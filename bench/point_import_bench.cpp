// Importing a point set of 1,000 points: the delete and all inserts in one
// transaction on one connection, against a statement per point, each
// opening and closing the store (what an import used to cost).
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <unistd.h>
#include <string>
#include <vector>

#include "app/PointSetReader.h"
#include "app/sqliteModel.h"
#include "bench/RatioReporter.h"
#include "platform/foundation/Settings.h"

namespace {

// The data root carries the process id, so runs at the same time do not share a store.
// Settings::Set points the app's store under this root, so that sqliteModel opens the file created
// here.
struct Store {
  Store() {
    root = std::filesystem::temp_directory_path() / ("point_import_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "Documents");
    PlatformSettings s;
    s.dataRoot = root.string();
    Settings::Set(s);
    sqlite3* db = nullptr;
    sqlite3_open((root / "Documents" / "data.sqlite").c_str(), &db);
    // The table is created with raw SQLite before any model call, at the schema the app expects.
    sqlite3_exec(db,
                 "CREATE TABLE favpoints(id INTEGER PRIMARY KEY AUTOINCREMENT, pathname TEXT, pointx TEXT, "
                 "pointy TEXT, type TEXT NOT NULL DEFAULT '0', typename TEXT NOT NULL DEFAULT '我的标记')",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    for (int i = 0; i < 1000; ++i)
      points.push_back({"点" + std::to_string(i), std::to_string(116.0 + i * 1e-4), std::to_string(39.9 + i * 1e-4)});
  }
  // The object is a static, so this runs at program exit and removes the whole temporary folder.
  ~Store() { std::filesystem::remove_all(root); }
  std::filesystem::path root;
  std::vector<ImportedPoint> points;
};

Store& TheStore() {
  static Store store;
  return store;
}

void BM_ImportOneTransaction(benchmark::State& state) {
  Store& store = TheStore();
  for (auto _ : state) {
    // Each call replaces group "3", so the table stays at 1,000 such rows and does not grow with
    // the iterations.
    if (!sqliteModel().replaceGroup("3", "医院", store.points)) state.SkipWithError("import failed");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
}
// Repetitions(3) adds the "/repeats:3" suffix that the reporter's names below must match.
BENCHMARK(BM_ImportOneTransaction)->Unit(benchmark::kMillisecond)->Repetitions(3);

void BM_ImportStatementPerPoint(benchmark::State& state) {
  Store& store = TheStore();
  for (auto _ : state) {
    // Deleting first makes each iteration leave the same 1,000 rows as the one-transaction
    // benchmark.
    sqliteModel().execSql(PointSql::DeleteType("3"));
    for (const ImportedPoint& p : store.points)
      if (!sqliteModel().execSql(PointSql::InsertImported(p.pathname, p.pointx, p.pointy, "3", "医院")))
        state.SkipWithError("insert failed");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
}
// Iterations(1) because a single iteration already runs 1,001 separate statements.
BENCHMARK(BM_ImportStatementPerPoint)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The old way as a multiple of the one transaction.
  RatioReporter reporter({{"BM_ImportStatementPerPoint/iterations:1/repeats:3", "BM_ImportOneTransaction/repeats:3",
                           "of one transaction (1,000 points)"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The ratios are printed only after every run has reported.
  reporter.PrintRatios();
  return 0;
}
