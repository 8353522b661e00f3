/*
 * Builds the app's statements with every value bound to a "?" and runs them against
 * Documents/data.sqlite, opening and closing the file around each one. Reads and single writes run
 * through sqliteModel on the calling thread. A group replacement is a GroupReplacement stepped in
 * batches inside one transaction, either all in one call or queued on one writer queue whose
 * completions are posted to the main loop. While any import is counted, each operation first
 * drains that queue, so it sees finished imports whole.
 */
#include "app/sqliteModel.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

#include "app/PointSetReader.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

// A lone sign or an empty string fails because i already equals the size: "-" gives i = 1 = size.
// "+12" passes, while "1.5" and " 7" fail at the dot and at the space.
bool IsDecimalInteger(const std::string& text) {
  size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

PointSql PointSql::SelectAll() { return {"SELECT * FROM favpoints", {}}; }
PointSql PointSql::SelectQuotedType(const std::string& type) { return {"SELECT * FROM favpoints WHERE type=?", {type}}; }
PointSql PointSql::SelectType(const std::string& type) {
  // valid follows IsDecimalInteger, so a type of "abc" gives a statement that selectBySql and
  // execSql refuse before they open the store; SelectQuotedType binds any text.
  return {"SELECT * FROM favpoints WHERE type=? ", {type}, IsDecimalInteger(type)};
}
PointSql PointSql::GroupByType() { return {"SELECT * FROM favpoints GROUP BY type", {}}; }

std::string PointField(const PointRow& row, const char* key) {
  auto it = row.find(key);
  return it == row.end() ? std::string() : it->second;
}
PointSql PointSql::InsertPoint(const std::string& name, const std::string& x, const std::string& y) {
  return {"INSERT INTO favpoints(`pathname`,`pointx`,`pointy`) VALUES(?,?,?) ", {name, x, y}};
}
PointSql PointSql::InsertImported(const std::string& name, const std::string& x, const std::string& y,
                                  const std::string& type, const std::string& typeName) {
  return {"INSERT INTO `favpoints`(`pathname`, `pointx`, `pointy`, `type`,`typename`) VALUES (?,?,?,?,?)",
          {name, x, y, type, typeName}};
}
PointSql PointSql::DeleteType(const std::string& type) {
  return {"delete from  favpoints  where `type`= ? ", {type}, IsDecimalInteger(type)};
}
PointSql PointSql::DeleteId(int id) { return {"delete from  favpoints  where `id`= ? ", {std::to_string(id)}}; }

namespace {

// Prepares the statement and binds its values; null (logged) on failure.
sqlite3_stmt* Prepare(sqlite3* db, const PointSql& sql) {
  sqlite3_stmt* stmt = nullptr;
  // A failed prepare leaves stmt null, and finalizing a null statement is a no-op in SQLite, so
  // the cleanup works either way.
  if (sqlite3_prepare_v2(db, sql.text.c_str(), int(sql.text.size()), &stmt, nullptr) != SQLITE_OK) {
    SystemLog::Writef("%s", sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
    return nullptr;
  }
  for (size_t i = 0; i < sql.values.size(); ++i)
    sqlite3_bind_text(stmt, int(i + 1), sql.values[i].data(), int(sql.values[i].size()), SQLITE_TRANSIENT);
  return stmt;
}

// One step of a statement that returns no rows; its error text is logged.
bool Run(sqlite3* db, sqlite3_stmt* stmt) {
  // A null statement, from a failed Prepare that was already logged, counts as not done and is not
  // logged again; SQLITE_ROW also counts as a failure.
  const bool done = stmt && sqlite3_step(stmt) == SQLITE_DONE;
  if (stmt && !done) SystemLog::Writef("%s", sqlite3_errmsg(db));
  return done;
}

// Opens data.sqlite of the documents folder read-write; false (logged, *db
// null) when it cannot be opened, a missing file included (never created,
// so that the seed copy can still bring it).
bool OpenStore(const std::string& documents, sqlite3** db) {
  const std::string path = NSStringByAppendingPathComponent(documents, "data.sqlite");
  if (sqlite3_open_v2(path.c_str(), db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) return true;
  SystemLog::Write("数据库打开失败");
  // SQLite may return a handle even when the open fails, so it is closed here to avoid leaking it.
  sqlite3_close(*db);
  *db = nullptr;
  return false;
}

// Defined with the store's writer below.
void FinishImports();

std::string ColumnText(sqlite3_stmt* stmt, int column) {
  const unsigned char* text = sqlite3_column_text(stmt, column);
  // The length comes from column_bytes, so text with embedded zero bytes is kept whole; a NULL
  // column reads as "".
  return text ? std::string(reinterpret_cast<const char*>(text), size_t(sqlite3_column_bytes(stmt, column))) : "";
}

}  // namespace

sqliteModel::~sqliteModel() { closeSqliteCont(); }

std::string sqliteModel::GetDocumentDirectory() {
  homeDir_ = NSStringByAppendingPathComponent(NSHomeDirectory(), "Documents");
  return homeDir_;
}

sqlite3* sqliteModel::getSqliteCont() {
  // Any connection left from an earlier call is closed first, so each operation runs on a fresh
  // one.
  closeSqliteCont();
  // Whoever comes after an import sees it whole, and never waits on its lock.
  FinishImports();
  OpenStore(GetDocumentDirectory(), &sqliteCont_);
  return sqliteCont_;
}

void sqliteModel::closeSqliteCont() {
  if (sqliteCont_) sqlite3_close(sqliteCont_);
  sqliteCont_ = nullptr;
}

std::optional<std::vector<PointRow>> sqliteModel::selectBySql(const PointSql& sql, const std::string& tableName,
                                                              bool haveId) {
  if (!sql.valid) {
    SystemLog::Write("refused a statement with a type that is not a number");
    return std::nullopt;
  }
  sqlite3* db = getSqliteCont();
  if (!db) return std::nullopt;
  sqlite3_stmt* stmt = Prepare(db, sql);
  if (!stmt) {
    closeSqliteCont();
    return std::nullopt;
  }
  std::vector<PointRow> rows;
  // Only favpoints rows are filled; rows of other tables stay empty maps, but their count is still
  // right.
  const bool points = tableName == "favpoints";
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    PointRow row;
    if (points) {
      // Columns are read by position after SELECT *: 0 is the id and 1 to 5 are pathname, pointx,
      // pointy, type and typename, so the table must keep that column order.
      if (haveId) row["id"] = std::to_string(sqlite3_column_int(stmt, 0));
      static const char* const kColumns[] = {"pathname", "pointx", "pointy", "type", "typename"};
      for (int c = 0; c < 5; ++c) row[kColumns[c]] = ColumnText(stmt, c + 1);
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  closeSqliteCont();
  return rows;
}

std::vector<PointRow> sqliteModel::selectGroups() {
  return selectBySql(PointSql::GroupByType(), "favpoints", true).value_or(std::vector<PointRow>());
}

bool sqliteModel::execSql(const PointSql& sql) {
  if (!sql.valid) {
    SystemLog::Write("refused a statement with a type that is not a number");
    return false;
  }
  sqlite3* db = getSqliteCont();
  if (!db) return false;
  sqlite3_stmt* stmt = Prepare(db, sql);
  bool ok = false;
  if (stmt) {
    ok = sqlite3_step(stmt) == SQLITE_DONE;
    if (!ok) SystemLog::Writef("%s", sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
  }
  closeSqliteCont();
  return ok;
}

bool sqliteModel::replaceGroup(const std::string& type, const std::string& typeName,
                               const std::vector<ImportedPoint>& points) {
  // Queued imports end before this replacement opens the store, so the two never overlap or wait
  // on each other's transaction.
  FinishImports();
  GroupReplacement whole(type, typeName, points);
  GroupReplacement::Step s;
  while ((s = whole.step(SIZE_MAX)) == GroupReplacement::Step::More) {
  }
  return s == GroupReplacement::Step::Done;
}

// ---- a group's replacement in steps ----

GroupReplacement::GroupReplacement(std::string type, std::string typeName, std::vector<ImportedPoint> points)
    : type_(std::move(type)),
      typeName_(std::move(typeName)),
      points_(std::move(points)),
      documents_(NSStringByAppendingPathComponent(NSHomeDirectory(), "Documents")) {}

GroupReplacement::~GroupReplacement() {
  if (!ended_) end(false);
}

bool GroupReplacement::begin() {
  // begun_ is set before any check so that a failed begin is never retried; step ends the job in
  // the same call.
  begun_ = true;
  const PointSql remove = PointSql::DeleteType(type_);
  if (!remove.valid) {
    SystemLog::Write("refused a statement with a type that is not a number");
    return false;
  }
  if (!OpenStore(documents_, &db_)) return false;
  // Off the main loop a reader's lock can be waited out (nothing freezes).
  sqlite3_busy_timeout(db_, 10000);
  // BEGIN IMMEDIATE takes the write lock before the delete, so no other writer can slip in between
  // the delete and the inserts.
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    SystemLog::Writef("%s", sqlite3_errmsg(db_));
    return false;
  }
  sqlite3_stmt* stmt = Prepare(db_, remove);
  const bool ok = Run(db_, stmt);
  sqlite3_finalize(stmt);
  SystemLog::Write(ok ? "删除成功" : "删除失败");
  if (!ok) return false;
  // Prepared once with type and typeName bound. step rebinds only ?1 to ?3 for each point, and
  // sqlite3_reset keeps bindings, so ?4 and ?5 carry over.
  insert_ = Prepare(db_, PointSql::InsertImported("", "", "", type_, typeName_));
  return insert_ != nullptr;
}

GroupReplacement::Step GroupReplacement::step(size_t count) {
  if (ended_) return Step::Failed;
  if (!begun_) {
    // The delete has a turn of its own: a large group goes slowly.
    if (begin()) return Step::More;
    end(false);
    return Step::Failed;
  }
  // stop is clamped to the points left. With 12000 points and a count of 5000, the turns insert
  // 5000, 5000 and 2000, and the last turn commits.
  for (const size_t stop = next_ + std::min(count, points_.size() - next_); next_ < stop; ++next_) {
    const ImportedPoint& p = points_[next_];
    const std::string* values[] = {&p.pathname, &p.pointx, &p.pointy};
    for (int v = 0; v < 3; ++v)
      sqlite3_bind_text(insert_, v + 1, values[v]->data(), int(values[v]->size()), SQLITE_TRANSIENT);
    const bool ok = Run(db_, insert_);
    // Reset readies the statement for the next point, even after a failed step.
    sqlite3_reset(insert_);
    if (!ok) {
      end(false);
      return Step::Failed;
    }
  }
  // An empty point list reaches this line on the second call with nothing inserted, and commits
  // the delete alone.
  if (next_ < points_.size()) return Step::More;
  return end(true) ? Step::Done : Step::Failed;
}

bool GroupReplacement::end(bool ok) {
  ended_ = true;
  sqlite3_finalize(insert_);
  insert_ = nullptr;
  // A failed COMMIT falls through to the rollback below, so the store keeps the state it had
  // before begin.
  if (ok && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    SystemLog::Writef("%s", sqlite3_errmsg(db_));
    ok = false;
  }
  // get_autocommit is nonzero when no transaction is open, as after a failed BEGIN, so ROLLBACK
  // runs only when a transaction is open.
  if (!ok && db_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
  points_.clear();
  points_.shrink_to_fit();
  return ok;
}

// ---- imports off the main loop ----

namespace {

// The store's writer: imports run here one after another, so that neither
// their delete nor their commit (a sync that a busy disk holds for seconds)
// holds the main loop. Never destroyed: a queued import may outlive main.
DispatchQueue& StoreQueue() {
  static DispatchQueue* queue = new DispatchQueue("point-store writer");
  return *queue;
}

// Raised on the caller's thread before the task is queued, so a FinishImports right after
// replaceGroupInTurns already drains it.
std::atomic<size_t> g_importsUnderWay{0};

// Lets the imports queued so far end; their completions are posted.
void FinishImports() {
  // With no import counted the queue is not touched, so ordinary reads pay nothing.
  if (g_importsUnderWay.load()) StoreQueue().drain();
}

}  // namespace

void sqliteModel::replaceGroupInTurns(const std::string& type, const std::string& typeName,
                                      std::vector<ImportedPoint> points, std::function<void(bool)> done) {
  auto job = std::make_shared<GroupReplacement>(type, typeName, std::move(points));
  ++g_importsUnderWay;
  StoreQueue().async([job, done = std::move(done)]() mutable {
    GroupReplacement::Step s;
    while ((s = job->step(kImportBatch)) == GroupReplacement::Step::More) {
    }
    // The job ends and closes its connection before the count drops, so no transaction is still
    // open once the count reads zero.
    job.reset();
    const bool ok = s == GroupReplacement::Step::Done;
    --g_importsUnderWay;
    // The result is carried to the main loop with done, and an empty done is skipped there.
    RunLoop::Main().Post([done = std::move(done), ok] {
      if (done) done(ok);
    });
  });
}

size_t sqliteModel::importsUnderWay() { return g_importsUnderWay.load(); }
