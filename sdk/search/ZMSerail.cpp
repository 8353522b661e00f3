/*
 * Turns the search service's JSON answer texts into result records. Each parser loads the text
 * into a CVBundle through LoadJson, reads keys with the local Text, TextOrEmpty and Geo helpers,
 * and writes into a record the caller owns. Texts move between UTF-8 std::string and the engine's
 * CVString through ToUtf8 and ToCVString. Geocode and reverse-geocode points arrive in map units
 * and leave as longitude/latitude through ToLL, while the city and address sub-parsers keep map
 * units. DoubleValue reads numbers held in string fields without regard to the process locale.
 */
#include "sdk/search/ZMSerail.h"

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <sstream>

#include "engine/map/core/geometry/CoordSystems.h"
#include "engine/vi/vos/VCMMap.h"
#include "sdk/util/ZMAppTools.h"

namespace {

using _zerva_vi::CVBundle;
using _zerva_vi::CVBundleArray;
using _zerva_vi::CVString;

CVString Key(const char16_t* k) { return CVString(k); }

// Gives nullopt when GetString finds no string under the key, so callers can tell a missing field
// from an empty one.
std::optional<std::string> Text(const CVBundle& b, const char16_t* key) {
  const CVString* s = b.GetString(Key(key));
  if (!s) return std::nullopt;
  return ZMSerail::ToUtf8(*s);
}
// Folds a missing text into "", so fields filled this way are never nullopt even when their type
// allows it.
std::string TextOrEmpty(const CVBundle& b, const char16_t* key) { return Text(b, key).value_or(std::string()); }

ZMPoint Geo(const CVBundle& b, const char16_t* key) {
  ZMPoint p{0, 0};
  const CVString* s = b.GetString(Key(key));
  // A text that does not decode to one point leaves (0, 0).
  if (!s || !ZMAppTools::TransGeoToPoint(s, &p)) p = ZMPoint{0, 0};
  return p;
}

// longitude (x), latitude (y) of a point in map units.
ZMPoint ToLL(double x, double y) {
  const _zerva_vi::_VDPoint ll = _zerva_vi::MercatorToLL(_zerva_vi::_VDPoint{x, y});
  return ZMPoint{ll.x, ll.y};
}

}  // namespace

CVString ZMSerail::ToCVString(const std::optional<std::string>& utf8) {
  // Both nullopt and "" give an empty CVString, so the two cases cannot be told apart afterwards.
  if (!utf8 || utf8->empty()) return CVString();
  return _zerva_vi::CVCMMap::Utf8ToUnicode(utf8->data(), static_cast<int>(utf8->size()));
}

std::string ZMSerail::ToUtf8(const CVString& s) {
  return _zerva_vi::CVCMMap::ToUtf8String(s);
}

std::optional<std::string> ZMSerail::BundleToJson(const CVBundle& bundle) {
  std::string text;
  if (!bundle.SaveToJsonUtf8(text)) return std::nullopt;
  return text;
}

void ZMSerail::LoadJson(const std::string& utf8, CVBundle* out) {
  // A null out or an empty text leaves the bundle as it was; a caller's fresh bundle then stays
  // empty and every key reads as missing.
  if (!out || utf8.empty()) return;
  out->LoadFromJsonUtf8(utf8.data(), static_cast<int>(utf8.size()));
}

// Scans the longest prefix shaped like a decimal number and parses only that prefix. For example,
// " -12.5e3xyz" skips the space, takes "-12.5e3" and gives -12500.
double ZMSerail::DoubleValue(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  const size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  }
  // Digits on both sides of the point count, so ".5" is read but "." or "-" alone gives 0.
  if (digits == 0) return 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    // An 'e' with no digit after it stays outside the prefix, so "5e" reads as 5 instead of
    // failing the stream.
    if (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) {
      while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
      i = j;
    }
  }
  // Decimal only, whatever the process locale says.
  std::istringstream in(text.substr(start, i - start));
  in.imbue(std::locale::classic());
  double v = 0;
  in >> v;
  // A stream failure yields 0, never a partial value.
  return in.fail() ? 0 : v;
}

// Every field is overwritten. cityName becomes "" rather than nullopt when "name" is missing, and
// the point stays in map units.
void ZMSerail::parsingCurrentCityBundle(const CVBundle* b, ZMCityInfo* r) {
  if (!b || !r) return;
  r->iType = b->GetInt(Key(u"type"));
  r->iCityID = b->GetInt(Key(u"code"));
  r->cityName = TextOrEmpty(*b, u"name");
  r->level = b->GetInt(Key(u"level"));
  r->bSupBus = b->GetBool(Key(u"sup_bus")) != 0;
  r->bSupSubway = b->GetBool(Key(u"sup_subway")) != 0;
  r->bSupLuKuang = b->GetBool(Key(u"sup_lukuang")) != 0;
  r->pt = Geo(*b, u"geo");
}

void ZMSerail::parsingAddressInfoWithBundle(const CVBundle* b, ZMAddressInfo* r) {
  if (!b || !r) return;
  r->name = TextOrEmpty(*b, u"name");
  r->address = TextOrEmpty(*b, u"address");
  r->precise = b->GetInt(Key(u"precise"));
  r->GEO = Geo(*b, u"geo");
}

bool ZMSerail::parseGeoCodeResult(const std::optional<std::string>& text, ZMGEOResult* r) {
  if (!text || !r) return false;
  CVBundle b;
  LoadJson(*text, &b);
  // A non-zero error rejects the answer before anything is written, so the record keeps its
  // earlier contents.
  if (b.ContainsKey(Key(u"error")) && b.GetInt(Key(u"error")) != 0) return false;
  const CVString* x = b.GetString(Key(u"x"));
  const CVString* y = b.GetString(Key(u"y"));
  // Without a position there is no place: (0, 0) would be pinned and stored.
  if (!x || !y) return false;
  r->address = Text(b, u"addr");
  r->cityName = Text(b, u"city");
  r->error = b.GetInt(Key(u"error"));
  r->resultType = b.GetInt(Key(u"result_type"));
  // x and y are numeric strings in map units. DoubleValue reads each one, and ToLL converts the
  // pair to longitude (x), latitude (y).
  r->point = ToLL(DoubleValue(ToUtf8(*x)), DoubleValue(ToUtf8(*y)));
  return true;
}

bool ZMSerail::parseReverseGEOSearchResult(const std::optional<std::string>& text, ZMReverseGEOResult* r) {
  if (!text || !r) return false;
  CVBundle b;
  LoadJson(*text, &b);
  // After the text check there is no failure path: a text that is not JSON still returns true,
  // with empty strings and the bundle's missing values.
  r->resultType = b.GetInt(Key(u"result_type"));
  r->address = TextOrEmpty(b, u"address");
  // Without a "point" bundle the record's earlier point is kept.
  if (const CVBundle* p = b.GetBundle(Key(u"point")))
    r->point = ToLL(p->GetDouble(Key(u"x")), p->GetDouble(Key(u"y")));
  if (const CVBundle* d = b.GetBundle(Key(u"addr_detail"))) {
    r->cityId = d->GetInt(Key(u"city_code"));
    r->cityName = TextOrEmpty(*d, u"city");
    r->streetName = TextOrEmpty(*d, u"street");
    r->streetNumber = TextOrEmpty(*d, u"street_number");
    r->province = TextOrEmpty(*d, u"province");
    r->district = TextOrEmpty(*d, u"district");
  }
  std::vector<ZMPOIInfo> pois;
  if (const CVBundleArray* arr = b.GetBundleArray(Key(u"surround_poi"))) {
    for (int i = 0; i < arr->GetSize(); ++i) {
      const CVBundle& e = (*arr)[i];
      ZMPOIInfo poi;
      poi.address = TextOrEmpty(e, u"addr");
      poi.distance = static_cast<int64_t>(e.GetDouble(Key(u"distance")));
      poi.name = TextOrEmpty(e, u"name");
      if (const CVBundle* p = e.GetBundle(Key(u"point")))
        poi.GEO = ToLL(p->GetDouble(Key(u"x")), p->GetDouble(Key(u"y")));
      const std::string tel = TextOrEmpty(e, u"tel");
      if (!tel.empty()) {
        std::vector<std::string> pieces;
        size_t start = 0;
        // Splits tel on commas and drops empty pieces. For example, "a,,b," gives {"a", "b"}:
        // after the trailing comma, start equals the size, end is not greater than start, and the
        // loop breaks.
        while (start <= tel.size()) {
          const size_t comma = tel.find(',', start);
          const size_t end = comma == std::string::npos ? tel.size() : comma;
          if (end > start) pieces.push_back(tel.substr(start, end - start));
          if (comma == std::string::npos) break;
          start = comma + 1;
        }
        poi.tel = std::move(pieces);
      }
      poi.UID = TextOrEmpty(e, u"uid");
      poi.zip = TextOrEmpty(e, u"zip");
      pois.push_back(std::move(poi));
    }
  }
  // Replaces the list rather than appending to it.
  r->surroundPOIList = std::move(pois);
  return true;
}

bool ZMSerail::parseEspecialQuerySearchResult(const std::optional<std::string>& text, ZMEspecialQuery* r) {
  if (!text || !r) return false;
  CVBundle b;
  LoadJson(*text, &b);
  r->resultType = b.GetInt(Key(u"result_type"));
  r->locationX = b.GetDouble(Key(u"x"));
  r->locationY = b.GetDouble(Key(u"y"));
  r->level = b.GetInt(Key(u"level"));
  // Parses into a fresh local first, so a missing "current_city" stores a default ZMCityInfo
  // (iType -1, iCityID 0) rather than leaving the old city.
  ZMCityInfo city;
  parsingCurrentCityBundle(b.GetBundle(Key(u"current_city")), &city);
  r->currentCityInfo = city;
  return true;
}
