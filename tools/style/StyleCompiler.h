#pragma once
// Compiler of readable style sources (JSON) into the engine's binary style
// files. The source format is described in tools/style/README.md.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

namespace style_tools {

// The bytes of the style file; throws std::runtime_error naming the faulty
// part of the source.
std::vector<uint8_t> CompileStyle(const nlohmann::json& source);

}  // namespace style_tools
