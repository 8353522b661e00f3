#pragma once
// The parsers of the place-search answers: one per result type, each filling
// a result bundle of the caller's from the parsed answer, plus the records
// they share. The bundle keys are what the search interface reads back.
//
// Answers arrive converted to the engine's double-byte text (see
// SearchJson.h). Pure functions on the caller's bundle: any thread. Each
// returns 1 on success and 0 when the answer lacks what its type needs; what
// was stored before a failure stays in the bundle.
#include "engine/map/search/SearchJson.h"

namespace _zerva_framework {

// Result types of the place searches.
enum PoiResultType {
  kTypeCityQuery = 2,
  kTypeCityList = 7,
  kTypePoiList = 11,
  kTypePoiCenters = 12,
  kTypeAreaPoiList = 21,
  kTypeRouteAddresses = 23,
  kTypeEspecialQuery = 26,
  kTypeCityCenter = 28,
};

// The parser of a result type run on root into out; 0 for any other type.
int ParsePoiResult(int type, const cJSON* root, CVBundle& out);

int ParsePoiList(const cJSON* root, CVBundle& out);             // 11
int ParsePoiListWithCenters(const cJSON* root, CVBundle& out);  // 12
int ParseAreaPoiList(const cJSON* root, CVBundle& out);         // 21
int ParseCityQuery(const cJSON* root, CVBundle& out);           // 2
int ParseCityList(const cJSON* root, CVBundle& out);            // 7
int ParseEspecialQuery(const cJSON* root, CVBundle& out);       // 26
int ParseCityCenter(const cJSON* root, CVBundle& out);          // 28
// Type 23: the candidates of a route request whose ends or way points were
// keywords (a city list or a list of points per end). The route-plan engine
// gets such answers too and may call this on its own bundle.
int ParseRouteAddresses(const cJSON* root, CVBundle& out);

// Shared records. Each returns 1 when the element had the kind it needs
// (an object; for ParsePoi also when nothing else was readable).
int ParsePoi(const cJSON* element, CVBundle& out);
int ParseAddressRecord(const cJSON* element, CVBundle& out);
int ParseCityRecord(const cJSON* element, CVBundle& out);
int ParseCandidatePoint(const cJSON* element, CVBundle& out);

}  // namespace _zerva_framework
