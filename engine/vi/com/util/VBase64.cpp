/*
 * Encodes bytes as standard Base64: each full group of three bytes becomes four alphabet
 * characters, and a last group of one or two bytes is padded with '='. The text overload encodes
 * the bytes before its terminating NUL.
 */
#include "engine/vi/com/util/VBase64.h"

#include <cstdint>
#include <cstring>

namespace _zerva_vi {

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string Base64Encode(const void* data, size_t size) {
  std::string out;
  if (data == nullptr || size == 0) return out;
  const auto* p = static_cast<const uint8_t*>(data);
  out.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left gives two characters and "==", two give three and "=": "Ma" ends as "TWE=" and
  // "M" as "TQ==".
  const size_t rest = size - i;
  if (rest != 0) {
    uint32_t v = uint32_t(p[i]) << 16;
    if (rest == 2) v |= uint32_t(p[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string Base64Encode(const char* text) {
  if (text == nullptr) return std::string();
  return Base64Encode(text, std::strlen(text));
}

}  // namespace _zerva_vi
