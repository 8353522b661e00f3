// The answer's escape resolution over any bytes: nothing crashes, text
// without a backslash comes back unchanged, and resolving never makes the
// text longer (every escape is at least as long as what it stands for).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sdk/search/CloudSearcher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string out = CloudSearcher::replaceUnicode(text);
  if (out.size() > text.size()) std::abort();
  if (text.find('\\') == std::string::npos && out != text) std::abort();
  return 0;
}
