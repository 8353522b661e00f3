/*
 * Adapts the live routes (satellite imagery, heat map, traffic) into map-service handlers.
 * FromRoute converts each computed Route into an Answer, so the service's tail can then add byte
 * ranges and faults.
 */
#include <memory>
#include <utility>

#include "tools/testserver/liveroutes/LiveRoutes.h"
#include "tools/testserver/mapservice/Handlers.h"

namespace mapservice {

namespace {

// The live routes compute whole answers; the service's tail adds ranges
// and faults.
Answer FromRoute(testserver::Route r) {
  Answer a;
  a.status = r.status;
  a.body = std::move(r.body);
  a.headers = std::move(r.headers);
  // Only a successful answer may be ranged, so a route's error body is never cut into a 206.
  a.ranges = r.ranges && r.status == 200;
  a.checkCode = std::move(r.checkCode);
  return a;
}

}  // namespace

void RegisterLiveHandlers(MapService& service, std::shared_ptr<const testserver::LiveRoutes> live) {
  service.Register("/sate/", [live](const MapService&, const MapRequest& r) { return FromRoute(live->Satellite(*r.http)); });
  // The heat map's qt values are listed so that faults naming them are accepted as known kinds.
  service.Register(
      "/sdkws/heatmap", [live](const MapService&, const MapRequest& r) { return FromRoute(live->Heatmap(*r.http)); },
      {testserver::LiveRoutes::kHeatmapTiles, testserver::LiveRoutes::kHeatmapCities});
  // The four traffic kinds share one handler; Traffic reads the request itself to tell them apart.
  for (const char* qt : {"vtra", "hisvtra", "etra", "geovtra"}) {
    service.Register(qt, [live](const MapService&, const MapRequest& r) { return FromRoute(live->Traffic(*r.http)); });
  }
}

}  // namespace mapservice
