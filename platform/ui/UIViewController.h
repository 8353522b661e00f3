#pragma once
// View controllers: a screen's view with its life cycle, the navigation
// controller with its bar, modal presentation and the table view controller.
//
// Life cycle: view() loads the view on first use (loadView, then
// viewDidLoad). A screen that comes on screen gets viewWillAppear before
// and viewDidAppear after its transition; the one that leaves gets
// viewWillDisappear and viewDidDisappear. Transitions take 0.35 s on
// Clock::Current() when animated; a new one finishes the running one first.
//
// Layout as on the phone since screens run under the status bar: every
// screen's view fills the window; the navigation bar (44 points, below the
// 20-point status bar) lies over it, and a scroll view that is a screen's
// whole view gets a top content inset of 64 from its navigation controller.
// Main thread only.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/UIControl.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITableView.h"

class UINavigationController;
class UIWindow;

enum UIBarButtonItemStyle { UIBarButtonItemStylePlain, UIBarButtonItemStyleBordered, UIBarButtonItemStyleDone };

class UIBarButtonItem {
 public:
  using Action = std::function<void()>;
  UIBarButtonItem(const std::string& title, UIBarButtonItemStyle style, Action action = nullptr)
      : title_(title), style_(style), action_(std::move(action)) {}
  explicit UIBarButtonItem(std::shared_ptr<UIView> customView) : customView_(std::move(customView)) {}

  const std::string& title() const { return title_; }
  UIBarButtonItemStyle style() const { return style_; }
  const std::shared_ptr<UIView>& customView() const { return customView_; }
  const Action& action() const { return action_; }

 private:
  std::string title_;
  UIBarButtonItemStyle style_ = UIBarButtonItemStylePlain;
  Action action_;
  std::shared_ptr<UIView> customView_;
};
using UIBarButtonItemRef = std::shared_ptr<UIBarButtonItem>;

// What a screen shows in the navigation bar while it is on top.
class UINavigationItem {
 public:
  const std::string& title() const { return title_; }
  void setTitle(const std::string& t);
  // The back button the NEXT screen shows for this one.
  const UIBarButtonItemRef& backBarButtonItem() const { return back_; }
  void setBackBarButtonItem(UIBarButtonItemRef item);
  // A left item takes the back button's place.
  const UIBarButtonItemRef& leftBarButtonItem() const { return left_; }
  void setLeftBarButtonItem(UIBarButtonItemRef item);
  const UIBarButtonItemRef& rightBarButtonItem() const { return right_; }
  void setRightBarButtonItem(UIBarButtonItemRef item);
  bool hidesBackButton() const { return hidesBack_; }
  void setHidesBackButton(bool on);

  // Called on every change (the bar lays itself out again).
  void setOnChange(std::function<void()> f) { onChange_ = std::move(f); }

 private:
  void changed() {
    if (onChange_) onChange_();
  }
  std::string title_;
  UIBarButtonItemRef back_, left_, right_;
  bool hidesBack_ = false;
  std::function<void()> onChange_;
};

class UIViewController : public UIResponder, public std::enable_shared_from_this<UIViewController> {
 public:
  UIViewController() = default;
  ~UIViewController() override;
  UIViewController(const UIViewController&) = delete;
  UIViewController& operator=(const UIViewController&) = delete;

  // Loads the view when needed.
  UIView* view();
  const std::shared_ptr<UIView>& viewRef();
  bool isViewLoaded() const { return view_ != nullptr; }
  void setView(std::shared_ptr<UIView> view);

  // Makes the view: a white view of the screen's bounds.
  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool animated) { (void)animated; }
  virtual void viewDidAppear(bool animated) { (void)animated; }
  virtual void viewWillDisappear(bool animated) { (void)animated; }
  virtual void viewDidDisappear(bool animated) { (void)animated; }

  // Also the navigation item's title, as on the phone.
  const std::string& title() const { return title_; }
  void setTitle(const std::string& t);
  UINavigationItem& navigationItem() { return item_; }

  UIViewController* parentViewController() const { return parent_; }
  // The nearest navigation controller above this screen.
  UINavigationController* navigationController() const;
  const std::vector<std::shared_ptr<UIViewController>>& childViewControllers() const { return children_; }
  void addChildViewController(const std::shared_ptr<UIViewController>& child);
  void removeFromParentViewController();

  // Modal presentation: the view slides up over the presenting screen's
  // window (down again when dismissed); completion after the transition.
  void presentViewController(const std::shared_ptr<UIViewController>& vc, bool animated,
                             std::function<void()> completion = nullptr);
  // On the presenting screen or the presented one: dismisses the screen
  // presented (the presented one's own, if it presents one).
  void dismissViewControllerAnimated(bool animated, std::function<void()> completion = nullptr);
  UIViewController* presentedViewController() const { return presented_.get(); }
  UIViewController* presentingViewController() const { return presenting_; }

  UIResponder* nextResponder() const override;

  // For containers and the window: the appearance calls in order.
  void beginAppearance(bool appearing, bool animated);
  void endAppearance(bool appearing, bool animated);

 private:
  friend class UINavigationController;
  std::shared_ptr<UIView> view_;
  std::string title_;
  UINavigationItem item_;
  UIViewController* parent_ = nullptr;
  std::vector<std::shared_ptr<UIViewController>> children_;
  std::shared_ptr<UIViewController> presented_;
  UIViewController* presenting_ = nullptr;
  bool inViewDidLoad_ = false;
};
using UIViewControllerRef = std::shared_ptr<UIViewController>;

class UINavigationBar : public UIView {
 public:
  static constexpr double kHeight = 44;
  explicit UINavigationBar(UINavigationController* owner);
  UILabel* titleLabel() const { return title_.get(); }
  // The back button (hidden when there is none to show).
  UIButton* backButton() const { return back_.get(); }
  std::string backTitle() const { return back_->titleForState(UIControlStateNormal); }
  void layoutSubviews() override;
  void drawRect(const CGRect& rect) override;

 private:
  std::shared_ptr<UIView> itemView(const UIBarButtonItemRef& item);
  UINavigationController* owner_;
  std::shared_ptr<UILabel> title_;
  std::shared_ptr<UIButton> back_;
  std::vector<std::shared_ptr<UIView>> itemViews_;
  std::map<const UIBarButtonItem*, std::shared_ptr<UIView>> titleButtons_;
};

class UINavigationController : public UIViewController {
 public:
  static constexpr double kStatusBarHeight = 20;
  static constexpr double kTransition = 0.35;
  // Null root: an empty stack.
  static std::shared_ptr<UINavigationController> initWithRootViewController(
      const std::shared_ptr<UIViewController>& root);

  void pushViewController(const std::shared_ptr<UIViewController>& vc, bool animated);
  // The popped screen, null at the root.
  std::shared_ptr<UIViewController> popViewControllerAnimated(bool animated);
  void popToRootViewControllerAnimated(bool animated);
  const std::vector<std::shared_ptr<UIViewController>>& viewControllers() const { return stack_; }
  UIViewController* topViewController() const { return stack_.empty() ? nullptr : stack_.back().get(); }
  UINavigationBar* navigationBar();
  bool isNavigationBarHidden() const { return barHidden_; }
  void setNavigationBarHidden(bool hidden);
  bool isTransitioning() const { return transition_ != nullptr; }

  void loadView() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;

 private:
  struct Transition;
  void install(UIViewController& vc);
  void transition(const std::shared_ptr<UIViewController>& from, const std::shared_ptr<UIViewController>& to,
                  bool push, bool animated);
  void finishTransition();
  std::vector<std::shared_ptr<UIViewController>> stack_;
  std::shared_ptr<UINavigationBar> bar_;
  std::shared_ptr<UIView> barBackground_;
  std::shared_ptr<Transition> transition_;
  bool barHidden_ = false;
  bool onScreen_ = false;
};
using UINavigationControllerRef = std::shared_ptr<UINavigationController>;

// A screen whose view is a table with the screen as its data source and
// delegate. clearsSelectionOnViewWillAppear (on by default) deselects the
// selected row when the screen comes back.
class UITableViewController : public UIViewController, public UITableViewDataSource, public UITableViewDelegate {
 public:
  UITableView* tableView();
  bool clearsSelectionOnViewWillAppear() const { return clearsSelection_; }
  void setClearsSelectionOnViewWillAppear(bool on) { clearsSelection_ = on; }
  void loadView() override;
  void viewWillAppear(bool animated) override;
  int numberOfRowsInSection(UITableView*, int) override { return 0; }
  UITableViewCellRef cellForRowAtIndexPath(UITableView*, NSIndexPath) override { return nullptr; }

 private:
  bool clearsSelection_ = true;
  bool loadedOnce_ = false;
};
