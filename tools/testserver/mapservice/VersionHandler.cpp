// qt=vVer: the versions of the data folder, with an "extend" entry (id,
// version, size) for every known city named in "c".
#include <nlohmann/json.hpp>

#include "tools/testserver/mapservice/Handlers.h"
#include "tools/testserver/mapservice/MapRequest.h"

namespace mapservice {

Answer AnswerVersion(const MapService& service, const MapRequest& req) {
  nlohmann::json j = nlohmann::json::parse(service.data().versionJson, nullptr, false);
  if (!j.is_object()) return TextAnswer(500, "no version file");
  const uint32_t version = service.DataVersion();
  j["content"]["v_dat"] = version;
  const uint32_t bump = version - service.data().dataVersion;
  nlohmann::json extend = nlohmann::json::array();
  for (const std::string& id : SplitList(req.Param("c"))) {
    for (const auto& city : service.data().cities) {
      if (std::to_string(city.id) != id) continue;
      extend.push_back({{"cityid", city.id}, {"ver", city.version + bump}, {"size", city.package->bytes().size()}});
    }
  }
  j["extend"] = extend;
  Answer a;
  a.body = j.dump();
  a.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
  return a;
}

}  // namespace mapservice
