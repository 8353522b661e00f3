#pragma once
// Everything the imagery, heat-map and traffic side writes into a data
// folder, in a fixed order so that two runs give the same bytes.
#include <cstddef>
#include <string>

#include "tools/mapdata/dataset/Dataset.h"

namespace mapdata {
namespace live {

struct GenerateStats {
  size_t files = 0;
  size_t bytes = 0;
};

// Writes traffic/131.dat, traffic/0.dat, and the imagery
// (satellite/L/X_Y.jpg, high quality) and heat tiles (heatmap/L/X_Y.png,
// type 0) over the data set's bound for levels 3..maxLevel. False with a
// message when a file cannot be written.
bool GenerateLiveData(const Dataset& data, const std::string& outDir, int maxLevel, GenerateStats* stats,
                      std::string* error);

}  // namespace live
}  // namespace mapdata
