#pragma once
// The imagery, heat-map and traffic routes of the local map service, over
// the loopback test server:
//   "/sate/"          imagery tiles (reached through the range proxy "/?qt=rg")
//   "/sdkws/heatmap"  heat-map tiles (qt=heatmap) and the heat-map city list
//                     (qt=heatmapcity, the package's seed list)
//   "/its.php"        traffic tiles (vtra), history traffic (hisvtra), events
//                     (etra, gzip) and offline traffic files (geovtra); served
//                     on the traffic port
// Every answer allows byte ranges. Answers are computed from the data set on
// demand; the same request at the same time gives the same bytes.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "tools/mapdata/dataset/Dataset.h"
#include "tools/mapdata/live/HeatTiles.h"
#include "tools/mapdata/live/SatelliteTiles.h"
#include "tools/mapdata/live/TrafficTiles.h"
#include "tools/testserver/TestServer.h"

namespace testserver {

struct LiveOptions {
  // Unix seconds now; the traffic states and events follow it.
  std::function<int64_t()> unixNow;
  uint64_t seed = mapdata::live::TrafficModel::kDefaultSeed;
  uint32_t heatVersion = 1;
  uint32_t heatLifetime = 300;
  // The seed source whose heat-map city list is served; empty: the
  // package's own.
  std::string seedConfig;
};

class LiveRoutes {
 public:
  // The data set must outlive this object. Without a clock, wall time.
  explicit LiveRoutes(const mapdata::Dataset& data, LiveOptions options = LiveOptions());

  Route Satellite(const Request& req) const;
  Route Heatmap(const Request& req) const;
  // The "qt" values Heatmap answers: tiles and the city list.
  static constexpr const char* kHeatmapTiles = "heatmap";
  static constexpr const char* kHeatmapCities = "heatmapcity";
  Route Traffic(const Request& req) const;

  // Imagery and heat map (with the range proxy on "/") on the map server,
  // traffic on the traffic server (they may be the same server). This
  // object must outlive the servers' use of the routes.
  void Register(TestServer& map, TestServer& traffic) const;

  // Offline traffic file of city 131 or 0, made once; empty for others.
  const std::string& OfflineTraffic(int city) const;

 private:
  std::string SatelliteTile(int level, int x, int y, bool high) const;
  int64_t Now() const;

  const mapdata::Dataset& data_;
  LiveOptions options_;
  mapdata::live::SatelliteRenderer satellite_;
  mapdata::live::HeatRenderer heat_;
  mapdata::live::TrafficModel traffic_;
  std::string heatCities_;  // "DVHotMap.cfg" text; empty when the seed did not read

  mutable std::mutex mu_;
  mutable std::map<std::string, std::string> imagery_;  // rendered tiles by "q_l_x_y"
  mutable std::once_flag offlineOnce_;
  mutable std::string offline131_, offline0_;
};

}  // namespace testserver
