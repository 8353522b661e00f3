/*
 * Builds, for tests, the byte layouts the traffic code reads: tile records with a static geometry
 * part and a dynamic states part, packages of records, and offline city files carrying a check
 * text. Writer appends little-endian integers and fixed-width text. Pack, Package and OfflineFile
 * each lay out a count, a table of offsets and then the bodies in order. StaticPart and
 * DynamicPart produce the parts that Record appends after its header. TileId turns tile
 * coordinates into the identifier the engine's tile enumeration gives.
 */
#pragma once
// Builders of the traffic wire formats for the tests: tile records (geometry
// and states), packages, offline traffic files.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/map/data/ZVDBID.h"
#include "engine/map/data/ZVIDPackage.h"
#include "engine/vi/vos/VMD5.h"

namespace ttest {

// Appends to s; multi-byte values go low byte first.
class Writer {
 public:
  void U8(uint8_t v) { s.push_back(char(v)); }
  void U16(uint16_t v) {
    U8(uint8_t(v));
    U8(uint8_t(v >> 8));
  }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) U8(uint8_t(v >> (8 * i)));
  }
  // Text is cut or zero-padded to exactly n bytes, so fixed header fields keep their offsets.
  void Text(const std::string& t, size_t n) {
    std::string x = t.substr(0, n);
    x.resize(n, '\0');
    s += x;
  }
  std::string s;
};

// Overwrites four bytes at at, low byte first; at + 4 must not exceed the string's size.
inline void Patch32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = char(uint8_t(v >> (8 * i)));
}
inline uint32_t Read32(const std::string& s, size_t at) {
  return _zerva_framework::TrafficGet32(reinterpret_cast<const uint8_t*>(s.data()) + at);
}

// One element: groups of polylines (each polyline a list of x, y).
using Line = std::vector<std::pair<uint16_t, uint16_t>>;
struct Group {
  uint32_t style;
  std::vector<Line> lines;
};
using Element = std::vector<Group>;

// Offsets count from the start of the packed string: with 2 bodies the first starts at 2 + 8 = 10.
inline std::string Pack(const std::vector<std::string>& bodies) {
  Writer w;
  w.U16(uint16_t(bodies.size()));
  uint32_t at = 2 + 4 * uint32_t(bodies.size());
  for (const auto& b : bodies) {
    w.U32(at);
    at += uint32_t(b.size());
  }
  for (const auto& b : bodies) w.s += b;
  return w.s;
}

inline std::string StaticPart(const std::vector<Element>& elements) {
  std::vector<std::string> bodies;
  for (const Element& e : elements) {
    std::vector<std::string> groups;
    for (const Group& g : e) {
      Writer w;
      w.U32(g.style);
      w.U16(uint16_t(g.lines.size()));
      // Each line's length is given in bytes, 4 per point, and all lengths come before any point.
      for (const Line& l : g.lines) w.U16(uint16_t(4 * l.size()));
      for (const Line& l : g.lines)
        for (auto p : l) {
          w.U16(p.first);
          w.U16(p.second);
        }
      groups.push_back(w.s);
    }
    Writer b;
    b.U32(uint32_t(groups.size()));
    // Group offsets count from the start of the element, past its 4-byte count and its 4-byte
    // offsets.
    uint32_t at = 4 + 4 * uint32_t(groups.size());
    for (const auto& g : groups) {
      b.U32(at);
      at += uint32_t(g.size());
    }
    for (const auto& g : groups) b.s += g;
    bodies.push_back(b.s);
  }
  return Pack(bodies);
}

// states per element, packed with bits per state.
inline std::string DynamicPart(const std::vector<std::vector<int>>& states, int bits = 2) {
  std::vector<std::string> bodies;
  const int per = 8 / bits;
  for (const auto& st : states) {
    Writer w;
    w.U16(uint16_t(st.size()));
    std::vector<uint8_t> packed((st.size() + per - 1) / per, 0);
    // States pack from the high bits down. With 2 bits, four states fit a byte, and states {1, 2}
    // give 1 << 6 | 2 << 4 = 0x60.
    for (size_t i = 0; i < st.size(); ++i) packed[i / per] |= uint8_t(st[i] << (8 - bits * (int(i % per) + 1)));
    for (uint8_t v : packed) w.U8(v);
    bodies.push_back(w.s);
  }
  return Pack(bodies);
}

struct Rec {
  uint32_t tag1 = 1, tag2 = 5, time = 1000;
  uint16_t bits = 2;
  _zerva_vi::CVRect bound;
  int16_t validity = 120;
  std::vector<std::pair<int16_t, uint32_t>> versions = {{1, 1}};
  bool hasDyn = true, hasStat = true;
  std::string dyn, stat;
  uint16_t format = 2;
};

inline std::string Record(const Rec& r) {
  Writer w;
  w.U32(r.tag1);
  w.U16(r.bits);
  w.U32(r.tag2);
  w.U32(r.time);
  w.U32(uint32_t(r.bound.left));
  w.U32(uint32_t(r.bound.bottom));
  w.U32(uint32_t(r.bound.right));
  w.U32(uint32_t(r.bound.top));
  w.U16(r.format);
  // 0xFFFFFFFF marks a part as absent, unlike length 0, which is present but empty.
  w.U32(r.hasDyn ? uint32_t(r.dyn.size()) : 0xFFFFFFFFu);
  w.U32(r.hasStat ? uint32_t(r.stat.size()) : 0xFFFFFFFFu);
  // The header up to here is 44 bytes, followed by 10 bytes per version entry; the time field sits
  // at offset 10.
  w.U16(uint16_t(r.validity));
  w.U16(uint16_t(r.versions.size()));
  for (auto v : r.versions) {
    w.U16(uint16_t(v.first));
    w.U32(v.second);
    w.U32(0);
  }
  return w.s + r.dyn + r.stat;
}

inline std::string Package(const std::vector<std::string>& records, const char* magic = "ZERVA",
                           uint16_t version = 12) {
  Writer w;
  w.Text(magic, 32);
  w.U16(version);
  w.U16(0);
  w.U16(uint16_t(records.size()));
  // Records start after the 32-byte magic, three 16-bit fields and the offset table: 38 + 4 per
  // record.
  uint32_t at = 38 + 4 * uint32_t(records.size());
  for (const auto& r : records) {
    w.U32(at);
    at += uint32_t(r.size());
  }
  for (const auto& r : records) w.s += r;
  return w.s;
}

inline std::string Md5(const std::string& s) {
  if (s.empty()) return "d41d8cd98f00b204e9800998ecf8427e";
  char hex[33] = {};
  _zerva_vi::MD5().HexDigest(hex, reinterpret_cast<const unsigned char*>(s.data()), unsigned(s.size()));
  return hex;
}

// An offline file: one level (first x, y, cols, rows), blocks in table
// order (empty string: entry -1), generation, bound, a check text over the
// body (sampled from 614553 bytes on).
struct Offline {
  int16_t minLevel = 10, generation = 1;
  uint16_t firstX = 0, firstY = 0, cols = 1, rows = 1;
  std::vector<std::string> blocks;
  int32_t left = 0, bottom = 0, right = 0, top = 0;
  std::string name = "city";
  size_t pad = 0;  // extra bytes after the blocks
};

// The body is everything from byte 152, the header's end. Short files hash the whole body; longer
// ones hash three 204800-byte samples taken at its start, a third of the way in and its end.
// 614553 is the first size where the body exceeds three samples: 152 + 614400 + 1.
inline std::string CheckText(const std::string& file) {
  const size_t n = file.size();
  if (n < 614553) return Md5(file.substr(152));
  std::string s = file.substr(152, 204800) + file.substr(152 + (n - 152) / 3, 204800) + file.substr(n - 204800);
  return Md5(s);
}

inline std::string OfflineFile(const Offline& o) {
  std::vector<int32_t> table;
  std::string blocks;
  const uint32_t tableBytes = 4 * uint32_t(o.blocks.size());
  for (const std::string& b : o.blocks) {
    if (b.empty()) {
      table.push_back(-1);
      continue;
    }
    // Block offsets count from byte 152, past 12 bytes of level fields and table pointer, the
    // table and earlier blocks. An empty block gets -1 and takes no bytes.
    table.push_back(int32_t(12 + tableBytes + blocks.size()));
    blocks += b;
  }
  Writer w;
  w.Text("TRAFFIC", 32);
  w.Text(o.name, 32);
  w.U16(1);
  w.U16(uint16_t(o.generation));
  w.U16(1);
  w.U16(uint16_t(o.minLevel));
  w.U16(uint16_t(o.blocks.size()));
  w.U32(uint32_t(o.left));
  w.U32(uint32_t(o.bottom));
  w.U32(uint32_t(o.right));
  w.U32(uint32_t(o.top));
  w.Text("", 30);
  // Bytes 120 to 151 are replaced below by the check text, which starts at 152 and so never covers
  // itself.
  w.Text("", 32);
  w.U16(o.firstX);
  w.U16(o.firstY);
  w.U16(o.cols);
  w.U16(o.rows);
  // Absolute offset of the table: 152 plus the 8 bytes of level fields and this 4-byte pointer.
  w.U32(152 + 12);
  for (int32_t t : table) w.U32(uint32_t(t));
  w.s += blocks;
  w.s += std::string(o.pad, 'p');
  const std::string check = CheckText(w.s);
  w.s.replace(120, 32, check);
  return w.s;
}

// The identifier of a level-14 tile (16384-unit grid).
inline _zerva_framework::CZVDBID TileId(int x, int y, int level = 14) {
  // One full level-14 tile as a rect; the first enumerated id is taken, so the rect must yield at
  // least one.
  _zerva_vi::CVRect r(x * 16384, (y + 1) * 16384, (x + 1) * 16384, y * 16384);
  _zerva_vi::CVArray<_zerva_framework::CZVDBID> ids;
  _zerva_framework::EnumerateTrafficTiles(level, &r, ids, 0);
  return ids[0];
}

}  // namespace ttest
