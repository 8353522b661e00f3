/*
 * Parses transit.json into TransitLine records and checks each field, turning the first bad one
 * into a thrown error. Load catches that error, so a failed load leaves no lines and one message.
 * A station either names a point POI of the loaded Dataset and takes its name and position, or
 * carries its own name and GCJ-02 coordinates inside the data set's bound. Lines and stations get
 * uids from StableUid, so the same file gives the same uids on every load.
 */
#include "tools/mapdata/dataset/Transit.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace mapdata {

namespace {

using json = nlohmann::json;

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

// "HH:MM" to seconds after midnight.
int ClockTime(const json& j, const std::string& where) {
  if (!j.is_string()) Fail(where + ": time is not a text");
  int h = -1, m = -1;
  char extra = 0;
  // The trailing %c makes sscanf report 3 when anything follows the minutes, so "08:30x" fails
  // while "08:30" gives 8*3600 + 30*60 = 30600; single digits such as "8:5" also pass.
  if (std::sscanf(j.get<std::string>().c_str(), "%d:%d%c", &h, &m, &extra) != 2 || h < 0 || h > 23 || m < 0 || m > 59)
    Fail(where + ": time is not HH:MM");
  return h * 3600 + m * 60;
}

double Number(const json& o, const char* key, const std::string& where) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number()) Fail(where + ": " + key + " is not a number");
  const double v = it->get<double>();
  // Zero, negative, NaN and infinite values are all rejected, so every caller gets a strictly
  // positive number.
  if (!std::isfinite(v) || v <= 0) Fail(where + ": " + key + " must be positive");
  return v;
}

}  // namespace

int FareTable::Price(double km) const {
  // An empty table prices every distance at 0; Load never keeps a line with one.
  if (table.empty()) return 0;
  // Steps are tried in stored order and the first limit not below km wins: with [[6,3],[12,4]] a 6
  // km ride costs 3 and a 7 km ride costs 4.
  for (const auto& step : table)
    if (km <= step.first) return step.second;
  const double over = km - table.back().first;
  // Past the last limit each started beyondKm adds one yuan: with a last step of [12,4] and
  // beyondKm 5, a 20 km ride is 8 over, ceil(1.6) = 2, so 6.
  return table.back().second + (beyondKm > 0 ? static_cast<int>(std::ceil(over / beyondKm)) : 0);
}

std::string StableUid(const std::string& text) {
  // FNV-1a twice with different seeds.
  uint64_t h1 = 1469598103934665603ull, h2 = 1099511628211ull * 31;
  for (unsigned char c : text) {
    h1 = (h1 ^ c) * 1099511628211ull;
    h2 = (h2 ^ c) * 1099511628211ull + 7;
  }
  // Sixteen hex digits of h1, eight of the low half of h2 and the terminating NUL fill the 25
  // bytes exactly.
  char uid[25];
  std::snprintf(uid, sizeof uid, "%016llx%08llx", static_cast<unsigned long long>(h1),
                static_cast<unsigned long long>(h2 & 0xFFFFFFFFull));
  return uid;
}

bool TransitData::Load(const std::string& dir, const Dataset& data, std::string* error) {
  // Cleared first so a reload never appends to an earlier set.
  lines_.clear();
  try {
    std::ifstream in(dir + "/transit.json", std::ios::binary);
    if (!in) Fail("transit.json: cannot be read");
    std::stringstream text;
    text << in.rdbuf();
    // Parsing without exceptions yields a discarded value on bad JSON, which is not an object and
    // so fails the next check.
    const json root = json::parse(text.str(), nullptr, false);
    if (!root.is_object() || !root.contains("lines") || !root["lines"].is_array())
      Fail("transit.json: no array \"lines\"");
    for (const json& l : root["lines"]) {
      if (!l.is_object() || !l.contains("id") || !l["id"].is_string()) Fail("transit.json: a line without id");
      TransitLine line;
      line.id = l["id"].get<std::string>();
      const std::string where = "transit.json: " + line.id;
      // Each id is compared with every line already read, so a duplicate fails at its second
      // occurrence.
      for (const TransitLine& other : lines_)
        if (other.id == line.id) Fail(where + ": id used twice");
      if (!l.contains("name") || !l["name"].is_string() || l["name"].get<std::string>().empty())
        Fail(where + ": no name");
      line.name = l["name"].get<std::string>();
      line.uid = StableUid(line.id);
      // value() falls back to the default only for a missing key; a key of the wrong type throws a
      // library error, which the catch below also turns into a false return with the library's
      // message.
      const std::string kind = l.value("kind", "");
      if (kind != "subway" && kind != "bus") Fail(where + ": kind is neither subway nor bus");
      line.subway = kind == "subway";
      line.loop = l.value("loop", false);
      line.firstDeparture = ClockTime(l.value("firstDeparture", json()), where);
      line.lastDeparture = ClockTime(l.value("lastDeparture", json()), where);
      // The positive headway is truncated to whole seconds.
      line.headway = static_cast<int>(Number(l, "headway", where));
      line.speedKmh = Number(l, "speedKmh", where);
      const json fare = l.value("fare", json());
      if (!fare.is_object() || !fare.contains("table") || !fare["table"].is_array() || fare["table"].empty())
        Fail(where + ": no fare table");
      for (const json& step : fare["table"]) {
        if (!step.is_array() || step.size() != 2 || !step[0].is_number() || !step[1].is_number_integer())
          Fail(where + ": fare step is not [km, yuan]");
        // Steps keep file order, the order Price tries them in.
        line.fare.table.emplace_back(step[0].get<double>(), step[1].get<int>());
      }
      line.fare.beyondKm = Number(fare, "beyondKm", where);
      const json stations = l.value("stations", json());
      if (!stations.is_array() || stations.size() < 2) Fail(where + ": fewer than two stations");
      for (const json& s : stations) {
        TransitStation st;
        if (s.is_string()) {
          const Feature* poi = data.find(s.get<std::string>());
          // Only point features serve as station POIs; a line, area or building id fails here.
          if (!poi || poi->kind != Kind::Point) Fail(where + ": no POI " + s.get<std::string>());
          st.poiId = poi->id;
          st.name = poi->name;
          st.at = poi->point;
        } else if (s.is_object() && s.contains("name") && s["name"].is_string() && s.contains("lon") &&
                   s["lon"].is_number() && s.contains("lat") && s["lat"].is_number()) {
          st.name = s["name"].get<std::string>();
          st.at = Gcj02ToMapUnits(s["lon"].get<double>(), s["lat"].get<double>());
          if (!data.bound().Contains(st.at)) Fail(where + ": " + st.name + " lies outside the data set");
        } else {
          Fail(where + ": a station is neither a POI id nor {name, lon, lat}");
        }
        // The uid keys on the POI id when there is one, else on the name, behind the line id, so
        // one POI on two lines gets two different uids.
        st.uid = StableUid(line.id + "/" + (st.poiId.empty() ? st.name : st.poiId));
        line.stations.push_back(st);
      }
      lines_.push_back(std::move(line));
    }
  } catch (const std::exception& e) {
    // Drops the lines read before the fault so a failed load leaves none.
    lines_.clear();
    if (error) *error = e.what();
    return false;
  }
  return true;
}

const TransitLine* TransitData::findUid(const std::string& uid) const {
  // Linear scan; the pointer stays valid until the next Load rewrites lines_.
  for (const TransitLine& l : lines_)
    if (l.uid == uid) return &l;
  return nullptr;
}

}  // namespace mapdata
