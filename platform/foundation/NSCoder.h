#pragma once
// A keyed archive of values, as views write themselves into one (bytes and
// ints under string keys). In memory only. Main thread only.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

class NSCoder {
 public:
  void encodeBytes(const std::string& key, const void* bytes, size_t length);
  void encodeInt(const std::string& key, int value);
  bool containsValueForKey(const std::string& key) const;
  // Null when the key holds no bytes.
  std::optional<std::vector<uint8_t>> decodeBytesForKey(const std::string& key) const;
  // 0 when the key holds no int.
  int decodeIntForKey(const std::string& key) const;

 private:
  std::map<std::string, std::vector<uint8_t>> bytes_;
  std::map<std::string, int> ints_;
};
