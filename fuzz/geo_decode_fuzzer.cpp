// Geometry text from server answers: the whole outer form and the body
// decoder on counted text, then a round trip of whatever decoded.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/map/core/geometry/ComplexPt.h"
#include "engine/map/core/geometry/GeoCodec.h"

using namespace _zerva_vi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CComplexPt geo;
  geo.DecodeString(text.c_str());
  CVString out;
  geo.EncodeString(&out);

  // Counted body without a terminating NUL behind it.
  for (int type = 1; type <= 3; ++type) {
    CComplexPt body;
    body.SetType(type);
    DecodeComplexPtString(reinterpret_cast<const char*>(data), static_cast<int>(size), body);
  }

  // The wide form: every byte becomes one UTF-16 unit, high bytes included.
  std::basic_string<unsigned short> wide(text.begin(), text.end());
  for (auto& u : wide)
    if (u == 0) u = 0x8DEF;
  CComplexPt fromWide;
  fromWide.DecodeString(CVString(wide.c_str()));
  return 0;
}
