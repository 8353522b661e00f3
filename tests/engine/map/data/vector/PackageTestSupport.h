#pragma once
// Small vector data files written field by field, so that a test can put a
// wrong value into exactly the field it is about. Bound 0..4096 in both
// directions; every layer has one cell per stage but the last, whose x3 by
// y3 tiles hold the given entries.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/engine/map/data/vector/VectorTestSupport.h"

namespace vtest {

// A stage-3 slot: a block, the empty marker 0 or nothing (0xFFFFFFFF).
struct Slot {
  enum Kind { Block, Empty, None } kind = None;
  std::string bytes;
  size_t padBefore = 0;  // filler written before the block
};

struct LayerSpec {
  uint16_t base = 3;
  uint16_t count = 1;
  int8_t div[8] = {1, 1, 1, 1, 1, 1, 2, 2};
  uint32_t stage0Count = 1;  // N
  std::vector<Slot> slots;   // x3 * y3
};

struct FileSpec {
  std::string magic = "ZERVA";
  uint32_t format = 1000;
  uint32_t cityId = 131;
  uint32_t version = 5;
  int32_t bound[4] = {0, 0, 4096, 4096};  // left, bottom, right, top
  uint16_t lowest = 3, highest = 9;
  int32_t layerCountOverride = -1;
  std::vector<LayerSpec> layers;
};

inline void Set32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = char(uint8_t(v >> (8 * i)));
}
inline void Set16(std::string& b, size_t at, uint16_t v) {
  b[at] = char(uint8_t(v));
  b[at + 1] = char(uint8_t(v >> 8));
}

inline std::string BuildFile(const FileSpec& f) {
  std::string b(256 + 64 * f.layers.size(), '\0');
  Set32(b, 52, f.cityId);
  Set32(b, 56, f.format);
  Set32(b, 60, f.version);
  std::memcpy(&b[64], f.magic.data(), std::min<size_t>(f.magic.size(), 15));
  for (int i = 0; i < 4; ++i) {
    Set32(b, 96 + 4 * i, uint32_t(f.bound[i]));
    Set32(b, 112 + 4 * i, uint32_t(f.bound[i]));
  }
  Set16(b, 128, f.lowest);
  Set16(b, 130, f.highest);
  Set32(b, 132, f.layerCountOverride >= 0 ? uint32_t(f.layerCountOverride) : uint32_t(f.layers.size()));
  for (size_t i = 0; i < f.layers.size() && 136 + 8 * i + 8 <= 256; ++i) {
    const LayerSpec& l = f.layers[i];
    const size_t rec = 256 + 64 * i;
    Set32(b, 136 + 8 * i, uint32_t(rec));
    Set16(b, 140 + 8 * i, l.base);
    Set16(b, 142 + 8 * i, l.count);
    for (int k = 0; k < 8; ++k) b[rec + k] = char(l.div[k]);
    Set32(b, rec + 12, l.stage0Count);
    std::vector<uint32_t> entries;
    for (const Slot& s : l.slots) {
      if (s.kind == Slot::Block) {
        b.append(s.padBefore, 'p');
        entries.push_back(uint32_t(b.size()));
        b += s.bytes;
      } else {
        entries.push_back(s.kind == Slot::Empty ? 0u : 0xFFFFFFFFu);
      }
    }
    auto table = [&b](const std::vector<uint32_t>& e) {
      const uint32_t at = uint32_t(b.size());
      for (uint32_t v : e) Put32(b, v);
      return at;
    };
    const uint32_t s3 = table(entries);
    const uint32_t s2 = table({s3});
    const uint32_t s1 = table({s2});
    std::vector<uint32_t> s0(l.stage0Count, 0xFFFFFFFFu);
    if (!s0.empty()) s0[0] = s1;
    Set32(b, rec + 16, table(s0));
  }
  return b;
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace vtest
