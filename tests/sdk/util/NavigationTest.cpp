// The navigation hand-off: the map-app and web-page URLs, the mended
// parameters, and what is opened through the application object.
#include "sdk/util/ZMKNavigation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/map/core/geometry/CoordSystems.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Settings.h"
#include "platform/share/UIApplication.h"
#include "tests/support/TempDir.h"

namespace {

// Arguments are latitude and longitude in that order, and a missing name differs from an empty
// one.
std::shared_ptr<ZMKPlanNode> Node(double lat, double lon, std::optional<std::string> name = std::nullopt) {
  auto n = std::make_shared<ZMKPlanNode>();
  n->pt = CLLocationCoordinate2D{lat, lon};
  n->name = std::move(name);
  return n;
}

std::string Mercator(double lat, double lon) {
  // LLToMercator takes longitude first, so the pair is swapped here.
  const _zerva_vi::_VDPoint m = _zerva_vi::LLToMercator({lon, lat});
  char buf[200];
  std::snprintf(buf, sizeof buf, "%f,%f", m.x, m.y);
  return buf;
}

class NavigationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatformSettings s;
    s.dataRoot = dir.path();
    s.mobileWebHost = "http://web.test:81/";
    Settings::Set(s);
    // Log lines are captured per test and the earlier sink is restored in TearDown.
    previous = SystemLog::SetSink([this](const std::string& line) { logged.push_back(line); });
    UIApplication::sharedApplication().clearOpenedURLs();
  }
  void TearDown() override {
    SystemLog::SetSink(previous);
    // The openable schemes are put back to a fixed list because tests below narrow them.
    UIApplication::sharedApplication().setOpenableSchemes({"http", "https", "mailto", "tel", "sms", "itms-apps"});
    UIApplication::sharedApplication().clearOpenedURLs();
    Settings::Reload();
  }
  // Returns the lines logged so far and empties the list, so each check sees only the lines from
  // its own call.
  std::vector<std::string> Take() { return std::exchange(logged, {}); }

  TempDir dir;
  SystemLog::Sink previous;
  std::vector<std::string> logged;
};

TEST_F(NavigationTest, MapAppURLs) {
  const std::string tiananmen = "%E5%A4%A9%E5%AE%89%E9%97%A8";
  struct Case {
    std::shared_ptr<ZMKPlanNode> end;
    std::optional<std::string> scheme;
    std::optional<std::string> url;
    const char* note;
  } cases[] = {
      {Node(39.9, 116.4), "myapp", "zervamap://map/navi?location=39.900000,116.400000&type=TIME&rsp=myapp", "coords"},
      {Node(0, 116.4, "天安门"), std::nullopt, "zervamap://map/navi?query=" + tiananmen + "&type=TIME", "name"},
      {Node(39.9, 0), std::nullopt, std::nullopt, "latitude only, no name"},
      {Node(0, 0, ""), "myapp", std::nullopt, "empty name"},
      {nullptr, "myapp", std::nullopt, "no destination"},
      {Node(39.9, 116.4), "a&x=1", "zervamap://map/navi?location=39.900000,116.400000&type=TIME", "not a scheme"},
      {Node(39.9, 116.4), "", "zervamap://map/navi?location=39.900000,116.400000&type=TIME", "empty scheme"},
      {Node(39.9, 116.4), "my+app-2.x", "zervamap://map/navi?location=39.900000,116.400000&type=TIME&rsp=my+app-2.x",
       "scheme characters"},
  };
  for (const Case& c : cases) {
    auto para = std::make_shared<ZMKNaviPara>();
    para->setEndPoint(c.end);
    para->setAppScheme(c.scheme);
    para->setStartPoint(Node(0, 0));  // plays no part
    EXPECT_EQ(ZMKNavigation::getNativeNavigationRequestString(para), c.url) << c.note;
  }
  // Only the "a&x=1" and empty scheme cases log.
  EXPECT_EQ(Take().size(), 2u) << "one line for each scheme left out";
  EXPECT_EQ(ZMKNavigation::getNativeNavigationRequestString(nullptr), std::nullopt);
}

TEST_F(NavigationTest, WebPageURLs) {
  const std::string host = "http://web.test:81";
  const std::string office = "%E6%9C%9D%E9%98%B3";  // 朝阳
  struct Case {
    std::shared_ptr<ZMKPlanNode> start, end;
    std::optional<std::string> app;
    std::optional<std::string> url;
    const char* log;
  } cases[] = {
      {Node(0, 0, "朝阳"), Node(39.9, 116.4), "permitmap",
       host + "/mobile/#search/search/qt=nav&sn=2$$$$$$" + office + "&endp=" + Mercator(39.9, 116.4) +
           "/vt=map&state=entry&fromprod=permitmap",
       nullptr},
      {Node(40, 0), Node(39.9, 0), std::nullopt,
       host + "/mobile/#navi/naving/start=" + Mercator(40, 0) + "&endp=" + Mercator(39.9, 0) +
           "/vt=map&state=entry&fromprod=(null)",
       nullptr},
      {Node(40, 116), Node(0, 116, "朝阳"), "My App&x=1",
       host + "/mobile/#navi/naving/start=" + Mercator(40, 116) + "&en=2$$$$$$" + office + "&fromprod=My%20App%26x%3D1",
       nullptr},
      {nullptr, Node(39.9, 116.4), "a", std::nullopt, "起点无效"},
      {Node(0, 116), Node(39.9, 116.4), "a", std::nullopt, nullptr},
      {Node(40, 116), nullptr, "a", std::nullopt, "终点无效"},
      {Node(40, 116), Node(0, 116), "a", std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    auto para = std::make_shared<ZMKNaviPara>();
    para->setStartPoint(c.start);
    para->setEndPoint(c.end);
    para->setAppName(c.app);
    EXPECT_EQ(ZMKNavigation::getWebNavigationRequestString(para), c.url);
    EXPECT_EQ(Take(), c.log ? std::vector<std::string>{c.log} : std::vector<std::string>{});
  }
}

TEST_F(NavigationTest, OpeningGoesToTheApplicationOnly) {
  UIApplication& app = UIApplication::sharedApplication();
  auto para = std::make_shared<ZMKNaviPara>();
  para->setStartPoint(Node(40, 116.3));
  para->setEndPoint(Node(39.9, 116.4));
  para->setAppScheme("myapp");

  ZMKNavigation::openZervaMapNavigation(nullptr);
  EXPECT_EQ(Take(), std::vector<std::string>{"传入参数为空"});
  // Type 2 opens nothing and logs nothing.
  para->setNaviType(2);
  ZMKNavigation::openZervaMapNavigation(para);
  EXPECT_TRUE(Take().empty());
  EXPECT_TRUE(app.openedURLs().empty());

  para->setNaviType(0);
  ZMKNavigation::openZervaMapNavigation(para);
  // Type 0 goes to the map app; while its scheme is not openable, one line is logged and nothing
  // opens.
  EXPECT_EQ(Take(), std::vector<std::string>{"打开地图客户端失败"}) << "no map app";
  EXPECT_TRUE(app.openedURLs().empty());
  app.setOpenableSchemes({"zervamap", "http"});
  ZMKNavigation::openZervaMapNavigation(para);
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(app.openedURLs(),
            std::vector<std::string>{"zervamap://map/navi?location=39.900000,116.400000&type=TIME&rsp=myapp"});

  para->setNaviType(1);
  ZMKNavigation::openZervaMapNavigation(para);
  ASSERT_EQ(app.openedURLs().size(), 2u);
  // Type 1 opens the web page on the configured host.
  EXPECT_EQ(app.openedURLs()[1].rfind("http://web.test:81/mobile/#navi/naving/start=", 0), 0u);

  // A host setting that makes no URL: nothing is opened.
  PlatformSettings s = Settings::Get();
  // A space in the host makes the URL fail the check, so it is logged and not opened.
  s.mobileWebHost = "http://web test";
  Settings::Set(s);
  ZMKNavigation::openZervaMapNavigation(para);
  EXPECT_EQ(Take(), std::vector<std::string>{"打开导航页面出错"});
  EXPECT_EQ(app.openedURLs().size(), 2u);

  para->setEndPoint(nullptr);
  para->setNaviType(0);
  ZMKNavigation::openZervaMapNavigation(para);
  // Type 0 without an end point cannot build a URL.
  EXPECT_EQ(Take(), std::vector<std::string>{"获取requestUrl失败"});
}

TEST_F(NavigationTest, URLCheck) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"zervamap://map/navi?query=%E5%A4&type=TIME", true},
      {"http://h/mobile/#search/search/qt=nav&sn=2$$$$$$a&fromprod=(null)", true},
      {"http://h/a b", false},
      {"http://h/%zz", false},
      {"http://h/#a#b", false},
      {"no scheme", false},
      {"http://h/\xe5\xa4", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ZMKNavigation::isValidURL(c.text), c.valid) << c.text;
}

}  // namespace
