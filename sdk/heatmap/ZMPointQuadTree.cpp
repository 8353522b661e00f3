#include "sdk/heatmap/ZMPointQuadTree.h"

#include <cstring>
#include <utility>

namespace {

// Walks shorter than this are not remembered: spread points never need it.
constexpr size_t kDeepWalk = 32;

std::pair<uint64_t, uint64_t> PositionKey(CLLocationCoordinate2D p) {
  // +0.0 and -0.0 are one position.
  const double lat = p.latitude == 0 ? 0.0 : p.latitude, lon = p.longitude == 0 ? 0.0 : p.longitude;
  std::pair<uint64_t, uint64_t> k;
  std::memcpy(&k.first, &lat, sizeof lat);
  std::memcpy(&k.second, &lon, sizeof lon);
  return k;
}

}  // namespace

ZMPointQuadTree::~ZMPointQuadTree() {
  // Children are taken apart one by one here, so that a deep chain does
  // not destroy itself recursively.
  std::vector<std::shared_ptr<ZMPointQuadTree>> pending;
  auto take = [&pending](ZMPointQuadTree& t) {
    for (std::shared_ptr<ZMPointQuadTree>* c : {&t.northEast_, &t.northWest_, &t.southEast_, &t.southWest_})
      if (*c) pending.push_back(std::move(*c));
  };
  take(*this);
  while (!pending.empty()) {
    std::shared_ptr<ZMPointQuadTree> t = std::move(pending.back());
    pending.pop_back();
    // A subtree someone else still holds keeps its children.
    if (t.use_count() == 1) take(*t);
  }
}

ZMPointQuadTree* ZMPointQuadTree::child(int i) const {
  switch (i) {
    case 0: return northEast_.get();
    case 1: return northWest_.get();
    case 2: return southEast_.get();
    default: return southWest_.get();
  }
}

bool ZMPointQuadTree::contains(const ZMHeatMapBound& b, CLLocationCoordinate2D p) {
  return b.southWest.longitude <= p.longitude && p.longitude <= b.northEast.longitude &&
         b.southWest.latitude <= p.latitude && p.latitude <= b.northEast.latitude;
}

bool ZMPointQuadTree::isBoundsIntersectsWith(const ZMHeatMapBound& a, const ZMHeatMapBound& b) {
  return b.southWest.longitude < a.northEast.longitude && b.northEast.longitude > a.southWest.longitude &&
         b.southWest.latitude < a.northEast.latitude && b.northEast.latitude > a.southWest.latitude;
}

void ZMPointQuadTree::subdivide() {
  const ZMHeatMapBound& b = bound_;
  const double midLat = (b.southWest.latitude + b.northEast.latitude) * 0.5;
  const double midLon = (b.southWest.longitude + b.northEast.longitude) * 0.5;
  auto make = [](double swLat, double swLon, double neLat, double neLon) {
    auto t = std::make_shared<ZMPointQuadTree>();
    t->bound_.southWest = {swLat, swLon};
    t->bound_.northEast = {neLat, neLon};
    return t;
  };
  northWest_ = make(midLat, b.southWest.longitude, b.northEast.latitude, midLon);
  northEast_ = make(midLat, midLon, b.northEast.latitude, b.northEast.longitude);
  southWest_ = make(b.southWest.latitude, b.southWest.longitude, midLat, midLon);
  southEast_ = make(b.southWest.latitude, midLon, midLat, b.northEast.longitude);
}

bool ZMPointQuadTree::insert(const std::shared_ptr<ZMKHeatMapNode>& node) {
  if (!node) return false;
  const CLLocationCoordinate2D p = node->pt();
  if (!contains(bound_, p)) return false;
  // The recursive walk, with its own stack: a node that holds the point
  // keeps it, else its first child (in query order) that takes it does.
  struct Frame {
    ZMPointQuadTree* tree;
    int next;  // -1 until entered, then the next child to offer the point
  };
  const std::pair<uint64_t, uint64_t> key = PositionKey(p);
  const auto known = deepEnds_.find(key);
  std::vector<Frame> stack{{known == deepEnds_.end() ? this : known->second, -1}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next < 0) {
      if (f.tree->points_.size() < kCapacity) {
        // Room on first use: a chain's three empty siblings per level hold none.
        if (f.tree->points_.empty()) f.tree->points_.reserve(kCapacity);
        f.tree->points_.push_back(node);
        if (known != deepEnds_.end())
          known->second = f.tree;
        else if (stack.size() > kDeepWalk)
          deepEnds_.emplace(key, f.tree);
        return true;
      }
      if (!f.tree->northEast_) f.tree->subdivide();
      f.next = 0;
    }
    if (f.next == 4) {
      stack.pop_back();
      continue;
    }
    ZMPointQuadTree* c = f.tree->child(f.next++);
    if (contains(c->bound_, p)) stack.push_back({c, -1});
  }
  return false;
}

std::unique_ptr<ZMKHeatMapNodes> ZMPointQuadTree::pointsInBound(const ZMHeatMapBound& q) const {
  if (!isBoundsIntersectsWith(q, bound_)) return nullptr;
  auto result = std::make_unique<ZMKHeatMapNodes>();
  std::vector<const ZMPointQuadTree*> stack{this};
  while (!stack.empty()) {
    const ZMPointQuadTree* t = stack.back();
    stack.pop_back();
    const ZMHeatMapBound& b = t->bound_;
    // Below the root a touching bound is searched too: deep in a chain of
    // equal points the bounds shrink to lines, and their points are still
    // inside the query.
    if (t != this && !(b.southWest.longitude <= q.northEast.longitude && q.southWest.longitude <= b.northEast.longitude &&
                       b.southWest.latitude <= q.northEast.latitude && q.southWest.latitude <= b.northEast.latitude))
      continue;
    const bool whole = q.southWest.longitude <= b.southWest.longitude && b.northEast.longitude <= q.northEast.longitude &&
                       q.southWest.latitude <= b.southWest.latitude && b.northEast.latitude <= q.northEast.latitude;
    if (whole) {
      result->insert(result->end(), t->points_.begin(), t->points_.end());
    } else {
      for (const auto& n : t->points_)
        if (contains(q, n->pt())) result->push_back(n);
    }
    // Pushed in reverse, so that they come out north-east first.
    if (t->northEast_)
      for (int i = 3; i >= 0; --i) stack.push_back(t->child(i));
  }
  return result;
}
