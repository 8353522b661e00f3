#pragma once
// The traffic temp store: received traffic tile records kept by tile key in
// two "fifo" stores ("ITTempidx" in memory for the congestion states,
// "ITTempdat" on disk for the road geometry), the readers of one record
// (geometry, then states), the rebuild of a tile's entity on demand and the
// tile requests ("ITSBack").
//
// Threads: StorePackage runs on the socket thread (under the data set's
// mutex), GetEntity on the data thread, Command on the main thread; each
// store is used only under its own mutex.
#include <cstdint>
#include <set>
#include <string>

#include "engine/map/data/ZVDBEntity.h"
#include "engine/map/data/ZVDBMission.h"
#include "engine/map/data/ZVIDPackage.h"
#include "engine/vi/vos/VMapHash.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vos/VString.h"
#include "engine/vi/vsi/VMutex.h"

namespace _zerva_framework {

class CZVDCConfig;
class CZVIDDataVMP;
class IVDataStorageInterface;

constexpr uint32_t kMissionTrafficEvents = 12;
constexpr uint32_t kMissionTrafficTiles = 13;

// The polylines of one element, in group order, with their styles.
class CZVIDDataTMPElement {
 public:
  CZVIDDataTMPElement() = default;
  ~CZVIDDataTMPElement() { Clear(); }
  CZVIDDataTMPElement(const CZVIDDataTMPElement&) = delete;
  CZVIDDataTMPElement& operator=(const CZVIDDataTMPElement&) = delete;
  void Clear();

  uint16_t m_nTotal = 0;
  _zerva_vi::CVArray<CZVDBGeoBArc*> m_arrArcs;  // owned
  _zerva_vi::CVArray<uint32_t> m_arrBase;       // style base of each arc's group
  _zerva_vi::CVArray<uint32_t> m_arrStyle;      // drawn style: base + state
};

// One tile record read: geometry first, then a set of states laid on it.
class CZVIDDataTMPEntity {
 public:
  CZVIDDataTMPEntity();
  ~CZVIDDataTMPEntity();
  CZVIDDataTMPEntity(const CZVIDDataTMPEntity&) = delete;
  CZVIDDataTMPEntity& operator=(const CZVIDDataTMPEntity&) = delete;

  // 0, or -1 with the entity cleared.
  int ReadStatic(const uint8_t* record, unsigned int length);
  int ApplyDynamic(const uint8_t* record, unsigned int length);
  // 1 when one of the entity's own version entries is older than the
  // process's.
  int HasStaleVersion();
  void Clear();

  uint32_t m_nTag1 = 0;
  uint16_t m_nBits = 0;
  uint32_t m_nTag2 = 0;
  uint32_t m_nTime = 0;
  int32_t m_nValidity = 0;
  uint32_t m_nDynamic = kTrafficNoPart;
  _zerva_vi::CVMapULongToULong m_versions{10};
  _zerva_vi::CVRect m_rcBound;
  _zerva_vi::CVArray<CZVIDDataTMPElement*> m_arrElements;  // owned
  int m_bApplied = 0;

 private:
  CZVIDVersionMap* m_pVersions;
};

class CZVIDDataTMP {
 public:
  CZVIDDataTMP();
  ~CZVIDDataTMP();
  CZVIDDataTMP(const CZVIDDataTMP&) = delete;
  CZVIDDataTMP& operator=(const CZVIDDataTMP&) = delete;

  int Init(const _zerva_vi::CVString& tempRoot, const _zerva_vi::CVString& oldTemp, CZVDCConfig* aggregator,
           _zerva_vi::CVBuffer* buffer, CZVIDCache* cache, int memCount, int fileCount, int sizeLimit);
  // Only forgets the texts and the held pointers.
  void Reset();
  int Command(int code);
  // 1 stored (message posted), 0 nothing new stored, -1 error.
  int StorePackage(const uint8_t* bytes, unsigned int length);
  // Live: ids walked last to first into the package's identifiers.
  int BuildRequest(CZVDBID** ids, int count, _zerva_vi::CVArray<CZVDBID>& outIDs, CZVDBMission& out);
  // The same over identifiers already in request order (continuations).
  int BuildRequest(const _zerva_vi::CVArray<CZVDBID>& ids, _zerva_vi::CVArray<CZVDBID>& outIDs, CZVDBMission& out);
  int BuildHistoryRequest(const _zerva_vi::CVArray<CZVDBID>& ids, uint32_t week, uint32_t hour,
                          _zerva_vi::CVArray<CZVDBID>& outIDs, CZVDBMission& out);
  // A new entity (VNew) or null.
  CZVDBEntiy* GetEntity(const CZVDBID& id);
  int SetOfflinePackages(CZVIDDataVMP* vmp);
  // 1 when the service's latest answer for the tile had neither part (no
  // roads): nothing of it is stored, and nothing of it is missing either.
  int IsAnsweredEmpty(const CZVDBID& id);

  CZVIDPackage& Package() { return m_package; }

  // For tests: the stored bytes of a key (0 none).
  int ReadStored(int dynamicStore, const _zerva_vi::CVString& key, _zerva_vi::CVBuffer& out);
  int WriteStored(int dynamicStore, const _zerva_vi::CVString& key, const void* bytes, int length);

 private:
  int BuildInOrder(const CZVDBID* const* ids, int count, int reverse, _zerva_vi::CVArray<CZVDBID>& outIDs,
                   _zerva_vi::CVString& keys);
  int StoreRecord(IVDataStorageInterface* store, _zerva_vi::CVMutex& mutex, const _zerva_vi::CVString& key,
                  const uint8_t* record, uint32_t length, uint32_t partLength, uint32_t now);

  _zerva_vi::CVString m_strRoot;
  _zerva_vi::CVString m_strPast;
  CZVDCConfig* m_pAggregator = nullptr;
  _zerva_vi::CVBuffer* m_pBuffer = nullptr;
  CZVIDCache* m_pCache = nullptr;
  IVDataStorageInterface* m_pIdx = nullptr;
  IVDataStorageInterface* m_pDat = nullptr;
  _zerva_vi::CVMutex m_idxMutex;
  _zerva_vi::CVMutex m_datMutex;
  CZVIDPackage m_package;
  CZVIDDataVMP* m_pVmp = nullptr;
  // Store keys of the tiles answered without roads.
  _zerva_vi::CVMutex m_emptyMutex;
  std::set<std::u16string> m_empty;
};

}  // namespace _zerva_framework
