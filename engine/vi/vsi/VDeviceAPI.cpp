/*
 * Answers the engine's device questions from the platform's Settings and Device calls, and bridges
 * a platform GPS source to engine observers. Paths come back as CVString text with a trailing '/',
 * and screen sizes in pixels. The GPS side keeps one process-wide Bridge: SetGpsSourceFactory
 * supplies the factory, and StartLocation makes the source and posts its start to the main run
 * loop. OnGpsUpdate folds each reading into a shared record and tells attached observers when
 * something changed, while StopLocation drops the source and every observer. Observers can be
 * attached only while a source exists.
 */
#include "engine/vi/vsi/VDeviceAPI.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <vector>

#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/VSaturate.h"
#include "engine/vi/vsi/VGlobal.h"
#include "engine/vi/vsi/VMutex.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"

namespace _zerva_vi {

namespace {

constexpr const char* kCategory = "vi/vos/vsi/CVDeviceAPI";

// Empty input empties out instead of converting zero bytes.
void FromUtf8(CVString& out, const std::string& s) {
  if (s.empty()) {
    out.Empty();
    return;
  }
  CVCMMap::Utf8ToUnicode(out, s.data(), static_cast<int>(s.size()));
}

// Adds a missing trailing '/': '/var/docs' becomes '/var/docs/', and an empty folder becomes '/'.
// Always returns 1.
int FolderOut(CVString& out, std::string folder) {
  if (folder.empty() || folder.back() != '/') folder.push_back('/');
  FromUtf8(out, folder);
  return 1;
}

// The bridge's state. The record and the observer list each have their lock;
// the source pointer and the flags have one of their own.
struct Bridge {
  std::mutex stateMutex;
  GpsSourceFactory factory = nullptr;
  std::shared_ptr<IVGpsSource> source;
  bool paused = false;

  CVMutex recordMutex;
  CVGpsDetailInfo record{};

  CVMutex observerMutex;
  std::vector<CVGpsObserver*> observers;

  Bridge() {
    // Before any update the record is all zero except nState, which is 1.
    record.nState = 1;
    recordMutex.Create();
    observerMutex.Create();
  }
};

Bridge& GetBridge() {
  // Made on first use and never freed.
  static Bridge* b = new Bridge();
  return *b;
}

bool SameTime(const tagVTime& a, const tagVTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
         a.second == b.second && a.extra == b.extra;
}

}  // namespace

int CVDeviceAPI::GetOSVersion(CVString& out) {
  FromUtf8(out, Settings::Get().systemVersion);
  return 1;
}

int CVDeviceAPI::GetResourcePath(CVString& out) { return FolderOut(out, Settings::Get().mapBundlePath + "/files"); }

int CVDeviceAPI::GetBundlePath(CVString& out) { return FolderOut(out, Settings::Get().bundlePath); }

int CVDeviceAPI::GetDocumentsPath(CVString& out) { return FolderOut(out, Settings::Get().documentsPath); }

int CVDeviceAPI::GetCachesPath(CVString& out) { return FolderOut(out, Settings::Get().cachesPath); }

int CVDeviceAPI::GetScreenSize(int* width, int* height) {
  const PlatformSettings s = Settings::Get();
  // A scale of 0 or less counts as 1; width 375 at scale 2 gives 750.
  const double scale = s.screenScale > 0 ? s.screenScale : 1.0;
  // The sizes come from a settings file: out-of-range values saturate.
  if (width) *width = SaturateCast<int>(s.screenWidth * scale);
  if (height) *height = SaturateCast<int>(s.screenHeight * scale);
  return 1;
}

int CVDeviceAPI::GetScreenScale(float* scale) {
  const double s = Settings::Get().screenScale;
  if (scale) *scale = static_cast<float>(s > 0 ? s : 1.0);
  return 1;
}

void CVDeviceAPI::SetGpsSourceFactory(GpsSourceFactory factory) {
  Bridge& b = GetBridge();
  std::lock_guard<std::mutex> lock(b.stateMutex);
  b.factory = factory;
}

int CVDeviceAPI::StartLocation() {
  Bridge& b = GetBridge();
  std::shared_ptr<IVGpsSource> source;
  {
    std::lock_guard<std::mutex> lock(b.stateMutex);
    // While a source exists nothing changes and 1 is returned. The factory runs under stateMutex,
    // so two concurrent starts make only one source.
    if (b.source) return 1;
    if (b.factory) source = b.factory();
    if (!source) {
      CVErrorInfo::ReportError(CVString(u"Error:cannot create IphoneGPSMan"), kCategory, __FILE__, __LINE__);
      return 0;
    }
    b.source = source;
    b.paused = false;
  }
  {
    CVMutexLock lock(b.observerMutex);
    // A fresh start begins with no observers.
    b.observers.clear();
  }
  // The lambda holds its own shared_ptr, so the source lives until initializeLocation has run even
  // if StopLocation comes first.
  RunLoop::Main().Post([source] { source->initializeLocation(); });
  return 1;
}

int CVDeviceAPI::StopLocation() {
  Bridge& b = GetBridge();
  std::shared_ptr<IVGpsSource> source;
  {
    std::lock_guard<std::mutex> lock(b.stateMutex);
    source = std::move(b.source);
    b.source.reset();
    b.paused = false;
  }
  // Shut-down is posted to the main loop like the start. The call returns 1 even when no source
  // was running.
  if (source) RunLoop::Main().Post([source] { source->unInitializeLocation(); });
  CVMutexLock lock(b.observerMutex);
  b.observers.clear();
  return 1;
}

CVGpsDetailInfo CVDeviceAPI::GetLastLocation() {
  Bridge& b = GetBridge();
  std::shared_ptr<IVGpsSource> source;
  {
    std::lock_guard<std::mutex> lock(b.stateMutex);
    source = b.source;
  }
  // Filled under the record lock: updates may arrive on another thread.
  CVMutexLock lock(b.recordMutex);
  // Without a source, the last stored record is returned unchanged.
  if (source) source->getLastLocation(&b.record);
  return b.record;
}

int CVDeviceAPI::SetLocationUserOption(const CVLocationOptions* options) {
  Bridge& b = GetBridge();
  std::shared_ptr<IVGpsSource> source;
  {
    std::lock_guard<std::mutex> lock(b.stateMutex);
    source = b.source;
  }
  if (!source) return 0;
  return source->setLocUserOption(options) ? 1 : 0;
}

void CVDeviceAPI::OnGpsUpdate(const CVGpsDetailInfo& info) {
  Bridge& b = GetBridge();
  {
    std::lock_guard<std::mutex> lock(b.stateMutex);
    // Updates are dropped while no source is set or paused is set.
    if (!b.source || b.paused) return;
  }
  bool changed;
  CVGpsDetailInfo stored;
  {
    CVMutexLock lock(b.recordMutex);
    CVGpsDetailInfo& r = b.record;
    // Accuracy, altitude, the first word and the fix time are neither
    // compared nor stored.
    changed = r.nState != info.nState || r.fLongitude != info.fLongitude || r.fLatitude != info.fLatitude ||
              r.fCourse != info.fCourse || r.fSpeed != info.fSpeed || !SameTime(r.time, info.time) ||
              r.nFinal != info.nFinal || r.wSatellites != info.wSatellites;
    r.nState = info.nState;
    r.fLongitude = info.fLongitude;
    r.fLatitude = info.fLatitude;
    r.fCourse = info.fCourse;
    r.fSpeed = info.fSpeed;
    r.time = info.time;
    r.nFinal = info.nFinal;
    r.wSatellites = info.wSatellites;
    // stored is copied under the record lock, so observers see this update's values even if
    // another update arrives meanwhile.
    stored = r;
  }
  if (!changed) return;
  CVMutexLock lock(b.observerMutex);
  // A copy: an observer may detach itself while it is called.
  const std::vector<CVGpsObserver*> observers = b.observers;
  // Observers run with observerMutex held, on the thread that delivered the update.
  for (CVGpsObserver* o : observers) o->Update(&stored);
}

int CVDeviceAPI::AttachGpsObserver(CVGpsObserver* observer) {
  Bridge& b = GetBridge();
  if (!observer) return 0;
  {
    std::lock_guard<std::mutex> lock(b.stateMutex);
    if (!b.source) return 0;
  }
  CVMutexLock lock(b.observerMutex);
  // A duplicate gets 0, as do a null observer and an attach with no source running.
  if (std::find(b.observers.begin(), b.observers.end(), observer) != b.observers.end()) return 0;
  b.observers.push_back(observer);
  return 1;
}

int CVDeviceAPI::DetachGpsObserver(CVGpsObserver* observer) {
  Bridge& b = GetBridge();
  CVMutexLock lock(b.observerMutex);
  auto it = std::find(b.observers.begin(), b.observers.end(), observer);
  if (it == b.observers.end()) return 0;
  b.observers.erase(it);
  return 1;
}

// --- device facts ------------------------------------------------------------

double UIDeviceHelper::availableMemory() {
  double bytes = 0;
  if (!Device::freeMemoryBytes(&bytes)) return 9223372036854775808.0;
  // Bytes to mebibytes: 536870912 bytes gives 512.0.
  return bytes / 1024.0 / 1024.0;
}

namespace {
// The folder itself, or its nearest existing parent.
std::string ExistingFolder(std::string path) {
  std::error_code ec;
  std::filesystem::path p(path);
  // Climbs to parents until one exists: for a missing '/a/b/c' with '/a' present, '/a' is used. A
  // path that is its own parent stops the climb, and an empty result becomes '/'.
  while (!p.empty() && !std::filesystem::exists(p, ec)) {
    if (p == p.parent_path()) break;
    p = p.parent_path();
  }
  return p.empty() ? std::string("/") : p.string();
}
}  // namespace

int64_t UIDeviceHelper::availableDiskSpace() {
  int64_t bytes = 0;
  // Measured on the volume holding the data root; -1 when the query fails.
  if (!Device::volumeFreeBytes(ExistingFolder(Settings::Get().dataRoot), &bytes)) return -1;
  return bytes;
}

double UIDeviceHelper::totalDiskSpace() {
  double bytes = 0;
  // Total bytes of the documents folder's volume as a double; 0 when the query fails.
  if (!Device::volumeTotalBytes(ExistingFolder(Settings::Get().documentsPath), &bytes)) return 0;
  return bytes;
}

int UIDeviceScreen::currentScreenType() {
  const PlatformSettings s = Settings::Get();
  // The model name decides: any name containing 'iPad' counts as a tablet before the phone names
  // are checked.
  const bool tablet = s.model.find("iPad") != std::string::npos;
  const bool phone = !tablet && (s.model.find("iPhone") != std::string::npos || s.model.find("iPod") != std::string::npos);
  if (tablet) return s.screenScale > 0 ? 5 : 4;
  if (!phone) return 2;
  // Phones are told apart by height in pixels: 568 at scale 2 gives 1136 and so 3, while 480 at
  // scale 1 gives 1.
  const double height = s.screenHeight * (s.screenScale > 0 ? s.screenScale : 1.0);
  if (height <= 480) return 1;
  if (height >= 1136) return 3;
  return 2;
}

}  // namespace _zerva_vi
