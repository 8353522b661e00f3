// Point-set import from the data site over https: the list, the confirm
// alert, replacing a group in one transaction, and every broken answer or
// set leaving the store as it was.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/ErWeiMaViewController.h"
#include "app/ImportDataTableViewController.h"
#include "app/MyPointTableViewController.h"
#include "app/SetTableViewController.h"
#include "app/MapViewController.h"
#include "app/PointSetReader.h"
#include "app/sqliteModel.h"
#include "platform/foundation/Log.h"
#include "tests/app/AppTestEnv.h"
#include "tests/app/DataSiteEnv.h"
#include "sdk/map/MapView.h"
#include "tools/mapdata/dataset/Dataset.h"

namespace {

using nlohmann::json;

class ImportDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site.Use();
    env.Launch();
  }
  // Pushes the screen and waits for its list (or its failure).
  std::shared_ptr<ImportDataTableViewController> Open(size_t rows = 4) {
    auto screen = std::make_shared<ImportDataTableViewController>();
    env.nav->pushViewController(screen, false);
    env.host->advance(0.1);
    EXPECT_TRUE(RunLoop::Main().RunUntil([&] { return screen->listData().size() == rows && !screen->pendingRequests(); }));
    return screen;
  }
  void WaitIdle(ImportDataTableViewController& screen, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    EXPECT_TRUE(RunLoop::Main().RunUntil([&] { return screen.pendingRequests() == 0; }, timeout));
    RunLoop::Main().RunPending();
  }
  std::vector<PointRow> Rows(const std::string& type = "") {
    auto rows = sqliteModel().selectBySql(type.empty() ? PointSql::SelectAll() : PointSql::SelectType(type),
                                          "favpoints", true);
    EXPECT_TRUE(rows);
    return rows.value_or(std::vector<PointRow>{});
  }
  bool NoticeShown(const std::string& message) {
    for (UIAlertView* a : UIAlertView::visibleAlerts())
      if (a->title() == "提示:" && a->message() == message) return true;
    return false;
  }
  // The screen's own line about the list, on the table.
  static bool ListSaysFailed(ImportDataTableViewController& screen) {
    UILabel* notice = screen.listFailedNotice();
    return notice && notice->text() == "数据加载失败" && notice->superview() == screen.tableView() && !notice->isHidden();
  }
  void Exec(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(env.store().c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  }
  size_t PointsInFile(int type) {
    return json::parse(site.files.at("/quelvaroData/points/" + std::to_string(type) + ".json")).size();
  }

  AppTestEnv env;
  DataSiteEnv site;
};

}  // namespace

TEST_F(ImportDataTest, ListsTheSetsWithTaggedButtonsAndLoadingNotices) {
  auto screen = std::make_shared<ImportDataTableViewController>();
  env.nav->pushViewController(screen, false);
  env.host->advance(0.1);
  // The loading notice carries its indicator while the list is on its way.
  ASSERT_TRUE(screen->myAlert());
  EXPECT_EQ(screen->myAlert()->message(), "数据加载中");
  bool indicator = false;
  for (const auto& v : screen->myAlert()->subviews())
    if (auto* i = dynamic_cast<UIActivityIndicatorView*>(v.get()))
      indicator = i->isAnimating() && i->frame() == CGRectMake(120, 48, 37, 37);
  EXPECT_TRUE(indicator);
  ASSERT_TRUE(RunLoop::Main().RunUntil([&] { return screen->listData().size() == 4; }));
  env.host->advance(0.5);
  RunLoop::Main().RunPending();
  EXPECT_FALSE(screen->myAlert()->isVisible());

  EXPECT_EQ(screen->navigationItem().title(), "导入数据");
  const auto& refresh = screen->navigationItem().rightBarButtonItem();
  ASSERT_TRUE(refresh && refresh->customView());
  EXPECT_EQ(static_cast<UIButton*>(refresh->customView().get())->titleForState(UIControlStateNormal), "刷新列表");
  const char* names[] = {"进京检查站", "医院", "火车站", "办证点"};
  UITableView* table = screen->tableView();
  ASSERT_EQ(screen->numberOfRowsInSection(table, 0), 4);
  for (int row = 0; row < 4; ++row) {
    UITableViewCellRef cell = screen->cellForRowAtIndexPath(table, NSIndexPath{0, row});
    EXPECT_EQ(cell->textLabel()->text(), names[row]);
    UIButton* button = dynamic_cast<UIButton*>(cell->contentView()->viewWithTag(100 + row));
    ASSERT_TRUE(button) << row;
    EXPECT_EQ(button->frame(), CGRectMake(275, 15, 80, 30));
    EXPECT_EQ(button->titleForState(UIControlStateNormal), " 导入 ");
  }
  EXPECT_EQ(screen->heightForRowAtIndexPath(table, NSIndexPath{0, 0}), 60);
}

TEST_F(ImportDataTest, ConfirmedImportReplacesOnlyItsGroupAndCancelSendsNothing) {
  auto screen = Open();
  const std::vector<PointRow> offices = Rows("1"), renewals = Rows("2");
  Exec("INSERT INTO favpoints(pathname,pointx,pointy,type,typename) VALUES('旧点','1','2','3','进京检查站')");
  UITableViewCellRef cell = screen->cellForRowAtIndexPath(screen->tableView(), NSIndexPath{0, 0});
  auto* button = static_cast<UIButton*>(cell->contentView()->viewWithTag(100));

  button->sendActionsForControlEvents(UIControlEventTouchUpInside);
  ASSERT_FALSE(UIAlertView::visibleAlerts().empty());
  UIAlertView* confirm = UIAlertView::visibleAlerts().back();
  EXPECT_EQ(confirm->title(), "确定导入?");
  EXPECT_EQ(confirm->message(), "导入数据会覆盖原来的老数据");
  EXPECT_EQ(confirm->tag(), ImportDataTableViewController::kConfirmTag);
  EXPECT_EQ(confirm->buttonTitleAtIndex(1), "确认");
  confirm->tapButtonAtIndex(0);  // 取消
  env.host->advance(0.5);
  RunLoop::Main().RunPending();
  EXPECT_TRUE(site.backend.RequestsFor("/quelvaroData/points/3.json").empty());
  EXPECT_EQ(Rows("3").size(), 1u);

  for (int round = 0; round < 2; ++round) {
    button->sendActionsForControlEvents(UIControlEventTouchUpInside);
    UIAlertView::visibleAlerts().back()->tapButtonAtIndex(1);
    env.host->advance(0.5);
    ASSERT_TRUE(RunLoop::Main().RunUntil([&] { return site.backend.RequestsFor("/quelvaroData/points/3.json").size() == size_t(round + 1); }));
    WaitIdle(*screen);
    EXPECT_TRUE(NoticeShown("导入完成"));
    const std::vector<PointRow> group = Rows("3");
    ASSERT_EQ(group.size(), PointsInFile(3)) << "round " << round;
    for (const PointRow& r : group) EXPECT_EQ(r.at("typename"), "进京检查站");
    EXPECT_EQ(group[0].at("pathname"), "京港澳高速杜家坎检查站");
  }
  EXPECT_EQ(Rows("1"), offices);
  EXPECT_EQ(Rows("2"), renewals);
}

// An imported set shows on the marked-points map once it is refreshed: a
// pin per point, each on its place's mark at level 17 (the set's
// coordinates are in the map view's system, here written with exponents:
// longitudes as text, latitudes as JSON numbers).
TEST_F(ImportDataTest, RefreshedMarksMapPinsTheImportedSetOnItsPlaces) {
  std::string exponents = "[";
  for (const json& p : json::parse(site.files.at("/quelvaroData/points/4.json"))) {
    char x[40], y[40];
    std::snprintf(x, sizeof x, "%.9e", std::stod(p.at("pointx").get<std::string>()));
    std::snprintf(y, sizeof y, "%.9e", std::stod(p.at("pointy").get<std::string>()));
    exponents += std::string(exponents.size() > 1 ? "," : "") + json{{"pathname", p.at("pathname")}, {"pointx", x}}.dump();
    exponents.insert(exponents.size() - 1, std::string(",\"pointy\":") + y);
  }
  site.SetJson("/quelvaroData/points/4.json", exponents + "]");
  mapdata::Dataset beijing;
  std::string why;
  ASSERT_TRUE(beijing.Load(ZERVA_BEIJING_DATA_DIR, &why)) << why;
  auto marks = std::make_shared<MapViewController>();
  env.nav->pushViewController(marks, false);
  env.host->advance(0.5);
  const size_t before = marks->pointsArr().size();

  auto screen = Open();
  // Row 2 is 医院 (type 4).
  screen->didSelectRowAtIndexPath(screen->tableView(), NSIndexPath{0, 1});
  env.host->advance(0.5);
  WaitIdle(*screen);
  ASSERT_TRUE(NoticeShown("导入完成"));
  const size_t imported = Rows("4").size();
  ASSERT_GT(imported, 0u);
  // The store holds plain decimals.
  for (const PointRow& r : Rows("4"))
    EXPECT_EQ((r.at("pointx") + r.at("pointy")).find_first_of("eE"), std::string::npos) << r.at("pathname");
  env.nav->popViewControllerAnimated(false);
  env.host->advance(0.5);
  EXPECT_EQ(marks->pointsArr().size(), before);  // not before 刷新
  marks->reloadMap();
  env.host->advance(0.5);
  ASSERT_EQ(marks->pointsArr().size(), before + imported);

  size_t checked = 0;
  for (const PointRow& row : Rows("4")) {
    const std::string name = row.at("pathname");
    SCOPED_TRACE(name);
    std::shared_ptr<ZMKAnnotation> pin;
    for (const auto& a : marks->pointsArr())
      if (a->title().value_or("") == name) pin = a;
    ASSERT_NE(pin, nullptr);
    const mapdata::Feature* place = nullptr;
    for (const mapdata::Feature& f : beijing.features())
      if (f.name == name && f.kind == mapdata::Kind::Point) place = &f;
    ASSERT_NE(place, nullptr);
    const auto& map = marks->mapViewUI();
    map->setCenterCoordinate(pin->coordinate());
    map->setZoomLevel(17);
    env.host->advance(0.1);
    const CGPoint at = map->convertCoordinateToPoint(pin->coordinate(), map.get());
    const CGPoint mark = map->engineHost()->geoPointToScrpt(ZMPoint{place->point.x, place->point.y});
    EXPECT_LE(std::hypot(at.x - mark.x, at.y - mark.y), 2.0);
    ++checked;
  }
  EXPECT_EQ(checked, imported);
  // The last map control waits for the data thread on the test clock.
  env.clock.SetAutoAdvance(true);
}

// Coordinates written with an exponent are pinned where they say; a set with
// a place outside the world is refused whole and the group stays.
TEST_F(ImportDataTest, ExponentFormsArePinnedAndOutOfWorldSetsRefused) {
  site.SetJson("/quelvaroData/points/5.json",
               R"([{"pathname":"北京站","pointx":"1.16427e2","pointy":3.9903e1},
                   {"pathname":"北京西站","pointx":1.16322e+2,"pointy":"3989.5e-2"}])");
  auto marks = std::make_shared<MapViewController>();
  env.nav->pushViewController(marks, false);
  env.host->advance(0.5);
  const size_t before = marks->pointsArr().size();
  auto screen = Open();
  screen->didSelectRowAtIndexPath(screen->tableView(), NSIndexPath{0, 2});
  WaitIdle(*screen);
  ASSERT_TRUE(NoticeShown("导入完成"));
  const std::vector<PointRow> group = Rows("5");
  ASSERT_EQ(group.size(), 2u);
  EXPECT_EQ(group[0].at("pointx"), "116.427");
  EXPECT_EQ(group[1].at("pointy"), "39.895");
  env.nav->popViewControllerAnimated(false);
  marks->reloadMap();
  env.host->advance(0.5);
  ASSERT_EQ(marks->pointsArr().size(), before + 2);
  const std::pair<const char*, CLLocationCoordinate2D> want[] = {{"北京站", {39.903, 116.427}},
                                                                  {"北京西站", {39.895, 116.322}}};
  for (const auto& [name, at] : want) {
    std::shared_ptr<ZMKAnnotation> pin;
    for (const auto& a : marks->pointsArr())
      if (a->title().value_or("") == name) pin = a;
    ASSERT_NE(pin, nullptr) << name;
    EXPECT_NEAR(pin->coordinate().latitude, at.latitude, 1e-9) << name;
    EXPECT_NEAR(pin->coordinate().longitude, at.longitude, 1e-9) << name;
  }

  for (const char* file : {R"([{"pathname":"甲","pointx":116.4,"pointy":39.9},{"pathname":"乙","pointx":1e+300,"pointy":39.9}])",
                           R"([{"pathname":"甲","pointx":"116.4","pointy":"9.1e1"}])",
                           R"([{"pathname":"甲","pointx":"-180.5","pointy":"0"}])"}) {
    SCOPED_TRACE(file);
    env.clock.Advance(std::chrono::seconds(2));
    RunLoop::Main().RunPending();
    site.SetJson("/quelvaroData/points/5.json", file);
    screen->didSelectRowAtIndexPath(screen->tableView(), NSIndexPath{0, 2});
    WaitIdle(*screen);
    EXPECT_TRUE(NoticeShown("导入失败"));
    EXPECT_FALSE(NoticeShown("导入完成"));
    EXPECT_EQ(Rows("5"), group);
  }
  env.clock.SetAutoAdvance(true);
}

TEST_F(ImportDataTest, ARowTapImportsAtOnceAndNumbersKeepTheirText) {
  site.SetJson("/quelvaroData/points/5.json",
               R"([{"pathname":"北京站","pointx":116.403875,"pointy":"39.915168"},{"pathname":7,"pointx":"116.5","pointy":39.9}])");
  auto screen = Open();
  screen->didSelectRowAtIndexPath(screen->tableView(), NSIndexPath{0, 2});
  EXPECT_TRUE(UIAlertView::visibleAlerts().empty() || UIAlertView::visibleAlerts().back()->tag() != 2001);
  WaitIdle(*screen);
  const std::vector<PointRow> group = Rows("5");
  ASSERT_EQ(group.size(), 2u);
  EXPECT_EQ(group[0].at("pointx"), "116.403875");
  EXPECT_EQ(group[0].at("pointy"), "39.915168");
  EXPECT_EQ(group[1].at("pathname"), "7");
  EXPECT_EQ(group[1].at("typename"), "火车站");

  // An empty set still replaces the group.
  site.SetJson("/quelvaroData/points/5.json", "[]");
  screen->didSelectRowAtIndexPath(screen->tableView(), NSIndexPath{0, 2});
  WaitIdle(*screen);
  EXPECT_TRUE(Rows("5").empty());
  EXPECT_TRUE(NoticeShown("导入完成"));
}

// Every broken answer or set: nothing deleted, nothing added, "导入失败".
TEST_F(ImportDataTest, BrokenAnswersAndSetsLeaveTheStoreAsItWas) {
  site.SetJson("/quelvaroData/sitemap.json", site.files.at("/faults/sitemap.json"));
  Exec("INSERT INTO favpoints(pathname,pointx,pointy,type,typename) VALUES('旧点甲','1','2','7','旧组'),"
       "('旧点乙','3','4','7','旧组'),('我家','5','6','0','我的标记')");
  // The fifth insert of a set fails in the store itself.
  Exec("CREATE TRIGGER fifth BEFORE INSERT ON favpoints WHEN NEW.pathname = '点4' "
       "BEGIN SELECT RAISE(ABORT, 'the fifth insert fails'); END");
  auto screen = Open(10);
  struct Case {
    const char* name;
    bool logsFailure;  // the download itself failed: "失败%@"
  };
  const Case cases[] = {{"网页", true},      {"断开", true}, {"对象", false}, {"缺名称", false},
                        {"空", false},       {"坐标非数", false}, {"注入", false}, {"零", false},
                        {"字母", false},     {"本地文件", false}};
  const std::vector<PointRow> before = Rows();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int row = -1;
    for (size_t i = 0; i < screen->listData().size(); ++i)
      if (screen->listData()[i]["name"] == c.name) row = int(i);
    ASSERT_GE(row, 0);
    env.log.clear();
    screen->didSelectRowAtIndexPath(screen->tableView(), NSIndexPath{0, row});
    WaitIdle(*screen);
    EXPECT_EQ(Rows(), before);
    EXPECT_TRUE(NoticeShown("导入失败"));
    EXPECT_FALSE(NoticeShown("导入完成"));
    bool failed = false;
    for (const std::string& l : env.log) failed |= l.rfind("失败", 0) == 0;
    EXPECT_EQ(failed, c.logsFailure);
    env.clock.Advance(std::chrono::seconds(2));
    RunLoop::Main().RunPending();
  }
  // The trigger case: a well-formed set whose fifth point the store refuses.
  site.SetJson("/quelvaroData/sitemap.json",
               json::array({{{"name", "十点"}, {"url", site.tls.BaseUrl() + "/faults/points/ten.json"}, {"type", "7"}}}).dump());
  auto again = std::make_shared<ImportDataTableViewController>();
  env.nav->pushViewController(again, false);
  ASSERT_TRUE(RunLoop::Main().RunUntil([&] { return again->listData().size() == 1 && !again->pendingRequests(); }));
  again->didSelectRowAtIndexPath(again->tableView(), NSIndexPath{0, 0});
  WaitIdle(*again);
  EXPECT_EQ(Rows(), before);
  EXPECT_TRUE(NoticeShown("导入失败"));
  EXPECT_TRUE(env.logged("the fifth insert fails"));
}

TEST_F(ImportDataTest, WithoutTheSiteCaNothingLoadsOrImports) {
  // The CA goes after the list came: the import's download fails.
  const std::string ca = env.dir.path() + "/ca.pem";
  std::filesystem::copy_file(DataSiteEnv::caPath(), ca);
  site.Use(true, ca);
  auto screen = Open();
  std::filesystem::remove(ca);
  const std::vector<PointRow> before = Rows();
  screen->didSelectRowAtIndexPath(screen->tableView(), NSIndexPath{0, 3});
  WaitIdle(*screen);
  EXPECT_EQ(Rows(), before);
  EXPECT_TRUE(NoticeShown("导入失败"));
  EXPECT_TRUE(site.backend.RequestsFor("/quelvaroData/points/1.json").empty());

  // No CA setting: the system's store does not know the test CA.
  site.Use(false);
  env.log.clear();
  auto untrusted = std::make_shared<ImportDataTableViewController>();
  env.nav->pushViewController(untrusted, false);
  ASSERT_TRUE(RunLoop::Main().RunUntil([&] { return env.logged("失败"); }, std::chrono::seconds(60)));
  EXPECT_TRUE(untrusted->listData().empty());
  EXPECT_TRUE(ListSaysFailed(*untrusted));
  // The list loads after all: what said it had not goes.
  site.Use(true);
  untrusted->getSiteMapData();
  ASSERT_TRUE(RunLoop::Main().RunUntil([&] { return untrusted->listData().size() == 4 && !untrusted->pendingRequests(); }));
  EXPECT_FALSE(untrusted->listFailedNotice());
}

// A data site that cannot be reached: the list stays empty and says why.
TEST_F(ImportDataTest, AnUnreachableSiteSaysSo) {
  PlatformSettings s = Settings::Get();
  const std::string up = s.dataSiteHost;
  site.tls.Stop();
  s.dataSiteHost = up;  // the same address, nobody there now
  Settings::Set(s);
  auto screen = std::make_shared<ImportDataTableViewController>();
  env.nav->pushViewController(screen, false);
  ASSERT_TRUE(RunLoop::Main().RunUntil([&] { return env.logged("失败") && !screen->pendingRequests(); }, std::chrono::seconds(60)));
  EXPECT_TRUE(screen->listData().empty());
  EXPECT_TRUE(ListSaysFailed(*screen));
}

TEST_F(ImportDataTest, TwoImportsInFlightLandUnderTheirOwnSets) {
  testserver::Route slow;
  slow.headers = {{"Content-Type", "application/json"}};
  slow.body = site.files.at("/quelvaroData/points/3.json");
  slow.delayMs = 300;
  site.backend.SetRoute("/quelvaroData/points/3.json", slow);
  auto screen = Open();
  screen->didSelectRowAtIndexPath(screen->tableView(), NSIndexPath{0, 0});
  screen->didSelectRowAtIndexPath(screen->tableView(), NSIndexPath{0, 2});
  WaitIdle(*screen);
  const std::vector<PointRow> a = Rows("3"), b = Rows("5");
  EXPECT_EQ(a.size(), PointsInFile(3));
  EXPECT_EQ(b.size(), PointsInFile(5));
  for (const PointRow& r : a) EXPECT_EQ(r.at("typename"), "进京检查站");
  for (const PointRow& r : b) EXPECT_EQ(r.at("typename"), "火车站");
}

// A set is stored on a thread of its own, in one transaction: its delete
// runs off the main loop, and while its commit waits for a reader's lock
// the main loop turns and the reader sees the old group; once the reader
// lets go the set is there whole. A store operation in the middle of an
// import waits for it and finds it whole.
TEST_F(ImportDataTest, AnImportsDeleteAndCommitLeaveTheMainLoopFree) {
  const size_t n = 10001;
  std::string file = "[";
  for (size_t i = 0; i < n; ++i)
    file += std::string(i ? "," : "") + R"({"pathname":"点)" + std::to_string(i) + R"(","pointx":"116.4","pointy":"39.9"})";
  site.SetJson("/quelvaroData/points/5.json", file + "]");
  auto screen = Open();
  const size_t old = Rows("5").size();
  const size_t others = Rows().size() - old;

  const std::thread::id main = std::this_thread::get_id();
  std::mutex mutex;
  std::vector<std::thread::id> deleteThreads;
  struct SinkKept {
    SystemLog::Sink before;
    ~SinkKept() { SystemLog::SetSink(before); }
  } sink{SystemLog::SetSink([&](const std::string& line) {
    if (line != "删除成功") return;
    std::lock_guard<std::mutex> lock(mutex);
    deleteThreads.push_back(std::this_thread::get_id());
  })};

  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(env.store().c_str(), &reader), SQLITE_OK);
  auto groupRows = [&] {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(reader, "SELECT count(*) FROM favpoints WHERE type='5'", -1, &stmt, nullptr);
    const size_t count = sqlite3_step(stmt) == SQLITE_ROW ? size_t(sqlite3_column_int(stmt, 0)) : SIZE_MAX;
    sqlite3_finalize(stmt);
    return count;
  };
  sqlite3* prober = nullptr;
  ASSERT_EQ(sqlite3_open(env.store().c_str(), &prober), SQLITE_OK);
  // Whether another connection holds the store's write lock now.
  auto locked = [&] {
    if (sqlite3_exec(prober, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_BUSY) return true;
    sqlite3_exec(prober, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  };
  // The reader's lock: the import's commit cannot end while it is held.
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(groupRows(), old);

  screen->didSelectRowAtIndexPath(screen->tableView(), NSIndexPath{0, 2});
  ASSERT_TRUE(RunLoop::Main().RunUntil(locked));
  for (int turn = 0; turn < 20; ++turn) {
    RunLoop::Main().RunPending();
    EXPECT_FALSE(NoticeShown("导入完成"));
  }
  EXPECT_TRUE(locked());
  EXPECT_EQ(groupRows(), old);
  ASSERT_EQ(sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  WaitIdle(*screen);
  EXPECT_TRUE(NoticeShown("导入完成"));
  EXPECT_EQ(groupRows(), n);
  EXPECT_EQ(Rows().size(), others + n);
  {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(deleteThreads.size(), 1u);
    EXPECT_NE(deleteThreads[0], main);
  }

  // A list read just after an import was handed over finds it whole.
  bool done = false;
  std::vector<ImportedPoint> three(3, ImportedPoint{"点", "116.4", "39.9"});
  sqliteModel::replaceGroupInTurns("5", "五", three, [&](bool ok) { done = ok; });
  EXPECT_EQ(Rows("5").size(), 3u);
  EXPECT_EQ(sqliteModel::importsUnderWay(), 0u);
  EXPECT_FALSE(locked());
  EXPECT_TRUE(RunLoop::Main().RunUntil([&] { return done; }));
  sqlite3_close(prober);
  sqlite3_close(reader);
}

// The store's writer as a reader of its own sees it. Every connection that
// opens the store off the main thread (the writer's) gets a statement hook;
// at each statement the writer begins that differs from the one before
// (its begin, delete, the first insert of a run, a commit) and at every
// thousandth insert, a reader on its own connection, outside any
// transaction, counts the group there and then. The writer waits for the
// count, so no scheduling hides a commit between two batches: the reader
// must see the old group or the whole new one, never one deleted and
// partly refilled.
namespace {

struct WriterWatch {
  std::thread::id mainThread;
  std::string store;
  std::function<size_t()> count;  // the reader's count of the group
  std::mutex mutex;
  std::vector<std::pair<size_t, std::string>> seen;  // count, the statement begun
  std::string last;
  size_t statements = 0;
};
WriterWatch* g_watch = nullptr;

int OnWriterStatement(unsigned, void*, void* stmt, void*) {
  const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
  const std::string text = sql ? sql : "";
  std::lock_guard<std::mutex> lock(g_watch->mutex);
  const bool sample = text != g_watch->last || ++g_watch->statements % 1000 == 0;
  g_watch->last = text;
  if (sample) g_watch->seen.emplace_back(g_watch->count(), text);
  return 0;
}

int WatchWriter(sqlite3* db, const char**, const sqlite3_api_routines*) {
  const char* file = sqlite3_db_filename(db, "main");
  if (g_watch && std::this_thread::get_id() != g_watch->mainThread && file &&
      std::filesystem::equivalent(file, g_watch->store))
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, OnWriterStatement, nullptr);
  return SQLITE_OK;
}

}  // namespace

TEST_F(ImportDataTest, AReaderOutsideATransactionSeesTheOldGroupOrTheWholeNewOne) {
  const size_t n = 2 * sqliteModel::kImportBatch + 1;  // three batches
  std::string file = "[";
  for (size_t i = 0; i < n; ++i)
    file += std::string(i ? "," : "") + R"({"pathname":"点)" + std::to_string(i) + R"(","pointx":"116.4","pointy":"39.9"})";
  site.SetJson("/quelvaroData/points/5.json", file + "]");
  // An old group that a delete committed alone would show as 0.
  Exec("INSERT INTO favpoints(pathname,pointx,pointy,type,typename) VALUES"
       "('旧站甲','116.1','39.1','5','火车站'),('旧站乙','116.2','39.2','5','火车站')");
  auto screen = Open();
  const size_t old = Rows("5").size();
  ASSERT_GT(old, 0u);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(env.store().c_str(), &db), SQLITE_OK);
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> reader(db, sqlite3_close);
  // Waits out a commit under way; never needed at the writer's statement starts.
  sqlite3_busy_timeout(db, 5000);
  auto groupRows = [db] {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM favpoints WHERE type='5'", -1, &stmt, nullptr);
    const size_t count = sqlite3_step(stmt) == SQLITE_ROW ? size_t(sqlite3_column_int(stmt, 0)) : SIZE_MAX;
    sqlite3_finalize(stmt);
    return count;
  };
  WriterWatch watch;
  watch.mainThread = std::this_thread::get_id();
  watch.store = env.store();
  watch.count = groupRows;
  g_watch = &watch;
  using Entry = void (*)();
  ASSERT_EQ(sqlite3_auto_extension(reinterpret_cast<Entry>(WatchWriter)), SQLITE_OK);
  struct Unwatch {
    ~Unwatch() {
      sqliteModel().selectGroups();  // waits for the writer, also when the test ends early
      sqlite3_cancel_auto_extension(reinterpret_cast<Entry>(WatchWriter));
      g_watch = nullptr;
    }
  } unwatch;

  screen->didSelectRowAtIndexPath(screen->tableView(), NSIndexPath{0, 2});
  // A large set under the sanitizers on a busy machine takes many seconds.
  WaitIdle(*screen, std::chrono::seconds(60));
  ASSERT_TRUE(NoticeShown("导入完成"));
  EXPECT_EQ(groupRows(), n);
  std::lock_guard<std::mutex> lock(watch.mutex);
  // The writer was watched from its begin to its commit.
  EXPECT_GE(watch.seen.size(), n / 1000 + 3);
  std::string partial;
  for (const auto& [count, statement] : watch.seen)
    if (count != old && count != n) partial += "\n  " + std::to_string(count) + " at: " + statement;
  EXPECT_TRUE(partial.empty()) << "group rows other than the old " << old << " or the new " << n << partial;
}

// The readers alone, on the cases the screen cannot tell apart.
TEST(PointSetReaderTest, ReadsSetsAndPointsAndRefusesWhatIsNotThere) {
  EXPECT_EQ(ReadSiteMap(R"([{"name":"a","url":"https://x/1","type":3},5,{"name":"b"},{"url":"u"}])").size(), 1u);
  EXPECT_TRUE(ReadSiteMap(R"({"a":1})").empty());
  EXPECT_TRUE(ReadSiteMap("<html>").empty());

  struct Case {
    const char* text;
    bool ok;
  };
  const Case files[] = {{"[]", true},
                        {R"([{"pathname":"a","pointx":"1e2","pointy":-3}])", true},
                        {R"([{"pathname":"a","pointx":1e+300,"pointy":3}])", false},
                        {R"([{"pathname":"a","pointx":"116.4","pointy":"9e1"},{"pathname":"b","pointx":1,"pointy":"-90.5"}])", false},
                        {"", false},
                        {"null", false},
                        {R"([{"pathname":"a","pointx":"1 ","pointy":2}])", false},
                        {R"([{"pathname":"a","pointx":"nan","pointy":2}])", false},
                        {R"([{"pathname":null,"pointx":1,"pointy":2}])", false},
                        {R"([{"pathname":"a","pointx":1}])", false},
                        {"[[1,2,3]]", false}};
  for (const Case& c : files) {
    std::vector<ImportedPoint> points;
    std::string why;
    EXPECT_EQ(ReadPointFile(c.text, &points, &why), c.ok) << c.text;
  }
  // Exponent forms are stored as plain decimals; plain texts as they stand.
  std::vector<ImportedPoint> points;
  std::string why;
  ASSERT_TRUE(ReadPointFile(R"([{"pathname":"a","pointx":"1.16397e2","pointy":3.99e1},
      {"pathname":"b","pointx":1e-05,"pointy":"39.90"}])", &points, &why)) << why;
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].pointx, "116.397");
  EXPECT_EQ(points[0].pointy, "39.9");
  EXPECT_EQ(points[1].pointx, "0.00001");
  EXPECT_EQ(points[1].pointy, "39.90");

  struct TypeCase {
    json type;
    const char* want;  // "" = refused
  };
  const TypeCase types[] = {{3, "3"}, {"12", "12"}, {"007", "7"}, {0, ""}, {-1, ""}, {"1 OR 1=1", ""},
                            {"abc", ""}, {2.5, ""}, {"", ""}, {"+3", ""}, {nullptr, ""}};
  for (const TypeCase& t : types) {
    const std::optional<std::string> got = PointSetType(t.type);
    EXPECT_EQ(got.value_or(""), t.want) << t.type.dump();
  }
}

// A screen that shows nothing new draws no frames: the import list once its
// list came, or once it said it could not come (its loading notice's spinner
// goes with the notice), and the screens around it that show no map.
TEST_F(ImportDataTest, StillScreensDrawNoFrames) {
  auto until = [&](std::function<bool()> done) { return RunLoop::Main().RunUntil(done, std::chrono::seconds(60)); };
  struct Screen {
    const char* what;
    std::function<std::shared_ptr<UIViewController>()> open;  // null: the home list
    std::function<bool(UIViewController*)> ready;
  };
  auto listed = [](UIViewController* c) {
    auto* s = static_cast<ImportDataTableViewController*>(c);
    return s->listData().size() == 4 && !s->pendingRequests();
  };
  auto failed = [](UIViewController* c) {
    auto* s = static_cast<ImportDataTableViewController*>(c);
    return s->listFailedNotice() && !s->pendingRequests();
  };
  auto siteDown = [&] {
    PlatformSettings s = Settings::Get();
    site.tls.Stop();
    Settings::Set(s);  // the same address, nobody there now
  };
  const Screen screens[] = {
      {"home list", nullptr, nullptr},
      {"import list", [] { return std::make_shared<ImportDataTableViewController>(); }, listed},
      {"point list", [] { return std::make_shared<MyPointTableViewController>(); }, nullptr},
      // Its config fetch answered.
      {"settings", [] { return std::make_shared<SetTableViewController>(); },
       [&](UIViewController*) {
         for (const std::string& l : env.log)
           if (l.rfind("获取到的数据为", 0) == 0) return true;
         return false;
       }},
      {"QR screen", [] { return std::make_shared<ErWeiMaViewController>(); }, nullptr},
      {"import list that failed to load",
       [&] {
         siteDown();
         return std::make_shared<ImportDataTableViewController>();
       },
       failed},
  };
  for (const Screen& screen : screens) {
    std::shared_ptr<UIViewController> shown = screen.open ? screen.open() : nullptr;
    if (shown) env.nav->pushViewController(shown, false);
    const uint64_t before = env.host->compositor().stats().frames;
    if (screen.ready) ASSERT_TRUE(until([&] { return screen.ready(shown.get()); })) << screen.what;
    // Notices closed (the QR screen's own closes itself after a while),
    // their fades over.
    env.host->advance(1);
    for (int i = 0; i < 20 && !UIAlertView::visibleAlerts().empty(); ++i) env.host->advance(0.5);
    env.host->advance(0.5);
    if (shown) EXPECT_GT(env.host->compositor().stats().frames, before) << screen.what;
    const uint64_t still = env.host->compositor().stats().frames;
    env.host->advance(2);
    EXPECT_EQ(env.host->compositor().stats().frames - still, 0u) << screen.what;
    if (shown) env.nav->popViewControllerAnimated(false);
  }
}
