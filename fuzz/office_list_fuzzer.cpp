// The office list reader over any text: nothing crashes, every place it
// gives lies in the world, and a coordinate text it takes reads back
// whole as a decimal number.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/OfficeList.h"
#include "platform/foundation/Log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    SystemLog::SetSink([](const std::string&) {});
    return true;
  }();
  (void)quiet;
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const MapPlace& p : ParseOfficeList(text, "fuzz"))
    if (!CoordinateInWorld(p.longitude, p.latitude)) std::abort();
  if (std::optional<double> v = PlaceCoordinate(text)) {
    if (!std::isfinite(*v) || text.find_first_not_of("+-.0123456789eE") != std::string::npos) std::abort();
    // Its stored form is plain decimal and reads back the same.
    const std::string stored = CoordinateText(*v);
    if (stored.find_first_of("eE") != std::string::npos || PlaceCoordinate(stored) != v) std::abort();
  }
  PointRow row{{"pathname", text}, {"pointx", text}, {"pointy", "39.9"}};
  if (std::optional<MapPlace> p = PlaceFromRow(row))
    if (!std::isfinite(p->longitude)) std::abort();
  return 0;
}
