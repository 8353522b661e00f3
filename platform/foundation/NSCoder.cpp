/*
 * Keeps each key in at most one of two maps, bytes or ints: every encode erases the key from the
 * other map, so a key encoded again as an int stops decoding as bytes.
 */
#include "platform/foundation/NSCoder.h"

void NSCoder::encodeBytes(const std::string& key, const void* bytes, size_t length) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  ints_.erase(key);
  bytes_[key].assign(p, p + length);
}

void NSCoder::encodeInt(const std::string& key, int value) {
  bytes_.erase(key);
  ints_[key] = value;
}

bool NSCoder::containsValueForKey(const std::string& key) const { return bytes_.count(key) || ints_.count(key); }

std::optional<std::vector<uint8_t>> NSCoder::decodeBytesForKey(const std::string& key) const {
  auto it = bytes_.find(key);
  if (it == bytes_.end()) return std::nullopt;
  return it->second;
}

int NSCoder::decodeIntForKey(const std::string& key) const {
  auto it = ints_.find(key);
  return it == ints_.end() ? 0 : it->second;
}
