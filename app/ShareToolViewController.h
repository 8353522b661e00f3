#pragma once
// A share sheet for a title, a text and a picture address: to a chat or the
// timeline through the messenger kit. No screen of the app opens it.
//
// Main thread only. The picture is fetched with the HTTP client while the
// main loop goes on (no loop is nested here); the message is sent from the
// download's completion, and not at all when the screen goes first.
#include <memory>
#include <string>

#include "platform/foundation/HTTPClient.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIViewController.h"

class ShareToolViewControllerDelegate {
 public:
  virtual ~ShareToolViewControllerDelegate() = default;
};

class ShareToolViewController : public UIViewController, public UIActionSheetDelegate {
 public:
  static constexpr double kPictureTimeoutSeconds = 15;

  void viewDidLoad() override;
  void initWhithTitle(const std::string& title, const std::string& detailInfo, const UIImageRef& image,
                      const std::string& imageUrl);
  void clickedButtonAtIndex(UIActionSheet* sheet, int buttonIndex) override;
  // 0: a chat, 1: the timeline.
  void shareInformationWithType(int type);
  static UIImageRef thumbImageWithImage(const UIImageRef& image, CGSize limitSize);
  void shareHasDone();

  const std::string& shareTitle() const { return shareTitle_; }
  const std::string& detailInfo() const { return detailInfo_; }
  const UIImageRef& shareImage() const { return shareImage_; }
  const std::string& shareImageURL() const { return shareImageURL_; }
  ShareToolViewControllerDelegate* delegate() const { return delegate_; }
  void setDelegate(ShareToolViewControllerDelegate* d) { delegate_ = d; }
  UIActionSheet* sheet() const { return sheet_.get(); }
  ~ShareToolViewController() override;

 private:
  std::string shareTitle_, detailInfo_, shareImageURL_;
  UIImageRef shareImage_;
  ShareToolViewControllerDelegate* delegate_ = nullptr;
  std::shared_ptr<UIActionSheet> sheet_;
  std::unique_ptr<HTTPClient> picture_;  // the pending share's download
};

// JPEG bytes of an image at quality 0..1; empty for none.
std::vector<uint8_t> UIImageJPEGRepresentation(const UIImageRef& image, double quality);
