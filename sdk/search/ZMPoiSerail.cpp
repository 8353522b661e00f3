// ZMSerail's readers of place lists, area answers and city lists, and the
// writers of place parameters and of a city.
#include <map>

#include "engine/map/core/geometry/CoordSystems.h"
#include "engine/vi/vos/VSaturate.h"
#include "sdk/search/ZMPoiDetail.h"
#include "sdk/search/ZMSerail.h"
#include "sdk/util/ZMAppTools.h"

namespace {

using _zerva_vi::CVBundle;
using _zerva_vi::CVBundleArray;
using _zerva_vi::CVString;
using _zerva_vi::CVStringArray;

// Wraps a UTF-16 key literal in the bundle's string type for each lookup.
CVString Key(const char16_t* k) { return CVString(k); }

// Gives the UTF-8 text under key, or nullopt when GetString finds none; TextOrEmpty turns that
// nullopt into "" so optional fields read as empty.
std::optional<std::string> Text(const CVBundle& b, const char16_t* key) {
  const CVString* s = b.GetString(Key(key));
  if (!s) return std::nullopt;
  return ZMSerail::ToUtf8(*s);
}
std::string TextOrEmpty(const CVBundle& b, const char16_t* key) { return Text(b, key).value_or(std::string()); }

// A flag as the engine writes it (true/false), or a number tested against 0.
bool Flag(const CVBundle& b, const char16_t* key) {
  return b.GetBool(Key(key)) != 0 || b.GetDouble(Key(key)) != 0;
}

// The geometry text's one point in map units; (0, 0) when it has none.
ZMPoint Geo(const CVBundle& b, const char16_t* key) {
  ZMPoint p{0, 0};
  const CVString* s = b.GetString(Key(key));
  // Resets after a failed conversion, so the result is (0, 0) whatever the conversion wrote; the
  // point stays in map units and callers convert it themselves if they need degrees.
  if (!s || !ZMAppTools::TransGeoToPoint(s, &p)) p = ZMPoint{0, 0};
  return p;
}

std::vector<std::string> Texts(const CVStringArray* array) {
  std::vector<std::string> out;
  // A null array gives an empty vector; otherwise each element is converted to UTF-8 in order.
  for (int i = 0; array && i < array->GetSize(); ++i) out.push_back(ZMSerail::ToUtf8((*array)[i]));
  return out;
}

// The telephone text split at ",", empty pieces dropped.
std::vector<std::string> SplitTel(const std::string& tel) {
  std::vector<std::string> out;
  size_t start = 0;
  // Traced on "a,,b,": "a" is kept, the empty piece between the commas is skipped, "b" is kept and
  // the empty tail after the last comma is skipped, giving {"a", "b"}; an empty text gives no
  // pieces. The <= bound lets the piece after the final comma be examined.
  while (start <= tel.size()) {
    const size_t comma = tel.find(',', start);
    const size_t end = comma == std::string::npos ? tel.size() : comma;
    if (end > start) out.push_back(tel.substr(start, end - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

// The words of a place's "flag" list and their numbers.
int FlagNumber(const std::string& word) {
  static const std::map<std::string, int> kWords = {{"oril", 1},   {"ktv", 2},     {"venue", 3},
                                                    {"rebate", 4}, {"groupon", 5}, {"premium", 6}};
  // An unknown word gives 0, which PlaceInfo treats as absent.
  auto it = kWords.find(word);
  return it == kWords.end() ? 0 : it->second;
}

// Copies every key of the place bundle as a text entry, with "" where GetString finds no string;
// "flag" is the one exception, turned into the numbers of its known words, e.g. ["ktv", "x",
// "groupon"] becomes [2, 5], and left out when none are known.
nlohmann::json PlaceInfo(const CVBundle& place) {
  nlohmann::json out = nlohmann::json::object();
  CVStringArray keys;
  place.GetKeys(keys);
  for (int i = 0; i < keys.GetSize(); ++i) {
    const CVString& k = keys[i];
    const std::string name = ZMSerail::ToUtf8(k);
    if (name == "flag") {
      nlohmann::json numbers = nlohmann::json::array();
      for (const std::string& word : Texts(place.GetStringArray(k)))
        if (const int n = FlagNumber(word)) numbers.push_back(n);
      if (!numbers.empty()) out["flag"] = std::move(numbers);
      continue;
    }
    const CVString* value = place.GetString(k);
    out[name] = value ? ZMSerail::ToUtf8(*value) : std::string();
  }
  return out;
}

// One place from its bundle; the element's own text, read back, would give
// the same bundle, so the list reads elements directly.
void ReadPoi(const CVBundle& b, ZMPOIInfo* r) {
  // The geometry is read in map units and converted to longitude and latitude, so a listed place's
  // GEO is in degrees, while the detail reader keeps map units.
  const ZMPoint mc = Geo(b, u"geo");
  const _zerva_vi::_VDPoint ll = _zerva_vi::MercatorToLL(_zerva_vi::_VDPoint{mc.x, mc.y});
  r->GEO = ZMPoint{ll.x, ll.y};
  r->name = TextOrEmpty(b, u"name");
  r->accFlag = b.GetInt(Key(u"acc_flag")) != 0;
  r->type = b.GetInt(Key(u"type"));
  r->UID = TextOrEmpty(b, u"uid");
  r->address = TextOrEmpty(b, u"addr");
  r->rpdes = TextOrEmpty(b, u"rp_des");
  const std::string tel = TextOrEmpty(b, u"tel");
  // An empty or missing tel leaves r->tel as it was.
  if (!tel.empty()) r->tel = SplitTel(tel);
  r->isContainDeepDetail = b.GetBool(Key(u"detail")) != 0;
  r->distance = _zerva_vi::SaturateCast<int64_t>(b.GetDouble(Key(u"distance")));
  // placeInfo is set only when a "place" bundle exists.
  if (const CVBundle* place = b.GetBundle(Key(u"place"))) r->placeInfo = PlaceInfo(*place);
}

// "title" -> "value" of each element; a later equal title wins.
std::map<std::string, std::string> TitledValues(const CVBundleArray& list) {
  std::map<std::string, std::string> out;
  // An element without a title is stored under the "" key.
  for (int i = 0; i < list.GetSize(); ++i)
    out[TextOrEmpty(list[i], u"title")] = TextOrEmpty(list[i], u"value");
  return out;
}

// "num" and "result" of "py_correct" or "suggest_query", when present. A
// missing "result" (the engine leaves an empty list out) reads as empty.
void ReadCorrection(const CVBundle& b, const char16_t* key, int64_t* count, std::vector<std::string>* texts) {
  const CVBundle* c = b.GetBundle(Key(key));
  // With no such bundle, the count and the list keep the values they had.
  if (!c) return;
  *count = c->GetInt(Key(u"num"));
  *texts = Texts(c->GetStringArray(Key(u"result")));
}

// What the place-list and the area readers share.
void ReadList(const CVBundle& b, ZMPOIList* r) {
  r->resultType = b.GetInt(Key(u"result_type"));
  r->rpstrategy = b.GetInt(Key(u"rp_strategy"));
  r->totalCount = b.GetInt(Key(u"total"));
  r->QID = TextOrEmpty(b, u"qid");
  r->jumpToMapOrList = b.GetInt(Key(u"loc_attr")) != 0;
  r->currentCount = b.GetInt(Key(u"count"));
  r->opgel = Flag(b, u"op_gel");
  r->keyword = TextOrEmpty(b, u"keyword");
  ZMCityInfo city;
  // currentCityInfo is always replaced, with whatever the helper fills into a fresh record.
  ZMSerail::parsingCurrentCityBundle(b.GetBundle(Key(u"current_city")), &city);
  r->currentCityInfo = city;
  r->opAddress = Flag(b, u"op_addr");
  // The address record is read only when op_addr is set; otherwise addressInfo keeps its earlier
  // value.
  if (r->opAddress) {
    ZMAddressInfo address;
    ZMSerail::parsingAddressInfoWithBundle(b.GetBundle(Key(u"addrinfo")), &address);
    r->addressInfo = address;
  }
  // Places are collected in a fresh vector and then replace POIs, because parsingPOIListWithBundle
  // appends rather than clears.
  std::vector<ZMPOIInfo> pois;
  ZMSerail::parsingPOIListWithBundle(b.GetBundleArray(Key(u"pois")), &pois);
  r->POIs = std::move(pois);
  ReadCorrection(b, u"py_correct", &r->pyCorrectCount, &r->pyCorrectResult);
  ReadCorrection(b, u"suggest_query", &r->suggestQueryCount, &r->suggestQueryResult);
}

}  // namespace

bool ZMSerail::parsePOIListSearchResult(const std::optional<std::string>& text, ZMPOIList* r) {
  // Returns true for any present text and record, whatever the text holds.
  if (!text || !r) return false;
  CVBundle b;
  LoadJson(*text, &b);
  ReadList(b, r);
  return true;
}

void ZMSerail::parsingPOIListWithBundle(const CVBundleArray* array, std::vector<ZMPOIInfo>* r) {
  if (!array || !r) return;
  // Appends to r without clearing it, so places already there stay ahead of the new ones; a null
  // array or record adds nothing.
  for (int i = 0; i < array->GetSize(); ++i) {
    ZMPOIInfo poi;
    ReadPoi((*array)[i], &poi);
    r->push_back(std::move(poi));
  }
}

// Reads one place object, with the same conversion to degrees as a listed place.
void ZMSerail::parsingPOIInfoWithJsonString(const std::optional<std::string>& text, ZMPOIInfo* r) {
  if (!text || !r) return;
  CVBundle b;
  LoadJson(*text, &b);
  ReadPoi(b, r);
}

bool ZMSerail::parseAreaSearchResult(const std::optional<std::string>& text, ZMAreaSearchResult* r) {
  // Reads the shared list fields first, then strategy, the place parameters into a fresh record,
  // and the centre places, which also come out in degrees.
  if (!text || !r) return false;
  CVBundle b;
  LoadJson(*text, &b);
  ReadList(b, r);
  r->strategy = TextOrEmpty(b, u"strategy");
  ZMPlaceParameterInfo params;
  parsingPlaceParameterInfoWithBundle(b.GetBundle(Key(u"placeparam")), &params);
  r->placeParameterInfo = params;
  std::vector<ZMPOIInfo> centres;
  parsingPOIListWithBundle(b.GetBundleArray(Key(u"center_points")), &centres);
  r->centerPoints = std::move(centres);
  return true;
}

void ZMSerail::parsingPlaceParameterInfoWithBundle(const CVBundle* b, ZMPlaceParameterInfo* r) {
  // Overwrites only what the bundle holds: type and sortkey when strings are present, sortRule
  // only when "sortrule" is a number, so other fields keep their values.
  if (!b || !r) return;
  if (auto t = Text(*b, u"type")) r->type = *t;
  if (auto k = Text(*b, u"sortkey")) r->sortKey = *k;
  if (b->GetType(Key(u"sortrule")) == _zerva_vi::BUNDLE_TYPE_NUMBER) r->sortRule = b->GetInt(Key(u"sortrule"));
}

std::optional<std::string> ZMSerail::getPlaceParameterSerailResult(const ZMPlaceParameterInfo* info) {
  if (!info) return std::nullopt;
  CVBundle b;
  // type and sortkey are left out when empty, while sortrule is always written; e.g. a sortRule of
  // 4294967297 keeps only its low bits and goes out as 1.
  if (!info->type.empty()) b.SetString(Key(u"type"), ToCVString(info->type));
  if (!info->sortKey.empty()) b.SetString(Key(u"sortkey"), ToCVString(info->sortKey));
  // Its low 32 bits, read as a signed number.
  b.SetInt(Key(u"sortrule"), static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(info->sortRule))));
  return BundleToJson(b);
}

bool ZMSerail::parseCityListSearchResult(const std::optional<std::string>& text, ZMCityList* r) {
  if (!text || !r) return false;
  CVBundle b;
  LoadJson(*text, &b);
  r->resultType = b.GetInt(Key(u"result_type"));
  r->cityCount = b.GetInt(Key(u"count"));
  r->currentNull = Flag(b, u"current_null");
  ZMCityInfo city;
  parsingCurrentCityBundle(b.GetBundle(Key(u"current_city")), &city);
  r->currentCityInfo = city;
  std::vector<ZMCityElement> cities;
  // The answer's list key is "citys"; without it, cities becomes empty.
  if (const CVBundleArray* list = b.GetBundleArray(Key(u"citys"))) {
    for (int i = 0; i < list->GetSize(); ++i) {
      const CVBundle& e = (*list)[i];
      ZMCityElement c;
      c.code = e.GetInt(Key(u"code"));
      c.count = e.GetInt(Key(u"num"));
      c.name = TextOrEmpty(e, u"name");
      cities.push_back(std::move(c));
    }
  }
  r->cities = std::move(cities);
  return true;
}

bool ZMSerail::parseUpdateCurrentCityResult(const std::optional<std::string>& text, ZMCityInfo* r) {
  if (!text || !r) return false;
  CVBundle b;
  LoadJson(*text, &b);
  // Only an answer of result_type 4 is accepted; any other leaves r unchanged and returns false.
  if (b.GetInt(Key(u"result_type")) != 4) return false;
  r->iCityID = b.GetInt(Key(u"code"));
  r->level = b.GetInt(Key(u"level"));
  r->iType = b.GetInt(Key(u"type"));
  // name and uid change only when present, so an absent one keeps r's earlier value.
  if (auto name = Text(b, u"name")) r->cityName = name;
  if (auto uid = Text(b, u"uid")) r->uid = uid;
  r->bSupSubway = b.GetBool(Key(u"sup_subway")) != 0;
  r->bSupBus = b.GetBool(Key(u"sup_bus")) != 0;
  r->bSupLuKuang = b.GetBool(Key(u"sup_lukuang")) != 0;
  // When current_city is present, its level replaces the top-level one read above, and pt is set
  // only if it holds a geo string; pt stays in map units.
  if (const CVBundle* current = b.GetBundle(Key(u"current_city"))) {
    if (current->GetString(Key(u"geo"))) r->pt = Geo(*current, u"geo");
    r->level = current->GetInt(Key(u"level"));
  }
  return true;
}

std::optional<std::string> ZMSerail::getCurrentCitySerailResult(const ZMCityInfo* info) {
  if (!info) return std::nullopt;
  CVBundle b;
  b.SetInt(Key(u"type"), info->iType);
  b.SetInt(Key(u"code"), info->iCityID);
  // name is written only when set and non-empty; geo is always written, converted from pt into the
  // geometry text.
  if (info->cityName && !info->cityName->empty()) b.SetString(Key(u"name"), ToCVString(info->cityName));
  b.SetInt(Key(u"level"), info->level);
  b.SetBool(Key(u"sup_bus"), info->bSupBus);
  b.SetBool(Key(u"sup_subway"), info->bSupSubway);
  b.SetBool(Key(u"sup_lukuang"), info->bSupLuKuang);
  CVString geo;
  ZMAppTools::TransPointToGeo(info->pt, &geo);
  b.SetString(Key(u"geo"), geo);
  return BundleToJson(b);
}

bool ZMSerail::parsePOIDetailSearchResult(const std::optional<std::string>& text, ZMPOIDetail* r) {
  if (!text || !r) return false;
  CVBundle b;
  LoadJson(*text, &b);
  r->resultType = b.GetInt(Key(u"result_type"));
  // Unlike a listed place, GEO is kept in map units; without baseinfo, the base fields and bus
  // lines keep their earlier values.
  if (const CVBundle* base = b.GetBundle(Key(u"baseinfo"))) {
    r->GEO = Geo(*base, u"geo");
    r->cityID = base->GetInt(Key(u"cityid"));
    r->name = TextOrEmpty(*base, u"name");
    r->type = base->GetInt(Key(u"type"));
    r->UID = TextOrEmpty(*base, u"uid");
    r->address = TextOrEmpty(*base, u"address");
    const std::string tel = TextOrEmpty(*base, u"tel");
    if (!tel.empty()) r->tel = SplitTel(tel);
    r->zip = TextOrEmpty(*base, u"zip");
    std::vector<ZMBusLineElement> lines;
    if (const CVBundleArray* list = base->GetBundleArray(Key(u"buslines"))) {
      for (int i = 0; i < list->GetSize(); ++i) {
        const CVBundle& e = (*list)[i];
        lines.push_back({TextOrEmpty(e, u"addr"), TextOrEmpty(e, u"name"), TextOrEmpty(e, u"uid")});
      }
    }
    r->busLines = std::move(lines);
  }
  r->distance = _zerva_vi::SaturateCast<int64_t>(b.GetDouble(Key(u"distance")));
  const CVBundle* deep = b.GetBundle(Key(u"deepdetail"));
  // Without deep detail the record is complete here: detailType and the detail fields keep what
  // they held, which is -2 for detailType in a new record.
  if (!deep) return true;

  // Unlike PlaceInfo, every place key here becomes text, with no special case for "flag", and
  // src_name from the detail level is added on top.
  nlohmann::json place = nlohmann::json::object();
  if (const CVBundle* p = deep->GetBundle(Key(u"place"))) {
    CVStringArray keys;
    p->GetKeys(keys);
    for (int i = 0; i < keys.GetSize(); ++i) {
      const CVString* value = p->GetString(keys[i]);
      place[ToUtf8(keys[i])] = value ? ToUtf8(*value) : std::string();
    }
  }
  if (auto source = Text(*deep, u"src_name")) place["src_name"] = *source;
  r->placeInfo = std::move(place);
  r->detailType = deep->GetInt(Key(u"type"));
  // Each titled list replaces its map only when present; a repeated title keeps its last value.
  if (const CVBundleArray* list = deep->GetBundleArray(Key(u"detailinfos"))) r->detailInfos = TitledValues(*list);
  if (const CVBundleArray* list = deep->GetBundleArray(Key(u"titlelinks"))) r->detailTitleLinks = TitledValues(*list);
  // Picture links are replaced even when absent, becoming empty.
  r->detailPictureLinks = Texts(deep->GetStringArray(Key(u"piclinks")));
  r->detailPrice = TextOrEmpty(*deep, u"price");
  std::vector<ZMSubwayLineInfo> subway;
  // Subway lines and exits are rebuilt from scratch, so an absent list clears the earlier ones.
  if (const CVBundleArray* list = deep->GetBundleArray(Key(u"lines"))) {
    for (int i = 0; i < list->GetSize(); ++i) {
      const CVBundle& e = (*list)[i];
      ZMSubwayLineInfo line;
      line.color = TextOrEmpty(e, u"clr");
      line.number = TextOrEmpty(e, u"abb");
      line.firstTime = TextOrEmpty(e, u"firsttime");
      line.lastTime = TextOrEmpty(e, u"lasttime");
      line.name = TextOrEmpty(e, u"name");
      line.terminal = TextOrEmpty(e, u"terminal");
      line.UID = TextOrEmpty(e, u"uid");
      subway.push_back(std::move(line));
    }
  }
  r->detailLines = std::move(subway);
  std::vector<ZMAroundInfo> exits;
  if (const CVBundleArray* list = deep->GetBundleArray(Key(u"aroundinfos"))) {
    for (int i = 0; i < list->GetSize(); ++i) {
      const CVBundle& e = (*list)[i];
      exits.push_back({TextOrEmpty(e, u"bsinfo"), TextOrEmpty(e, u"exitname"), TextOrEmpty(e, u"exitround")});
    }
  }
  r->detailAroundInfos = std::move(exits);
  if (const CVBundleArray* list = deep->GetBundleArray(Key(u"housearos"))) r->detailHouseAros = TitledValues(*list);
  return true;
}
