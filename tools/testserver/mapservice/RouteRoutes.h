#pragma once
// The map service's route, place-detail and share-link routes, answered from
// the Beijing data set and its transit lines:
//   "/?qt=car", "/?qt=walk2"  car and foot routes over the road network
//   "/?qt=bus"                transit plans: walk, ride, at most one
//                             transfer, walk; or, within walking
//                             distance, just the walk
//   "/?qt=bsl"                one line with the next vehicle at each station
//   "/sdkws/place/v2/detail"  one place by uid
//   "/ps?qt=cs", POST "/&..." short links for a location or a place;
//   "/u/CODE"                 redirects to the long address
//   "/s"                      the mobile page a long address names
// Answers are raw UTF-8 JSON with positions in map units. Everything is
// built by the constructor and only read afterwards, except the table of
// short links, which has its own lock: any thread.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/mapdata/dataset/Dataset.h"
#include "tools/mapdata/dataset/Transit.h"
#include "tools/testserver/TestServer.h"
#include "tools/testserver/mapservice/GeocodeRoutes.h"

namespace mapservice {

using Query = std::map<std::string, std::string>;

struct RouteAnswer {
  int status = 200;
  std::string body;
  std::string location;  // a redirect's target
  std::string contentType = "application/json; charset=utf-8";
};

// The roads as a graph: a node per distinct road vertex (roads that share a
// vertex meet there), an edge per polyline segment, both ways.
struct RoadGraph {
  struct Edge {
    int to;
    int road;       // index into roads
    double metres;
    double seconds; // by car, at the road's class speed
  };
  std::vector<mapdata::MapPoint> nodes;
  std::vector<std::vector<Edge>> edges;
  std::vector<const mapdata::Feature*> roads;
};

// Where a point meets the network: at `at` on the segment a-b of road.
struct RoadSnap {
  mapdata::MapPoint point{0, 0};  // the point snapped
  int a = -1;
  int b = -1;
  int road = -1;
  mapdata::MapPoint at{0, 0};
  double fromA = 0;   // metres from a to at along the segment
  double toB = 0;     // metres from at to b
  double offset = 0;  // metres from the point to at
};

class RouteIndex {
 public:
  // Seconds after midnight (Beijing time) for the next vehicles.
  using DayClock = std::function<int()>;

  // Keeps references to data and transit, which must outlive the index.
  // Without a clock the wall clock is used.
  RouteIndex(const mapdata::Dataset& data, const mapdata::TransitData& transit,
             std::shared_ptr<const GeocodeIndex> geocoder, DayClock clock = nullptr);

  // Each takes the percent-decoded query parameters.
  RouteAnswer Car(const Query& query) const;
  RouteAnswer Walk(const Query& query) const;
  RouteAnswer Bus(const Query& query) const;
  RouteAnswer BusLine(const Query& query) const;
  RouteAnswer PlaceDetail(const Query& query) const;
  // base: "http://host:port" of the links the answers give.
  RouteAnswer LocationShare(const Query& query, const std::string& base) const;
  RouteAnswer PoiShare(const Query& form, const std::string& base) const;
  RouteAnswer Resolve(const std::string& code) const;
  RouteAnswer MobilePage(const Query& query) const;

  const RoadGraph& graph() const { return graph_; }
  RoadSnap Snap(const mapdata::MapPoint& p) const;

  // Farthest a route's end may lie from a road (metres).
  static constexpr double kMaxRoadOffset = 3000;
  // Farthest walk to or from a station, and between two stations to change.
  static constexpr double kMaxWalk = 1500;
  static constexpr double kMaxTransferWalk = 300;
  static constexpr double kWalkSpeed = 1.2;  // metres per second

 private:
  struct Place;
  struct Piece;
  struct Resolved;
  Resolved ResolvePoint(const std::string& text) const;
  RouteAnswer RoadRoute(const Query& query, bool car) const;
  RouteAnswer Ambiguous(const std::vector<Resolved>& ends, int type) const;
  bool ShortestPath(const RoadSnap& from, const RoadSnap& to, bool car, int sy, std::vector<Piece>* out) const;
  std::string Register(const std::string& longUrl, const std::string& base) const;

  const mapdata::Dataset& data_;
  const mapdata::TransitData& transit_;
  std::shared_ptr<const GeocodeIndex> geocoder_;
  DayClock clock_;
  RoadGraph graph_;
  mutable std::mutex linksMu_;
  mutable std::map<std::string, std::string> links_;  // code -> long address
};

// Mounts the routes on a loopback server (beside the others on "/"). The
// index must outlive the server's use of them.
void MountRouteRoutes(testserver::TestServer& server, std::shared_ptr<const RouteIndex> index);

}  // namespace mapservice
