/*
 * Implements the offline-traffic city list and the configuration aggregator's setup, command
 * routing and teardown. The traffic list is kept in most-recently-used order: AddRecord puts new
 * cities at the front, and FindCityForTile moves a hit to the front. Every mutating call except
 * Clear, and SetState or SetCheckCode with save 0, rewrites "offlinetraffic.cfg" in full through
 * Save. Init must run before Command, because it points the loaders at their folders; Release
 * empties the parts it owns and runs again from the destructor.
 */
#include "engine/map/data/ZVDCConfig.h"

#include <cstdio>
#include <string>

#include "engine/map/data/ZVDCFileUtil.h"
#include "engine/vi/vsi/VFile.h"

namespace _zerva_framework {

using _zerva_vi::CVFile;
using _zerva_vi::CVRect;
using _zerva_vi::CVString;

// ---------------------------------------------------- offline-traffic list

void CZVDCTrafficRecord::Clear() {
  m_nId = 0;
  m_strName.Empty();
  m_rcBound.SetRectEmpty();
  m_nState = 0;
  m_nFileVersion = 11;
  m_nGeneration = 0;
  m_strCheckCode.Empty();
}

// Returns the count before the call when the id is already listed. Otherwise it returns the count
// plus one if the save succeeds. The new record stays in memory even when the save fails. Example:
// 3 records and a new id that saves gives 4.
int CZVDCTrafficCfg::AddRecord(const CZVDCTrafficRecord& record) {
  const int count = m_records.GetSize();
  if (FindById(record.m_nId)) return count;
  m_records.InsertAt(0, record);
  return count + (Save() ? 1 : 0);
}

// Returns 0 for an unknown id. With save 0 it only changes memory and returns 1; otherwise it
// returns Save's result.
int CZVDCTrafficCfg::SetState(int state, uint32_t id, int save) {
  CZVDCTrafficRecord* r = FindById(id);
  if (!r) return 0;
  r->m_nState = state;
  return save ? Save() : 1;
}

int CZVDCTrafficCfg::SetCheckCode(const CVString& text, uint32_t id, int save) {
  CZVDCTrafficRecord* r = FindById(id);
  if (!r) return 0;
  r->m_strCheckCode = text;
  return save ? Save() : 1;
}

// Linear search; the pointer addresses an element of m_records, so any later insert or remove in
// the list can move it.
CZVDCTrafficRecord* CZVDCTrafficCfg::FindById(uint32_t id) {
  for (int i = 0; i < m_records.GetSize(); ++i)
    if (m_records[i].m_nId == id) return &m_records[i];
  return nullptr;
}

// An unknown id yields an empty string.
CVString CZVDCTrafficCfg::GetCheckCode(uint32_t id) {
  const CZVDCTrafficRecord* r = FindById(id);
  return r ? r->m_strCheckCode : CVString();
}

// Only the first record with the id is removed, and the file is rewritten even when no record
// matched.
int CZVDCTrafficCfg::Remove(uint32_t id) {
  for (int i = 0; i < m_records.GetSize(); ++i) {
    if (m_records[i].m_nId == id) {
      m_records.RemoveAt(i);
      break;
    }
  }
  return Save();
}

int CZVDCTrafficCfg::RemoveAll() {
  m_records.RemoveAll();
  return Save();
}

// Tiles are 16384 units wide at levels 10 to 15 and 8192 at 16 to 20. The products are taken in 64
// bits so large x or y cannot overflow. Example: level 12, x 3 gives left 49152 and right 65536.
// Records with id 0 never match, and the overlap test is strict, so a bound that only touches the
// tile edge does not count.
int CZVDCTrafficCfg::FindCityForTile(int level, int x, int y) {
  if (level < 6 || level > 20) return -1;
  if (level <= 9) return 0;
  const long long size = level <= 15 ? 16384 : 8192;
  const long long left = size * x, right = size * (static_cast<long long>(x) + 1);
  const long long bottom = size * y, top = bottom + size;
  for (int i = 0; i < m_records.GetSize(); ++i) {
    const CVRect& b = m_records[i].m_rcBound;
    if (m_records[i].m_nId == 0 || !(b.right > left && b.left < right && b.top > bottom && b.bottom < top)) continue;
    // Copied before RemoveAt, because the removal destroys the element that b refers to.
    const CZVDCTrafficRecord found = m_records[i];
    if (i > 0) {
      m_records.RemoveAt(i);
      m_records.InsertAt(0, found);
    }
    return static_cast<int>(found.m_nId);
  }
  return -1;
}

int CZVDCTrafficCfg::Save() {
  // Without a folder there is no place for the file (never the working
  // directory).
  if (m_strFolder.IsEmpty()) return 0;
  // Written by hand as a JSON array with CRLF line breaks: an empty list becomes "[\r\n]". Ids are
  // printed through an int cast.
  std::string text = "[\r\n";
  for (int i = 0; i < m_records.GetSize(); ++i) {
    const CZVDCTrafficRecord& r = m_records[i];
    if (i > 0) text += ",\r\n";
    char buf[256];
    std::snprintf(buf, sizeof buf, "{\"id\":%d,\"name\":\"", static_cast<int>(r.m_nId));
    text += buf;
    text += ZVDCJsonGbk(r.m_strName);
    std::snprintf(buf, sizeof buf, "\",\"left\":%d,\"top\":%d,\"right\":%d,\"bottom\":%d,\"flag\":%d,\"fv\":%d,\"gv\":%d,\"md5\":\"",
                  r.m_rcBound.left, r.m_rcBound.top, r.m_rcBound.right, r.m_rcBound.bottom, r.m_nState,
                  r.m_nFileVersion, r.m_nGeneration);
    text += buf;
    text += ZVDCJsonGbk(r.m_strCheckCode);
    text += "\"}";
  }
  text += m_records.GetSize() > 0 ? "\r\n]" : "]";
  return ZVDCWriteFile(ZVDCJoin(m_strFolder, CVString(u"offlinetraffic.cfg")), text.data(),
                       static_cast<unsigned int>(text.size()));
}

// -------------------------------------------------------------- aggregator

CZVDCConfig::CZVDCConfig() = default;

// Release clears the members, so destroying the object empties them without a separate call.
CZVDCConfig::~CZVDCConfig() { Release(); }

int CZVDCConfig::Init(const CVString& cfgDataRoot, const CVString& styleResPath, const CVString& vmpDataRoot,
                      const CVString& tmpDataRoot) {
  // Any empty folder refuses the whole setup before a directory is created or a file is read.
  // Directory creation results are not checked.
  if (cfgDataRoot.IsEmpty() || styleResPath.IsEmpty() || vmpDataRoot.IsEmpty() || tmpDataRoot.IsEmpty()) return 0;
  for (const CVString* folder : {&cfgDataRoot, &styleResPath, &vmpDataRoot, &tmpDataRoot})
    if (!CVFile::IsDirectoryExist(*folder)) CVFile::CreateDirectory(*folder);

  // A failed load falls back to an empty member, so Init still returns 1 with missing or broken
  // files.
  if (!m_version.Load(cfgDataRoot)) m_version.Clear();
  if (!m_directory.Load(cfgDataRoot)) m_directory.Clear();
  if (!m_hotcity.Load(cfgDataRoot)) m_hotcity.Clear();
  m_mapStyle.Init(styleResPath);
  m_resPack.Init(styleResPath);
  m_trafficStyle.Init(styleResPath);
  m_satelliteStyle.Init(styleResPath);
  if (!m_heatmap.Load(cfgDataRoot, nullptr, 0)) m_heatmap.Pending().Free();
  if (!m_wifilog.Load(vmpDataRoot)) m_wifilog.Clear();
  if (!m_userdat.Load(vmpDataRoot, cfgDataRoot)) m_userdat.Clear();
  // The offline-traffic list lives beside the offline packages.
  m_trafficCfg.SetFolder(vmpDataRoot);
  return 1;
}

// Unknown codes return 0; update and verify codes return their member's result unchanged.
int CZVDCConfig::Command(int code, void* in, void* out) {
  switch (code) {
    case kCfgCmdDirectoryUpdate: return m_directory.Update();
    case kCfgCmdHotcityUpdate: return m_hotcity.Update();
    case kCfgCmdMapStyleUpdate: return m_mapStyle.Update();
    case kCfgCmdTrafficStyleUpdate: return m_trafficStyle.Update();
    case kCfgCmdSatelliteStyleUpdate: return m_satelliteStyle.Update();
    case kCfgCmdGetDirectory:
      if (!out) return 0;
      *static_cast<CZVDCDirectory**>(out) = &m_directory;
      return 1;
    case kCfgCmdResPackVerify: return m_resPack.Verify();
    case kCfgCmdSatelliteBlock:
    case kCfgCmdHeatmapBlock: {
      const auto* block = static_cast<const tagZVDCBlockArg*>(in);
      // A missing argument, missing bytes or zero length is refused before either pending block is
      // touched.
      if (!block || !block->data || block->length < 1) return 0;
      CZVDCPendingBlock& target = code == kCfgCmdSatelliteBlock ? m_satelliteStyle.Pending() : m_heatmap.Pending();
      return target.Set(block->data, block->length);
    }
    case kCfgCmdHeatmapSupport: return m_heatmap.IsSupported(static_cast<const _zerva_vi::CVBundle*>(in));
    default: return 0;
  }
}

// Only the satellite style's pending block is freed here. The map and traffic styles and the
// resource pack are left as they are.
void CZVDCConfig::Release() {
  m_version.Clear();
  m_directory.Clear();
  m_hotcity.Clear();
  m_satelliteStyle.Pending().Free();
  m_heatmap.Clear();
  m_wifilog.Clear();
  {
    // The user data is cleared under its own lock, which the readers hold while they use it.
    _zerva_vi::CVMutexLock lock(m_userdat.GetLock());
    m_userdat.Clear();
  }
  m_trafficCfg.Clear();
}

}  // namespace _zerva_framework
