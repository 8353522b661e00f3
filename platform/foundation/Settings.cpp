/*
 * Builds a PlatformSettings by layering the built-in member defaults, one JSON settings file and
 * PERMITMAP_ environment variables, then fills in derived folders and hosts. A single key table
 * ties each JSON key and variable to a text or number member through member pointers, so the file
 * reader and the environment reader share one list. The result is cached in a function-local
 * optional under a function-local mutex, loaded on first read and replaced by Set or Reload.
 */
#include "platform/foundation/Settings.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/foundation/Log.h"

namespace {

enum class Kind { Text, Number };

// Exactly one of text and number is set, chosen by kind; the macros below fill the other with
// nullptr.
struct Key {
  const char* json;  // key in the settings file
  const char* env;   // environment variable
  Kind kind;
  std::string PlatformSettings::*text;
  double PlatformSettings::*number;
};

#define TEXT_KEY(j, e, m) Key{j, e, Kind::Text, &PlatformSettings::m, nullptr}
#define NUMBER_KEY(j, e, m) Key{j, e, Kind::Number, nullptr, &PlatformSettings::m}

const Key kKeys[] = {
    TEXT_KEY("dataRoot", "PERMITMAP_DATA_ROOT", dataRoot),
    TEXT_KEY("documents", "PERMITMAP_DOCUMENTS", documentsPath),
    TEXT_KEY("caches", "PERMITMAP_CACHES", cachesPath),
    TEXT_KEY("bundle", "PERMITMAP_BUNDLE", bundlePath),
    TEXT_KEY("mapBundle", "PERMITMAP_MAP_BUNDLE", mapBundlePath),
    TEXT_KEY("private", "PERMITMAP_PRIVATE", privatePath),
    NUMBER_KEY("screenWidth", "PERMITMAP_SCREEN_WIDTH", screenWidth),
    NUMBER_KEY("screenHeight", "PERMITMAP_SCREEN_HEIGHT", screenHeight),
    NUMBER_KEY("screenScale", "PERMITMAP_SCREEN_SCALE", screenScale),
    NUMBER_KEY("nativeScale", "PERMITMAP_NATIVE_SCALE", nativeScale),
    TEXT_KEY("systemName", "PERMITMAP_SYSTEM_NAME", systemName),
    TEXT_KEY("systemVersion", "PERMITMAP_SYSTEM_VERSION", systemVersion),
    TEXT_KEY("model", "PERMITMAP_MODEL", model),
    TEXT_KEY("machine", "PERMITMAP_MACHINE", machine),
    TEXT_KEY("bundleIdentifier", "PERMITMAP_BUNDLE_ID", bundleIdentifier),
    TEXT_KEY("vendorIdentifier", "PERMITMAP_VENDOR_ID", vendorIdentifier),
    TEXT_KEY("mapServiceHost", "PERMITMAP_MAP_SERVICE_HOST", mapServiceHost),
    TEXT_KEY("rangeProxyHost", "PERMITMAP_RANGE_PROXY_HOST", rangeProxyHost),
    TEXT_KEY("dataSiteHost", "PERMITMAP_DATA_SITE_HOST", dataSiteHost),
    TEXT_KEY("dataSiteCaFile", "PERMITMAP_DATA_SITE_CA_FILE", dataSiteCaFile),
    TEXT_KEY("appStoreHost", "PERMITMAP_APP_STORE_HOST", appStoreHost),
    TEXT_KEY("placeApiHost", "PERMITMAP_PLACE_API_HOST", placeApiHost),
    TEXT_KEY("suggestionHost", "PERMITMAP_SUGGESTION_HOST", suggestionHost),
    TEXT_KEY("cloudHost", "PERMITMAP_CLOUD_HOST", cloudHost),
    TEXT_KEY("shortLinkHost", "PERMITMAP_SHORT_LINK_HOST", shortLinkHost),
    TEXT_KEY("poiShortLinkHost", "PERMITMAP_POI_SHORT_LINK_HOST", poiShortLinkHost),
    TEXT_KEY("mobileWebHost", "PERMITMAP_MOBILE_WEB_HOST", mobileWebHost),
    TEXT_KEY("trafficHost", "PERMITMAP_TRAFFIC_HOST", trafficHost),
    TEXT_KEY("locationScript", "PERMITMAP_LOCATION_SCRIPT", locationScript),
    TEXT_KEY("locationAuthorization", "PERMITMAP_LOCATION_AUTHORIZATION", locationAuthorization),
    NUMBER_KEY("networkStatus", "PERMITMAP_NETWORK_STATUS", networkStatus),
};

#undef TEXT_KEY
#undef NUMBER_KEY

std::optional<double> ParseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // The whole text must be a number: "12abc" and "3 " give nothing, while a leading space, as in "
  // 3", is skipped by strtod.
  if (!end || *end != '\0') return std::nullopt;
  return v;
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string DefaultDataRoot() {
  std::string xdg = Env("XDG_DATA_HOME");
  if (!xdg.empty()) return xdg + "/permitmap";
  std::string home = Env("HOME");
  if (!home.empty()) return home + "/.local/share/permitmap";
  // Used when neither variable is set or both are empty; the user id gives each user a different
  // folder.
  return "/tmp/permitmap-" + std::to_string(static_cast<unsigned long>(getuid()));
}

void StripTrailingSlashes(std::string& path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
}

void ApplyFile(PlatformSettings& s, const std::string& path, bool mustExist) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // mustExist only decides whether a missing or unreadable file is logged; either way the
    // settings stay as they were.
    if (mustExist) SystemLog::Write("Settings: cannot read the settings file " + path);
    return;
  }
  std::stringstream text;
  text << in.rdbuf();
  // Parsed without exceptions: invalid JSON comes back as a discarded value instead of throwing.
  nlohmann::json root = nlohmann::json::parse(text.str(), nullptr, false);
  if (root.is_discarded() || !root.is_object()) {
    SystemLog::Write("Settings: the settings file " + path + " is not a JSON object; ignored");
    return;
  }
  for (auto it = root.begin(); it != root.end(); ++it) {
    const Key* key = nullptr;
    for (const Key& k : kKeys)
      if (it.key() == k.json) key = &k;
    if (!key) {
      SystemLog::Write("Settings: unknown key \"" + it.key() + "\" skipped");
      continue;
    }
    // A JSON integer counts as a number; "375" given as a string for screenWidth is skipped and
    // the earlier value stays.
    if (key->kind == Kind::Text && it.value().is_string()) {
      s.*(key->text) = it.value().get<std::string>();
    } else if (key->kind == Kind::Number && it.value().is_number()) {
      s.*(key->number) = it.value().get<double>();
    } else {
      SystemLog::Write(std::string("Settings: key \"") + key->json + "\" has a value of the wrong type; skipped");
    }
  }
}

void ApplyEnvironment(PlatformSettings& s) {
  for (const Key& k : kKeys) {
    const char* raw = std::getenv(k.env);
    if (!raw) continue;
    if (k.kind == Kind::Text) {
      // A variable set to the empty string still overrides a text key by clearing it;
      // DeriveFolders then refills empty folders and three hosts.
      s.*(k.text) = raw;
    } else if (auto v = ParseNumber(raw)) {
      s.*(k.number) = *v;
    } else {
      // An empty or non-numeric number variable is logged and leaves the earlier value.
      SystemLog::Write(std::string("Settings: ") + k.env + " is not a number; skipped");
    }
  }
}

std::mutex& SettingsMutex() {
  static std::mutex m;
  return m;
}
// Empty until the first CurrentLocked(), Set() or Reload(); read and written only with
// SettingsMutex() held.
std::optional<PlatformSettings>& Current() {
  static std::optional<PlatformSettings> s;
  return s;
}

}  // namespace

void Settings::DeriveFolders(PlatformSettings& s) {
  if (s.dataRoot.empty()) s.dataRoot = DefaultDataRoot();
  // Stripped before the joins below, so a root of "/data/" gives "/data/Documents".
  StripTrailingSlashes(s.dataRoot);
  if (s.documentsPath.empty()) s.documentsPath = s.dataRoot + "/Documents";
  if (s.cachesPath.empty()) s.cachesPath = s.dataRoot + "/Library/Caches";
  if (s.privatePath.empty()) s.privatePath = s.dataRoot + "/Library/Private";
  if (s.bundlePath.empty()) s.bundlePath = s.dataRoot + "/permitmap.app";
  StripTrailingSlashes(s.bundlePath);
  // Derived from bundlePath after bundlePath has its own default, so an explicit bundle moves the
  // map bundle with it.
  if (s.mapBundlePath.empty()) s.mapBundlePath = s.bundlePath + "/mapapi.bundle";
  for (std::string* p : {&s.documentsPath, &s.cachesPath, &s.privatePath, &s.mapBundlePath})
    StripTrailingSlashes(*p);
  // A host written as "host:port" (as the README gives the default) is an
  // http one: left as it is, every URL built from it would be unusable.
  for (std::string* h : {&s.mapServiceHost, &s.rangeProxyHost, &s.dataSiteHost, &s.appStoreHost, &s.placeApiHost,
                         &s.suggestionHost, &s.cloudHost, &s.shortLinkHost, &s.poiShortLinkHost, &s.mobileWebHost,
                         &s.trafficHost})
    if (!h->empty() && h->find("://") == std::string::npos) *h = "http://" + *h;
  if (s.rangeProxyHost.empty()) s.rangeProxyHost = s.mapServiceHost;
  if (s.placeApiHost.empty()) s.placeApiHost = s.mapServiceHost;
  if (s.suggestionHost.empty()) s.suggestionHost = s.mapServiceHost;
}

PlatformSettings Settings::Load() {
  PlatformSettings s;
  // dataRoot decides where the default settings file is, so it is taken
  // from the environment first.
  s.dataRoot = Env("PERMITMAP_DATA_ROOT");
  // A dataRoot inside the file replaces this one afterwards but does not change which file was
  // read.
  if (s.dataRoot.empty()) s.dataRoot = DefaultDataRoot();
  // A named file must exist and is the only one read; otherwise <dataRoot>/settings.json is tried
  // without complaint when absent.
  const std::string explicitFile = Env("PERMITMAP_SETTINGS");
  if (!explicitFile.empty())
    ApplyFile(s, explicitFile, true);
  else
    ApplyFile(s, s.dataRoot + "/settings.json", false);
  ApplyEnvironment(s);
  DeriveFolders(s);
  return s;
}

PlatformSettings Settings::Get() {
  std::unique_lock<std::mutex> lock = Lock();
  return CurrentLocked();
}

std::unique_lock<std::mutex> Settings::Lock() { return std::unique_lock<std::mutex>(SettingsMutex()); }

const PlatformSettings& Settings::CurrentLocked() {
  // Load() runs here with the settings lock held, on the first read after start.
  if (!Current()) Current() = Load();
  return *Current();
}

void Settings::Set(PlatformSettings settings) {
  DeriveFolders(settings);
  std::lock_guard<std::mutex> lock(SettingsMutex());
  Current() = std::move(settings);
}

void Settings::Reload() {
  PlatformSettings s = Load();
  std::lock_guard<std::mutex> lock(SettingsMutex());
  Current() = std::move(s);
}
