#pragma once
// Alerts, action sheets, short notices and the activity indicator.
//
// Button indexes follow the phone's rules, which the app's screens rely on:
// - alert view: the cancel button (when given) is 0, then the other titles
//   of init in order, then those added later;
// - action sheet: the destructive button (when given) is 0, then the other
//   titles of init, then the cancel button, then those added later. A sheet
//   made with cancel "取消" and other "显示全部" and then given two more
//   buttons has 0 "显示全部", 1 "取消", 2 and 3 the added ones.
// A tap on a button calls clickedButtonAtIndex, then dismisses the alert with
// that index (willDismiss, then didDismiss after the fade).
// dismissWithClickedButtonIndex calls only the two dismiss callbacks.
//
// Shown, an alert lies over the key window (or the sheet over the view's
// window) on a dimmed layer that takes every touch. Delegates are not
// retained. Main thread only.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/UIControl.h"
#include "platform/ui/UILabel.h"

class UIAlertView;
class UIActionSheet;

class UIAlertViewDelegate {
 public:
  virtual ~UIAlertViewDelegate() = default;
  virtual void clickedButtonAtIndex(UIAlertView*, int buttonIndex) { (void)buttonIndex; }
  virtual void willDismissWithButtonIndex(UIAlertView*, int buttonIndex) { (void)buttonIndex; }
  virtual void didDismissWithButtonIndex(UIAlertView*, int buttonIndex) { (void)buttonIndex; }
};

class UIActionSheetDelegate {
 public:
  virtual ~UIActionSheetDelegate() = default;
  virtual void clickedButtonAtIndex(UIActionSheet*, int buttonIndex) { (void)buttonIndex; }
  virtual void willDismissWithButtonIndex(UIActionSheet*, int buttonIndex) { (void)buttonIndex; }
  virtual void didDismissWithButtonIndex(UIActionSheet*, int buttonIndex) { (void)buttonIndex; }
};

// What alerts and sheets share: the buttons, the overlay, dismissal.
class UIModalPanel : public UIView {
 public:
  int numberOfButtons() const { return int(titles_.size()); }
  std::string buttonTitleAtIndex(int index) const;
  int cancelButtonIndex() const { return cancelIndex_; }
  int firstOtherButtonIndex() const { return firstOther_; }
  // The index of the added button.
  int addButtonWithTitle(const std::string& title);
  bool isVisible() const { return visible_; }
  // The button view of an index (for tests and scripts); null when none.
  UIButton* buttonAtIndex(int index) const;
  // A tap on a button, as the user makes it.
  void tapButtonAtIndex(int index);
  void dismissWithClickedButtonIndex(int index, bool animated);

 protected:
  UIModalPanel() = default;
  void showOver(UIView* host);
  virtual void clicked(int index) = 0;
  virtual void willDismiss(int index) = 0;
  virtual void didDismiss(int index) = 0;
  virtual void build() = 0;

  std::vector<std::string> titles_;
  int cancelIndex_ = -1;
  int destructiveIndex_ = -1;
  int firstOther_ = -1;
  std::vector<std::shared_ptr<UIButton>> buttons_;
  // Owned by the window it lies on (it owns this panel in turn).
  std::weak_ptr<UIView> overlay_;
  bool visible_ = false;
  bool dismissing_ = false;
};

class UIAlertView : public UIModalPanel {
 public:
  static constexpr double kWidth = 270;
  UIAlertView(const std::string& title, const std::string& message, UIAlertViewDelegate* delegate,
              const std::string& cancelButtonTitle, const std::vector<std::string>& otherButtonTitles = {});
  // Over the key window.
  void show();
  // A notice that closes itself: an alert without buttons, dismissed with
  // index 0 (without animation) after `seconds`. Returns it.
  static std::shared_ptr<UIAlertView> showNotice(const std::string& title, const std::string& message,
                                                 double seconds);

  const std::string& title() const { return title_; }
  const std::string& message() const { return message_; }
  void setMessage(const std::string& m);
  UIAlertViewDelegate* delegate() const { return delegate_; }
  void setDelegate(UIAlertViewDelegate* d) { delegate_ = d; }

  // Alerts shown now, oldest first.
  static std::vector<UIAlertView*> visibleAlerts();
  ~UIAlertView() override;

  void layoutSubviews() override;
  void drawRect(const CGRect& rect) override;

 protected:
  void clicked(int index) override;
  void willDismiss(int index) override;
  void didDismiss(int index) override;
  void build() override;

 private:
  std::string title_, message_;
  UIAlertViewDelegate* delegate_;
  CGSize preferredSize() const;
  std::shared_ptr<UILabel> titleLabel_, messageLabel_;
};
using UIAlertViewRef = std::shared_ptr<UIAlertView>;

enum UIActionSheetStyle { UIActionSheetStyleAutomatic = -1, UIActionSheetStyleDefault = 0 };

class UIActionSheet : public UIModalPanel {
 public:
  // Empty titles mean none.
  UIActionSheet(const std::string& title, UIActionSheetDelegate* delegate, const std::string& cancelButtonTitle,
                const std::string& destructiveButtonTitle, const std::vector<std::string>& otherButtonTitles = {});
  void showInView(UIView* view);
  int destructiveButtonIndex() const { return destructiveIndex_; }
  UIActionSheetStyle actionSheetStyle() const { return style_; }
  void setActionSheetStyle(UIActionSheetStyle s) { style_ = s; }
  const std::string& title() const { return title_; }
  UIActionSheetDelegate* delegate() const { return delegate_; }
  void setDelegate(UIActionSheetDelegate* d) { delegate_ = d; }

  void layoutSubviews() override;

 protected:
  void clicked(int index) override;
  void willDismiss(int index) override;
  void didDismiss(int index) override;
  void build() override;

 private:
  std::string title_;
  UIActionSheetDelegate* delegate_;
  UIActionSheetStyle style_ = UIActionSheetStyleAutomatic;
  double preferredHeight() const;
  std::shared_ptr<UILabel> titleLabel_;
  std::shared_ptr<UIView> box_;
  std::vector<std::shared_ptr<UIView>> rules_;
};
using UIActionSheetRef = std::shared_ptr<UIActionSheet>;

enum UIActivityIndicatorViewStyle {
  UIActivityIndicatorViewStyleWhiteLarge,
  UIActivityIndicatorViewStyleWhite,
  UIActivityIndicatorViewStyleGray
};

// Twelve spokes turning once a second while animating; hidden when stopped
// (hidesWhenStopped).
class UIActivityIndicatorView : public UIView {
 public:
  explicit UIActivityIndicatorView(UIActivityIndicatorViewStyle style);
  void startAnimating();
  void stopAnimating();
  bool isAnimating() const { return animating_; }
  bool hidesWhenStopped() const { return hides_; }
  void setHidesWhenStopped(bool on);
  UIActivityIndicatorViewStyle style() const { return style_; }
  void drawRect(const CGRect& rect) override;

 private:
  UIActivityIndicatorViewStyle style_;
  bool animating_ = false;
  bool hides_ = true;
};
