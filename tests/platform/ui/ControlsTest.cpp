/*
 * Headless tests for alert views, action sheets, the search bar and text field, long presses,
 * button state fallbacks and label sizing. The fixture starts a 375 x 667 host at scale 1 and
 * installs a ManualClock, so timers fire only when a test advances the clock and runs the main run
 * loop, or calls host->advance. Each test drives the controls through scripted taps, typing or raw
 * touches. It checks the order of delegate calls, which are recorded as strings, together with
 * indexes, titles and sizes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/ScreenHost.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIGestureRecognizer.h"
#include "platform/ui/UITextField.h"
#include "tests/platform/ui/ScreenHostFixture.h"

using namespace std::chrono_literals;

namespace {

class ControlsTest : public ScreenHostTest {
 protected:
  void SetUp() override {
    ScreenHost::Options options;
    options.points = CGSizeMake(375, 667);
    options.scale = 1;
    ASSERT_NO_FATAL_FAILURE(StartHost(options));
    host->window().makeKeyAndVisible();
  }
  // A tap on the button of an index where it shows on screen.
  void tapButton(UIModalPanel& panel, int index) {
    host->window().layoutIfNeeded();
    UIButton* b = panel.buttonAtIndex(index);
    ASSERT_TRUE(b);
    // With nullptr as the target view, the rect comes out in window coordinates; the scripted tap
    // takes those coordinates.
    const CGRect r = b->convertRectToView(b->bounds(), nullptr);
    host->advance(1);
    ScreenScript(*host, ".").tap(CGPointMake(CGRectGetMidX(r), CGRectGetMidY(r)));
  }
  // Declared before `use`, so the clock is built first and is still alive when the ScopedClock is
  // destroyed.
  ManualClock clock;
  ScopedClock use{clock};
};

// Writes the same strings for alerts and sheets, so one call list shows the order of clicked,
// will-dismiss and did-dismiss for either kind of panel.
struct DelegateRecorder : UIAlertViewDelegate, UIActionSheetDelegate {
  std::vector<std::string> calls;
  void clickedButtonAtIndex(UIAlertView*, int i) override { calls.push_back("clicked " + std::to_string(i)); }
  void willDismissWithButtonIndex(UIAlertView*, int i) override { calls.push_back("will " + std::to_string(i)); }
  void didDismissWithButtonIndex(UIAlertView*, int i) override { calls.push_back("did " + std::to_string(i)); }
  void clickedButtonAtIndex(UIActionSheet*, int i) override { calls.push_back("clicked " + std::to_string(i)); }
  void willDismissWithButtonIndex(UIActionSheet*, int i) override { calls.push_back("will " + std::to_string(i)); }
  void didDismissWithButtonIndex(UIActionSheet*, int i) override { calls.push_back("did " + std::to_string(i)); }
};

// Each case traces the index rules. Sheets put the destructive button first, then the others, then
// cancel, then any added buttons. Alerts put cancel first. For example, "destructive first" gives
// 删除 0, 保存 1, 取消 2, 更多 3, so the cancel index is 2 and the first other index is 1.
TEST_F(ControlsTest, ActionSheetAndAlertButtonIndexesFollowThePhonesRules) {
  struct Case {
    const char* what;
    bool sheet;
    std::string cancel, destructive;
    std::vector<std::string> others, added;
    std::vector<std::string> expected;  // titles by index
    // -1 stands for no such button: no cancel title, or no buttons at all as in "notice".
    int cancelIndex, firstOther;
  };
  const Case cases[] = {
      {"group sheet", true, "取消", "", {"显示全部"}, {"一组", "二组"}, {"显示全部", "取消", "一组", "二组"}, 1, 0},
      {"contact sheet", true, "取消", "", {"发送邮件", "显示微信二维码"}, {}, {"发送邮件", "显示微信二维码", "取消"}, 2, 0},
      {"destructive first", true, "取消", "删除", {"保存"}, {"更多"}, {"删除", "保存", "取消", "更多"}, 2, 1},
      {"sheet without cancel", true, "", "", {}, {"甲", "乙"}, {"甲", "乙"}, -1, 0},
      {"confirm alert", false, "取消", "", {}, {"确认"}, {"取消", "确认"}, 0, 1},
      {"alert with others", false, "OK", "", {"甲", "乙"}, {"丙"}, {"OK", "甲", "乙", "丙"}, 0, 1},
      {"notice", false, "", "", {}, {}, {}, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::shared_ptr<UIModalPanel> panel;
    if (c.sheet)
      panel = std::make_shared<UIActionSheet>("", nullptr, c.cancel, c.destructive, c.others);
    else
      panel = std::make_shared<UIAlertView>("提示:", "", nullptr, c.cancel, c.others);
    std::vector<int> addedAt;
    for (const auto& t : c.added) addedAt.push_back(panel->addButtonWithTitle(t));
    ASSERT_EQ(panel->numberOfButtons(), int(c.expected.size()));
    for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(panel->buttonTitleAtIndex(int(i)), c.expected[i]);
    // addButtonWithTitle returns the index the title landed at, which for a sheet with a cancel
    // button comes after cancel.
    for (size_t i = 0; i < addedAt.size(); ++i) EXPECT_EQ(panel->buttonTitleAtIndex(addedAt[i]), c.added[i]);
    EXPECT_EQ(panel->cancelButtonIndex(), c.cancelIndex);
    EXPECT_EQ(panel->firstOtherButtonIndex(), c.firstOther);
    // An index past the end yields an empty title rather than failing.
    EXPECT_EQ(panel->buttonTitleAtIndex(99), "");
  }
}

TEST_F(ControlsTest, TappedSheetButtonReportsItsIndexThenDismisses) {
  DelegateRecorder rec;
  auto view = std::make_shared<UIView>(host->window().bounds());
  host->window().addSubview(view);
  // Others come first and cancel follows, so 显示全部 is 0, 取消 is 1, and the two added groups are 2
  // and 3.
  auto sheet = std::make_shared<UIActionSheet>("", &rec, "取消", "", std::vector<std::string>{"显示全部"});
  sheet->setTag(1003);
  sheet->addButtonWithTitle("一组");
  sheet->addButtonWithTitle("二组");
  sheet->showInView(view.get());
  ASSERT_TRUE(sheet->isVisible());
  tapButton(*sheet, 3);
  // The click and will-dismiss arrive at once on the tap; did-dismiss waits until host time
  // passes.
  EXPECT_EQ((std::vector<std::string>{"clicked 3", "will 3"}), rec.calls);
  host->advance(0.5);
  EXPECT_EQ((std::vector<std::string>{"clicked 3", "will 3", "did 3"}), rec.calls);
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_FALSE(sheet->superview());

  // A tap beside the sheet is its cancel button.
  rec.calls.clear();
  sheet->showInView(view.get());
  host->advance(1);
  ScreenScript(*host, ".").tap(CGPointMake(180, 100));
  host->advance(0.5);
  // Index 1 is the cancel button, so the tap outside the sheet reports exactly as a tap on 取消
  // would.
  EXPECT_EQ((std::vector<std::string>{"clicked 1", "will 1", "did 1"}), rec.calls);
}

TEST_F(ControlsTest, AlertDismissedByCodeSkipsTheClickAndNoticesCloseThemselves) {
  DelegateRecorder rec;
  auto confirm = std::make_shared<UIAlertView>("确定导入?", "导入数据会覆盖原来的老数据", &rec, "取消");
  confirm->setTag(2001);
  // With a cancel title the alert's cancel button is 0, so the first added button is 1.
  EXPECT_EQ(confirm->addButtonWithTitle("确认"), 1);
  confirm->show();
  ASSERT_EQ(UIAlertView::visibleAlerts().size(), 1u);
  tapButton(*confirm, 1);
  host->advance(0.5);
  EXPECT_EQ((std::vector<std::string>{"clicked 1", "will 1", "did 1"}), rec.calls);
  EXPECT_TRUE(UIAlertView::visibleAlerts().empty());

  rec.calls.clear();
  auto loading = std::make_shared<UIAlertView>("", "数据加载中", &rec, "");
  auto spinner = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyleWhiteLarge);
  spinner->setFrame(CGRectMake(120, 48, 37, 37));
  loading->addSubview(spinner);
  spinner->startAnimating();
  loading->show();
  host->window().layoutIfNeeded();
  // The box grows to hold the app's spinner.
  EXPECT_GE(loading->bounds().size.height, 48 + 37);
  // A dismissal made in code reports no click. With animation off, did-dismiss also arrives
  // without any time passing.
  loading->dismissWithClickedButtonIndex(0, false);
  EXPECT_EQ((std::vector<std::string>{"will 0", "did 0"}), rec.calls);
  EXPECT_FALSE(loading->isVisible());

  // The notice closes itself once 1.2 s pass: 1.1 s leaves it up and 1.3 s removes it from its
  // superview.
  auto notice = UIAlertView::showNotice("提示:", "添加成功", 1.2);
  EXPECT_TRUE(notice->isVisible());
  clock.Advance(1100ms);
  RunLoop::Main().RunPending();
  EXPECT_TRUE(notice->isVisible());
  clock.Advance(200ms);
  RunLoop::Main().RunPending();
  EXPECT_FALSE(notice->isVisible());
  EXPECT_FALSE(notice->superview());
}

struct SearchRecorder : UISearchBarDelegate, UITextFieldDelegate {
  std::vector<std::string> calls;
  void searchBarTextDidBeginEditing(UISearchBar*) override { calls.push_back("begin"); }
  void searchBarTextDidEndEditing(UISearchBar*) override { calls.push_back("end"); }
  void textDidChange(UISearchBar*, const std::string& t) override { calls.push_back("change " + t); }
  void searchBarSearchButtonClicked(UISearchBar* bar) override { calls.push_back("search " + bar->text()); }
  void searchBarCancelButtonClicked(UISearchBar*) override { calls.push_back("cancel"); }
  void textFieldDidBeginEditing(UITextField*) override { calls.push_back("field begin"); }
  void textFieldDidEndEditing(UITextField*) override { calls.push_back("field end"); }
};

TEST_F(ControlsTest, SearchBarReportsEditingTypingAndTheSearchKey) {
  SearchRecorder rec;
  auto bar = std::make_shared<UISearchBar>(CGRectMake(0, 64, 375, 40));
  bar->setDelegate(&rec);
  bar->setPlaceholder("天安门");
  auto field = std::make_shared<UITextField>(CGRectMake(60, 200, 245, 30));
  field->setText("天安门");
  field->setDelegate(&rec);
  auto pad = std::make_shared<UIView>(CGRectMake(0, 0, 7, 30));
  field->setLeftView(pad);
  field->setLeftViewMode(UITextFieldViewModeAlways);
  host->window().addSubview(bar);
  host->window().addSubview(field);
  host->window().layoutIfNeeded();
  // The 7-point left view, shown always, pushes the text rect's origin to x = 7.
  EXPECT_EQ(field->textRect().origin.x, 7);

  ScreenScript script(*host, ".");
  // (100, 84) lies inside the bar, which spans y 64 to 104.
  script.tap(CGPointMake(100, 84));
  EXPECT_TRUE(bar->isFirstResponder());
  script.type("西单");
  host->window().deleteBackward();
  script.type("站\n");
  // Each typed character and each backspace reports its own change: 西, 西单, 西 and 西站. The newline
  // acts as the search key rather than text.
  EXPECT_EQ(bar->text(), "西站");
  // The field is not the first responder: nothing reached it.
  EXPECT_EQ(field->text(), "天安门");

  // Moving to the name field ends the search bar's editing first.
  host->advance(1);
  // (150, 215) lies inside the field's frame of x 60 to 305 and y 200 to 230.
  script.tap(CGPointMake(150, 215));
  EXPECT_TRUE(field->isFirstResponder());
  EXPECT_FALSE(bar->isFirstResponder());
  field->resignFirstResponder();
  // The bar's "end" comes before "field begin", so the responder switch resigns the old responder
  // before the new one begins.
  EXPECT_EQ((std::vector<std::string>{"begin", "change 西", "change 西单", "change 西", "change 西站", "search 西站",
                                      "end", "field begin", "field end"}),
            rec.calls);

  // A programmatic change sends nothing; the cancel button reports itself.
  rec.calls.clear();
  // setText from code does not report a change; only "cancel" is expected below.
  bar->setText("故宫");
  bar->setShowsCancelButton(true);
  host->window().layoutIfNeeded();
  host->advance(1);
  const CGRect c = bar->cancelButton()->convertRectToView(bar->cancelButton()->bounds(), nullptr);
  script.tap(CGPointMake(CGRectGetMidX(c), CGRectGetMidY(c)));
  EXPECT_EQ((std::vector<std::string>{"cancel"}), rec.calls);
}

TEST_F(ControlsTest, LongPressBeginsOncePerPressAndFailsWhenTheFingerWanders) {
  auto picture = std::make_shared<UIImageView>(CGRectMake(10, 80, 300, 300));
  picture->setUserInteractionEnabled(true);
  std::vector<UIGestureRecognizerState> states;
  auto press = std::make_shared<UILongPressGestureRecognizer>(
      this, [&](UIGestureRecognizer& r) { states.push_back(r.state()); });
  picture->addGestureRecognizer(press);
  host->window().addSubview(picture);
  UIWindow& w = host->window();

  // The touch at (100, 200) falls inside the picture, which spans x 10 to 310 and y 80 to 380.
  w.touchDown(1, CGPointMake(100, 200));
  clock.Advance(400ms);
  RunLoop::Main().RunPending();
  EXPECT_TRUE(states.empty());
  clock.Advance(100ms);
  RunLoop::Main().RunPending();
  // The press begins between 400 ms and 500 ms after touch down, and it begins only once.
  EXPECT_EQ(states, std::vector<UIGestureRecognizerState>{UIGestureRecognizerStateBegan});
  clock.Advance(2s);
  RunLoop::Main().RunPending();
  w.touchMove(1, CGPointMake(104, 200));
  // A 4-point move after the press has begun counts as Changed, and lifting the finger ends it.
  w.touchUp(1, CGPointMake(104, 200));
  EXPECT_EQ((std::vector<UIGestureRecognizerState>{UIGestureRecognizerStateBegan, UIGestureRecognizerStateChanged,
                                                   UIGestureRecognizerStateEnded}),
            states);

  // A finger that moves away first never begins one.
  states.clear();
  w.touchDown(2, CGPointMake(100, 200));
  // A 15-point move before the press duration has passed fails the gesture, so the 1 s wait later
  // begins nothing.
  w.touchMove(2, CGPointMake(100, 215));
  clock.Advance(1s);
  RunLoop::Main().RunPending();
  w.touchUp(2, CGPointMake(100, 215));
  EXPECT_TRUE(states.empty());
  // After the failed touch lifts, the recognizer is back in Possible, ready for the next press.
  EXPECT_EQ(press->state(), UIGestureRecognizerStatePossible);
}

TEST_F(ControlsTest, ButtonFallsBackToTheNormalStateAndLabelsSizeToTheirText) {
  auto b = UIButton::buttonWithType(UIButtonTypeCustom);
  b->setTitle("显路况", UIControlStateNormal);
  b->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
  b->setTitle("已选", UIControlStateSelected);
  b->setTitleColor(UIColor(0.3, 0.3, 0.3, 1), UIControlStateDisabled);
  b->titleLabel()->setFont(UIFont::systemFontOfSize(16));
  EXPECT_EQ(b->titleFont()->pointSize(), 16);
  // No title is set for the disabled state, so the normal title shows. The disabled colour was
  // set, so that colour is used.
  b->setEnabled(false);
  EXPECT_EQ(b->currentTitle(), "显路况");
  EXPECT_EQ(b->currentTitleColor(), UIColor(0.3, 0.3, 0.3, 1));
  b->setEnabled(true);
  b->setSelected(true);
  b->setHighlighted(true);
  // No title colour is set for the selected state, so the colour falls back to the normal white.
  EXPECT_EQ(b->currentTitle(), "已选");  // selected + highlighted falls back to selected
  EXPECT_EQ(b->currentTitleColor(), UIColor::whiteColor());

  // With this measurer each character is as wide as the font size, so "坐标:" at size 10 is 3 x 10 =
  // 30 wide and 10 high.
  SetTextMeasurer(std::make_shared<FixedAdvanceTextMeasurer>());
  UILabel one;
  one.setFont(UIFont::systemFontOfSize(10));
  one.setText("坐标:");
  one.sizeToFit();
  EXPECT_EQ(one.bounds().size, CGSizeMake(30, 10));
  UILabel two;
  two.setFont(UIFont::systemFontOfSize(10));
  two.setNumberOfLines(2);
  two.setText("一二三四五六七八九十");
  // At a width of 40 four characters fit per line. Ten characters would need three lines, but the
  // label allows two, so the size is 40 x 20.
  EXPECT_EQ(two.sizeThatFits(CGSizeMake(40, 0)), CGSizeMake(40, 20));
  // Unset before the test ends so that the fixed measurer is not left in place for other tests.
  SetTextMeasurer(nullptr);
}

}  // namespace
