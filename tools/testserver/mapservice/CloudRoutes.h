#pragma once
// The cloud data service's routes of the map service, over one table (1001)
// made of the Beijing data set's POIs:
//   "/geosearch/v2/local"   q, tags, region (a district), filter, sortby, paging
//   "/geosearch/v2/nearby"  the same with location "lat,lng" and radius (metres)
//   "/geosearch/v2/bound"   the same with bounds "lat,lng;lat,lng"
//   "/geosearch/v2/detail/<uid>"  one record, in the list's shape
// Records: uid (1-based, in the data set's POI order), title, address,
// province and city 北京市, district, location [lat, lng] in the service's
// own longitude/latitude, tags (the category), and the columns "tel" and
// "permit" (1 for the permit offices); nearby adds "distance" in metres.
// Answers are JSON with every non-ASCII character written as \uXXXX. A
// wrong ak gives status 101, an unknown table status 2. The index is built
// once and only read afterwards: any thread.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/mapdata/dataset/Dataset.h"
#include "tools/testserver/mapservice/MapService.h"

namespace mapservice {

struct CloudAnswer {
  int status = 200;  // HTTP status
  std::string body;
};

class CloudIndex {
 public:
  static constexpr int kTableId = 1001;
  static constexpr int kMaxPageSize = 50;

  // Keeps a reference to the data set, which must outlive the index. ak is
  // the access key the service accepts.
  CloudIndex(const mapdata::Dataset& data, std::string ak);

  // kind: "local", "nearby", "bound"; query: percent-decoded parameters.
  CloudAnswer Search(const std::string& kind, const std::map<std::string, std::string>& query) const;
  CloudAnswer Detail(const std::string& uid, const std::map<std::string, std::string>& query) const;

  struct Record {
    int uid = 0;
    std::string title;
    std::string address;
    std::string district;
    std::string tags;
    std::string tel;
    int permit = 0;
    double lat = 0;  // the service's own longitude/latitude
    double lng = 0;
  };
  const std::vector<Record>& records() const { return records_; }
  // Great-circle metres between two service coordinates.
  static double Metres(double lat1, double lng1, double lat2, double lng2);

 private:
  // 0 when the table and key are right, else the JSON status.
  int Check(const std::map<std::string, std::string>& query) const;

  std::string ak_;
  std::vector<Record> records_;
};

// Registers the routes as path kinds of the service ("/geosearch/v2/local",
// "/geosearch/v2/nearby", "/geosearch/v2/bound" and one
// "/geosearch/v2/detail/<uid>" per record), so that they go through its
// fault tail like every other kind. Register before Attach.
void RegisterCloudHandlers(MapService& service, std::shared_ptr<const CloudIndex> index);

}  // namespace mapservice
