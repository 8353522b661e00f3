// What the local map service answers for the configuration (the city
// directory and hot cities of vFile, the versions of vVer) reads through the
// data engine's own readers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/map/data/ZVDCConfig.h"
#include "tests/engine/map/data/ConfigTestUtil.h"
#include "tests/support/TempDir.h"
#include "tools/testserver/mapservice/MapService.h"

using namespace _zerva_framework;
using _zerva_vi::CVArray;
using namespace cfgtest;

namespace {

// Builds a GET for the "/high/" path and sets both the split path and query and the joined target,
// so the service sees the same request whichever form it reads. It returns the route the service
// produced.
testserver::Route Ask(mapservice::MapService& service, const std::string& query) {
  testserver::Request req;
  req.method = "GET";
  req.path = "/high/";
  req.query = query;
  req.target = req.path + "?" + query;
  return service.Serve(req);
}

TEST(MapServiceConfig, AnswersLoadThroughTheReaders) {
  mapservice::MapService service;
  std::string error;
  ASSERT_TRUE(service.Load(ZERVA_MAP_DATA_DIR, &error)) << error;

  TempDir dir;
  const std::string cfg = dir / "cfg";
  std::filesystem::create_directory(cfg);
  // Each vFile answer is stored under the file name the configuration reader loads for that kind;
  // a non-200 answer stops the test before an empty body could be written.
  for (const auto& [kind, file] : {std::pair<const char*, const char*>{"cityidx", "DVDirectory.cfg"},
                                   {"hotcity", "DVHotcity.cfg"}}) {
    const testserver::Route r = Ask(service, std::string("qt=vFile&c=") + kind);
    ASSERT_EQ(r.status, 200) << kind;
    Write(cfg + "/" + file, r.body);
  }
  // The version and hot-map files are copied unchanged from the bundle, because the service is
  // only asked for the directory and hot cities here.
  for (const char* f : {"DVVersion", "DVHotMap"})
    Write(cfg + "/" + f + ".cfg", Read(std::string(ZERVA_MAP_BUNDLE) + "/files/" + f + ".cfg"));

  CZVDCConfig config;
  ASSERT_EQ(1, config.Init(W(cfg), W(dir / "style"), W(dir / "vmp"), W(dir / "tmp")));
  const CZVDCDirectoryRecord* beijing = config.m_directory.FindById(131);
  ASSERT_NE(nullptr, beijing);
  EXPECT_EQ(kDirClassCity, beijing->m_nClass);
  EXPECT_GE(config.m_hotcity.GetData().GetSize(), 1);

  const testserver::Route ver = Ask(service, "qt=vVer&c=131,1");
  ASSERT_EQ(ver.status, 200);
  CVArray<CZVDCUserdatElement> cities;
  // ParseAnswer reports success with 0, unlike Init, which reports it with 1; asking for "131,1"
  // must give two elements, the first being city 131 at the service's own data version.
  ASSERT_EQ(0, config.m_version.ParseAnswer(ver.body.data(), static_cast<unsigned>(ver.body.size()), cities));
  ASSERT_EQ(cities.GetSize(), 2);
  EXPECT_EQ(cities[0].m_nId, 131u);
  EXPECT_EQ(static_cast<uint32_t>(cities[0].m_nVersion), service.DataVersion());
  EXPECT_GT(cities[0].m_nSize, 0);
  EXPECT_EQ(config.m_version.GetAnnounced(kVerDirectory), 2);
}

}  // namespace
