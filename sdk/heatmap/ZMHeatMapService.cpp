/*
 * Builds heat-map tiles from weighted points in the background and hands them to the tile layer as
 * premultiplied RGBA images. initHeatMapData makes a fresh State from the data (kernel, colour
 * map, bounds, per-zoom maxima) and fills a quad tree off the main thread. getTileWithX then
 * queues one job per tile key on a serial queue. Each job takes the points near the tile, sums
 * them into a padded grid, blurs it in two passes and maps values to colours. Main-thread
 * completion steps check that their State is still current, so replaced or cleared data drops late
 * results.
 */
#include "sdk/heatmap/ZMHeatMapService.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "engine/vi/vos/VMem.h"
#include "engine/vi/vos/VSaturate.h"
#include "engine/vi/vsi/ZMKNotificationCenter.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

using _zerva_vi::CVBundle;
using _zerva_vi::CVString;
using _zerva_vi::SaturateCast;

// ---- ZMTile ----

ZMTile::ZMTile(int width, int height, std::vector<const ZMColorEntry*> data, std::shared_ptr<const ZMColorMap> colorMap)
    : width_(width), height_(height), data_(std::move(data)), colorMap_(std::move(colorMap)) {}

// Refuses, leaving answer untouched, when a side is not positive, data is empty, its length is not
// width * height, or allocation fails.
bool ZMTile::toBundle(CVBundle* answer) const {
  if (!answer || width_ <= 0 || height_ <= 0 || data_.empty() ||
      data_.size() != static_cast<size_t>(width_) * static_cast<size_t>(height_))
    return false;
  auto* pixels = static_cast<uint8_t*>(_zerva_vi::CVMem::Allocate(static_cast<unsigned int>(data_.size() * 4)));
  if (!pixels) return false;
  answer->SetInt(CVString(u"image_width"), width_);
  answer->SetInt(CVString(u"image_height"), height_);
  // Colours outside 0..1 (an app's gradient may hold them) are held to a byte.
  auto byte = [](float fraction) { return std::clamp(SaturateCast<int>(fraction * 255.0f), 0, 255); };
  uint8_t* p = pixels;
  for (const ZMColorEntry* e : data_) {
    const ZMColorEntry c = e ? *e : ZMColorEntry{0, 0, 0, 0};
    const int a = byte(c[3]);
    // Colour bytes are premultiplied by alpha: red 1.0 at alpha byte 51 gives 255 * 51 / 255 = 51.
    // Null entries come out as transparent black.
    p[0] = static_cast<uint8_t>(byte(c[0]) * a / 255);
    p[1] = static_cast<uint8_t>(byte(c[1]) * a / 255);
    p[2] = static_cast<uint8_t>(byte(c[2]) * a / 255);
    p[3] = static_cast<uint8_t>(a);
    p += 4;
  }
  answer->SetHandle(CVString(u"image_data"), reinterpret_cast<unsigned long>(pixels));
  return true;
}

// ---- ZMDictionary ----

std::shared_ptr<ZMTile> ZMDictionary::objectForKey(const std::string& key) const {
  // Empty keys are never stored, so they miss without taking the lock.
  if (key.empty()) return nullptr;
  // Locked because tiles are stored from the build queue while the main thread reads and removes
  // them.
  std::lock_guard<std::mutex> hold(lock_);
  auto it = table_.find(key);
  return it == table_.end() ? nullptr : it->second;
}

void ZMDictionary::setObject(std::shared_ptr<ZMTile> tile, const std::string& key) {
  if (!tile || key.empty()) return;
  std::lock_guard<std::mutex> hold(lock_);
  table_[key] = std::move(tile);
}

bool ZMDictionary::removeObjectForKey(const std::string& key) {
  std::lock_guard<std::mutex> hold(lock_);
  return table_.erase(key) > 0;
}

void ZMDictionary::removeAllObjects() {
  std::lock_guard<std::mutex> hold(lock_);
  table_.clear();
}

std::vector<std::string> ZMDictionary::allKeys() const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<std::string> keys;
  for (const auto& kv : table_) keys.push_back(kv.first);
  return keys;
}

size_t ZMDictionary::count() const {
  std::lock_guard<std::mutex> hold(lock_);
  return table_.size();
}

// ---- the service ----

struct ZMHeatMapService::State {
  // Set before the build's first job and never changed afterwards.
  int radius = 0;
  // These fields are likewise filled on the main thread before any background job is queued.
  ZMKHeatMapNodes nodes;
  ZMHeatMapBound bound;
  std::vector<double> kernel;
  std::shared_ptr<const ZMColorMap> colorMap;
  std::vector<double> maxima;

  // Filled by tile jobs, read and emptied from the main thread; the dictionary locks itself.
  ZMDictionary tileCache;
  // Main thread only.
  std::map<std::string, int> processKeys;
  // Set on the main thread once the index is installed; isDataBuildSuccess reports it.
  bool ready = false;

  std::shared_ptr<const ZMPointQuadTree> index() const {
    std::lock_guard<std::mutex> hold(indexLock);
    return index_;
  }
  void setIndex(std::shared_ptr<const ZMPointQuadTree> tree) {
    std::lock_guard<std::mutex> hold(indexLock);
    index_ = std::move(tree);
  }

 private:
  // The index is installed on the main thread and read by tile jobs on the serial queue, hence its
  // own lock.
  mutable std::mutex indexLock;
  std::shared_ptr<const ZMPointQuadTree> index_;
};

ZMHeatMapService::ZMHeatMapService() = default;

std::shared_ptr<ZMHeatMapService> ZMHeatMapService::create() {
  return std::shared_ptr<ZMHeatMapService>(new ZMHeatMapService());
}

ZMHeatMapService::~ZMHeatMapService() = default;

std::string ZMHeatMapService::tileKey(int x, int y, int zoom) {
  char key[40];
  // x 3, y 5, zoom 12 give "3#5#12".
  std::snprintf(key, sizeof key, "%d#%d#%d", x, y, zoom);
  return key;
}

// Zoom 10 gives 1 << 16 = 65536; a zoom outside 3..19 gives 0, which makeTile treats as no tile.
int ZMHeatMapService::tileWidthForZoom(int zoom) { return zoom >= 3 && zoom <= 19 ? 1 << (26 - zoom) : 0; }

void ZMHeatMapService::postUpdate() {
  ZMKNotificationCenter::sharedInstance()->defaultCenter()->postNotification(ZMKNotificationHeatMapUpdate,
                                                                             std::any(this));
}

bool ZMHeatMapService::isDataBuildSuccess() const { return state_ && state_->ready; }

std::shared_ptr<const ZMPointQuadTree> ZMHeatMapService::quadTree() const {
  return state_ ? state_->index() : nullptr;
}

const ZMDictionary* ZMHeatMapService::heatMapTileCache() const { return state_ ? &state_->tileCache : nullptr; }

const std::map<std::string, int>* ZMHeatMapService::heatMapProcessKey() const {
  return state_ ? &state_->processKeys : nullptr;
}

std::vector<double> ZMHeatMapService::maxIntensities() const { return state_ ? state_->maxima : std::vector<double>(); }

void ZMHeatMapService::initHeatMapData() {
  // Any earlier State is dropped first, so missing data or a bad radius leaves the service with no
  // state.
  state_.reset();
  const std::shared_ptr<ZMKHeatMap>& h = heatMapDataInfo_;
  if (!h) return;
  const int r = h->mRadius();
  if (r < 1 || r > kMaxRadius) {
    // The map view lets 10 to 50 through; the grid and the buckets need one.
    SystemLog::Writef("heat map radius %d out of range", r);
    return;
  }
  auto s = std::make_shared<State>();
  s->radius = r;
  if (h->mData()) s->nodes = *h->mData();
  // Gaussian with standard deviation a third of the radius: radius 30 gives 10.
  s->kernel = generateNewKernelWithRadius(r, r / 3.0);
  auto colorMap = std::make_shared<ZMColorMap>();
  if (!h->mGradient()) h->setMGradient(std::make_shared<ZMKGradient>());
  h->mGradient()->generateColorMap(h->mOpacity(), colorMap.get());
  s->colorMap = std::move(colorMap);
  state_ = s;

  // Index and maxima.
  s->bound = getBounds(&s->nodes);
  const ZMHeatMapBound& b = s->bound;
  // Stops with the State set but no index, so ready stays false and makeTile yields no tiles for
  // it.
  if (b.northEast.latitude == 0 && b.northEast.longitude == 0 && b.southWest.latitude == 0 &&
      b.southWest.longitude == 0) {
    SystemLog::Write("_quadtreeBounds==nil");
    return;
  }
  s->maxima = getMaxIntensities(s->nodes, s->bound, r);
  auto tree = std::make_shared<ZMPointQuadTree>();
  tree->setBound(s->bound);
  std::weak_ptr<ZMHeatMapService> weak = weak_from_this();
  // The tree is filled on a global queue; the main-thread step installs it only if the service
  // still exists and still holds this State.
  DispatchQueue::global().async([s, tree, weak] {
    for (const auto& n : s->nodes) tree->insert(n);
    DispatchAsyncMain([s, tree, weak] {
      std::shared_ptr<ZMHeatMapService> self = weak.lock();
      if (!self || self->state_ != s) return;
      s->setIndex(tree);
      s->ready = true;
      self->postUpdate();
    });
  });
}

std::vector<double> ZMHeatMapService::generateNewKernelWithRadius(int radius, double sd) {
  if (radius < 0) return {};
  std::vector<double> k(static_cast<size_t>(2 * radius + 1));
  // Weights exp(-i^2 / (2 sd^2)) for i from -radius to radius, 1 at the centre: radius 3 with sd 1
  // gives k[4] = exp(-0.5), about 0.61.
  for (int i = -radius; i <= radius; ++i) k[i + radius] = std::exp(-static_cast<double>(i * i) / (2 * sd * sd));
  return k;
}

ZMHeatMapBound ZMHeatMapService::getBounds(const ZMKHeatMapNodes* nodes) {
  ZMHeatMapBound b;
  if (!nodes || nodes->empty()) return b;
  // Null nodes are skipped; the first non-null node sets both corners.
  bool first = true;
  for (const auto& n : *nodes) {
    if (!n) continue;
    const CLLocationCoordinate2D p = n->pt();
    if (first) {
      b.northEast = b.southWest = p;
      first = false;
      continue;
    }
    b.northEast.latitude = std::max(b.northEast.latitude, p.latitude);
    b.northEast.longitude = std::max(b.northEast.longitude, p.longitude);
    b.southWest.latitude = std::min(b.southWest.latitude, p.latitude);
    b.southWest.longitude = std::min(b.southWest.longitude, p.longitude);
  }
  return b;
}

std::vector<double> ZMHeatMapService::getMaxIntensities(const ZMKHeatMapNodes& nodes, const ZMHeatMapBound& bound,
                                                        int radius) {
  std::vector<double> maxima(19, 0.0);
  double v[11] = {};
  // Zooms 5 to 10 are measured on a screen of 1280 << (zoom - 3) points, 5120 at zoom 5 up to
  // 163840 at zoom 10. Other entries copy the nearest, so maxima[2], used for zoom 3, equals v[5].
  for (int z = 5; z <= 10; ++z) v[z] = getMaxValue(nodes, bound, radius, 1280 << (z - 3));
  for (int i = 0; i < 19; ++i) maxima[i] = v[std::clamp(i, 5, 10)];
  return maxima;
}

double ZMHeatMapService::getMaxValue(const ZMKHeatMapNodes& nodes, const ZMHeatMapBound& bound, int radius,
                                     int screenDim) {
  if (nodes.empty() || radius < 1) return 0;
  const double span = std::max(bound.northEast.longitude - bound.southWest.longitude,
                               bound.northEast.latitude - bound.southWest.latitude);
  // The larger side of the data bound is split into buckets two radii wide: screenDim 5120 with
  // radius 20 gives 128. The result is the largest summed intensity in any bucket.
  const int buckets = screenDim / (2 * radius);
  const double scale = buckets / span;
  struct PairHash {
    size_t operator()(const std::pair<int, int>& p) const {
      return std::hash<uint64_t>()((uint64_t(uint32_t(p.first)) << 32) | uint32_t(p.second));
    }
  };
  std::unordered_map<std::pair<int, int>, double, PairHash> sums;
  double max = 0;
  for (const auto& n : nodes) {
    if (!n) continue;
    const CLLocationCoordinate2D p = n->pt();
    // A zero span puts everything in (0, 0), without infinity times zero.
    const int bx = span == 0 ? 0 : SaturateCast<int>(scale * (p.longitude - bound.southWest.longitude));
    const int by = span == 0 ? 0 : SaturateCast<int>(scale * (p.latitude - bound.southWest.latitude));
    double& sum = sums[{bx, by}];
    sum += n->intensity();
    if (sum > max) max = sum;
  }
  return max;
}

std::vector<double> ZMHeatMapService::buildGrid(const ZMKHeatMapNodes& points, double west, double north, double cell,
                                                int radius) {
  // The grid covers the tile plus radius cells on every side, so nearby points still blur into it;
  // positions off the grid are clamped to its border cells.
  const int n = 2 * radius + kTileSize;
  std::vector<double> grid(static_cast<size_t>(n) * n, 0.0);
  for (const auto& node : points) {
    if (!node) continue;
    const CLLocationCoordinate2D p = node->pt();
    const int column = std::clamp(SaturateCast<int>((p.longitude - west) / cell), 0, n - 1);
    const int row = std::clamp(SaturateCast<int>((north - p.latitude) / cell), 0, n - 1);
    // Stored column-major: index column * n + row.
    grid[static_cast<size_t>(column) * n + row] += node->intensity();
  }
  return grid;
}

std::vector<double> ZMHeatMapService::convolve(const std::vector<double>& grid, const std::vector<double>& kernel) {
  // A kernel of length 2r + 1 gives back r.
  const int r = static_cast<int>(kernel.size() / 2);
  const int n = 2 * r + kTileSize;
  std::vector<double> result(static_cast<size_t>(kTileSize) * kTileSize, 0.0);
  // A grid of the wrong size yields an all-zero tile.
  if (kernel.empty() || grid.size() != static_cast<size_t>(n) * n) return result;
  std::vector<double> mid(static_cast<size_t>(n) * n, 0.0);
  // The first pass blurs along the first index and writes only the inner kTileSize columns. The
  // second blurs along rows and writes only the inner rows, so the padding feeds the tile without
  // being output. Zero cells are skipped.
  for (int x = 0; x < n; ++x)
    for (int y = 0; y < n; ++y) {
      const double v = grid[static_cast<size_t>(x) * n + y];
      if (v == 0) continue;
      for (int x2 = std::max(r, x - r); x2 <= std::min(r + kTileSize - 1, x + r); ++x2)
        mid[static_cast<size_t>(x2) * n + y] += v * kernel[x2 - x + r];
    }
  for (int x = r; x < r + kTileSize; ++x)
    for (int y = 0; y < n; ++y) {
      const double v = mid[static_cast<size_t>(x) * n + y];
      if (v == 0) continue;
      for (int y2 = std::max(r, y - r); y2 <= std::min(r + kTileSize - 1, y + r); ++y2)
        result[static_cast<size_t>(x - r) * kTileSize + (y2 - r)] += v * kernel[y2 - y + r];
    }
  return result;
}

int ZMHeatMapService::colorIndex(double value, double max) {
  // Written so that NaN takes entry 0.
  if (!(value > 0)) return 0;
  // A positive value with a zero or negative max takes the last entry, while a NaN max takes entry
  // 0. Otherwise half the max gives 499, and the max itself gives 999 before clamping to the map's
  // last index.
  if (!(max > 0)) return max <= 0 ? kZMColorMapSize - 1 : 0;
  const int idx = SaturateCast<int>(std::floor(value * (999.0 / max)));
  return std::clamp(idx, 0, kZMColorMapSize - 1);
}

std::shared_ptr<ZMTile> ZMHeatMapService::colorize(const std::vector<double>& result,
                                                   const std::shared_ptr<const ZMColorMap>& colorMap, double max) {
  if (!colorMap || result.size() != static_cast<size_t>(kTileSize) * kTileSize) return nullptr;
  std::vector<const ZMColorEntry*> colors(static_cast<size_t>(kTileSize) * kTileSize);
  // Transposes: result is column-major, while colors goes row by row, entry i * kTileSize + j
  // being row i, column j.
  for (int i = 0; i < kTileSize; ++i)
    for (int j = 0; j < kTileSize; ++j)
      colors[static_cast<size_t>(i) * kTileSize + j] =
          &(*colorMap)[colorIndex(result[static_cast<size_t>(j) * kTileSize + i], max)];
  // The tile keeps the colour map alive, since its entries point into it.
  return std::make_shared<ZMTile>(kTileSize, kTileSize, std::move(colors), colorMap);
}

std::shared_ptr<ZMTile> ZMHeatMapService::makeTile(const State& s, int x, int y, int zoom) {
  if (x < 0 || y < 0) return nullptr;
  const double w = tileWidthForZoom(zoom);
  if (w == 0) return nullptr;
  const int r = s.radius;
  // pad is radius/256 of the tile width: width 65536 with radius 20 gives 5120, added on each side
  // of the tile square.
  const double pad = w * r * 0.00390625;
  ZMHeatMapBound tile;
  // Latitude runs with y and longitude with x.
  tile.southWest = {y * w - pad, x * w - pad};
  tile.northEast = {(y + 1.0) * w + pad, (x + 1.0) * w + pad};
  ZMHeatMapBound data = s.bound;
  data.southWest.latitude -= pad, data.southWest.longitude -= pad;
  data.northEast.latitude += pad, data.northEast.longitude += pad;
  // A tile whose padded square misses the padded data bound is not built.
  if (!ZMPointQuadTree::isBoundsIntersectsWith(tile, data)) return nullptr;
  std::shared_ptr<const ZMPointQuadTree> index = s.index();
  if (!index) return nullptr;
  std::unique_ptr<ZMKHeatMapNodes> points = index->pointsInBound(tile);
  if (!points || points->empty()) return nullptr;
  const int n = 2 * r + kTileSize;
  const double cell = (w + 2 * pad) / n;
  const std::vector<double> grid =
      buildGrid(*points, tile.southWest.longitude, tile.northEast.latitude, cell, r);
  const std::vector<double> result = convolve(grid, s.kernel);
  // zoom is 3..19 here, so zoom - 1 stays within 2..18; without maxima the max is 0 and any
  // positive value takes the last colour.
  const double max = s.maxima.size() == 19 ? s.maxima[zoom - 1] : 0;
  return colorize(result, s.colorMap, max);
}

std::shared_ptr<ZMTile> ZMHeatMapService::getTileWithX(int x, int y, int zoom) {
  std::shared_ptr<State> s = state_;
  if (!s) return nullptr;
  const std::string key = tileKey(x, y, zoom);
  if (std::shared_ptr<ZMTile> tile = s->tileCache.objectForKey(key)) return tile;
  // A key already requested, or finished without a tile, gives null and no new job until
  // heatMapNeedClean clears the marks.
  if (s->processKeys.count(key)) return nullptr;
  // 0 marks the job as queued; the main-thread step sets it to 1 when the job is done.
  s->processKeys[key] = 0;
  std::weak_ptr<ZMHeatMapService> weak = weak_from_this();
  serilQueue_.async([s, x, y, zoom, key, weak] {
    if (std::shared_ptr<ZMTile> tile = makeTile(*s, x, y, zoom)) s->tileCache.setObject(std::move(tile), key);
    // Posted back even when no tile was made, so the mark still settles; a State replaced
    // meanwhile is ignored.
    DispatchAsyncMain([s, key, weak] {
      std::shared_ptr<ZMHeatMapService> self = weak.lock();
      if (!self || self->state_ != s) return;
      s->processKeys[key] = 1;
      self->postUpdate();
    });
  });
  return nullptr;
}

std::shared_ptr<ZMTile> ZMHeatMapService::getTileFromCahce(const std::string& key) const {
  return state_ ? state_->tileCache.objectForKey(key) : nullptr;
}

bool ZMHeatMapService::removeTileWithX(int x, int y, int zoom) {
  return state_ && state_->tileCache.removeObjectForKey(tileKey(x, y, zoom));
}

void ZMHeatMapService::heatMapNeedClean() {
  if (state_) state_->processKeys.clear();
}

void ZMHeatMapService::clearHeatMapData() {
  heatMapDataInfo_.reset();
  // Dropping the State makes late completions find a different State and do nothing.
  state_.reset();
}
