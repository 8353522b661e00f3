#pragma once
// Helpers of the configuration tests: text conversion, whole files, digests
// and the hosts the request URLs are built with.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/vi/com/util/VCommonMemCache.h"
#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/VMD5.h"
#include "engine/vi/vsi/VComponent.h"
#include "platform/foundation/Settings.h"
#include "tests/support/Utf8.h"

namespace cfgtest {

// The GBK tables, which the engine's start-up builds, for every test.
class CodePages : public ::testing::Environment {
 public:
  void SetUp() override { _zerva_vi::CVCMMap::Init(); }
};
inline ::testing::Environment* const kCodePages = ::testing::AddGlobalTestEnvironment(new CodePages);

using ::U8;

inline _zerva_vi::CVString W(const std::string& utf8) {
  return _zerva_vi::CVCMMap::Utf8ToUnicode(utf8.data(), static_cast<int>(utf8.size()));
}

inline std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& path) { return static_cast<bool>(std::ifstream(path)); }

inline void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string Fixture(const std::string& name) { return Read(std::string(ZERVA_FIXTURES) + "/dataconfig/" + name); }

inline std::string Md5(const std::string& bytes) {
  char out[33] = {0};
  _zerva_vi::MD5().HexDigest(out, reinterpret_cast<const unsigned char*>(bytes.data()),
                             static_cast<unsigned int>(bytes.size()));
  return out;
}

inline void PutU32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

constexpr const char* kMapHost = "http://127.0.0.1:41001";
constexpr const char* kTrafficHost = "http://127.0.0.1:41002";
constexpr const char* kProxyHost = "http://127.0.0.1:41003";

// Points the URL builder at test hosts and makes the common parameters
// reachable through the component registry.
inline void UseTestHosts(const std::string& dataRoot) {
  PlatformSettings s;
  s.dataRoot = dataRoot;
  s.mapServiceHost = kMapHost;
  s.trafficHost = kTrafficHost;
  s.rangeProxyHost = kProxyHost;
  Settings::Set(s);
  _zerva_vi::CVComponentRegistry::Init();
  _zerva_vi::CVComponentRegistry::Register(_zerva_vi::CVString(_zerva_framework::kCommonMemCacheComponent),
                                           _zerva_framework::CVCommonMemCacheEngine::CreateComponent);
}

// The part of a URL before the common parameters.
inline std::string Head(const std::string& url) {
  const size_t at = url.find("&mb=");
  return at == std::string::npos ? url : url.substr(0, at);
}
inline bool HasTail(const std::string& url) { return url.find("&mb=") != std::string::npos && url.find("&ctm=") != std::string::npos; }

}  // namespace cfgtest
