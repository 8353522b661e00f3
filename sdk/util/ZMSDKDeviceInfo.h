#pragma once
// Device facts for the map package: model, device kind, the screen scale that
// every drawing and layout computation uses, system version, distribution
// channel, bundle identifier and time stamps. Class methods only.
#include <string>

#include "platform/graphics/CGGeometry.h"

// Device kinds of detectDevice and detectModel.
enum ZMDeviceKind {
  ZMDeviceUnknown = 0,
  ZMDeviceSimulator = 1,
  ZMDeviceIPodTouch = 2,
  ZMDeviceIPod2 = 3,
  ZMDeviceIPod3 = 4,
  ZMDeviceIPod4 = 5,
  ZMDeviceIPhone = 6,
  ZMDeviceIPhone3G = 7,
  ZMDeviceIPhone3GS = 8,
  ZMDeviceIPhone4 = 9,
  ZMDeviceIPad = 10,
  ZMDeviceIPadSimulator = 11,
};

class ZMSDKDeviceInfo {
 public:
  // The hardware model ("hw.machine").
  static std::string platform();
  // Kind by exact comparison of platform().
  static int detectModel();
  // Kind by the device's model name, then by the machine name.
  static int detectDevice();
  static bool isIPodTouch();
  static bool isOS4();
  static bool isEmulator();
  static std::string returnDeviceName(int flag);
  // Tablets: the screen scale; otherwise the native scale plus 0.5 when the
  // screen offers one, else the scale, else 1.0. Callers that need an
  // integer truncate it.
  static double retinaScreenScale();
  static std::string getSystemVersion();
  // The main screen's size in pixels.
  static CGSize getScreenSize();
  // The text of the app bundle's file "channel" without CR and LF; "faild"
  // when the file is missing or empty.
  static std::string getChannelID();
  // Today (local calendar) as year * 10000 + month * 100 + day.
  static long getSystemTime();
  // Milliseconds since 1970 with six decimals.
  static std::string getSystemTimeStamp();
  static std::string getBundleID();
};
