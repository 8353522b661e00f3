#pragma once
// What the engine asks of the device: system version, the app's folders,
// the screen, free memory and disk space, and the bridge from the platform's
// location source to the engine (start, stop, last fix, options, fan-out of
// new fixes to GPS observers).
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "engine/vi/vos/VString.h"
#include "engine/vi/vos/VTypes.h"

namespace _zerva_vi {

// One fix as the location source reports it.
struct CVGpsDetailInfo {
  int nState;           // 1 no fix, 3 fix
  float fLongitude;     // degrees
  float fLatitude;      // degrees
  float fCourse;        // degrees
  float fSpeed;         // metres per second
  float fAltitude;      // not filled: 0
  float fAccuracy;      // horizontal, metres
  unsigned short wReserved;
  unsigned short wSatellites;
  tagVTime time;        // not filled by the location source
  double dTime;         // seconds since 1970 of the fix
  int nFinal;           // 1 in every record made from a fix
};

class CVGpsObserver {
 public:
  virtual ~CVGpsObserver() = default;
  // The stored record after a change; called on the thread of the update.
  virtual void Update(const CVGpsDetailInfo* info) = 0;
};

// Options for the location source, in metres by key.
using CVLocationOptions = std::map<std::string, double>;
inline constexpr const char* kLocationOptionDistanceFilter = "kDistanceFilter";
inline constexpr const char* kLocationOptionDesiredAccuracy = "kDesiredAccuracy";

// What the bridge needs of the location source object of the map package.
class IVGpsSource {
 public:
  virtual ~IVGpsSource() = default;
  virtual bool initializeLocation() = 0;
  virtual bool unInitializeLocation() = 0;
  virtual bool getLastLocation(CVGpsDetailInfo* info) = 0;
  virtual bool setLocUserOption(const CVLocationOptions* options) = 0;
};

// Makes the location source; the map package installs it (the engine cannot
// reach up to it). Null result: the source cannot be made.
using GpsSourceFactory = std::shared_ptr<IVGpsSource> (*)();

class CVDeviceAPI {
 public:
  // Each returns 1. Folders end with "/".
  static int GetOSVersion(CVString& out);
  // The map package's resource folder: <mapapi.bundle>/files/.
  static int GetResourcePath(CVString& out);
  static int GetBundlePath(CVString& out);
  static int GetDocumentsPath(CVString& out);
  static int GetCachesPath(CVString& out);
  // Main screen in pixels: points times the scale, truncated.
  static int GetScreenSize(int* width, int* height);
  static int GetScreenScale(float* scale);

  static void SetGpsSourceFactory(GpsSourceFactory factory);
  // 1 started (or started already); 0 when the source cannot be made.
  // The source's start runs on the main run loop, not waited for.
  static int StartLocation();
  // Stops and releases the source (its stop runs on the main run loop) and
  // drops every observer; 1.
  static int StopLocation();
  // The source's best fix; without a source the stored record as it is.
  static CVGpsDetailInfo GetLastLocation();
  // The source's answer; 0 when location is not started.
  static int SetLocationUserOption(const CVLocationOptions* options);
  // Called by the source with every new fix: stores it and notifies the
  // observers when a compared field changed.
  static void OnGpsUpdate(const CVGpsDetailInfo& info);
  // Observers of new fixes, while location is started: 1 added / removed.
  static int AttachGpsObserver(CVGpsObserver* observer);
  static int DetachGpsObserver(CVGpsObserver* observer);
};

// Device and screen facts.
class UIDeviceHelper {
 public:
  // Free memory in megabytes; 9223372036854775808.0 when unreadable.
  static double availableMemory();
  // Free bytes of the data volume (the one holding the app's folders); -1
  // when unreadable.
  static int64_t availableDiskSpace();
  // Size in bytes of the volume holding the Documents folder; 0 when unreadable.
  static double totalDiskSpace();
};

class UIDeviceScreen {
 public:
  // Tablet 5 (4 without a screen scale); another non-phone idiom 2; phone by
  // the screen height in pixels: 1 up to 480, 3 from 1136, else 2.
  static int currentScreenType();
};

}  // namespace _zerva_vi
