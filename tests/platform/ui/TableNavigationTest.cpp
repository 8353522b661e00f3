/*
 * Drives a list screen inside a navigation controller on a 375 x 667 host at scale 1, and checks
 * cell reuse, scroll limits, tap selection, swipe-to-delete, back-button pops and modal
 * presentation. ListScreen plays the app's controller: it serves rows from its own vector, counts
 * the cells it has to build, records selections and commits, and appends named life-cycle entries
 * to a log that several screens can share. Each test installs its screens as the window's root and
 * then either lays out at once or feeds gestures through the host. After an animated transition a
 * test calls settle(). The fixture installs a manual clock for the whole test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/ScreenHost.h"
#include "platform/ui/UIViewController.h"
#include "tests/platform/ui/ScreenHostFixture.h"

namespace {

// A list screen as the app writes them: value-1 cells dequeued by
// identifier, a fixed row height, selection and swipe-to-delete.
class ListScreen : public UITableViewController {
 public:
  // The data source's rows: the table's row count and every cell's text come from here, so tests
  // change it before reloadData or inside a commit.
  std::vector<std::string> rows;
  double height = 70;
  // Counts the cells built because dequeue found none free; the reuse test reads it to tell new
  // cells from recycled ones.
  int made = 0;
  std::vector<NSIndexPath> selected, committed;
  // Optional shared log; while it is null, note() records nothing.
  std::vector<std::string>* log = nullptr;
  // Prefixed to each log entry so that two screens writing one log can be told apart.
  std::string name;

  // True only for the commit selector, which marks swipe-to-delete as supported; any other
  // optional data-source selector is reported as absent.
  bool responds(UITableViewDataSource::Selector s) const override {
    return s == UITableViewDataSource::kCommitEditingStyle;
  }
  // On the delegate side only the row-height selector is claimed, and the 70-point row positions
  // the tests expect come from height.
  bool responds(UITableViewDelegate::Selector s) const override {
    return s == UITableViewDelegate::kHeightForRowAtIndexPath;
  }
  int numberOfRowsInSection(UITableView*, int) override { return int(rows.size()); }
  // Asks the table for a pooled cell first, and builds a value-1 cell with the same identifier
  // only when none is free, so made counts just the cells the pool could not supply.
  UITableViewCellRef cellForRowAtIndexPath(UITableView* table, NSIndexPath p) override {
    UITableViewCellRef cell = table->dequeueReusableCellWithIdentifier("myPointCell");
    if (!cell) {
      cell = std::make_shared<UITableViewCell>(UITableViewCellStyleValue1, "myPointCell");
      ++made;
    }
    // p.row indexes rows directly, so the table must never ask for a row at or past rows.size().
    cell->textLabel()->setText(rows[size_t(p.row)]);
    return cell;
  }
  double heightForRowAtIndexPath(UITableView*, NSIndexPath) override { return height; }
  void didSelectRowAtIndexPath(UITableView*, NSIndexPath p) override { selected.push_back(p); }
  // rows shrinks before deleteRowsAtIndexPaths, inside the begin/end pair, so the table's count
  // after the update already matches the data; the test reads 5 rows before any layout.
  void commitEditingStyle(UITableView* table, UITableViewCellEditingStyle style, NSIndexPath p) override {
    // ASSERT_EQ is allowed here because the method returns void; a style other than delete leaves
    // the method before anything is erased.
    ASSERT_EQ(style, UITableViewCellEditingStyleDelete);
    committed.push_back(p);
    table->beginUpdates();
    rows.erase(rows.begin() + p.row);
    table->deleteRowsAtIndexPaths({p}, UITableViewRowAnimationFade);
    table->endUpdates();
  }

  void viewDidLoad() override { note("viewDidLoad"); }
  void viewWillAppear(bool a) override {
    // The base call runs first, so the table controller's own appearance work is done before the
    // entry is logged.
    UITableViewController::viewWillAppear(a);
    note("viewWillAppear");
  }
  void viewDidAppear(bool) override { note("viewDidAppear"); }
  void viewWillDisappear(bool) override { note("viewWillDisappear"); }
  void viewDidDisappear(bool) override { note("viewDidDisappear"); }
  // Writes "<name> <event>", and only when a log is attached.
  void note(const std::string& what) {
    if (log) log->push_back(name + " " + what);
  }
};

// Compares all four fields exactly; the frames checked with it hold whole numbers only.
bool SameRect(const CGRect& a, const CGRect& b) {
  return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width &&
         a.size.height == b.size.height;
}

// The six rows of the home list. Tests index into it by position: after a delete of row 3, row 4
// moves up to row 3.
std::vector<std::string> sixRows() { return {"标注地图", "办证地图", "续证地址", "增加标记", "我的标记", "设置选项"}; }

class TableNavigationTest : public ScreenHostTest {
 protected:
  // At scale 1 one point is one pixel, and every expected coordinate below assumes this 375 x 667
  // screen and a 64-point bar.
  void SetUp() override {
    ScreenHost::Options options;
    options.points = CGSizeMake(375, 667);
    options.scale = 1;
    ASSERT_NO_FATAL_FAILURE(StartHost(options));
    host->window().makeKeyAndVisible();
  }
  // Advances 0.6 s of host time and then lays out; the tests check that this is enough for an
  // animated push, pop, present or dismiss to finish.
  void settle() {
    host->advance(0.6);
    host->window().layoutIfNeeded();
  }
  // Declared before use, so the manual clock is built first and outlives the ScopedClock that
  // installs it.
  ManualClock clock;
  ScopedClock use{clock};
};

TEST_F(TableNavigationTest, RowsOf70PointsAreDequeuedAndReusedByIdentifier) {
  auto list = std::make_shared<ListScreen>();
  list->rows = sixRows();
  // Six home rows plus 14 more make 20 rows, a content height of 1400.
  for (int i = 0; i < 14; ++i) list->rows.push_back("点" + std::to_string(i));
  auto nav = UINavigationController::initWithRootViewController(list);
  host->window().setRootViewController(nav);
  host->window().layoutIfNeeded();
  UITableView* table = list->tableView();

  // Under the bar (64) the 667-point screen shows rows 0..8; no more cells are made.
  EXPECT_EQ(table->contentInset().top, 64);
  EXPECT_EQ(table->contentSize().height, 20 * 70);
  // Row 3 starts at 3 x 70 = 210 in content coordinates; the 64-point inset does not move it.
  EXPECT_EQ(table->rectForRowAtIndexPath(NSIndexPath::indexPathForRow(3, 0)).origin.y, 210);
  // The visible height is 667 - 64 = 603, which reaches into row 8 (603 / 70 = 8.6), so rows 0..8
  // need nine cells.
  EXPECT_EQ(list->made, 9);
  ASSERT_TRUE(table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0)));
  EXPECT_EQ(table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0))->textLabel()->text(), "标注地图");

  // Scrolling down by six rows gives the cells that left back for the new
  // rows: only one more is made, for the tenth row on screen at once.
  table->setContentOffset(CGPointMake(0, -64 + 6 * 70));
  // The offset is -64 + 420 = 356, which shows content 356..1023, rows 5..14. Rows 0..4 hand back
  // five cells and rows 9..14 need six, so made goes from 9 to 10.
  table->layoutIfNeeded();
  EXPECT_EQ(list->made, 10);
  EXPECT_EQ(table->visibleCells().size(), 10u);
  EXPECT_FALSE(table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0)));
  // Rows 6..19 hold 点0..点13, so row 12 is 点6.
  UITableViewCell* cell = table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(12, 0));
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->textLabel()->text(), "点6");
  EXPECT_EQ(cell->reuseIdentifier(), "myPointCell");

  // A drag past the end stops at the last row.
  ScreenScript(*host, ".").drag(CGPointMake(200, 600), CGPointMake(200, 50), 0.3);
  // The 550-point drag would reach 356 + 550 = 906, but the offset stops at content height minus
  // screen height, 1400 - 667 = 733.
  EXPECT_EQ(table->contentOffset().y, 20 * 70 - 667);

  // Back to the six rows of the home list: reloading reuses what was made.
  list->rows = sixRows();
  table->reloadData();
  table->layoutIfNeeded();
  // Six rows (420 points) are shorter than the screen, so the offset goes back to -64, the top
  // under the bar.
  EXPECT_EQ(table->contentOffset().y, -64);
  EXPECT_EQ(table->visibleCells().size(), 6u);
  EXPECT_EQ(list->made, 10);
  // Ten cells exist and six are on screen, which leaves four in the pool.
  EXPECT_EQ(table->pooledCells(), 4u);
  EXPECT_EQ(table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(5, 0))->textLabel()->text(), "设置选项");
}

// A program starts its script right after its launch: a tap as the first
// command reaches the first screen's row (nothing was laid out or drawn yet).
TEST_F(TableNavigationTest, AScriptsFirstTapReachesTheFirstScreen) {
  auto list = std::make_shared<ListScreen>();
  list->rows = sixRows();
  host->window().setRootViewController(UINavigationController::initWithRootViewController(list));
  // The script starts right after start(), with no layout call of its own. Row 2 spans window y
  // 204 to 274, so the tap at y 239 lands in it.
  host->start();
  std::vector<ScriptCommand> commands;
  std::string error;
  ASSERT_TRUE(ScreenScript::parse("tap 150 239\n", &commands, &error)) << error;
  EXPECT_TRUE(ScreenScript(*host, ".").run(commands, &error)) << error;
  host->stop();
  ASSERT_EQ(list->selected.size(), 1u);
  EXPECT_EQ(list->selected[0].row, 2);
}

TEST_F(TableNavigationTest, TapSelectsAndSwipeDeleteCommitsTheRow) {
  auto list = std::make_shared<ListScreen>();
  list->rows = sixRows();
  auto nav = UINavigationController::initWithRootViewController(list);
  host->window().setRootViewController(nav);
  host->window().layoutIfNeeded();
  UITableView* table = list->tableView();
  ScreenScript script(*host, ".");
  // Gives the centre of a row in window points under the 64-point bar: row 2 gives y 64 + 140 + 35
  // = 239, and row 3 gives 309.
  auto rowCentre = [](int row) { return CGPointMake(150, 64 + row * 70 + 35); };

  script.tap(rowCentre(2));
  ASSERT_EQ(list->selected.size(), 1u);
  EXPECT_EQ(list->selected[0].row, 2);
  NSIndexPath sel;
  ASSERT_TRUE(table->indexPathForSelectedRow(&sel));
  EXPECT_EQ(sel.row, 2);

  // A drag to the left over row 3 shows its delete button; nothing is deleted yet.
  host->advance(1);
  script.drag(rowCentre(3), CGPointMake(40, rowCentre(3).y), 0.3);
  NSIndexPath swiped;
  ASSERT_TRUE(table->swipedRow(&swiped));
  EXPECT_EQ(swiped.row, 3);
  EXPECT_TRUE(list->committed.empty());
  host->window().layoutIfNeeded();
  // Converting to nullptr gives window coordinates, so the button's top equals row 3's top, 64 +
  // 210 = 274.
  const CGRect button = table->deleteButton()->convertRectToView(table->deleteButton()->bounds(), nullptr);
  EXPECT_EQ(button.origin.y, 64 + 3 * 70);
  EXPECT_EQ(table->deleteButton()->currentTitle(), "删除");

  // A tap elsewhere only hides it.
  host->advance(1);
  script.tap(rowCentre(0));
  // Passing nullptr only asks whether any row is still swiped.
  EXPECT_FALSE(table->swipedRow(nullptr));
  // The tap on row 0 while the button showed selected nothing, so the count stays at 1.
  EXPECT_EQ(list->selected.size(), 1u);

  // Swipe again and tap the button: the commit gets row 3, the list shrinks.
  host->advance(1);
  script.drag(rowCentre(3), CGPointMake(40, rowCentre(3).y), 0.3);
  host->window().layoutIfNeeded();
  // Each gesture follows a second of host time, which keeps it apart from the one before.
  host->advance(1);
  // x = 375 - 30 is near the right edge, where the delete button sits, on row 3's centre line y =
  // 309.
  script.tap(CGPointMake(375 - 30, rowCentre(3).y));
  ASSERT_EQ(list->committed.size(), 1u);
  EXPECT_EQ(list->committed[0].row, 3);
  // The count is the data source's at once, before the next layout.
  EXPECT_EQ(table->numberOfRowsInSection(0), 5);
  // Row 5 no longer exists after the delete, and its rect has zero height.
  EXPECT_EQ(table->rectForRowAtIndexPath(NSIndexPath::indexPathForRow(5, 0)).size.height, 0);
  host->window().layoutIfNeeded();
  EXPECT_EQ(table->numberOfRowsInSection(0), 5);
  // After layout, row 3 holds what was row 4.
  EXPECT_EQ(table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(3, 0))->textLabel()->text(), "我的标记");
}

TEST_F(TableNavigationTest, PushShowsThePreviousBackItemAndRunsTheLifeCycleInOrder) {
  std::vector<std::string> log;
  auto home = std::make_shared<ListScreen>();
  home->name = "home";
  home->log = &log;
  home->rows = sixRows();
  auto nav = UINavigationController::initWithRootViewController(home);
  host->window().setRootViewController(nav);
  // Title and back item go on home's navigationItem after it became root; the bar reads them once
  // a screen is pushed above it.
  home->navigationItem().setTitle("导航列表");
  home->navigationItem().setBackBarButtonItem(std::make_shared<UIBarButtonItem>("主页", UIBarButtonItemStylePlain));
  // Becoming the window's root runs the first screen's whole appearance sequence at once, with no
  // settle.
  EXPECT_EQ((std::vector<std::string>{"home viewDidLoad", "home viewWillAppear", "home viewDidAppear"}), log);
  log.clear();

  auto next = std::make_shared<ListScreen>();
  next->name = "next";
  next->log = &log;
  nav->pushViewController(next, true);
  EXPECT_TRUE(nav->isTransitioning());
  // An animated push runs the new screen's load and both will-calls at once; the did-calls wait
  // for the transition.
  EXPECT_EQ((std::vector<std::string>{"next viewDidLoad", "home viewWillDisappear", "next viewWillAppear"}), log);
  settle();
  EXPECT_FALSE(nav->isTransitioning());
  EXPECT_EQ(log.back(), "next viewDidAppear");
  EXPECT_EQ(nav->topViewController(), next.get());
  EXPECT_EQ(next->navigationController(), nav.get());
  EXPECT_FALSE(nav->navigationBar()->backButton()->isHidden());
  // The back button takes the previous screen's back item title, not its navigation title.
  EXPECT_EQ(nav->navigationBar()->backTitle(), "主页");
  EXPECT_EQ(next->view()->frame().origin.x, 0);
  // After the push, the previous screen's view is out of the hierarchy.
  EXPECT_FALSE(home->view()->superview());

  // Without a back item the previous screen's title is shown; a left item replaces the back button.
  auto third = std::make_shared<UIViewController>();
  next->navigationItem().setTitle("我的标注");
  // Pushed without animation, so one layout pass is enough to see the bar change.
  nav->pushViewController(third, false);
  host->window().layoutIfNeeded();
  // next has no back item, so its navigation title is shown.
  EXPECT_EQ(nav->navigationBar()->backTitle(), "我的标注");
  third->navigationItem().setLeftBarButtonItem(std::make_shared<UIBarButtonItem>("导入数据", UIBarButtonItemStylePlain));
  host->window().layoutIfNeeded();
  EXPECT_TRUE(nav->navigationBar()->backButton()->isHidden());

  // The back button pops, animated, with the life cycle reversed.
  nav->popViewControllerAnimated(false);
  host->window().layoutIfNeeded();
  log.clear();
  // (30, 42) lies at the bar's left end, where the back button sits.
  ScreenScript(*host, ".").tap(CGPointMake(30, 42));
  settle();
  EXPECT_EQ((std::vector<std::string>{"next viewWillDisappear", "home viewWillAppear", "next viewDidDisappear",
                                      "home viewDidAppear"}),
            log);
  EXPECT_EQ(nav->viewControllers().size(), 1u);
  // A popped screen no longer reports a navigation controller.
  EXPECT_FALSE(next->navigationController());
  EXPECT_TRUE(nav->navigationBar()->backButton()->isHidden());
}

TEST_F(TableNavigationTest, ModalScreenSlidesUpAndItsDismissalCompletesAfterTheTransition) {
  std::vector<std::string> log;
  auto home = std::make_shared<ListScreen>();
  home->name = "home";
  home->log = &log;
  auto nav = UINavigationController::initWithRootViewController(home);
  host->window().setRootViewController(nav);
  auto picker = std::make_shared<ListScreen>();
  picker->name = "picker";
  picker->log = &log;
  // Drops what home's installation as root logged, so only the presentation's entries are
  // compared.
  log.clear();
  bool presented = false, dismissed = false;
  home->presentViewController(picker, true, [&] { presented = true; });
  // The presentation is recorded on the navigation controller that holds home, and the picker
  // points back to nav.
  EXPECT_EQ(nav->presentedViewController(), picker.get());
  EXPECT_EQ(picker->presentingViewController(), nav.get());
  // The completion waits for the animated transition, so it has not run right after the call.
  EXPECT_FALSE(presented);
  settle();
  EXPECT_TRUE(presented);
  // The presented view fills the window, 375 x 667 from y 0, and sits directly on the window.
  EXPECT_EQ(picker->view()->frame().origin.y, 0);
  EXPECT_EQ(picker->view()->frame().size.height, 667);
  EXPECT_EQ(picker->view()->superview(), &host->window());

  // The presented screen dismisses itself; the completion runs once it is gone.
  picker->dismissViewControllerAnimated(true, [&] { dismissed = true; });
  EXPECT_FALSE(dismissed);
  settle();
  EXPECT_TRUE(dismissed);
  EXPECT_FALSE(picker->view()->superview());
  EXPECT_FALSE(nav->presentedViewController());
  // Presentation and dismissal each run the will-calls of both screens before their did-calls, and
  // home disappears while the picker is shown.
  EXPECT_EQ((std::vector<std::string>{"picker viewDidLoad", "home viewWillDisappear", "picker viewWillAppear",
                                      "home viewDidDisappear", "picker viewDidAppear", "picker viewWillDisappear",
                                      "home viewWillAppear", "picker viewDidDisappear", "home viewDidAppear"}),
            log);
}

TEST_F(TableNavigationTest, APresentedScreenKeepsThePlaceItsControllerGaveItsView) {
  // A sheet that puts its table lower down, as a picker does when it loads.
  struct Sheet : ListScreen {
    // Moves the table down to y 200 as soon as the view loads; the test checks that presentation
    // keeps this frame rather than resetting it.
    void viewDidLoad() override {
      CGRect f = tableView()->frame();
      f.origin.y = 200;
      tableView()->setFrame(f);
    }
  };
  auto home = std::make_shared<ListScreen>();
  auto nav = UINavigationController::initWithRootViewController(home);
  host->window().setRootViewController(nav);
  auto sheet = std::make_shared<Sheet>();
  sheet->rows = {"公司"};
  // The same sheet is presented twice, once with animation and once without; the dismissal is
  // animated both times.
  for (bool animated : {true, false}) {
    SCOPED_TRACE(animated);
    home->presentViewController(sheet, animated);
    settle();
    // Only the origin moves, to y 200; width and height stay the full screen.
    EXPECT_TRUE(SameRect(sheet->view()->frame(), CGRectMake(0, 200, 375, 667)));
    sheet->dismissViewControllerAnimated(true);
    settle();
    EXPECT_FALSE(sheet->view()->superview());
  }
}

}  // namespace
