#pragma once
// The search parsers' fuzz input: the first byte picks what parses, the rest
// is an answer as the service sends it (UTF-8), converted and parsed into a
// tree as the search control does before it hands the tree to an engine.
#include <cstddef>
#include <cstdint>

#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vos/cJSON.h"

// Runs parse(pick, root) on the answer's tree (null when it is no JSON).
template <class Parse>
int FuzzSearchAnswer(const uint8_t* data, size_t size, Parse parse) {
  static const int init = _zerva_vi::CVCMMap::Init();
  (void)init;
  if (size < 1 || size > 1 << 20) return 0;
  int length = 0;
  char* text = _zerva_vi::CVCMMap::Utf8ToAnsi(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1),
                                              &length);
  if (!text) return 0;
  _zerva_vi::cJSON* root = _zerva_vi::cJSON_Parse(text);
  _zerva_vi::VDelete(text);
  parse(data[0], root);
  if (root) _zerva_vi::cJSON_Delete(root);
  return 0;
}
