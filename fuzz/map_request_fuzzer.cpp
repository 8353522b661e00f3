// Decodes the input as a map service request: the first line is the query
// string, the second the Range header. The query is decoded, its tile key and
// version lists and its range are read, and the service (with an empty data
// folder) answers it, so every handler's decoding runs.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/testserver/mapservice/MapRequest.h"
#include "tools/testserver/mapservice/MapService.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  const size_t nl = in.find('\n');
  const std::string query = in.substr(0, nl);
  const std::string range = nl == std::string::npos ? std::string() : in.substr(nl + 1);

  const auto params = mapservice::ParseQuery(query);
  auto get = [&params](const char* k) {
    auto it = params.find(k);
    return it == params.end() ? std::string() : it->second;
  };
  std::vector<mapservice::TileAsk> asks;
  if (mapservice::DecodeTileAsks(get("c"), get("v"), mapservice::kMaxTileKeys, &asks) &&
      asks.size() > mapservice::kMaxTileKeys)
    std::abort();
  size_t s = 0, e = 0;
  if (mapservice::ParseByteRange(range, size, &s, &e) == mapservice::RangeResult::Ok && (s > e || e >= size))
    std::abort();

  static mapservice::MapService* service = new mapservice::MapService;
  for (const char* path : {"/low/", "/sdkws/heatmap"}) {
    testserver::Request req;
    req.method = "GET";
    req.path = path;
    req.query = query;
    req.target = req.path + "?" + query;
    if (!range.empty()) req.headers.emplace_back("Range", range);
    const testserver::Route r = service->Serve(req);
    if (r.status == 206 && r.body.empty()) std::abort();
  }
  return 0;
}
