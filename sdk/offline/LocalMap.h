#pragma once
// The offline map manager: one shared LocalMap stands between the public
// offline map class and the engine. Commands and lists go through the map
// control's offline operations (numbered data engine commands); progress
// comes back as engine message 65289, which the one LocalMapEngine reposts
// as "ZMKNotificationLocalMapEngine" on the package's notification centre
// and LocalMap turns into calls of its delegate.
//
// Threads: everything on the main thread, except the download-finished
// hand-over, which runs on a background thread of its own (it gets the map
// control found and referenced on the main thread and releases it there),
// and the importer's thread, which polls the state the answer methods
// write.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/map/core/ZMTypes.h"
#include "engine/vi/vsi/VMsg.h"
#include "engine/vi/vsi/ZMKNotificationCenter.h"
#include "sdk/offline/LocalMapImport.h"

namespace _zerva_framework {
class IVMapbaseInterface;
}


// One entry of the city directory.
class LocalCityInfo {
 public:
  int cityId = 0;
  std::string cityName;
  ZMPoint center{0, 0};
  ZMRect bound{0, 0, 0, 0};
  int dataSize = 0;
  int cityType = 0;
  std::vector<std::shared_ptr<LocalCityInfo>> childCity;
};

// One downloaded city.
class LocalMapElement {
 public:
  int cityId = 0;
  std::string cityName;
  ZMPoint center{0, 0};
  int dataSize = 0;
  int radio() const { return ratio; }
  void setRadio(int r) { ratio = r; }
  int ratio = 0;
  bool isUpdate = false;
  int mapLevel = 0;
  int downloadStatus = -1;
  int serverSize = 0;
};

class LocalMapInfo {
 public:
  std::shared_ptr<LocalMapElement> localData;
  std::shared_ptr<LocalMapElement> serverData;
  ZMRect bound{0, 0, 0, 0};
};

class LocalMapVersionTime {
 public:
  int year = 0;
  int month = 0;
  int day = 0;
};

// The public record of a city as the map centre finds it.
class ZMOfflineCityInfo {
 public:
  int iType = -1;
  int iCityID = 0;
  ZMPoint pt{0, 0};
  int level = -1;
  bool bSupBus = false;
  bool bSupSubway = false;
  bool bSupLuKuang = false;
  std::string uid;
  std::string cityName;
};

class LocalMap;

class LocalMapDelegate {
 public:
  enum Selector {
    kOnGetUpdateResult,
    kOnGetNetwordErrorResult,
    kOnGetDiskSpaceLackResult,
    kOnGetCountOfImportMapZipFile,
    kOnGetIndexOfCompressingZipFile,
    kOnGetResultOfCompressOperation,
    kOnGetResultOfLocalMapVersionUpdata,
    kOnGetImportLocalMapResult,
  };
  virtual ~LocalMapDelegate() = default;
  virtual bool responds(Selector) const { return false; }
  virtual void onGetUpdateResult(int) {}
  virtual void onGetNetwordErrorResult() {}
  virtual void onGetDiskSpaceLackResult() {}
  virtual void onGetCountOfImportMapZipFile(int) {}
  virtual void onGetIndexOfCompressingZipFile(int) {}
  virtual void onGetResultOfCompressOperation(int) {}
  virtual void onGetResultOfLocalMapVersionUpdata(int) {}
  virtual void onGetImportLocalMapResult(int, int) {}
};

// The one observer of engine messages for offline maps.
class LocalMapEngine : public _zerva_vi::CVMsgObserver {
 public:
  LocalMapEngine();
  ~LocalMapEngine() override;
  int Update(void* data, unsigned int msgId, int code, unsigned long arg) override;
};

class LocalMap : public std::enable_shared_from_this<LocalMap> {
 public:
  static std::shared_ptr<LocalMap> getLocalMapInstance();
  static void releaseLocalMapInstance();

  // Replaceable for tests: where the map control comes from (default: the
  // first map view's, else the first control made), and the free disk
  // space of the data volume (default: the device's; -1 when unreadable).
  static void setMapControlSource(std::function<_zerva_framework::IVMapbaseInterface*()> source);
  static void setDiskSpaceSource(std::function<int64_t()> source);
  // What those sources give (the importer asks them from its thread).
  static _zerva_framework::IVMapbaseInterface* mapControl();
  static int64_t freeDiskSpace();

  LocalMap();
  ~LocalMap();
  LocalMap(const LocalMap&) = delete;
  LocalMap& operator=(const LocalMap&) = delete;

  bool add(int cityId);
  bool start(int cityId);
  bool stop(int cityId);
  bool update(int cityId);
  bool remove(int cityId);
  bool startAll(int mode);
  bool stopAll(int mode);
  bool updateAll();
  bool removeAll();
  bool startImportLocalMap();
  bool ingoreImportLocalMap();
  bool deleteImportFailLocalMap();
  bool noDeleteImportFailLocalMap();

  bool getAllDownLoadCityInfo(std::vector<std::shared_ptr<LocalMapInfo>>* array);
  bool getLocalMapInfo(int cityId, LocalMapInfo* mapInfo);
  bool getAllChineseCityInfo(std::vector<std::shared_ptr<LocalCityInfo>>* array);
  bool getSearchCitiesInfo(std::vector<std::shared_ptr<LocalCityInfo>>* array, const std::string* key);
  bool getHotCityInfo(std::vector<std::shared_ptr<LocalCityInfo>>* array);
  std::shared_ptr<ZMOfflineCityInfo> getMapCityInfo();

  _zerva_framework::IVMapbaseInterface* getMapControlForOffline();
  void onMsgProc(unsigned int msgId, int code, int arg);
  int onAppDataOK(int code, int arg);
  // Waits for a download-finished hand-over still running (tests, teardown).
  void waitForHandOver();

  std::weak_ptr<LocalMapDelegate> delegate;
  std::shared_ptr<LocalMapImport> localMapImport;

 private:
  bool cities(const std::u16string& key, std::vector<std::shared_ptr<LocalCityInfo>>* array);
  void offlineMapDownLoadedHandler();
  // The free-space check of codes 0 and 8.
  bool enoughDisk() const;

  std::mutex handOverMutex_;
  std::thread handOver_;
};
