#pragma once
// The user's search keywords, newest first, in memory and in "hotkey.dat" in
// the Documents folder. A keyword is trimmed of spaces, cut to 32 units and
// moved to the front when it is there already; at most 100 are kept.
//
// The file: a 64-byte header (bytes 02 06 00 62, the payload size as a
// little-endian u32, the u32 1010 when complete, 52 zero bytes) and then the
// entries, each a u16 unit count and its UTF-16 units. A save writes a
// temporary copy and renames it over the file, so a save cut short leaves
// the old history loadable. Not thread-safe: one thread at a time.
#include <optional>
#include <string>
#include <vector>

#include "engine/vi/vos/VString.h"
#include "engine/vi/vos/VTempl.h"

class ZMHistoryKeyWords {
 public:
  static constexpr int kMaxKeywords = 100;
  static constexpr int kMaxKeywordUnits = 32;
  static constexpr int kMaxMatches = 10;
  static constexpr unsigned kHeaderSize = 64;
  static constexpr unsigned kCompleteMark = 1010;

  // The path is fixed here; the file is not read until LoadKeyWordsHisMan.
  ZMHistoryKeyWords();
  ~ZMHistoryKeyWords();
  ZMHistoryKeyWords(const ZMHistoryKeyWords&) = delete;
  ZMHistoryKeyWords& operator=(const ZMHistoryKeyWords&) = delete;

  // Appends the file's entries to the list; a missing file is created empty
  // (true). False for a damaged header or a payload larger than the file,
  // with the list unchanged.
  bool LoadKeyWordsHisMan();
  // Writes the whole list into the existing file; false when there is none
  // or it cannot be replaced.
  bool SaveKeyWordsHisMan();
  // False for no or an empty keyword; otherwise true, whatever the save gave.
  bool AddHotKeywords(const std::optional<std::string>& keyword);
  // Empties the list; the save's answer.
  bool CleanHotKeywords();
  // Up to 10 keywords that begin with prefix (case-sensitive), newest first;
  // their number, or -1 for no prefix or no out.
  int GetHotKeywords(const std::optional<std::string>& prefix, std::vector<std::string>* out) const;

  const _zerva_vi::CVString& filePath() const { return m_historyKeyWordsFilePath; }
  const _zerva_vi::CVArray<_zerva_vi::CVString, _zerva_vi::CVString&>& keywords() const { return m_arrHotKeywords; }

 private:
  _zerva_vi::CVString m_historyKeyWordsFilePath;
  _zerva_vi::CVArray<_zerva_vi::CVString, _zerva_vi::CVString&> m_arrHotKeywords;
};
