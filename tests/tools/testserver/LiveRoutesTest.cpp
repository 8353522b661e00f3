// The imagery, heat-map and traffic routes of the local map service, asked
// over loopback sockets the way the engine's requests arrive.
#include "tools/testserver/liveroutes/LiveRoutes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "tools/mapdata/live/Bytes.h"
#include "tools/mapdata/live/HeatTiles.h"
#include "tools/mapdata/live/SatelliteTiles.h"
#include "tools/mapdata/live/TrafficEvents.h"
#include "tools/testserver/mapservice/Handlers.h"
#include "tools/testserver/mapservice/MapService.h"

namespace testserver {
namespace {

using mapdata::live::ReadU32;

// One HTTP exchange, split into the status line plus headers and the body. status stays 0 when the
// connection failed or no blank line ended the head.
struct Answer {
  int status = 0;
  std::string head, body;
  // Searching for "\r\nName: " matches only at a line start and never the status line. head keeps
  // the last header's CRLF, so that value is bounded too. The match is case-sensitive, and the
  // result is empty when the header is absent.
  std::string Header(const std::string& name) const {
    const std::string key = "\r\n" + name + ": ";
    const size_t at = head.find(key);
    if (at == std::string::npos) return "";
    const size_t start = at + key.size();
    return head.substr(start, head.find("\r\n", start) - start);
  }
};

// A one-shot GET over loopback that reads until the peer closes, so it relies on the server
// closing after each answer; Content-Length is never parsed. Any extra text must end in CRLF.
Answer Get(uint16_t port, const std::string& target, const std::string& extra = "") {
  Answer a;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return a;
  }
  const std::string req = "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n";
  // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE and ending the test
  // process.
  send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[16384];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, size_t(n));
  close(fd);
  const size_t end = out.find("\r\n\r\n");
  if (end == std::string::npos) return a;
  a.head = out.substr(0, end + 2);
  a.body = out.substr(end + 4);
  // The status code starts at offset 9, just past "HTTP/1.1 ".
  a.status = std::atoi(out.c_str() + 9);
  return a;
}

std::string Gunzip(const std::string& in) {
  z_stream z{};
  // Adding 16 to MAX_WBITS makes zlib expect a gzip header and trailer.
  inflateInit2(&z, 16 + MAX_WBITS);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = uInt(in.size());
  std::string out;
  char buf[8192];
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&z);
  // Anything but a clean end of stream yields a marker text, which then fails the comparison with
  // the expected events.
  return rc == Z_STREAM_END ? out : "<bad gzip>";
}

// Percent-encodes every byte except the unreserved characters. For example, "/" becomes "%2F", so
// a whole URL with '?', '&' and '=' fits inside the proxy's url parameter.
std::string Encode(const std::string& s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

constexpr int64_t kNow = 1767571200;  // a Monday, 08:00 Beijing time

// The dataset and the LiveRoutes are shared by the suite under a frozen clock. Each test gets
// fresh map and traffic servers, with the routes registered on both in SetUp.
class LiveRoutesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    data_ = new mapdata::Dataset;
    std::string error;
    ASSERT_TRUE(data_->Load(ZERVA_BEIJING_DATA_DIR, &error)) << error;
    LiveOptions o;
    // A fixed clock makes the event and traffic answers reproducible, so they can be rebuilt in
    // the test with the same kNow.
    o.unixNow = [] { return kNow; };
    routes_ = new LiveRoutes(*data_, o);
  }
  static void TearDownTestSuite() {
    delete routes_;
    delete data_;
  }
  void SetUp() override {
    ASSERT_TRUE(map_.Start());
    ASSERT_TRUE(traffic_.Start());
    routes_->Register(map_, traffic_);
  }
  void TearDown() override {
    map_.Stop();
    traffic_.Stop();
  }
  // A tile request through the range proxy, as the imagery client sends it.
  std::string Proxied(const std::string& inner) const {
    // The inner target becomes the map server's own full URL, encoded whole into the url
    // parameter.
    return "/?qt=rg&mmproxyver=1&url=" + Encode(map_.Url(inner)) + "&rc=0";
  }

  static mapdata::Dataset* data_;
  static LiveRoutes* routes_;
  TestServer map_, traffic_;
};
mapdata::Dataset* LiveRoutesTest::data_ = nullptr;
LiveRoutes* LiveRoutesTest::routes_ = nullptr;

TEST_F(LiveRoutesTest, SatelliteThroughRangeProxy) {
  // Tiananmen at level 15 and a tile in the ocean.
  const Answer a = Get(map_.Port(), Proxied("/sate/?type=rawsate&l=15&c=6327_2356,0_0&ak=1"));
  ASSERT_EQ(a.status, 200) << a.body;
  const std::string& p = a.body;
  // Layout as checked: header size 24 at 0, count 2 at 4, first tile offset at 8 and length at 12,
  // second tile length at 20. Tile bytes start after the 24-byte header.
  ASSERT_GE(p.size(), 24u);
  EXPECT_EQ(ReadU32(p, 0), 24u);
  EXPECT_EQ(ReadU32(p, 4), 2u);
  const uint32_t len0 = ReadU32(p, 12);
  EXPECT_EQ(ReadU32(p, 20), 0u);  // no imagery there
  mapdata::live::SatelliteRenderer r(*data_);
  EXPECT_EQ(p.substr(24 + ReadU32(p, 8), len0), r.Tile(15, 6327, 2356, false));
  // The high imagery, and a byte range of the same answer.
  const Answer h = Get(map_.Port(), Proxied("/sate/?type=rawsateH&l=15&c=6327_2356"));
  // This answer has a 16-byte head before the high imagery tile.
  EXPECT_EQ(h.body.substr(16), r.Tile(15, 6327, 2356, true));
  // The range 0-99 is inclusive, so 100 bytes come back, and Content-Range reports the full body
  // size as the total.
  const Answer part = Get(map_.Port(), Proxied("/sate/?type=rawsateH&l=15&c=6327_2356"), "Range: bytes=0-99\r\n");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.Header("Content-Range"), "bytes 0-99/" + std::to_string(h.body.size()));
  EXPECT_EQ(part.body, h.body.substr(0, 100));
}

TEST_F(LiveRoutesTest, Heatmap) {
  // Asked at level 18, the tile must equal the renderer's level-17 tile with the same column and
  // row.
  const Answer a = Get(map_.Port(), "/sdkws/heatmap?qt=heatmap&l=18&type=0&c=25308_9425,0_0&uid=&token=");
  ASSERT_EQ(a.status, 200) << a.body;
  const std::string& p = a.body;
  // A 32-byte header with the first tile's offset at 16 and length at 20. The second tile, 0_0,
  // has length 0 at 28.
  EXPECT_EQ(ReadU32(p, 0), 32u);
  EXPECT_EQ(ReadU32(p, 4), 1u);    // data version
  EXPECT_EQ(ReadU32(p, 8), 300u);  // lifetime
  EXPECT_EQ(ReadU32(p, 12), 2u);
  mapdata::live::HeatRenderer heat(*data_);
  const std::string png = heat.Tile(17, 25308, 9425, 0);
  ASSERT_FALSE(png.empty());
  EXPECT_EQ(p.substr(32 + ReadU32(p, 16), ReadU32(p, 20)), png);
  EXPECT_EQ(ReadU32(p, 28), 0u);

  const Answer cities = Get(map_.Port(), "/sdkws/heatmap?qt=heatmapcity");
  EXPECT_EQ(cities.status, 200);
  const auto list = nlohmann::json::parse(cities.body);
  EXPECT_GE(list["ver"].get<int>(), 1);
  bool beijing = false;
  // The list must hold an entry with id 131 whose bl..br bounds span x 12958157.
  for (const auto& c : list["cities"]) beijing |= c["i"] == 131 && c["bl"] < 12958157 && c["br"] > 12958157;
  EXPECT_TRUE(beijing) << cities.body;
  // Without a readable seed the list is an error, not an empty answer.
  LiveOptions o;
  o.seedConfig = "/no/such/seed.json";
  // A separate LiveRoutes with an unreadable seed path; Heatmap is called directly with only the
  // query set.
  LiveRoutes bare(*data_, o);
  testserver::Request req;
  req.query = "qt=heatmapcity";
  EXPECT_EQ(bare.Heatmap(req).status, 500);
}

TEST_F(LiveRoutesTest, TrafficTilesCarryCheckCode) {
  // Three tiles separated by '|', the last one 0_0.
  const std::string idv = "1581_589_17,0,0|1582_589_17,1,0|0_0_17,0,0";
  const Answer a = Get(traffic_.Port(), "/its.php?qt=vtra&idv=" + idv + "&fv=12&stv=4");
  ASSERT_EQ(a.status, 200) << a.body;
  // The CheckCode header is the MD5 hex digest of the exact body.
  EXPECT_EQ(a.Header("CheckCode"), mapdata::live::Md5Hex(a.body));
  EXPECT_EQ(a.body.substr(0, 5), "ZERVA");
  // The u16 at byte 36 is checked against 3, the count of tiles in idv.
  EXPECT_EQ(mapdata::live::ReadU16(a.body, 36), 3);
  // The same tiles asked with "|" percent-encoded give the same package.
  EXPECT_EQ(Get(traffic_.Port(), "/its.php?qt=vtra&idv=1581_589_17,0,0%7C1582_589_17,1,0%7C0_0_17,0,0").body, a.body);

  // History: the states of the weekday and hour asked, whatever the time now.
  const Answer h = Get(traffic_.Port(), "/its.php?qt=hisvtra&fv=12&week=1&hour=8&idv=1581_589_17,0,0&stv=4");
  ASSERT_EQ(h.status, 200);
  EXPECT_EQ(h.Header("CheckCode"), mapdata::live::Md5Hex(h.body));
  mapdata::live::TrafficModel m(*data_);
  // The history package equals the model's package for weekday 1, hour 8, independent of kNow.
  EXPECT_EQ(h.body, m.Package({{1581, 589, 17, 0, 0}}, mapdata::live::TrafficModel::HistoryTime(1, 8)));
}

TEST_F(LiveRoutesTest, TrafficEventsAreGzipped) {
  const Answer a = Get(traffic_.Port(), "/its.php?qt=etra&c=131");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.Header("Content-Encoding"), "gzip");
  const std::string text = Gunzip(a.body);
  // Gunzipped, the body equals the events built for the same city at kNow with the default seed.
  EXPECT_EQ(text, mapdata::live::BuildTrafficEvents(*data_, 131, kNow, "", mapdata::live::TrafficModel::kDefaultSeed));
  const auto j = nlohmann::json::parse(text);
  // Asking again with the time the answer carried returns result "1".
  const Answer same = Get(traffic_.Port(), "/its.php?qt=etra&c=131&time=" + std::to_string(j["time"].get<int64_t>()));
  EXPECT_EQ(nlohmann::json::parse(Gunzip(same.body))["result"], "1");
}

TEST_F(LiveRoutesTest, OfflineTrafficFiles) {
  // Both city 131 and city 0 serve a file identical to OfflineTraffic's.
  for (int city : {131, 0}) {
    const Answer a = Get(traffic_.Port(), "/its.php?qt=geovtra&city=" + std::to_string(city) + "&fv=12&gv=0&stv=4");
    ASSERT_EQ(a.status, 200) << city;
    EXPECT_EQ(a.body, routes_->OfflineTraffic(city));
    EXPECT_EQ(a.Header("CheckCode"), mapdata::live::Md5Hex(a.body));
  }
  // Resumed with "Range: bytes=N-".
  const std::string& file = routes_->OfflineTraffic(131);
  // An open-ended range from byte 1000 returns 206 up to size-1, so the file must be longer than
  // 1000 bytes.
  const Answer rest = Get(traffic_.Port(), "/its.php?qt=geovtra&city=131&fv=12&gv=0&stv=4", "Range: bytes=1000-\r\n");
  EXPECT_EQ(rest.status, 206);
  EXPECT_EQ(rest.Header("Content-Range"),
            "bytes 1000-" + std::to_string(file.size() - 1) + "/" + std::to_string(file.size()));
  EXPECT_EQ(rest.body, file.substr(1000));
  // A city with no offline file is a 404, not an empty answer.
  EXPECT_EQ(Get(traffic_.Port(), "/its.php?qt=geovtra&city=289&fv=12&gv=0").status, 404);
}

TEST_F(LiveRoutesTest, MalformedRequests) {
  struct Case {
    bool traffic;
    std::string target;
    int status;
  } cases[] = {
      {false, "/sate/?type=rawsate&l=15", 400},
      {false, "/sate/?type=other&l=15&c=1_2", 400},
      {false, "/sate/?type=rawsate&l=x&c=1_2", 400},
      {false, "/sdkws/heatmap?qt=heatmap&l=12&c=1_2_3", 400},
      {false, "/sdkws/heatmap?qt=heatmap&l=12&c=1_2&type=a", 400},
      {false, "/sdkws/heatmap?qt=other", 404},
      {true, "/its.php?qt=vtra&idv=1_2,0,0", 400},
      {true, "/its.php?qt=hisvtra&idv=1_2_17,0,0&week=1&hour=24", 400},
      {true, "/its.php?qt=etra&c=-1", 400},
      {true, "/its.php?qt=geovtra&city=abc", 400},
      {true, "/its.php?qt=vVer", 404},
  };
  // Each malformed parameter must give 400, and each unknown qt 404, on the server that owns the
  // route.
  for (const Case& c : cases) {
    EXPECT_EQ(Get(c.traffic ? traffic_.Port() : map_.Port(), c.target).status, c.status) << c.target;
  }
}

// Registered in the map service: its tail adds ranges as a query parameter
// and the faults of each kind.
TEST_F(LiveRoutesTest, InTheMapService) {
  mapservice::MapService service;
  LiveOptions o;
  o.unixNow = [] { return kNow; };
  mapservice::RegisterLiveHandlers(service, std::make_shared<LiveRoutes>(*data_, o));
  for (const char* kind : {"/sate/", "/sdkws/heatmap", "vtra", "hisvtra", "etra", "geovtra"}) {
    EXPECT_TRUE(service.HasKind(kind)) << kind;
  }
  // The "x1" suffix makes the fault fire once: the first etra request gets 500 and the next gets
  // 200.
  ASSERT_TRUE(service.AddFault("etra:status=500x1", nullptr));
  TestServer map, traffic;
  ASSERT_TRUE(map.Start());
  ASSERT_TRUE(traffic.Start());
  // These servers are not set up by the fixture; the proxied imagery request at the end passes
  // through this proxy.
  map.EnableRangeProxy();
  service.Attach(map);
  service.Attach(traffic);

  const std::string idv = "/its.php?qt=vtra&idv=1581_589_17,0,0&fv=12&stv=4";
  const Answer whole = Get(traffic.Port(), idv);
  ASSERT_EQ(whole.status, 200);
  EXPECT_EQ(whole.Header("CheckCode"), mapdata::live::Md5Hex(whole.body));
  // Through the service, a Range query parameter of bytes=0-37 gives 206 and 38 bytes. CheckCode
  // still matches the whole package, so the digest covers the full body.
  const Answer part = Get(traffic.Port(), idv + "&Range=bytes%3D0-37");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, whole.body.substr(0, 38));
  EXPECT_EQ(part.Header("CheckCode"), whole.Header("CheckCode"));

  EXPECT_EQ(Get(traffic.Port(), "/its.php?qt=etra&c=131").status, 500);
  EXPECT_EQ(Get(traffic.Port(), "/its.php?qt=etra&c=131").status, 200);

  // A fault's kind may be any "qt" value the service answers: those of a
  // path kind and those of a server's qt-told routes; each fires on its own.
  map.SetQtRoute("/api", "rgc", [](const Request&) { return Route(); });
  for (const char* kind : {"heatmap", "heatmapcity", "rgc"})
    EXPECT_TRUE(service.AddFault(std::string(kind) + ":status=503x1", nullptr)) << kind;
  std::string why;
  // An unknown kind is rejected, and the reason is written to why.
  EXPECT_FALSE(service.AddFault("heatmapx:status=503", &why));
  EXPECT_NE(why.find("unknown request kind"), std::string::npos) << why;
  const char* tiles = "/sdkws/heatmap?qt=heatmap&l=18&type=0&c=25308_9425,0_0&uid=&token=";
  EXPECT_EQ(Get(map.Port(), "/api?qt=other").status, 404);
  // Each one-shot fault fires only on its own kind: the first request gets 503 and the repeat does
  // not.
  for (const char* target : {tiles, "/sdkws/heatmap?qt=heatmapcity", "/api?qt=rgc"}) {
    EXPECT_EQ(Get(map.Port(), target).status, 503) << target;
    EXPECT_NE(Get(map.Port(), target).status, 503) << target;
  }

  // The range rides inside the inner URL as a query parameter, and the proxied answer is a 206 of
  // 100 bytes.
  const std::string inner = "/sate/?type=rawsate&l=15&c=6327_2356&Range=bytes%3D0-99";
  const Answer sate = Get(map.Port(), "/?qt=rg&mmproxyver=1&url=" + Encode(map.Url(inner)) + "&rc=0");
  EXPECT_EQ(sate.status, 206);
  EXPECT_EQ(sate.body.size(), 100u);
  map.Stop();
  traffic.Stop();
}

}  // namespace
}  // namespace testserver
