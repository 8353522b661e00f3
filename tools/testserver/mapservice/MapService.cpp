/*
 * Serves the map service's requests and injects test faults into its answers. Load reads the
 * version file and the city packages into a DataFolder, and the handlers registered by kind answer
 * from it. Serve picks a kind (the qt value on qt paths, else the path), calls the handler, takes
 * the matching faults, applies a requested byte range, then applies the faults. Attach puts Serve
 * on a TestServer and filters the server's other answers through the same faults. faults_ and
 * servers_ are shared under faultMu_, and bump_ shifts the data version without that lock.
 */
#include "tools/testserver/mapservice/MapService.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tools/mapdata/tiles/MapDataFiles.h"
#include "tools/testserver/mapservice/MapRequest.h"

namespace mapservice {

namespace {

bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

bool ReadFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // An open file can still fail while reading; bad() catches that after the copy.
  return !in.bad();
}

// The paths whose requests are of the kind of their "qt" value.
bool IsQtPath(const std::string& path) {
  return std::find(std::begin(kQtPaths), std::end(kQtPaths), path) != std::end(kQtPaths);
}

bool ParseLong(const std::string& s, long* out) {
  // The 12-character cap keeps the value within a long; the whole text must be a non-negative
  // decimal number.
  if (s.empty() || s.size() > 12) return false;
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (*end != '\0' || v < 0) return false;
  *out = v;
  return true;
}

// What the faults do to an answer once it is made (ranges applied).
void ApplyFaults(const testserver::Request& req, const std::vector<Fault>& faults, testserver::Route* out) {
  testserver::Route& route = *out;
  // Faults act in the order they were added, so with two status faults the later one sets the
  // final status. These faults run after ranges, so a Short on a 206 cuts the already ranged body.
  for (const Fault& f : faults) {
    switch (f.type) {
      case Fault::Delay: route.delayMs = int(f.value); break;
      case Fault::Stall: route.stall = true; break;
      case Fault::Trickle:
        route.writeSize = size_t(f.value);
        route.writeDelayMs = int(f.value2);
        break;
      case Fault::Status:
        route.status = int(f.value);
        // A 204 loses its body, and a status of 400 or more replaces the body with "error"; other
        // statuses keep the body.
        if (f.value == 204) route.body.clear();
        else if (f.value >= 400) route.body = "error";
        break;
      case Fault::Short:
        if (route.body.size() > size_t(f.value)) route.body.resize(size_t(f.value));
        break;
      case Fault::Garble:
        // Every byte changed, the length kept: an answer that does not read.
        for (char& c : route.body) c = char(c ^ 0x5A);
        break;
      case Fault::CheckCode:
        // Without a text, an empty check code becomes 32 '0' characters. Otherwise the last
        // character is flipped: '0' becomes '1', and any other character becomes '0'.
        if (!f.text.empty()) route.checkCode = f.text;
        else if (route.checkCode.empty()) route.checkCode = std::string(32, '0');
        else route.checkCode.back() = route.checkCode.back() == '0' ? '1' : '0';
        break;
      default: break;
    }
  }
  // Dropped after that many bytes of the body, the head being as built.
  for (const Fault& f : faults) {
    if (f.type != Fault::Drop) continue;
    // The response is built with every other fault already applied, so the head length matches
    // what is sent. For example, a 120-byte head and drop=50 close the connection after 170 bytes.
    // Only the first Drop fault counts.
    const std::string wire = testserver::TestServer::BuildResponse(req, route);
    const size_t head = wire.find("\r\n\r\n");
    route.closeAfterBytes = long(head == std::string::npos ? 0 : head + 4) + f.value;
    break;
  }
}

}  // namespace

// The form is "kind:name[=value][xN]". For example "vUnit:delay=500x3" gives kind vUnit, a 500 ms
// delay and remaining 3. An empty kind or a missing colon is refused.
bool ParseFault(const std::string& params, Fault* out, std::string* error) {
  const size_t colon = params.find(':');
  if (colon == std::string::npos || colon == 0) return Fail(error, "fault without kind: " + params);
  Fault f;
  f.kind = params.substr(0, colon);
  std::string rest = params.substr(colon + 1);
  // A trailing "xN" counts the requests the fault applies to.
  const size_t x = rest.rfind('x');
  // The count is taken only when everything after the last 'x' is digits, so a value without such
  // a tail keeps its text.
  if (x != std::string::npos && x + 1 < rest.size() && rest.find_first_not_of("0123456789", x + 1) == std::string::npos) {
    if (!ParseLong(rest.substr(x + 1), &f.remaining) || f.remaining < 1) return Fail(error, "bad count: " + params);
    rest = rest.substr(0, x);
  }
  const size_t eq = rest.find('=');
  const std::string name = rest.substr(0, eq);
  const std::string value = eq == std::string::npos ? std::string() : rest.substr(eq + 1);
  auto need = [&](long* v) { return ParseLong(value, v); };
  if (name == "no-content-range") {
    f.type = Fault::NoContentRange;
  } else if (name == "drop") {
    f.type = Fault::Drop;
    if (!need(&f.value)) return Fail(error, "drop needs a byte count: " + params);
  } else if (name == "delay") {
    f.type = Fault::Delay;
    if (!need(&f.value)) return Fail(error, "delay needs milliseconds: " + params);
  } else if (name == "trickle") {
    // trickle=BYTES/MS: pieces of BYTES with MS between them.
    f.type = Fault::Trickle;
    const size_t slash = value.find('/');
    // Pieces must be at least one byte; the pause between pieces may be 0 ms.
    if (slash == std::string::npos || !ParseLong(value.substr(0, slash), &f.value) || f.value < 1 ||
        !ParseLong(value.substr(slash + 1), &f.value2))
      return Fail(error, "trickle needs BYTES/MS: " + params);
  } else if (name == "status") {
    f.type = Fault::Status;
    if (!need(&f.value) || f.value < 100 || f.value > 599) return Fail(error, "bad status: " + params);
  } else if (name == "short") {
    f.type = Fault::Short;
    if (!need(&f.value)) return Fail(error, "short needs a byte count: " + params);
  } else if (name == "garble") {
    f.type = Fault::Garble;
  } else if (name == "checkcode") {
    f.type = Fault::CheckCode;
    f.text = value;
  } else if (name == "stall") {
    f.type = Fault::Stall;
  } else if (name == "bump") {
    f.type = Fault::VersionBump;
    f.value = 1;
    // bump defaults to a step of 1 when no value is given.
    if (!value.empty() && !need(&f.value)) return Fail(error, "bad bump: " + params);
  } else {
    return Fail(error, "unknown fault: " + params);
  }
  *out = f;
  return true;
}

MapService::MapService() { RegisterVectorHandlers(*this); }

bool MapService::Load(const std::string& dir, std::string* error) {
  // The folder is built in a local copy and assigned to data_ only at the end, so a failed Load
  // keeps the data already loaded.
  DataFolder d;
  d.dir = dir;
  std::string text;
  if (!ReadFile(dir + "/" + zerva_mapdata::kVersionFile, &text))
    return Fail(error, "no " + std::string(zerva_mapdata::kVersionFile) + " in " + dir);
  // parse is called without exceptions, so bad JSON gives a discarded value, which the object
  // check then refuses.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object() || !j.contains("content") || !j["content"].is_object())
    return Fail(error, "version file does not parse");
  const nlohmann::json& content = j["content"];
  if (!content.contains("v_dat") || !content["v_dat"].is_number_unsigned())
    return Fail(error, "version file: no data version");
  d.dataVersion = content["v_dat"].get<uint32_t>();
  const nlohmann::json cities = j.value("cities", nlohmann::json::array());
  // The city list is removed before the rest of the version file is stored as versionJson.
  j.erase("cities");
  d.versionJson = j.dump();
  if (!cities.is_array()) return Fail(error, "version file: cities not a list");
  for (const auto& c : cities) {
    if (!c.is_object() || !c.contains("cityid") || !c["cityid"].is_number_unsigned() || !c.contains("file") ||
        !c["file"].is_string())
      return Fail(error, "version file: bad city entry");
    const std::string file = c["file"].get<std::string>();
    // Package names may not contain '/' or "..", so they can only name files directly in dir.
    if (file.find('/') != std::string::npos || file.find("..") != std::string::npos)
      return Fail(error, "version file: bad package name " + file);
    std::string bytes;
    if (!ReadFile(dir + "/" + file, &bytes)) return Fail(error, "cannot read " + file);
    auto pkg = std::make_shared<zerva_mapdata::PackageFile>();
    std::string why;
    if (!pkg->Parse(std::vector<uint8_t>(bytes.begin(), bytes.end()), &why)) return Fail(error, file + ": " + why);
    d.cities.push_back(DataFolder::City{c["cityid"].get<uint32_t>(), pkg->dataVersion(), pkg});
  }
  data_ = std::move(d);
  return true;
}

void MapService::Register(const std::string& kind, KindHandler handler, const std::vector<std::string>& qts) {
  // A second registration of the same kind replaces the first handler. The qt values are only
  // recorded so that KnowsKind accepts faults naming them.
  handlers_[kind] = std::move(handler);
  pathQts_.insert(qts.begin(), qts.end());
}

bool MapService::AddFault(const std::string& params, std::string* error) {
  Fault f;
  if (!ParseFault(params, &f, error)) return false;
  // A kind no request is ever of would never fire: refused, not kept silently.
  if (IsQtPath(f.kind))
    return Fail(error, "request kind \"" + f.kind + "\" in " + params + " never fires: a request on " + f.kind +
                           " is of the kind of its \"qt\" value (vUnit, vtra, ...)");
  if (!KnowsKind(f.kind))
    return Fail(error, "unknown request kind \"" + f.kind + "\" in " + params +
                           ": a \"qt\" value (vUnit, con, car, ...), a path (/sdkws/heatmap, /su, ...) or *");
  AddFault(f);
  return true;
}

void MapService::AddFault(const Fault& fault) {
  // A version bump is not kept as a fault; it adds to bump_ at once and stays until ClearFaults.
  if (fault.type == Fault::VersionBump) {
    bump_ += uint32_t(fault.value);
    return;
  }
  std::lock_guard<std::mutex> lock(faultMu_);
  faults_.push_back(fault);
}

void MapService::ClearFaults() {
  std::lock_guard<std::mutex> lock(faultMu_);
  faults_.clear();
  bump_ = 0;
}

uint32_t MapService::DataVersion() const { return data_.dataVersion + bump_.load(); }

std::vector<Fault> MapService::TakeFaults(const std::string& kind, const std::string& qt, bool everyKind) {
  std::lock_guard<std::mutex> lock(faultMu_);
  std::vector<Fault> out;
  for (Fault& f : faults_) {
    // A fault matches on its own kind, on "*" when everyKind is set, or on the request's qt value.
    // A fault whose remaining is already 0 is skipped.
    if ((f.kind != kind && (!everyKind || f.kind != "*") && (qt.empty() || f.kind != qt)) || f.remaining == 0)
      continue;
    out.push_back(f);
    // A negative remaining is never decremented, so such a fault fires on every request. A
    // positive one counts down and is removed once it reaches 0.
    if (f.remaining > 0) --f.remaining;
  }
  faults_.erase(std::remove_if(faults_.begin(), faults_.end(), [](const Fault& f) { return f.remaining == 0; }),
                faults_.end());
  return out;
}

testserver::Route MapService::Serve(const testserver::Request& req) {
  MapRequest mr;
  mr.http = &req;
  mr.query = ParseQuery(req.query);
  mr.kind = IsQtPath(req.path) ? mr.Param("qt") : req.path;
  testserver::Route route;
  auto h = handlers_.find(mr.kind);
  // An unknown kind gets a 404 before any faults are taken, so none are used up.
  if (h == handlers_.end()) {
    route.status = 404;
    route.body = "unknown request";
    return route;
  }
  Answer a = h->second(*this, mr);
  // Faults are taken only after the handler has answered, and the qt value is passed as well so
  // that faults naming it also match.
  const std::vector<Fault> faults = TakeFaults(mr.kind, mr.Param("qt"));
  auto has = [&faults](Fault::Type t) {
    for (const Fault& f : faults)
      if (f.type == t) return &f;
    return static_cast<const Fault*>(nullptr);
  };

  route.status = a.status;
  route.headers = a.headers;
  route.body = std::move(a.body);
  route.checkCode = a.checkCode;
  if (a.ranges && a.status == 200) {
    route.headers.emplace_back("Accept-Ranges", "bytes");
    std::string range = req.Header("Range");
    // The range may come from the Range header or, when that is empty, from a "Range" query
    // parameter.
    if (range.empty()) range = mr.Param("Range");
    size_t s = 0, e = 0;
    const RangeResult r = ParseByteRange(range, route.body.size(), &s, &e);
    // With the fault present, Accept-Ranges is still sent, but the range is ignored.
    if (has(Fault::NoContentRange)) {
      // A server that ignores ranges: the whole body, 200.
    } else if (r == RangeResult::Ok) {
      // For example, "bytes=0-99" on a 1000-byte body gives a 206 with "Content-Range: bytes
      // 0-99/1000" and 100 bytes of body.
      route.status = 206;
      route.headers.emplace_back("Content-Range", "bytes " + std::to_string(s) + "-" + std::to_string(e) + "/" +
                                                      std::to_string(route.body.size()));
      route.body = route.body.substr(s, e - s + 1);
    } else if (r == RangeResult::Unsatisfiable) {
      route.status = 416;
      route.headers.emplace_back("Content-Range", "bytes */" + std::to_string(route.body.size()));
      route.body.clear();
    }
  }
  ApplyFaults(req, faults, &route);
  return route;
}

void MapService::Attach(testserver::TestServer& server) {
  auto serve = [this](const testserver::Request& req) { return Serve(req); };
  // Qt paths all go to Serve. Of the registered kinds, only those starting with '/' are paths; the
  // rest are qt values reached through the qt paths. Kinds registered after this call are
  // therefore not put on the server.
  for (const char* p : kQtPaths) server.SetHandler(p, serve);
  for (const auto& kv : handlers_)
    if (!kv.first.empty() && kv.first[0] == '/') server.SetHandler(kv.first, serve);
  // The server's other routes (searches, routes, share links) get the
  // faults of their kind too; what Serve answered has had its own. The
  // range proxy's answer is its target's, with the target's faults and
  // those of "*" when Serve answered it: "rg" adds only its own.
  server.SetAnswerFilter([this](const testserver::Request& req, const std::string& kind, testserver::Route* route) {
    // Answers Serve made have already had their faults applied, so they are skipped here to avoid
    // applying faults twice.
    if (handlers_.count(kind) || IsQtPath(kind)) return;
    const std::vector<Fault> faults =
        kind == "rg" ? TakeFaults(kind, std::string(), false) : TakeFaults(kind, req.QueryParam("qt"));
    if (!faults.empty()) ApplyFaults(req, faults, route);
  });
  std::lock_guard<std::mutex> lock(faultMu_);
  // The server is remembered so that KnowsKind can accept the kinds of its other routes.
  servers_.push_back(&server);
}

bool MapService::KnowsKind(const std::string& kind) {
  // Known kinds are "*", registered kinds, the qt values registered with a path, and any kind an
  // attached server reports.
  if (kind == "*" || handlers_.count(kind) || pathQts_.count(kind)) return true;
  std::lock_guard<std::mutex> lock(faultMu_);
  for (const testserver::TestServer* s : servers_) {
    const std::vector<std::string> kinds = s->Kinds();
    if (std::find(kinds.begin(), kinds.end(), kind) != kinds.end()) return true;
  }
  return false;
}

}  // namespace mapservice
