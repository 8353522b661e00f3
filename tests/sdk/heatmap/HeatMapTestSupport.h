/*
 * Builders for the heat-map tests: a node at a latitude and longitude whose intensity defaults to
 * 1, and a bound made from its south, west, north and east edges.
 */
#pragma once
// Small builders shared by the heat-map tests.
#include <memory>

#include "sdk/heatmap/ZMPointQuadTree.h"

namespace heatmap_test {

inline std::shared_ptr<ZMKHeatMapNode> Node(double lat, double lon, double intensity = 1) {
  auto n = std::make_shared<ZMKHeatMapNode>();
  n->setPt({lat, lon});
  n->setIntensity(intensity);
  return n;
}

inline ZMHeatMapBound Bound(double south, double west, double north, double east) {
  ZMHeatMapBound b;
  b.southWest = {south, west};
  b.northEast = {north, east};
  return b;
}

}  // namespace heatmap_test
