#pragma once
// The map service's place searches on "/", answered from the Beijing data
// set's POIs beside the geocoding routes:
//   "qt=con"  a keyword in a city ("c"): the city or a district (type 2), a
//             road (type 11 with the address), the POIs whose name or
//             category holds the keyword (type 11), or for another city the
//             list of cities with hits (type 7)
//   "qt=bd2", "qt=bd", "qt=bda"  the matching POIs inside "ar" (type 21);
//             with "center_rank" 3 and "distance" r only those within r map
//             units of the centre, nearest first; "bda" takes several
//             keywords in "wd", split at "$", at most "wdn" of them
// Lists are paged by "pn" (from 0) and "rn" (1 to 50, else 10). Answers are
// raw UTF-8 JSON. The index only reads the data set after construction: any
// thread.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/mapdata/dataset/Dataset.h"
#include "tools/testserver/TestServer.h"
#include "tools/testserver/mapservice/GeocodeRoutes.h"
#include "tools/testserver/mapservice/MapService.h"

namespace mapservice {

// The server's geometry text of one point, in hundredths of map units
// (rounded): "." then "=" and six digits each of x and y, then ";".
std::string GeoPointText(const mapdata::MapPoint& at);

class PoiIndex {
 public:
  // Keeps a reference to the data set, which must outlive the index.
  explicit PoiIndex(const mapdata::Dataset& data);

  // The answer of "/" for qt con, bd2, bd or bda (decoded query parameters);
  // any other qt gets 404.
  GeoAnswer Search(const std::map<std::string, std::string>& query) const;

  // Where the city answer places Beijing (map units).
  static constexpr double kCityX = 12958162;
  static constexpr double kCityY = 4825907;

 private:
  struct Hit {
    const mapdata::Feature* poi;
    int rank;         // 0 exact name, 1 name prefix, 2 inside the name, 3 category
    double distance;  // map units to the reference point
  };
  GeoAnswer City(const std::map<std::string, std::string>& query) const;
  GeoAnswer Area(const std::string& qt, const std::map<std::string, std::string>& query) const;
  // POIs matching any of keywords (normalized), with their best rank.
  std::vector<Hit> Matches(const std::vector<std::string>& keywords) const;

  const mapdata::Dataset& data_;
};

// Mounts the four kinds on the server's "/" (beside "qt=gc" and the range
// proxy). The index must outlive the server's use of it.
void MountPoiRoutes(testserver::TestServer& server, std::shared_ptr<const PoiIndex> index);

// Registers "con", "bd2", "bd" and "bda" as kinds of the service's "qt"
// paths.
void RegisterPoiHandlers(MapService& service, std::shared_ptr<const PoiIndex> index);

}  // namespace mapservice
