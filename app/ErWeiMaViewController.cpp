/*
 * Shows a bundled QR image. A long press opens an action sheet, and button index 0 of that sheet
 * writes the same bundled image to the photo album.
 */
#include "app/ErWeiMaViewController.h"

#include "platform/share/PhotoAlbum.h"
#include "platform/ui/UIImage.h"

ErWeiMaViewController::~ErWeiMaViewController() {
  // Detached so that a sheet still on screen cannot call back into a destroyed screen.
  if (sheet_) sheet_->setDelegate(nullptr);
}

void ErWeiMaViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  navigationItem().setTitle("微信二维码");
  imageView_ = std::make_shared<UIImageView>(CGRectMake(10, 80, 300, 300));
  imageView_->setImage(UIImage::imageNamed("erweima.jpg"));
  imageView_->setUserInteractionEnabled(true);
  imageView_->setMultipleTouchEnabled(true);
  auto press = std::make_shared<UILongPressGestureRecognizer>(
      this, [this](UIGestureRecognizer& r) { imageLongTouch(r); });
  imageView_->addGestureRecognizer(press);
  view()->addSubview(imageView_);
  view()->setBackgroundColor(UIColor(1, 1, 1, 1));
  showAlert("长按图片保存到手机相册，在微信里选择扫一扫就能关注我的公号！");
}

void ErWeiMaViewController::imageLongTouch(UIGestureRecognizer& recognizer) {
  // Only as the press begins, not again while the finger stays down.
  if (recognizer.state() != UIGestureRecognizerStateBegan) return;
  // The previous sheet is detached before it is replaced; sheetsShown_ counts the sheets opened.
  if (sheet_) sheet_->setDelegate(nullptr);
  sheet_ = std::make_shared<UIActionSheet>("", this, "取消", "", std::vector<std::string>{"保存图片到相册"});
  sheet_->showInView(view());
  ++sheetsShown_;
}

void ErWeiMaViewController::clickedButtonAtIndex(UIActionSheet*, int buttonIndex) {
  // A failed save is not reported.
  if (buttonIndex == 0) UIImageWriteToSavedPhotosAlbum(UIImage::imageNamed("erweima.jpg"), [](const std::string&) {});
}

void ErWeiMaViewController::showAlert(const std::string& message) {
  UIAlertView::showNotice("提示:", message, kNoticeSeconds);
}
