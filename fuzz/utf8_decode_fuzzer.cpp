// Compares the engine's UTF-8 decoding with the C library's iconv on any
// bytes. iconv stops at the first malformed byte instead of replacing it, so
// it only judges which sequences are well-formed; the replacement rule is
// built on that judgement here: one U+FFFD for the longest start of a
// well-formed sequence (or one byte), then on at the next byte.
#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/vi/vos/VCMMap.h"

using namespace _zerva_vi;

namespace {

iconv_t Converter() {
  static iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) abort();
  return cd;
}

// The UTF-16 units of bytes when iconv takes all of them as well-formed
// UTF-8 holding exactly one character; empty otherwise.
std::vector<unsigned short> OneCharacter(const unsigned char* bytes, size_t n) {
  iconv_t cd = Converter();
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char in[4];
  for (size_t i = 0; i < n; ++i) in[i] = static_cast<char>(bytes[i]);
  char out[16];
  char* ip = in;
  char* op = out;
  size_t inLeft = n, outLeft = sizeof out;
  if (iconv(cd, &ip, &inLeft, &op, &outLeft) == static_cast<size_t>(-1) || inLeft != 0) return {};
  const size_t units = (sizeof out - outLeft) / 2;
  std::vector<unsigned short> u(units);
  for (size_t i = 0; i < units; ++i)
    u[i] = static_cast<unsigned short>(static_cast<unsigned char>(out[2 * i]) |
                                       static_cast<unsigned char>(out[2 * i + 1]) << 8);
  const bool one = units == 1 ? !(u[0] >= 0xD800 && u[0] <= 0xDFFF)
                              : units == 2 && u[0] >= 0xD800 && u[0] <= 0xDBFF && u[1] >= 0xDC00 && u[1] <= 0xDFFF;
  return one ? u : std::vector<unsigned short>{};
}

// Whether some well-formed sequence of at most four bytes starts with these
// k bytes. Only the byte after the lead has a narrower range than 80..BF,
// so continuation bytes of 0x80 complete any start that can be completed.
bool WellFormedStart(const unsigned char* p, size_t k) {
  unsigned char seq[4];
  for (size_t i = 0; i < k; ++i) seq[i] = p[i];
  for (size_t total = k + 1; total <= 4; ++total) {
    if (k == 1) {
      for (int second = 0x80; second <= 0xBF; ++second) {
        seq[1] = static_cast<unsigned char>(second);
        for (size_t i = 2; i < total; ++i) seq[i] = 0x80;
        if (!OneCharacter(seq, total).empty()) return true;
      }
    } else {
      for (size_t i = k; i < total; ++i) seq[i] = 0x80;
      if (!OneCharacter(seq, total).empty()) return true;
    }
  }
  return false;
}

// Decodes up to the first 0 byte with the replacement rule on iconv's judgement.
std::vector<unsigned short> Reference(const unsigned char* s, size_t n) {
  std::vector<unsigned short> out;
  size_t i = 0;
  while (i < n && s[i]) {
    size_t used = 0;
    for (size_t k = 1; k <= 4 && i + k <= n && !used; ++k) {
      const std::vector<unsigned short> c = OneCharacter(s + i, k);
      if (c.empty()) continue;
      out.insert(out.end(), c.begin(), c.end());
      used = k;
    }
    if (used) {
      i += used;
      continue;
    }
    size_t start = 1;
    while (start < 3 && i + start < n && s[i + start] && WellFormedStart(s + i, start + 1)) ++start;
    out.push_back(0xFFFD);
    i += start;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;  // the reference asks iconv many times a byte
  // An exact-size copy, so that any read past the end is caught.
  std::vector<char> in(data, data + size);
  const char* src = in.empty() ? nullptr : in.data();
  const int len = static_cast<int>(size);
  const int n = CVCMMap::MultiByteToWideChar(65001, src, len, nullptr);
  std::vector<unsigned short> got(static_cast<size_t>(n));
  if (n > 0 && CVCMMap::MultiByteToWideChar(65001, src, len, got.data(), n) != n) abort();
  if (got != Reference(reinterpret_cast<const unsigned char*>(in.data()), size)) abort();
  return 0;
}
