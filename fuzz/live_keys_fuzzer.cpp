// Decodes the input as the tile lists of imagery, heat-map and traffic
// requests, and as a traffic request text; every decoded list must respect
// its limit.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/mapdata/live/KeyLists.h"

using namespace mapdata::live;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string s(reinterpret_cast<const char*>(data), size);
  std::vector<std::pair<int, int>> grid;
  if (ParseGridKeys(s, &grid) && (grid.empty() || grid.size() > kMaxGridKeys)) std::abort();
  std::vector<TrafficKey> traffic;
  if (ParseTrafficKeys(s, &traffic) && (traffic.empty() || traffic.size() > kMaxTrafficKeys)) std::abort();
  int v;
  ParseInt(s, &v);
  return 0;
}
