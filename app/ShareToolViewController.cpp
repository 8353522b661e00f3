/*
 * Shares a title, a text and a web link through the messenger kit, to a chat or to the timeline.
 * initWhithTitle stores the content and shows the sheet. A tap downloads the picture at the link,
 * shrinks it to a JPEG thumbnail of at most 150 by 150, and sends the request. shareHasDone then
 * clears the content and detaches the controller from its parent.
 */
#include "app/ShareToolViewController.h"

#include <cstdio>

#include <jpeglib.h>

#include "platform/foundation/HTTPClient.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/share/MessengerKit.h"
#include "platform/ui/UIWindow.h"

// Returns no bytes for a missing image or one with a zero or negative size. Pixels are read as
// four bytes with alpha last. Quality 0.8 becomes libjpeg quality 80; values below 0 become 0 and
// values above 1 become 100.
std::vector<uint8_t> UIImageJPEGRepresentation(const UIImageRef& image, double quality) {
  if (!image || !image->CGImage()) return {};
  const PixelImage pixels = image->CGImage()->toPixels();
  if (pixels.width <= 0 || pixels.height <= 0) return {};
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates this buffer with malloc and grows it as rows are written. It is copied into
  // the result and freed below.
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = JDIMENSION(pixels.width);
  c.image_height = JDIMENSION(pixels.height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, int(quality < 0 ? 0 : quality > 1 ? 100 : quality * 100), TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(size_t(pixels.width) * 3);
  while (c.next_scanline < c.image_height) {
    // Transparent parts over white, as a JPEG has no alpha.
    for (int x = 0; x < pixels.width; ++x) {
      const uint8_t* p = pixels.at(x, int(c.next_scanline));
      // Each channel is blended over white: red 200 at alpha 128 gives (200*128 + 255*127) / 255 =
      // 227.
      for (int k = 0; k < 3; ++k) row[size_t(x) * 3 + size_t(k)] = uint8_t((p[k] * p[3] + 255 * (255 - p[3])) / 255);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

ShareToolViewController::~ShareToolViewController() {
  if (sheet_) sheet_->setDelegate(nullptr);
}

void ShareToolViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  view()->setFrame(UIScreen::mainScreen().bounds());
}

void ShareToolViewController::initWhithTitle(const std::string& title, const std::string& detailInfo,
                                             const UIImageRef& image, const std::string& imageUrl) {
  shareTitle_ = title;
  detailInfo_ = detailInfo;
  shareImage_ = image;
  shareImageURL_ = imageUrl;
  if (sheet_) sheet_->setDelegate(nullptr);
  sheet_ = std::make_shared<UIActionSheet>("", this, "取消", "",
                                           std::vector<std::string>{"通过微信好友分享", "通过微信朋友圈分享"});
  sheet_->showInView(view());
}

void ShareToolViewController::clickedButtonAtIndex(UIActionSheet*, int buttonIndex) {
  if (buttonIndex == 0 || buttonIndex == 1) shareInformationWithType(buttonIndex);
}

void ShareToolViewController::shareInformationWithType(int type) {
  SendMessageToMessengerReq req;
  req.message.title = shareTitle_;
  req.message.description = detailInfo_;
  req.message.mediaKind = MessengerMediaMessage::kWebpage;
  req.message.webpageUrl = shareImageURL_;
  req.bText = false;
  // Button 1 goes to the timeline and button 0 to a single chat. The link is used both as the
  // shared page and as the picture's address.
  req.scene = type == 1 ? MessengerSceneTimeline : MessengerSceneSession;
  // The message leaves when the picture has come or failed; the main loop
  // goes on meanwhile. The client is this screen's: when the screen goes
  // first, the download is cancelled and nothing is sent. A second share
  // while one waits replaces it.
  HTTPClient::Options options;
  options.timeoutSeconds = kPictureTimeoutSeconds;
  options.maxBytes = 8u << 20;
  picture_ = std::make_unique<HTTPClient>(options);
  // The request is copied into the callback, which is mutable so the thumbnail can be added to
  // that copy. A failed download or an undecodable picture still sends the request, only without
  // thumbData.
  picture_->GET(shareImageURL_, [this, req](const HTTPResult& picture) mutable {
    if (picture.ok()) {
      const std::string& body = picture.response.body;
      UIImageRef image = UIImage::imageWithData(std::vector<uint8_t>(body.begin(), body.end()));
      if (image) req.message.thumbData = UIImageJPEGRepresentation(thumbImageWithImage(image, CGSizeMake(150, 150)), 1.0);
    } else {
      SystemLog::Writef("失败%s", picture.message.c_str());
    }
    // A client may not go inside its own completion.
    std::shared_ptr<HTTPClient> finished(std::move(picture_));
    // The empty task holds the last reference, so the client is released on a later turn of the
    // main loop, after this callback has returned.
    RunLoop::Main().Post([finished] {});
    MessengerKit::sendReq(req);
    shareHasDone();
  });
}

UIImageRef ShareToolViewController::thumbImageWithImage(const UIImageRef& image, CGSize limit) {
  if (!image) return nullptr;
  const CGSize size = image->size();
  // Images that already fit the limit, or that have no area, are returned unchanged.
  if (size.width <= limit.width && size.height <= limit.height) return image;
  if (size.width <= 0 || size.height <= 0) return image;
  // Fits the binding side and keeps the aspect ratio: 600 by 300 into 150 by 150 gives 150 by 75.
  CGSize fit = size.width / size.height > limit.width / limit.height
                   ? CGSizeMake(limit.width, limit.width / size.width * size.height)
                   : CGSizeMake(limit.height / size.height * size.width, limit.height);
  UIGraphicsBeginImageContextWithOptions(fit, false, 1);
  image->drawInRect(CGRectMake(0, 0, fit.width, fit.height));
  UIImageRef out = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  return out;
}

void ShareToolViewController::shareHasDone() {
  shareTitle_.clear();
  detailInfo_.clear();
  shareImage_.reset();
  shareImageURL_.clear();
  // The last reference may be the parent's: keep this alive to the end.
  std::shared_ptr<UIViewController> self = shared_from_this();
  if (isViewLoaded()) view()->removeFromSuperview();
  removeFromParentViewController();
}
