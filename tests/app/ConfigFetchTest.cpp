// The config fetch: what index.json stores, removes or leaves alone.
#include <gtest/gtest.h>

#include "app/MemoryClass.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/app/AppTestEnv.h"
#include "tests/app/DataSiteEnv.h"

namespace {

using nlohmann::json;

// Each case gets a fresh app and data site, with standard defaults cleared in SetUp so no earlier
// values carry over.
class ConfigFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site.Use();
    NSUserDefaults::resetStandardUserDefaults();
  }
  // One fetch, waited for until its answer has been handled.
  void Fetch() {
    // A fetch counts as handled once the site has seen a new /index.json request and a new log
    // line has appeared. The request alone can arrive before the answer is processed. RunPending
    // then runs whatever the handler queued.
    const size_t before = site.backend.RequestsFor("/index.json").size();
    const size_t logged = env.log.size();
    std::make_shared<MemoryClass>()->getConfig();
    ASSERT_TRUE(RunLoop::Main().RunUntil([&] {
      return site.backend.RequestsFor("/index.json").size() > before && env.log.size() > logged;
    }));
    RunLoop::Main().RunPending();
  }
  NSUserDefaults& ud() { return NSUserDefaults::standardUserDefaults(); }

  // env is declared before site, so env's settings exist before site.Use changes them. site's
  // servers also stop before env restores the settings.
  AppTestEnv env;
  DataSiteEnv site;
};

}  // namespace

TEST_F(ConfigFetchTest, StoresTheThreeKeysAndRemovesAMissingOne) {
  Fetch();
  const json index = json::parse(site.files.at("/index.json"));
  for (const char* key : {"appid", "banbenhao", "download"}) EXPECT_EQ(ud().objectForKey(key), index[key]) << key;

  // This answer has no "download" key. The fetch removes it, overwrites the other two keys, and
  // keeps appid as the number 42.
  site.SetJson("/index.json", R"({"appid":42,"banbenhao":"2.0"})");
  Fetch();
  EXPECT_EQ(ud().objectForKey("appid"), json(42));
  EXPECT_EQ(ud().objectForKey("banbenhao"), json("2.0"));
  EXPECT_FALSE(ud().hasKey("download"));
}

TEST_F(ConfigFetchTest, AnswersThatAreNoObjectChangeNothing) {
  ud().setObject("1.0", "banbenhao");
  ud().setObject("https://old/app", "download");
  struct Case {
    const char* name;
    testserver::Route route;
  };
  testserver::Route array, html, missing;
  array.headers = {{"Content-Type", "application/json"}};
  array.body = "[1,2]";
  html.headers = {{"Content-Type", "text/html"}};
  // An object body served as text/html. Because nothing may change, the content type alone must
  // cause the refusal.
  html.body = R"({"banbenhao":"9"})";
  missing.status = 404;
  for (const Case& c : {Case{"array", array}, Case{"html", html}, Case{"404", missing}}) {
    SCOPED_TRACE(c.name);
    site.backend.SetRoute("/index.json", c.route);
    Fetch();
    EXPECT_EQ(ud().objectForKey("banbenhao"), json("1.0"));
    EXPECT_EQ(ud().objectForKey("download"), json("https://old/app"));
    EXPECT_FALSE(ud().hasKey("appid"));
  }
}
