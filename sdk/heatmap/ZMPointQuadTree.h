#pragma once
// The spatial index of the heat-map tile service: heat-map nodes by their
// position (latitude and longitude fields, whatever units they hold).
// Filled once on one thread, then only read; no lock. Insert, query and
// destruction walk the tree without recursion: many points at one position
// make a chain of one level per 40 points. Insert goes on from where the
// last deep insert of the same position ended, so such a chain costs no
// walk from the root per point.
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sdk/heatmap/ZMKHeatMap.h"

struct ZMHeatMapBound {
  CLLocationCoordinate2D northEast{0, 0};
  CLLocationCoordinate2D southWest{0, 0};
};

class ZMPointQuadTree {
 public:
  static constexpr size_t kCapacity = 40;

  ZMPointQuadTree() = default;
  ~ZMPointQuadTree();
  ZMPointQuadTree(const ZMPointQuadTree&) = delete;
  ZMPointQuadTree& operator=(const ZMPointQuadTree&) = delete;

  const ZMHeatMapBound& bound() const { return bound_; }
  void setBound(const ZMHeatMapBound& bound) { bound_ = bound; }

  // False when the node lies outside the tree's bound (or has a NaN).
  bool insert(const std::shared_ptr<ZMKHeatMapNode>& node);
  void subdivide();
  // Strict overlap: bounds that only touch do not overlap.
  static bool isBoundsIntersectsWith(const ZMHeatMapBound& a, const ZMHeatMapBound& b);
  // Inclusive; a NaN coordinate is inside nothing.
  static bool contains(const ZMHeatMapBound& bound, CLLocationCoordinate2D p);
  // Null when the bound does not overlap the tree's; else every point inside
  // it (inclusive), own points before the children's, children north-east,
  // north-west, south-east, south-west.
  std::unique_ptr<ZMKHeatMapNodes> pointsInBound(const ZMHeatMapBound& query) const;

  const std::shared_ptr<ZMPointQuadTree>& northWest() const { return northWest_; }
  const std::shared_ptr<ZMPointQuadTree>& northEast() const { return northEast_; }
  const std::shared_ptr<ZMPointQuadTree>& southWest() const { return southWest_; }
  const std::shared_ptr<ZMPointQuadTree>& southEast() const { return southEast_; }
  const ZMKHeatMapNodes& points() const { return points_; }

 private:
  // North-east, north-west, south-east, south-west: the order of insert and query.
  ZMPointQuadTree* child(int i) const;

  struct PositionHash {
    size_t operator()(const std::pair<uint64_t, uint64_t>& k) const {
      return std::hash<uint64_t>()(k.first * 0x9E3779B97F4A7C15ull ^ k.second);
    }
  };

  ZMHeatMapBound bound_;
  // Of the tree inserted into: per exact position, the node where its last
  // deep insert ended. Every node above it on the position's path is full
  // and stays full, so the walk from there is the walk from the root.
  std::unordered_map<std::pair<uint64_t, uint64_t>, ZMPointQuadTree*, PositionHash> deepEnds_;
  std::shared_ptr<ZMPointQuadTree> northWest_, northEast_, southWest_, southEast_;
  ZMKHeatMapNodes points_;
};
