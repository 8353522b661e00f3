#pragma once
// Little-endian byte building for the service's binary answers and files.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace mapdata {
namespace live {

class ByteWriter {
 public:
  void U8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void U16(uint16_t v) {
    U8(static_cast<uint8_t>(v));
    U8(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v));
    U16(static_cast<uint16_t>(v >> 16));
  }
  void I16(int16_t v) { U16(static_cast<uint16_t>(v)); }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void Bytes(const std::string& s) { out_ += s; }
  // s cut or NUL-padded to exactly n bytes.
  void Text(const std::string& s, size_t n) {
    std::string t = s.substr(0, n);
    t.resize(n, '\0');
    out_ += t;
  }
  void PatchU32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out_[at + i] = static_cast<char>(v >> (8 * i));
  }
  size_t size() const { return out_.size(); }
  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

// Package block table: each block's offset (from the data start) and size,
// then the blocks themselves.
inline void WriteBlocks(ByteWriter& w, const std::vector<std::string>& blocks) {
  uint32_t at = 0;
  for (const std::string& b : blocks) {
    w.I32(int32_t(at));
    w.I32(int32_t(b.size()));
    at += uint32_t(b.size());
  }
  for (const std::string& b : blocks) w.Bytes(b);
}

inline uint32_t ReadU32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}
inline uint16_t ReadU16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8));
}

// 32 lower-case hex digits of the MD5 of the bytes.
std::string Md5Hex(const std::string& bytes);

// Mixes a 64-bit value (splitmix64); the seeded models draw from it.
inline uint64_t Mix64(uint64_t z) {
  z += 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

}  // namespace live
}  // namespace mapdata
