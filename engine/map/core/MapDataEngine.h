#pragma once
// What the map controls and the layers need of the map data engine: the
// engine component's interface, the records its commands hand back, and the
// process-wide traffic switch. The engine itself lives with the map data; it
// implements IVMapDataengineInterface and is created through the registry
// ("zerva_map_vmapdata_0" / "zerva_map_vmapdata_engine") by the first map
// control.
//
// Threads: Command and the queries take the engine's own locks; the map
// controls call them from the main thread, OnRecordImport also from a
// background queue.
#include <atomic>
#include <cstdint>

#include "engine/vi/vos/VString.h"
#include "engine/vi/vos/VTempl.h"
#include "engine/vi/vos/VTypes.h"
#include "engine/vi/vsi/VComponent.h"

namespace _zerva_framework {

class CZVDBID;
class CZVDBEntiySet;

constexpr const char16_t* kMapDataEngineComponent = u"zerva_map_vmapdata_0";
constexpr const char16_t* kMapDataEngineInterface = u"zerva_map_vmapdata_engine";

// The engine's data event message and its codes.
constexpr unsigned int kMapDataMsgId = 65289;
enum MapDataEvent : int {
  kDataEventTiles = 11,    // arg != 0: base-map data, else POI data only
  kDataEventStyle = 13,    // style reload finished (arg 1)
  kDataEventTraffic = 21,
  kDataEventBaseMap = 31,
  kDataEventHeatMap = 32,  // arg 1: the heat map must be cleared
};

// One offline city package as the engine keeps it (commands 200 and 201).
struct tagMapDownloadRecord {
  int32_t id = 0;
  _zerva_vi::CVString name;
  _zerva_vi::CVString pinyin;
  _zerva_vi::CVString headChar;
  int32_t level = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t version = 0;
  int32_t size = 0;
  int32_t ratio = 0;
  int32_t update = 0;
  int32_t status = 0;  // 1 keeps the engine threads awake in the background
  int32_t serverSize = 0;
};
using CMapDownloadRecordArray = _zerva_vi::CVArray<tagMapDownloadRecord, tagMapDownloadRecord&>;

// One city of the city lists (commands 100 and 101; hot cities fill only
// id, name, size and city type). Children are the engine's records.
struct tagMapCityRecord {
  int32_t id = 0;
  _zerva_vi::CVString name;
  _zerva_vi::CVString pinyin;
  int32_t size = 0;
  int32_t cityType = 0;
  int32_t childCount = 0;
  tagMapCityRecord** children = nullptr;
};
using CMapCityRecordArray = _zerva_vi::CVArray<tagMapCityRecord, tagMapCityRecord&>;

// One record of the data directory (command 109).
struct tagMapDirectoryRecord {
  int32_t code = 0;
  _zerva_vi::CVString name;
  int32_t level = 0;
  uint32_t flags = 0;     // bit 0: the city has traffic
  int32_t satellite = 0;  // non-zero: the city has satellite imagery
};
using CMapDirectoryRecordArray = _zerva_vi::CVArray<tagMapDirectoryRecord, tagMapDirectoryRecord&>;

// The engine's directory configuration, handed out by command 109.
class IVMapDirectory {
 public:
  // Records of a data kind (1 vector, 16 traffic, 256 satellite) at a level
  // within a map rectangle (left, top, right, bottom; top > bottom). 0 when
  // the search failed.
  virtual int Search(int kind, int level, const _zerva_vi::CVRect& rect, CMapDirectoryRecordArray& out) = 0;

 protected:
  ~IVMapDirectory() = default;
};

// The member object of a vector, satellite or traffic query that the map
// control reaches through NotifyQueries and PollQueries.
class IVMapQueryMember {
 public:
  virtual int Notify() = 0;
  virtual int Poll() = 0;
  // Traffic only: the history time of the traffic shown (week and hour; 0
  // and 0 for live traffic). Other queries ignore it.
  virtual void SetHistoryTime(uint32_t /*week*/, uint32_t /*hour*/) {}

 protected:
  ~IVMapQueryMember() = default;
};

// Pair argument of the commands 210, 213 and 214: (value, city id).
struct tagMapCityPair {
  int32_t value;
  int32_t cityId;
};

// Empty-tile image handed to commands 111 and 115.
struct tagMapEmptyImage {
  void* pixels;
  int64_t size;
};

class IVMapDataengineInterface : public IVInterface {
 public:
  // Folders, view size in pixels, quality (1 or 2) and four byte limits.
  // Non-zero on success.
  virtual int Init(const _zerva_vi::CVString& cfgDataRoot, const _zerva_vi::CVString& styleResPath,
                   const _zerva_vi::CVString& vmpDataRoot, const _zerva_vi::CVString& tmpDataRoot,
                   const _zerva_vi::CVString& tmpDataPast, const _zerva_vi::CVString& importRoot,
                   const _zerva_vi::CVSize& viewSize, int quality, int mapTmpMax, int domTmpMax, int itsTmpMax,
                   int ssgTmpMax) = 0;
  // The tile queries of the layers, by data type (data thread). The bodies
  // here answer as an engine without data, for engines that serve commands
  // only.
  // The identifiers of the tiles of a view quadrangle, nearest first; load
  // asks for the missing ones from the server. 1 when ids were produced.
  virtual int QueryIDs(uint32_t /*type*/, int /*level*/, const _zerva_vi::tagQuadrangle* /*quad*/,
                       _zerva_vi::CVArray<CZVDBID>& /*ids*/, int /*load*/, int /*reserved*/, int /*margin*/,
                       _zerva_vi::CVRect* /*outBound*/) {
    return 0;
  }
  // 1 when every identifier's data is at hand.
  virtual int IsDataReady(uint32_t /*type*/, _zerva_vi::CVArray<CZVDBID>& /*ids*/) { return 0; }
  virtual int QueryMapData(uint32_t /*type*/, int /*level*/, const _zerva_vi::tagQuadrangle* /*quad*/,
                           _zerva_vi::CVArray<CZVDBID>& /*out*/, int /*reserved*/) {
    return 0;
  }
  // Tiles with data that cover the wanted ones (the same or coarser).
  virtual int QueryData(uint32_t /*type*/, int /*level*/, const _zerva_vi::tagQuadrangle* /*quad*/,
                        const _zerva_vi::CVArray<CZVDBID>& /*ids*/, _zerva_vi::CVArray<CZVDBID>& /*out*/) {
    return 0;
  }
  // The data of count tiles; owned by the engine and valid until its next
  // GetEntiy. Null when no tile had data.
  virtual CZVDBEntiySet* GetEntiy(uint32_t /*type*/, const CZVDBID* /*ids*/, int /*count*/) { return nullptr; }
  virtual CZVDBEntiySet* QueryLayerData(uint32_t /*type*/, int /*level*/, const _zerva_vi::tagQuadrangle* /*quad*/,
                                        int /*part*/) {
    return nullptr;
  }
  // The numbered commands; -1 for an unknown code.
  virtual int Command(int code, void* in, void* out) = 0;
  // The member objects of the vector, satellite and traffic queries; null
  // when the engine has none.
  virtual IVMapQueryMember* GetMapQuery() = 0;
  virtual IVMapQueryMember* GetSatelliteQuery() = 0;
  virtual IVMapQueryMember* GetTrafficQuery() = 0;

 protected:
  ~IVMapDataengineInterface() = default;
};

// Set to 1 by a map control that switches traffic on; the traffic data
// reports the switch with its next request and clears it.
extern std::atomic<int32_t> TrafficSwitchFlag;

}  // namespace _zerva_framework
