// The bridge's place requests: keyword searches in an area, in map bounds or
// in a city, and a place's details by uid. Main thread.
#include <cinttypes>
#include <cstdio>

#include "engine/vi/vos/VSaturate.h"
#include "sdk/search/Searcher.h"
#include "sdk/search/ZMSerail.h"

namespace {

using _zerva_vi::CVBundle;
using _zerva_vi::CVString;

CVString Key(const char16_t* k) { return CVString(k); }

// Every number is stored as a double, so an integer beyond 2^53 (9007199254740992) loses its
// lowest digits.
void SetNumber(CVBundle& b, const char16_t* key, int64_t v) { b.SetDouble(Key(key), static_cast<double>(v)); }

// The bound's lower-left and upper-right corners.
void SetCorners(CVBundle& b, const ZMRect& r) {
  // The lower-left corner takes left and bottom, and the upper-right corner takes right and top.
  SetNumber(b, u"ll_x", r.left);
  SetNumber(b, u"ll_y", r.bottom);
  SetNumber(b, u"ru_x", r.right);
  SetNumber(b, u"ru_y", r.top);
}

int Level(double level) { return _zerva_vi::SaturateCast<int>(level); }

// The text entries of the place parameters; whether one of them is
// "center_rank".
CVBundle ExtParams(const nlohmann::json* params, bool* hasCentreRank) {
  CVBundle out;
  // A null parameter or one that isn't a JSON object gives an empty bundle.
  if (!params || !params->is_object()) return out;
  for (auto it = params->begin(); it != params->end(); ++it) {
    if (!it.value().is_string()) continue;
    // Only a string-valued "center_rank" counts. A numeric one is skipped, and the default still
    // applies.
    if (it.key() == "center_rank" && hasCentreRank) *hasCentreRank = true;
    out.SetString(ZMSerail::ToCVString(it.key()), ZMSerail::ToCVString(it.value().get<std::string>()));
  }
  return out;
}

// The area and map-bound searches' bundle; they differ in the level only.
CVBundle AreaParams(const std::string& key, int64_t cityId, int64_t pageItemCount, int64_t pageIndex,
                    const ZMRect& bound, int level, const nlohmann::json* placeParameter) {
  CVBundle p;
  p.SetString(Key(u"keyword"), ZMSerail::ToCVString(key));
  SetNumber(p, u"cityid", cityId);
  SetNumber(p, u"pagenum", pageIndex);
  SetNumber(p, u"count", pageItemCount);
  // The same corners go into both "mbr" and "mapbound"; only "mapbound" carries the level.
  CVBundle mbr;
  SetCorners(mbr, bound);
  p.SetBundle(Key(u"mbr"), mbr);
  CVBundle mapBound;
  mapBound.SetInt(Key(u"level"), level);
  SetCorners(mapBound, bound);
  p.SetBundle(Key(u"mapbound"), mapBound);
  bool hasCentreRank = false;
  CVBundle extra = ExtParams(placeParameter, &hasCentreRank);
  // When the caller gives no center_rank, "2" is added, so these two searches always send
  // extparams with at least that entry.
  if (!hasCentreRank) extra.SetString(Key(u"center_rank"), CVString(u"2"));
  p.SetBundle(Key(u"extparams"), extra);
  return p;
}

// nullopt and "" count alike, so either one refuses the request before anything is built.
bool Empty(const std::optional<std::string>& s) { return !s || s->empty(); }

}  // namespace

bool Searcher::areaSearchWithKey(const std::optional<std::string>& key, int64_t cityId, int64_t pageItemCount,
                                 int64_t pageIndex, ZMRect bound, const nlohmann::json* placeParameter) {
  if (Empty(key) || !m_search) return false;
  // The area search always sends level 12, whatever the bound.
  const CVBundle p = AreaParams(*key, cityId, pageItemCount, pageIndex, bound, 12, placeParameter);
  return m_search->AreaPoiSearch(p) != 0;
}

bool Searcher::mapBoundSearchWithKey(const std::optional<std::string>& key, int64_t cityId, int64_t pageItemCount,
                                     double level, int64_t pageIndex, ZMRect bound,
                                     const nlohmann::json* placeParameter) {
  if (Empty(key) || !m_search) return false;
  // Here the caller's level is used, converted by Level.
  const CVBundle p = AreaParams(*key, cityId, pageItemCount, pageIndex, bound, Level(level), placeParameter);
  return m_search->MapBoundPoiSearch(p) != 0;
}

bool Searcher::forceSearchWithKey(const std::optional<std::string>& key, int64_t cityId,
                                  const std::optional<std::string>& cityName, int64_t pageNumber,
                                  int64_t pageItemCount, const ZMRect* bound, double level,
                                  const nlohmann::json* placeParameter) {
  if (Empty(key) || !m_search) return false;
  CVBundle p;
  p.SetString(Key(u"keyword"), ZMSerail::ToCVString(key));
  // The city is sent as text: a non-negative id as its digits (131 becomes "131"), otherwise the
  // name. A negative id with no name sends no cityid at all. The 24-byte buffer holds any int64
  // with its sign and terminator.
  if (cityId >= 0) {
    char id[24];
    std::snprintf(id, sizeof id, "%" PRId64, cityId);
    p.SetString(Key(u"cityid"), CVString(id));
  } else if (cityName) {
    p.SetString(Key(u"cityid"), ZMSerail::ToCVString(cityName));
  }
  SetNumber(p, u"count", pageItemCount);
  CVBundle mapBound;
  mapBound.SetInt(Key(u"level"), Level(level));
  // Without a bound, mapbound carries only the level.
  if (bound) SetCorners(mapBound, *bound);
  p.SetBundle(Key(u"mapbound"), mapBound);
  SetNumber(p, u"pagenum", pageNumber);
  // No default center_rank is added here, and extparams is left out entirely when no parameters
  // are given.
  if (placeParameter) p.SetBundle(Key(u"extparams"), ExtParams(placeParameter, nullptr));
  return m_search->CityPoiSearch(p) != 0;
}

bool Searcher::poiDetailSearch(const std::optional<std::string>& uid) {
  if (Empty(uid) || !m_search) return false;
  return m_search->PlaceDetailSearch(ZMSerail::ToCVString(uid)) != 0;
}
