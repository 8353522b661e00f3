/*
 * Implements ZMKOfflineMap over the shared LocalMap: commands and queries are forwarded to it, and
 * the manager's records are copied into ZMKOLUpdateElement and ZMKOLSearchRecord objects, with
 * mercator centres turned into degrees. Manager events reach this object through the Bridge
 * installed as the manager's delegate, and each one becomes a single onGetOfflineMapState call
 * made through tell(). scan() starts the import thread, and the delete-or-keep choice it stores is
 * applied in onGetImportLocalMapResult.
 */
#include "sdk/offline/ZMKOfflineMap.h"

#include <thread>

#include "engine/map/core/geometry/CoordSystems.h"
#include "platform/foundation/Settings.h"
#include "platform/reachability/Reachability.h"
#include "sdk/offline/LocalMapImport.h"

namespace {

// "http://host:port/..." -> "host".
std::string HostOf(const std::string& url) {
  std::string h = url;
  const size_t scheme = h.find("://");
  if (scheme != std::string::npos) h = h.substr(scheme + 3);
  const size_t end = h.find_first_of(":/");
  if (end != std::string::npos) h = h.substr(0, end);
  return h;
}

// MercatorToLL returns longitude in x and latitude in y, so y goes first into
// CLLocationCoordinate2DMake, which takes latitude then longitude.
CLLocationCoordinate2D Degrees(const ZMPoint& mercator) {
  const _zerva_vi::_VDPoint ll = _zerva_vi::MercatorToLL(_zerva_vi::_VDPoint{mercator.x, mercator.y});
  return CLLocationCoordinate2DMake(ll.y, ll.x);
}

}  // namespace

// The manager holds its delegate weakly; the bridge is what it holds, and
// it lives exactly as long as the offline map object.
class ZMKOfflineMap::Bridge : public LocalMapDelegate {
 public:
  explicit Bridge(ZMKOfflineMap* owner) : owner_(owner) {}
  // Claims every selector except kOnGetNetwordErrorResult, the one event this bridge has no
  // override for.
  bool responds(Selector s) const override { return s != kOnGetNetwordErrorResult; }
  void onGetUpdateResult(int id) override { owner_->onGetUpdateResult(id); }
  void onGetCountOfImportMapZipFile(int n) override { owner_->onGetCountOfImportMapZipFile(n); }
  void onGetIndexOfCompressingZipFile(int i) override { owner_->onGetIndexOfCompressingZipFile(i); }
  void onGetResultOfLocalMapVersionUpdata(int a) override { owner_->onGetResultOfLocalMapVersionUpdata(a); }
  void onGetImportLocalMapResult(int imported, int failed) override {
    owner_->onGetImportLocalMapResult(imported, failed);
  }

 private:
  ZMKOfflineMap* owner_;
};

// With no shared instance, localMap_ stays null and no delegate is installed, so every command and
// query below answers false or null.
ZMKOfflineMap::ZMKOfflineMap()
    : localMap_(LocalMap::getLocalMapInstance()), bridge_(std::make_shared<Bridge>(this)) {
  if (localMap_) localMap_->delegate = bridge_;
}

ZMKOfflineMap::~ZMKOfflineMap() {
  // Only our own bridge is cleared: a newer offline map object may hold
  // the manager's delegate now.
  if (localMap_ && !localMap_->delegate.owner_before(bridge_) && !bridge_.owner_before(localMap_->delegate))
    localMap_->delegate.reset();
  LocalMap::releaseLocalMapInstance();
  localMap_.reset();
}

// Looks the city up among the downloaded ones. An unknown city is added as a new download, status
// 3 (paused) resumes, status 6 (network error) resumes only when the map service host is
// reachable, and any other status, such as 4, returns false.
bool ZMKOfflineMap::start(int cityID) {
  if (!localMap_) return false;
  auto all = getAllUpdateInfo();
  std::shared_ptr<ZMKOLUpdateElement> found;
  if (all) {
    for (const auto& e : *all) {
      if (e->cityID == cityID) {
        found = e;
        break;
      }
    }
  }
  if (!found) return localMap_->add(cityID);
  if (found->status == 3) return localMap_->start(cityID);
  if (found->status == 6) {
    auto r = Reachability::reachabilityWithHostName(HostOf(Settings::Get().mapServiceHost));
    if (!r || r->currentReachabilityStatus() == NotReachable) return false;
    return localMap_->start(cityID);
  }
  return false;
}

// Each forwards to the manager and answers false without one; pause maps to the manager's stop.
bool ZMKOfflineMap::update(int cityID) { return localMap_ && localMap_->update(cityID); }
bool ZMKOfflineMap::pause(int cityID) { return localMap_ && localMap_->stop(cityID); }
bool ZMKOfflineMap::remove(int cityID) { return localMap_ && localMap_->remove(cityID); }

bool ZMKOfflineMap::scan(bool deleteFailed) {
  if (!localMap_ || !localMap_->localMapImport) return false;
  // Stored before the thread starts: its answer handler reads it.
  deleteFailZip_ = deleteFailed;
  // The import thread hands the packages to the map control; when none has
  // been made yet it is made here, on the main thread, as controls must be.
  localMap_->getMapControlForOffline();
  // The local copy holds the importer for the call even if the manager's member is replaced
  // meanwhile.
  std::shared_ptr<LocalMapImport> importer = localMap_->localMapImport;
  importer->startDetached();
  return false;
}

std::shared_ptr<std::vector<std::shared_ptr<ZMKOLUpdateElement>>> ZMKOfflineMap::getAllUpdateInfo() {
  if (!localMap_) return nullptr;
  std::vector<std::shared_ptr<LocalMapInfo>> list;
  // Null when there is no manager or the query fails. A successful query with no cities gives an
  // empty vector, and entries without localData are skipped.
  if (!localMap_->getAllDownLoadCityInfo(&list)) return nullptr;
  auto out = std::make_shared<std::vector<std::shared_ptr<ZMKOLUpdateElement>>>();
  for (const auto& info : list) {
    if (!info || !info->localData) continue;
    const LocalMapElement& d = *info->localData;
    auto e = std::make_shared<ZMKOLUpdateElement>();
    e->cityID = d.cityId;
    e->cityName = d.cityName;
    e->size = d.dataSize;
    e->serversize = d.serverSize;
    e->ratio = d.ratio;
    e->status = d.downloadStatus;
    e->update = d.isUpdate;
    e->pt = Degrees(d.center);
    out->push_back(e);
  }
  return out;
}

std::shared_ptr<ZMKOLUpdateElement> ZMKOfflineMap::getUpdateInfo(int cityID) {
  if (!localMap_) return nullptr;
  LocalMapInfo info;
  if (!localMap_->getLocalMapInfo(cityID, &info) || !info.localData) return nullptr;
  const LocalMapElement& d = *info.localData;
  auto e = std::make_shared<ZMKOLUpdateElement>();
  e->cityID = d.cityId;
  e->cityName = d.cityName;
  // The downloaded part, as a whole percentage of dataSize multiplied in 64 bits before dividing:
  // ratio 40 of 5000000 gives 200000000 / 100 = 2000000.
  e->size = int(int64_t(d.ratio) * d.dataSize / 100);
  e->serversize = d.dataSize;
  e->ratio = d.ratio;
  e->status = d.downloadStatus;
  e->update = d.isUpdate;
  e->pt = Degrees(d.center);
  return e;
}

std::vector<std::shared_ptr<ZMKOLSearchRecord>> ZMKOfflineMap::records(
    const std::vector<std::shared_ptr<LocalCityInfo>>& list) {
  std::vector<std::shared_ptr<ZMKOLSearchRecord>> out;
  // Copies each city and its direct children only; null entries are skipped at both levels, and
  // deeper children are not copied.
  for (const auto& c : list) {
    if (!c) continue;
    auto r = std::make_shared<ZMKOLSearchRecord>();
    r->cityName = c->cityName;
    r->cityID = c->cityId;
    r->size = c->dataSize;
    r->cityType = c->cityType;
    for (const auto& child : c->childCity) {
      if (!child) continue;
      auto k = std::make_shared<ZMKOLSearchRecord>();
      k->cityName = child->cityName;
      k->cityID = child->cityId;
      k->size = child->dataSize;
      k->cityType = child->cityType;
      r->childCities.push_back(k);
    }
    out.push_back(r);
  }
  return out;
}

std::shared_ptr<std::vector<std::shared_ptr<ZMKOLSearchRecord>>> ZMKOfflineMap::getHotCityList() {
  std::vector<std::shared_ptr<LocalCityInfo>> list;
  // Null without a manager or when the query fails, otherwise a possibly empty list; the two list
  // getters below behave the same way.
  if (!localMap_ || !localMap_->getHotCityInfo(&list)) return nullptr;
  return std::make_shared<std::vector<std::shared_ptr<ZMKOLSearchRecord>>>(records(list));
}

std::shared_ptr<std::vector<std::shared_ptr<ZMKOLSearchRecord>>> ZMKOfflineMap::getOfflineCityList() {
  std::vector<std::shared_ptr<LocalCityInfo>> list;
  if (!localMap_ || !localMap_->getAllChineseCityInfo(&list)) return nullptr;
  return std::make_shared<std::vector<std::shared_ptr<ZMKOLSearchRecord>>>(records(list));
}

std::shared_ptr<std::vector<std::shared_ptr<ZMKOLSearchRecord>>> ZMKOfflineMap::searchCity(const std::string& key) {
  std::vector<std::shared_ptr<LocalCityInfo>> list;
  if (!localMap_ || !localMap_->getSearchCitiesInfo(&list, &key)) return nullptr;
  return std::make_shared<std::vector<std::shared_ptr<ZMKOLSearchRecord>>>(records(list));
}

void ZMKOfflineMap::tell(int type, int state) {
  // The local copy keeps the delegate alive through the call; nothing is sent unless the delegate
  // claims kOnGetOfflineMapState.
  std::shared_ptr<ZMKOfflineMapDelegate> d = delegate;
  if (d && d->responds(ZMKOfflineMapDelegate::kOnGetOfflineMapState)) d->onGetOfflineMapState(type, state);
}

void ZMKOfflineMap::onGetUpdateResult(int cityId) { tell(0, cityId); }

void ZMKOfflineMap::onGetCountOfImportMapZipFile(int count) {
  // The import goes ahead without asking anyone.
  if (localMap_) localMap_->startImportLocalMap();
  tell(1, count);
}

void ZMKOfflineMap::onGetIndexOfCompressingZipFile(int index) { tell(2, index); }

void ZMKOfflineMap::onGetResultOfLocalMapVersionUpdata(int arg) {
  // A value of -1 is ignored. Otherwise every downloaded city is scanned, and only the last one
  // flagged for update is reported, once: if cities 10 and 20 are both flagged, the result is
  // tell(4, 20).
  if (arg == -1) return;
  auto all = getAllUpdateInfo();
  if (!all) return;
  int last = -1;
  bool any = false;
  for (const auto& e : *all) {
    if (e->update) {
      last = e->cityID;
      any = true;
    }
  }
  if (any) tell(4, last);
}

void ZMKOfflineMap::onGetImportLocalMapResult(int imported, int failed) {
  // The choice stored by scan decides what happens to the failed archives; with no failures,
  // neither call is made.
  if (failed > 0 && localMap_) {
    if (deleteFailZip_)
      localMap_->deleteImportFailLocalMap();
    else
      localMap_->noDeleteImportFailLocalMap();
  }
  tell(3, failed);
  tell(5, imported);
}
