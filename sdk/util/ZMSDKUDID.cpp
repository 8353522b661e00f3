/*
 * Makes a device identifier and keeps it in the keychain. deviceIdentifier first returns what the
 * keychain holds. Otherwise it hashes the vendor identifier, or, on systems below 6.0 or when
 * there is no vendor identifier, the en0 hardware address joined with the bundle identifier. The
 * result is written back to the keychain. All hashing goes through stringFromMD5.
 */
#include "sdk/util/ZMSDKUDID.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "engine/vi/vos/VMD5.h"
#include "platform/foundation/Device.h"
#include "platform/keychain/Keychain.h"
#include "sdk/util/ZMSDKDeviceInfo.h"

namespace {

constexpr const char* kZeroUuid = "00000000-0000-0000-0000-000000000000";

unsigned RandomBelow100() {
  std::random_device rd;
  return static_cast<unsigned>(rd()) % 100u;
}

}  // namespace

std::string ZMSDKUDID::stringFromMD5(const std::string& text) {
  // Empty input gives an empty string, not the digest of empty text.
  if (text.empty()) return std::string();
  // The zeroed 33-byte buffer leaves room for 32 hex digits and a terminating zero.
  char digest[33] = {0};
  _zerva_vi::MD5().HexDigest(digest, reinterpret_cast<const unsigned char*>(text.data()),
                             static_cast<unsigned int>(text.size()));
  return digest;
}

std::string ZMSDKUDID::macaddress() {
  const char* name = "en0";
  // A missing en0 interface ends the search before any addresses are listed.
  if (::if_nametoindex(name) == 0) {
    std::printf("Error: if_nametoindex error\n");
    return std::string();
  }
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    std::printf("Error: sysctl, take 1\n");
    return std::string();
  }
  std::string result;
  for (struct ifaddrs* a = list; a; a = a->ifa_next) {
    // Only link-layer entries of en0 carry a hardware address. The first one with at least six
    // bytes is printed as six upper-case hex pairs such as "0A:1B:…".
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || std::string(a->ifa_name) != name) continue;
    const auto* ll = reinterpret_cast<const struct sockaddr_ll*>(a->ifa_addr);
    if (ll->sll_halen < 6) continue;
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", ll->sll_addr[0], ll->sll_addr[1],
                  ll->sll_addr[2], ll->sll_addr[3], ll->sll_addr[4], ll->sll_addr[5]);
    result = text;
    break;
  }
  ::freeifaddrs(list);
  if (result.empty()) std::printf("Error: sysctl, take 2\n");
  return result;
}

std::string ZMSDKUDID::getSystemTimeStamp() { return ZMSDKDeviceInfo::getSystemTimeStamp(); }

std::string ZMSDKUDID::uniqueGlobalDeviceIdentifier() {
  // When no address is found, the hash covers the bundle identifier alone.
  return stringFromMD5(macaddress() + ZMSDKDeviceInfo::getBundleID());
}

std::string ZMSDKUDID::deviceIdentifier() {
  const std::string kept = Keychain::read(kKeychainIdentifier);
  if (!kept.empty()) return kept;

  std::string made;
  // strtod reads only the leading number, so "5.1.1" compares as 5.1.
  if (std::strtod(ZMSDKDeviceInfo::getSystemVersion().c_str(), nullptr) < 6.0) {
    made = uniqueGlobalDeviceIdentifier();
  } else {
    const std::string vendor = Device::identifierForVendor();
    if (vendor.empty())
      made = uniqueGlobalDeviceIdentifier();
    else if (vendor == kZeroUuid)
      made = stringFromMD5(vendor + getSystemTimeStamp() + std::to_string(RandomBelow100()));
    else
      made = stringFromMD5(vendor);
  }
  // A keychain that cannot be written leaves the item empty: the next call
  // makes a new identifier.
  Keychain::write(kKeychainIdentifier, std::string(), made);
  return made;
}
