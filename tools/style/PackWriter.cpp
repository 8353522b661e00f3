/*
 * Builds a whole resource pack in memory: one pass checks names and builds the index while summing
 * member sizes into offsets, then the 46-byte header, the index and the members are laid out. The
 * check text is written into the header last, because it covers the bytes after it.
 */
#include "tools/style/PackWriter.h"

#include <cstring>
#include <stdexcept>

#include "engine/vi/vos/VMD5.h"

namespace style_tools {

namespace {

// Little-endian, so 0x01020304 appends 04 03 02 01.
void Append32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

std::vector<uint8_t> WritePack(uint32_t version, uint32_t kind, uint32_t updateFlag,
                               const std::vector<PackMember>& members) {
  std::string index = "{\"ua\":" + std::to_string(updateFlag) + ",\"files\":[";
  uint64_t offset = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    const PackMember& m = members[i];
    if (m.name.empty()) throw std::runtime_error("member without a name");
    for (char c : m.name)
      if (c < 0x20 || c > 0x7E || c == '"' || c == '\\')
        throw std::runtime_error("member name \"" + m.name + "\" is not plain ASCII");
    if (i) index += ",";
    // p is the sum of the earlier members' sizes, so the first member has p 0.
    index += "{\"n\":\"" + m.name + "\",\"p\":" + std::to_string(offset) + ",\"l\":" + std::to_string(m.data.size()) + "}";
    offset += m.data.size();
  }
  index += "]}";
  // The whole pack is bounded before any byte is written.
  if (46 + index.size() + offset > 0x7FFFFFFFu) throw std::runtime_error("pack too large");

  std::vector<uint8_t> out = {'R', 'S'};
  Append32(out, version);
  Append32(out, kind);
  Append32(out, uint32_t(index.size()));
  // Bytes 14 to 45 stay zero until the digest is copied in, so the index starts at 46.
  out.resize(46, 0);
  out.insert(out.end(), index.begin(), index.end());
  for (const PackMember& m : members) out.insert(out.end(), m.data.begin(), m.data.end());

  // Check text at 14: the MD5 of the content, or of three 204800-byte samples
  // (start, middle, end) of a content above 1 MiB.
  std::vector<uint8_t> input;
  const size_t length = out.size();
  // For 2 MiB of content, the samples start at 46, at half the length and 204800 bytes before the
  // end.
  if (length - 46 > 1048576) {
    for (size_t at : {size_t(46), length / 2, length - 204800})
      input.insert(input.end(), out.begin() + long(at), out.begin() + long(at + 204800));
  } else {
    input.assign(out.begin() + 46, out.end());
  }
  char digest[33] = {};
  _zerva_vi::MD5().HexDigest(digest, input.data(), uint32_t(input.size()));
  std::memcpy(out.data() + 14, digest, 32);
  return out;
}

}  // namespace style_tools
