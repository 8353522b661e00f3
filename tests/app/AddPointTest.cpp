// Adding a point and the point lists, in the launched app over the local map
// service (tiles and geocoding from the Beijing data set on the loopback
// server). Screens are driven as a user would where it matters (typing,
// Return, a drag through the window); screenshots are compared with their
// expected pictures and probed.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>

#include "app/AddPointViewController.h"
#include "app/BanZhengViewController.h"
#include "app/EditPointTableViewController.h"
#include "app/MapViewController.h"
#include "app/MyPointTableViewController.h"
#include "app/RootTableViewController.h"
#include "app/TypeListTableViewController.h"
#include "engine/map/core/geometry/CoordSystems.h"
#include "engine/map/search/SearchControl.h"
#include "platform/ui/ScreenHost.h"
#include "platform/ui/UIAlertView.h"
#include "sdk/map/MapView.h"
#include "tests/app/AppTestEnv.h"
#include "tests/app/ScreenProbes.h"
#include "tests/support/ImageCompare.h"
#include "tools/mapdata/dataset/Dataset.h"
#include "tools/testserver/TestServer.h"
#include "tools/testserver/mapservice/GeocodeRoutes.h"
#include "tools/testserver/mapservice/MapService.h"

namespace {

std::string Fixture(const std::string& name) { return std::string(ZERVA_FIXTURES) + "/app/" + name; }

std::string Degrees(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", v);
  return text;
}

bool Near(const uint8_t* p, int r, int g, int b, int tol) {
  return std::abs(p[0] - r) <= tol && std::abs(p[1] - g) <= tol && std::abs(p[2] - b) <= tol;
}
bool SameRect(const CGRect& a, const CGRect& b) {
  return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width &&
         a.size.height == b.size.height;
}
// The top edge as shown now (the frame itself moves at once in an animation).
double ShownTop(UIView* v) {
  const CALayerValues p = v->layer().presentation();
  return p.position.y - p.bounds.size.height / 2;
}


std::vector<std::string> Notices() {
  std::vector<std::string> out;
  for (UIAlertView* a : UIAlertView::visibleAlerts()) out.push_back(a->title() + a->message());
  return out;
}

// Runs one statement on the store outside the app (fixtures: rows, triggers).
void Exec(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  const std::string why = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(SQLITE_OK, rc) << why;
}

std::vector<PointRow> Rows(const std::string& where = "") {
  sqliteModel store;
  PointSql sql = PointSql::SelectAll();
  sql.text += where;
  return store.selectBySql(sql, "favpoints", true).value_or(std::vector<PointRow>());
}

class AddPointTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    beijing_ = new mapdata::Dataset;
    std::string why;
    if (beijing_->Load(ZERVA_BEIJING_DATA_DIR, &why)) index_ = std::make_shared<mapservice::GeocodeIndex>(*beijing_);
  }
  static void TearDownTestSuite() {
    index_.reset();
    delete beijing_;
  }

  void SetUp() override {
    ASSERT_TRUE(index_);
    std::string why;
    ASSERT_TRUE(service.Load(ZERVA_MAP_DATA_DIR, &why)) << why;
    service.Attach(server);
    mapservice::MountGeocodeRoutes(server, index_);
    ASSERT_TRUE(server.Start());
    PlatformSettings s = Settings::Get();
    s.mapServiceHost = "http://" + server.HostPort();
    s.rangeProxyHost = s.trafficHost = s.placeApiHost = s.suggestionHost = s.mapServiceHost;
    Settings::Set(s);
    env.Launch();
  }
  void TearDown() override {
    // The engine sleeps on the clock while it shuts down.
    env.clock.SetAutoAdvance(true);
    env.Quit();
    server.Stop();
  }

  // Real time passes while the service answers; the test clock steps.
  bool WaitFor(const std::function<bool()>& done, double seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      env.host->advance(0.05);
    }
    return true;
  }

  void Open(int homeRow) {
    auto* root = dynamic_cast<RootTableViewController*>(env.nav->viewControllers().front().get());
    ASSERT_TRUE(root);
    root->didSelectRowAtIndexPath(root->tableView(), NSIndexPath::indexPathForRow(homeRow, 0));
    env.host->advance(0.6);
  }
  template <class T>
  T* Top() const {
    return dynamic_cast<T*>(env.nav->topViewController());
  }

  void Type(UISearchBar* bar, const std::string& text) {
    bar->becomeFirstResponder();
    bar->searchField()->insertText(text);
  }
  // Return in the search bar; waits for the answer (a pin more or a notice).
  bool Search(AddPointViewController& s, const std::string& text) {
    const size_t pins = s.pointsArr().size();
    s.searchBarUI()->setText("");
    Type(s.searchBarUI(), text);
    s.searchBarUI()->searchField()->insertText("\n");
    return WaitFor([&] { return s.pointsArr().size() > pins || !UIAlertView::visibleAlerts().empty(); });
  }
  void CloseNotices() { env.host->advance(1.3); }
  // The last map control, going, waits for the data thread on the test clock.
  void PopLastMap() {
    env.clock.SetAutoAdvance(true);
    env.nav->popViewControllerAnimated(false);
    env.clock.SetAutoAdvance(false);
  }

  bool Settled(AddPointViewController& s) {
    // Tiles come in over a few frames; two frames without a request left.
    (void)s;
    const size_t before = server.Requests().size();
    env.host->advance(0.3);
    return server.Requests().size() == before;
  }

  const mapdata::Feature* Named(const std::string& name) const {
    for (const mapdata::Feature& f : beijing_->features())
      if (f.name == name && f.kind == mapdata::Kind::Point) return &f;
    return nullptr;
  }

  static mapdata::Dataset* beijing_;
  static std::shared_ptr<mapservice::GeocodeIndex> index_;
  AppTestEnv env;
  mapservice::MapService service;
  testserver::TestServer server;
};
mapdata::Dataset* AddPointTest::beijing_ = nullptr;
std::shared_ptr<mapservice::GeocodeIndex> AddPointTest::index_;

TEST_F(AddPointTest, LayoutBeforeAnySearchAndThePanelsGlide) {
  Open(3);
  auto* s = Top<AddPointViewController>();
  ASSERT_TRUE(s);
  EXPECT_EQ("添加标注", s->navigationItem().title());
  EXPECT_EQ("我的标记", s->myPointButton()->currentTitle());
  struct Frame {
    const char* what;
    CGRect got, want;
  } frames[] = {{"strip", s->topView()->frame(), CGRectMake(0, 64, 375, 40)},
                {"map", s->mapViewUI()->frame(), CGRectMake(0, 104, 375, 463)},
                {"panel", s->bottomUIView()->frame(), CGRectMake(-1, 527, 377, 100)},
                {"dimming", s->bgButton()->frame(), CGRectMake(0, 104, 375, 563)}};
  for (const Frame& f : frames) EXPECT_TRUE(SameRect(f.got, f.want)) << f.what;
  EXPECT_EQ("天安门", s->searchBarUI()->placeholder());
  EXPECT_EQ("天安门", s->nameValueTextField()->text());
  EXPECT_EQ("116.403875", s->xValueLabel()->text());
  EXPECT_EQ("39.915168", s->yValueLabel()->text());
  EXPECT_FLOAT_EQ(13, s->mapViewUI()->zoomLevel());
  EXPECT_TRUE(s->bgButton()->isHidden());
  EXPECT_DOUBLE_EQ(0.3, s->bgButton()->alpha());
  EXPECT_TRUE(s->mapViewUI()->showsUserLocation());

  // Typing shows the dimming layer and copies each change into the name.
  Type(s->searchBarUI(), "北京");
  EXPECT_FALSE(s->bgButton()->isHidden());
  EXPECT_EQ("北京", s->nameValueTextField()->text());
  s->searchBarUI()->searchField()->insertText("站");
  EXPECT_EQ("北京站", s->nameValueTextField()->text());
  s->bgButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
  EXPECT_TRUE(s->bgButton()->isHidden());
  EXPECT_FALSE(s->searchBarUI()->isFirstResponder());

  // The name field lifts the panel to y 200 within half a second, and puts
  // it at the map's bottom edge when editing ends.
  s->nameValueTextField()->becomeFirstResponder();
  EXPECT_FALSE(s->bgButton()->isHidden());
  env.host->advance(0.55);
  EXPECT_DOUBLE_EQ(200, ShownTop(s->bottomUIView()));
  s->nameValueTextField()->resignFirstResponder();
  env.host->advance(0.55);
  EXPECT_DOUBLE_EQ(567, ShownTop(s->bottomUIView()));
  EXPECT_TRUE(s->bgButton()->isHidden());
}

TEST_F(AddPointTest, SearchPinsTheMarkAndAddStoresItThenADragMovesIt) {
  Open(3);
  auto* s = Top<AddPointViewController>();
  ASSERT_TRUE(s);
  server.ClearLog();
  ASSERT_TRUE(Search(*s, "天安门"));
  ASSERT_TRUE(UIAlertView::visibleAlerts().empty()) << Notices().front();
  bool gc = false;
  for (const testserver::Request& r : server.Requests()) gc |= r.query.find("qt=gc") != std::string::npos;
  EXPECT_TRUE(gc);

  ASSERT_EQ(1u, s->pointsArr().size());
  const CLLocationCoordinate2D found = s->pointsArr()[0]->coordinate();
  EXPECT_EQ(Degrees(found.longitude), s->xValueLabel()->text());
  EXPECT_EQ(Degrees(found.latitude), s->yValueLabel()->text());
  EXPECT_EQ("天安门", s->nameValueTextField()->text());
  EXPECT_NEAR(found.latitude, s->mapViewUI()->centerCoordinate().latitude, 1e-6);
  EXPECT_NEAR(found.longitude, s->mapViewUI()->centerCoordinate().longitude, 1e-6);
  auto* pin = dynamic_cast<ZMKPinAnnotationView*>(s->newAnnotation());
  ASSERT_TRUE(pin);
  EXPECT_EQ(ZMKPinAnnotationView::kPinColorPurple, pin->pinColor());
  EXPECT_TRUE(pin->isDraggable());
  EXPECT_EQ(AddPointViewController::kPinReuseId, pin->reuseIdentifier().value_or(""));

  // The stored texts stand on the mark of the data set's 天安门.
  const mapdata::Feature* mark = Named("天安门");
  ASSERT_TRUE(mark);
  const _zerva_vi::_VDPoint mc =
      _zerva_vi::LLToMercator({std::stod(s->xValueLabel()->text()), std::stod(s->yValueLabel()->text())});
  EXPECT_LT(std::hypot(mc.x - mark->point.x, mc.y - mark->point.y), 8.0);

  // The screenshot at level 17: the purple pin on the mark.
  s->mapViewUI()->setZoomLevel(17);
  ASSERT_TRUE(WaitFor([&] { return Settled(*s); }));
  env.host->advance(1.5);  // the pin's drop
  const PixelImage shot = env.host->screenshot();
  // The map is centred on the place found: the pin's foot stands mid-map.
  const CGRect mapFrame = s->mapViewUI()->frame();
  const CGPoint at = CGPointMake(mapFrame.origin.x + mapFrame.size.width / 2, mapFrame.origin.y + mapFrame.size.height / 2);
  EXPECT_EQ("", probe::PinStandsOn(shot, at, 2)) << "the pin at " << at.x << "," << at.y;
  EXPECT_TRUE(Near(shot.at(2 * 300, 2 * 600), 255, 255, 255, 4)) << "the panel";
  const ImageMatch m = CompareWithExpectedPNG(shot, Fixture("addpoint_found.png"), {24, 0.01});
  EXPECT_TRUE(m.matches) << m.message;

  // "添加" stores the texts with the seed's defaults.
  const size_t seed = Rows().size();
  s->addButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
  EXPECT_EQ((std::vector<std::string>{"提示:添加成功"}), Notices());
  env.host->advance(1.1);
  EXPECT_EQ(1u, UIAlertView::visibleAlerts().size());
  env.host->advance(0.2);
  EXPECT_TRUE(UIAlertView::visibleAlerts().empty());
  std::vector<PointRow> added = Rows(" WHERE id > " + std::to_string(seed));
  ASSERT_EQ(1u, added.size());
  EXPECT_EQ("天安门", added[0]["pathname"]);
  EXPECT_EQ(s->xValueLabel()->text(), added[0]["pointx"]);
  EXPECT_EQ(s->yValueLabel()->text(), added[0]["pointy"]);
  EXPECT_EQ("0", added[0]["type"]);
  EXPECT_EQ("我的标记", added[0]["typename"]);

  // A drag through the window: the labels take the pin's foot, 50 points
  // above the finger's last point; the name stays.
  s->mapViewUI()->setZoomLevel(15);
  env.host->advance(0.2);
  const CGRect f = pin->frame();
  const CGPoint on =
      pin->superview()->convertPointToView(CGPointMake(f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2), nullptr);
  UIWindow* window = &env.host->window();
  window->touchDown(1, on);
  window->touchMove(1, CGPointMake(on.x + 12, on.y));
  window->touchMove(1, CGPointMake(on.x + 40, on.y + 30));
  window->touchUp(1, CGPointMake(on.x + 40, on.y + 30));
  EXPECT_EQ(4u, pin->dragState());
  const CLLocationCoordinate2D dragged = s->pointsArr()[0]->coordinate();
  EXPECT_NE(Degrees(found.latitude), Degrees(dragged.latitude));
  EXPECT_EQ(Degrees(dragged.longitude), s->xValueLabel()->text());
  EXPECT_EQ(Degrees(dragged.latitude), s->yValueLabel()->text());
  const CGPoint foot = s->mapViewUI()->convertCoordinateToPoint(dragged, nullptr);
  EXPECT_NEAR(on.x + 40, foot.x, 1.5);
  EXPECT_LT(foot.y, on.y + 30);
  EXPECT_EQ("天安门", s->nameValueTextField()->text());
  CloseNotices();
  s->addButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
  added = Rows(" WHERE id > " + std::to_string(seed));
  ASSERT_EQ(2u, added.size());
  EXPECT_EQ(Degrees(dragged.longitude), added[1]["pointx"]);
  EXPECT_EQ(Degrees(dragged.latitude), added[1]["pointy"]);
}

TEST_F(AddPointTest, AnAddedPointIsPinnedOnTheMarksMapAfterItsReload) {
  // The marks map stands below the add screen, loaded before the point is.
  auto marks = std::make_shared<MapViewController>();
  env.nav->pushViewController(marks, false);
  env.host->advance(0.5);
  const size_t before = marks->pointsArr().size();
  auto add = std::make_shared<AddPointViewController>();
  env.nav->pushViewController(add, false);
  env.host->advance(0.6);
  ASSERT_TRUE(Search(*add, "天安门"));
  ASSERT_TRUE(UIAlertView::visibleAlerts().empty()) << Notices().front();
  add->addButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
  EXPECT_EQ((std::vector<std::string>{"提示:添加成功"}), Notices());
  CloseNotices();
  const std::string x = add->xValueLabel()->text(), y = add->yValueLabel()->text();
  env.nav->popViewControllerAnimated(false);
  add.reset();
  env.host->advance(0.5);
  EXPECT_EQ(before, marks->pointsArr().size());  // not before 刷新

  auto* refresh = dynamic_cast<UIButton*>(marks->navigationItem().rightBarButtonItem()->customView().get());
  ASSERT_TRUE(refresh);
  refresh->sendActionsForControlEvents(UIControlEventTouchUpInside);
  env.host->advance(0.5);
  ASSERT_EQ(before + 1, marks->pointsArr().size());
  std::shared_ptr<ZMKAnnotation> pin;
  for (const auto& a : marks->pointsArr())
    if (a->title().value_or("") == "天安门") pin = a;
  ASSERT_TRUE(pin);
  EXPECT_DOUBLE_EQ(std::stod(x), pin->coordinate().longitude);
  EXPECT_DOUBLE_EQ(std::stod(y), pin->coordinate().latitude);
  // At level 17 the pin stands within 2 points of the mark in the tiles.
  const mapdata::Feature* mark = Named("天安门");
  ASSERT_TRUE(mark);
  const auto& map = marks->mapViewUI();
  map->setCenterCoordinate(pin->coordinate());
  map->setZoomLevel(17);
  env.host->advance(0.1);
  const CGPoint at = map->convertCoordinateToPoint(pin->coordinate(), map.get());
  const CGPoint onMark = map->engineHost()->geoPointToScrpt(ZMPoint{mark->point.x, mark->point.y});
  EXPECT_LE(std::hypot(at.x - onMark.x, at.y - onMark.y), 2.0);
  env.host->advance(1.5);  // the pins' drop after the reload
  EXPECT_EQ("", probe::PinStandsOn(env.host->screenshot(), map->convertPointToView(at, nullptr), env.host->scale()));
}

TEST_F(AddPointTest, RefusalsNotFoundAndFailedStoresChangeNothing) {
  Open(3);
  auto* s = Top<AddPointViewController>();
  ASSERT_TRUE(s);
  const size_t seed = Rows().size();

  // An empty search is refused at once; one that finds nothing leaves the
  // fields as they were.
  s->searchBarUI()->becomeFirstResponder();
  s->searchBarUI()->searchField()->insertText("\n");
  EXPECT_EQ((std::vector<std::string>{"提示:搜索失败"}), Notices());
  CloseNotices();
  ASSERT_TRUE(Search(*s, "不存在的地方甲乙丙"));
  EXPECT_EQ((std::vector<std::string>{"提示:抱歉，未找到您要查询的结果"}), Notices());
  EXPECT_TRUE(s->pointsArr().empty());
  EXPECT_EQ("116.403875", s->xValueLabel()->text());
  EXPECT_EQ("39.915168", s->yValueLabel()->text());
  CloseNotices();

  struct Case {
    const char* name;
    const char* x;
    const char* notice;
  } cases[] = {{"", "116.403875", "请输入名称"}, {"某地", "", "请输入坐标"}};
  for (const Case& c : cases) {
    s->nameValueTextField()->setText(c.name);
    s->xValueLabel()->setText(c.x);
    s->addButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
    EXPECT_EQ((std::vector<std::string>{std::string("提示:") + c.notice}), Notices());
    CloseNotices();
  }
  EXPECT_EQ(seed, Rows().size());

  // A quote in the name is stored as typed; twice stores two rows.
  s->nameValueTextField()->setText("O'Brien 北京饭店");
  s->xValueLabel()->setText("116.4");
  for (int i = 0; i < 2; ++i) {
    s->addButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
    CloseNotices();
  }
  const std::vector<PointRow> added = Rows(" WHERE id > " + std::to_string(seed));
  ASSERT_EQ(2u, added.size());
  EXPECT_EQ("O'Brien 北京饭店", added[1].at("pathname"));

  // A store that refuses inserts.
  Exec(env.store(), "CREATE TRIGGER no_insert BEFORE INSERT ON favpoints BEGIN SELECT RAISE(ABORT, 'refused'); END");
  s->addButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
  EXPECT_EQ((std::vector<std::string>{"提示:添加失败"}), Notices());
  EXPECT_EQ(seed + 2, Rows().size());
  CloseNotices();
}

// A place found while the user's flick still carries the map on is shown:
// the map ends centred on it, not where the flick would have coasted.
TEST_F(AddPointTest, APlaceFoundWhileAFlickCoastsIsShown) {
  Open(3);
  auto* s = Top<AddPointViewController>();
  ASSERT_TRUE(s);
  ASSERT_TRUE(WaitFor([&] { return Settled(*s); }));
  ZMKMapView* map = s->mapViewUI();
  const CGRect f = map->frame();
  const CGPoint mid = map->superview()->convertPointToView(
      CGPointMake(f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2), nullptr);
  UIWindow* window = &env.host->window();
  const double t = CACurrentMediaTime();
  window->sendFingers({{1, UITouchPhaseBegan, mid}}, t);
  window->sendFingers({{1, UITouchPhaseMoved, CGPointMake(mid.x - 40, mid.y)}}, t + 0.02);
  window->sendFingers({{1, UITouchPhaseMoved, CGPointMake(mid.x - 90, mid.y + 5)}}, t + 0.04);
  window->sendFingers({{1, UITouchPhaseEnded, CGPointMake(mid.x - 120, mid.y + 8)}}, t + 0.05);
  env.host->advance(0.1);
  ASSERT_TRUE(map->engineHost()->animationIsRunning()) << "no flick";

  auto place = std::make_shared<ZMKGeoCodeResult>();
  place->location = CLLocationCoordinate2DMake(39.9087, 116.3975);
  place->address = std::string("天安门");
  s->onGetGeoCodeResult(nullptr, place, 0);
  env.host->advance(1.5);
  EXPECT_FALSE(map->engineHost()->animationIsRunning());
  EXPECT_NEAR(place->location.latitude, map->centerCoordinate().latitude, 1e-6);
  EXPECT_NEAR(place->location.longitude, map->centerCoordinate().longitude, 1e-6);
}

TEST_F(AddPointTest, SearchesReplaceTheSearchAndALateAnswerIsDropped) {
  Open(3);
  auto* s = Top<AddPointViewController>();
  ASSERT_TRUE(s);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(Search(*s, i % 2 ? "天安门" : "北京站"));
  EXPECT_EQ(20u, s->pointsArr().size());
  // The one pin view serves every place found.
  for (const auto& a : s->pointsArr()) EXPECT_EQ(s->newAnnotation(), s->mapViewUI()->viewForAnnotation(a).get());
  EXPECT_EQ(1, _zerva_framework::CSearchControl::LiveCount());

  // Leaving the screen right after a request: the answer changes nothing.
  s->searchBarUI()->setText("北京站");
  s->initZMKView();
  const std::string before = s->xValueLabel()->text();
  // Held past the pop, as a late answer may find it.
  std::shared_ptr<UIViewController> gone = env.nav->popViewControllerAnimated(false);
  EXPECT_EQ(nullptr, s->searcher()->delegate());
  const size_t asked = server.Requests().size();
  ASSERT_TRUE(WaitFor([&] { return server.Requests().size() > asked; }));
  env.host->advance(0.5);
  EXPECT_EQ(20u, s->pointsArr().size());
  EXPECT_EQ(before, s->xValueLabel()->text());
  // Its map control, the last one, waits for the data thread as it goes.
  env.clock.SetAutoAdvance(true);
  gone.reset();
}

TEST_F(AddPointTest, PointListGroupListAndPicker) {
  // Two groups beside the seed's: type 7 (two rows) and type 0.
  Exec(env.store(), "DELETE FROM favpoints");
  Exec(env.store(),
       "INSERT INTO favpoints(pathname,pointx,pointy,type,typename) VALUES"
       "('天安门','116.403875','39.915168','0','我的标记'),"
       "('北京站','116.4270','39.9030','7','车站'),"
       "('西站','116.3210000','39.8950','7','车站')");
  Open(4);
  auto* list = Top<MyPointTableViewController>();
  ASSERT_TRUE(list);
  EXPECT_EQ("我的标注", list->navigationItem().title());
  EXPECT_EQ("我的分组", list->groupButton()->currentTitle());
  UITableView* table = list->tableView();
  ASSERT_EQ(3, table->numberOfRowsInSection(0));
  const char* texts[] = {"天安门  x:116.403875   y:39.915168", "北京站  x:116.4270   y:39.9030",
                         "西站  x:116.3210000   y:39.8950"};
  for (int row = 0; row < 3; ++row) {
    UITableViewCellRef cell = list->cellForRowAtIndexPath(table, NSIndexPath::indexPathForRow(row, 0));
    EXPECT_EQ(texts[row], cell->textLabel()->text());
    EXPECT_DOUBLE_EQ(60, list->heightForRowAtIndexPath(table, NSIndexPath::indexPathForRow(row, 0)));
  }
  env.host->advance(0.3);
  PixelImage shot = env.host->screenshot();
  // Row 1's background and its inked text in the lists' colours.
  EXPECT_TRUE(Near(shot.at(2 * 360, 2 * (64 + 60 + 5)), 240, 239, 244, 3));
  int inked = 0;
  for (int y = 2 * (64 + 60 + 20); y < 2 * (64 + 60 + 40); ++y)
    for (int x = 2 * 15; x < 2 * 200; ++x) inked += Near(shot.at(x, y), 78, 129, 136, 30);
  EXPECT_GT(inked, 100);
  ImageMatch m = CompareWithExpectedPNG(shot, Fixture("points_list.png"), {16, 0.005});
  EXPECT_TRUE(m.matches) << m.message;

  // A tap opens the point on the office map.
  list->didSelectRowAtIndexPath(table, NSIndexPath::indexPathForRow(1, 0));
  env.host->advance(0.6);
  auto* map = Top<BanZhengViewController>();
  ASSERT_TRUE(map);
  EXPECT_EQ("select", map->pointType());
  EXPECT_EQ("北京站", map->selectData().at("pathname"));
  PopLastMap();

  // A delete the store refuses keeps the row and says so.
  Exec(env.store(), "CREATE TRIGGER no_delete BEFORE DELETE ON favpoints BEGIN SELECT RAISE(ABORT, 'refused'); END");
  list->commitEditingStyle(table, UITableViewCellEditingStyleDelete, NSIndexPath::indexPathForRow(0, 0));
  EXPECT_EQ(3, table->numberOfRowsInSection(0));
  EXPECT_TRUE(env.logged("删除失败"));
  EXPECT_EQ((std::vector<std::string>{"提示:删除失败"}), Notices());
  CloseNotices();
  Exec(env.store(), "DROP TRIGGER no_delete");
  list->commitEditingStyle(table, UITableViewCellEditingStyleDelete, NSIndexPath::indexPathForRow(0, 0));
  EXPECT_TRUE(env.logged("删除成功"));
  EXPECT_EQ(2, table->numberOfRowsInSection(0));
  EXPECT_EQ(2u, Rows().size());

  // Groups: one row per type; a tap lists that type only.
  list->groupButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
  env.host->advance(0.6);
  auto* groups = Top<EditPointTableViewController>();
  ASSERT_TRUE(groups);
  ASSERT_EQ(1, groups->tableView()->numberOfRowsInSection(0));
  EXPECT_EQ("车站",
            groups->cellForRowAtIndexPath(groups->tableView(), NSIndexPath::indexPathForRow(0, 0))->textLabel()->text());
  groups->didSelectRowAtIndexPath(groups->tableView(), NSIndexPath::indexPathForRow(0, 0));
  env.host->advance(0.6);
  auto* typed = Top<MyPointTableViewController>();
  ASSERT_TRUE(typed && typed != list);
  EXPECT_EQ(2, typed->tableView()->numberOfRowsInSection(0));
  // Deleting its last rows one by one leaves an empty table.
  for (int i = 0; i < 2; ++i)
    typed->commitEditingStyle(typed->tableView(), UITableViewCellEditingStyleDelete, NSIndexPath::indexPathForRow(0, 0));
  EXPECT_EQ(0, typed->tableView()->numberOfRowsInSection(0));
  env.nav->popViewControllerAnimated(false);

  // A group's swipe deletes every row of its type, also rows no open list
  // shows; the lists below are not refreshed.
  Exec(env.store(), "INSERT INTO favpoints(pathname,pointx,pointy,type,typename) VALUES"
                    "('甲','1','2','7','车站'),('乙','3','4','7','车站')");
  groups->commitEditingStyle(groups->tableView(), UITableViewCellEditingStyleDelete, NSIndexPath::indexPathForRow(0, 0));
  EXPECT_EQ(0, groups->tableView()->numberOfRowsInSection(0));
  EXPECT_TRUE(Rows(" WHERE type = '7'").empty());
  EXPECT_EQ(2, table->numberOfRowsInSection(0));

  // The picker, presented by the test as no screen does: its table at y 200;
  // a tap dismisses it, then logs the type.
  Exec(env.store(), "INSERT INTO favpoints(pathname,pointx,pointy,type,typename) VALUES('丙','5','6','9','公司')");
  auto picker = std::make_shared<TypeListTableViewController>();
  groups->presentViewController(picker, false);
  env.host->advance(0.6);
  EXPECT_DOUBLE_EQ(200, picker->tableView()->frame().origin.y);
  ASSERT_EQ(1, picker->tableView()->numberOfRowsInSection(0));
  shot = env.host->screenshot();
  EXPECT_TRUE(Near(shot.at(2 * 360, 2 * (200 + 5)), 240, 239, 244, 3));
  m = CompareWithExpectedPNG(shot, Fixture("type_picker.png"), {16, 0.005});
  EXPECT_TRUE(m.matches) << m.message;
  picker->didSelectRowAtIndexPath(picker->tableView(), NSIndexPath::indexPathForRow(0, 0));
  EXPECT_FALSE(env.logged("9"));
  env.host->advance(0.8);
  EXPECT_TRUE(env.logged("9"));
  EXPECT_EQ(nullptr, groups->presentedViewController());
}

// The walk: 增加标记, a search for 天安门, a drag of its pin and 添加; then
// 我的标记, 我的分组 and a group's swipe delete. Each step's screenshot is
// compared with its picture; probes check what it shows.
TEST_F(AddPointTest, WalkAddsAPointThenListsAndDeletesAGroup) {
  // Outlives the add screen: its map is then never the last, whose end
  // waits for the data thread on the test clock.
  std::shared_ptr<ZMKMapView> keeper = ZMKMapView::create(CGRectMake(0, 0, 10, 10));
  auto add = [this] { return Top<AddPointViewController>(); };
  ScreenScript::addVerb("settle", [&](const ScriptCommand&, std::string* error) {
    AddPointViewController* s = add();
    if (!s) return (*error = "no add screen on top", false);
    if (!WaitFor([&] { return Settled(*s); })) return (*error = "the map did not load", false);
    env.host->advance(1.5);  // a pin's drop
    return true;
  });
  ScreenScript::addVerb("waitsearch", [&](const ScriptCommand&, std::string* error) {
    AddPointViewController* s = add();
    if (!s || !WaitFor([&] { return !s->pointsArr().empty() || !UIAlertView::visibleAlerts().empty(); }))
      return (*error = "no answer", false);
    if (s->pointsArr().empty()) return (*error = "notice " + Notices().front(), false);
    return true;
  });
  // The pin's point within 2 points of the mark, the pin drawn standing on it.
  ScreenScript::addVerb("expectpinonmark", [&](const ScriptCommand&, std::string* error) {
    AddPointViewController* s = add();
    const mapdata::Feature* mark = Named("天安门");
    if (!s || s->pointsArr().empty() || !mark) return (*error = "no pin or no mark", false);
    ZMKMapView* map = s->mapViewUI();
    const CGPoint pin = map->convertCoordinateToPoint(s->pointsArr()[0]->coordinate(), map);
    const CGPoint onMap = map->engineHost()->geoPointToScrpt(ZMPoint{mark->point.x, mark->point.y});
    const CGPoint at = map->convertPointToView(onMap, nullptr);
    if (std::hypot(pin.x - onMap.x, pin.y - onMap.y) > 2) return (*error = "the pin at " + std::to_string(pin.x) + "," + std::to_string(pin.y) + " stands off the mark at " +
                       std::to_string(at.x) + "," + std::to_string(at.y),
              false);
    const std::string why = probe::PinStandsOn(env.host->screenshot(), at, 2);
    if (!why.empty()) return (*error = "the pin on the mark: " + why, false);
    return true;
  });
  ScreenScript::addVerb("dragpin", [&](const ScriptCommand& c, std::string* error) {
    AddPointViewController* s = add();
    ZMKAnnotationView* pin = s ? s->newAnnotation() : nullptr;
    if (!pin || c.numbers.size() != 2) return (*error = "no pin", false);
    const CGRect f = pin->frame();
    const CGPoint on = pin->superview()->convertPointToView(
        CGPointMake(f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2), nullptr);
    ScreenScript(*env.host, ".").drag(on, CGPointMake(on.x + c.numbers[0], on.y + c.numbers[1]), 0.3);
    return true;
  });
  ScreenScript::addVerb("expectlabelsonpin", [&](const ScriptCommand&, std::string* error) {
    AddPointViewController* s = add();
    if (!s || s->pointsArr().empty()) return (*error = "no pin", false);
    const CLLocationCoordinate2D c = s->pointsArr()[0]->coordinate();
    if (s->xValueLabel()->text() != Degrees(c.longitude) || s->yValueLabel()->text() != Degrees(c.latitude))
      return (*error = "labels " + s->xValueLabel()->text() + " " + s->yValueLabel()->text(), false);
    if (Degrees(c.latitude) == "39.915168") return (*error = "the pin did not move", false);
    return true;
  });
  ScreenScript::addVerb("expectnotice", [&](const ScriptCommand& c, std::string* error) {
    if (Notices() != std::vector<std::string>{"提示:" + c.text}) return (*error = "no notice " + c.text, false);
    return true;
  });
  ScreenScript::addVerb("expectrows", [&](const ScriptCommand& c, std::string* error) {
    auto* list = dynamic_cast<UITableViewController*>(env.nav->topViewController());
    if (!list || c.numbers.empty()) return (*error = "no list on top", false);
    const int rows = list->tableView()->numberOfRowsInSection(0);
    if (rows != int(c.numbers[0])) return (*error = std::to_string(rows) + " rows", false);
    return true;
  });

  const std::string shots = std::string(ZERVA_WALK_SHOTS) + "/points";
  std::filesystem::remove_all(shots);
  std::filesystem::create_directories(shots);
  std::vector<ScriptCommand> commands;
  std::string error;
  ASSERT_TRUE(ScreenScript::parseFile(std::string(ZERVA_WALKS) + "/points.walk", &commands, &error)) << error;
  ScreenScript runner(*env.host, shots);
  EXPECT_TRUE(runner.run(commands, &error)) << error;
  for (const char* verb : {"settle", "waitsearch", "expectpinonmark", "dragpin", "expectlabelsonpin", "expectnotice",
                           "expectrows"})
    ScreenScript::removeVerb(verb);
  EXPECT_TRUE(Rows(" WHERE type = '1'").empty());
  EXPECT_EQ(1u, Rows(" WHERE pathname = '天安门'").size());

  for (const char* name : {"add", "found", "dragged", "added", "list", "groups", "swiped", "deleted"}) {
    SCOPED_TRACE(name);
    const std::optional<PixelImage> shot = ReadImageFile(shots + "/" + name + ".png", &error);
    ASSERT_TRUE(shot) << error;
    // Which names the marks layer keeps depends on the order the tiles came
    // in; the probes above check what matters.
    const ImageMatch m =
        CompareWithExpectedPNG(*shot, std::string(ZERVA_FIXTURES) + "/app/pointwalk_" + name + ".png", {24, 0.06});
    EXPECT_TRUE(m.matches) << m.message;
  }
  env.clock.SetAutoAdvance(true);
  keeper.reset();
}

}  // namespace
