// Feeds arbitrary bytes to the UTF-8 and GBK decoders (counting, writing,
// bounded) and re-encodes what they produce.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/VMem.h"

using namespace _zerva_vi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int init = CVCMMap::Init();
  (void)init;
  if (size > (1u << 20)) return 0;
  // An exact-size copy, so that any read past the end is caught.
  std::vector<char> in(data, data + size);
  const char* src = in.empty() ? nullptr : in.data();
  const int len = static_cast<int>(size);
  for (unsigned cp : {0u, 65001u}) {
    const int n = CVCMMap::MultiByteToWideChar(cp, src, len, nullptr);
    std::vector<unsigned short> wide(static_cast<size_t>(n) + 1, 0);
    if (CVCMMap::MultiByteToWideChar(cp, src, len, wide.data()) != n) abort();
    if (n > 2 && CVCMMap::MultiByteToWideChar(cp, src, len, wide.data(), n / 2) > n / 2) abort();
    for (unsigned out : {0u, 65001u}) {
      const int bytes = CVCMMap::WideCharToMultiByte(out, wide.data(), n, nullptr);
      std::vector<char> enc(static_cast<size_t>(bytes) + 1);
      if (CVCMMap::WideCharToMultiByte(out, wide.data(), n, enc.data()) != bytes) abort();
      if (bytes > 1) CVCMMap::WideCharToMultiByte(out, wide.data(), n, enc.data(), bytes / 2);
      // What UTF-8 decoding gives is well-formed: it encodes and decodes back to itself.
      if (cp != 0 && out != 0) {
        const int m = CVCMMap::MultiByteToWideChar(65001, enc.data(), bytes, nullptr);
        std::vector<unsigned short> again(static_cast<size_t>(m) + 1, 0);
        CVCMMap::MultiByteToWideChar(65001, enc.data(), bytes, again.data());
        if (m != n || !std::equal(wide.begin(), wide.begin() + n, again.begin())) abort();
      }
    }
  }
  CVString s = CVCMMap::Utf8ToUnicode(src, len);
  CVString url = CVCMMap::UrlEncode(s);
  int outSize = 0;
  char* ansi = CVCMMap::Utf8ToAnsi(src, len, &outSize);
  VDelete(ansi);
  return 0;
}
