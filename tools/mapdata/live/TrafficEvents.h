#pragma once
// Traffic events of the local map service: the JSON answer of an event
// request, from a seeded set of incidents on the Beijing roads that changes
// every half hour.
#include <cstdint>
#include <string>

#include "tools/mapdata/dataset/Dataset.h"

namespace mapdata {
namespace live {

// Event types 1-5 (accident, road works, closure, control, congestion)
// are drawn with the traffic style's icons 601-605.
constexpr int kEventTypes = 5;
constexpr int kEventStyleBase = 600;
constexpr int kEventSlotSeconds = 1800;
constexpr int kEventIntervalMinutes = 5;

// The answer for city at Unix time t. heldTime is the "time" of the events
// the client holds ("" when none): when it is the current one the answer is
// "unchanged" (result "1"). Cities other than 131 have no events.
std::string BuildTrafficEvents(const Dataset& data, int city, int64_t t, const std::string& heldTime,
                               uint64_t seed);

}  // namespace live
}  // namespace mapdata
