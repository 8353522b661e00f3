#pragma once
// Bounded caches of keyed blobs: CGridDataCache keeps a fixed number of slots
// in memory in least-recently-used order; CGridDataFileCache keeps the same
// kind of entries on disk as an index file of 104-byte records and a data
// file of 2048-byte blocks, each value a chain of blocks.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/vi/vos/VString.h"
#include "engine/vi/vos/VTempl.h"
#include "engine/vi/vsi/VMutex.h"

namespace _zerva_framework {

using _zerva_vi::CVArray;
using _zerva_vi::CVString;

// Layout of the files.
enum : uint32_t {
  GRID_BLOCK_SIZE = 2048,
  GRID_RECORD_SIZE = 104,
  GRID_INDEX_HEADER = 64,
  GRID_KEY_UNITS = 32,
  GRID_FIRST_PAYLOAD = 1976,  // value bytes in the first block of a chain
  GRID_NEXT_PAYLOAD = 2040,   // value bytes in every further block
  GRID_INDEX_VERSION = 1010,  // written on a clean close; 0 while open
  GRID_CHAIN_END = 0xFFFFFFFFu,
};

// UTF-8 form of a path for the platform's file calls.
std::string GridUtf8Path(const CVString& s);

// Blocks that a value of len bytes occupies.
inline uint32_t GridBlocksFor(uint32_t len) { return static_cast<uint32_t>((uint64_t(len) + 2103) / 2040); }

// One entry of either cache; the slots and records are linked into a use
// list, most recently used at the front.
struct tagGridRecord {
  unsigned short key[GRID_KEY_UNITS + 1];  // 0-terminated; a full key has 32 units
  uint32_t firstBlock;
  unsigned char* value;
  uint32_t length;
  tagGridRecord* prev;
  tagGridRecord* next;
};

class CGridDataFileCache {
 public:
  CGridDataFileCache() { m_mutex.Create(); }
  ~CGridDataFileCache();
  CGridDataFileCache(const CGridDataFileCache&) = delete;
  CGridDataFileCache& operator=(const CGridDataFileCache&) = delete;

  // Loads the files; a missing, unclean or inconsistent pair is reset to an
  // empty one. Files that exist but cannot be opened for writing are left
  // untouched and the cache keeps no entries. False when the cache could not
  // be opened: no records, or new files that could not be written in full
  // (a full disk), which are removed again.
  bool Open(const CVString& indexPath, const CVString& dataPath, int recordCount, int maxSize);
  // Writes the index file (only when it is marked open) and frees the records.
  void Close();

  // 1 also when the key is held already; 0 when the value cannot be stored.
  int SetData(const unsigned short* key, const unsigned char* bytes, uint32_t length);
  // A newly allocated copy of the value (free with CVMem::Deallocate), or null.
  unsigned char* GetData(const unsigned short* key, uint32_t& length, uint32_t& firstBlock);
  int Remove(const unsigned short* key);
  int RemoveAll();
  int IsExist(const unsigned short* key) const;
  int GetCount() const { return static_cast<int>(m_nHeld); }
  // Keys from the most recently used; keys must be empty (else 0); 0 when none.
  int GetKeys(CVArray<CVString>& keys) const;
  unsigned int GetSize();

  // True when a value of len bytes can ever fit the data file.
  bool CanHold(uint32_t length) const;

 private:
  using Map = std::unordered_map<std::u16string, tagGridRecord*>;

  bool ResetFiles();
  bool LoadFiles();
  bool CheckChains(uint32_t fileBlocks);
  int OpenDataFile();
  void CloseFds();
  void ClearState();
  void LinkInOrder();
  void MoveToFront(tagGridRecord* r);
  void MoveToBack(tagGridRecord* r);
  bool ReleaseRecord(tagGridRecord* r, std::vector<uint32_t>& into);
  bool Allocate(uint32_t k);
  bool ReadBlock(uint32_t block);
  bool WriteBlock(uint32_t block);
  bool BlockInFile(uint32_t block) const;
  void DropUnwrittenBlocks();

  _zerva_vi::CVMutex m_mutex;
  CVString m_indexPath;
  CVString m_dataPath;
  std::string m_indexUtf8;
  std::string m_dataUtf8;
  Map m_map;
  std::vector<tagGridRecord> m_records;
  uint32_t m_nHeld = 0;
  tagGridRecord* m_pFront = nullptr;
  tagGridRecord* m_pBack = nullptr;
  uint32_t m_nMaxBlocks = 0;
  uint32_t m_nFileBlocks = 0;  // blocks in the data file
  int m_dataFd = -1;
  bool m_bOpen = false;
  bool m_bLocked = false;  // files present but not writable: never touched
  std::vector<uint32_t> m_freeList;
  unsigned char m_block[GRID_BLOCK_SIZE];
};

class CGridDataCache {
 public:
  CGridDataCache() { m_mutex.Create(); }
  ~CGridDataCache();
  CGridDataCache(const CGridDataCache&) = delete;
  CGridDataCache& operator=(const CGridDataCache&) = delete;

  int Init(const CVString& indexPath, const CVString& dataPath, int memCount, int fileCount, int maxSize);
  // Keys longer than 32 units are refused.
  int SetData(const CVString& key, const unsigned char* bytes, uint32_t length, bool writeThrough);
  // A newly allocated copy (free with CVMem::Deallocate), or null and length 0.
  unsigned char* GetData(const CVString& key, uint32_t& length);
  int IsExist(const CVString& key);
  int Remove(const CVString& key, bool withFiles);
  int RemoveAll();
  unsigned int GetSize();
  int GetKeys(CVArray<CVString>& keys);
  void Release();
  // False when a value of length bytes would be refused by the files.
  bool CanStore(uint32_t length);

  bool IsInitialized() const { return m_bInit; }
  bool HasFileCache() const { return m_pFile != nullptr; }

 private:
  using Map = std::unordered_map<std::u16string, tagGridRecord*>;

  tagGridRecord* Touch(const std::u16string& key);
  void PushFront(const std::u16string& key, unsigned char* value, uint32_t length, uint32_t firstBlock);
  void LinkInOrder();
  void Unlink(tagGridRecord* r);

  _zerva_vi::CVMutex m_mutex;
  Map m_map;
  std::vector<tagGridRecord> m_slots;
  tagGridRecord* m_pFront = nullptr;
  tagGridRecord* m_pBack = nullptr;
  CGridDataFileCache* m_pFile = nullptr;
  bool m_bInit = false;
};

}  // namespace _zerva_framework
