#pragma once
// The app's door to offline city maps: lists of downloadable cities,
// download commands, the state of downloaded cities and the import of
// package archives from Documents. A thin layer over the shared LocalMap,
// whose delegate it becomes; the manager's events turn into the one
// callback onGetOfflineMapState. Main thread, except the archive scan,
// which runs on a detached thread of its own (its events arrive on the
// main thread).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/location/CLLocationManager.h"
#include "sdk/offline/LocalMap.h"

// A city that can be downloaded.
class ZMKOLSearchRecord {
 public:
  std::string cityName;
  int cityID = 0;
  int size = 0;
  // 1 province with cities, 3 the whole-province entry, else as the city
  // directory gives it.
  int cityType = 0;
  // One level deep; empty when the entry has none.
  std::vector<std::shared_ptr<ZMKOLSearchRecord>> childCities;
};

// A downloaded city.
class ZMKOLUpdateElement {
 public:
  std::string cityName;
  int cityID = 0;
  int size = 0;
  int serversize = 0;
  int ratio = 0;
  // 1 downloading, 2 waiting, 3 paused, 4 finished, 6 network error,
  // 9 and 10 update available.
  int status = 0;
  bool update = false;
  CLLocationCoordinate2D pt{0, 0};
};

class ZMOfflineCityElement {
 public:
  int64_t count = 0;
  int64_t code = 0;
  std::string name;
};

class ZMKOfflineMapDelegate {
 public:
  enum Selector { kOnGetOfflineMapState };
  virtual ~ZMKOfflineMapDelegate() = default;
  virtual bool responds(Selector) const { return false; }
  // type 0 city state (state: city id), 1 archives found, 2 archive being
  // unpacked (1-based), 3 archives failed, 4 city with an update, 5
  // packages imported.
  virtual void onGetOfflineMapState(int /*type*/, int /*state*/) {}
};

class ZMKOfflineMap {
 public:
  ZMKOfflineMap();
  ~ZMKOfflineMap();
  ZMKOfflineMap(const ZMKOfflineMap&) = delete;
  ZMKOfflineMap& operator=(const ZMKOfflineMap&) = delete;

  bool start(int cityID);
  bool update(int cityID);
  bool pause(int cityID);
  bool remove(int cityID);
  // Starts the archive import on a detached thread; always false.
  bool scan(bool deleteFailed);

  std::shared_ptr<std::vector<std::shared_ptr<ZMKOLUpdateElement>>> getAllUpdateInfo();
  std::shared_ptr<ZMKOLUpdateElement> getUpdateInfo(int cityID);
  std::shared_ptr<std::vector<std::shared_ptr<ZMKOLSearchRecord>>> getHotCityList();
  std::shared_ptr<std::vector<std::shared_ptr<ZMKOLSearchRecord>>> getOfflineCityList();
  std::shared_ptr<std::vector<std::shared_ptr<ZMKOLSearchRecord>>> searchCity(const std::string& key);

  std::shared_ptr<ZMKOfflineMapDelegate> delegate;

  // The manager's events.
  void onGetUpdateResult(int cityId);
  void onGetCountOfImportMapZipFile(int count);
  void onGetIndexOfCompressingZipFile(int index);
  void onGetResultOfLocalMapVersionUpdata(int arg);
  void onGetImportLocalMapResult(int imported, int failed);

 private:
  class Bridge;
  void tell(int type, int state);
  std::vector<std::shared_ptr<ZMKOLSearchRecord>> records(const std::vector<std::shared_ptr<LocalCityInfo>>& list);

  std::shared_ptr<LocalMap> localMap_;
  std::shared_ptr<Bridge> bridge_;
  std::atomic<bool> deleteFailZip_{false};
};
