// The packaged JSON library, kept in its own unit: its header and ours share
// names. Linked only into this benchmark.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

size_t PackageParsePrint(const char* text) {
  cJSON* tree = cJSON_Parse(text);
  if (!tree) return 0;
  char* out = cJSON_PrintUnformatted(tree);
  size_t n = out ? std::strlen(out) : 0;
  cJSON_free(out);
  cJSON_Delete(tree);
  return n;
}

void* PackageParse(const char* text) { return cJSON_Parse(text); }
void PackageDelete(void* tree) { cJSON_Delete(static_cast<cJSON*>(tree)); }

size_t PackagePrint(void* tree) {
  char* out = cJSON_PrintUnformatted(static_cast<cJSON*>(tree));
  size_t n = out ? std::strlen(out) : 0;
  cJSON_free(out);
  return n;
}
