// Loads arbitrary GBK bytes into a bundle; a bundle that loaded must save,
// and its saved text must load again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/vi/vos/VBundle.h"
#include "engine/vi/vos/VCMMap.h"

using namespace _zerva_vi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int init = CVCMMap::Init();
  (void)init;
  if (size > (1u << 20)) return 0;
  char* bytes = static_cast<char*>(std::malloc(size + 1));
  if (size) std::memcpy(bytes, data, size);
  bytes[size] = 0;
  CVString text(bytes);
  std::free(bytes);

  CVBundle b;
  if (!b.LoadFromJsonString(text)) return 0;
  CVBundle copy(b);
  CVStringArray keys;
  copy.GetKeys(keys);
  for (int i = 0; i < keys.GetSize(); ++i) {
    copy.GetInt(keys[i]);
    copy.GetString(keys[i]);
    copy.GetBundleArray(keys[i]);
  }
  CVString saved;
  if (!b.SaveToJsonString(saved)) abort();
  CVBundle back;
  if (!back.LoadFromJsonString(saved)) abort();
  return 0;
}
