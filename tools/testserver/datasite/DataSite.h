#pragma once
// The app's data site: its files made from the Beijing data set, and the
// routes that serve them (plus fault routes) on a TestServer. Over HTTPS the
// TestServer sits behind a TlsFront; the files' "url"s name baseUrl.
//
//   /index.json                     {appid, banbenhao, download}
//   /quelvaroData/sitemap.json      the point sets: 进京检查站 (3), 医院 (4),
//                                   火车站 (5), 办证点 (1)
//   /quelvaroData/points/N.json     a set's points in the map view's system
//                                   (sets 3 and 5 numbers, 1 and 4 text)
//   /faults/...                     broken answers the app must survive; the
//                                   list of them is /faults/sitemap.json
// Same input, same bytes.
#include <map>
#include <string>

namespace testserver {

class TestServer;

using SiteFiles = std::map<std::string, std::string>;  // path -> body

// pois: the data set's pois.geojson; offices: its permit_offices.json.
bool BuildDataSite(const std::string& pois, const std::string& offices, const std::string& baseUrl, SiteFiles* out,
                   std::string* error);
// The fault files, "url"s on baseUrl.
SiteFiles BuildFaultFiles(const std::string& baseUrl);
// Serves the files as application/json, and the fault routes (an HTML page,
// a connection dropped mid-answer, a zero-length body).
void MountDataSite(TestServer& server, const SiteFiles& files);

}  // namespace testserver
