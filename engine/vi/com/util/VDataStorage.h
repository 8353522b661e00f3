#pragma once
// The engine's store of named blobs, a component with two back-ends: "file"
// (a memory cache with an optional pair of cache files behind it) and
// "sqlite" (one key-and-blob table in a database file of its own, with an
// optional memory cache in front). Without a path and name either back-end
// is a memory-only store.

#include "engine/vi/com/util/GridDataCache.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vos/VString.h"
#include "engine/vi/vos/VTempl.h"
#include "engine/vi/vsi/VComponent.h"

namespace _zerva_vi {
class CVDatabase;
}

namespace _zerva_framework {

// Component and interface names of the storage.
extern const char16_t* const kDataStorageComponent;  // "zerva_base_datastorage_sqlite_0"
extern const char16_t* const kDataStorageFileIID;    // "zerva_base_datastorage_file_engine"
extern const char16_t* const kDataStorageSqliteIID;  // "zerva_base_datastorage_sqlite_engine"

// Owns a block handed out by GetData.
struct CVStoreBytes {
  unsigned char* data = nullptr;
  int length = 0;
  CVStoreBytes() = default;
  CVStoreBytes(const CVStoreBytes&) = delete;
  CVStoreBytes& operator=(const CVStoreBytes&) = delete;
  ~CVStoreBytes() {
    if (data) _zerva_vi::CVMem::Deallocate(data);
  }
};

// Keys are passed as CVString; a key of 32 units or more is replaced by the
// MD5 text of its UTF-16 units. Results are 1 for success and 0 for failure
// unless said otherwise. Blocks handed out by GetData are freed by the
// caller with CVMem::Deallocate.
class IVDataStorageInterface : public IVInterface {
 public:
  virtual int Open(const CVString& path, const CVString& name, const CVString& mode, int memCount, int fileCount,
                   int maxSize) = 0;
  // 0 when pending changes could not be committed (a full disk), or when
  // changes acknowledged since the store was opened were lost.
  virtual int Close() = 0;
  virtual int ReOpen() = 0;
  virtual int SetInt(const CVString& key, int value) = 0;
  virtual int SetUInt(const CVString& key, unsigned int value) = 0;
  virtual int SetString(const CVString& key, const CVString& value) = 0;
  virtual int SetShort(const CVString& key, short value) = 0;
  virtual int SetFloat(const CVString& key, float value) = 0;
  virtual int SetDouble(const CVString& key, double value) = 0;
  virtual int SetData(const CVString& key, const void* bytes, int length) = 0;
  virtual int GetInt(const CVString& key, int& value) = 0;
  virtual int GetUInt(const CVString& key, unsigned int& value) = 0;
  virtual int GetString(const CVString& key, CVString& value) = 0;
  virtual int GetShort(const CVString& key, short& value) = 0;
  virtual int GetFloat(const CVString& key, float& value) = 0;
  virtual int GetDouble(const CVString& key, double& value) = 0;
  virtual int GetData(const CVString& key, unsigned char*& data, int& length) = 0;
  // keys must be empty on entry.
  virtual int GetAllKeys(CVArray<CVString>& keys) = 0;
  virtual int IsExist(const CVString& key) = 0;
  virtual int Remove(const CVString& key) = 0;
  virtual int RemoveAll() = 0;
  virtual int Destroy() = 0;
  virtual int GetSize() = 0;
  virtual int GetCount() = 0;
  // A page of keys, oldest first / newest first.
  virtual int GetKeysAsc(CVArray<CVString>& keys, int offset, int limit) = 0;
  virtual int GetKeysDesc(CVArray<CVString>& keys, int offset, int limit) = 0;
  // 0 when the open transaction did not commit (a full disk: its changes
  // stay pending for the next try while SQLite keeps it open), or when
  // changes acknowledged since the store was opened or emptied were lost (a
  // transaction SQLite rolled back): that stays so until the store is opened
  // or emptied again. 1 when everything acknowledged is in the table.
  virtual int Commit() = 0;
  virtual int Update(const CVString& key, const void* bytes, int length) = 0;
};

class CVDataStorage final : public IVDataStorageInterface {
 public:
  CVDataStorage() = default;
  ~CVDataStorage();
  CVDataStorage(const CVDataStorage&) = delete;
  CVDataStorage& operator=(const CVDataStorage&) = delete;

  // The registry's creator: a new storage per call, typed by the interface name.
  static int CreateInstance(const CVString& iid, IVInterface** out);

  // Accepts only "file" and "sqlite".
  int SetEngineType(const CVString& type);
  // The key a store uses for key: empty when refused, MD5 text for long keys.
  static CVString NormalizeKey(const CVString& key);

  int QueryInterface(const CVString& iid, void** out) override;
  int Release() override;
  int AddRef() override;

  int Open(const CVString& path, const CVString& name, const CVString& mode, int memCount, int fileCount,
           int maxSize) override;
  int Close() override;
  int ReOpen() override;
  int SetInt(const CVString& key, int value) override;
  int SetUInt(const CVString& key, unsigned int value) override;
  int SetString(const CVString& key, const CVString& value) override;
  int SetShort(const CVString& key, short value) override;
  int SetFloat(const CVString& key, float value) override;
  int SetDouble(const CVString& key, double value) override;
  int SetData(const CVString& key, const void* bytes, int length) override;
  int GetInt(const CVString& key, int& value) override;
  int GetUInt(const CVString& key, unsigned int& value) override;
  int GetString(const CVString& key, CVString& value) override;
  int GetShort(const CVString& key, short& value) override;
  int GetFloat(const CVString& key, float& value) override;
  int GetDouble(const CVString& key, double& value) override;
  int GetData(const CVString& key, unsigned char*& data, int& length) override;
  int GetAllKeys(CVArray<CVString>& keys) override;
  int IsExist(const CVString& key) override;
  int Remove(const CVString& key) override;
  int RemoveAll() override;
  int Destroy() override;
  int GetSize() override;
  int GetCount() override;
  int GetKeysAsc(CVArray<CVString>& keys, int offset, int limit) override;
  int GetKeysDesc(CVArray<CVString>& keys, int offset, int limit) override;
  int Commit() override;
  int Update(const CVString& key, const void* bytes, int length) override;

 private:
  bool IsFile() const;
  bool IsSqlite() const;
  int CreateTable();
  int CommitOpenTransaction();
  void BeginOpenTransaction();
  // Notes a transaction of ours that SQLite rolled back (its changes lost).
  void CheckRolledBack();
  int DropSqliteStore();
  int Exec(const CVString& sql);
  int ExistsKey(const CVString& key);
  int KeysPage(CVArray<CVString>& keys, int offset, int limit, bool ascending);
  template <class T>
  int SetValue(const CVString& key, T value);
  template <class T>
  int GetValue(const CVString& key, T& value);

  _zerva_vi::CVRefCount m_nRef;
  CVString m_strPath;
  CGridDataCache* m_pFileCache = nullptr;
  CVString m_strTable;
  _zerva_vi::CVDatabase* m_pDB = nullptr;
  CGridDataCache* m_pFrontCache = nullptr;
  int m_nPending = 0;
  bool m_bInTransaction = false;  // the transaction begun by Open or RemoveAll is open
  bool m_bLost = false;           // acknowledged changes never reached the table
  CVString m_strEngine;
  CVString m_argPath, m_argName, m_argMode;
  int m_argMem = 0, m_argFile = 0, m_argMax = 0;
};

}  // namespace _zerva_framework
