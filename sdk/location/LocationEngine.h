#pragma once
// The engine's location component "zerva_base_location_0" (interface
// "zerva_base_location_control"): CLocationEngine owns the location source
// CAppLocation, which switches the device location on and off through
// CVDeviceAPI, polls it on engine timer 1090 (message 17), converts each
// fix from WGS84 degrees into map units and keeps it in a location record
// for a callback. The entry functions below create, start, stop, read and
// release the process's one component; ZMKLocationServiceInternal is their
// user.
//
// Main thread only: the timer thread only posts message 17, which the
// message system delivers on the main run loop, as it does the device
// source's calls. Counts and the component pointer are not locked.
#include <cstdint>
#include <optional>

#include "engine/vi/vos/VBundle.h"
#include "engine/vi/vsi/VComponent.h"
#include "engine/vi/vsi/VDeviceAPI.h"
#include "engine/vi/vsi/VMsg.h"

inline constexpr unsigned int kLocationScanTimerId = 1090;
inline constexpr const char16_t* kLocationComponentName = u"zerva_base_location_0";
inline constexpr const char16_t* kLocationInterfaceName = u"zerva_base_location_control";

struct tag_LocationInfo {
  uint32_t locationType;  // 4 device fix, 1 source off, 0 none
  uint32_t signalState;   // 3 valid, 2 no position, 0 nothing yet
  uint32_t countryCode;
  uint32_t networkCode;
  uint32_t areaCode;
  uint32_t cellId;
  double x;  // map units
  double y;
  uint32_t radius;  // metres
  float direction;  // degrees
  float velocity;   // metres per second
  float altitude;
  double time;  // seconds since 1970
  uint32_t satellites;
};

using LocationCallback = int (*)(_zerva_vi::CVBundle& record);

// The location source. Modes: 1 off, 2 on (no fix: repeat the last known
// position), 3 off (repeat the last known position), 4 on (no fix: none).
class CAppLocation {
 public:
  CAppLocation();
  virtual ~CAppLocation();
  CAppLocation(const CAppLocation&) = delete;
  CAppLocation& operator=(const CAppLocation&) = delete;

  // Switches the device location on, then hands it the options (null: its
  // defaults). 0 when the device location cannot be switched on.
  int SetLocOption(const _zerva_vi::CVLocationOptions* options);
  // 1 for the mode in force; 0 outside 1..4 (mode kept); else whether
  // switching the device location on (2, 4) or off (1, 3) worked.
  int SetLocType(uint32_t type);
  void SetScanSpan(uint32_t ms) { m_scanSpan = ms; }
  int StartScanTimer();
  int SetCallback(LocationCallback callback);
  tag_LocationInfo GetLocation();
  void OnTimer();
  void NotifyLocation();
  int StopService();

  uint32_t mode() const { return m_mode; }
  uint32_t scanSpan() const { return m_scanSpan; }

 private:
  uint32_t m_mode = 0;
  tag_LocationInfo m_current{};
  tag_LocationInfo m_device{};
  tag_LocationInfo m_lastKnown{};
  LocationCallback m_callback = nullptr;
  uint32_t m_scanSpan = 0xFFFFFFFFu;
};

class IVLocationInterface : public _zerva_framework::IVInterface {
 public:
  // Bundle keys "nServiceMode", "nScanSpan", "nLocType" (integers) and
  // "nLocOption" (a bundle of the options by key, absent: none). 1, or 0
  // when the device location could not be switched on.
  virtual int SetOption(const _zerva_vi::CVBundle& option) = 0;
  virtual int SetCallback(LocationCallback callback) = 0;
  // The ten keys of the location record.
  virtual int GetLocation(_zerva_vi::CVBundle& out) = 0;
  virtual int ConvertCoordinate(_zerva_vi::CVBundle& out, const _zerva_vi::CVString& coordType, float longitude,
                                float latitude) = 0;

 protected:
  ~IVLocationInterface() = default;
};

class CLocationEngine : public IVLocationInterface, public _zerva_vi::CVMsgObserver {
 public:
  CLocationEngine() = default;
  ~CLocationEngine() override;

  int QueryInterface(const _zerva_vi::CVString& iid, void** out) override;
  int Release() override;
  int AddRef() override;
  int SetOption(const _zerva_vi::CVBundle& option) override;
  int SetCallback(LocationCallback callback) override;
  int GetLocation(_zerva_vi::CVBundle& out) override;
  int ConvertCoordinate(_zerva_vi::CVBundle& out, const _zerva_vi::CVString& coordType, float longitude,
                        float latitude) override;
  int Update(void* data, unsigned int msgId, int code, unsigned long arg) override;
  int OnMessage(unsigned int msgId, int code, unsigned long arg);

  CAppLocation& source() { return m_source; }
  int serviceMode() const { return m_serviceMode; }
  int scanSpan() const { return m_scanSpan; }
  int locType() const { return m_locType; }

 private:
  int m_serviceMode = 2;
  int m_scanSpan = 1000;
  int m_locType = 2;
  // Owned copy of the options of the latest SetOption.
  std::optional<_zerva_vi::CVLocationOptions> m_option;
  _zerva_vi::CVRefCount m_ref;
  CAppLocation m_source;
};

// The component's creator, registered by InitLocationEngine.
int CreateLocationComponent(const _zerva_vi::CVString& iid, _zerva_framework::IVInterface** out);

struct LocationServiceState {
  uint32_t serviceMode = 0;  // 2 started, 1 stopped
};

int InitLocationEngine();
// options: copied into the start's bundle; null: the device source's defaults.
int StartLocationEngine(LocationServiceState* state, const _zerva_vi::CVLocationOptions* options);
int StopLocationEngine(LocationServiceState* state);
int OnLocationEngineUpdate(_zerva_vi::CVBundle& record);
int GetLocationEngineInfo(_zerva_vi::CVBundle& out);
uint32_t GetLocationServiceState(const LocationServiceState* state);
int ReleaseLocationEngine();

// Test aids: the component (null when none) and the start count.
CLocationEngine* LocationEngineForTesting();
int LocationEngineStartCount();
