#include "app/sqliteModel.h"

#include <sqlite3.h>

#include "app/PointSetReader.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"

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
  if (sqlite3_prepare_v2(db, sql.text.c_str(), int(sql.text.size()), &stmt, nullptr) != SQLITE_OK) {
    SystemLog::Writef("%s", sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
    return nullptr;
  }
  for (size_t i = 0; i < sql.values.size(); ++i)
    sqlite3_bind_text(stmt, int(i + 1), sql.values[i].data(), int(sql.values[i].size()), SQLITE_TRANSIENT);
  return stmt;
}

std::string ColumnText(sqlite3_stmt* stmt, int column) {
  const unsigned char* text = sqlite3_column_text(stmt, column);
  return text ? std::string(reinterpret_cast<const char*>(text), size_t(sqlite3_column_bytes(stmt, column))) : "";
}

}  // namespace

sqliteModel::~sqliteModel() { closeSqliteCont(); }

std::string sqliteModel::GetDocumentDirectory() {
  homeDir_ = NSStringByAppendingPathComponent(NSHomeDirectory(), "Documents");
  return homeDir_;
}

sqlite3* sqliteModel::getSqliteCont() {
  closeSqliteCont();
  const std::string path = NSStringByAppendingPathComponent(GetDocumentDirectory(), "data.sqlite");
  // Never create: a missing store stays missing, so that the seed copy can
  // still bring it.
  if (sqlite3_open_v2(path.c_str(), &sqliteCont_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    SystemLog::Write("数据库打开失败");
    closeSqliteCont();
  }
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
  const bool points = tableName == "favpoints";
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    PointRow row;
    if (points) {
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
  const PointSql remove = PointSql::DeleteType(type);
  if (!remove.valid) {
    SystemLog::Write("refused a statement with a type that is not a number");
    return false;
  }
  sqlite3* db = getSqliteCont();
  if (!db) return false;
  // One step of the whole; its error text is logged once.
  const auto run = [db](sqlite3_stmt* stmt) {
    const bool done = stmt && sqlite3_step(stmt) == SQLITE_DONE;
    if (stmt && !done) SystemLog::Writef("%s", sqlite3_errmsg(db));
    return done;
  };
  bool ok = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!ok) SystemLog::Writef("%s", sqlite3_errmsg(db));
  if (ok) {
    sqlite3_stmt* stmt = Prepare(db, remove);
    ok = run(stmt);
    sqlite3_finalize(stmt);
    SystemLog::Write(ok ? "删除成功" : "删除失败");
  }
  if (ok) {
    sqlite3_stmt* insert = Prepare(db, PointSql::InsertImported("", "", "", type, typeName));
    ok = insert != nullptr;
    for (size_t i = 0; ok && i < points.size(); ++i) {
      const std::string* values[] = {&points[i].pathname, &points[i].pointx, &points[i].pointy};
      for (int v = 0; v < 3; ++v)
        sqlite3_bind_text(insert, v + 1, values[v]->data(), int(values[v]->size()), SQLITE_TRANSIENT);
      ok = run(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
  }
  if (ok) {
    ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok) SystemLog::Writef("%s", sqlite3_errmsg(db));
  }
  if (!ok && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  closeSqliteCont();
  return ok;
}
