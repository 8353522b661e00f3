/*
 * Keeps two version tables for the downloadable configuration: held versions, read from and
 * written to DVVersion.cfg as a small JSON object, and announced versions, taken from the map
 * service's version answer. Load fills both tables from the file, so they start equal. ParseAnswer
 * replaces only the announced table and, when the answer carries one, the city list. Callers
 * change held entries with SetHeld and then call Save. The date slot is only ever announced and is
 * never written to the file.
 */
#include "engine/map/data/ZVDCVersion.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/map/data/ZVDCFileUtil.h"
#include "engine/map/data/ZVDUrlBuilder.h"
#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vsi/VFile.h"

namespace _zerva_framework {

using _zerva_vi::cJSON;
using _zerva_vi::CVArray;
using _zerva_vi::CVString;

namespace {

constexpr const char16_t* kVersionFile = u"DVVersion.cfg";

// File keys by index (the date is not stored).
const char* const kHeldKeys[kVerCount - 1] = {"d", "note", "c", "h", "maps", "itss", "doms", "v_rsc"};
const char* const kAnswerKeys[kVerCount] = {"v_dat",  "v_note", "v_cdx", "v_hot", "v_msty",
                                            "v_isty", "v_ssty", "v_rsc", "v_date"};

// Owns a GBK copy of a server answer.
struct GbkText {
  char* text = nullptr;
  ~GbkText() {
    if (text) _zerva_vi::VDelete(text);
  }
};

}  // namespace

void CZVDCVersion::Clear() {
  m_strFolder.Empty();
  std::memset(m_held, 0, sizeof m_held);
  std::memset(m_announced, 0, sizeof m_announced);
}

int CZVDCVersion::Load(const CVString& folder) {
  if (folder.IsEmpty()) return 0;
  std::memset(m_held, 0, sizeof m_held);
  std::memset(m_announced, 0, sizeof m_announced);
  m_strFolder = folder;

  const CVString path = ZVDCJoin(folder, CVString(kVersionFile));
  std::vector<char> text;
  const int read = ZVDCReadStoredFile(path, text);
  // A negative read writes a file of the zeroed versions and still counts as a successful load; an
  // empty or unparsable file returns 0 with both tables left at zero.
  if (read < 0) {
    Save();
    return 1;
  }
  if (read == 0) return 0;
  ZVDCJson json(text.data());
  if (!json.Root()) return 0;
  for (int i = 0; i < kVerCount - 1; ++i) ZVDCNumber(json.Root(), kHeldKeys[i], &m_held[i]);
  // Announced starts equal to held, so nothing looks outdated until an answer has been parsed.
  std::memcpy(m_announced, m_held, sizeof m_held);
  return 1;
}

int CZVDCVersion::Save() {
  if (m_strFolder.IsEmpty()) return 0;
  char text[256];
  // Keys are written by name, so their order here need not follow the enum; eight ints and the key
  // text fit well within the 256-byte buffer.
  const int n = std::snprintf(text, sizeof text,
                              "{\"d\":%d,\"note\":%d,\"maps\":%d,\"itss\":%d,\"doms\":%d,\"c\":%d,\"v_rsc\":%d,\"h\":%d}",
                              m_held[kVerData], m_held[kVerNote], m_held[kVerMapStyle], m_held[kVerTrafficStyle],
                              m_held[kVerSatelliteStyle], m_held[kVerDirectory], m_held[kVerResource],
                              m_held[kVerHotcity]);
  return ZVDCWriteFile(ZVDCJoin(m_strFolder, CVString(kVersionFile)), text, static_cast<unsigned int>(n));
}

int CZVDCVersion::MakeRequest(CZVDBMission& out, const CVString& cities, const CVString& versions) {
  out.Clear();
  out.m_nType = kMissionVersion;
  out.m_strName = u"DVVersion";
  CZVDUrlBuilder urls;
  urls.BuildVersion(out.m_strUrl, cities, versions);
  return 1;
}

int CZVDCVersion::ParseAnswer(const void* bytes, unsigned int length, CVArray<CZVDCUserdatElement>& out) {
  // The length must fit the int that the conversion takes.
  if (!bytes || length == 0 || length > 0x7FFFFFFFu) return -1;
  // The converted text is freed on every return below.
  GbkText gbk;
  int size = 0;
  gbk.text = _zerva_vi::CVCMMap::Utf8ToAnsi(static_cast<const char*>(bytes), static_cast<int>(length), &size);
  if (!gbk.text) return -1;
  ZVDCJson json(gbk.text);

  const cJSON* result = ZVDCMember(json.Root(), "result", _zerva_vi::cJSON_Object);
  int error = -1;
  if (!result || !ZVDCNumber(result, "error", &error) || error != 0) return -1;
  const cJSON* content = ZVDCMember(json.Root(), "content", _zerva_vi::cJSON_Object);
  if (!content) return -1;

  // The five style, directory and hot-city versions are required; data, note and resource stay 0
  // when absent. The date is read as unsigned and stored in an int slot.
  int values[kVerCount] = {0};
  for (int i : {kVerMapStyle, kVerTrafficStyle, kVerSatelliteStyle, kVerDirectory, kVerHotcity})
    if (!ZVDCNumber(content, kAnswerKeys[i], &values[i])) return -1;
  for (int i : {kVerData, kVerNote, kVerResource}) ZVDCNumber(content, kAnswerKeys[i], &values[i]);
  uint32_t date = 0;
  if (ZVDCNumberU32(content, kAnswerKeys[kVerDate], &date)) values[kVerDate] = static_cast<int>(date);

  const cJSON* extend = ZVDCMember(json.Root(), "extend", _zerva_vi::cJSON_Array);
  if (extend) {
    out.RemoveAll();
    out.SetSize(0, _zerva_vi::cJSON_GetArraySize(extend));
    for (const cJSON* item = extend->child; item; item = item->next) {
      // Each entry starts from a new element: a missing "ver" or "size" is 0,
      // never the previous city's.
      CZVDCUserdatElement e;
      if (!ZVDCNumberU32(item, "cityid", &e.m_nId)) continue;
      e.m_nVersion = 0;
      e.m_nSize = 0;
      ZVDCNumber(item, "ver", &e.m_nVersion);
      ZVDCNumber(item, "size", &e.m_nSize);
      out.Add(e);
    }
  }
  // This copy runs only after every check has passed, so a failed answer leaves the announced
  // versions unchanged.
  std::memcpy(m_announced, values, sizeof values);
  return 0;
}

}  // namespace _zerva_framework
