#pragma once
// The maker's messenger QR code; a long press offers to save it to the photo
// album. Main thread only.
#include <memory>
#include <string>

#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIControl.h"
#include "platform/ui/UIGestureRecognizer.h"
#include "platform/ui/UIViewController.h"

class ErWeiMaViewController : public UIViewController, public UIActionSheetDelegate {
 public:
  static constexpr double kNoticeSeconds = 2.0;

  void viewDidLoad() override;
  void imageLongTouch(UIGestureRecognizer& recognizer);
  void clickedButtonAtIndex(UIActionSheet* sheet, int buttonIndex) override;
  void showAlert(const std::string& message);

  UIImageView* imageView() const { return imageView_.get(); }
  UIActionSheet* sheet() const { return sheet_.get(); }
  int sheetsShown() const { return sheetsShown_; }
  ~ErWeiMaViewController() override;

 private:
  std::shared_ptr<UIImageView> imageView_;
  std::shared_ptr<UIActionSheet> sheet_;
  int sheetsShown_ = 0;
};
