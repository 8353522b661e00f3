/*
 * Answers device questions from the platform settings. The device kind is decided by tables:
 * detectModel compares the machine name alone, while detectDevice, through DeviceKind, tries the
 * model name first and then a smaller machine table, so the two can give different kinds for the
 * same device. retinaScreenScale and getScreenSize read the scale fields with different fallbacks.
 * The channel is read from a bundle file and checked as UTF-8 before use.
 */
#include "sdk/util/ZMSDKDeviceInfo.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>

#include "platform/foundation/Settings.h"

namespace {

// Well-formed UTF-8: no stray continuation bytes, overlong forms, surrogates
// or values above U+10FFFF.
bool IsUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    int more;
    // lo and hi bound only the first continuation byte; later ones take the full 0x80 to 0xBF
    // range. Narrowing that range for E0, ED, F0 and F4 is what rejects overlong forms, surrogates
    // and values above U+10FFFF. For example, E0 80 80 fails, while E0 A0 80 (U+0800) passes.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // The bytes left after the lead must cover the continuation count; a lead byte at the end of
    // the text fails here.
    if (s.size() - i - 1 < static_cast<size_t>(more)) return false;
    for (int k = 1; k <= more; ++k) {
      const unsigned char b = static_cast<unsigned char>(s[i + k]);
      if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return false;
    }
    i += static_cast<size_t>(more) + 1;
  }
  return true;
}

// The device kind the settings name (see detectDevice).
int DeviceKind(const PlatformSettings& s) {
  static const struct {
    const char* model;
    int kind;
  } kNames[] = {
      {"iPhone Simulator", ZMDeviceSimulator}, {"iPad Simulator", ZMDeviceIPadSimulator},
      {"iPad", ZMDeviceIPad},                  {"iPod Touch", ZMDeviceIPodTouch},
      {"iPod touch", ZMDeviceIPodTouch},       {"iPod", ZMDeviceIPodTouch},
  };
  // Model names are compared exactly, so each spelling of the touch model needs its own entry.
  for (const auto& n : kNames)
    if (s.model == n.model) return n.kind;
  static const struct {
    const char* machine;
    int kind;
  } kMachines[] = {
      {"iPhone1,1", ZMDeviceIPhone},
      {"iPhone1,2", ZMDeviceIPhone3G},
      {"iPhone2,1", ZMDeviceIPhone3GS},
      {"iPhone3,1", ZMDeviceIPhone4},
  };
  for (const auto& m : kMachines)
    if (s.machine == m.machine) return m.kind;
  return ZMDeviceUnknown;
}

}  // namespace

std::string ZMSDKDeviceInfo::platform() { return Settings::Get().machine; }

int ZMSDKDeviceInfo::detectModel() {
  static const struct {
    const char* machine;
    int kind;
  } kModels[] = {
      {"iPhone1,1", ZMDeviceIPhone}, {"iPhone1,2", ZMDeviceIPhone3G}, {"iPhone2,1", ZMDeviceIPhone3GS},
      {"iPhone3,1", ZMDeviceIPhone4}, {"iPod1,1", ZMDeviceIPodTouch}, {"iPod2,1", ZMDeviceIPod2},
      {"iPod3,1", ZMDeviceIPod3},     {"iPod4,1", ZMDeviceIPod4},     {"iPad1,1", ZMDeviceIPad},
      {"i386", ZMDeviceSimulator},    {"x86_64", ZMDeviceSimulator},
  };
  const std::string machine = platform();
  for (const auto& m : kModels)
    if (machine == m.machine) return m.kind;
  return ZMDeviceUnknown;
}

int ZMSDKDeviceInfo::detectDevice() { return Settings::Read(DeviceKind); }

bool ZMSDKDeviceInfo::isIPodTouch() {
  const int kind = detectDevice();
  return kind == ZMDeviceIPodTouch || kind == ZMDeviceIPad;
}

bool ZMSDKDeviceInfo::isOS4() {
  const std::string p = platform();
  return p.find("iPod4,") != std::string::npos || p.find("iPhone4,") != std::string::npos;
}

bool ZMSDKDeviceInfo::isEmulator() { return detectModel() == ZMDeviceSimulator; }

std::string ZMSDKDeviceInfo::returnDeviceName(int flag) {
  switch (detectDevice()) {
    case ZMDeviceSimulator:
      // flag matters only for the simulator. Kinds without a case here, such as iPhone 4 or iPad,
      // fall through to "Unknown".
      return flag ? "iPhone 4G" : "iPhone Simulator";
    case ZMDeviceIPodTouch:
      return "iPod Touch";
    case ZMDeviceIPhone:
      return "iPhone";
    case ZMDeviceIPhone3G:
      return "iPhone 3G";
    default:
      return "Unknown";
  }
}

double ZMSDKDeviceInfo::retinaScreenScale() {
  return Settings::Read([](const PlatformSettings& s) {
    const int kind = DeviceKind(s);
    const bool hasScale = s.screenScale > 0;
    // Worked numbers: a phone with nativeScale 2 gets 2.5, which integer callers truncate to 2. A
    // tablet with screenScale 2 gets 2 directly.
    if ((kind == ZMDeviceIPad || kind == ZMDeviceIPadSimulator) && hasScale) return s.screenScale;
    if (s.nativeScale > 0) return s.nativeScale + 0.5;
    if (hasScale) return s.screenScale;
    return 1.0;
  });
}

std::string ZMSDKDeviceInfo::getSystemVersion() { return Settings::Get().systemVersion; }

CGSize ZMSDKDeviceInfo::getScreenSize() {
  const PlatformSettings s = Settings::Get();
  // Unlike retinaScreenScale, this uses the native scale as it is: width 320 at native scale 2
  // gives 640 pixels.
  const double scale = s.nativeScale > 0 ? s.nativeScale : (s.screenScale > 0 ? s.screenScale : 1.0);
  return CGSizeMake(s.screenWidth * scale, s.screenHeight * scale);
}

std::string ZMSDKDeviceInfo::getChannelID() {
  std::ifstream in(Settings::Get().bundlePath + "/channel", std::ios::binary);
  if (!in) return "faild";
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that is not UTF-8 text cannot be read as the channel either.
  if (text.empty() || !IsUtf8(text)) return "faild";
  std::string channel;
  for (char c : text)
    if (c != '\r' && c != '\n') channel.push_back(c);
  return channel;
}

long ZMSDKDeviceInfo::getSystemTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, hence the corrections; month 3, day 5 contributes
  // 305.
  return (local.tm_year + 1900L) * 10000L + (local.tm_mon + 1L) * 100L + local.tm_mday;
}

std::string ZMSDKDeviceInfo::getSystemTimeStamp() {
  using namespace std::chrono;
  const double seconds = duration_cast<duration<double>>(system_clock::now().time_since_epoch()).count();
  char text[64];
  // %f prints six digits after the point, so the text always carries a fractional millisecond
  // part.
  std::snprintf(text, sizeof text, "%f", seconds * 1000.0);
  return text;
}

std::string ZMSDKDeviceInfo::getBundleID() { return Settings::Get().bundleIdentifier; }
