/*
 * Serves the imagery, heat-map and traffic routes by parsing each request's query, rendering the
 * asked tiles or files from the data set and wrapping them in a binary Route that allows byte
 * ranges. Rendered imagery tiles are cached under mu_, and the two offline traffic files are built
 * once on first use. Register binds the three handlers to the map and traffic servers. Answers
 * depend only on the request, the seed and Now(), which a fixed clock in the options can pin.
 */
#include "tools/testserver/liveroutes/LiveRoutes.h"

#include <ctime>
#include <fstream>
#include <iterator>
#include <vector>

#include "tools/mapdata/live/Bytes.h"
#include "tools/mapdata/live/KeyLists.h"
#include "tools/mapdata/live/TrafficEvents.h"
#include "tools/mapdata/config/DVConfig.h"

namespace testserver {

namespace {

using mapdata::live::ParseGridKeys;
using mapdata::live::ParseInt;

// Past this many entries, the imagery cache is emptied whole rather than trimmed.
constexpr size_t kImageryCacheSize = 4096;

// Failures go out as plain text carrying the reason, with the given status.
Route Error(int status, const std::string& why) {
  Route r;
  r.status = status;
  r.body = why;
  r.headers.push_back({"Content-Type", "text/plain"});
  return r;
}

// Every successful answer here is sent through this, so all of them allow byte ranges.
Route Binary(std::string body, const char* type) {
  Route r;
  r.body = std::move(body);
  r.ranges = true;
  r.headers.push_back({"Content-Type", type});
  return r;
}

// Query values arrive percent-encoded, so every handler reads them decoded through this.
std::string Param(const Request& req, const std::string& name) { return TestServer::UrlDecode(req.QueryParam(name)); }

}  // namespace

LiveRoutes::LiveRoutes(const mapdata::Dataset& data, LiveOptions options)
    : data_(data),
      options_(std::move(options)),
      satellite_(data),
      heat_(data),
      traffic_(data, options_.seed) {
  // An empty seedConfig falls back to the package's own seed file. When the text does not parse,
  // heatCities_ stays empty and qt=heatmapcity answers 500.
  std::ifstream in(options_.seedConfig.empty() ? std::string(ZERVA_SEED_CONFIG) : options_.seedConfig,
                   std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  mapdata::SeedSet seed;
  std::string error;
  if (mapdata::ParseSeed(text, &seed, &error)) heatCities_ = mapdata::WriteHotMap(seed.hotmap);
}

int64_t LiveRoutes::Now() const {
  // A unixNow clock in the options wins, so tests get the same traffic states on every run.
  return options_.unixNow ? options_.unixNow() : int64_t(std::time(nullptr));
}

std::string LiveRoutes::SatelliteTile(int level, int x, int y, bool high) const {
  // The key is quality, level, x and y joined by "_", with the bool printed as 0 or 1; for
  // example, high, level 17, tile (3,5) gives "1_17_3_5".
  const std::string key = std::to_string(high) + "_" + std::to_string(level) + "_" + std::to_string(x) + "_" +
                          std::to_string(y);
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = imagery_.find(key);
    if (it != imagery_.end()) return it->second;
  }
  // Rendering runs outside the lock, so two threads may render the same tile at once; the second
  // emplace leaves the first entry in place.
  std::string jpg = satellite_.Tile(level, x, y, high);
  std::lock_guard<std::mutex> lock(mu_);
  // Clearing everything at the limit keeps memory bounded with no eviction bookkeeping.
  if (imagery_.size() >= kImageryCacheSize) imagery_.clear();
  imagery_.emplace(key, jpg);
  return jpg;
}

Route LiveRoutes::Satellite(const Request& req) const {
  const std::string type = Param(req, "type");
  // Only two types are accepted; "rawsateH" picks the high-quality render.
  if (type != "rawsate" && type != "rawsateH") return Error(400, "unknown type");
  int level;
  std::vector<std::pair<int, int>> keys;
  if (!ParseInt(Param(req, "l"), &level) || !ParseGridKeys(Param(req, "c"), &keys)) {
    return Error(400, "bad level or tile list");
  }
  std::vector<std::string> blocks;
  // Blocks keep the order of the "c" list, and the package is built from them in that order.
  for (const auto& k : keys) blocks.push_back(SatelliteTile(level, k.first, k.second, type == "rawsateH"));
  return Binary(mapdata::live::BuildSatellitePackage(blocks), "application/octet-stream");
}

Route LiveRoutes::Heatmap(const Request& req) const {
  const std::string qt = Param(req, "qt");
  if (qt == kHeatmapCities) {
    // This happens when the seed file failed to parse in the constructor.
    if (heatCities_.empty()) return Error(500, "no heat-map city list");
    return Binary(heatCities_, "application/json");
  }
  if (qt != kHeatmapTiles) return Error(404, "unknown qt");
  int level, type = 0;
  std::vector<std::pair<int, int>> keys;
  if (!ParseInt(Param(req, "l"), &level) || !ParseGridKeys(Param(req, "c"), &keys)) {
    return Error(400, "bad level or tile list");
  }
  const std::string typeText = Param(req, "type");
  // A missing "type" means type 0, but a present one that does not parse is rejected.
  if (!typeText.empty() && !ParseInt(typeText, &type)) return Error(400, "bad type");
  std::vector<std::string> blocks;
  for (const auto& k : keys) blocks.push_back(heat_.Tile(level, k.first, k.second, uint32_t(type)));
  return Binary(mapdata::live::BuildHeatPackage(options_.heatVersion, options_.heatLifetime, blocks),
                "application/octet-stream");
}

const std::string& LiveRoutes::OfflineTraffic(int city) const {
  static const std::string none;
  // The first call builds both files, whatever city it asks for; later calls only read them.
  std::call_once(offlineOnce_, [this] {
    offline131_ = traffic_.OfflineFile(131);
    offline0_ = traffic_.OfflineFile(0);
  });
  // Any other city gets a function-static empty string, so the returned reference always stays
  // valid; Traffic turns that into a 404.
  return city == 131 ? offline131_ : city == 0 ? offline0_ : none;
}

Route LiveRoutes::Traffic(const Request& req) const {
  const std::string qt = Param(req, "qt");
  const int64_t now = Now();
  if (qt == "vtra" || qt == "hisvtra") {
    std::vector<mapdata::live::TrafficKey> keys;
    if (!mapdata::live::ParseTrafficKeys(Param(req, "idv"), &keys)) return Error(400, "bad idv");
    int64_t at = now;
    // Historic traffic swaps the clock for a time derived from the week and hour. The hour must
    // lie in 0..23, while the week only has to parse.
    if (qt == "hisvtra") {
      int week, hour;
      if (!ParseInt(Param(req, "week"), &week) || !ParseInt(Param(req, "hour"), &hour) || hour < 0 || hour > 23) {
        return Error(400, "bad week or hour");
      }
      at = mapdata::live::TrafficModel::HistoryTime(week, hour);
    }
    Route r = Binary(traffic_.Package(keys, at), "application/octet-stream");
    // checkCode carries an MD5 hex of the exact body bytes sent.
    r.checkCode = mapdata::live::Md5Hex(r.body);
    return r;
  }
  if (qt == "etra") {
    int city;
    // Negative city ids are rejected for events. geovtra below accepts any parsed id and relies on
    // OfflineTraffic returning empty.
    if (!ParseInt(Param(req, "c"), &city) || city < 0) return Error(400, "bad city");
    // Compressed here rather than by the server, so that the answer is the
    // same bytes under any framework that ranges over the body as given.
    Route r = Binary(
        TestServer::Gzip(mapdata::live::BuildTrafficEvents(data_, city, now, Param(req, "time"), options_.seed)),
        "application/json");
    // The header tells the client the body is gzip; the server is not asked to compress it again.
    r.headers.push_back({"Content-Encoding", "gzip"});
    return r;
  }
  if (qt == "geovtra") {
    int city;
    if (!ParseInt(Param(req, "city"), &city)) return Error(400, "bad city");
    const std::string& file = OfflineTraffic(city);
    if (file.empty()) return Error(404, "no traffic file for this city");
    Route r = Binary(file, "application/octet-stream");
    r.checkCode = mapdata::live::Md5Hex(file);
    return r;
  }
  return Error(404, "unknown qt");
}

void LiveRoutes::Register(TestServer& map, TestServer& traffic) const {
  // Imagery is reached through the range proxy on "/", so the proxy must be on for the map server.
  map.EnableRangeProxy();
  // Both "/sate/" and "/sate" go to the same handler.
  map.SetHandler("/sate/", [this](const Request& r) { return Satellite(r); });
  map.SetHandler("/sate", [this](const Request& r) { return Satellite(r); });
  map.SetHandler("/sdkws/heatmap", [this](const Request& r) { return Heatmap(r); });
  traffic.SetHandler("/its.php", [this](const Request& r) { return Traffic(r); });
}

}  // namespace testserver
