#pragma once
// Writer of resource packs: "RS", version, kind, the length L of the index
// text, a 32-character MD5 check text of the content (what the data engine
// verifies on a downloaded pack), the index text (compact JSON {"ua":..,
// "files":[{"n":..,"p":..,"l":..},..]} with offsets counted from the end of
// the index) and the members back to back in the order given.
#include <cstdint>
#include <string>
#include <vector>

namespace style_tools {

struct PackMember {
  std::string name;  // ASCII
  std::vector<uint8_t> data;
};

// Throws std::runtime_error for a name that is not plain printable ASCII or
// a pack that outgrows 32-bit offsets.
std::vector<uint8_t> WritePack(uint32_t version, uint32_t kind, uint32_t updateFlag,
                               const std::vector<PackMember>& members);

}  // namespace style_tools
