// qt=vCity: an offline package by city id ("c"), resumable with ranges.
#include "tools/testserver/mapservice/Handlers.h"

namespace mapservice {

Answer AnswerCity(const MapService& service, const MapRequest& req) {
  const std::string id = req.Param("c");
  for (const auto& city : service.data().cities) {
    if (std::to_string(city.id) != id) continue;
    Answer a;
    const auto& bytes = city.package->bytes();
    a.body.assign(bytes.begin(), bytes.end());
    a.headers.emplace_back("Content-Type", "application/octet-stream");
    return a;
  }
  return TextAnswer(404, "no such city");
}

}  // namespace mapservice
