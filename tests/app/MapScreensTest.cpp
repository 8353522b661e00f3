// The map screens: the office list reader, the permit-office screen's modes,
// the strip of traffic and location buttons with the scripted feed, the
// marked-points screen's groups, and the pins standing on the offices'
// marks. No tiles are needed here: the walk draws them.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <sqlite3.h>

#include "app/BanZhengViewController.h"
#include "app/ImportDataTableViewController.h"
#include "app/MapViewController.h"
#include "app/OfficeList.h"
#include "sdk/map/BaseMapScaleView.h"
#include "sdk/map/LocationView.h"
#include "sdk/map/MapView.h"
#include "tests/app/AppTestEnv.h"
#include "tests/app/ScreenProbes.h"
#include "tools/mapdata/dataset/Dataset.h"

namespace {

bool SameColour(const UIColor& a, const UIColor& b) {
  return std::fabs(a.r - b.r) < 1e-6 && std::fabs(a.g - b.g) < 1e-6 && std::fabs(a.b - b.b) < 1e-6 &&
         std::fabs(a.a - b.a) < 1e-6;
}

std::string Field(const PointRow& row, const char* key) {
  auto it = row.find(key);
  return it == row.end() ? "" : it->second;
}

nlohmann::json BundleList(const char* name) {
  std::ifstream in(std::string(ZERVA_APP_BUNDLE) + "/" + name + ".json");
  return nlohmann::json::parse(in);
}

class MapScreensTest : public ::testing::Test {
 protected:
  void SetUp() override { LocationSimulator::shared().reset(); }
  void TearDown() override {
    // The last map control waits for the data thread on the test clock.
    env.clock.SetAutoAdvance(true);
    keeper.reset();
    LocationSimulator::shared().reset();
  }
  // A map view that outlives the screens, so that a popped screen's map is
  // never the last one (whose end waits on the clock).
  void Launch() {
    env.Launch();
    keeper = ZMKMapView::create(CGRectMake(0, 60, 375, 587));
  }

  // A location script in the data folder, played when the service starts.
  void Feed(const std::string& script) {
    const std::string path = env.dir.path() + "/feed.loc";
    std::ofstream(path) << script;
    PlatformSettings s = Settings::Get();
    s.locationScript = path;
    Settings::Set(s);
  }
  void Push(const std::shared_ptr<UIViewController>& screen) {
    env.nav->pushViewController(screen, false);
    env.host->advance(0.5);
  }
  void Back() {
    env.nav->popViewControllerAnimated(false);
    env.host->advance(0.5);
  }
  std::shared_ptr<BanZhengViewController> Offices(const std::string& type) {
    auto s = std::make_shared<BanZhengViewController>();
    s->setPointType(type);
    Push(s);
    return s;
  }
  static void Press(UIButton* b) { b->sendActionsForControlEvents(UIControlEventTouchUpInside); }
  std::vector<std::string> Titles(const PinMapScreen& s) {
    std::vector<std::string> out;
    for (const auto& a : s.mapViewUI()->annotations()) out.push_back(a->title().value_or(""));
    return out;
  }
  // The permission requests of the journal (the device's starts and stops
  // follow the engine's ticks).
  static std::vector<std::string> Asked() {
    std::vector<std::string> j = LocationSimulator::shared().journal();
    j.erase(std::remove_if(j.begin(), j.end(), [](const std::string& e) { return e == "start" || e == "stop"; }), j.end());
    return j;
  }
  size_t Logged(const std::string& prefix) const {
    size_t n = 0;
    for (const std::string& l : env.log) n += l.rfind(prefix, 0) == 0;
    return n;
  }

  AppTestEnv env;
  std::shared_ptr<ZMKMapView> keeper;
};

}  // namespace

TEST(OfficeListTest, ReadsNumbersAndNumericTextAndSkipsTheRest) {
  struct Case {
    const char* name;
    const char* text;  // null: no file
    std::vector<std::string> titles;
  };
  const Case cases[] = {
      {"numbers", R"([{"pathname":"甲","pointx":116.4,"pointy":39.9,"subtitle":"s"}])", {"甲"}},
      {"numeric text", R"([{"pathname":"甲","pointx":"116.4","pointy":"-39.9"}])", {"甲"}},
      {"exponent forms", R"([{"pathname":"甲","pointx":"1.16397e2","pointy":"3.99E+1"},
          {"pathname":"乙","pointx":1e-05,"pointy":"-4e-1"},{"pathname":"丙","pointx":"1e","pointy":"1"},
          {"pathname":"丁","pointx":"e2","pointy":"1"},{"pathname":"戊","pointx":"1e2.5","pointy":"1"}])", {"甲", "乙"}},
      {"outside the world", R"([{"pathname":"甲","pointx":180.5,"pointy":39.9},
          {"pathname":"乙","pointx":"116.4","pointy":"-90.01"},{"pathname":"丙","pointx":1e+300,"pointy":1},
          {"pathname":"丁","pointx":-180,"pointy":90}])", {"丁"}},
      {"abc and partial numbers", R"([{"pathname":"甲","pointx":"abc","pointy":"39.9"},
          {"pathname":"乙","pointx":"116.4abc","pointy":"39.9"},{"pathname":"丙","pointx":"inf","pointy":"1"},
          {"pathname":"丁","pointx":"1e400","pointy":"1"},{"pathname":"戊","pointx":"","pointy":"1"},
          {"pathname":"己","pointx":" 116.4","pointy":"39.9"},{"pathname":"庚","pointx":116.4,"pointy":"39.9"}])",
       {"庚"}},
      {"missing, null and nested coordinates", R"([{"pathname":"甲","pointy":39.9},
          {"pathname":"乙","pointx":null,"pointy":1},{"pathname":"丙","pointx":[1],"pointy":1}])", {}},
      {"entries that are no objects", R"([1, "x", null, [], {"pathname":"甲","pointx":1,"pointy":2}])", {"甲"}},
      {"an object at the top", R"({"pathname":"甲","pointx":1,"pointy":2})", {}},
      {"an empty file", "", {}},
      {"not JSON", "[{\"pathname\":", {}},
      {"a missing file", nullptr, {}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.path() + "/list.json";
    std::filesystem::remove(path);
    if (c.text) std::ofstream(path) << c.text;
    std::vector<std::string> titles;
    for (const MapPlace& p : ReadOfficeList(path)) titles.push_back(p.title);
    EXPECT_EQ(titles, c.titles) << c.name;
  }
  const std::vector<MapPlace> one = ParseOfficeList(R"([{"pathname":"甲","pointx":"116.5","pointy":39.25,"subtitle":"乙"}])", "t");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].longitude, 116.5);
  EXPECT_EQ(one[0].latitude, 39.25);
  EXPECT_EQ(one[0].subtitle, "乙");
  // Store rows go by the same rule.
  EXPECT_EQ(PlaceFromRow({{"pathname", "甲"}, {"pointx", "1.16397e2"}, {"pointy", "39.9"}})->longitude, 116.397);
  EXPECT_FALSE(PlaceFromRow({{"pathname", "甲"}, {"pointx", "116.4"}, {"pointy", "91"}}));

  // The stored form: plain decimal text that reads back the same.
  for (double v : {116.397, 1e-05, -0.5, 180.0, 5e-324, 39.915168})
    EXPECT_EQ(PlaceCoordinate(CoordinateText(v)), v) << CoordinateText(v);
  EXPECT_EQ(CoordinateText(1e-05), "0.00001");
  EXPECT_EQ(CoordinateText(116.397), "116.397");
}

TEST_F(MapScreensTest, OfficeModesPinEveryPlacePurpleWithoutRecentring) {
  Launch();
  const CLLocationCoordinate2D initial = keeper->centerCoordinate();
  const nlohmann::json issuing = BundleList("mapBanZheng"), renewal = BundleList("xuzheng");
  struct Case {
    std::string type, title;
    float zoom;
    const nlohmann::json* list;
  };
  const Case cases[] = {{"1", "办证地点", 10, &issuing},
                        {"2", "续证地点", 11, &renewal},
                        {"x", "办证地点", 10, &issuing},
                        {"", "办证地点", 10, &issuing}};
  for (const Case& c : cases) {
    SCOPED_TRACE("mode \"" + c.type + "\"");
    auto s = Offices(c.type);
    EXPECT_EQ(s->navigationItem().title(), c.title);
    EXPECT_FLOAT_EQ(s->mapViewUI()->zoomLevel(), c.zoom);
    std::vector<std::string> want;
    for (const auto& e : *c.list) want.push_back(e.at("pathname").get<std::string>());
    EXPECT_EQ(Titles(*s), want);
    env.host->advance(1.0);
    // Pins in view have their views; each is the screen's purple pin.
    size_t shown = 0;
    for (const auto& a : s->mapViewUI()->annotations()) {
      auto pin = std::dynamic_pointer_cast<ZMKPinAnnotationView>(s->mapViewUI()->viewForAnnotation(a));
      if (!pin) continue;
      ++shown;
      EXPECT_EQ(pin->pinColor(), ZMKPinAnnotationView::kPinColorPurple);
      EXPECT_TRUE(pin->animatesDrop());
      EXPECT_FALSE(pin->isDraggable());
      EXPECT_EQ(pin->reuseIdentifier().value_or(""), "renameMark");
    }
    EXPECT_GE(shown, 3u);
    // Every office gets a pin view of its own, the last one kept.
    const auto& list = s->mapViewUI()->annotations();
    auto v1 = s->viewForAnnotation(s->mapViewUI().get(), list.front());
    auto v2 = s->viewForAnnotation(s->mapViewUI().get(), list.back());
    EXPECT_NE(v1, v2);
    EXPECT_EQ(s->newAnnotation(), v2);
    EXPECT_EQ(v2->annotation(), list.back());
    const CLLocationCoordinate2D c0 = s->mapViewUI()->centerCoordinate();
    EXPECT_NEAR(c0.latitude, initial.latitude, 1e-9);
    EXPECT_NEAR(c0.longitude, initial.longitude, 1e-9);
    Back();
  }

  // One point of the store: its name, no subtitle, no navigation title.
  auto s = std::make_shared<BanZhengViewController>();
  s->setPointType("select");
  s->setSelectData({{"pathname", "我家"}, {"pointx", "116.5"}, {"pointy", "40.5"}});
  Push(s);
  ASSERT_EQ(s->mapViewUI()->annotations().size(), 1u);
  const std::shared_ptr<ZMKAnnotation> a = s->mapViewUI()->annotations()[0];
  EXPECT_EQ(a->title().value_or(""), "我家");
  EXPECT_FALSE(a->subtitle().has_value());
  EXPECT_DOUBLE_EQ(a->coordinate().longitude, 116.5);
  EXPECT_DOUBLE_EQ(a->coordinate().latitude, 40.5);
  EXPECT_EQ(s->navigationItem().title(), "");
  EXPECT_FLOAT_EQ(s->mapViewUI()->zoomLevel(), 10);
  EXPECT_NEAR(s->mapViewUI()->centerCoordinate().latitude, initial.latitude, 1e-9);
  Back();
  // A row without numeric coordinates: no pin, no crash.
  s = std::make_shared<BanZhengViewController>();
  s->setPointType("select");
  s->setSelectData({{"pathname", "坏"}, {"pointx", "abc"}});
  Push(s);
  EXPECT_TRUE(s->mapViewUI()->annotations().empty());
}

TEST_F(MapScreensTest, StripLayoutAndButtonStates) {
  Launch();
  auto offices = Offices("1");
  auto marks = std::make_shared<MapViewController>();
  for (PinMapScreen* s : std::vector<PinMapScreen*>{offices.get(), marks.get()}) {
    const bool isMarks = s == marks.get();
    SCOPED_TRACE(isMarks ? "marked points" : "offices");
    if (isMarks) {
      Back();
      Push(marks);
    }
    EXPECT_EQ(s->mapViewUI()->frame(), CGRectMake(0, 60, 375, 587));
    EXPECT_TRUE(s->mapViewUI()->showMapScaleBar());
    EXPECT_EQ(s->mapViewUI()->mapScaleBarPosition(), CGPointMake(10, 30));
    EXPECT_EQ(s->strip()->frame(), CGRectMake(0, isMarks ? 577 : 567, 375, 30));
    EXPECT_EQ(s->strip()->superview(), s->view());
    EXPECT_EQ(s->view()->subviews().back().get(), isMarks ? static_cast<UIView*>(marks->typeBtn()) : s->strip());
    const UIColor grey(60 / 255.0, 60 / 255.0, 60 / 255.0, 1);
    struct Want {
      UIButton* b;
      const char* title;
      double x;
      bool enabled;
      UIColor background, titleColour;
    } want[] = {{s->lukuangBtn(), "显路况", 5, true, UIColor(1, 0, 0, 1), UIColor::whiteColor()},
                {s->startBtn(), " 定位 ", 79, true, UIColor::whiteColor(), grey},
                {s->stopBtn(), " 停止 ", 153, false, UIColor::whiteColor(), grey},
                {s->followingBtn(), " 跟随 ", 227, false, UIColor::whiteColor(), grey},
                {s->followHeadBtn(), " 罗盘 ", 301, false, UIColor::whiteColor(), grey}};
    for (const Want& w : want) {
      SCOPED_TRACE(w.title);
      EXPECT_EQ(w.b->frame(), CGRectMake(w.x, 0, 69, 30));
      EXPECT_EQ(w.b->titleForState(UIControlStateNormal), w.title);
      EXPECT_EQ(w.b->isEnabled(), w.enabled);
      EXPECT_DOUBLE_EQ(w.b->alpha(), w.enabled ? 1 : 0.6);
      EXPECT_TRUE(SameColour(w.b->backgroundColor(), w.background));
      EXPECT_TRUE(SameColour(w.b->titleColorForState(UIControlStateNormal), w.titleColour));
      EXPECT_EQ(w.b->layer().cornerRadius(), 6);
      EXPECT_EQ(w.b->layer().borderWidth(), 1);
      EXPECT_TRUE(w.b->layer().masksToBounds());
      EXPECT_TRUE(SameColour(w.b->layer().borderColor(), UIColor(200 / 255.0, 200 / 255.0, 200 / 255.0, 1)));
      EXPECT_EQ(w.b->titleFont()->pointSize(), 16);
    }
    // Traffic: on with a white button, then off in the lighter red.
    Press(s->lukuangBtn());
    EXPECT_TRUE(s->mapViewUI()->isTrafficEnabled());
    EXPECT_EQ(s->lukuangBtn()->titleForState(UIControlStateNormal), "关路况");
    EXPECT_TRUE(SameColour(s->lukuangBtn()->backgroundColor(), UIColor::whiteColor()));
    EXPECT_TRUE(SameColour(s->lukuangBtn()->titleColorForState(UIControlStateNormal), UIColor(0.3, 0.3, 0.3, 1)));
    Press(s->lukuangBtn());
    EXPECT_FALSE(s->mapViewUI()->isTrafficEnabled());
    EXPECT_EQ(s->lukuangBtn()->titleForState(UIControlStateNormal), "显路况");
    EXPECT_TRUE(SameColour(s->lukuangBtn()->backgroundColor(), UIColor(1, 0.2, 0.2, 1)));
    EXPECT_TRUE(SameColour(s->lukuangBtn()->titleColorForState(UIControlStateNormal), UIColor::whiteColor()));
  }
  // The group button and the bar buttons of the marked-points screen.
  UIButton* type = marks->typeBtn();
  EXPECT_EQ(type->frame(), CGRectMake(5, 542, 69, 30));
  EXPECT_EQ(type->titleForState(UIControlStateNormal), " 类型 ");
  EXPECT_TRUE(SameColour(type->backgroundColor(), UIColor(1, 0, 0, 1)));
  EXPECT_TRUE(SameColour(type->titleColorForState(UIControlStateNormal), UIColor::whiteColor()));
  EXPECT_EQ(marks->navigationItem().title(), "地图标记");
  EXPECT_FLOAT_EQ(marks->mapViewUI()->zoomLevel(), 13);
  for (const auto& [item, title] : {std::pair{marks->navigationItem().leftBarButtonItem(), "导入数据"},
                                    std::pair{marks->navigationItem().rightBarButtonItem(), "刷新"}}) {
    ASSERT_TRUE(item && item->customView()) << title;
    auto* b = dynamic_cast<UIButton*>(item->customView().get());
    ASSERT_NE(b, nullptr) << title;
    EXPECT_EQ(b->titleForState(UIControlStateNormal), title);
    EXPECT_EQ(b->frame().size, CGSizeMake(80, 30));
    EXPECT_TRUE(SameColour(b->titleColorForState(UIControlStateNormal), UIColor(1, 0, 0, 1)));
  }
  // "导入数据" pushes the import screen.
  dynamic_cast<UIButton*>(marks->navigationItem().leftBarButtonItem()->customView().get())
      ->sendActionsForControlEvents(UIControlEventTouchUpInside);
  env.host->advance(0.6);
  EXPECT_NE(dynamic_cast<ImportDataTableViewController*>(env.nav->topViewController()), nullptr);
}

// Both screens locate the same way; they differ in when permission is asked
// and whether headings are logged.
TEST_F(MapScreensTest, LocatingFollowsTheFeedUntilStoppedOrLeft) {
  Feed("fix 39.9087 116.3975 accuracy=20 course=90\nheading 80 true=90\nwait 1500\n"
       "fix 39.9087 116.3990 accuracy=20 course=90\nheading 81 true=91\nwait 1500\nerror 0\nwait 1500\n"
       "fix 39.9087 116.4005 accuracy=20 course=90\nheading 82 true=92\n"
       "wait 3000\nfix 39.9087 116.4020\nheading 83 true=93\n");
  Launch();
  struct Case {
    bool marks;
    size_t requestsBeforeStart;
  } cases[] = {{false, 2}, {true, 0}};
  // How many permission requests were made when the service started.
  std::optional<size_t> atStart;
  SystemLog::Sink previous = SystemLog::SetSink(nullptr);
  SystemLog::SetSink([&](const std::string& line) {
    if (line == "start locate") atStart = LocationSimulator::shared().journal().size();
    previous(line);
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marks ? "marked points" : "offices");
    LocationSimulator::shared().reset();
    env.log.clear();
    std::shared_ptr<PinMapScreen> s;
    if (c.marks) {
      s = std::make_shared<MapViewController>();
      Push(s);
    } else {
      s = Offices("1");
    }
    // Only " 定位 " starts the service.
    env.host->advance(2);
    EXPECT_FALSE(s->locService()->isLocationing());
    EXPECT_TRUE(Asked().empty());
    EXPECT_EQ(Logged("start locate"), 0u);

    atStart.reset();
    Press(s->startBtn());
    EXPECT_TRUE(s->locService()->isLocationing());
    EXPECT_EQ(atStart, c.requestsBeforeStart);
    EXPECT_EQ(Asked(), (std::vector<std::string>{"always", "whenInUse"}));
    ASSERT_NE(s->locationManager(), nullptr);
    EXPECT_EQ(s->locationManager()->requestedAuthorizations(), (std::vector<int>{1, 2}));
    EXPECT_EQ(s->mapViewUI()->userTrackingMode(), 1);
    EXPECT_TRUE(s->mapViewUI()->showsUserLocation());
    EXPECT_FALSE(s->startBtn()->isEnabled());
    EXPECT_DOUBLE_EQ(s->startBtn()->alpha(), 0.6);
    for (UIButton* b : {s->stopBtn(), s->followingBtn(), s->followHeadBtn()}) {
      EXPECT_TRUE(b->isEnabled());
      EXPECT_DOUBLE_EQ(b->alpha(), 1);
    }
    EXPECT_EQ(Logged("start locate"), 1u);
    Press(s->followHeadBtn());
    EXPECT_EQ(s->mapViewUI()->userTrackingMode(), 2);
    Press(s->followingBtn());
    EXPECT_EQ(s->mapViewUI()->userTrackingMode(), 1);

    // The fixes reach the map; the error is logged and changes no button.
    env.host->advance(5);
    EXPECT_FLOAT_EQ(s->mapViewUI()->zoomLevel(), 15);  // animated there
    ASSERT_TRUE(s->mapViewUI()->userLocationAnnotation());
    EXPECT_TRUE(env.logged("Error Domain=kCLErrorDomain Code=0"));
    EXPECT_TRUE(env.logged("location error"));
    EXPECT_FALSE(s->startBtn()->isEnabled());
    EXPECT_TRUE(s->stopBtn()->isEnabled());
    if (c.marks) {
      EXPECT_EQ(Logged("heading is "), 0u);
    } else {
      EXPECT_GE(Logged("heading is "), 2u);
    }

    if (!c.marks) {
      // Leaving the screen does not stop the service; its updates no
      // longer reach the screen.
      const size_t headings = Logged("heading is ");
      Back();
      EXPECT_TRUE(s->locService()->isLocationing());
      env.host->advance(4);
      EXPECT_EQ(Logged("heading is "), headings);
      s->locService()->stopUserLocationService();
      env.host->advance(3);
      continue;
    }
    Press(s->stopBtn());
    EXPECT_FALSE(s->locService()->isLocationing());
    EXPECT_FALSE(s->mapViewUI()->showsUserLocation());
    EXPECT_TRUE(s->startBtn()->isEnabled());
    EXPECT_DOUBLE_EQ(s->startBtn()->alpha(), 1);
    for (UIButton* b : {s->stopBtn(), s->followingBtn(), s->followHeadBtn()}) {
      EXPECT_FALSE(b->isEnabled());
      EXPECT_DOUBLE_EQ(b->alpha(), 0.6);
    }
    EXPECT_EQ(Logged("stop locate"), 1u);
    Back();
  }
  SystemLog::SetSink(previous);
}

// " 定位 " from the offices' start levels shows the accuracy circle at its
// size; zoomed out until it is 0 points wide and back in, it shows again,
// with no touch of the map.
TEST_F(MapScreensTest, TheAccuracyCircleShowsAtItsSizeAfterLocatingAndAfterBeingZeroWide) {
  Feed("fix 39.9087 116.3975 accuracy=300\n");
  Launch();
  const double scale = 2;
  // The circle's outline colour, opaque and 1.6 points wide.
  const auto outline = [](const uint8_t* p) {
    const uint8_t want[3] = {118, 162, 219};
    return probe::Diff(p, want) <= 24;
  };
  // The circle drawn 600 metres across on the ground, as the map shows it now.
  const auto expectCircle = [&](PinMapScreen& s, const char* when) {
    SCOPED_TRACE(when);
    ASSERT_TRUE(s.mapViewUI()->userLocationAnnotation());
    // Where the map puts the fix (the service shifts it onto the map's datum).
    const CLLocationCoordinate2D fix = s.mapViewUI()->userLocationAnnotation()->coordinate();
    const double degrees = 300 / (6371000 * M_PI / 180 * std::cos(fix.latitude * M_PI / 180));
    const UIView* window = &env.host->window();
    const CGPoint west = s.mapViewUI()->convertCoordinateToPoint({fix.latitude, fix.longitude - degrees}, window);
    const CGPoint east = s.mapViewUI()->convertCoordinateToPoint({fix.latitude, fix.longitude + degrees}, window);
    const CGPoint centre = s.mapViewUI()->convertCoordinateToPoint(fix, window);
    const double diameter = east.x - west.x;
    ASSERT_GT(diameter, 20);
    // Across the row through the position: the outline's outermost pixels.
    const PixelImage shot = env.host->screenshot();
    const int y = int(centre.y * scale);
    int left = -1, right = -1;
    for (int x = std::max(0, int((centre.x - diameter) * scale));
         x < std::min(shot.width, int((centre.x + diameter) * scale)); ++x)
      if (outline(shot.at(x, y))) {
        if (left < 0) left = x;
        right = x;
      }
    ASSERT_GE(left, 0) << "no circle";
    // The outline runs 2 points inside the circle's frame.
    EXPECT_NEAR((right - left + 1) / scale, diameter - 2.4, 4) << "circle from " << left << " to " << right << " px";
  };
  for (const char* type : {"1", "2"}) {
    SCOPED_TRACE(std::string("offices ") + type);
    auto s = Offices(type);
    ASSERT_LE(s->mapViewUI()->zoomLevel(), 11);
    Press(s->startBtn());
    env.host->advance(3);
    ASSERT_FLOAT_EQ(s->mapViewUI()->zoomLevel(), 15);
    expectCircle(*s, "after locating");
    s->mapViewUI()->setZoomLevel(8);
    env.host->advance(3);
    ASSERT_TRUE(s->mapViewUI()->accuracyCircleView());
    ASSERT_EQ(s->mapViewUI()->accuracyCircleView()->bounds().size.width, 0);
    s->mapViewUI()->setZoomLevel(15);
    env.host->advance(3);
    expectCircle(*s, "zoomed out and in again");
    Press(s->stopBtn());
    Back();
  }
}

TEST_F(MapScreensTest, MarkedPointsByGroupAndReload) {
  Launch();
  auto exec = [&](const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(env.store().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
  };
  const std::vector<PointRow> all = *sqliteModel().selectBySql(PointSql::SelectAll(), "favpoints", false);
  const std::vector<PointRow> groups = *sqliteModel().selectBySql(PointSql::GroupByType(), "favpoints", true);
  ASSERT_GE(groups.size(), 2u);

  auto s = std::make_shared<MapViewController>();
  Push(s);
  std::vector<std::string> names;
  for (const PointRow& r : all) names.push_back(Field(r, "pathname"));
  EXPECT_EQ(Titles(*s), names);
  for (const auto& a : s->mapViewUI()->annotations()) EXPECT_FALSE(a->subtitle().has_value());

  // The sheet: "显示全部", "取消", then each group's name in GROUP BY order.
  auto sheetTitles = [&] {
    s->selectType();
    std::vector<std::string> t;
    for (int i = 0; i < s->typeSheet()->numberOfButtons(); ++i) t.push_back(s->typeSheet()->buttonTitleAtIndex(i));
    return t;
  };
  std::vector<std::string> want{"显示全部", "取消"};
  for (const PointRow& g : groups) want.push_back(Field(g, "typename"));
  EXPECT_EQ(sheetTitles(), want);
  EXPECT_EQ(s->typeSheet()->tag(), 1003);

  // A group: only its points; index 1 changes nothing; index 0 all again.
  const std::string chosenType = Field(groups[1], "type");
  s->typeSheet()->tapButtonAtIndex(3);
  env.host->advance(0.5);
  EXPECT_EQ(s->nowType().value_or(""), chosenType);
  std::vector<std::string> ofGroup;
  for (const PointRow& r : all)
    if (Field(r, "type") == chosenType) ofGroup.push_back(Field(r, "pathname"));
  EXPECT_FALSE(ofGroup.empty());
  EXPECT_EQ(Titles(*s), ofGroup);
  sheetTitles();
  s->typeSheet()->tapButtonAtIndex(1);
  env.host->advance(0.5);
  EXPECT_EQ(Titles(*s), ofGroup);
  sheetTitles();
  s->typeSheet()->tapButtonAtIndex(0);
  env.host->advance(0.5);
  EXPECT_FALSE(s->nowType().has_value());
  EXPECT_EQ(Titles(*s), names);

  // Added elsewhere: a point of a new group under the name of the first
  // group shows only after "刷新"; its button filters to the first group.
  ASSERT_TRUE(sqliteModel().execSql(PointSql::InsertImported("新点", "116.41", "39.91", "77", Field(groups[0], "typename"))));
  EXPECT_EQ(Titles(*s).size(), names.size());
  dynamic_cast<UIButton*>(s->navigationItem().rightBarButtonItem()->customView().get())
      ->sendActionsForControlEvents(UIControlEventTouchUpInside);
  EXPECT_EQ(Titles(*s).size(), names.size() + 1);
  EXPECT_EQ(Titles(*s).back(), "新点");
  const std::vector<std::string> titles = sheetTitles();
  ASSERT_EQ(titles.size(), want.size() + 1);
  EXPECT_EQ(titles.back(), Field(groups[0], "typename"));
  s->typeSheet()->tapButtonAtIndex(int(titles.size()) - 1);
  env.host->advance(0.5);
  EXPECT_EQ(s->nowType().value_or(""), Field(groups[0], "type"));

  // An empty store: no pins, only the two fixed buttons.
  exec("DELETE FROM favpoints");
  s->reloadMap();
  EXPECT_TRUE(s->mapViewUI()->annotations().empty());
  EXPECT_EQ(sheetTitles(), (std::vector<std::string>{"显示全部", "取消"}));
  s->typeSheet()->tapButtonAtIndex(0);
  env.host->advance(0.5);
  // No store at all: the same, no crash.
  std::filesystem::remove(env.store());
  s->reloadMap();
  EXPECT_TRUE(s->mapViewUI()->annotations().empty());
  EXPECT_EQ(sheetTitles(), (std::vector<std::string>{"显示全部", "取消"}));
}

// At level 17 centred on each office, the pin's point is the office mark's
// point in the tiles (the lists hold coordinates in the map view's system),
// and the pin is drawn with its tip there.
TEST_F(MapScreensTest, PinsStandOnTheOfficesMarks) {
  mapdata::Dataset beijing;
  std::string why;
  ASSERT_TRUE(beijing.Load(ZERVA_BEIJING_DATA_DIR, &why)) << why;
  Launch();
  for (const char* type : {"1", "2"}) {
    auto s = Offices(type);
    ASSERT_FALSE(s->pointsArr().empty());
    for (const auto& a : s->pointsArr()) {
      const std::string name = a->title().value_or("");
      SCOPED_TRACE(name);
      const mapdata::Feature* office = nullptr;
      for (const mapdata::Feature& f : beijing.features())
        if (f.name == name && f.kind == mapdata::Kind::Point) office = &f;
      ASSERT_NE(office, nullptr);
      s->mapViewUI()->setCenterCoordinate(a->coordinate());
      s->mapViewUI()->setZoomLevel(17);
      // Conversions answer for the status set; the picture shows it once the
      // move's animation is over.
      env.host->advance(1.0);
      const CGPoint pin = s->mapViewUI()->convertCoordinateToPoint(a->coordinate(), s->mapViewUI().get());
      const CGPoint mark = s->mapViewUI()->engineHost()->geoPointToScrpt(ZMPoint{office->point.x, office->point.y});
      EXPECT_LE(std::hypot(pin.x - mark.x, pin.y - mark.y), 2.0)
          << "pin " << pin.x << "," << pin.y << " mark " << mark.x << "," << mark.y;
      // And the pin is drawn standing there, its tip on the point.
      env.host->frame(true);
      const std::string drawn = probe::PinStandsOn(
          env.host->screenshot(), s->mapViewUI()->convertPointToView(pin, nullptr), env.host->scale());
      EXPECT_EQ(drawn, "");
    }
    Back();
  }
}
