#pragma once
// The local map service: answers the map engine's requests from a data
// folder (packages, version file, configuration and style files), in
// process for the tests or behind `testserver --map-data DIR`.
//
// Requests are dispatched by kind: on the paths of kQtPaths ("/low/",
// "/high/", "/its.php") the kind is the "qt" parameter ("vUnit", "vVer",
// "vtra", ...); any other kind is registered under its path ("/sate/",
// "/sdkws/heatmap"). Each kind has one handler, registered in Handlers.cpp;
// a new kind is one file with its handler and one line there. Handlers are
// registered before the service answers; the traffic server's second port
// is a second TestServer attached to the same service. Every answer goes through the same tail: byte ranges
// (header or "Range" query parameter), then the faults set for the kind;
// the attached servers' other routes get the faults of their kind too.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tools/mapdata/tiles/Package.h"
#include "tools/testserver/TestServer.h"

namespace mapservice {

// What a handler answers, before ranges and faults.
struct Answer {
  int status = 200;
  std::string body;
  testserver::HeaderList headers;  // Content-Type and the like
  bool ranges = true;              // byte ranges apply to the body
  std::string checkCode;           // sent as "CheckCode" when not empty
};

// One decoded request.
struct MapRequest {
  const testserver::Request* http = nullptr;
  std::string kind;                          // "vUnit", or the path of a path kind
  std::map<std::string, std::string> query;  // percent-decoded
  std::string Param(const std::string& name) const {
    auto it = query.find(name);
    return it == query.end() ? std::string() : it->second;
  }
};

class MapService;
using KindHandler = std::function<Answer(const MapService&, const MapRequest&)>;

// A fault of one kind of request (or "*" for all), parsed from
// "kind:name[=value][xN]": N limits it to the next N requests of the kind.
// "stall" holds the answer back until the server stops.
struct Fault {
  enum Type { NoContentRange, Drop, Delay, Trickle, Status, Short, Garble, CheckCode, VersionBump, Stall };
  std::string kind;
  Type type = Status;
  long value = 0;
  long value2 = 0;
  std::string text;
  long remaining = -1;  // -1: every request
};
bool ParseFault(const std::string& params, Fault* out, std::string* error);

// The data folder as loaded.
struct DataFolder {
  std::string dir;
  std::string versionJson;  // the version answer without "extend"
  uint32_t dataVersion = 0;
  struct City {
    uint32_t id = 0;
    uint32_t version = 0;
    std::shared_ptr<zerva_mapdata::PackageFile> package;
  };
  std::vector<City> cities;
};

class MapService {
 public:
  MapService();
  // Reads the version file and the packages it names; false with a reason.
  bool Load(const std::string& dir, std::string* error);
  const DataFolder& data() const { return data_; }

  // qts: the "qt" values a path kind answers (a fault may name one of them).
  void Register(const std::string& kind, KindHandler handler, const std::vector<std::string>& qts = {});
  bool HasKind(const std::string& kind) const { return handlers_.count(kind) != 0; }

  // Adds a fault given as "kind:fault"; false with a reason when it does
  // not parse or its kind is neither "*", a kind of this service nor a
  // kind of a server it is attached to (TestServer::Kinds), or is a path of
  // kQtPaths (a request there is of its "qt" kind, so it would never fire).
  bool AddFault(const std::string& params, std::string* error);
  void AddFault(const Fault& fault);
  void ClearFaults();

  // The data version announced and stamped on tiles (raised by bumps).
  uint32_t DataVersion() const;

  // The answer of one request, ranges and faults applied.
  testserver::Route Serve(const testserver::Request& req);
  // Routes the paths of kQtPaths and every registered path kind of the
  // server to this service, and applies the faults to the server's other
  // routes too (their kind: "qt" on "/", else the route's path); the
  // service must outlive the server's use of them, and the server must
  // outlive later AddFault calls (they read its routes). May be called for
  // several servers (ports).
  void Attach(testserver::TestServer& server);

 private:
  // The faults of kind, or of the request's "qt" value qt, and those of
  // "*" unless everyKind is false.
  std::vector<Fault> TakeFaults(const std::string& kind, const std::string& qt = std::string(), bool everyKind = true);
  bool KnowsKind(const std::string& kind);

  DataFolder data_;
  std::map<std::string, KindHandler> handlers_;
  std::set<std::string> pathQts_;  // the "qt" values of the path kinds
  std::mutex faultMu_;
  std::vector<Fault> faults_;
  std::vector<const testserver::TestServer*> servers_;  // attached to
  std::atomic<uint32_t> bump_{0};
};

// The vector kinds: vVer, vFile, vUnit, vCity.
void RegisterVectorHandlers(MapService& service);

// Kept in the service's answers and in its tests.
constexpr size_t kMaxTileKeys = 500;
constexpr const char* kQtPaths[] = {"/low/", "/high/", "/its.php"};

}  // namespace mapservice
