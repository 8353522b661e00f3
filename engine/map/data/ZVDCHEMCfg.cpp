/*
 * Keeps the heat-map city list and the wifi log in memory and on disk. CZVDCHEMCfg::Load either
 * reads DVHotMap.cfg from the given root, or parses bytes it is handed and writes them to the root
 * stored by an earlier call. Both paths go through Parse, which converts UTF-8 to GBK, keeps the
 * version and replaces the records under the mutex that IsSupported also takes. CZVDCWifilog loads
 * a JSON array of ids, and Save rewrites that whole file from memory.
 */
#include "engine/map/data/ZVDCHEMCfg.h"

#include <cstdio>
#include <string>
#include <vector>

#include "engine/map/data/ZVDCFileUtil.h"
#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vsi/VFile.h"

namespace _zerva_framework {

using _zerva_vi::cJSON;
using _zerva_vi::CVMutexLock;
using _zerva_vi::CVRect;
using _zerva_vi::CVString;

namespace {

constexpr const char16_t* kHotMapFile = u"DVHotMap.cfg";
constexpr const char16_t* kWifilogFile = u"DVWifilog.cfg";

}  // namespace

// ------------------------------------------------------------------ record

int CZVDCHEMCfgRecord::Read(const cJSON* object) {
  // Fields are read into a scratch record and copied in only when all six are present, so a bad
  // item never leaves this record half changed.
  CZVDCHEMCfgRecord r;
  if (!ZVDCNumber(object, "i", &r.m_nCode) || !ZVDCText(object, "n", r.m_strName) ||
      !ZVDCNumber(object, "bl", &r.m_rcBound.left) || !ZVDCNumber(object, "bt", &r.m_rcBound.top) ||
      !ZVDCNumber(object, "br", &r.m_rcBound.right) || !ZVDCNumber(object, "bb", &r.m_rcBound.bottom))
    return 0;
  *this = r;
  return 1;
}

int CZVDCHEMCfgRecord::IsSameName(const CVString& text) const {
  // An empty text never matches, not even a record whose own name is empty.
  return !text.IsEmpty() && text.Compare(m_strName) == 0 ? 1 : 0;
}

// --------------------------------------------------------------- city list

CZVDCHEMCfg::CZVDCHEMCfg() { m_mutex.Create(); }

CZVDCHEMCfg::~CZVDCHEMCfg() = default;

void CZVDCHEMCfg::Clear() {
  CVMutexLock lock(m_mutex);
  // The version and the pending block are reset together with the records, so IsSupported answers
  // 0 until the next successful Load.
  m_records.RemoveAll();
  m_nVersion = 0;
  m_pending.Free();
}

int CZVDCHEMCfg::GetCount() {
  CVMutexLock lock(m_mutex);
  return m_records.GetSize();
}

int CZVDCHEMCfg::Parse(const char* utf8, unsigned int length) {
  // Utf8ToAnsi takes an int length, so longer inputs are refused before the cast.
  if (length > 0x7FFFFFFFu) return 0;
  int size = 0;
  char* gbk = _zerva_vi::CVCMMap::Utf8ToAnsi(utf8, static_cast<int>(length), &size);
  if (!gbk) return 0;
  ZVDCJson json(gbk);
  // The GBK buffer is freed right after parsing, because nothing below reads it; the tree owned by
  // json holds what is needed.
  _zerva_vi::VDelete(gbk);
  const cJSON* root = json.Root();
  if (!root || root->type != _zerva_vi::cJSON_Object) return 0;
  int version = 0;
  if (!ZVDCNumber(root, "ver", &version)) return 0;
  // The version is stored before the city array is checked. A text with "ver" but no "cities"
  // array therefore returns 0 but keeps the new version.
  m_nVersion = version;
  const cJSON* cities = ZVDCMember(root, "cities", _zerva_vi::cJSON_Array);
  if (!cities) return 0;
  // The lock covers the clearing and the refilling, so IsSupported waits rather than seeing a
  // partly built list.
  CVMutexLock lock(m_mutex);
  m_records.RemoveAll();
  for (const cJSON* item = cities->child; item; item = item->next) {
    CZVDCHEMCfgRecord record;
    // Items that lack any field are skipped, and the parse still succeeds.
    if (record.Read(item)) m_records.Add(record);
  }
  return 1;
}

int CZVDCHEMCfg::Load(const CVString& root, const void* data, unsigned int length) {
  if (data && length >= 1) {
    if (!Parse(static_cast<const char*>(data), length)) return 0;
    // The bytes are saved as received, in UTF-8, and only after they parsed. This happens only
    // when an earlier call without data stored a root, and the write's result does not change the
    // return value.
    if (!m_strRoot.IsEmpty()) ZVDCWriteFile(ZVDCJoin(m_strRoot, CVString(kHotMapFile)), data, length);
    return 1;
  }
  m_strRoot = root;
  if (root.IsEmpty()) return 0;
  const CVString path = ZVDCJoin(root, CVString(kHotMapFile));
  std::vector<char> bytes;
  const int read = ZVDCReadStoredFile(path, bytes);
  // A missing file counts as success with no records. An empty or unreadable file gives 0.
  if (read != 1) return read < 0 ? 1 : 0;
  // size() - 1 leaves out the trailing 0 that ZVDCReadAll appends.
  return Parse(bytes.data(), static_cast<unsigned int>(bytes.size() - 1));
}

int CZVDCHEMCfg::IsSupported(const _zerva_vi::CVBundle* bundle) {
  if (!bundle) return 0;
  const int code = bundle->GetInt(CVString(u"code"));
  const CVString* name = bundle->GetString(CVString(u"name"));
  const CVRect rect(bundle->GetInt(CVString(u"left")), bundle->GetInt(CVString(u"top")),
                    bundle->GetInt(CVString(u"right")), bundle->GetInt(CVString(u"bottom")));
  CVMutexLock lock(m_mutex);
  for (int i = 0; i < m_records.GetSize(); ++i) {
    const CZVDCHEMCfgRecord& r = m_records[i];
    // Any one test is enough: an equal code, an equal non-empty name, or a bound sharing area with
    // the bundle's rectangle.
    if (r.m_nCode == code || (name && r.IsSameName(*name)) || ZVDCOverlaps(r.m_rcBound, rect)) return 1;
  }
  return 0;
}

// ---------------------------------------------------------------- wifi log

int CZVDCWifilog::Load(const CVString& root) {
  // Records are dropped first, so a failed load leaves an empty log.
  m_records.RemoveAll();
  m_strRoot = root;
  if (root.IsEmpty()) return 0;
  const CVString path = ZVDCJoin(root, CVString(kWifilogFile));
  std::vector<char> text;
  const int read = ZVDCReadStoredFile(path, text);
  if (read != 1) return read < 0 ? 1 : 0;
  ZVDCJson json(text.data());
  const cJSON* list = json.Root();
  if (!list || list->type != _zerva_vi::cJSON_Array) return 0;
  for (const cJSON* item = list->child; item; item = item->next) {
    CZVDCWifilogRecord record;
    // Items without a numeric "i" are skipped.
    if (ZVDCNumber(item, "i", &record.m_nId)) m_records.Add(record);
  }
  return 1;
}

int CZVDCWifilog::Save() {
  if (m_strRoot.IsEmpty()) return 0;
  // For example, ids 5 and 7 give "[\r\n{"i":5},\r\n{"i":7}\r\n]".
  std::string text = "[\r\n";
  for (int i = 0; i < m_records.GetSize(); ++i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "{\"i\":%d}", m_records[i].m_nId);
    text += buf;
    text += i + 1 < m_records.GetSize() ? ",\r\n" : "\r\n";
  }
  text += "]";
  // The terminating 0 is appended to the text and written as part of the file.
  text += '\0';
  return ZVDCWriteFile(ZVDCJoin(m_strRoot, CVString(kWifilogFile)), text.data(),
                       static_cast<unsigned int>(text.size()));
}

int CZVDCWifilog::ClearAndSave() {
  m_records.RemoveAll();
  return Save();
}

}  // namespace _zerva_framework
