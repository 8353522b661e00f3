/*
 * Manages the list of downloaded city packages in DVUserdat.cfg, each record pairing a local and a
 * server element with a bound. Load reads the JSON array, drops records that are marked complete
 * but whose package file is missing, and saves the result. When the list is absent, empty or not a
 * non-empty array, Rebuild scans the folder's ".dat" files and checks each header's format and
 * sampled digest. It then looks each city up in the directory from the configuration folder and
 * writes a fresh list. Removing or pausing records saves the whole file again.
 */
#include "engine/vi/vos/VSaturate.h"
#include "engine/map/data/ZVDCUserdat.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/map/data/ZVDCDirectory.h"
#include "engine/map/data/ZVDCFileUtil.h"
#include "engine/map/data/ZVDUrlBuilder.h"
#include "engine/vi/vsi/VFile.h"

namespace _zerva_framework {

using _zerva_vi::cJSON;
using _zerva_vi::CVArray;
using _zerva_vi::CVFile;
using _zerva_vi::CVRect;
using _zerva_vi::CVString;

namespace {

constexpr const char16_t* kUserdatFile = u"DVUserdat.cfg";
constexpr unsigned int kPackageHeader = 256;

// Reads the little-endian 32-bit word at p, in the byte order used by the package header.
uint32_t U32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Keys are the side letter followed by a field letter, so side 'l' reads "li", "ln" and so on, and
// 's' reads "si", "sn" and so on. All twelve must be present with the right kind. && stops at the
// first missing key, which can leave e partly filled.
int ReadElement(const cJSON* o, char side, CZVDCUserdatElement& e) {
  auto key = [side](char k) { return std::string{side, k}; };
  return ZVDCNumberU32(o, key('i').c_str(), &e.m_nId) && ZVDCText(o, key('n').c_str(), e.m_strName) &&
         ZVDCText(o, key('p').c_str(), e.m_strP) && ZVDCText(o, key('h').c_str(), e.m_strH) &&
         ZVDCNumber(o, key('l').c_str(), &e.m_nLevel) && ZVDCNumberU32(o, key('x').c_str(), &e.m_nX) &&
         ZVDCNumberU32(o, key('y').c_str(), &e.m_nY) && ZVDCNumber(o, key('v').c_str(), &e.m_nVersion) &&
         ZVDCNumber(o, key('s').c_str(), &e.m_nSize) && ZVDCNumber(o, key('r').c_str(), &e.m_nRatio) &&
         ZVDCNumber(o, key('u').c_str(), &e.m_nUpdate) && ZVDCNumber(o, key('d').c_str(), &e.m_nStatus);
}

// The three text fields come first, then the numbers, each pair ending in a comma. ToJson appends
// the bound after both sides, so the trailing comma is always followed by a key.
void WriteElement(std::string& s, char side, const CZVDCUserdatElement& e) {
  const char texts[3] = {'n', 'p', 'h'};
  const CVString* values[3] = {&e.m_strName, &e.m_strP, &e.m_strH};
  for (int i = 0; i < 3; ++i) {
    s += '"';
    s += side;
    s += texts[i];
    s += "\":\"";
    s += ZVDCJsonGbk(*values[i]);
    s += "\",";
  }
  char buf[256];
  // Ids are printed through int, so an id above 2147483647 is written as a negative number. On
  // load, ZVDCNumberU32 wraps it back to the same 32 bits.
  std::snprintf(buf, sizeof buf,
                "\"%ci\":%d,\"%cl\":%d,\"%cx\":%lu,\"%cy\":%lu,\"%cv\":%d,\"%cs\":%d,\"%cr\":%d,\"%cu\":%d,\"%cd\":%d,",
                side, static_cast<int>(e.m_nId), side, e.m_nLevel, side, static_cast<unsigned long>(e.m_nX), side,
                static_cast<unsigned long>(e.m_nY), side, e.m_nVersion, side, e.m_nSize, side, e.m_nRatio, side,
                e.m_nUpdate, side, e.m_nStatus);
  s += buf;
}

// Package names may be empty in a record; a non-empty one must be a plain
// file name.
bool UsableName(const CVString& p) { return p.IsEmpty() || ZVDCIsSafeFileName(p); }

}  // namespace

void CZVDCUserdatElement::Clear() {
  m_nId = 0;
  m_strName.Empty();
  m_strP.Empty();
  m_strH.Empty();
  m_nLevel = 0;
  m_nX = 0;
  m_nY = 0;
  m_nVersion = 0;
  m_nSize = -1;
  m_nRatio = 0;
  m_nUpdate = 0;
  m_nStatus = -1;
}

// ------------------------------------------------------------------ record

CZVDCUserdatRecord::CZVDCUserdatRecord() : m_nFormat(kUserdatFormat) {}

int CZVDCUserdatRecord::LoadFromJson(const cJSON* object) {
  if (!object || object->type != _zerva_vi::cJSON_Object) return 0;
  // The record is parsed into a scratch copy, so *this changes only when every required key reads
  // and both package names pass.
  CZVDCUserdatRecord r;
  if (!ReadElement(object, 'l', r.m_local) || !ReadElement(object, 's', r.m_server) ||
      !ZVDCNumber(object, "bl", &r.m_rcBound.left) || !ZVDCNumber(object, "bt", &r.m_rcBound.top) ||
      !ZVDCNumber(object, "br", &r.m_rcBound.right) || !ZVDCNumber(object, "bb", &r.m_rcBound.bottom))
    return 0;
  // "fm" is optional. When it is absent, the scratch record keeps the kUserdatFormat set by its
  // constructor.
  ZVDCNumber(object, "fm", &r.m_nFormat);
  // A non-empty package name with a separator, "..", a leading dot or a control character rejects
  // the whole record.
  if (!UsableName(r.m_local.m_strP) || !UsableName(r.m_server.m_strP)) return 0;
  *this = r;
  return 1;
}

std::string CZVDCUserdatRecord::ToJson() const {
  std::string s = "{";
  WriteElement(s, 'l', m_local);
  WriteElement(s, 's', m_server);
  char buf[128];
  // The " }" closes the object opened by the "{" in s, after the four bound keys.
  std::snprintf(buf, sizeof buf, "\"bl\":%ld,\"bt\":%ld,\"br\":%ld,\"bb\":%ld }", static_cast<long>(m_rcBound.left),
                static_cast<long>(m_rcBound.top), static_cast<long>(m_rcBound.right),
                static_cast<long>(m_rcBound.bottom));
  s += buf;
  return s;
}

int CZVDCUserdatRecord::MakeMission(CZVDBMission& out, int kind) const {
  // Only a record of the current format, asked with kind 1 and holding a safe local package name,
  // yields a mission.
  if (m_nFormat != kUserdatFormat || kind != 1 || !ZVDCIsSafeFileName(m_local.m_strP)) return 0;
  out.Clear();
  out.m_nType = kMissionCityPackage;
  out.m_strName = m_local.m_strP;
  CZVDUrlBuilder urls;
  // A local element flagged for update sends its held version; any other sends "0".
  urls.BuildVCity(out.m_strUrl, ZVDCDecimal(m_local.m_nId),
                  m_local.m_nUpdate ? ZVDCDecimal(m_local.m_nVersion) : CVString(u"0"));
  return 1;
}

int CZVDCUserdatRecord::AppendMission(CVArray<CZVDBMission>& missions) const {
  CZVDBMission mission;
  if (!MakeMission(mission, 1)) return 0;
  missions.Add(mission);
  return 1;
}

int CZVDCUserdatRecord::DeleteFiles(const CVString& folder, int kind) const {
  if (folder.IsEmpty() || m_local.m_strP.IsEmpty()) return 0;
  if (!ZVDCIsSafeFileName(m_local.m_strP)) return 0;
  if (m_nFormat == kUserdatFormat && (kind == 0 || kind == 1)) {
    // The partial, finished and installed files of the package are removed in that order. The
    // results are not used, so an absent file does not stop the rest.
    for (const char16_t* tail : {u".dat_seg", u".dat_svc", u".dat"})
      CVFile::Remove(ZVDCJoin(folder, m_local.m_strP + tail));
  }
  // Returns 1 once the name passes, even when the format or kind let nothing be deleted.
  return 1;
}

int CZVDCUserdatRecord::RefreshFlags() {
  if (m_nFormat != kUserdatFormat) return 0;
  // A complete package always shows 100 percent.
  if (m_local.m_nStatus == kUserdatComplete) m_local.m_nRatio = 100;
  // The update flag is set whenever the two versions differ, in either direction.
  m_local.m_nUpdate = m_local.m_nVersion != m_server.m_nVersion ? 1 : 0;
  return 1;
}

// -------------------------------------------------------------- user data

CZVDCUserdat::CZVDCUserdat() { m_lock.Create(); }

CZVDCUserdat::~CZVDCUserdat() { m_records.RemoveAll(); }

int CZVDCUserdat::Load(const CVString& folder, const CVString& cfgFolder) {
  // Both folders are required, although the second is only used if the list must be rebuilt.
  if (folder.IsEmpty() || cfgFolder.IsEmpty()) return 0;
  m_strFolder = folder;
  m_records.RemoveAll();

  const CVString path = ZVDCJoin(folder, CVString(kUserdatFile));
  std::vector<char> text;
  {
    CVFile file;
    if (file.Open(path, _zerva_vi::kVFileRead)) {
      // A file of 0 or 1 byte is deleted and treated like no file, which leads to Rebuild below.
      if (file.GetLength() > 1) {
        if (!ZVDCReadAll(file, text)) text.clear();
      } else {
        file.Close();
        CVFile::Remove(path);
      }
    }
  }
  // No text means no root, which also sends the load to Rebuild.
  ZVDCJson json(text.empty() ? nullptr : text.data());
  const cJSON* root = json.Root();
  // An empty array rebuilds too. The "[\r\n]" left by RemoveAll is therefore followed by a folder
  // scan on the next load.
  if (!root || root->type != _zerva_vi::cJSON_Array || !root->child) return Rebuild(cfgFolder);

  CVArray<CVString> files;
  // The ".dat" names are listed once here and then searched for each complete record.
  CVFile::GetDirFiles(folder, CVString(u".dat"), files);
  for (const cJSON* item = root->child; item; item = item->next) {
    CZVDCUserdatRecord record;
    if (!record.LoadFromJson(item)) continue;
    // Only complete records need "<package>.dat" to be present; records still loading or paused
    // are kept without it.
    if (record.m_local.m_nStatus == kUserdatComplete) {
      const CVString name = record.m_local.m_strP + u".dat";
      bool present = false;
      for (int i = 0; i < files.GetSize() && !present; ++i) present = files[i] == name;
      if (!present) continue;
    }
    m_records.Add(record);
  }
  // Saving here writes back the filtered list, so items that failed to parse and complete records
  // without a package leave the file.
  return Save();
}

int CZVDCUserdat::Rebuild(const CVString& cfgFolder) {
  if (m_strFolder.IsEmpty() || cfgFolder.IsEmpty()) return 0;
  m_records.RemoveAll();
  // The old list file is deleted before the scan, so a rebuild that ends early leaves no list
  // file.
  CVFile::Remove(ZVDCJoin(m_strFolder, CVString(kUserdatFile)));

  CVArray<CVString> files;
  // Finding no ".dat" file, or failing to load the directory, ends the rebuild with 0 and no
  // records.
  if (CVFile::GetDirFiles(m_strFolder, CVString(u".dat"), files) < 1) return 0;
  CZVDCDirectory directory;
  if (!directory.Load(cfgFolder)) return 0;

  for (int i = 0; i < files.GetSize(); ++i) {
    CVFile file;
    if (!file.Open(ZVDCJoin(m_strFolder, files[i]), _zerva_vi::kVFileRead)) continue;
    const unsigned int length = file.GetLength();
    unsigned char head[kPackageHeader];
    // Files shorter than the 256-byte header, or whose header cannot be read, are skipped.
    if (length < kPackageHeader || !ZVDCReadAt(file, 0, head, kPackageHeader)) continue;
    // The u32 at 56 must equal kUserdatFormat.
    if (U32(head + 56) != static_cast<uint32_t>(kUserdatFormat)) continue;
    char digest[33];
    // The first 32 header bytes must equal the MD5 text of everything from offset 32 on, sampled
    // above 1048576 bytes.
    if (!ZVDCSampledDigest(file, 32, digest) || std::memcmp(digest, head, 32) != 0) continue;
    // The id at 52 must name a directory city with a safe package name.
    const CZVDCDirectoryRecord* city = directory.FindById(U32(head + 52));
    if (!city || !ZVDCIsSafeFileName(city->m_strP)) continue;

    CZVDCUserdatRecord record;
    CZVDCUserdatElement& e = record.m_local;
    e.m_nId = city->m_nId;
    e.m_strName = city->m_strName;
    e.m_strP = city->m_strP;
    e.m_strH = city->m_strH;
    e.m_nLevel = city->m_nLevel;
    e.m_nX = static_cast<uint32_t>(city->m_nX);
    e.m_nY = static_cast<uint32_t>(city->m_nY);
    // The version comes from the package header, not from the directory.
    e.m_nVersion = static_cast<int>(U32(head + 60));
    // The size is the package file's byte length.
    e.m_nSize = static_cast<int>(length);
    e.m_nRatio = 100;
    e.m_nUpdate = 0;
    e.m_nStatus = kUserdatComplete;
    // The bound words are read at 96, 100, 104 and 108, in the order left, bottom, right, top.
    record.m_rcBound.left = static_cast<int>(U32(head + 96));
    record.m_rcBound.bottom = static_cast<int>(U32(head + 100));
    record.m_rcBound.right = static_cast<int>(U32(head + 104));
    record.m_rcBound.top = static_cast<int>(U32(head + 108));
    // The server element copies the local one, so RefreshFlags finds equal versions and sets no
    // update.
    record.m_server = e;
    m_records.Add(record);
  }
  return Save();
}

int CZVDCUserdat::Save() {
  if (m_strFolder.IsEmpty()) return 0;
  std::string text = "[\r\n";
  for (int i = 0; i < m_records.GetSize(); ++i) {
    if (i > 0) text += ",\r\n";
    text += m_records[i].ToJson();
  }
  // An empty list is written as "[\r\n]", and two records as "[\r\n{...},\r\n{...}\r\n]".
  text += m_records.GetSize() > 0 ? "\r\n]" : "]";
  return ZVDCWriteFile(ZVDCJoin(m_strFolder, CVString(kUserdatFile)), text.data(),
                       static_cast<unsigned int>(text.size()));
}

int CZVDCUserdat::QueryPackages(int level, const CVRect* rect, int mode, CVArray<CVString>& out) {
  // A null or empty rectangle gives 0 and leaves out untouched.
  if (!rect || rect->IsRectEmpty()) return 0;
  for (int i = 0; i < m_records.GetSize(); ++i) {
    const CZVDCUserdatRecord& r = m_records[i];
    if (r.m_nFormat != kUserdatFormat || !ZVDCOverlaps(r.m_rcBound, *rect) ||
        !ZVDCIsSafeFileName(r.m_local.m_strP))
      continue;
    // At level 11 and above, overlapping city packages are listed in mode 1 only, and the country
    // package is left out. Below 11, only the country package is listed, and the scan stops at the
    // first one found.
    if (level >= 11) {
      if (r.m_local.m_nId != kUserdatCountryId && mode == 1) out.Add(r.m_local.m_strP);
    } else if (r.m_local.m_nId == kUserdatCountryId) {
      out.Add(r.m_local.m_strP);
      break;
    }
  }
  // out is not cleared first, so names already in it also make the result 1.
  return out.GetSize() > 0 ? 1 : 0;
}

int CZVDCUserdat::PauseActive() {
  int changed = 0;
  for (int i = 0; i < m_records.GetSize(); ++i) {
    int& status = m_records[i].m_local.m_nStatus;
    // Loading and waiting packages become paused, and the file is saved only when at least one
    // changed.
    if (status == kUserdatLoading || status == kUserdatWaiting) {
      status = kUserdatPaused;
      changed = 1;
    }
  }
  if (changed) Save();
  return changed;
}

int CZVDCUserdat::GetIdVersionLists(CVString& ids, CVString& versions) {
  for (int i = 0; i < m_records.GetSize(); ++i) {
    // Ids and versions go into two comma-separated lists in the same record order, extending any
    // text already given. For example, empty arguments and ids 131 and 289 give "131,289".
    if (!ids.IsEmpty()) ids += u",";
    ids += ZVDCDecimal(m_records[i].m_local.m_nId);
    if (!versions.IsEmpty()) versions += u",";
    versions += ZVDCDecimal(m_records[i].m_local.m_nVersion);
  }
  return m_records.GetSize() > 0 ? 1 : 0;
}

CZVDCUserdatRecord* CZVDCUserdat::FindById(uint32_t id) {
  for (int i = 0; i < m_records.GetSize(); ++i)
    if (m_records[i].m_local.m_nId == id) return &m_records[i];
  return nullptr;
}

CZVDCUserdatRecord* CZVDCUserdat::FindByPackageName(const CVString& p) {
  for (int i = 0; i < m_records.GetSize(); ++i)
    if (m_records[i].m_local.m_strP == p) return &m_records[i];
  return nullptr;
}

int CZVDCUserdat::Remove(uint32_t id, int deleteFiles) {
  if (m_strFolder.IsEmpty()) return 0;
  for (int i = 0; i < m_records.GetSize(); ++i) {
    if (m_records[i].m_local.m_nId != id) continue;
    // Files are deleted only for a record of the current format, but the record itself is removed
    // and the list saved either way.
    if (deleteFiles && m_records[i].m_nFormat == kUserdatFormat) m_records[i].DeleteFiles(m_strFolder, 0);
    m_records.RemoveAt(i);
    return Save();
  }
  // An unknown id changes nothing and returns 0.
  return 0;
}

int CZVDCUserdat::RemoveAll() {
  if (m_strFolder.IsEmpty()) return 0;
  for (int i = 0; i < m_records.GetSize(); ++i)
    if (m_records[i].m_nFormat == kUserdatFormat) m_records[i].DeleteFiles(m_strFolder, 0);
  m_records.RemoveAll();
  return Save();
}

long long CZVDCUserdat::GetTotalSize() {
  if (m_strFolder.IsEmpty()) return 0;
  long long total = 0;
  for (int i = 0; i < m_records.GetSize(); ++i) {
    const CZVDCUserdatElement& e = m_records[i].m_local;
    // A complete package counts its whole size, and any other counts size times ratio percent. For
    // example, 5000000 bytes at 40 add 2000000.
    if (e.m_nStatus == kUserdatComplete)
      total += e.m_nSize;
    else
      total += _zerva_vi::SaturateCast<long long>(static_cast<float>(e.m_nSize) * static_cast<float>(e.m_nRatio) / 100.0f);
  }
  return total;
}

}  // namespace _zerva_framework
