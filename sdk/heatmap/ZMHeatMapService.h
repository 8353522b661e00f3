#pragma once
// The heat-map tile service: turns one heat map (nodes in map units) into
// coloured 256 x 256 tiles on demand, one at a time on its serial queue
// "serialMakeTile", and keeps each finished tile until the overlay collects
// it. The end of a data build and every finished tile job are announced
// with "ZMKNotificationHeatMapUpdate" (object: the service).
//
// Threads: everything but the jobs runs on the main thread. Each data build
// is one state (heat map, kernel, colour map, maxima, index, tile cache and
// key table) held by a shared pointer; the jobs of a build hold it too, so a
// rebuild or a clear only drops the service's reference and never frees
// what a running job reads. The kernel, colour map and maxima are made
// before any job of the build can run and are never changed afterwards.
// The index is filled on the global queue and published on the main thread
// (under the state's lock, read by jobs through it). The tile cache is the
// one structure shared by jobs and the main thread: ZMDictionary's lock
// guards it. The key table is the main thread's alone. A completion (index
// filled, job done) acts only while its state is still the current one.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/vi/vos/VBundle.h"
#include "platform/foundation/DispatchQueue.h"
#include "sdk/heatmap/ZMKHeatMap.h"
#include "sdk/heatmap/ZMPointQuadTree.h"

// One coloured tile: per pixel, row-major from the northern row, a colour
// map entry; the tile keeps its colour map alive.
class ZMTile {
 public:
  ZMTile(int width, int height, std::vector<const ZMColorEntry*> data,
         std::shared_ptr<const ZMColorMap> colorMap = nullptr);
  int width() const { return width_; }
  int height() const { return height_; }
  const std::vector<const ZMColorEntry*>& colorData() const { return data_; }
  // Writes "image_width", "image_height" and "image_data" (a CVMem block of
  // premultiplied RGBA bytes that the receiver frees); false, and the
  // bundle untouched, without data.
  bool toBundle(_zerva_vi::CVBundle* answer) const;

 private:
  int width_, height_;
  std::vector<const ZMColorEntry*> data_;
  std::shared_ptr<const ZMColorMap> colorMap_;
};

// A string-keyed table of tiles behind a lock; any thread.
class ZMDictionary {
 public:
  std::shared_ptr<ZMTile> objectForKey(const std::string& key) const;
  // A null tile or an empty key changes nothing.
  void setObject(std::shared_ptr<ZMTile> tile, const std::string& key);
  // True when the key was there.
  bool removeObjectForKey(const std::string& key);
  void removeAllObjects();
  std::vector<std::string> allKeys() const;
  size_t count() const;

 private:
  mutable std::mutex lock_;
  std::map<std::string, std::shared_ptr<ZMTile>> table_;
};

class ZMHeatMapService : public std::enable_shared_from_this<ZMHeatMapService> {
 public:
  static constexpr int kTileSize = 256;
  static constexpr int kMaxRadius = 50;

  static std::shared_ptr<ZMHeatMapService> create();
  ~ZMHeatMapService();
  ZMHeatMapService(const ZMHeatMapService&) = delete;
  ZMHeatMapService& operator=(const ZMHeatMapService&) = delete;

  const std::shared_ptr<ZMKHeatMap>& heatMapDataInfo() const { return heatMapDataInfo_; }
  void setHeatMapDataInfo(std::shared_ptr<ZMKHeatMap> heatMap) { heatMapDataInfo_ = std::move(heatMap); }

  // A new build of the current heat map (main thread).
  void initHeatMapData();
  // A tile, or null after queueing its job (once per key until cleaning).
  std::shared_ptr<ZMTile> getTileWithX(int x, int y, int zoom);
  std::shared_ptr<ZMTile> getTileFromCahce(const std::string& key) const;
  // True when the tile was cached and is now gone.
  bool removeTileWithX(int x, int y, int zoom);
  // Forgets which tiles were scheduled; cached tiles stay.
  void heatMapNeedClean();
  // Drops the heat map and its build; until the next build no tile comes.
  void clearHeatMapData();

  bool isDataBuildSuccess() const;
  // The filled index of the current build, or null.
  std::shared_ptr<const ZMPointQuadTree> quadTree() const;
  // The current build's pieces (tests and tools), null or empty without one.
  const ZMDictionary* heatMapTileCache() const;
  const std::map<std::string, int>* heatMapProcessKey() const;
  std::vector<double> maxIntensities() const;
  DispatchQueue& serilQueue() { return serilQueue_; }

  // ---- the arithmetic, pure ----
  static std::string tileKey(int x, int y, int zoom);
  // 2^(26 - zoom) map units for zooms 3..19, else 0.
  static int tileWidthForZoom(int zoom);
  static std::vector<double> generateNewKernelWithRadius(int radius, double sd);
  // All zero without nodes.
  static ZMHeatMapBound getBounds(const ZMKHeatMapNodes* nodes);
  // 19 entries: v(5) for 0..5, v(z) for z = 6..10, v(10) for 11..18.
  static std::vector<double> getMaxIntensities(const ZMKHeatMapNodes& nodes, const ZMHeatMapBound& bound, int radius);
  static double getMaxValue(const ZMKHeatMapNodes& nodes, const ZMHeatMapBound& bound, int radius, int screenDim);
  // The (2r + 256)^2 grid of summed intensities, [column][row] (index
  // column * n + row), of the points for a padded tile with its west and
  // north edges and cell size.
  static std::vector<double> buildGrid(const ZMKHeatMapNodes& points, double west, double north, double cell,
                                       int radius);
  // The 256 x 256 result, [x][y] (index x * 256 + y).
  static std::vector<double> convolve(const std::vector<double>& grid, const std::vector<double>& kernel);
  static std::shared_ptr<ZMTile> colorize(const std::vector<double>& result,
                                          const std::shared_ptr<const ZMColorMap>& colorMap, double max);
  // The colour-map entry of a convolved value.
  static int colorIndex(double value, double max);

 private:
  struct State;
  ZMHeatMapService();
  static std::shared_ptr<ZMTile> makeTile(const State& state, int x, int y, int zoom);
  void postUpdate();

  std::shared_ptr<ZMKHeatMap> heatMapDataInfo_;
  std::shared_ptr<State> state_;
  DispatchQueue serilQueue_{"serialMakeTile"};
};
