// The app's point store: a 1,000-row "SELECT *" and 100 inserts through
// sqliteModel (which opens and closes the store for every statement) beside
// the same work on one open connection.
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "app/sqliteModel.h"
#include "bench/RatioReporter.h"
#include "platform/foundation/Settings.h"
#include "tests/support/TempDir.h"

namespace {

// One temporary folder serves the whole process and all four benchmarks, and TempDir owns its
// lifetime.
TempDir& Folder() {
  static TempDir dir;
  return dir;
}

// The path follows whatever Settings were last set, so it only points into Folder() after
// MakeStore has run.
std::string Store() { return Settings::Get().documentsPath + "/data.sqlite"; }

// A store of `rows` points at the seed's schema.
void MakeStore(int rows) {
  PlatformSettings s;
  s.dataRoot = Folder().path();
  Settings::Set(s);
  std::filesystem::create_directories(Settings::Get().documentsPath);
  // Removing the file gives each benchmark exactly rows rows, whatever inserts an earlier
  // benchmark left behind.
  std::filesystem::remove(Store());
  sqlite3* db = nullptr;
  sqlite3_open(Store().c_str(), &db);
  // The CREATE and the BEGIN run in one exec, so every insert below lands in a single transaction,
  // which is committed after the loop.
  sqlite3_exec(db,
               "CREATE TABLE favpoints(id INTEGER PRIMARY KEY AUTOINCREMENT, pathname TEXT, pointx TEXT, pointy TEXT, "
               "type TEXT NOT NULL DEFAULT '0', typename TEXT NOT NULL DEFAULT '我的标记'); BEGIN",
               nullptr, nullptr, nullptr);
  for (int i = 0; i < rows; ++i) {
    const std::string sql = "INSERT INTO favpoints(pathname, pointx, pointy, type, typename) VALUES ('点" +
                            std::to_string(i) + "', '116.403875', '39.915168', '" + std::to_string(i % 5) + "', '组')";
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

void BM_SelectAllModel(benchmark::State& state) {
  MakeStore(1000);
  for (auto _ : state) {
    // This goes through the model each time, including its own open and close of the store.
    auto rows = sqliteModel().selectBySql(PointSql::SelectAll(), "favpoints", true);
    benchmark::DoNotOptimize(rows);
  }
}

void BM_SelectAllOneConnection(benchmark::State& state) {
  MakeStore(1000);
  sqlite3* db = nullptr;
  // The connection is opened before the timed loop, so only prepare, step, row building and
  // finalize are measured.
  sqlite3_open(Store().c_str(), &db);
  for (auto _ : state) {
    std::vector<PointRow> rows;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM favpoints", -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      PointRow row;
      row["id"] = std::to_string(sqlite3_column_int(stmt, 0));
      static const char* const kColumns[] = {"pathname", "pointx", "pointy", "type", "typename"};
      // Column 0 is the integer id. Columns 1 to 5 follow the table's order under SELECT *, which
      // is why kColumns lists them in CREATE order.
      for (int c = 0; c < 5; ++c) row[kColumns[c]] = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c + 1));
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    benchmark::DoNotOptimize(rows);
  }
  sqlite3_close(db);
}

void BM_Insert100Model(benchmark::State& state) {
  // The store starts empty and nothing deletes inside the loop, so every iteration adds 100 more
  // rows to a growing table.
  MakeStore(0);
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) sqliteModel().execSql(PointSql::InsertPoint("点", "116.403875", "39.915168"));
  }
}

void BM_Insert100OneConnection(benchmark::State& state) {
  MakeStore(0);
  sqlite3* db = nullptr;
  sqlite3_open(Store().c_str(), &db);
  sqlite3_stmt* stmt = nullptr;
  // Prepared once, outside the loop. type and typename are left to their column defaults.
  sqlite3_prepare_v2(db, "INSERT INTO favpoints(`pathname`,`pointx`,`pointy`) VALUES(?,?,?)", -1, &stmt, nullptr);
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) {
      // SQLITE_STATIC is enough because the bound texts are string literals that outlive the
      // statement.
      sqlite3_bind_text(stmt, 1, "点", -1, SQLITE_STATIC);
      sqlite3_bind_text(stmt, 2, "116.403875", -1, SQLITE_STATIC);
      sqlite3_bind_text(stmt, 3, "39.915168", -1, SQLITE_STATIC);
      sqlite3_step(stmt);
      // Reset rewinds the statement so the next step inserts another row. It does not clear the
      // bindings.
      sqlite3_reset(stmt);
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

BENCHMARK(BM_SelectAllModel)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SelectAllOneConnection)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Insert100Model)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Insert100OneConnection)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Both pairs divide the model's time by the single-connection time for the same work.
  return RunBenchmarksWithRatios(argc, argv,
                                 {{"BM_SelectAllModel", "BM_SelectAllOneConnection", "one open connection"},
                                  {"BM_Insert100Model", "BM_Insert100OneConnection", "one open connection"}});
}
