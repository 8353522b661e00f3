#pragma once
// Standard Base64 (A-Z a-z 0-9 + /, '=' padding) for request parameters.
#include <cstddef>
#include <string>

namespace _zerva_vi {

// Base64 of the bytes of a NUL-terminated text; empty for null or empty input.
std::string Base64Encode(const char* text);
// Base64 of size bytes (embedded zeros allowed).
std::string Base64Encode(const void* data, size_t size);

}  // namespace _zerva_vi
