#pragma once
// Download missions: what the data engine downloads as a file (configuration
// and style files, the resource pack, offline city packages) and the queue
// the offline downloaders keep them in.
//
// A mission's file grows as folder + name + suffix + "_seg" and becomes
// "..._svc" when complete. Missions are plain values; their file operations
// take no lock (the downloaders call them under their own). The queue is
// shared by the socket thread and the main thread: every operation holds its
// recursive mutex.
#include <cstdint>

#include "engine/vi/vos/VString.h"
#include "engine/vi/vos/VTempl.h"
#include "engine/vi/vsi/VMutex.h"

namespace _zerva_framework {

// Mission types.
enum : uint32_t {
  kMissionVersion = 1,
  kMissionDirectory = 2,
  kMissionHotcity = 3,
  kMissionMapStyle = 4,
  kMissionTrafficStyle = 5,
  kMissionSatelliteStyle = 6,
  kMissionCityPackage = 8,
  kMissionResPack = 14,
  kMissionConfigFile = 18,
  kMissionStyleFile = 19,
  kMissionTrafficPackage = 25,
  kMissionNone = 0xFFFFFFFFu,
};

class CZVDBMission {
 public:
  CZVDBMission() { Clear(); }
  CZVDBMission(const CZVDBMission& other) { *this = other; }
  CZVDBMission& operator=(const CZVDBMission& other);
  void Clear();

  // The file suffix of a mission type (".cfg", ".sty", ".dat", ".rs"), or
  // null for a type without a file.
  static const char16_t* Suffix(uint32_t type);

  int IsValid() const;
  // size <- length of the partial file; 0 (size kept) when there is none.
  int ReadSegmentSize(const _zerva_vi::CVString& folder);
  // Appends bytes to the partial file; with finish moves it to "_svc".
  int AppendSegment(const _zerva_vi::CVString& folder, const void* data, unsigned int length, int finish);
  // Deletes the partial file; 1 when the type has a file.
  int RemoveSegment(const _zerva_vi::CVString& folder);

  // folder + name + suffix + tail ("_seg", "_svc" or ""); 0 when the type
  // has no file or the folder or name cannot be used.
  int FilePath(const _zerva_vi::CVString& folder, const char16_t* tail, _zerva_vi::CVString& out) const;

  uint32_t m_nType;
  _zerva_vi::CVString m_strName;
  _zerva_vi::CVString m_strUrl;
  uint32_t m_nSize;
};

class CZVDBMissionQueue {
 public:
  CZVDBMissionQueue();
  ~CZVDBMissionQueue();
  CZVDBMissionQueue(const CZVDBMissionQueue&) = delete;
  CZVDBMissionQueue& operator=(const CZVDBMissionQueue&) = delete;

  void RemoveAll();
  int AddHead(const CZVDBMission& mission);
  int AddTail(const CZVDBMission& mission);
  int AddTailArray(const _zerva_vi::CVArray<CZVDBMission>& missions);
  // Missions of this type wait in the queue until it is released (-1).
  int SetHeldType(uint32_t type);
  int PopNext(CZVDBMission& out);
  int HasURL(const _zerva_vi::CVString& url);
  int RemoveMission(const _zerva_vi::CVString& name, uint32_t type);
  int RemoveType(uint32_t type);
  int GetCount();

 private:
  _zerva_vi::CVMutex m_mutex;
  uint32_t m_nHeldType = kMissionNone;
  _zerva_vi::CVArray<CZVDBMission> m_missions;
};

}  // namespace _zerva_framework
