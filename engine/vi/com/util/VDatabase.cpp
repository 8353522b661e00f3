/*
 * Wraps a SQLite connection, a prepared statement and a row cursor behind the engine's UTF-16
 * string type. CVDatabase owns the connection handle. CVStatement prepares against it, binds
 * parameters and steps. When ExecQuery finds a row it rewinds the statement and attaches a
 * CVResultSet, which then steps that same statement through Next, starting again from the first
 * row. The result set only borrows the statement, so the statement must outlive it, and a result
 * set's destructor rewinds the statement.
 */
#include "engine/vi/com/util/VDatabase.h"

#include <sqlite3.h>

#include <cstring>

namespace _zerva_vi {

// ---- CVDatabase -------------------------------------------------------------

CVDatabase::~CVDatabase() {
  if (m_pDB) Close();
}

int CVDatabase::Open(const CVString& path) {
  if (m_pDB) return 0;
  // A string with no buffer is passed as an empty name, so sqlite3_open16 never gets a null
  // pointer; SQLite then opens a private temporary database.
  static const unsigned short kEmpty[1] = {0};
  const unsigned short* p = path.GetData() ? path.GetData() : kEmpty;
  sqlite3* db = nullptr;
  int rc = sqlite3_open16(p, &db);
  if (rc != SQLITE_OK) {
    // SQLite hands out a handle even when opening fails; it must be closed.
    if (db) sqlite3_close(db);
    // m_pDB stays null on failure, so a later Open can try again.
    return rc;
  }
  m_pDB = db;
  return rc;
}

int CVDatabase::Close() {
  if (!m_pDB) return VDB_ERR_NOT_OPEN;
  int rc = sqlite3_close(m_pDB);
  if (rc != SQLITE_OK) {
    // A statement still open keeps the connection busy: let SQLite close it
    // when the last statement goes, so the handle is never leaked.
    rc = sqlite3_close_v2(m_pDB);
  }
  // The handle is forgotten in every case, so a second Close returns VDB_ERR_NOT_OPEN instead of
  // closing twice.
  m_pDB = nullptr;
  return rc;
}

bool CVDatabase::IsTableExist(const CVString& name) {
  if (!m_pDB || name.IsEmpty()) return false;
  CVStatement st;
  if (PrepareStatement(CVString(u"select [sql] from sqlite_master where [type] = 'table' and name = ?"), &st) !=
      SQLITE_OK)
    return false;
  st.BindText(1, name);
  CVResultSet rs;
  st.ExecQuery(&rs);
  // A table with that name is found only if the step produced a row. rs is declared after st, so
  // it is destroyed first and rewinds the statement before st finalizes it.
  return rs.IsAttached();
}

int CVDatabase::BeginTransaction() {
  if (!m_pDB) return SQLITE_MISUSE;
  return sqlite3_exec(m_pDB, "begin transaction", nullptr, nullptr, nullptr);
}

int CVDatabase::CommitTransaction() {
  if (!m_pDB) return SQLITE_MISUSE;
  return sqlite3_exec(m_pDB, "commit transaction", nullptr, nullptr, nullptr);
}

// SQLite's autocommit flag is 0 only inside a transaction, so this also turns false after SQLite
// rolls a transaction back on its own.
bool CVDatabase::InTransaction() const { return m_pDB && sqlite3_get_autocommit(m_pDB) == 0; }

int CVDatabase::PrepareStatement(const CVString& sql, CVStatement* statement) {
  if (sql.IsEmpty() || !statement) return 0;
  return statement->Prepare(this, sql);
}

// ---- CVStatement ------------------------------------------------------------

CVStatement::~CVStatement() {
  if (m_pStmt) Finalize();
}

int CVStatement::Prepare(CVDatabase* db, const CVString& sql) {
  if (!db || !db->m_pDB) return SQLITE_MISUSE;
  // Re-preparing finalizes the earlier statement first, and its bindings go with it.
  if (m_pStmt) Finalize();
  return sqlite3_prepare16_v2(db->m_pDB, sql.GetData(), -1, &m_pStmt, nullptr);
}

int CVStatement::Finalize() {
  if (!m_pStmt) return VDB_ERR_NO_STATEMENT;
  int rc = sqlite3_finalize(m_pStmt);
  m_pStmt = nullptr;
  return rc;
}

int CVStatement::BindText(int index, const CVString& text) {
  if (!m_pStmt) return SQLITE_MISUSE;
  // A string without a buffer binds SQL NULL, not empty text.
  if (!text.GetData()) return sqlite3_bind_null(m_pStmt, index);
  return sqlite3_bind_text16(m_pStmt, index, text.GetData(), -1, SQLITE_TRANSIENT);
}

int CVStatement::BindBlob(int index, const void* bytes, int length) {
  if (!m_pStmt) return SQLITE_MISUSE;
  // With no bytes, NULL is bound and length is ignored.
  if (!bytes) return sqlite3_bind_null(m_pStmt, index);
  return sqlite3_bind_blob(m_pStmt, index, bytes, length, SQLITE_TRANSIENT);
}

int CVStatement::ExecUpdate() {
  if (!m_pStmt) return 0;
  // Any step result other than done counts as failure, and the statement is then left unreset.
  if (sqlite3_step(m_pStmt) != SQLITE_DONE) return 0;
  sqlite3_reset(m_pStmt);
  return 1;
}

int CVStatement::ExecQuery(CVResultSet* rs) {
  if (!m_pStmt) return SQLITE_MISUSE;
  int rc = sqlite3_step(m_pStmt);
  // With no rows the step's SQLITE_DONE is returned and rs stays detached, which is what
  // IsTableExist tests.
  if (rc != SQLITE_ROW) return rc;
  // Rewinding here means the first Next on the result set yields the first row again, with the
  // bindings kept.
  rc = sqlite3_reset(m_pStmt);
  if (rs) rs->m_pStatement = this;
  return rc;
}

// ---- CVResultSet ------------------------------------------------------------

CVResultSet::~CVResultSet() {
  if (m_pStatement && m_pStatement->m_pStmt) sqlite3_reset(m_pStatement->m_pStmt);
  m_pStatement = nullptr;
}

int CVResultSet::Next() {
  if (!m_pStatement || !m_pStatement->m_pStmt) return 0;
  int rc = sqlite3_step(m_pStatement->m_pStmt);
  if (rc == SQLITE_ROW) return 1;
  // Rewinding at the end lets the statement run again; after an error it is left as it is.
  if (rc == SQLITE_DONE) sqlite3_reset(m_pStatement->m_pStmt);
  return 0;
}

int CVResultSet::GetCount() {
  if (!m_pStatement || !m_pStatement->m_pStmt) return 0;
  int n = 0;
  while (Next()) ++n;
  // GetCount consumes the rows. With 3 rows, Next returns 1 three times and then 0, and the rewind
  // lets a later Next start again from the first row.
  sqlite3_reset(m_pStatement->m_pStmt);
  return n;
}

int CVResultSet::GetInt(int column) {
  if (!m_pStatement || !m_pStatement->m_pStmt) return 0;
  return sqlite3_column_int(m_pStatement->m_pStmt, column);
}

void CVResultSet::GetString(int column, CVString& out) {
  if (!m_pStatement || !m_pStatement->m_pStmt) return;
  const void* text = sqlite3_column_text16(m_pStatement->m_pStmt, column);
  if (!text) {
    out.Empty();
    return;
  }
  // The text is copied up to its zero terminator.
  out = static_cast<const unsigned short*>(text);
}

void CVResultSet::GetBlob(int column, void* buffer, int& length) {
  if (!m_pStatement || !m_pStatement->m_pStmt) return;
  sqlite3_stmt* st = m_pStatement->m_pStmt;
  // Fetch the pointer before the size, as SQLite advises.
  const void* blob = sqlite3_column_blob(st, column);
  const int n = sqlite3_column_bytes(st, column);
  // A null or too small buffer copies nothing but still reports the size, so a caller can ask
  // first for the size. For example, a 10-byte blob with length 4 leaves the buffer alone and sets
  // length to 10.
  if (buffer && n <= length && blob && n > 0) std::memcpy(buffer, blob, static_cast<size_t>(n));
  length = n;
}

}  // namespace _zerva_vi
