#pragma once
// The point store: the table "favpoints" in Documents/data.sqlite. Every
// operation opens the file (read-write, never creating it), runs one
// statement and closes it again; a fresh sqliteModel per operation is fine.
// Values never reach the SQL text: each statement has a "?" per value, and
// the statements that compare `type` without quotes refuse a type that is
// not a decimal integer. Main thread only, but for imports, which run on
// the store's writer thread.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
struct ImportedPoint;

// A row of the store as texts keyed by column name ("id" only when asked for).
using PointRow = std::map<std::string, std::string>;

// A group's replacement, a batch of inserts at a time, on one connection in
// one transaction from the first step to the last. Dropped before its end
// (or failing anywhere, logged) it leaves the store as it was. Made on any
// thread (it takes the documents folder then), stepped on one at a time.
class GroupReplacement {
 public:
  enum class Step { More, Done, Failed };
  GroupReplacement(std::string type, std::string typeName, std::vector<ImportedPoint> points);
  ~GroupReplacement();
  GroupReplacement(const GroupReplacement&) = delete;
  GroupReplacement& operator=(const GroupReplacement&) = delete;
  // The first step opens the store, begins and deletes the group; each
  // after it inserts up to `count` points, and the one that inserts the
  // last commits (an empty set: the second step).
  Step step(size_t count);

 private:
  bool begin();
  bool end(bool ok);

  std::string type_, typeName_;
  std::vector<ImportedPoint> points_;
  std::string documents_;
  size_t next_ = 0;
  bool begun_ = false, ended_ = false;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
};

// One of the app's statements with the values for its "?"s. A statement
// built from a value it refuses is not valid and runs nowhere.
struct PointSql {
  std::string text;
  std::vector<std::string> values;
  bool valid = true;

  static PointSql SelectAll();
  static PointSql SelectQuotedType(const std::string& type);
  // Refused unless type is a decimal integer.
  static PointSql SelectType(const std::string& type);
  static PointSql GroupByType();
  static PointSql InsertPoint(const std::string& name, const std::string& x, const std::string& y);
  static PointSql InsertImported(const std::string& name, const std::string& x, const std::string& y,
                                 const std::string& type, const std::string& typeName);
  // Refused unless type is a decimal integer.
  static PointSql DeleteType(const std::string& type);
  static PointSql DeleteId(int id);
};

// An optional sign and at least one digit, nothing else.
bool IsDecimalInteger(const std::string& text);

// The row's text of that column; "" when the row has none.
std::string PointField(const PointRow& row, const char* key);

class sqliteModel {
 public:
  sqliteModel() = default;
  ~sqliteModel();
  sqliteModel(const sqliteModel&) = delete;
  sqliteModel& operator=(const sqliteModel&) = delete;

  // Replaces the group as replaceGroup does, on the store's writer thread:
  // the main loop never waits on its delete, inserts or commit. Imports
  // run one after another; any other store operation first waits for those
  // under way, as if each had run whole when it started. `done` runs on
  // the main loop, after the commit or the roll-back.
  static void replaceGroupInTurns(const std::string& type, const std::string& typeName,
                                  std::vector<ImportedPoint> points, std::function<void(bool ok)> done);
  // Imports started and not yet ended.
  static size_t importsUnderWay();

  // Documents, also kept in homeDir.
  std::string GetDocumentDirectory();
  // Opens Documents/data.sqlite; null (logged "数据库打开失败") when it
  // cannot be opened, a missing file included.
  sqlite3* getSqliteCont();
  void closeSqliteCont();

  // Rows in the order SQLite gives them; nullopt when the store cannot be
  // opened, the statement is refused or does not prepare. Rows of a table
  // other than "favpoints" are empty maps.
  std::optional<std::vector<PointRow>> selectBySql(const PointSql& sql, const std::string& tableName, bool haveId);
  // One row (with its id) per group of "favpoints"; none when the store
  // cannot be read.
  std::vector<PointRow> selectGroups();
  // True when the statement ran; its error text goes to the log otherwise.
  bool execSql(const PointSql& sql);
  // Replaces the group `type` with the points, named typeName: the delete
  // and every insert on one connection in one transaction, so that a
  // failure anywhere (logged) leaves the store as it was. Refused unless
  // type is a decimal integer.
  bool replaceGroup(const std::string& type, const std::string& typeName,
                    const std::vector<ImportedPoint>& points);

  sqlite3* sqliteCont() const { return sqliteCont_; }
  // Points inserted per step by replaceGroupInTurns.
  static constexpr size_t kImportBatch = 5000;
  const std::string& homeDir() const { return homeDir_; }

 private:
  sqlite3* sqliteCont_ = nullptr;
  std::string homeDir_;
};
