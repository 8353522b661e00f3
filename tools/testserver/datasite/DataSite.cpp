/*
 * Turns the data set's POI GeoJSON and permit-office list into the data site's JSON files, and
 * serves them on a TestServer. BuildDataSite sorts features into four point sets by category and
 * puts offices of kind 办证 into the fourth. It converts every coordinate with Gcj02LLToZv09LL and
 * writes one points file per set, a sitemap, an index and the fault files. MountDataSite makes
 * each file a JSON route and adds three fault routes that have no file.
 */
#include "tools/testserver/datasite/DataSite.h"

#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "engine/map/core/geometry/CoordSystems.h"
#include "tools/testserver/TestServer.h"

namespace testserver {

namespace {

using nlohmann::json;

// Always six decimals, so 116.4 becomes "116.400000"; this sets the precision of both the text and
// the numeric point forms.
std::string Fixed6(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.6f", v);
  return buffer;
}

// The map view places pins in its own system: GCJ-02 through the converter.
void ToMapSystem(double lon, double lat, std::string* x, std::string* y) {
  _zerva_vi::_VDPoint in{lon, lat}, out{0, 0};
  _zerva_vi::Gcj02LLToZv09LL(in, &out);
  *x = Fixed6(out.x);
  *y = Fixed6(out.y);
}

// numbers picks the coordinate type: true parses the text back with stod, so "116.400000" is sent
// as the number 116.4; false keeps the string.
json Point(const std::string& name, const std::string& x, const std::string& y, bool numbers) {
  if (numbers) return {{"pathname", name}, {"pointx", std::stod(x)}, {"pointy", std::stod(y)}};
  return {{"pathname", name}, {"pointx", x}, {"pointy", y}};
}

// Parses with exceptions off, so malformed JSON gives a discarded value that is reported through
// error rather than thrown; error may be null.
bool ReadJson(const std::string& path, json* out, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  *out = json::parse(in, nullptr, false);
  if (out->is_discarded()) {
    if (error) *error = "not JSON: " + path;
    return false;
  }
  return true;
}

}  // namespace

bool BuildDataSite(const std::string& pois, const std::string& offices, const std::string& baseUrl, SiteFiles* out,
                   std::string* error) {
  json poiData, officeData;
  if (!ReadJson(pois, &poiData, error) || !ReadJson(offices, &officeData, error)) return false;
  struct Set {
    std::string name, category;
    int type;
    bool numbers;
    json points = json::array();
  };
  // The 办证点 set has an empty category, so the feature loop never fills it; it must stay sets[3],
  // the index the office loop writes to.
  Set sets[] = {{"进京检查站", "进京检查站", 3, true}, {"医院", "医院", 4, false}, {"火车站", "火车站", 5, true},
                {"办证点", "", 1, false}};
  for (const json& f : poiData.value("features", json::array())) {
    const json& props = f.value("properties", json::object());
    const json& c = f["geometry"]["coordinates"];
    for (Set& s : sets)
      if (!s.category.empty() && props.value("category", "") == s.category) {
        std::string x, y;
        ToMapSystem(c[0].get<double>(), c[1].get<double>(), &x, &y);
        s.points.push_back(Point(props.value("name", ""), x, y, s.numbers));
      }
  }
  for (const json& o : officeData) {
    if (o.value("kind", "") != "办证") continue;
    std::string x, y;
    ToMapSystem(o.at("lon").get<double>(), o.at("lat").get<double>(), &x, &y);
    sets[3].points.push_back(Point(o.value("name", ""), x, y, sets[3].numbers));
  }
  json sitemap = json::array();
  for (const Set& s : sets) {
    // The type number names the file, so type 4 gives /quelvaroData/points/4.json; the sitemap
    // keeps the array order 3, 4, 5, 1.
    const std::string path = "/quelvaroData/points/" + std::to_string(s.type) + ".json";
    (*out)[path] = s.points.dump(1) + "\n";
    sitemap.push_back({{"name", s.name}, {"url", baseUrl + path}, {"type", s.type}});
  }
  (*out)["/quelvaroData/sitemap.json"] = sitemap.dump(1) + "\n";
  (*out)["/index.json"] =
      json{{"appid", "1012458733"}, {"banbenhao", "1.2"}, {"download", baseUrl + "/download/permitmap.ipa"}}.dump(1) +
      "\n";
  for (auto& [path, body] : BuildFaultFiles(baseUrl)) (*out)[path] = body;
  return true;
}

SiteFiles BuildFaultFiles(const std::string& baseUrl) {
  SiteFiles files;
  // Ten identical points with text coordinates; each fault file is a copy with one defect: index 6
  // without pathname, or index 2 with a non-numeric pointx.
  json ten = json::array();
  for (int i = 0; i < 10; ++i) ten.push_back({{"pathname", "点" + std::to_string(i)}, {"pointx", "116.4"}, {"pointy", "39.9"}});
  json missing = ten;
  missing[6].erase("pathname");
  files["/faults/points/nopathname.json"] = missing.dump() + "\n";
  files["/faults/points/ten.json"] = ten.dump() + "\n";
  files["/faults/points/object.json"] = "{\"a\":1}\n";
  json textX = ten;
  textX[2]["pointx"] = "东经116";
  files["/faults/points/badnumber.json"] = textX.dump() + "\n";
  const auto entry = [&](const std::string& name, const std::string& path, const json& type) {
    return json{{"name", name}, {"url", baseUrl + path}, {"type", type}};
  };
  // The html, drop and empty urls name routes that MountDataSite adds, not files. Three ten.json
  // entries differ only in a text or zero type, and the last url is a file: URL rather than one on
  // baseUrl.
  json list = json::array({
      entry("网页", "/faults/points/html", 7),
      entry("断开", "/faults/points/drop", 7),
      entry("对象", "/faults/points/object.json", 7),
      entry("缺名称", "/faults/points/nopathname.json", 7),
      entry("空", "/faults/points/empty", 7),
      entry("坐标非数", "/faults/points/badnumber.json", 7),
      entry("注入", "/faults/points/ten.json", "1 OR 1=1"),
      entry("零", "/faults/points/ten.json", 0),
      entry("字母", "/faults/points/ten.json", "abc"),
      json{{"name", "本地文件"}, {"url", "file:///etc/passwd"}, {"type", 7}},
  });
  files["/faults/sitemap.json"] = list.dump(1) + "\n";
  return files;
}

void MountDataSite(TestServer& server, const SiteFiles& files) {
  for (const auto& [path, body] : files) {
    Route r;
    r.headers = {{"Content-Type", "application/json; charset=utf-8"}};
    r.body = body;
    server.SetRoute(path, r);
  }
  Route html;
  html.headers = {{"Content-Type", "text/html"}};
  html.body = "<html><body>维护中</body></html>";
  server.SetRoute("/faults/points/html", html);
  Route drop;
  drop.headers = {{"Content-Type", "application/json"}};
  // Sends ten.json's bytes, or 200 spaces when files lacks it, and closeAfterBytes closes the
  // connection after 120 bytes of the answer.
  drop.body = files.count("/faults/points/ten.json") ? files.at("/faults/points/ten.json") : std::string(200, ' ');
  drop.closeAfterBytes = 120;
  server.SetRoute("/faults/points/drop", drop);
  // A default Route answers 200 with an empty body, which is the zero-length fault.
  Route empty;
  empty.headers = {{"Content-Type", "application/json"}};
  server.SetRoute("/faults/points/empty", empty);
}

}  // namespace testserver
