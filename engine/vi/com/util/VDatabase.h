#pragma once
// Thin wrapper of SQLite's UTF-16 interface behind the engine's string type.
// Results are SQLite's own codes (0 ok, 100 row, 101 done) or the two codes
// of the wrapper below.
#include "engine/vi/vos/VString.h"

struct sqlite3;
struct sqlite3_stmt;

namespace _zerva_vi {

class CVStatement;
class CVResultSet;

enum {
  VDB_ERR_NOT_OPEN = 1001,       // closing a database that is not open
  VDB_ERR_NO_STATEMENT = 1002,   // finalizing an empty statement
};

class CVDatabase {
 public:
  CVDatabase() = default;
  virtual ~CVDatabase();
  CVDatabase(const CVDatabase&) = delete;
  CVDatabase& operator=(const CVDatabase&) = delete;

  // 0 without touching anything when a connection is already held.
  int Open(const CVString& path);
  int Close();
  bool IsOpen() const { return m_pDB != nullptr; }

  // The name is bound as a parameter, never pasted into the SQL text.
  bool IsTableExist(const CVString& name);
  int BeginTransaction();
  int CommitTransaction();
  // True while a transaction is open (begun and neither committed nor rolled back).
  bool InTransaction() const;
  // An empty SQL text prepares nothing and gives 0.
  int PrepareStatement(const CVString& sql, CVStatement* statement);

  sqlite3* m_pDB = nullptr;
};

class CVStatement {
 public:
  CVStatement() = default;
  virtual ~CVStatement();
  CVStatement(const CVStatement&) = delete;
  CVStatement& operator=(const CVStatement&) = delete;

  int Prepare(CVDatabase* db, const CVString& sql);
  int Finalize();
  bool IsPrepared() const { return m_pStmt != nullptr; }

  // 1-based parameter index; SQLite keeps its own copy of the value.
  int BindText(int index, const CVString& text);
  int BindBlob(int index, const void* bytes, int length);

  // One step: 1 when the statement completed (it is reset), else 0.
  int ExecUpdate();
  // One step: on a row the statement is reset and the result set attached,
  // and the reset's code is returned; otherwise the step's code.
  int ExecQuery(CVResultSet* rs);

  sqlite3_stmt* m_pStmt = nullptr;
};

class CVResultSet {
 public:
  CVResultSet() = default;
  virtual ~CVResultSet();
  CVResultSet(const CVResultSet&) = delete;
  CVResultSet& operator=(const CVResultSet&) = delete;

  bool IsAttached() const { return m_pStatement != nullptr; }
  // 1 with a current row, 0 at the end or on an error.
  int Next();
  // Counts the rows by stepping through them, then rewinds.
  int GetCount();
  int GetInt(int column);
  void GetString(int column, CVString& out);
  // Copies the blob only when buffer is given and large enough; length
  // always comes back as the blob's size.
  void GetBlob(int column, void* buffer, int& length);

 private:
  friend class CVStatement;
  CVStatement* m_pStatement = nullptr;
};

}  // namespace _zerva_vi
