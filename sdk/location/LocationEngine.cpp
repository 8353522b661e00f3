/*
 * Implements the engine's location component and the entry functions that drive it. The entry
 * functions count users and starts, build a settings bundle and hand it to
 * CLocationEngine::SetOption, which switches the device location on or off through CAppLocation
 * and arms the scan timer. On each timer message CAppLocation reads the device's last fix,
 * converts it to map units and, once a new fix is flagged, builds a record bundle for the
 * callback. OnLocationEngineUpdate, the installed callback, re-reads the record and posts an
 * update notification when it holds a valid position. InitLocationEngine must precede the other
 * entry functions, which return 0 without a component.
 */
#include "sdk/location/LocationEngine.h"

#include "engine/map/core/geometry/CoordSystems.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vos/VSaturate.h"
#include "engine/vi/vsi/VTimer.h"
#include "engine/vi/vsi/ZMKNotificationCenter.h"
#include "sdk/location/IphoneGPSMan.h"

using _zerva_vi::CVBundle;
using _zerva_vi::CVDeviceAPI;
using _zerva_vi::CVGpsDetailInfo;
using _zerva_vi::CVLocationOptions;
using _zerva_vi::CVString;

namespace {

// Bundle keys shared by SetOption and the start and stop functions.
const CVString kServiceMode(u"nServiceMode");
const CVString kScanSpan(u"nScanSpan");
const CVString kLocType(u"nLocType");
const CVString kLocOption(u"nLocOption");

// The cap applies to repeated positions only; a record built from a fresh fix keeps its radius.
constexpr uint32_t kRadiusCap = 2000;

// The process's component and its counts.
CLocationEngine* g_engine = nullptr;  // kept by the creator
// Held by the entry functions from InitLocationEngine until the last ReleaseLocationEngine.
_zerva_framework::IVInterface* g_component = nullptr;  // the entry functions' reference
// InitLocationEngine calls minus ReleaseLocationEngine calls, never below 0.
int g_users = 0;
// Running starts; only the change from 0 to 1 and from 1 to 0 reaches the component.
int g_starts = 0;

// The downcast holds because the only creator hands out a CLocationEngine's IVInterface base.
IVLocationInterface* Component() { return static_cast<IVLocationInterface*>(g_component); }

// Writes the ten common keys; readers such as updateLocationInfo and OnLocationEngineUpdate look
// them up by these exact strings.
void WriteCommon(CVBundle& b, const tag_LocationInfo& r) {
  b.SetInt(CVString(u"Locationtype"), static_cast<int>(r.locationType));
  b.SetInt(CVString(u"Signalstate"), static_cast<int>(r.signalState));
  b.SetInt(CVString(u"Radius"), _zerva_vi::SaturateCast<int>(static_cast<double>(r.radius)));
  b.SetInt(CVString(u"Satllitenum"), static_cast<int>(r.satellites));
  b.SetDouble(CVString(u"Locationptx"), r.x);
  b.SetDouble(CVString(u"Locationpty"), r.y);
  b.SetDouble(CVString(u"TimeInterval"), r.time);
  b.SetFloat(CVString(u"Direction"), r.direction);
  b.SetFloat(CVString(u"Veloctiy"), r.velocity);
  b.SetFloat(CVString(u"Altitude"), r.altitude);
}

// Fixes arrive as WGS84 degrees and are turned into the map's Mercator units.
_zerva_vi::_VDPoint Convert(float longitude, float latitude) {
  return _zerva_vi::CoordTypeToMercator(CVString(u"wgs84"), longitude, latitude);
}

}  // namespace

// --- CAppLocation ------------------------------------------------------------

CAppLocation::CAppLocation() = default;

// Kills the scan timer and switches the device location off.
CAppLocation::~CAppLocation() { StopService(); }

int CAppLocation::SetLocOption(const CVLocationOptions* options) {
  // The device location is switched on before the options are applied; if it cannot be, the
  // options are not applied and 0 is returned.
  if (!CVDeviceAPI::StartLocation()) return 0;
  return CVDeviceAPI::SetLocationUserOption(options);
}

int CAppLocation::SetLocType(uint32_t type) {
  // An off mode is applied again: SetOption has just switched the device
  // location on, and a stop must not leave it running.
  if (type == m_mode && type != 1 && type != 3) return 1;
  // Out-of-range types return 0 before m_mode changes.
  if (type < 1 || type > 4) return 0;
  m_mode = type;
  if (type == 1 || type == 3) return CVDeviceAPI::StopLocation();
  return CVDeviceAPI::StartLocation();
}

int CAppLocation::StartScanTimer() {
  const int span = _zerva_vi::SaturateCast<int>(static_cast<double>(m_scanSpan));
  _zerva_vi::CVTimer::SetTimer(kLocationScanTimerId, nullptr, nullptr, span, span, 0);
  return 1;
}

int CAppLocation::SetCallback(LocationCallback callback) {
  m_callback = callback;
  return 1;
}

tag_LocationInfo CAppLocation::GetLocation() {
  // Marks a record built from a fix just read; only records that are not fresh get the radius cap.
  bool fresh = false;
  switch (m_mode) {
    case 1:
      // Only type and state change; the position fields keep those of the previous record.
      m_current.locationType = 1;
      m_current.signalState = 2;
      break;
    case 2:
    case 4: {
      const CVGpsDetailInfo fix = CVDeviceAPI::GetLastLocation();
      // Only state 3 carries a position.
      if (fix.nState == 3) {
        const _zerva_vi::_VDPoint p = Convert(fix.fLongitude, fix.fLatitude);
        m_device.locationType = 4;
        m_device.signalState = 3;
        m_device.x = p.x;
        m_device.y = p.y;
        m_device.radius = _zerva_vi::SaturateCast<uint32_t>(fix.fAccuracy);
        m_device.direction = fix.fCourse;
        m_device.velocity = fix.fSpeed;
        m_device.altitude = fix.fAltitude;
        m_device.time = fix.dTime;
        m_device.satellites = fix.wSatellites;
        m_current = m_device;
        fresh = true;
      } else {
        // With no fix, mode 2 repeats the last known position kept by OnTimer, and mode 4 returns
        // the previous device record marked no position.
        m_device.signalState = 2;
        m_current = m_mode == 2 ? m_lastKnown : m_device;
      }
      break;
    }
    case 3:
      m_current = m_lastKnown;
      break;
    default:
      break;
  }
  // For example, a repeated record with a radius of 3500 m is returned with 2000 m.
  if (!fresh && m_current.radius > kRadiusCap) m_current.radius = kRadiusCap;
  return m_current;
}

void CAppLocation::OnTimer() {
  // Modes 1 and 3 leave the device unread, so an armed timer does nothing then.
  if (m_mode != 2 && m_mode != 4) return;
  const CVGpsDetailInfo fix = CVDeviceAPI::GetLastLocation();
  if (fix.nState != 3) return;
  const _zerva_vi::_VDPoint p = Convert(fix.fLongitude, fix.fLatitude);
  // Only position and signal are updated; the other fields of this record stay as they were
  // initialised.
  m_lastKnown.signalState = 3;
  m_lastKnown.x = p.x;
  m_lastKnown.y = p.y;
  // While s_reportEveryTick is 1 the flag is never cleared, so every tick with a valid fix reports
  // after the first accepted fix; otherwise each new fix reports once.
  if (IphoneGPSMan::s_newFixFlag) {
    NotifyLocation();
    if (!IphoneGPSMan::s_reportEveryTick) IphoneGPSMan::s_newFixFlag = 0;
  }
}

void CAppLocation::NotifyLocation() {
  // Without a callback nothing is read or built.
  if (!m_callback) return;
  // The record is read again through GetLocation, so the mode rules and the radius cap apply.
  const tag_LocationInfo r = GetLocation();
  CVBundle b;
  WriteCommon(b, r);
  b.SetInt(CVString(u"Countrycode"), static_cast<int>(r.countryCode));
  b.SetInt(CVString(u"Networkcode"), static_cast<int>(r.networkCode));
  b.SetInt(CVString(u"Areacode"), static_cast<int>(r.areaCode));
  b.SetInt(CVString(u"Cellid"), static_cast<int>(r.cellId));
  m_callback(b);
}

int CAppLocation::StopService() {
  // The timer is killed before the device stops, so no tick arrives for a stopped source.
  _zerva_vi::CVTimer::KillTimer(kLocationScanTimerId);
  CVDeviceAPI::StopLocation();
  return 1;
}

// --- CLocationEngine ---------------------------------------------------------

CLocationEngine::~CLocationEngine() { _zerva_vi::CVMsg::DetachAllMsgsObserver(this); }

int CLocationEngine::QueryInterface(const CVString& iid, void** out) {
  // Only the location interface is served; a success adds a reference even when out is null.
  if (iid.Compare(kLocationInterfaceName) != 0) return _zerva_vi::kVNoInterface;
  AddRef();
  if (out) *out = static_cast<_zerva_framework::IVInterface*>(this);
  return _zerva_vi::kVOk;
}

int CLocationEngine::AddRef() { return m_ref.AddRef(); }

int CLocationEngine::Release() {
  const int left = m_ref.Release();
  // When the last reference goes, g_engine is cleared, so the next CreateLocationComponent builds
  // a new engine.
  if (left == 0) {
    _zerva_vi::CVMsg::DetachAllMsgsObserver(this);
    if (g_engine == this) g_engine = nullptr;
    _zerva_vi::VDelete(this);
  }
  return left;
}

int CLocationEngine::SetOption(const CVBundle& option) {
  _zerva_vi::CVMsg::AttachAllMsgsObserver(this);
  m_serviceMode = option.GetInt(kServiceMode);
  m_scanSpan = option.GetInt(kScanSpan);
  m_locType = option.GetInt(kLocType);
  // Cleared first, so a bundle without "nLocOption" passes null and the device source uses its
  // defaults.
  m_option.reset();
  if (const CVBundle* o = option.GetBundle(kLocOption)) {
    CVLocationOptions copy;
    for (const char* key : {_zerva_vi::kLocationOptionDistanceFilter, _zerva_vi::kLocationOptionDesiredAccuracy}) {
      const CVString k(key);
      // Only numeric entries of the two known keys are copied; other keys and types are ignored.
      if (o->GetType(k) == _zerva_vi::BUNDLE_TYPE_NUMBER) copy[key] = o->GetDouble(k);
    }
    m_option = std::move(copy);
  }
  // A device location that cannot be switched on is a failed start: the
  // source keeps its mode and no timer is armed.
  if (!m_source.SetLocOption(m_option ? &*m_option : nullptr)) return 0;
  // The mode result is not checked; the timer is armed even for an off mode, where OnTimer does
  // nothing.
  m_source.SetLocType(static_cast<uint32_t>(m_locType));
  m_source.SetScanSpan(static_cast<uint32_t>(m_scanSpan));
  m_source.StartScanTimer();
  return 1;
}

int CLocationEngine::SetCallback(LocationCallback callback) {
  // A null callback is refused, and the previous one is kept.
  if (!callback) return 0;
  return m_source.SetCallback(callback);
}

int CLocationEngine::GetLocation(CVBundle& out) {
  WriteCommon(out, m_source.GetLocation());
  return 1;
}

int CLocationEngine::ConvertCoordinate(CVBundle& out, const CVString& coordType, float longitude, float latitude) {
  const _zerva_vi::_VDPoint p = _zerva_vi::CoordTypeToMercator(coordType, longitude, latitude);
  out.SetDouble(CVString(u"x"), p.x);
  out.SetDouble(CVString(u"y"), p.y);
  return 1;
}

int CLocationEngine::Update(void*, unsigned int msgId, int code, unsigned long arg) {
  return OnMessage(msgId, code, arg);
}

int CLocationEngine::OnMessage(unsigned int msgId, int code, unsigned long) {
  // Only the scan timer's message reaches the source; every message returns 0.
  if (msgId == _zerva_vi::CVTimer::kTimerMessage && code == static_cast<int>(kLocationScanTimerId))
    m_source.OnTimer();
  return 0;
}

int CreateLocationComponent(const CVString& iid, _zerva_framework::IVInterface** out) {
  if (!out || iid.Compare(kLocationInterfaceName) != 0) return _zerva_vi::kVNoInterface;
  // An existing engine is reused, so every caller shares one component.
  const bool made = g_engine == nullptr;
  if (made) {
    g_engine = _zerva_vi::VNew<CLocationEngine>();
    if (!g_engine) return _zerva_vi::kVUnexpected;
  }
  const int rc = g_engine->QueryInterface(iid, reinterpret_cast<void**>(out));
  // Deleted only if created here; an engine already shared is kept.
  if (rc != _zerva_vi::kVOk && made) {
    _zerva_vi::VDelete(g_engine);
    g_engine = nullptr;
  }
  return rc;
}

// --- Entry functions ---------------------------------------------------------

int InitLocationEngine() {
  // Counted even when creation fails; a null component is tried again on the next call.
  ++g_users;
  if (!g_component) {
    // The factory is installed before the component exists, so the first SetOption finds a device
    // source to make.
    CVDeviceAPI::SetGpsSourceFactory(&IphoneGPSMan::Create);
    _zerva_vi::CVComponentRegistry::Register(CVString(kLocationComponentName), &CreateLocationComponent);
    _zerva_framework::IVInterface* out = nullptr;
    if (_zerva_vi::CVComponentRegistry::CreateInstance(CVString(kLocationComponentName),
                                                       CVString(kLocationInterfaceName), &out) == 0)
      g_component = out;
  }
  return 1;
}

int StartLocationEngine(LocationServiceState* state, const CVLocationOptions* options) {
  if (!g_component) return 0;
  // Options are applied only by the first start; a later start while running only counts, so its
  // options are not applied.
  if (g_starts == 0) {
    CVBundle b;
    b.SetInt(kServiceMode, 2);
    b.SetInt(kScanSpan, 1000);
    b.SetInt(kLocType, 2);
    if (options) {
      CVBundle o;
      for (const auto& [key, value] : *options) o.SetDouble(CVString(key.c_str()), value);
      b.SetBundle(kLocOption, o);
    }
    // A failed first start is not counted, and the state and callback are left as they were.
    if (!Component()->SetOption(b)) return 0;
    if (state) state->serviceMode = 2;
    Component()->SetCallback(&OnLocationEngineUpdate);
  }
  ++g_starts;
  return 1;
}

int StopLocationEngine(LocationServiceState* state) {
  if (!g_component) return 0;
  // Extra stops do not push the count below 0.
  if (g_starts >= 1) --g_starts;
  if (g_starts > 0) return 1;
  CVBundle b;
  b.SetInt(kServiceMode, 2);
  b.SetInt(kScanSpan, 1000);
  // Type 1 switches the device location off through SetLocType after SetLocOption has switched it
  // on.
  b.SetInt(kLocType, 1);
  // Marked stopped before SetOption and whatever its result.
  if (state) state->serviceMode = 1;
  Component()->SetOption(b);
  return 1;
}

// The passed record is ignored; a fresh one is read through the component.
int OnLocationEngineUpdate(CVBundle&) {
  CVBundle fresh;
  if (!GetLocationEngineInfo(fresh)) return 0;
  if (fresh.GetInt(CVString(u"Signalstate")) == 3)
    ZMKNotificationCenter::sharedInstance()->defaultCenter()->postNotification(ZMKNotificationLocationUpdate);
  return 0;
}

int GetLocationEngineInfo(CVBundle& out) {
  if (!g_component) return 0;
  return Component()->GetLocation(out);
}

// 0 when there is no state.
uint32_t GetLocationServiceState(const LocationServiceState* state) { return state ? state->serviceMode : 0; }

int ReleaseLocationEngine() {
  if (!g_component) return 0;
  if (g_users > 0) --g_users;
  // The last release also resets the start count, so the next start applies its options again.
  if (g_users == 0) {
    g_component->Release();
    g_component = nullptr;
    g_starts = 0;
  }
  return 1;
}

CLocationEngine* LocationEngineForTesting() { return g_engine; }
int LocationEngineStartCount() { return g_starts; }
