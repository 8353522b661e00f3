// Parses arbitrary bytes as GBK JSON; whatever parses must print, and the
// printed text must read back to the same strings and numbers, so that it
// prints the same again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vos/cJSON.h"

using namespace _zerva_vi;

namespace {

std::string PrintAndFree(cJSON* tree) {
  char* text = cJSON_PrintUnformatted(tree);
  cJSON_Delete(tree);
  if (!text) abort();
  std::string s(text);
  CVMem::Deallocate(text);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int init = CVCMMap::Init();
  (void)init;
  if (size > (1u << 20)) return 0;
  // Exact-size, 0-terminated copy: a read past the terminator is caught.
  char* text = static_cast<char*>(std::malloc(size + 1));
  if (size) std::memcpy(text, data, size);
  text[size] = 0;
  cJSON* tree = cJSON_Parse(text);
  std::free(text);
  if (!tree) return 0;

  // Exercise the lookups on whatever came out.
  cJSON_GetArrayItem(tree, 0);
  cJSON_GetObjectItem(tree, "result");
  std::string first = PrintAndFree(tree);
  cJSON* again = cJSON_Parse(first.c_str());
  if (!again) abort();
  if (PrintAndFree(again) != first) abort();
  return 0;
}
