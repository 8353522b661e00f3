// The app's launch, its seed store and home list, and the messenger's
// requests.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app/AddPointViewController.h"
#include "app/BanZhengViewController.h"
#include "app/MapViewController.h"
#include "app/MyPointTableViewController.h"
#include "app/RootTableViewController.h"
#include "app/SetTableViewController.h"
#include "app/sqliteModel.h"
#include "engine/map/core/geometry/CoordSystems.h"
#include "platform/ui/UIAlertView.h"
#include "tests/app/AppTestEnv.h"

namespace fs = std::filesystem;

namespace {

// Reads every favpoints row; a query that yields no value comes back as an empty list, so a
// missing store counts as zero rows.
std::vector<PointRow> AllRows() { return sqliteModel().selectBySql(PointSql::SelectAll(), "favpoints", true).value_or(std::vector<PointRow>{}); }

RootTableViewController& Home(AppTestEnv& env) {
  // The bottom of the navigation stack, which the storyboard fills with the home list; the result
  // is dereferenced without a check.
  return *std::dynamic_pointer_cast<RootTableViewController>(env.nav->viewControllers().front());
}

}  // namespace

TEST(AppLaunchTest, StepsRunInOrderAndTheHomeListShows) {
  AppTestEnv env;
  env.Launch();
  // The steps as the delegate reports them through onLaunchStep. The whole list is compared, so an
  // added, missing or reordered step fails.
  const std::vector<std::string> order = {"engine", "database", "manager", "manager start", "messenger", "window"};
  EXPECT_EQ(env.steps, order);
  EXPECT_TRUE(fs::exists(env.store()));
  EXPECT_EQ(MessengerKit::registeredAppId(), "wx5e8d2c71a09b34f6");
  EXPECT_TRUE(env.host->window().isKeyWindow());
  EXPECT_FALSE(env.logged("manager start failed!"));
  EXPECT_EQ(env.nav->topViewController(), &Home(env));
  // Asked with a null application and window, the delegate must still answer portrait only.
  EXPECT_EQ(UIApplication::sharedApplication().delegate()->supportedInterfaceOrientationsForWindow(nullptr, nullptr),
            unsigned(UIInterfaceOrientationMaskPortrait));
}

TEST(AppLaunchTest, AFailedManagerStartIsLoggedAndStartUpGoesOn) {
  AppTestEnv env;
  // A start that returns false makes the manager's start fail. The launch must log it, still reach
  // the window step and still build the six-row home list.
  env.Launch([](ZMKMapManager&) { return false; });
  EXPECT_TRUE(env.logged("manager start failed!"));
  EXPECT_EQ(env.steps.back(), "window");
  EXPECT_EQ(Home(env).tableView()->numberOfRowsInSection(0), 6);
}

TEST(SeedStoreTest, AFreshLaunchCopiesTheBundlesRowsOnePerOffice) {
  AppTestEnv env;
  env.Launch();
  std::ifstream in(std::string(ZERVA_BEIJING_DATA_DIR) + "/permit_offices.json");
  const nlohmann::json offices = nlohmann::json::parse(in);
  const std::vector<PointRow> rows = AllRows();
  // Equal counts, together with exactly one match per office name below, make offices and rows
  // correspond one to one, with no extra or duplicate rows.
  ASSERT_EQ(rows.size(), offices.size());
  for (const auto& o : offices) {
    // Kind "续证" gives type "2" and typename "续证点"; any other kind gives "1" and "办证点".
    const bool renewal = o["kind"] == "续证";
    _zerva_vi::_VDPoint at{0, 0};
    // The file's lon/lat go through the same conversion the stored pointx/pointy must match,
    // within 1e-6.
    _zerva_vi::Gcj02LLToZv09LL({o["lon"].get<double>(), o["lat"].get<double>()}, &at);
    int found = 0;
    for (const PointRow& r : rows) {
      if (r.at("pathname") != o["name"].get<std::string>()) continue;
      ++found;
      EXPECT_EQ(r.at("type"), renewal ? "2" : "1");
      EXPECT_EQ(r.at("typename"), renewal ? "续证点" : "办证点");
      EXPECT_NEAR(std::stod(r.at("pointx")), at.x, 1e-6);
      EXPECT_NEAR(std::stod(r.at("pointy")), at.y, 1e-6);
    }
    EXPECT_EQ(found, 1) << o["name"];
  }
}

TEST(SeedStoreTest, ALaterLaunchLeavesAChangedStoreAsItWas) {
  AppTestEnv env;
  env.Launch();
  // A row the user added after the seed copy.
  ASSERT_TRUE(sqliteModel().execSql(PointSql::InsertPoint("我家", "116.1", "39.9")));
  const size_t count = AllRows().size();
  // Quit releases the engine's and the config model's singletons, so the second Launch in this
  // same case starts from scratch.
  env.Quit();
  env.Launch();
  // An unchanged count shows the relaunch skipped the seed copy. A second copy would have reset
  // the store or doubled its rows.
  EXPECT_EQ(AllRows().size(), count);
}

TEST(SeedStoreTest, AFailedCopyLeavesNoFileAndTheNextLaunchCopies) {
  AppTestEnv env;
  // A delegate with no window, used here only to run checkAndCreateDatabase directly.
  AppDelegate delegate(nullptr);
  // Documents that the app may not write: as an unprivileged user in a
  // child, since root writes anywhere.
  fs::create_directories(env.documents());
  const pid_t child = fork();
  if (child == 0) {
    // When running as root, the child drops to uid 65534. If setuid fails, exit code 3 makes the
    // parent's check for 0 fail.
    if (geteuid() == 0 && setuid(65534) != 0) _exit(3);
    bool logged = false;
    // `rfind(prefix, 0) == 0` is a prefix test: any log line that begins with the phrase counts.
    SystemLog::SetSink([&](const std::string& line) { logged |= line.rfind("seed database not copied", 0) == 0; });
    delegate.checkAndCreateDatabase();
    std::error_code ec;
    // Neither the store nor a ".partial" file may be left behind. The error_code overloads make a
    // denied lookup return false instead of throwing.
    const bool none = !fs::exists(env.store(), ec) && !fs::exists(env.store() + ".partial", ec);
    // _exit ends the child without running gtest's or static teardown. Code 0 means both the log
    // line and the absence of files held.
    _exit(logged && none ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The parent sees no store either, so the next copy below starts from nothing.
  EXPECT_FALSE(fs::exists(env.store()));

  // No seed in the bundle: logged, nothing made.
  PlatformSettings s = Settings::Get();
  // A bundle folder with no seed in it makes the copy fail.
  s.bundlePath = env.dir / "empty.app";
  Settings::Set(s);
  delegate.checkAndCreateDatabase();
  EXPECT_FALSE(fs::exists(env.store()));
  EXPECT_FALSE(env.log.empty());
  EXPECT_EQ(env.log.back().rfind("seed database not copied", 0), 0u);
  // With no store file, the query yields no value at all rather than an empty list.
  EXPECT_FALSE(sqliteModel().selectBySql(PointSql::SelectAll(), "favpoints", false));

  // Once it can be, it is.
  s.bundlePath = ZERVA_APP_BUNDLE;
  Settings::Set(s);
  delegate.checkAndCreateDatabase();
  // Once the bundle path is restored, the same delegate copies the seed and the store holds its
  // full set of rows.
  EXPECT_EQ(AllRows().size(), 26u);
}

TEST(HomeListTest, SixRowsWithPictureAndTitle) {
  AppTestEnv env;
  env.Launch();
  RootTableViewController& home = Home(env);
  UITableView* table = home.tableView();
  EXPECT_EQ(home.navigationItem().title(), "导航列表");
  ASSERT_TRUE(home.navigationItem().backBarButtonItem());
  EXPECT_EQ(home.navigationItem().backBarButtonItem()->title(), "主页");
  ASSERT_EQ(table->numberOfRowsInSection(0), 6);
  const char* titles[] = {"标注地图", "办证地图", "续证地址", "增加标记", "我的标记", "设置选项"};
  for (int row = 0; row < 6; ++row) {
    SCOPED_TRACE(row);
    // Every row is 70 points high.
    EXPECT_EQ(table->rectForRowAtIndexPath(NSIndexPath::indexPathForRow(row, 0)).size.height, 70);
    UITableViewCell* cell = table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(row, 0));
    ASSERT_TRUE(cell);
    // The picture and the title are found by their tags, 17 and 16.
    auto* picture = dynamic_cast<UIImageView*>(cell->viewWithTag(17));
    auto* title = dynamic_cast<UILabel*>(cell->viewWithTag(16));
    ASSERT_TRUE(picture && title);
    EXPECT_TRUE(picture->frame() == CGRectMake(15, 15, 50, 50));
    EXPECT_EQ(picture->layer().cornerRadius(), 10);
    EXPECT_TRUE(picture->layer().masksToBounds());
    EXPECT_NEAR(picture->layer().borderColor().a, 0.4, 1e-9);
    EXPECT_NEAR(picture->layer().borderColor().r, 100 / 255.0, 1e-9);
    // For example, row 3 expects "root_3.jpg". The images are compared by decoded RGBA pixels, not
    // by object.
    const UIImageRef expected = UIImage::imageNamed("root_" + std::to_string(row) + ".jpg");
    ASSERT_TRUE(picture->image() && expected);
    EXPECT_EQ(picture->image()->CGImage()->toPixels().rgba, expected->CGImage()->toPixels().rgba);
    EXPECT_TRUE(title->frame() == CGRectMake(0, 30, 150, 50));
    EXPECT_EQ(title->text(), titles[row]);
    EXPECT_EQ(title->font()->pointSize(), 18);
    EXPECT_TRUE(title->font()->isBold());
    EXPECT_EQ(cell->accessoryType(), UITableViewCellAccessoryDisclosureIndicator);
  }
}

TEST(HomeListTest, EachRowPushesAFreshScreenOfItsKind) {
  AppTestEnv env;
  env.Launch();
  // A popped map screen's control, the last one, waits for the data thread
  // on the test clock.
  env.clock.SetAutoAdvance(true);
  RootTableViewController& home = Home(env);
  struct Case {
    int row;
    std::function<bool(UIViewController*)> is;
    const char* pointType;  // BanZheng's, or null
  };
  const Case cases[] = {
      {0, [](UIViewController* v) { return dynamic_cast<MapViewController*>(v) != nullptr; }, nullptr},
      {1, [](UIViewController* v) { return dynamic_cast<BanZhengViewController*>(v) != nullptr; }, "1"},
      {2, [](UIViewController* v) { return dynamic_cast<BanZhengViewController*>(v) != nullptr; }, "2"},
      {3, [](UIViewController* v) { return dynamic_cast<AddPointViewController*>(v) != nullptr; }, nullptr},
      {4, [](UIViewController* v) { return dynamic_cast<MyPointTableViewController*>(v) != nullptr; }, nullptr},
      {5, [](UIViewController* v) { return dynamic_cast<SetTableViewController*>(v) != nullptr; }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    home.didSelectRowAtIndexPath(home.tableView(), NSIndexPath::indexPathForRow(c.row, 0));
    // Half a second lets the push finish before the stack is checked for exactly two screens.
    env.host->advance(0.5);
    ASSERT_EQ(env.nav->viewControllers().size(), 2u);
    UIViewController* top = env.nav->topViewController();
    EXPECT_TRUE(c.is(top));
    // pointType is checked only for the rows that name one. The static_cast relies on the type
    // check on the line before.
    if (c.pointType) EXPECT_EQ(static_cast<BanZhengViewController*>(top)->pointType(), c.pointType);
    if (auto* list = dynamic_cast<MyPointTableViewController*>(top)) {
      // The point list opened from the home list has no typeId set.
      EXPECT_FALSE(list->typeId());
    }
    // The marked-points map puts its "导入数据" where the back button stands.
    if (c.row != 0) EXPECT_EQ(env.nav->navigationBar()->backTitle(), "主页");
    // Popping without animation leaves only the home list on the stack before the next case.
    env.nav->popViewControllerAnimated(false);
  }
  // The same row twice: two screens, each set up afresh.
  home.didSelectRowAtIndexPath(home.tableView(), NSIndexPath::indexPathForRow(2, 0));
  env.host->advance(0.5);
  // Holding `first` keeps the old screen alive, so its address cannot be reused. A different top
  // pointer therefore means a new screen.
  const std::shared_ptr<UIViewController> first = env.nav->viewControllers().back();
  env.nav->popViewControllerAnimated(false);
  home.didSelectRowAtIndexPath(home.tableView(), NSIndexPath::indexPathForRow(2, 0));
  env.host->advance(0.5);
  EXPECT_NE(env.nav->topViewController(), first.get());
  EXPECT_EQ(static_cast<BanZhengViewController*>(env.nav->topViewController())->pointType(), "2");
}

TEST(MessengerTest, TheThreeRequestKindsShowTheirAlertsAndForeignURLsAreRefused) {
  AppTestEnv env;
  env.Launch();
  UIApplication& app = UIApplication::sharedApplication();

  auto get = std::make_shared<GetMessageFromMessengerReq>();
  get->openID = "o1";
  auto show = std::make_shared<ShowMessageFromMessengerReq>();
  show->openID = "o2";
  show->message.title = "标题";
  show->message.description = "描述";
  show->message.extInfo = "ext";
  // A thumbnail of 1234 bytes, each 7. The alert reports only its size, as "缩略图:1234 bytes".
  show->message.thumbData.assign(1234, 7);
  show->message.messageExt = "附加";
  auto launch = std::make_shared<LaunchFromMessengerReq>();
  launch->openID = "o3";
  launch->message.messageExt = "m";
  struct Case {
    std::shared_ptr<MessengerBaseReq> req;
    const char* title;
    std::string message;
  };
  const Case cases[] = {
      {get, "微信请求App提供内容", "openID: o1"},
      {show, "微信请求App显示内容",
       "openID: o2, 标题：标题 \n内容：描述 \n附带信息：ext \n缩略图:1234 bytes\n附加消息:附加\n"},
      {launch, "从微信启动", "openID: o3, messageExt:m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // A URL built by openAppWith, delivered as if from "com.messenger", is accepted.
    EXPECT_TRUE(app.deliverOpenURL(MessengerKit::openAppWith(c.req), "com.messenger"));
    const std::vector<UIAlertView*> alerts = UIAlertView::visibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->title(), c.title);
    EXPECT_EQ(alerts[0]->message(), c.message);
    ASSERT_EQ(alerts[0]->numberOfButtons(), 1);
    EXPECT_EQ(alerts[0]->buttonTitleAtIndex(0), "OK");
    alerts[0]->dismissWithClickedButtonIndex(0, false);
    // The dismissed alert is given time to leave visibleAlerts before the next case counts them.
    env.host->advance(0.1);
  }
  // Another kind of request: no alert.
  app.deliverOpenURL(MessengerKit::openAppWith(std::make_shared<SendMessageToMessengerReq>()), "com.messenger");
  EXPECT_TRUE(UIAlertView::visibleAlerts().empty());
  EXPECT_FALSE(app.deliverOpenURL("https://example.org/x", "com.other"));
  // A URL with the app's own scheme that openAppWith did not build is refused.
  EXPECT_FALSE(app.deliverOpenURL("wx5e8d2c71a09b34f6://nothing-queued", "com.messenger"));
}
