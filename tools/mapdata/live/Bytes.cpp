/*
 * Lower-case hex MD5 digest of a byte string, built on the engine's MD5 class.
 */
#include "tools/mapdata/live/Bytes.h"

#include "engine/vi/vos/VMD5.h"

namespace mapdata {
namespace live {

std::string Md5Hex(const std::string& bytes) {
  // Empty input returns a fixed digest without calling MD5.
  if (bytes.empty()) return "d41d8cd98f00b204e9800998ecf8427e";
  char hex[33];
  _zerva_vi::MD5().HexDigest(hex, reinterpret_cast<const unsigned char*>(bytes.data()),
                             static_cast<unsigned int>(bytes.size()));
  return std::string(hex, 32);
}

}  // namespace live
}  // namespace mapdata
