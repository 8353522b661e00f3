// Output layout (little-endian): a 72-byte header (MD5 text of bytes 64 on,
// header text, version word, format number); at 72 the number of style sets
// and their offsets; per set its background colour, the level count, the
// offset of the item tables and one table per level (entries grouped by their
// number of candidates, each a style id followed by its candidate item keys);
// the item tables, shared by all sets: six tables of fixed-size records, table
// k holding items of type k. Items that come out byte-equal share one key.
// The bytes depend only on the source, so every run writes the same file.
#include "tools/style/StyleCompiler.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/vi/vos/VMD5.h"

using json = nlohmann::json;
using Bytes = std::vector<uint8_t>;

namespace style_tools {

namespace {

constexpr int kTypeCount = 6;
// Record sizes of the six item types.
constexpr int kRecordSize[kTypeCount] = {32, 37, 11, 20, 18, 31};
// Source keys of the six item types, in type order.
const char* const kKindKey[kTypeCount] = {"icon", "line", "region", "building", "text", "image"};

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
void Append16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Append32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// "#RRGGBB" or "#RRGGBBAA" as a colour word, red in the low byte.
uint32_t Colour(const json& v, const std::string& where) {
  if (!v.is_string()) Fail(where + ": colour must be \"#RRGGBB[AA]\"");
  const std::string s = v.get<std::string>();
  if ((s.size() != 7 && s.size() != 9) || s[0] != '#') Fail(where + ": bad colour " + s);
  uint32_t rgba[4] = {0, 0, 0, 255};
  for (size_t i = 0; i + 1 < s.size(); i += 2) rgba[i / 2] = uint32_t(std::stoul(s.substr(i + 1, 2), nullptr, 16));
  return rgba[0] | rgba[1] << 8 | rgba[2] << 16 | rgba[3] << 24;
}

// A number, or a step table {"level": value, ...}: the value of the highest
// level not above `level`.
double Stepped(const json& v, int level, const std::string& where) {
  if (v.is_number()) return v.get<double>();
  if (!v.is_object()) Fail(where + ": number or {level: number} expected");
  bool found = false;
  int best = -1;
  double value = 0;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const int at = std::stoi(it.key());
    if (at <= level && at > best) {
      best = at;
      value = it.value().get<double>();
      found = true;
    }
  }
  if (!found) Fail(where + ": no step at or below level " + std::to_string(level));
  return value;
}

uint32_t Byte(const json& obj, const char* key, int level, const std::string& where, double def = 0) {
  const double d = obj.contains(key) ? Stepped(obj[key], level, where + "." + key) : def;
  if (d < 0 || d > 255 || d != std::floor(d)) Fail(where + "." + key + ": whole number 0..255 expected");
  return uint32_t(d);
}

void PutName(Bytes& rec, size_t at, size_t room, const std::string& name, const std::string& where) {
  if (name.size() + 1 > room) Fail(where + ": name \"" + name + "\" longer than " + std::to_string(room - 1));
  for (size_t i = 0; i < name.size(); ++i) rec[at + i] = uint8_t(name[i]);
}

uint8_t Format(const json& obj) {
  const std::string f = obj.value("format", std::string("png"));
  if (f == "png") return 0;
  if (f == "gif") return 1;
  return 2;
}

// The record of one item (key bytes 0-1 left 0) for a level.
Bytes Record(int type, const json& k, int level, const std::string& where) {
  Bytes r(size_t(kRecordSize[type]), 0);
  switch (type) {
    case 0: {  // icon: format, name, frame flag, frame cut lines
      r[2] = Format(k);
      PutName(r, 3, 24, k.at("image").get<std::string>(), where);
      if (k.contains("frame")) {
        const json& f = k["frame"];  // left, right, top, bottom
        r[27] = 1;
        for (int i = 0; i < 4; ++i) r[28 + i] = uint8_t(int8_t(f.at(i).get<int>()));
      }
      break;
    }
    case 1: {  // line
      uint32_t flags = 0;
      if (k.value("cased", false)) flags |= 0x01;
      if (!k.contains("texture")) flags |= 0x10;
      Put32(r, 2, k.contains("casing") ? Colour(k["casing"], where + ".casing") : 0);
      Put32(r, 6, Colour(k.at("colour"), where + ".colour"));
      r[10] = uint8_t(flags);
      r[11] = uint8_t(Byte(k, "width", level, where));
      r[12] = uint8_t(Byte(k, "casingWidth", level, where));
      r[13] = uint8_t(k.value("startCap", true) ? 0 : 1);
      r[14] = uint8_t(k.value("endCap", true) ? 0 : 1);
      if (k.contains("texture")) {
        PutName(r, 15, 10, k["texture"].get<std::string>(), where);
        r[25] = 0;
      }
      break;
    }
    case 2:  // region
      Put32(r, 2, Colour(k.at("colour"), where + ".colour"));
      break;
    case 3: {  // building
      Put16(r, 2, Byte(k, "minHeight", level, where));
      const double factor = k.contains("heightFactor") ? Stepped(k["heightFactor"], level, where) : 1.0;
      Put16(r, 4, uint32_t(std::lround(factor * 100.0)));
      Put32(r, 8, Colour(k.at("outline"), where + ".outline"));
      Put32(r, 12, Colour(k.at("roof"), where + ".roof"));
      Put32(r, 16, Colour(k.at("wall"), where + ".wall"));
      break;
    }
    case 4:  // text
      Put32(r, 2, Colour(k.at("colour"), where + ".colour"));
      Put32(r, 6, k.contains("halo") ? Colour(k["halo"], where + ".halo") : 0);
      Put32(r, 10, k.contains("background") ? Colour(k["background"], where + ".background") : 0);
      r[14] = uint8_t(Byte(k, "size", level, where));
      r[17] = uint8_t(Byte(k, "haloWidth", level, where));
      break;
    case 5:  // image along lines
      r[2] = Format(k);
      PutName(r, 3, 24, k.at("image").get<std::string>(), where);
      Put32(r, 27, k.contains("colour") ? Colour(k["colour"], where + ".colour") : 0xFFFFFFFFu);
      break;
  }
  return r;
}

struct Item {
  int type;
  Bytes record;
};

}  // namespace

std::vector<uint8_t> CompileStyle(const json& src) {
  const int levels = src.at("levels").get<int>();
  if (levels < 1 || levels > 255) Fail("levels: 1..255");
  const json& sets = src.at("sets");
  if (!sets.is_array() || sets.empty() || sets.size() > 255) Fail("sets: 1..255 style sets expected");

  // Items of the whole file, deduplicated; keys from 1 in order of first use.
  std::vector<Item> items;
  std::map<std::pair<int, Bytes>, uint16_t> keyOf;
  auto keyFor = [&](int type, Bytes rec) -> uint16_t {
    auto found = keyOf.find({type, rec});
    if (found != keyOf.end()) return found->second;
    if (items.size() >= 0xFFFF) Fail("more than 65535 items");
    const uint16_t key = uint16_t(items.size() + 1);
    keyOf[{type, rec}] = key;
    Put16(rec, 0, key);
    items.push_back({type, rec});
    return key;
  };

  std::vector<Bytes> setBlocks;
  for (size_t s = 0; s < sets.size(); ++s) {
    const json& set = sets[s];
    Bytes block;
    Append32(block, Colour(set.at("background"), "background"));
    block.push_back(uint8_t(levels));
    Append32(block, 0);  // item table offset, patched below
    for (int level = 1; level <= levels; ++level) {
      // Candidate count -> (style id -> keys).
      std::map<size_t, std::map<uint16_t, std::vector<uint16_t>>> byCount;
      std::map<uint16_t, bool> seen;
      for (const json& st : set.at("styles")) {
        const int id = st.at("id").get<int>();
        const std::string where = "style " + std::to_string(id);
        if (id < 0 || id > 0xFFFF) Fail(where + ": id 0..65535");
        if (level < st.value("from", 1) || level > st.value("to", levels)) continue;
        if (seen[uint16_t(id)]) Fail(where + ": listed twice");
        seen[uint16_t(id)] = true;
        std::vector<uint16_t> keys;
        for (int t = 0; t < kTypeCount; ++t) {
          if (!st.contains(kKindKey[t])) continue;
          const json& kind = st[kKindKey[t]];
          // A kind may start later or end earlier than its style.
          if (level < kind.value("from", 1) || level > kind.value("to", levels)) continue;
          keys.push_back(keyFor(t, Record(t, kind, level, where)));
        }
        if (!keys.empty()) byCount[keys.size()][uint16_t(id)] = keys;
      }
      const size_t classes = byCount.empty() ? 0 : byCount.rbegin()->first;
      block.push_back(uint8_t(classes));
      for (size_t c = 1; c <= classes; ++c) Append16(block, uint32_t(byCount.count(c) ? byCount[c].size() : 0));
      for (size_t c = 1; c <= classes; ++c) {
        if (!byCount.count(c)) continue;
        for (const auto& [id, keys] : byCount[c]) {
          Append16(block, id);
          for (uint16_t k : keys) Append16(block, k);
        }
      }
    }
    setBlocks.push_back(block);
  }

  // Header: MD5 of bytes 64 to the end as hexadecimal text (filled last), the
  // source's header text, the content's version word and format number.
  Bytes out(72, 0);
  const std::string header = src.value("header", std::string());
  if (header.size() > 31) Fail("header: at most 31 characters");
  for (size_t i = 0; i < header.size(); ++i) out[32 + i] = uint8_t(header[i]);
  Put32(out, 64, src.value("version", 1u));
  const uint32_t format = src.value("format", 102u);
  if (format != 102 && format != 103) Fail("format: 102 (map and satellite styles) or 103 (traffic style)");
  Put32(out, 68, format);
  out.push_back(uint8_t(setBlocks.size()));
  const size_t offsets = out.size();
  out.resize(out.size() + 4 * setBlocks.size(), 0);
  std::vector<size_t> setAt;
  for (const Bytes& b : setBlocks) {
    setAt.push_back(out.size());
    out.insert(out.end(), b.begin(), b.end());
  }
  const size_t tables = out.size();
  for (size_t s = 0; s < setBlocks.size(); ++s) {
    Put32(out, offsets + 4 * s, uint32_t(setAt[s]));
    Put32(out, setAt[s] + 5, uint32_t(tables));
  }
  out.push_back(kTypeCount);
  for (int t = 0; t < kTypeCount; ++t) {
    size_t count = 0;
    for (const Item& it : items) count += it.type == t;
    if (count > 0xFFFF) Fail("more than 65535 items of one type");
    Append16(out, uint32_t(count));
    out.push_back(uint8_t(kRecordSize[t]));
  }
  for (int t = 0; t < kTypeCount; ++t)
    for (const Item& it : items)
      if (it.type == t) out.insert(out.end(), it.record.begin(), it.record.end());
  if (out.size() > 0xFFFFFFFFu) Fail("style file too large");
  char digest[33] = {};
  _zerva_vi::MD5().HexDigest(digest, out.data() + 64, uint32_t(out.size() - 64));
  std::memcpy(out.data(), digest, 32);
  return out;
}


}  // namespace style_tools
