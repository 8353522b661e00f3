#pragma once
// UTF-8 text of an engine string, for comparing in tests.
#include <cstddef>
#include <string>

#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/VString.h"

inline std::string U8(const _zerva_vi::CVString& s) {
  std::string out(static_cast<size_t>(s.GetLength()) * 3 + 1, '\0');
  const int n = _zerva_vi::CVCMMap::UnicodeToUtf8(s, out.data(), static_cast<int>(out.size()));
  out.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
  return out;
}
