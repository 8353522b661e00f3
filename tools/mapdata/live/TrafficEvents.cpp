/*
 * Builds the JSON answer to an event request. Time is rounded down to a 30-minute slot. A client
 * already holding that slot gets only result "1". Otherwise, for city 131, each road whose first
 * line has at least two points gets a hash of the seed, its index and the slot. The hash decides
 * whether the road has an incident, at which vertex and of which kind. ordered_json keeps keys in
 * insertion order, so equal inputs give equal text.
 */
#include "tools/mapdata/live/TrafficEvents.h"

#include <nlohmann/json.hpp>

#include <cmath>

#include "tools/mapdata/live/Bytes.h"

namespace mapdata {
namespace live {

std::string BuildTrafficEvents(const Dataset& data, int city, int64_t t, const std::string& heldTime,
                               uint64_t seed) {
  // Examples: t = 1000 gives slot 0; t = 3700 gives 1800.
  const int64_t slot = t / kEventSlotSeconds * kEventSlotSeconds;
  nlohmann::ordered_json out;
  if (heldTime == std::to_string(slot)) {
    out["result"] = "1";
    return out.dump();
  }
  nlohmann::ordered_json content = nlohmann::ordered_json::array();
  if (city == 131) {
    const auto roads = data.roads();
    for (size_t r = 0; r < roads.size(); ++r) {
      const Feature& f = *roads[r];
      if (f.lines.empty() || f.lines[0].size() < 2) continue;
      // Events depend on the road's index, so a change in the order of data.roads() moves events
      // to other roads.
      const uint64_t h = Mix64(seed ^ Mix64(uint64_t(r) << 20 ^ uint64_t(slot)));
      if (h % 100 >= 35) continue;  // about a third of the roads have an incident
      const Ring& line = f.lines[0];
      // The event sits on a vertex of the first line, not between vertices.
      const MapPoint& p = line[(h >> 8) % line.size()];
      const int kind = int((h >> 24) % kEventTypes);
      static const char* const titles[kEventTypes] = {"交通事故", "道路施工", "道路封闭", "交通管制", "交通拥堵"};
      static const char* const what[kEventTypes] = {"发生交通事故，请谨慎驾驶", "道路施工，部分车道封闭",
                                                    "道路封闭，请绕行", "临时交通管制，请绕行", "车多拥堵，请耐心驾驶"};
      nlohmann::ordered_json e;
      e["title"] = titles[kind];
      e["des"] = f.name + what[kind];
      e["geo"] = "1|" + std::to_string(std::llround(p.x)) + "," + std::to_string(std::llround(p.y));
      e["type"] = std::to_string(kind + 1);
      e["style"] = kEventStyleBase + kind + 1;
      // Starts 0..3599 s before the slot and ends an hour after the slot ends, so an event
      // outlives its listing slot.
      e["starttime"] = slot - int64_t((h >> 32) % 3600);
      e["endtime"] = slot + kEventSlotSeconds + 3600;
      content.push_back(e);
    }
  }
  out["result"] = "0";
  // Sent as a number; the client's held value comes back as text and is compared with the slot's
  // decimal string.
  out["time"] = slot;
  out["city_code"] = std::to_string(city);
  out["Interval"] = std::to_string(kEventIntervalMinutes);
  out["content"] = content;
  return out.dump();
}

}  // namespace live
}  // namespace mapdata
