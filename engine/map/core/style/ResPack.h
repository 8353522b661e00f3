#pragma once
// Reader of the engine's resource pack ("RS" file): a 46-byte header, a JSON
// index of members and the member bytes back to back. The reader keeps the
// index only and opens the file anew for every member read, so it never
// holds the file open. It has no lock: its owner (the style data) is guarded
// by the style engine's mutex; MergeUpdate runs on the main thread.
//
// Every offset and length taken from a pack is checked against the file's
// size: an index that runs past the end fails Open, and a member whose bytes
// would lie past the end is left out of the index.
#include <cstdint>

#include "engine/vi/vos/VMapHash.h"
#include "engine/vi/vos/VString.h"

namespace _zerva_framework {

class CResPack {
 public:
  // Open results.
  enum { kOpenOk = 0, kOpenNoFile = 1, kOpenMalformed = 2, kOpenNoMemory = 3 };
  static constexpr unsigned int kHeaderSize = 46;

  CResPack();
  ~CResPack();
  CResPack(const CResPack&) = delete;
  CResPack& operator=(const CResPack&) = delete;

  // Stores the path first, whatever the outcome; an index held before is
  // dropped.
  int Open(const _zerva_vi::CVString& path);
  // The member's length, -1 when no member has that name.
  int GetFileLength(const _zerva_vi::CVString& name) const;
  // 1 when the member's first min(length, size) bytes were read into buffer;
  // 0 (buffer untouched) for an unknown name, an unreadable pack, or a pack
  // that no longer holds the member's bytes.
  int ReadFile(const _zerva_vi::CVString& name, void* buffer, int size) const;

  // Merges the partial pack at partPath into the full pack at fullPath and
  // writes the result to outPath; 1 when a new full pack is at outPath.
  // A partial pack that is not whole and well-formed is deleted and never
  // applied; a failed merge leaves no output behind.
  static int MergeUpdate(const _zerva_vi::CVString& fullPath, const _zerva_vi::CVString& partPath,
                         const _zerva_vi::CVString& outPath);

  const _zerva_vi::CVString& GetPath() const { return m_path; }
  // Moves the reader to another file of the same bytes (the caller copied it).
  void SetPath(const _zerva_vi::CVString& path) { m_path = path; }
  int GetMemberCount() const { return m_index.GetCount(); }
  // Items of "files" left out because they lacked a key or pointed past the
  // end of the file.
  int GetSkippedCount() const { return m_skipped; }
  uint32_t GetIndexLength() const { return m_indexLength; }
  uint32_t GetUpdateFlag() const { return m_updateFlag; }
  uint32_t GetVersion() const { return m_version; }
  uint32_t GetKind() const { return m_kind; }
  // Position of the first byte after the index.
  uint64_t DataStart() const { return uint64_t(kHeaderSize) + m_indexLength; }

  struct Entry {
    uint32_t offset;
    uint32_t length;
  };
  // The entry of a member, or null.
  const Entry* Find(const _zerva_vi::CVString& name) const;
  const _zerva_vi::CVMapStringToPtr& Index() const { return m_index; }

 private:
  void Reset();

  _zerva_vi::CVString m_path;
  _zerva_vi::CVMapStringToPtr m_index{10};
  Entry* m_entries = nullptr;
  uint32_t m_indexLength = 0;
  uint32_t m_updateFlag = 0;
  uint32_t m_version = 0;
  uint32_t m_kind = 0;
  int m_skipped = 0;
};

}  // namespace _zerva_framework
