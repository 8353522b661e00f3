// The local map service over the data folder the build writes: answers of
// each request kind, byte ranges and faults, in process and on the wire.
#include "tools/testserver/mapservice/MapService.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"
#include "tools/mapdata/dataset/Dataset.h"
#include "tools/mapdata/tiles/MapDataFiles.h"
#include "tools/mapdata/tiles/VectorGrid.h"
#include "tools/testserver/mapservice/MapRequest.h"

using namespace zerva_mapdata;
using mapservice::MapService;
using testserver::Request;
using testserver::Route;

namespace {

// Folder the service loads before each test; the tests also read files in it, such as 131.dat, to
// check the sizes the service announces.
const std::string kDir = ZERVA_MAP_DATA_DIR;

// Builds the request as the server would parse it. The path is the target up to '?' and the query
// is everything after it. With no '?', find gives npos, so substr keeps the whole target as the
// path and the query stays empty. For example, "/low/?qt=vVer" gives path "/low/" and query
// "qt=vVer". A Range header is added only when one is given.
Request Get(const std::string& target, const std::string& range = "") {
  Request r;
  r.method = "GET";
  r.target = target;
  const size_t q = target.find('?');
  r.path = target.substr(0, q);
  r.query = q == std::string::npos ? "" : target.substr(q + 1);
  if (!range.empty()) r.headers.emplace_back("Range", range);
  return r;
}

// Returns the value of the first header whose name matches exactly, or an empty string when there
// is none, so an absent header and an empty one look alike.
std::string HeaderOf(const Route& r, const std::string& name) {
  for (const auto& h : r.headers)
    if (h.first == name) return h.second;
  return "";
}

// Reads four bytes little-endian from position at. Each char goes through uint8_t first so bytes
// above 127 do not sign-extend. The unsigned result is then cast to signed, so bytes FE FF FF FF
// read as -2. There is no bounds check; callers keep at + 4 within the string.
int32_t Le32(const std::string& s, size_t at) {
  return int32_t(uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
                 uint32_t(uint8_t(s[at + 3])) << 24);
}

// Sizes of the blocks of a tile answer; empty when the answer is malformed.
std::vector<int32_t> BlockSizes(const std::string& body) {
  // Fewer than four bytes cannot even hold the block count.
  if (body.size() < 4) return {};
  // The layout is a count n, then n entries of 8 bytes each whose first 4 bytes are a block size,
  // then the blocks. The header must fit before any entry is read. n is checked for being negative
  // before size_t(n), so a negative count cannot turn into a huge length.
  const int32_t n = Le32(body, 0);
  if (n < 0 || body.size() < 4 + 8 * size_t(n)) return {};
  std::vector<int32_t> sizes;
  // Starts at the header length, for example 4 + 8 * 30 = 244 for thirty tiles. Only positive
  // sizes add bytes, so the -1 (no data) and -2 (current) entries carry no block.
  size_t total = 4 + 8 * size_t(n);
  for (int32_t i = 0; i < n; ++i) {
    sizes.push_back(Le32(body, 4 + 8 * size_t(i)));
    if (sizes.back() > 0) total += size_t(sizes.back());
  }
  // The body must be exactly the header plus its blocks; one byte more or less counts as
  // malformed.
  if (total != body.size()) return {};
  return sizes;
}

// The Beijing data set is loaded once per suite only to find the point the tile blocks are centred
// on. The service is loaded fresh before each test, so faults added in one test never reach
// another.
class MapServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mapdata::Dataset data;
    std::string error;
    ASSERT_TRUE(data.Load(ZERVA_BEIJING_DATA_DIR, &error)) << error;
    // P0001's point is the centre of every block of keys that Keys builds.
    tiananmen_ = data.find("P0001")->point;
  }
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(service_.Load(kDir, &error)) << error;
  }

  // Keys of a cols x lines block of tiles at level around Tiananmen.
  static std::string Keys(int level, int cols, int lines, int64_t shiftCols = 0) {
    // A level maps to a row of tiles whose side is RowTileSize map units. A point's column and
    // line are its offset from the world's left and bottom edges divided by that side, truncated
    // toward zero.
    const int row = RowOfLevel(level);
    const int64_t size = RowTileSize(row);
    // Half the block is subtracted to centre it. With cols 6 the columns run from 3 left of the
    // centre column to 2 right of it; shiftCols moves the whole block sideways.
    const int64_t c0 = int64_t((tiananmen_.x - kWorldLeft) / size) - cols / 2 + shiftCols;
    const int64_t l0 = int64_t((tiananmen_.y - kWorldBottom) / size) - lines / 2;
    std::string keys;
    // Keys go line by line from the bottom, and left to right within a line, joined by commas.
    // Blocks in the answer follow this same order.
    for (int j = 0; j < lines; ++j)
      for (int i = 0; i < cols; ++i) {
        if (!keys.empty()) keys += ",";
        keys += VectorKey(level, AddressOf(TileRef{row, c0 + i, l0 + j}));
      }
    return keys;
  }
  // Gives one version per key, for example Versions(3, 0) = "0,0,0".
  static std::string Versions(int n, uint32_t v) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::to_string(v);
    return s;
  }

  // Static so SetUpTestSuite can fill it. It is {0, 0} until then (see its definition below).
  static mapdata::MapPoint tiananmen_;
  MapService service_;
};

mapdata::MapPoint MapServiceTest::tiananmen_{0, 0};

TEST_F(MapServiceTest, ThirtyTilesAnswerThirtyBlocks) {
  // A 6 x 5 block, so 30 keys and 30 versions.
  const std::string c = Keys(16, 6, 5);
  // The fv value given here comes back as the second word of each block (checked below).
  Route r = service_.Serve(Get("/low/?qt=vUnit&c=" + c + "&v=" + Versions(30, 0) + "&fv=1000"));
  ASSERT_EQ(200, r.status);
  const std::vector<int32_t> sizes = BlockSizes(r.body);
  ASSERT_EQ(30u, sizes.size());
  // The first block starts after the 4-byte count and 30 entries of 8 bytes, at byte 244.
  size_t at = 4 + 8 * 30;
  for (int32_t s : sizes) {
    // Each block must be larger than 16 bytes, so the stamp and fv reads below stay inside it.
    ASSERT_GT(s, 16);
    EXPECT_EQ(int32_t(kMapDataVersion), Le32(r.body, at));  // stamp
    EXPECT_EQ(1000, Le32(r.body, at + 4));
    at += size_t(s);
  }
  // The same tiles at the version the client holds: all current.
  r = service_.Serve(Get("/high/?qt=vUnit&c=" + c + "&v=" + Versions(30, kMapDataVersion)));
  // -2 marks each tile as current at the client's version, so the body is the header alone.
  EXPECT_EQ(std::vector<int32_t>(30, -2), BlockSizes(r.body));
}

TEST_F(MapServiceTest, TilesWithoutDataAndBadLists) {
  // Far east of Beijing at level 16 and 5, and a key that is no key: -1 each.
  TileAddress far = AddressOf(TileRef{0, 60000, 40000});
  // Row 5's tile 3,1 lies far from the Beijing data.
  TileAddress farCoarse = AddressOf(TileRef{RowOfLevel(5), 3, 1});
  const std::string c = VectorKey(16, far) + "," + VectorKey(5, farCoarse) + ",12x," + Keys(16, 1, 1);
  // Three versions for four keys: the fourth key has none.
  Route r = service_.Serve(Get("/low/?qt=vUnit&c=" + c + "&v=0,0,0"));
  const std::vector<int32_t> sizes = BlockSizes(r.body);
  ASSERT_EQ(4u, sizes.size());
  EXPECT_EQ(-1, sizes[0]);
  EXPECT_EQ(-1, sizes[1]);
  EXPECT_EQ(-1, sizes[2]);
  EXPECT_GT(sizes[3], 0);  // no version given counts as 0

  // A tile request without c is refused.
  EXPECT_EQ(400, service_.Serve(Get("/low/?qt=vUnit&v=1")).status);
  EXPECT_EQ(400, service_.Serve(Get("/low/?qt=vUnit&c=" + Keys(16, 25, 21))).status);  // 525 keys
  // A qt that names no known kind is 404 rather than 400.
  EXPECT_EQ(404, service_.Serve(Get("/low/?qt=nothing")).status);
}

TEST_F(MapServiceTest, RangesAsHeaderAndAsQueryParameter) {
  // The whole city package is the reference for every range below. It must exceed 20480 bytes so
  // that the first range is a true part of it.
  const Route whole = service_.Serve(Get("/low/?qt=vCity&c=131&v=0"));
  ASSERT_EQ(200, whole.status);
  ASSERT_GT(whole.body.size(), 20480u);
  // Ranges are inclusive, so bytes=0-20479 is 20480 bytes, and Content-Range names the full length
  // after the slash.
  const std::string total = std::to_string(whole.body.size());
  const Route byHeader = service_.Serve(Get("/low/?qt=vCity&c=131&v=0", "bytes=0-20479"));
  // The query form carries the header's value with '=' percent-encoded as %3D. It must give the
  // same answer as the header.
  const Route byQuery = service_.Serve(Get("/low/?qt=vCity&c=131&v=0&Range=bytes%3D0-20479"));
  for (const Route* r : {&byHeader, &byQuery}) {
    EXPECT_EQ(206, r->status);
    EXPECT_EQ("bytes 0-20479/" + total, HeaderOf(*r, "Content-Range"));
    EXPECT_EQ(whole.body.substr(0, 20480), r->body);
  }
  // Resuming from the middle, the tail, and a start past the end.
  Route tail = service_.Serve(Get("/low/?qt=vCity&c=131&v=0", "bytes=20480-"));
  // An open end runs to the last byte.
  EXPECT_EQ(whole.body.substr(20480), tail.body);
  // A start equal to the length is one past the last byte, which is 416.
  EXPECT_EQ(416, service_.Serve(Get("/low/?qt=vCity&c=131", "bytes=" + total + "-")).status);
  // Tile answers honour ranges too.
  const std::string tiles = "/low/?qt=vUnit&c=" + Keys(16, 2, 1) + "&v=0,0";
  // bytes=0-7 is the count word plus the size word of the first entry of the tile answer.
  EXPECT_EQ(service_.Serve(Get(tiles)).body.substr(0, 8), service_.Serve(Get(tiles, "bytes=0-7")).body);

  // The fault: a server that ignores ranges answers 200 without Content-Range.
  service_.AddFault("vCity:no-content-range", nullptr);
  // A vCity fault, so only city answers drop Content-Range.
  const Route ignored = service_.Serve(Get("/low/?qt=vCity&c=131", "bytes=0-20479"));
  EXPECT_EQ(200, ignored.status);
  EXPECT_EQ("", HeaderOf(ignored, "Content-Range"));
  EXPECT_EQ(whole.body, ignored.body);
}

TEST_F(MapServiceTest, ByteRangeDecoding) {
  struct Case {
    const char* value;
    mapservice::RangeResult result;
    size_t start, end;
  } cases[] = {
      {"bytes=0-9", mapservice::RangeResult::Ok, 0, 9},
      {" bytes=5- ", mapservice::RangeResult::Ok, 5, 99},
      {"bytes=90-200", mapservice::RangeResult::Ok, 90, 99},
      {"bytes=-10", mapservice::RangeResult::Ok, 90, 99},
      {"bytes=100-", mapservice::RangeResult::Unsatisfiable, 0, 0},
      {"bytes=9-3", mapservice::RangeResult::None, 0, 0},
      {"bytes=0-1,5-6", mapservice::RangeResult::None, 0, 0},
      {"bytes=-", mapservice::RangeResult::None, 0, 0},
      {"bytes=+1-2", mapservice::RangeResult::None, 0, 0},
      {"items=0-1", mapservice::RangeResult::None, 0, 0},
      {"bytes=99999999999999999999-", mapservice::RangeResult::None, 0, 0},
  };
  // Every case is decoded against a 100-byte body whose last byte is 99. An end past the body is
  // cut to 99, "-10" means the last ten bytes (90-99), and an open end runs to 99. A start of 100
  // is unsatisfiable. Reversed, multiple, empty, signed, foreign-unit and overflowing values
  // decode to None, meaning the range is ignored.
  for (const Case& c : cases) {
    size_t s = 0, e = 0;
    EXPECT_EQ(c.result, mapservice::ParseByteRange(c.value, 100, &s, &e)) << c.value;
    // Start and end are only checked when the result is Ok.
    if (c.result == mapservice::RangeResult::Ok) {
      EXPECT_EQ(c.start, s) << c.value;
      EXPECT_EQ(c.end, e) << c.value;
    }
  }
}

TEST_F(MapServiceTest, VersionAnswerAndVersionBumps) {
  // Asks about cities 131, 7 and 1; only the known ones appear in extend.
  Route r = service_.Serve(Get("/low/?qt=vVer&c=131,7,1&v=0,0,0&p=map"));
  ASSERT_EQ(200, r.status);
  nlohmann::json j = nlohmann::json::parse(r.body);
  EXPECT_EQ(0, j["result"]["error"]);
  EXPECT_EQ(kMapDataVersion, j["content"]["v_dat"]);
  for (const char* k : {"v_msty", "v_isty", "v_ssty", "v_cdx", "v_hot"}) EXPECT_TRUE(j["content"][k].is_number()) << k;
  ASSERT_EQ(2u, j["extend"].size());  // city 7 is unknown
  EXPECT_EQ(131, j["extend"][0]["cityid"]);
  // The announced size is the package file's size on disk.
  EXPECT_EQ(std::filesystem::file_size(kDir + "/131.dat"), j["extend"][0]["size"].get<size_t>());

  // A bump announces a newer data version: tiles held at the old one come
  // again, stamped with the new one.
  ASSERT_TRUE(service_.AddFault("vVer:bump=2", nullptr));
  // bump=2 raises both the announced data version and the city's version by 2.
  j = nlohmann::json::parse(service_.Serve(Get("/low/?qt=vVer&c=131")).body);
  EXPECT_EQ(kMapDataVersion + 2, j["content"]["v_dat"]);
  EXPECT_EQ(kMapDataVersion + 2, j["extend"][0]["ver"]);
  // The client holds kMapDataVersion, which counted as current earlier (-2), and is now one
  // version behind.
  r = service_.Serve(Get("/low/?qt=vUnit&c=" + Keys(16, 1, 1) + "&v=" + std::to_string(kMapDataVersion)));
  ASSERT_EQ(1u, BlockSizes(r.body).size());
  EXPECT_GT(BlockSizes(r.body)[0], 0);
  // With one block the header is 4 + 8 = 12 bytes, so the stamp of that block starts at byte 12.
  EXPECT_EQ(int32_t(kMapDataVersion + 2), Le32(r.body, 12));
}

TEST_F(MapServiceTest, CityDirectoryCarriesThePackages) {
  // The directory lists each package with its file size as the "s" field.
  const Route r = service_.Serve(Get("/low/?qt=vFile&c=cityidx&fv=1"));
  ASSERT_EQ(200, r.status);
  for (const char* pkg : {"/131.dat", "/1.dat"})
    EXPECT_NE(std::string::npos, r.body.find("\"s\":" + std::to_string(std::filesystem::file_size(kDir + pkg)))) << pkg;
  // The version answer announces the directory the service holds.
  const std::string dver = r.body.substr(r.body.find("\"dver\":") + 7);
  // 7 is the length of "dver":, so the substring starts at the number; stoi reads its digits and
  // stops at the next non-digit.
  const nlohmann::json j = nlohmann::json::parse(service_.Serve(Get("/low/?qt=vVer")).body);
  EXPECT_EQ(std::stoi(dver), j["content"]["v_cdx"].get<int>());
  EXPECT_EQ(200, service_.Serve(Get("/low/?qt=vFile&c=hotcity")).status);
}

TEST_F(MapServiceTest, ConfigurationFilesWhenPresent) {
  TempDir dir;
  // Copies the packages and version.json so that Load succeeds in a folder of its own, then adds a
  // style file.
  for (const char* f : {"131.dat", "1.dat", "version.json"})
    std::filesystem::copy_file(kDir + "/" + f, dir / f);
  std::ofstream(dir / "mapstyle.sty", std::ios::binary) << "style bytes";
  MapService s;
  ASSERT_TRUE(s.Load(dir.path(), nullptr));
  Route r = s.Serve(Get("/high/?qt=vFile&c=mstyle&v=0&fv=102"));
  EXPECT_EQ(200, r.status);
  EXPECT_EQ("style bytes", r.body);
  // Bytes 2 to 4 inclusive of "style bytes" are "yle".
  EXPECT_EQ("yle", s.Serve(Get("/high/?qt=vFile&c=mstyle&Range=bytes%3D2-4")).body);
  // Asking for a configuration file the folder lacks gives 404.
  EXPECT_EQ(404, s.Serve(Get("/high/?qt=vFile&c=rsc")).status);
  // A name that climbs out of the folder is refused as a bad request rather than looked up.
  EXPECT_EQ(400, s.Serve(Get("/high/?qt=vFile&c=../131.dat")).status);
  EXPECT_EQ(404, s.Serve(Get("/low/?qt=vCity&c=999")).status);

  // A folder whose package does not check out is refused whole.
  std::filesystem::resize_file(dir / "1.dat", 1000);
  // 1.dat is cut to 1000 bytes. The whole load fails, and the error names that file.
  MapService broken;
  std::string error;
  EXPECT_FALSE(broken.Load(dir.path(), &error));
  EXPECT_NE(std::string::npos, error.find("1.dat"));
  // A folder that does not exist fails as well.
  EXPECT_FALSE(broken.Load(dir / "none", &error));
}

TEST_F(MapServiceTest, FaultsPerKind) {
  struct Case {
    const char* params;
    bool ok;
  } cases[] = {{"vUnit:drop=100", true},   {"vUnit:delay=20", true},     {"vCity:trickle=64/5", true},
               {"*:status=500", true},     {"vUnit:short=10x2", true},   {"vVer:checkcode", true},
               {"vUnit:bump", true},       {"vVer:stall", true},         {"vUnit:garblex1", true},
               {"drop=1", false},
               {"vUnit:drop", false},
               {"vUnit:trickle=0/5", false}, {"vUnit:status=99", false}, {"vUnit:wobble", false}};
  // Faults are written "kind:name", with "=value" and a count "xN" where the name takes them. A
  // missing kind, a drop without a value, a zero trickle size, a status of 99 and an unknown name
  // are refused.
  for (const Case& c : cases) {
    mapservice::Fault f;
    EXPECT_EQ(c.ok, mapservice::ParseFault(c.params, &f, nullptr)) << c.params;
  }

  const std::string tiles = "/low/?qt=vUnit&c=" + Keys(16, 1, 1) + "&v=0";
  // The length of an unfaulted answer for one tile, for comparison below.
  const size_t full = service_.Serve(Get(tiles)).body.size();
  // Counted faults: only the next two tile answers are short; other kinds
  // are untouched.
  ASSERT_TRUE(service_.AddFault("vUnit:short=10x2", nullptr));
  // This request sends no versions, yet it still uses up one of the two counts.
  EXPECT_EQ(10u, service_.Serve(Get("/low/?qt=vUnit&c=" + Keys(16, 1, 1))).body.size());
  // An answer of another kind neither changes nor uses up the vUnit count.
  EXPECT_EQ(200, service_.Serve(Get("/low/?qt=vVer")).status);
  EXPECT_EQ(10u, service_.Serve(Get(tiles)).body.size());
  // With both counts used, answers are whole again.
  EXPECT_EQ(full, service_.Serve(Get(tiles)).body.size());
  // Garbled: as long as the answer, no byte of it the same.
  const std::string plain = service_.Serve(Get(tiles)).body;
  // x1 garbles only the next tile answer; the one after it is plain again.
  ASSERT_TRUE(service_.AddFault("vUnit:garblex1", nullptr));
  const std::string garbled = service_.Serve(Get(tiles)).body;
  ASSERT_EQ(plain.size(), garbled.size());
  for (size_t i = 0; i < plain.size(); ++i) ASSERT_NE(plain[i], garbled[i]) << i;
  EXPECT_EQ(plain, service_.Serve(Get(tiles)).body);

  struct StatusCase {
    int status;
    bool emptyBody;
  } statuses[] = {{204, true}, {404, false}, {500, false}, {208, false}};
  for (const StatusCase& s : statuses) {
    // Faults are cleared each round so the status faults do not pile up. Only 204 empties the
    // body; 208 and the error statuses keep it.
    service_.ClearFaults();
    service_.AddFault("vUnit:status=" + std::to_string(s.status), nullptr);
    Route r = service_.Serve(Get(tiles));
    EXPECT_EQ(s.status, r.status);
    EXPECT_EQ(s.emptyBody, r.body.empty()) << s.status;
  }
  service_.ClearFaults();
  // Three faults on one kind all apply to the same answer. trickle=512/3 sets the write size to
  // 512 and the pause between writes to 3 ms. delay sets the pause before answering, and checkcode
  // sets the check code.
  service_.AddFault("vCity:trickle=512/3", nullptr);
  service_.AddFault("vCity:delay=40", nullptr);
  service_.AddFault("vCity:checkcode=abc", nullptr);
  Route r = service_.Serve(Get("/low/?qt=vCity&c=1"));
  EXPECT_EQ(512u, r.writeSize);
  EXPECT_EQ(3, r.writeDelayMs);
  EXPECT_EQ(40, r.delayMs);
  EXPECT_EQ("abc", r.checkCode);
  // The vCity faults leave tile answers without delay.
  EXPECT_EQ(0, service_.Serve(Get(tiles)).delayMs);
  service_.AddFault("vVer:stall", nullptr);
  EXPECT_TRUE(service_.Serve(Get("/low/?qt=vVer")).stall);
  EXPECT_FALSE(service_.Serve(Get(tiles)).stall);
}

// Sends one request to the loopback server and reads until it closes.
std::string Exchange(uint16_t port, const std::string& target, const std::string& extra = "") {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // If the connection fails the result is empty, so the caller's status and header checks fail
  // instead of blocking.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return "";
  }
  // The blank line after the headers ends the request, so extra must end each of its own headers
  // with \r\n.
  const std::string req = "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n";
  // MSG_NOSIGNAL makes a write to a closed peer return an error rather than raise SIGPIPE and end
  // the test run.
  send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  // Reads until recv returns 0 or an error, so this relies on the server closing the connection
  // after one answer.
  std::string out;
  char buf[8192];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, size_t(n));
  close(fd);
  return out;
}

TEST_F(MapServiceTest, OnTheWire) {
  testserver::TestServer server;
  // The service is attached before Start so its routes are in place when the first connection
  // comes.
  service_.Attach(server);
  ASSERT_TRUE(server.Start());
  const std::string target = "/low/?qt=vUnit&c=" + Keys(16, 6, 5) + "&v=" + Versions(30, 0);
  std::string a = Exchange(server.Port(), target);
  // The body begins 4 bytes after the blank line that ends the headers.
  const size_t head = a.find("\r\n\r\n");
  ASSERT_NE(std::string::npos, head);
  EXPECT_EQ(0u, a.find("HTTP/1.1 200"));
  EXPECT_EQ(30u, BlockSizes(a.substr(head + 4)).size());

  a = Exchange(server.Port(), target, "Range: bytes=0-20479\r\n");
  EXPECT_EQ(0u, a.find("HTTP/1.1 206"));
  EXPECT_NE(std::string::npos, a.find("Content-Range: bytes 0-"));

  // Dropped after 100 bytes of the body: the connection closes early.
  service_.AddFault("vUnit:drop=100", nullptr);
  // drop has no count here, so it stays in force until Stop.
  a = Exchange(server.Port(), target);
  ASSERT_NE(std::string::npos, a.find("\r\n\r\n"));
  // Exactly 100 body bytes arrive after the headers.
  EXPECT_EQ(100u, a.size() - a.find("\r\n\r\n") - 4);
  server.Stop();
}

// The other routes of an attached server (searches on "/?qt=KIND", paths,
// "qt"-told paths, prefixes, the range proxy) get the faults of their kind
// as the service's own do; a kind no request is ever of is refused.
TEST_F(MapServiceTest, FaultsReachEveryRouteOfAnAttachedServer) {
  testserver::TestServer server;
  Route ok;
  // Every extra route answers with this same body, so a 200 from any of them proves the route was
  // reached.
  ok.body = "{\"result\":{}}";
  // "con" is answered at "/?qt=con".
  server.SetRootKind("con", [ok](const testserver::Request&) { return ok; });
  server.SetRoute("/su", ok);
  // "/ps" answered when its qt is "cs": a fault can name either the path or the qt kind.
  server.SetQtRoute("/ps", "cs", [ok](const testserver::Request&) { return ok; });
  server.SetPrefixHandler("/u/", [ok](const testserver::Request&) { return ok; });
  // The range proxy answers the "rg" kind.
  server.EnableRangeProxy();
  service_.Attach(server);
  ASSERT_TRUE(server.Start());
  struct Case {
    const char* fault;
    std::string target;
  };
  const std::string tiles = "/low/?qt=vUnit&c=" + Keys(16, 1, 1);
  // The url parameter is the encoded tile request against the loopback server. The proxy answers
  // with that target's answer.
  const std::string proxied =
      "/?qt=rg&mmproxyver=1&url=http%3A%2F%2F127.0.0.1%2Flow%2F%3Fqt%3DvUnit%26c%3D" + Keys(16, 1, 1) + "&rc=0";
  const Case cases[] = {{"con:status=500x1", "/?qt=con&wd=x"},
                        {"/su:status=500x1", "/su?wd=x"},
                        {"cs:status=500x1", "/ps?qt=cs&geo=1|2"},
                        {"/ps:status=500x1", "/ps?qt=cs&geo=1|2"},
                        {"/u/:status=500x1", "/u/abc"},
                        {"*:status=500x1", "/?qt=con&wd=x"},
                        {"vUnit:status=500x1", tiles},
                        {"rg:status=500x1", proxied},
                        // The proxied answer is its target's, faults included.
                        {"vUnit:status=500x1", proxied},
                        {"*:status=500x1", proxied}};
  for (const Case& c : cases) {
    std::string error;
    ASSERT_TRUE(service_.AddFault(c.fault, &error)) << c.fault << ": " << error;
    // Each fault carries the count x1, so it fires on this exchange alone and needs no clearing
    // before the next case.
    EXPECT_EQ(0u, Exchange(server.Port(), c.target).find("HTTP/1.1 500")) << c.fault;
    // Counted: the next one is answered as usual.
    EXPECT_EQ(0u, Exchange(server.Port(), c.target).find("HTTP/1.1 200")) << c.fault;
  }
  // A cut search answer: the body stops after 5 bytes.
  ASSERT_TRUE(service_.AddFault("con:drop=5x1", nullptr));
  // The fault is counted x1 like the others, so it is used up by this exchange.
  const std::string cut = Exchange(server.Port(), "/?qt=con&wd=x");
  ASSERT_NE(std::string::npos, cut.find("\r\n\r\n")) << cut;
  EXPECT_EQ(5u, cut.size() - cut.find("\r\n\r\n") - 4);
  server.Stop();

  // "/" and the "qt"-told paths are no kind of their own: a request there
  // is of its "qt" kind.
  for (const char* unknown : {"cno:status=500", "/nowhere:delay=10", "/:status=500", "VUNIT:garble"}) {
    std::string error;
    // Unknown kinds: a misspelt qt kind, a path no route has, "/" itself, and a kind in the wrong
    // case.
    EXPECT_FALSE(service_.AddFault(unknown, &error)) << unknown;
    EXPECT_NE(error.find("unknown request kind"), std::string::npos) << error;
  }
  // These are paths the service serves, but requests to them take their qt kind, so faults named
  // by them would never fire.
  for (const char* never : {"/low/:status=500", "/high/:delay=10", "/its.php:garble"}) {
    std::string error;
    EXPECT_FALSE(service_.AddFault(never, &error)) << never;
    EXPECT_NE(error.find("never fires"), std::string::npos) << error;
  }
  // Without the range proxy, "rg" is no kind of the server.
  testserver::TestServer plain;
  // A server without the range proxy; attaching to it leaves "rg" unknown.
  MapService other;
  other.Attach(plain);
  EXPECT_FALSE(other.AddFault("rg:status=500", nullptr));
  // On a service attached to nothing only its own kinds and "*" are known.
  MapService alone;
  // A service attached to nothing accepts its own kinds but not search kinds such as "con".
  EXPECT_TRUE(alone.AddFault("vCity:delay=1", nullptr));
  EXPECT_FALSE(alone.AddFault("con:delay=1", nullptr));
}

}  // namespace
