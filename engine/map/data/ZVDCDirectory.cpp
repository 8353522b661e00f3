/*
 * Implements the region tree of the city directory, the loading and swap-in of downloaded city
 * files, and the directory and hot-city holders built on them. A download lands as name + "_svc".
 * Update passes it to ZVDCSwapCityFile, which checks its format version and renames it over the
 * live file, then reloads. Load parses each entry of "cities" into a record that owns its child
 * regions, so the lookups, searches and view queries are recursive walks over those trees. Both
 * holders guard their folder, versions and records with one recursive mutex, which lets Update
 * call Load and HasTrafficCity call Query while the lock is already held.
 */
#include "engine/map/data/ZVDCDirectory.h"

#include <vector>

#include "engine/map/data/ZVDCFileUtil.h"
#include "engine/map/data/ZVDUrlBuilder.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vsi/VFile.h"

namespace _zerva_framework {

using _zerva_vi::cJSON;
using _zerva_vi::CVArray;
using _zerva_vi::CVFile;
using _zerva_vi::CVMutexLock;
using _zerva_vi::CVRect;
using _zerva_vi::CVString;

// ------------------------------------------------------------------ record

void CZVDCDirectoryRecord::Init() {
  m_nId = 0;
  m_nLevel = 0;
  m_nX = 0;
  m_nY = 0;
  m_nVersion = 0;
  // Class -1 matches neither region class, so a record that never loaded a class is never chosen
  // by Query.
  m_nSize = -1;
  m_rcBound.SetRectEmpty();
  m_nTraffic = 0;
  m_nSatellite = 0;
  m_nClass = -1;
  m_nBackupVersion = 0;
  m_nLabelVersion = 0;
}

void CZVDCDirectoryRecord::Clear() {
  Init();
  m_strName.Empty();
  m_strP.Empty();
  m_strH.Empty();
  // Children are owned blocks from VNew, so they are deleted one by one before the pointer array
  // is emptied.
  for (int i = 0; i < m_children.GetSize(); ++i) _zerva_vi::VDelete(m_children[i]);
  m_children.RemoveAll();
}

CZVDCDirectoryRecord& CZVDCDirectoryRecord::operator=(const CZVDCDirectoryRecord& other) {
  // Without this check, Clear would delete the very children that are about to be copied.
  if (this == &other) return *this;
  Clear();
  m_nId = other.m_nId;
  m_strName = other.m_strName;
  m_strP = other.m_strP;
  m_strH = other.m_strH;
  m_nLevel = other.m_nLevel;
  m_nX = other.m_nX;
  m_nY = other.m_nY;
  m_nVersion = other.m_nVersion;
  m_nSize = other.m_nSize;
  m_rcBound = other.m_rcBound;
  m_nTraffic = other.m_nTraffic;
  m_nSatellite = other.m_nSatellite;
  m_nClass = other.m_nClass;
  m_nBackupVersion = other.m_nBackupVersion;
  m_nLabelVersion = other.m_nLabelVersion;
  // Deep copy: each child gets its own block. If an allocation fails, copying stops and the rest
  // of the children are left out.
  for (int i = 0; i < other.m_children.GetSize(); ++i) {
    CZVDCDirectoryRecord* child = _zerva_vi::VNew<CZVDCDirectoryRecord>(1, __FILE__, __LINE__);
    if (!child) break;
    *child = *other.m_children[i];
    m_children.Add(child);
  }
  return *this;
}

int CZVDCDirectoryRecord::LoadFromJson(const cJSON* object, int depth) {
  // Starts from a cleared record. When it returns 0, the fields read so far keep their values.
  Clear();
  if (!object || object->type != _zerva_vi::cJSON_Object) return 0;
  if (!ZVDCNumberU32(object, "i", &m_nId) || !ZVDCText(object, "n", m_strName) || !ZVDCText(object, "p", m_strP) ||
      !ZVDCText(object, "h", m_strH) || !ZVDCNumber(object, "l", &m_nLevel) || !ZVDCNumber(object, "x", &m_nX) ||
      !ZVDCNumber(object, "y", &m_nY) || !ZVDCNumber(object, "v", &m_nVersion))
    return 0;
  // "vbak" and "vlab" are optional and stay 0 when absent. Every other member must be present.
  ZVDCNumber(object, "vbak", &m_nBackupVersion);
  ZVDCNumber(object, "vlab", &m_nLabelVersion);
  if (!ZVDCNumber(object, "s", &m_nSize) || !ZVDCNumber(object, "bl", &m_rcBound.left) ||
      !ZVDCNumber(object, "bt", &m_rcBound.top) || !ZVDCNumber(object, "br", &m_rcBound.right) ||
      !ZVDCNumber(object, "bb", &m_rcBound.bottom) || !ZVDCNumber(object, "its", &m_nTraffic) ||
      !ZVDCNumber(object, "dom", &m_nSatellite) || !ZVDCNumber(object, "cl", &m_nClass))
    return 0;
  const cJSON* children = ZVDCMember(object, "c", _zerva_vi::cJSON_Array);
  // Deeper nesting is no region of this country: dropped, and the walks
  // below stay shallow.
  if (!children || depth >= kDirMaxNesting) return 1;
  for (const cJSON* item = children->child; item; item = item->next) {
    CZVDCDirectoryRecord* child = _zerva_vi::VNew<CZVDCDirectoryRecord>(1, __FILE__, __LINE__);
    // An allocation failure stops reading further children, yet the record itself still counts as
    // loaded.
    if (!child) break;
    if (child->LoadFromJson(item, depth + 1))
      m_children.Add(child);
    else
      _zerva_vi::VDelete(child);
  }
  return 1;
}

const CZVDCDirectoryRecord* CZVDCDirectoryRecord::FindById(uint32_t id) const {
  // Depth-first, parent before children: the first record with the id wins.
  if (m_nId == id) return this;
  for (int i = 0; i < m_children.GetSize(); ++i)
    if (const CZVDCDirectoryRecord* r = m_children[i]->FindById(id)) return r;
  return nullptr;
}

void CZVDCDirectoryRecord::FindByName(const CVString& key, CVArray<CZVDCDirectoryRecord>& out) const {
  // A match needs the key inside the name or "h", or at the start of "p". The comparison is
  // case-sensitive; Search lowercases only the key. A matching region is copied with its whole
  // subtree, and its children are not searched again.
  if (m_strName.Find(key.GetData()) >= 0 || m_strH.Find(key.GetData()) >= 0 ||
      (m_strP.GetLength() >= key.GetLength() && m_strP.Left(key.GetLength()) == key)) {
    out.Add(*this);
    return;
  }
  for (int i = 0; i < m_children.GetSize(); ++i) m_children[i]->FindByName(key, out);
}

void CZVDCDirectoryRecord::Query(int wantedClass, const CVRect& rect,
                                 CVArray<const CZVDCDirectoryRecord*>& out) const {
  // A region of the wanted class ends the descent whether or not it overlaps, so regions of that
  // class nested inside it are never reported.
  if (m_nClass == wantedClass) {
    if (ZVDCOverlaps(m_rcBound, rect)) out.Add(this);
    return;
  }
  for (int i = 0; i < m_children.GetSize(); ++i) m_children[i]->Query(wantedClass, rect, out);
}

void CZVDCDirectoryRecord::CollectLeaves(CVArray<const CZVDCDirectoryRecord*>& out) const {
  if (m_children.GetSize() == 0) {
    out.Add(this);
    return;
  }
  for (int i = 0; i < m_children.GetSize(); ++i) m_children[i]->CollectLeaves(out);
}

// ------------------------------------------------------------ city files

int ZVDCLoadCityFile(const CVString& folder, const char16_t* name, uint32_t* fver, uint32_t* dver,
                     CVArray<CZVDCDirectoryRecord>& records) {
  *fver = 0;
  *dver = 0;
  records.RemoveAll();
  if (folder.IsEmpty()) return 0;
  const CVString path = ZVDCJoin(folder, CVString(name));
  std::vector<char> text;
  const int read = ZVDCReadStoredFile(path, text);
  // A negative read result means there is no file, which counts as success with no records. Any
  // other result except 1 is a failure.
  if (read != 1) return read < 0 ? 1 : 0;
  ZVDCJson json(text.data());
  const cJSON* root = json.Root();
  if (!root || root->type != _zerva_vi::cJSON_Object) return 0;
  if (!ZVDCNumberU32(root, "fver", fver) || *fver != 1) return 0;
  if (!ZVDCNumberU32(root, "dver", dver)) return 0;
  const cJSON* cities = ZVDCMember(root, "cities", _zerva_vi::cJSON_Array);
  if (!cities) return 0;
  CZVDCDirectoryRecord record;
  // The same record object is reused, because LoadFromJson clears it first. Entries that fail to
  // parse are skipped.
  for (const cJSON* item = cities->child; item; item = item->next)
    if (record.LoadFromJson(item)) records.Add(record);
  return 1;
}

int ZVDCSwapCityFile(const CVString& folder, const char16_t* name) {
  // An empty folder or an unopenable "_svc" file both mean there is nothing to swap in (1).
  if (folder.IsEmpty()) return 1;
  const CVString target = ZVDCJoin(folder, CVString(name));
  const CVString svc = target + u"_svc";
  CVFile file;
  if (!file.Open(svc, _zerva_vi::kVFileRead)) return 1;
  if (file.GetLength() < 2) {
    file.Close();
    CVFile::Remove(svc);
    return 0;
  }
  std::vector<char> text;
  const int read = ZVDCReadAll(file, text);
  file.Close();
  // A failed read keeps the download for a later attempt.
  if (!read) return 0;
  {
    // The JSON is parsed in its own scope so it is freed before the files are moved. Only "fver" 1
    // is accepted.
    ZVDCJson json(text.data());
    uint32_t fver = 0;
    if (!json.Root() || !ZVDCNumberU32(json.Root(), "fver", &fver) || fver != 1) return 0;
  }
  CVFile::Remove(target);
  return CVFile::Rename(svc, target) ? 2 : 0;
}

// -------------------------------------------------------------- directory

CZVDCDirectory::CZVDCDirectory() { m_mutex.Create(u"ZVDCDirectory"); }

CZVDCDirectory::~CZVDCDirectory() { Clear(); }

void CZVDCDirectory::Clear() {
  CVMutexLock lock(m_mutex);
  m_nFormatVersion = 0;
  m_nDirectoryVersion = 0;
  m_records.RemoveAll();
  m_results.RemoveAll();
  m_strSearchKey.Empty();
}

int CZVDCDirectory::Load(const CVString& folder) {
  CVMutexLock lock(m_mutex);
  m_strFolder = folder;
  // Clear also drops the cached search key and results, so the next Search reruns in full on the
  // new records.
  Clear();
  return ZVDCLoadCityFile(folder, u"DVDirectory.cfg", &m_nFormatVersion, &m_nDirectoryVersion, m_records);
}

int CZVDCDirectory::MakeRequest(CZVDBMission& out) {
  CVMutexLock lock(m_mutex);
  out.Clear();
  out.m_nType = kMissionDirectory;
  out.m_strName = u"DVDirectory";
  CZVDUrlBuilder urls;
  // The request carries the version currently loaded, 0 when no file was read.
  urls.BuildCityIndex(out.m_strUrl, ZVDCDecimal(m_nDirectoryVersion));
  return 1;
}

const CZVDCDirectoryRecord* CZVDCDirectory::FindById(uint32_t id) {
  CVMutexLock lock(m_mutex);
  for (int i = 0; i < m_records.GetSize(); ++i)
    if (const CZVDCDirectoryRecord* r = m_records[i].FindById(id)) return r;
  return nullptr;
}

const CVArray<CZVDCDirectoryRecord>& CZVDCDirectory::Search(const CVString& text) {
  CVMutexLock lock(m_mutex);
  if (text.IsEmpty()) {
    // Empty text lists all top-level regions without descending.
    m_results.Copy(m_records);
    m_strSearchKey.Empty();
    return m_results;
  }
  CVString key(text);
  key.MakeLower();
  // The key is lowercased first, so "BEI" after "bei" returns the cached results without searching
  // again. The returned array is rewritten by the next Search.
  if (key == m_strSearchKey) return m_results;
  m_results.RemoveAll();
  for (int i = 0; i < m_records.GetSize(); ++i) m_records[i].FindByName(key, m_results);
  m_strSearchKey = key;
  return m_results;
}

int CZVDCDirectory::Query(int type, int level, const CVRect& rect, CVArray<const CZVDCDirectoryRecord*>* out) {
  // Results are appended: out is never emptied here.
  if (type == -1 || !out) return 0;
  int threshold;
  switch (type) {
    case kDirQueryTraffic:
      if (level < 6 || level > 20) return 0;
      threshold = 9;
      break;
    case kDirQueryVector:
    case kDirQueryHeat:
      if (level < 3 || level > 20) return 0;
      threshold = 10;
      break;
    case kDirQuerySatellite:
      if (level < 3 || level > 20) return 0;
      threshold = 13;
      break;
    default:
      // An unknown type searches nothing and reports only whether out was already non-empty.
      return out->GetSize() > 0 ? 1 : 0;
  }
  // Example: traffic at level 12 (above 9) asks for cities, and at level 8 for the country.
  // Satellite switches to cities only from level 14.
  const int wanted = level > threshold ? kDirClassCity : kDirClassCountry;
  CVMutexLock lock(m_mutex);
  for (int i = 0; i < m_records.GetSize(); ++i) m_records[i].Query(wanted, rect, *out);
  return out->GetSize() > 0 ? 1 : 0;
}

int CZVDCDirectory::HasTrafficCity(int level, const CVRect& rect) {
  // The lock is held across Query and the loop, so the pointers it returns cannot be freed by a
  // reload in between.
  CVMutexLock lock(m_mutex);
  CVArray<const CZVDCDirectoryRecord*> found;
  if (!Query(kDirQueryTraffic, level, rect, &found)) return 0;
  for (int i = 0; i < found.GetSize(); ++i)
    if (found[i]->m_nTraffic & 1) return 1;
  return 0;
}

int CZVDCDirectory::HasSatelliteCity(int level, const CVRect& rect) {
  CVMutexLock lock(m_mutex);
  CVArray<const CZVDCDirectoryRecord*> found;
  if (!Query(kDirQuerySatellite, level, rect, &found)) return 0;
  for (int i = 0; i < found.GetSize(); ++i)
    if (found[i]->m_nSatellite != 0) return 1;
  return 0;
}

int CZVDCDirectory::Update() {
  CVMutexLock lock(m_mutex);
  const int swapped = ZVDCSwapCityFile(m_strFolder, u"DVDirectory.cfg");
  // Update returns 1 both when nothing was waiting and after a reload; Load's result is not passed
  // on.
  if (swapped != 2) return swapped;
  Load(m_strFolder);
  return 1;
}

uint32_t CZVDCDirectory::GetFormatVersion() {
  CVMutexLock lock(m_mutex);
  return m_nFormatVersion;
}

uint32_t CZVDCDirectory::GetDirectoryVersion() {
  CVMutexLock lock(m_mutex);
  return m_nDirectoryVersion;
}

// ---------------------------------------------------------------- hot cities

CZVDCHotcity::CZVDCHotcity() { m_mutex.Create(u"CZVDCHotcity"); }

CZVDCHotcity::~CZVDCHotcity() { Clear(); }

void CZVDCHotcity::Clear() {
  CVMutexLock lock(m_mutex);
  m_nFormatVersion = 0;
  m_nListVersion = 0;
  m_records.RemoveAll();
}

int CZVDCHotcity::Load(const CVString& folder) {
  CVMutexLock lock(m_mutex);
  m_strFolder = folder;
  // The records are not cleared first, but ZVDCLoadCityFile empties them and zeroes both versions
  // itself.
  return ZVDCLoadCityFile(folder, u"DVHotcity.cfg", &m_nFormatVersion, &m_nListVersion, m_records);
}

int CZVDCHotcity::MakeRequest(CZVDBMission& out) {
  CVMutexLock lock(m_mutex);
  out.Clear();
  out.m_nType = kMissionHotcity;
  out.m_strName = u"DVHotcity";
  CZVDUrlBuilder urls;
  urls.BuildHotCity(out.m_strUrl, ZVDCDecimal(m_nListVersion));
  return 1;
}

const CVArray<CZVDCDirectoryRecord>& CZVDCHotcity::GetData() {
  // Waits only until no other thread holds the mutex; the reference is returned unlocked, so the
  // caller holds GetMutex() while reading.
  m_mutex.Lock();
  m_mutex.Unlock();
  return m_records;
}

int CZVDCHotcity::Update() {
  CVMutexLock lock(m_mutex);
  // Same swap-and-reload as the directory; the result of the reload is not passed on.
  const int swapped = ZVDCSwapCityFile(m_strFolder, u"DVHotcity.cfg");
  if (swapped != 2) return swapped;
  Load(m_strFolder);
  return 1;
}

}  // namespace _zerva_framework
