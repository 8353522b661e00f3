/*
 * Download missions are described here, along with how their data lands on disk. Each mission maps
 * to a file named by its name, a type suffix and a tail. Bytes are appended to the "_seg" file,
 * and the "_svc" file replaces it once the download finishes. CZVDBMissionQueue holds pending
 * missions under one mutex per call. PopNext skips the one held type.
 */
#include "engine/map/data/ZVDBMission.h"

#include "engine/map/data/ZVDCFileUtil.h"
#include "engine/vi/vsi/VFile.h"

namespace _zerva_framework {

using _zerva_vi::CVFile;
using _zerva_vi::CVMutexLock;
using _zerva_vi::CVString;

// Only the type, name, URL and size exist to copy.
CZVDBMission& CZVDBMission::operator=(const CZVDBMission& other) {
  if (this == &other) return *this;
  m_nType = other.m_nType;
  m_strName = other.m_strName;
  m_strUrl = other.m_strUrl;
  m_nSize = other.m_nSize;
  return *this;
}

void CZVDBMission::Clear() {
  m_nType = kMissionNone;
  m_strName.Empty();
  m_strUrl.Empty();
  m_nSize = 0;
}

// Gives null for kMissionNone and any type not listed, and FilePath then refuses the mission.
const char16_t* CZVDBMission::Suffix(uint32_t type) {
  switch (type) {
    case kMissionDirectory:
    case kMissionHotcity:
    case kMissionConfigFile:
      return u".cfg";
    case kMissionMapStyle:
    case kMissionTrafficStyle:
    case kMissionSatelliteStyle:
    case kMissionStyleFile:
      return u".sty";
    case kMissionCityPackage:
    case kMissionTrafficPackage:
      return u".dat";
    case kMissionResPack:
      return u".rs";
    default:
      return nullptr;
  }
}

int CZVDBMission::IsValid() const {
  return (m_nType != kMissionNone && !m_strName.IsEmpty() && !m_strUrl.IsEmpty()) ? 1 : 0;
}

// Example: the name "abc" of a map style with the tail "_seg" becomes "abc.sty_seg" inside the
// folder.
int CZVDBMission::FilePath(const CVString& folder, const char16_t* tail, CVString& out) const {
  const char16_t* suffix = Suffix(m_nType);
  if (!suffix || folder.IsEmpty() || !ZVDCIsSafeFileName(m_strName)) return 0;
  out = ZVDCJoin(folder, m_strName + suffix + tail);
  return 1;
}

// On failure m_nSize keeps its earlier value.
int CZVDBMission::ReadSegmentSize(const CVString& folder) {
  CVString seg;
  if (!FilePath(folder, u"_seg", seg)) return 0;
  CVFile file;
  if (!file.Open(seg, _zerva_vi::kVFileRead)) return 0;
  m_nSize = file.GetLength();
  return 1;
}

int CZVDBMission::AppendSegment(const CVString& folder, const void* data, unsigned int length, int finish) {
  CVString seg, svc;
  // Both paths are built first, so a mission without a valid path fails before anything is
  // written.
  if (!FilePath(folder, u"_seg", seg) || !FilePath(folder, u"_svc", svc)) return 0;
  if (data && length >= 1) {
    CVFile file;
    // An existing segment is opened for update so that earlier bytes are kept; the file is created
    // only when it cannot be opened.
    if (!file.Open(seg, _zerva_vi::kVFileUpdate) &&
        !file.Open(seg, _zerva_vi::kVFileCreate | _zerva_vi::kVFileReadWrite))
      return 0;
    file.SeekToEnd();
    // A short write returns 0 before finishing, so the partial segment is never renamed.
    if (file.Write(data, length) != length) return 0;
    file.Flush();
    file.Close();
  }
  // When finishing with no data, the existing segment is only renamed.
  if (!finish) return 1;
  // Any old "_svc" file is removed first, and the result is the result of the rename.
  CVFile::Remove(svc);
  return CVFile::Rename(seg, svc);
}

int CZVDBMission::RemoveSegment(const CVString& folder) {
  CVString seg;
  if (!FilePath(folder, u"_seg", seg)) return 0;
  // Returns 1 whether or not a file was there to remove.
  CVFile::Remove(seg);
  return 1;
}

// ------------------------------------------------------------------ queue

CZVDBMissionQueue::CZVDBMissionQueue() { m_mutex.Create(); }

CZVDBMissionQueue::~CZVDBMissionQueue() { RemoveAll(); }

void CZVDBMissionQueue::RemoveAll() {
  CVMutexLock lock(m_mutex);
  // The held type goes back to kMissionNone. PopNext then skips missions of that type.
  m_nHeldType = kMissionNone;
  m_missions.RemoveAll();
}

int CZVDBMissionQueue::AddHead(const CZVDBMission& mission) {
  CVMutexLock lock(m_mutex);
  m_missions.InsertAt(0, mission);
  return 1;
}

int CZVDBMissionQueue::AddTail(const CZVDBMission& mission) {
  CVMutexLock lock(m_mutex);
  m_missions.Add(mission);
  return 1;
}

int CZVDBMissionQueue::AddTailArray(const _zerva_vi::CVArray<CZVDBMission>& missions) {
  CVMutexLock lock(m_mutex);
  if (missions.GetSize() < 1) return 0;
  for (int i = 0; i < missions.GetSize(); ++i) m_missions.Add(missions[i]);
  return 1;
}

int CZVDBMissionQueue::SetHeldType(uint32_t type) {
  CVMutexLock lock(m_mutex);
  m_nHeldType = type;
  return 1;
}

// Takes the first mission in queue order whose type differs from the held type; 0 when every
// mission is held or the queue is empty.
int CZVDBMissionQueue::PopNext(CZVDBMission& out) {
  CVMutexLock lock(m_mutex);
  for (int i = 0; i < m_missions.GetSize(); ++i) {
    if (m_missions[i].m_nType == m_nHeldType) continue;
    out = m_missions[i];
    m_missions.RemoveAt(i);
    return 1;
  }
  return 0;
}

int CZVDBMissionQueue::HasURL(const CVString& url) {
  CVMutexLock lock(m_mutex);
  for (int i = 0; i < m_missions.GetSize(); ++i)
    if (m_missions[i].m_strUrl == url) return 1;
  return 0;
}

// Removes only the first mission with both this name and this type.
int CZVDBMissionQueue::RemoveMission(const CVString& name, uint32_t type) {
  CVMutexLock lock(m_mutex);
  for (int i = 0; i < m_missions.GetSize(); ++i) {
    if (m_missions[i].m_nType == type && m_missions[i].m_strName == name) {
      m_missions.RemoveAt(i);
      return 1;
    }
  }
  return 0;
}

int CZVDBMissionQueue::RemoveType(uint32_t type) {
  CVMutexLock lock(m_mutex);
  int removed = 0;
  // Walks backwards so that RemoveAt does not shift entries not yet visited.
  for (int i = m_missions.GetSize() - 1; i >= 0; --i) {
    if (m_missions[i].m_nType != type) continue;
    m_missions.RemoveAt(i);
    removed = 1;
  }
  return removed;
}

// The count can change as soon as the lock is released.
int CZVDBMissionQueue::GetCount() {
  CVMutexLock lock(m_mutex);
  return m_missions.GetSize();
}

}  // namespace _zerva_framework
