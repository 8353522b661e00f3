#pragma once
// The one place the platform stand-ins take their facts from: the sandbox
// folders, the screen, the device, the app bundle, the hosts of the outside
// services and the scripted location feed.
//
// Values come from, in rising order: built-in defaults, the settings file
// (JSON object; $PERMITMAP_SETTINGS, else <dataRoot>/settings.json) and
// environment variables (PERMITMAP_<KEY>, the key table is in Settings.cpp).
// Folders given only by default follow dataRoot:
//   <dataRoot>/Documents, <dataRoot>/Library/Caches, <dataRoot>/Library/Private,
//   <dataRoot>/permitmap.app, <bundle>/mapapi.bundle
// dataRoot defaults to $XDG_DATA_HOME/permitmap or ~/.local/share/permitmap.
//
// Tests and the app's command line may replace the whole set with Set().
#include <mutex>
#include <string>

struct PlatformSettings {
  // Folders, without a trailing "/".
  std::string dataRoot;
  std::string documentsPath;
  std::string cachesPath;
  std::string bundlePath;     // the app bundle (its resource folder too)
  std::string mapBundlePath;  // the map package's "mapapi.bundle"
  std::string privatePath;    // private data of the app (keychain file)

  // Main screen: bounds in points, scale; nativeScale 0 means the screen
  // does not offer a native scale.
  double screenWidth = 375;
  double screenHeight = 667;
  double screenScale = 2;
  double nativeScale = 0;

  std::string systemName = "iPhone OS";
  std::string systemVersion = "8.1";
  std::string model = "iPhone";        // the device's model name
  std::string machine = "iPhone7,2";   // "hw.machine"
  std::string bundleIdentifier = "com.zerva.permitmap";
  // The vendor identifier (a UUID text). Empty: one is made on first use and
  // kept in the private folder; "none": the device offers none.
  std::string vendorIdentifier;

  // Base URLs ("http://host:port"; "host:port" is taken as http) of the
  // outside services. An empty range proxy host follows mapServiceHost.
  std::string mapServiceHost = "http://127.0.0.1:8765";
  std::string rangeProxyHost;
  // The app's data site (point sets, config) is served over https; its
  // certificate is checked against dataSiteCaFile (a PEM bundle) when set,
  // else against the system's store.
  std::string dataSiteHost = "https://127.0.0.1:8443";
  std::string dataSiteCaFile;
  std::string appStoreHost = "http://127.0.0.1:8765";
  // Hosts of the reverse-geocode API and of the suggestions; empty ones
  // follow mapServiceHost.
  std::string placeApiHost;
  std::string suggestionHost;
  // Host of the cloud data service (cloud search); empty follows
  // mapServiceHost at the time of each request.
  std::string cloudHost;
  // Hosts of the share links: the location short links ("/ps"), the place
  // short links and the mobile web pages they point at; empty ones follow
  // mapServiceHost at the time of each request.
  std::string shortLinkHost;
  std::string poiShortLinkHost;
  std::string mobileWebHost;
  // The map service's traffic server (its own port).
  std::string trafficHost = "http://127.0.0.1:8003";

  // Scripted location feed (see platform/location/CLLocationManager.h):
  // a script file played when updates start, and the answer to the
  // permission request: "authorized" or "denied".
  std::string locationScript;
  std::string locationAuthorization = "authorized";

  // The network status the reachability stand-in reports at start:
  // 0 not reachable, 1 through wifi, 2 through the cellular network.
  double networkStatus = 1;
};

class Settings {
 public:
  // The settings in force; loaded on first use.
  static PlatformSettings Get();
  // Reads the settings in force without copying them, for what asks often
  // (the screen scale of every point drawn): f gets them under their lock
  // and must not call Settings itself.
  template <class F>
  static auto Read(F&& f) {
    std::unique_lock<std::mutex> lock = Lock();
    return f(CurrentLocked());
  }
  // Replaces the settings in force (folders left empty are derived from
  // dataRoot as above).
  static void Set(PlatformSettings settings);
  // Forgets Set() and reads the file and the environment again.
  static void Reload();

  // Reads defaults, file and environment without touching the settings in
  // force. Unknown keys and values of the wrong type are skipped with a note
  // on the system log that names the key (never the value).
  static PlatformSettings Load();
  // Fills the folders left empty from dataRoot (and dataRoot from the user's
  // data folder), gives hosts without a scheme "http://", and fills the
  // hosts left empty from mapServiceHost.
  static void DeriveFolders(PlatformSettings& s);

 private:
  static std::unique_lock<std::mutex> Lock();
  // Loaded on first use; only with Lock() held.
  static const PlatformSettings& CurrentLocked();
};
