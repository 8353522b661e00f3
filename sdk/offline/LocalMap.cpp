/*
 * Runs the offline map manager. It passes city commands and list queries to a map control's
 * offline operations and converts the engine's data messages into delegate calls. LocalMapEngine
 * listens to all engine messages and reposts the kept data message codes as
 * ZMKNotificationLocalMapEngine. Each LocalMap observes that notification and routes it through
 * onMsgProc to onAppDataOK. The singleton, the two replaceable sources and the engine's user count
 * are file-level state behind two mutexes. A LocalMap must be destroyed only after its hand-over
 * thread has been joined, which its destructor does.
 */
#include "sdk/offline/LocalMap.h"

#include "engine/map/core/MapDataEngine.h"
#include "engine/map/core/VMapControl.h"
#include "engine/vi/vos/VBundle.h"
#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vsi/VDeviceAPI.h"
#include "engine/vi/vsi/ZMKNotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "sdk/map/ZMMapViewManager.h"

using _zerva_framework::IVMapbaseInterface;
using _zerva_vi::CVBundle;
using _zerva_vi::CVBundleArray;
using _zerva_vi::CVString;

namespace {

// Minimum free space, in bytes, below which codes 0 and 8 report lacking disk space instead of an
// update result.
constexpr int64_t kLeastFreeBytes = 0x300000;

std::mutex g_mutex;  // the instance and the two sources
// Guards g_engine and g_engineUsers only, apart from g_mutex.
std::mutex g_engineMutex;
// The one shared manager; releaseLocalMapInstance empties it, and callers that still hold a copy
// keep that manager alive.
std::shared_ptr<LocalMap> g_instance;
// Created by the first LocalMap constructor and deleted by the destructor that brings
// g_engineUsers to zero.
LocalMapEngine* g_engine = nullptr;
int g_engineUsers = 0;  // managers alive; the engine goes with the last
// An empty function means the default lookup in mapControl is used; setting an empty one restores
// that default.
std::function<IVMapbaseInterface*()> g_controlSource;
// An empty function means freeDiskSpace asks the device instead.
std::function<int64_t()> g_diskSource;

// Builds the CVString keys used to read and write bundles.
CVString K(const char16_t* s) { return CVString(s); }

std::string U8(const CVString& s) {
  return _zerva_vi::CVCMMap::ToUtf8String(s);
}

// All notifications in this file go through the package's default centre.
std::shared_ptr<NotificationCenter> Center() { return ZMKNotificationCenter::sharedInstance()->defaultCenter(); }

// Returns null for a bundle without "name", so callers skip such entries. Only id, size and cty
// are read; center and bound keep their defaults.
std::shared_ptr<LocalCityInfo> City(const CVBundle& b) {
  const CVString* name = b.GetString(K(u"name"));
  if (!name) return nullptr;
  auto c = std::make_shared<LocalCityInfo>();
  c->cityId = b.GetInt(K(u"id"));
  c->cityName = U8(*name);
  c->dataSize = b.GetInt(K(u"size"));
  c->cityType = b.GetInt(K(u"cty"));
  return c;
}

}  // namespace

// ---------------------------------------------------------------- engine

LocalMapEngine::LocalMapEngine() { _zerva_vi::CVMsg::AttachAllMsgsObserver(this); }

// Detaching here means no message can reach the engine after it is deleted.
LocalMapEngine::~LocalMapEngine() { _zerva_vi::CVMsg::DetachAllMsgsObserver(this); }

// Returns 1 only for the data message with a kept code. Codes 5, 9, 101 and 102 are reposted, but
// onAppDataOK drops them in its default case.
int LocalMapEngine::Update(void* data, unsigned int msgId, int code, unsigned long arg) {
  if (msgId != _zerva_framework::kMapDataMsgId) return 0;
  switch (code) {
    case 0: case 3: case 4: case 5: case 6: case 8: case 9: case 10: case 12: case 101: case 102: break;
    default: return 0;
  }
  // The arg is narrowed to 32 bits so the notification matches onMsgProc's int arg.
  ZMKMsgParam param{data, msgId, static_cast<uint32_t>(code), static_cast<int32_t>(arg)};
  Center()->postNotification(ZMKNotificationLocalMapEngine, param);
  return 1;
}

// ---------------------------------------------------------------- manager

std::shared_ptr<LocalMap> LocalMap::getLocalMapInstance() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The fast path returns the existing instance without creating anything.
    if (g_instance) return g_instance;
  }
  // Made outside the lock: the constructor takes it too.
  auto made = std::make_shared<LocalMap>();
  std::lock_guard<std::mutex> lock(g_mutex);
  // If two threads race, the loser's instance is dropped on return. Its constructor and destructor
  // run as a pair, so g_engineUsers stays balanced.
  if (!g_instance) g_instance = made;
  return g_instance;
}

void LocalMap::releaseLocalMapInstance() {
  std::shared_ptr<LocalMap> old;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Swapping lets the manager's destructor run after g_mutex is released, when old goes out of
    // scope. That destructor joins the hand-over thread and may delete the engine.
    old.swap(g_instance);
  }
}

void LocalMap::setMapControlSource(std::function<IVMapbaseInterface*()> source) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_controlSource = std::move(source);
}

void LocalMap::setDiskSpaceSource(std::function<int64_t()> source) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_diskSource = std::move(source);
}

LocalMap::LocalMap() {
  Center()->addObserver(
      this,
      [this](const Notification& n) {
        // Notifications whose object is not a ZMKMsgParam are ignored.
        if (const auto* p = std::any_cast<ZMKMsgParam>(&n.object)) onMsgProc(p->msgId, int(p->code), p->arg);
      },
      ZMKNotificationLocalMapEngine);
  {
    std::lock_guard<std::mutex> lock(g_engineMutex);
    // The engine is shared by every live manager; each constructor counts itself as one more user.
    if (!g_engine) g_engine = new LocalMapEngine();
    ++g_engineUsers;
  }
  localMapImport = std::make_shared<LocalMapImport>();
  // Code 12 in onAppDataOK posts this notification, which leads back here to start the hand-over.
  Center()->addObserver(this, [this](const Notification&) { offlineMapDownLoadedHandler(); }, MSG_MAP_OFF_UPDATE);
}

// Order matters. Dropping the delegate and both observers first stops callbacks into a
// half-destroyed object. Joining comes before member destruction because destroying a joinable
// std::thread calls std::terminate.
LocalMap::~LocalMap() {
  delegate.reset();
  Center()->removeObserver(this, ZMKNotificationLocalMapEngine);
  Center()->removeObserver(this, MSG_MAP_OFF_UPDATE);
  waitForHandOver();
  {
    // An older manager that dies after a newer one was made must not take
    // the newer one's messages with it.
    std::lock_guard<std::mutex> lock(g_engineMutex);
    if (--g_engineUsers == 0) {
      delete g_engine;
      g_engine = nullptr;
    }
  }
  localMapImport.reset();
}

IVMapbaseInterface* LocalMap::getMapControlForOffline() { return mapControl(); }

// Lookup order: the injected source, then the first map view's control, then an existing first
// control, and only then a newly made one.
IVMapbaseInterface* LocalMap::mapControl() {
  std::function<IVMapbaseInterface*()> source;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The source is copied under the lock and called outside it, so a slow source or one that
    // calls the setters does not hold g_mutex.
    source = g_controlSource;
  }
  if (source) return source();
  ZMMapViewManager* manager = ZMMapViewManager::sharedInstance();
  auto views = manager->getmapViewList();
  if (!views.empty()) return manager->getCMapControlWithMapView(views.front().get());
  // The first control once made serves every later call: making it again
  // would take another reference and initialise it again, listing it twice
  // for the data thread.
  if (IVMapbaseInterface* first = _zerva_framework::CVMapControl::GetFirstControl()) return first;
  return manager->creatFirstMapControl();
}

// -------------------------------------------------------------- commands

bool LocalMap::add(int cityId) {
  IVMapbaseInterface* c = getMapControlForOffline();
  // Negative ids are rejected here; -1 is sent only by the all-city methods, together with the
  // flag 1.
  if (!c || cityId < 0) return false;
  return c->AddOfflineCity(cityId) != 0;
}

bool LocalMap::update(int cityId) {
  IVMapbaseInterface* c = getMapControlForOffline();
  if (!c || cityId < 0) return false;
  return c->UpdateOfflineCity(cityId, 0) != 0;
}

bool LocalMap::updateAll() {
  IVMapbaseInterface* c = getMapControlForOffline();
  return c && c->UpdateOfflineCity(-1, 1) != 0;
}

bool LocalMap::start(int cityId) {
  IVMapbaseInterface* c = getMapControlForOffline();
  if (!c || cityId < 0) return false;
  LocalMapInfo info;
  // Cities without local data, or whose downloadStatus is 4, are refused before the control is
  // asked. stop checks the same thing.
  if (!getLocalMapInfo(cityId, &info) || !info.localData || info.localData->downloadStatus == 4) return false;
  return c->StartOfflineCity(cityId, 0, 0) != 0;
}

bool LocalMap::stop(int cityId) {
  IVMapbaseInterface* c = getMapControlForOffline();
  if (!c || cityId < 0) return false;
  LocalMapInfo info;
  if (!getLocalMapInfo(cityId, &info) || !info.localData || info.localData->downloadStatus == 4) return false;
  return c->StopOfflineCity(cityId, 0, 0) != 0;
}

bool LocalMap::startAll(int mode) {
  IVMapbaseInterface* c = getMapControlForOffline();
  // The unsigned cast rejects negatives too. For example, mode -1 becomes 4294967295, which fails
  // the check, so only 0 to 3 pass.
  if (!c || static_cast<unsigned>(mode) > 3u) return false;
  return c->StartOfflineCity(-1, 1, mode) != 0;
}

bool LocalMap::stopAll(int mode) {
  IVMapbaseInterface* c = getMapControlForOffline();
  if (!c || static_cast<unsigned>(mode) > 3u) return false;
  return c->StopOfflineCity(-1, 1, mode) != 0;
}

bool LocalMap::remove(int cityId) {
  IVMapbaseInterface* c = getMapControlForOffline();
  if (!c || cityId < 0) return false;
  return c->RemoveOfflineCity(cityId, 0) != 0;
}

bool LocalMap::removeAll() {
  IVMapbaseInterface* c = getMapControlForOffline();
  return c && c->RemoveOfflineCity(-1, 1) != 0;
}

bool LocalMap::startImportLocalMap() {
  if (!localMapImport) return false;
  // The answer methods only write a state. The importer's thread polls it: 3 and 4 answer
  // waitUICommon, while 5 and 6 answer waitForAnswer in handOver.
  localMapImport->threadState = 3;
  return true;
}

bool LocalMap::ingoreImportLocalMap() {
  if (!localMapImport) return false;
  localMapImport->threadState = 4;
  return true;
}

bool LocalMap::deleteImportFailLocalMap() {
  if (!localMapImport) return false;
  localMapImport->threadState = 5;
  return true;
}

bool LocalMap::noDeleteImportFailLocalMap() {
  if (!localMapImport) return false;
  localMapImport->threadState = 6;
  return true;
}

// ----------------------------------------------------------------- lists

bool LocalMap::getAllDownLoadCityInfo(std::vector<std::shared_ptr<LocalMapInfo>>* array) {
  // Entries are appended to whatever the vector already holds; it is never cleared.
  if (!array) return false;
  IVMapbaseInterface* c = getMapControlForOffline();
  if (!c) return false;
  CVBundle out;
  if (!c->GetOfflineCityList(&out)) return false;
  const CVBundleArray* set = out.GetBundleArray(K(u"dataset"));
  for (int i = 0; set && i < set->GetSize(); ++i) {
    const CVBundle& b = (*set)[i];
    const CVString* name = b.GetString(K(u"name"));
    // Nameless entries are skipped, so the result can be shorter than the dataset.
    if (!name) continue;
    auto e = std::make_shared<LocalMapElement>();
    e->cityId = b.GetInt(K(u"id"));
    e->cityName = U8(*name);
    e->dataSize = b.GetInt(K(u"size"));
    e->center = ZMPoint{double(b.GetInt(K(u"x"))), double(b.GetInt(K(u"y")))};
    e->ratio = b.GetInt(K(u"ratio"));
    e->downloadStatus = b.GetInt(K(u"status"));
    if (b.GetInt(K(u"up")) == 1) {
      // With up == 1, status 4 becomes 10 and any other status becomes 9. For example, status 2
      // with up 1 yields 9, with isUpdate set and serverSize filled.
      e->downloadStatus = e->downloadStatus == 4 ? 10 : 9;
      e->isUpdate = true;
      e->serverSize = b.GetInt(K(u"svr_size"));
    }
    auto info = std::make_shared<LocalMapInfo>();
    info->localData = e;
    array->push_back(info);
  }
  return true;
}

// Fills only localData, replacing any earlier value; serverData and bound are left as they were.
bool LocalMap::getLocalMapInfo(int cityId, LocalMapInfo* mapInfo) {
  if (cityId < 0 || !mapInfo) return false;
  IVMapbaseInterface* c = getMapControlForOffline();
  if (!c) return false;
  CVBundle b;
  if (!c->GetOfflineCityInfo(cityId, &b)) return false;
  auto e = std::make_shared<LocalMapElement>();
  e->cityId = b.GetInt(K(u"id"));
  // Unlike the list, a missing name here leaves cityName empty instead of dropping the city.
  if (const CVString* name = b.GetString(K(u"name"))) e->cityName = U8(*name);
  e->dataSize = b.GetInt(K(u"size"));
  e->ratio = b.GetInt(K(u"ratio"));
  e->downloadStatus = b.GetInt(K(u"status"));
  e->center = ZMPoint{double(b.GetInt(K(u"x"))), double(b.GetInt(K(u"y")))};
  e->isUpdate = b.GetInt(K(u"up")) == 1;
  e->mapLevel = b.GetInt(K(u"lev"));
  mapInfo->localData = e;
  return true;
}

// A null array is not checked here; both public callers check it first.
bool LocalMap::cities(const std::u16string& key, std::vector<std::shared_ptr<LocalCityInfo>>* array) {
  IVMapbaseInterface* c = getMapControlForOffline();
  if (!c) return false;
  CVBundle out;
  const CVString k(key.c_str());
  if (!c->GetCityList(&k, &out)) return false;
  const CVBundleArray* set = out.GetBundleArray(K(u"dataset"));
  for (int i = 0; set && i < set->GetSize(); ++i) {
    const CVBundle& b = (*set)[i];
    std::shared_ptr<LocalCityInfo> city = City(b);
    if (!city) continue;
    const CVBundleArray* children = b.GetBundleArray(K(u"child"));
    // Child lists are used only for cityType 1; for other types they are ignored.
    if (city->cityType == 1 && children) {
      std::vector<std::shared_ptr<LocalCityInfo>> list;
      int sum = 0;
      for (int k2 = 0; k2 < children->GetSize(); ++k2) {
        std::shared_ptr<LocalCityInfo> child = City((*children)[k2]);
        // Nameless children are neither listed nor counted in the sum.
        if (!child) continue;
        sum += child->dataSize;
        list.push_back(child);
      }
      // A synthetic first entry stands for the whole parent. It has the parent's id and cityType
      // 3. For example, children of size 10 and 20 give it size 30, the parent also becomes 30,
      // and childCity is [whole, first, second].
      auto whole = std::make_shared<LocalCityInfo>();
      whole->cityName = "全省地图";
      whole->cityId = city->cityId;
      whole->dataSize = sum;
      whole->cityType = 3;
      list.insert(list.begin(), whole);
      city->dataSize = sum;
      city->childCity = std::move(list);
    }
    array->push_back(city);
  }
  return true;
}

bool LocalMap::getAllChineseCityInfo(std::vector<std::shared_ptr<LocalCityInfo>>* array) {
  if (!array) return false;
  // An empty key asks for the full directory. The result of cities is ignored, so this returns
  // true even if the control is missing.
  cities(std::u16string(), array);
  return true;
}

bool LocalMap::getSearchCitiesInfo(std::vector<std::shared_ptr<LocalCityInfo>>* array, const std::string* key) {
  if (!array || !key) return false;
  // The UTF-8 key is converted to the engine's UTF-16 string; cities then builds a CVString from
  // it again.
  const CVString k = _zerva_vi::CVCMMap::Utf8ToUnicode(key->data(), int(key->size()));
  cities(std::u16string(reinterpret_cast<const char16_t*>(k.GetData()), size_t(k.GetLength())), array);
  return true;
}

// Hot cities carry only id, name and size; cityType stays 0.
bool LocalMap::getHotCityInfo(std::vector<std::shared_ptr<LocalCityInfo>>* array) {
  if (!array) return false;
  IVMapbaseInterface* c = getMapControlForOffline();
  if (!c) return false;
  CVBundle out;
  if (!c->GetHotCityList(&out)) return false;
  const CVBundleArray* set = out.GetBundleArray(K(u"dataset"));
  for (int i = 0; set && i < set->GetSize(); ++i) {
    const CVBundle& b = (*set)[i];
    const CVString* name = b.GetString(K(u"name"));
    if (!name) continue;
    auto city = std::make_shared<LocalCityInfo>();
    city->cityId = b.GetInt(K(u"id"));
    city->cityName = U8(*name);
    city->dataSize = b.GetInt(K(u"size"));
    array->push_back(city);
  }
  return true;
}

std::shared_ptr<ZMOfflineCityInfo> LocalMap::getMapCityInfo() {
  IVMapbaseInterface* c = getMapControlForOffline();
  if (!c) return nullptr;
  CVBundle b;
  // The same bundle is used for the query and the answer: querytype goes in, and code, name and
  // level are read back out.
  b.SetString(K(u"querytype"), K(u"map"));
  if (!c->QueryCityData(&b)) return nullptr;
  auto info = std::make_shared<ZMOfflineCityInfo>();
  info->iCityID = b.GetInt(K(u"code"));
  if (const CVString* name = b.GetString(K(u"name"))) info->cityName = U8(*name);
  info->level = b.GetInt(K(u"level"));
  return info;
}

// -------------------------------------------------------------- messages

int64_t LocalMap::freeDiskSpace() {
  std::function<int64_t()> source;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    source = g_diskSource;
  }
  // Same copy-then-call pattern as mapControl. The importer calls this from its own thread.
  return source ? source() : _zerva_vi::UIDeviceHelper::availableDiskSpace();
}

bool LocalMap::enoughDisk() const {
  const int64_t free = freeDiskSpace();
  // An unreadable volume (-1) is not taken for a full one: the user would
  // hear of lacking space instead of the progress.
  return free < 0 || free >= kLeastFreeBytes;
}

// Messages other than the data message are ignored here.
void LocalMap::onMsgProc(unsigned int msgId, int code, int arg) {
  if (msgId == _zerva_framework::kMapDataMsgId) onAppDataOK(code, arg);
}

int LocalMap::onAppDataOK(int code, int arg) {
  // The delegate is locked once per message; if it has expired, nothing is called, though code 12
  // still reposts.
  std::shared_ptr<LocalMapDelegate> d = delegate.lock();
  // A callback runs only when the delegate reports that it responds to its selector.
  auto call = [&d](LocalMapDelegate::Selector s, auto fn) {
    if (d && d->responds(s)) fn(*d);
  };
  switch (code) {
    case 0:
    case 8: {
      if (arg == -1) break;
      // For code 8, the city is in the upper 16 bits of arg, and for code 0 it is arg itself. For
      // example, code 8 with arg 0x50002 gives city 5. An arg of -1 produces no call for either
      // code.
      const int city = code == 8 ? (arg >> 16) : arg;
      if (enoughDisk())
        call(LocalMapDelegate::kOnGetUpdateResult, [city](LocalMapDelegate& x) { x.onGetUpdateResult(city); });
      else
        call(LocalMapDelegate::kOnGetDiskSpaceLackResult, [](LocalMapDelegate& x) { x.onGetDiskSpaceLackResult(); });
      break;
    }
    case 3: {
      // The importer packs phase << 16 | value. For example, arg 0x20003 gives phase 2 and value
      // 3, meaning the third accepted archive is being unpacked. Only the low byte is kept as the
      // value.
      const int phase = arg >> 16, value = arg & 0xFF;
      if (phase == 0 || phase == 1)
        call(LocalMapDelegate::kOnGetCountOfImportMapZipFile,
             [value](LocalMapDelegate& x) { x.onGetCountOfImportMapZipFile(value); });
      else if (phase == 2)
        call(LocalMapDelegate::kOnGetIndexOfCompressingZipFile,
             [value](LocalMapDelegate& x) { x.onGetIndexOfCompressingZipFile(value); });
      else if (phase == 3)
        call(LocalMapDelegate::kOnGetResultOfCompressOperation,
             [value](LocalMapDelegate& x) { x.onGetResultOfCompressOperation(value); });
      break;
    }
    case 4:
      call(LocalMapDelegate::kOnGetResultOfLocalMapVersionUpdata,
           [arg](LocalMapDelegate& x) { x.onGetResultOfLocalMapVersionUpdata(arg); });
      break;
    case 6: {
      // The importer's failure count is added to the result; a negative count is treated as zero.
      // For example, arg 0 with 2 failures still calls onGetImportLocalMapResult(0, 2), while 0
      // and 0 calls nothing.
      const int failed = localMapImport ? localMapImport->errUnzipfileCount.load() : 0;
      const int failCount = failed >= 1 ? failed : 0;
      if (arg + failCount >= 1)
        call(LocalMapDelegate::kOnGetImportLocalMapResult,
             [arg, failCount](LocalMapDelegate& x) { x.onGetImportLocalMapResult(arg, failCount); });
      break;
    }
    case 10:
      call(LocalMapDelegate::kOnGetNetwordErrorResult, [](LocalMapDelegate& x) { x.onGetNetwordErrorResult(); });
      break;
    case 12:
      // Code 12 leads to offlineMapDownLoadedHandler through the observer added in the
      // constructor.
      Center()->postNotification(MSG_MAP_OFF_UPDATE);
      break;
    default:
      break;
  }
  return 1;
}

void LocalMap::offlineMapDownLoadedHandler() {
  // The control is found and held here, on the main thread: the view list
  // and the making of controls belong to it. The thread only imports, and
  // gives its reference back through the main loop, as it may be the last
  // one of a control whose view is gone. Without a map control there is
  // nothing to hand the package to.
  IVMapbaseInterface* c = getMapControlForOffline();
  if (!c) return;
  // This reference keeps the control alive while the thread uses it, even if its view goes away
  // meanwhile.
  c->AddRef();
  std::lock_guard<std::mutex> lock(handOverMutex_);
  // Assigning to a joinable std::thread would call std::terminate, so any previous hand-over is
  // joined first. This call therefore blocks until that earlier import finishes, and at most one
  // hand-over thread exists at a time.
  if (handOver_.joinable()) handOver_.join();
  handOver_ = std::thread([c] {
    c->OnRecordImport(1, 0);
    // Releasing on the main loop balances the AddRef above.
    RunLoop::Main().Post([c] { c->Release(); });
  });
}

// After the join, handOver_ is no longer joinable, so repeated calls return at once.
void LocalMap::waitForHandOver() {
  std::lock_guard<std::mutex> lock(handOverMutex_);
  if (handOver_.joinable()) handOver_.join();
}
