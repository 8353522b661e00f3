#pragma once
// The map service's geocoding routes, answered from the Beijing data set:
//   "/?qt=gc"     geocode: an address text to a place
//   "/api?qt=rgc" reverse geocode: a point to its district, road and POIs
//   "/su"         suggestions for a keyword being typed
// Answers are raw UTF-8 JSON. Positions are the data set's map units, the
// ones the tile writers place features at. The index is built once and only
// read afterwards: any thread.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/mapdata/dataset/Dataset.h"
#include "tools/testserver/TestServer.h"
#include "tools/testserver/mapservice/MapService.h"

namespace mapservice {

struct GeoAnswer {
  int status = 200;
  std::string body;  // JSON
};

class GeocodeIndex {
 public:
  // Keeps a reference to the data set, which must outlive the index.
  explicit GeocodeIndex(const mapdata::Dataset& data);

  // Each takes the percent-decoded query parameters.
  GeoAnswer Geocode(const std::map<std::string, std::string>& query) const;
  GeoAnswer ReverseGeocode(const std::map<std::string, std::string>& query) const;
  GeoAnswer Suggest(const std::map<std::string, std::string>& query) const;

  // The postcode of a district ("" for an unknown name).
  static std::string DistrictPostcode(const std::string& district);
  // The text as the geocoder compares it: without spaces, full-width forms
  // made half-width, without a leading 北京市.
  static std::string Normalize(const std::string& text);

 private:
  struct Place {
    std::string key;      // normalized name or address
    std::string address;  // the full address answered
    mapdata::MapPoint at{0, 0};
    int rank = 0;         // 0 POI name/address, 1 district, 2 road
  };
  const Place* Match(const std::string& text) const;

  const mapdata::Dataset& data_;
  std::vector<Place> places_;  // in match order: POIs, districts, roads
  std::map<std::string, size_t> exact_;
};

// Query parameters of a request target, percent-decoded.
std::map<std::string, std::string> DecodeQuery(const std::string& query);

// Mounts the three routes on a loopback server: "/" answers "qt=gc" (and
// 404 otherwise), "/api" answers "qt=rgc", "/su" the suggestions. The index
// must outlive the server's use of them.
void MountGeocodeRoutes(testserver::TestServer& server, std::shared_ptr<const GeocodeIndex> index);

// Registers the path kinds "/api" (qt=rgc) and "/su" in the local map
// service, and "gc" as a kind of its "qt" paths. The geocode's own path "/"
// is the range proxy's there, so "/?qt=gc" is served by MountGeocodeRoutes.
void RegisterGeocodeHandlers(MapService& service, std::shared_ptr<const GeocodeIndex> index);

}  // namespace mapservice
