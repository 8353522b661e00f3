#pragma once
// One handler per request kind of the map service. A new kind (a traffic,
// satellite or heat-map route) is a file of its own defining its Answer...
// function, declared here and registered in Handlers.cpp.
#include <memory>

#include "tools/testserver/mapservice/MapService.h"

namespace testserver {
class LiveRoutes;
}

namespace mapservice {

Answer AnswerVersion(const MapService& service, const MapRequest& req);   // qt=vVer
Answer AnswerFile(const MapService& service, const MapRequest& req);      // qt=vFile
Answer AnswerTiles(const MapService& service, const MapRequest& req);     // qt=vUnit
Answer AnswerCity(const MapService& service, const MapRequest& req);      // qt=vCity

// The imagery, heat-map and traffic kinds: "/sate/" (behind the range
// proxy), "/sdkws/heatmap", and "vtra", "hisvtra", "etra", "geovtra" on
// "/its.php" (LiveHandlers.cpp).
void RegisterLiveHandlers(MapService& service, std::shared_ptr<const testserver::LiveRoutes> live);

// A plain answer with a status and a short text.
Answer TextAnswer(int status, const std::string& text);

}  // namespace mapservice
