#pragma once
// The persistent device identifier: 32 lower-case hexadecimal digits, made
// once and kept in the keychain item "zervaMapSDKUUID", so that every later
// call, in this process or a later one, gives the same value.
#include <string>

class ZMSDKUDID {
 public:
  // The identifier (read from the keychain, or made and stored there).
  static std::string deviceIdentifier();
  // MD5 of the hardware address and the bundle identifier.
  static std::string uniqueGlobalDeviceIdentifier();
  // The MD5 of the UTF-8 bytes as lower-case hex; empty for empty text.
  static std::string stringFromMD5(const std::string& text);
  // The hardware address of "en0" ("%02X:..."); empty (with a message on
  // standard output) when it cannot be read.
  static std::string macaddress();
  static std::string getSystemTimeStamp();

  // The keychain item's identifier.
  static constexpr const char* kKeychainIdentifier = "zervaMapSDKUUID";
};
