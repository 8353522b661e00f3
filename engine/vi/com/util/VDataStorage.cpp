/*
 * Provides a keyed store of byte values behind one of two engines, chosen by the interface name at
 * creation. The "file" engine passes every call to a CGridDataCache with a memory part and, when
 * persistent, an index and a data file. The "sqlite" engine keeps an optional memory
 * CGridDataCache in front of a table in a .sdb database and writes inside a transaction begun at
 * Open, which Close, Commit and reads after enough changes commit. Keys of 32 or more units are
 * replaced by their MD5 digest, and typed values are stored as their raw bytes.
 */
#include "engine/vi/com/util/VDataStorage.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine/vi/com/util/VDatabase.h"
#include "engine/vi/vos/VMD5.h"
#include "engine/vi/vos/VMem.h"

namespace _zerva_framework {

using _zerva_vi::CVDatabase;
using _zerva_vi::CVMem;
using _zerva_vi::CVResultSet;
using _zerva_vi::CVStatement;

const char16_t* const kDataStorageComponent = u"zerva_base_datastorage_sqlite_0";
const char16_t* const kDataStorageFileIID = u"zerva_base_datastorage_file_engine";
const char16_t* const kDataStorageSqliteIID = u"zerva_base_datastorage_sqlite_engine";

namespace {

// Largest memCount or fileCount Open accepts; a negative count means this maximum.
constexpr int kMaxCount = 20480;
constexpr int kNoInterface = _zerva_vi::kVNoInterface;
// GetData commits the open transaction once this many inserts, deletes and updates are pending.
constexpr int kCommitEvery = 41;

// Table names reach the SQL text, so only plain identifiers are accepted.
bool IsPlainIdentifier(const CVString& name) {
  const int n = name.GetLength();
  // From 1 to 64 units of letters, underscore and digits, with no digit first: "tiles_2" passes,
  // "2tiles" and "a-b" do not.
  if (n == 0 || n > 64) return false;
  for (int i = 0; i < n; ++i) {
    const unsigned short c = name[i];
    const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    if (!(alpha || (digit && i > 0))) return false;
  }
  return true;
}

bool EnsureFolder(const CVString& path) {
  const std::string p = GridUtf8Path(path);
  if (p.empty()) return false;
  std::error_code ec;
  // An existing folder is accepted as is; otherwise it is created with any missing parents and
  // checked again.
  if (std::filesystem::is_directory(p, ec)) return true;
  std::filesystem::create_directories(p, ec);
  return std::filesystem::is_directory(p, ec);
}

bool RemoveFile(const CVString& path) {
  const std::string p = GridUtf8Path(path);
  // True only when the file existed and was removed.
  return !p.empty() && unlink(p.c_str()) == 0;
}

}  // namespace

// ---- component ----------------------------------------------------------------

CVDataStorage::~CVDataStorage() { Close(); }

int CVDataStorage::CreateInstance(const CVString& iid, IVInterface** out) {
  if (!out) return kNoInterface;
  // The interface name also picks the engine: the file IID gives "file", the sqlite IID gives
  // "sqlite".
  const bool file = iid.Compare(kDataStorageFileIID) == 0;
  const bool sqlite = iid.Compare(kDataStorageSqliteIID) == 0;
  if (!file && !sqlite) {
    *out = nullptr;
    return kNoInterface;
  }
  CVDataStorage* s = _zerva_vi::VNew<CVDataStorage>(1, __FILE__, __LINE__);
  if (!s) {
    *out = nullptr;
    return kNoInterface;
  }
  s->SetEngineType(CVString(file ? u"file" : u"sqlite"));
  // QueryInterface returns 0 with the reference it added; on any other result the new object is
  // deleted and out cleared.
  const int rc = s->QueryInterface(iid, reinterpret_cast<void**>(out));
  if (rc != 0) {
    _zerva_vi::VDelete(s);
    *out = nullptr;
  }
  return rc;
}

int CVDataStorage::QueryInterface(const CVString& iid, void** out) {
  if (!out) return kNoInterface;
  if (iid.Compare(kDataStorageFileIID) != 0 && iid.Compare(kDataStorageSqliteIID) != 0) return kNoInterface;
  AddRef();
  *out = static_cast<IVInterface*>(this);
  return 0;
}

int CVDataStorage::AddRef() { return m_nRef.AddRef(); }

int CVDataStorage::Release() {
  // Deletes the object when the last reference goes; its destructor closes the store.
  const int left = m_nRef.Release();
  if (left == 0) {
    _zerva_vi::VDelete(this);
    return 0;
  }
  return left;
}

int CVDataStorage::SetEngineType(const CVString& type) {
  if (type.Compare(u"file") != 0 && type.Compare(u"sqlite") != 0) return 0;
  m_strEngine = type;
  return 1;
}

bool CVDataStorage::IsFile() const { return m_strEngine.Compare(u"file") == 0; }
bool CVDataStorage::IsSqlite() const { return m_strEngine.Compare(u"sqlite") == 0; }

CVString CVDataStorage::NormalizeKey(const CVString& key) {
  const int n = key.GetLength();
  // Shorter keys are kept; keys of 32 or more units become a 32-character hex digest, which fits
  // the 32-unit key limit of CGridDataCache. A 40-unit key is hashed as 80 bytes.
  if (n < 32) return key;
  // The digest is taken over the UTF-16 units as little-endian bytes.
  std::string bytes(static_cast<size_t>(n) * 2, '\0');
  for (int i = 0; i < n; ++i) {
    bytes[2 * i] = static_cast<char>(key[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(key[i] >> 8);
  }
  char hex[33] = {0};
  _zerva_vi::MD5 md5;
  md5.HexDigest(hex, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned int>(bytes.size()));
  return CVString(hex);
}

// ---- open and close -------------------------------------------------------------

int CVDataStorage::Open(const CVString& path, const CVString& name, const CVString& mode, int memCount,
                        int fileCount, int maxSize) {
  // The arguments are kept before any check so that ReOpen repeats this exact call; Close then
  // drops whatever an earlier Open made.
  m_argPath = path;
  m_argName = name;
  m_argMode = mode;
  m_argMem = memCount;
  m_argFile = fileCount;
  m_argMax = maxSize;
  Close();

  // Only the "fifo" mode is accepted.
  if (mode.IsEmpty() || mode.Compare(u"fifo") != 0) return 0;
  if (!IsFile() && !IsSqlite()) return 0;
  if (memCount > kMaxCount || fileCount > kMaxCount) return 0;
  if (memCount < 0) memCount = kMaxCount;
  if (fileCount < 0) fileCount = kMaxCount;
  // A negative maxSize means the largest int.
  if (maxSize < 0) maxSize = 2147483647;

  // Files are used only with a path, a name and nonzero file count and size; without them the
  // store lives in memory and needs memCount above 0. path is joined to name with nothing between,
  // so it needs its own trailing separator.
  const bool persistent = !path.IsEmpty() && !name.IsEmpty() && fileCount != 0 && maxSize != 0;
  if (persistent) {
    if (!EnsureFolder(path)) return 0;
  } else if (memCount == 0) {
    return 0;
  }

  if (IsSqlite()) {
    // The memory front exists only when memCount is at least 1 and has no files of its own.
    if (memCount >= 1) {
      m_pFrontCache = new (std::nothrow) CGridDataCache();
      if (!m_pFrontCache || !m_pFrontCache->Init(CVString(), CVString(), memCount, 0, 0)) {
        Close();
        return 0;
      }
    }
    if (persistent) {
      // The name goes into SQL text as the table name, so it must be a plain identifier.
      if (!IsPlainIdentifier(name)) {
        Close();
        return 0;
      }
      m_strTable = name;
      m_strPath = path + name + u".sdb";
      m_pDB = new (std::nothrow) CVDatabase();
      if (!m_pDB || m_pDB->Open(m_strPath) != 0) {
        Close();
        return 0;
      }
      // An existing table is reused with its rows; a missing one is created with its key index.
      if (!m_pDB->IsTableExist(m_strTable) && !CreateTable()) {
        Close();
        return 0;
      }
      // Later changes stay in this transaction until a commit; if it cannot begin, each statement
      // runs on its own.
      BeginOpenTransaction();
    }
    // Also 1 for a sqlite store held only in memory.
    return 1;
  }

  m_pFileCache = new (std::nothrow) CGridDataCache();
  int ok = 0;
  if (m_pFileCache) {
    if (persistent) {
      m_strPath = path + name;
      // The files are path + name with ".idx" and ".dat"; counts and size go to the cache after
      // the defaults above.
      ok = m_pFileCache->Init(m_strPath + u".idx", m_strPath + u".dat", memCount, fileCount, maxSize);
    } else {
      m_strPath.Empty();
      ok = m_pFileCache->Init(CVString(), CVString(), memCount, 0, 0);
    }
  }
  if (!ok) {
    Close();
    return 0;
  }
  return 1;
}

// 0 when the statement cannot be prepared, else what ExecUpdate reports.
int CVDataStorage::Exec(const CVString& sql) {
  if (!m_pDB) return 0;
  CVStatement st;
  if (m_pDB->PrepareStatement(sql, &st) != 0) return 0;
  return st.ExecUpdate();
}

int CVDataStorage::CreateTable() {
  // Each step runs only if the one before succeeded. auto_vacuum takes effect only when set before
  // the database's first table is created, so it comes first.
  return Exec(CVString(u"PRAGMA auto_vacuum = 1;")) &&
         Exec(u"CREATE TABLE " + m_strTable + u" ( id INTEGER PRIMARY KEY AUTOINCREMENT,key varchar(64), value blob )") &&
         Exec(u"CREATE INDEX " + m_strTable + u"_idx_key" + u" ON " + m_strTable + u"( key )");
}

int CVDataStorage::Close() {
  int result = 1;
  if (m_pDB) {
    // A transaction SQLite already rolled back is detected first, so its pending changes count as
    // lost and the result becomes 0.
    CheckRolledBack();
    if ((m_nPending > 0 || m_bLost) && !CommitOpenTransaction()) result = 0;
    m_pDB->Close();
    delete m_pDB;
    m_pDB = nullptr;
  }
  // Reset so that a later Open or ReOpen starts with no pending or lost changes.
  m_nPending = 0;
  m_bInTransaction = false;
  m_bLost = false;
  delete m_pFrontCache;
  m_pFrontCache = nullptr;
  delete m_pFileCache;  // its destructor writes the index file
  m_pFileCache = nullptr;
  return result;
}

// A failed commit (a full disk) reports 0. While SQLite keeps the
// transaction open its changes stay pending for the next try; one that SQLite
// rolled back, here or in a failed statement before, lost them, and every
// commit says so until the store is opened or emptied again.
int CVDataStorage::CommitOpenTransaction() {
  CheckRolledBack();
  // Commits only when SQLite reports an open transaction; after a failed commit it checks again
  // whether SQLite rolled back.
  if (m_pDB->InTransaction() && m_pDB->CommitTransaction() != SQLITE_OK) {
    CheckRolledBack();
    return 0;
  }
  m_bInTransaction = false;
  m_nPending = 0;
  return m_bLost ? 0 : 1;
}

void CVDataStorage::BeginOpenTransaction() {
  // Records only whether this begin worked; CheckRolledBack compares it with SQLite's own state.
  m_bInTransaction = m_pDB->BeginTransaction() == SQLITE_OK;
}

void CVDataStorage::CheckRolledBack() {
  // Acts only when a transaction was begun here and SQLite now reports none, meaning SQLite ended
  // it on its own.
  if (!m_bInTransaction || m_pDB->InTransaction()) return;
  if (m_nPending > 0) m_bLost = true;
  m_bInTransaction = false;
  m_nPending = 0;
}

// Repeats the last Open with its arguments; Open closes the current store first.
int CVDataStorage::ReOpen() { return Open(m_argPath, m_argName, m_argMode, m_argMem, m_argFile, m_argMax); }

// ---- values ---------------------------------------------------------------------

int CVDataStorage::SetData(const CVString& rawKey, const void* bytes, int length) {
  const CVString key = NormalizeKey(rawKey);
  // The key is normalized before the empty check; a null value or one under 1 byte is refused.
  if (key.IsEmpty() || !bytes || length < 1) return 0;
  const auto* p = static_cast<const unsigned char*>(bytes);
  // The file engine writes through to its files.
  if (m_pFileCache) return m_pFileCache->SetData(key, p, static_cast<uint32_t>(length), true);
  if (!IsSqlite()) return 0;
  // The front copy lives only in memory (writeThrough false); the row below is the lasting copy.
  const int took = m_pFrontCache ? m_pFrontCache->SetData(key, p, static_cast<uint32_t>(length), false) : 0;
  int inserted = 0;
  if (m_pDB) {
    CVStatement st;
    // Each call adds a new row.
    if (m_pDB->PrepareStatement(u"INSERT INTO " + m_strTable + u" ( key, value )" + u"VALUES( ?, ? )", &st) == 0) {
      st.BindText(1, key);
      st.BindBlob(2, p, length);
      inserted = st.ExecUpdate();
      // Counted toward the commit made by GetData, Commit or Close.
      if (inserted) ++m_nPending;
    }
    // The front cache's copy is acknowledged but goes with the cache.
    if (!inserted && took) m_bLost = true;
  }
  // 1 when either the front cache or the table took the value.
  return inserted || took ? 1 : 0;
}

int CVDataStorage::GetData(const CVString& rawKey, unsigned char*& data, int& length) {
  // Outputs are cleared first, so a result of 0 always leaves data null and length 0.
  data = nullptr;
  length = 0;
  const CVString key = NormalizeKey(rawKey);
  if (key.IsEmpty()) return 0;
  uint32_t len = 0;
  if (m_pFileCache) {
    data = m_pFileCache->GetData(key, len);
    length = static_cast<int>(len);
    return data ? 1 : 0;
  }
  // A front-cache hit is returned without reading the table.
  if (m_pFrontCache) {
    data = m_pFrontCache->GetData(key, len);
    if (data) {
      length = static_cast<int>(len);
      return 1;
    }
  }
  if (!m_pDB) return 0;
  {
    CVStatement st;
    if (m_pDB->PrepareStatement(u"SELECT value FROM " + m_strTable + u" WHERE key = ?", &st) != 0) return 0;
    st.BindText(1, key);
    CVResultSet rs;
    st.ExecQuery(&rs);
    if (!rs.IsAttached() || !rs.Next()) return 0;
    int n = 0;
    // A first call with no buffer measures the blob; the second reads it, and a different count
    // frees the buffer and fails.
    rs.GetBlob(0, nullptr, n);
    if (n <= 0) return 0;
    // The caller frees the result with CVMem::Deallocate.
    auto* buf = static_cast<unsigned char*>(CVMem::Allocate(static_cast<unsigned int>(n), __FILE__, __LINE__));
    if (!buf) return 0;
    int got = n;
    rs.GetBlob(0, buf, got);
    if (got != n) {
      CVMem::Deallocate(buf);
      return 0;
    }
    data = buf;
    length = n;
  }
  // Pending changes are committed here once kCommitEvery have gathered; the read result does not
  // depend on it.
  if (m_nPending >= kCommitEvery) CommitOpenTransaction();
  return 1;
}

template <class T>
int CVDataStorage::SetValue(const CVString& key, T value) {
  // The value's bytes in host order: an int 1 on a little-endian host is stored as 01 00 00 00.
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  return SetData(key, bytes, static_cast<int>(sizeof(T)));
}

template <class T>
int CVDataStorage::GetValue(const CVString& key, T& value) {
  unsigned char* data = nullptr;
  int length = 0;
  if (!GetData(key, data, length)) return 0;
  // A longer value is accepted and only its first sizeof(T) bytes are read; a shorter one gives 0.
  // The buffer is freed either way.
  const bool fits = length >= static_cast<int>(sizeof(T));
  if (fits) std::memcpy(&value, data, sizeof(T));
  CVMem::Deallocate(data);
  return fits ? 1 : 0;
}

int CVDataStorage::SetInt(const CVString& key, int value) { return SetValue(key, value); }
int CVDataStorage::SetUInt(const CVString& key, unsigned int value) { return SetValue(key, value); }
int CVDataStorage::SetShort(const CVString& key, short value) { return SetValue(key, value); }
int CVDataStorage::SetFloat(const CVString& key, float value) { return SetValue(key, value); }
int CVDataStorage::SetDouble(const CVString& key, double value) { return SetValue(key, value); }
int CVDataStorage::GetInt(const CVString& key, int& value) { return GetValue(key, value); }
int CVDataStorage::GetUInt(const CVString& key, unsigned int& value) { return GetValue(key, value); }
int CVDataStorage::GetShort(const CVString& key, short& value) { return GetValue(key, value); }
int CVDataStorage::GetFloat(const CVString& key, float& value) { return GetValue(key, value); }
int CVDataStorage::GetDouble(const CVString& key, double& value) { return GetValue(key, value); }

int CVDataStorage::SetString(const CVString& key, const CVString& value) {
  if (value.IsEmpty()) return 0;
  // Two bytes per UTF-16 unit, no terminator: "ab" is stored as 4 bytes.
  return SetData(key, value.GetData(), value.GetLength() * 2);
}

int CVDataStorage::GetString(const CVString& key, CVString& value) {
  unsigned char* data = nullptr;
  int length = 0;
  if (!GetData(key, data, length)) return 0;
  // An odd last byte becomes a unit of its own with the appended 0 byte.
  const int units = (length + 1) / 2;
  CVString s;
  // With no units or no buffer, value becomes empty while the result is still 1.
  if (units > 0 && s.AllocBuffer(units)) {
    std::memset(s.GetBuffer(0), 0, static_cast<size_t>(units) * 2);
    std::memcpy(s.GetBuffer(0), data, static_cast<size_t>(length));
  }
  CVMem::Deallocate(data);
  // The text ends at its first 0 unit, as a terminated copy would.
  value = CVString(s.GetData());
  return 1;
}

int CVDataStorage::ExistsKey(const CVString& key) {
  // key must already be normalized; IsExist does that for outside callers.
  if (key.IsEmpty()) return 0;
  if (m_pFileCache) return m_pFileCache->IsExist(key);
  if (m_pFrontCache && m_pFrontCache->IsExist(key)) return 1;
  if (!m_pDB) return 0;
  CVStatement st;
  if (m_pDB->PrepareStatement(u"SELECT key FROM " + m_strTable + u" WHERE key = ?", &st) != 0) return 0;
  st.BindText(1, key);
  CVResultSet rs;
  st.ExecQuery(&rs);
  return rs.IsAttached() ? 1 : 0;
}

int CVDataStorage::IsExist(const CVString& key) { return ExistsKey(NormalizeKey(key)); }

int CVDataStorage::Remove(const CVString& rawKey) {
  const CVString key = NormalizeKey(rawKey);
  // A key that is not found gives 0 without touching any layer.
  if (!ExistsKey(key)) return 0;
  if (m_pFileCache) {
    // withFiles is true, so the entry leaves the files too.
    m_pFileCache->Remove(key, true);
    return 1;
  }
  if (m_pFrontCache) m_pFrontCache->Remove(key, false);
  int deleted = 0;
  if (m_pDB) {
    CVStatement st;
    // Deletes every row with this key.
    if (m_pDB->PrepareStatement(u"DELETE FROM " + m_strTable + u" WHERE key = ?", &st) == 0) {
      st.BindText(1, key);
      deleted = st.ExecUpdate();
      if (deleted) ++m_nPending;
    }
  }
  // 1 also when only the front cache was asked to drop the key.
  return deleted || m_pFrontCache ? 1 : 0;
}

int CVDataStorage::Update(const CVString& rawKey, const void* bytes, int length) {
  if (!bytes || length < 1) return 0;
  if (m_pFileCache) {
    // Checked first, so that a refused value does not cost the old one.
    if (NormalizeKey(rawKey).IsEmpty() || !m_pFileCache->CanStore(static_cast<uint32_t>(length))) return 0;
    // Remove may find nothing; SetData then simply adds the key.
    Remove(rawKey);
    return SetData(rawKey, bytes, length);
  }
  if (!m_pDB) return 0;
  const CVString key = NormalizeKey(rawKey);
  if (key.IsEmpty()) return 0;
  CVStatement st;
  // UPDATE adds no row for a key that has none.
  if (m_pDB->PrepareStatement(u"UPDATE " + m_strTable + u" SET value =  ?   WHERE key = ?", &st) != 0) return 0;
  st.BindBlob(1, bytes, length);
  st.BindText(2, key);
  if (!st.ExecUpdate()) return 0;
  ++m_nPending;
  return 1;
}

// ---- whole store ----------------------------------------------------------------

int CVDataStorage::RemoveAll() {
  if (m_pFileCache) return m_pFileCache->RemoveAll();
  if (!IsSqlite()) return 0;
  // The table is dropped and, with a database, made again empty inside a new transaction; if it
  // cannot be made, the store is closed.
  const int result = DropSqliteStore();
  if (m_pDB) {
    if (!CreateTable()) {
      Close();
      return 0;
    }
    BeginOpenTransaction();
  }
  return result;
}

int CVDataStorage::Destroy() {
  if (IsFile()) {
    // Closed first: closing writes the index file, which would otherwise reappear after the
    // removal.
    Close();
    // A memory-only store has no files and gives 0.
    if (m_strPath.IsEmpty()) return 0;
    const bool a = RemoveFile(m_strPath + u".idx");
    // Both removals are tried; 1 only when both files went.
    const bool b = RemoveFile(m_strPath + u".dat");
    return a && b ? 1 : 0;
  }
  if (!IsSqlite()) return 0;
  // The database file stays; only the table and the memory front are emptied.
  return DropSqliteStore();
}

// Empties the memory front and drops the table with its index (the open
// transaction ends with it); 1 when either step did something.
int CVDataStorage::DropSqliteStore() {
  int emptied = 0;
  if (m_pFrontCache) emptied = m_pFrontCache->RemoveAll();
  int dropped = 0;
  if (m_pDB) {
    dropped = Exec(u"DROP TABLE IF EXISTS " + m_strTable);
    Exec(u"DROP INDEX IF EXISTS " + m_strTable + u"_idx_key");
    m_nPending = 0;
    // Ends the transaction so the drop is kept; its result is not checked.
    m_pDB->CommitTransaction();
    // What was lost was to be emptied anyway.
    m_bInTransaction = false;
    m_bLost = false;
  }
  return dropped || emptied ? 1 : 0;
}

int CVDataStorage::GetSize() {
  // The cache's unsigned size is clamped to the int range.
  if (m_pFileCache) return static_cast<int>(std::min<unsigned int>(m_pFileCache->GetSize(), 0x7FFFFFFFu));
  if (!m_pDB) return 0;
  struct stat st;
  const std::string p = GridUtf8Path(m_strPath);
  if (p.empty() || stat(p.c_str(), &st) != 0) return 0;
  // Size of the .sdb file, clamped to the int range; 0 when it cannot be read.
  return st.st_size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(st.st_size);
}

int CVDataStorage::GetCount() {
  if (m_pFileCache) {
    CVArray<CVString> keys;
    // Counts the keys the cache lists.
    m_pFileCache->GetKeys(keys);
    return keys.GetSize();
  }
  if (!m_pDB) return 0;
  CVStatement st;
  if (m_pDB->PrepareStatement(u"SELECT count(*) FROM " + m_strTable, &st) != 0) return 0;
  CVResultSet rs;
  st.ExecQuery(&rs);
  // Rows in the table only; values held just in the memory front are not counted.
  return rs.IsAttached() && rs.Next() ? rs.GetInt(0) : 0;
}

int CVDataStorage::GetAllKeys(CVArray<CVString>& keys) {
  // keys must come in empty, else 0.
  if (keys.GetSize() != 0) return 0;
  if (m_pFileCache) return m_pFileCache->GetKeys(keys);
  if (!IsSqlite()) return 0;
  int fromTable = 0;
  if (m_pDB) {
    CVStatement st;
    if (m_pDB->PrepareStatement(u"SELECT key FROM " + m_strTable, &st) == 0) {
      CVResultSet rs;
      st.ExecQuery(&rs);
      while (rs.Next()) {
        CVString k;
        rs.GetString(0, k);
        keys.Add(k);
        fromTable = 1;
      }
    }
  }
  int fromCache = 0;
  if (m_pFrontCache) {
    CVArray<CVString> cached;
    m_pFrontCache->GetKeys(cached);
    for (int i = 0; i < cached.GetSize(); ++i) {
      fromCache = 1;
      bool seen = false;
      // Front-cache keys already listed from the table are skipped, with a linear search per key.
      for (int j = 0; j < keys.GetSize() && !seen; ++j) seen = keys[j] == cached[i];
      if (!seen) keys.Add(cached[i]);
    }
  }
  // 1 when either source listed at least one key.
  return fromTable || fromCache ? 1 : 0;
}

int CVDataStorage::KeysPage(CVArray<CVString>& keys, int offset, int limit, bool ascending) {
  if (m_pFileCache) {
    CVArray<CVString> all;  // most recent first
    m_pFileCache->GetKeys(all);
    const int n = all.GetSize();
    if (offset < 0 || limit < 0) return 0;
    if (offset >= n) return ascending ? 0 : keys.GetSize();
    if (ascending) {
      // all holds the newest first, so ascending walks it from the end: with 5 keys, offset 1 and
      // limit 2, i runs from 3 down to 2, the second and third oldest.
      const int last = n - offset - limit > 0 ? n - offset - limit : 0;
      for (int i = n - 1 - offset; i >= last; --i) keys.Add(all[i]);
    } else {
      // Descending with the same numbers takes all[1] and all[2]; a limit reaching past the end
      // stops at n.
      const int end = limit < n - offset ? offset + limit : n;  // no overflow for "all" limits
      for (int i = offset; i < end; ++i) keys.Add(all[i]);
    }
    // The count includes anything keys held before the call.
    return keys.GetSize();
  }
  if (!m_pDB) return 0;
  CVString tail;
  // Orders by row id, which follows insertion; SQLite reads a negative limit as no limit.
  tail.Format(ascending ? u" order by id asc LIMIT %d OFFSET %d " : u" order by id desc LIMIT %d OFFSET %d ", limit,
              offset);
  CVStatement st;
  if (m_pDB->PrepareStatement(u"SELECT key FROM " + m_strTable + tail, &st) != 0) return 0;
  CVResultSet rs;
  st.ExecQuery(&rs);
  int rows = 0;
  while (rs.Next()) {
    CVString k;
    rs.GetString(0, k);
    keys.Add(k);
    ++rows;
  }
  // Counts only the rows added by this call.
  return rows;
}

int CVDataStorage::GetKeysAsc(CVArray<CVString>& keys, int offset, int limit) {
  return KeysPage(keys, offset, limit, true);
}

int CVDataStorage::GetKeysDesc(CVArray<CVString>& keys, int offset, int limit) {
  return KeysPage(keys, offset, limit, false);
}

int CVDataStorage::Commit() {
  // 0 without a database, as for the file engine or a memory-only sqlite store.
  if (!m_pDB) return 0;
  return CommitOpenTransaction();
}

}  // namespace _zerva_framework
