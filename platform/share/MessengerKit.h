#pragma once
// The messenger-sharing kit, standing in for the messenger app on the same
// phone. Nothing leaves the process: messages the app sends are recorded
// (sentMessages), and the messenger's side is played by openAppWith, which
// queues a request or response and gives the URL the messenger would open
// the app with; the app hands that URL to handleOpenURL, which delivers it to
// the kit's delegate. Main thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/UIImage.h"

enum MessengerScene { MessengerSceneSession = 0, MessengerSceneTimeline = 1 };

struct MessengerMediaMessage {
  enum MediaKind { kNone, kWebpage, kAppExtend };
  std::string title;
  std::string description;
  std::vector<uint8_t> thumbData;
  std::string mediaTagName;
  std::string messageExt;
  std::string messageAction;
  MediaKind mediaKind = kNone;
  std::string webpageUrl;  // kWebpage
  std::string extInfo;     // kAppExtend
  std::string url;         // kAppExtend

  // The bytes of the image's file (the kit sends pictures as data).
  void setThumbImage(const UIImageRef& image);
};

struct MessengerBaseReq {
  enum Kind { kSendMessage, kGetMessage, kShowMessage, kLaunchFromMessenger };
  explicit MessengerBaseReq(Kind k) : kind(k) {}
  virtual ~MessengerBaseReq() = default;
  Kind kind;
  std::string openID;
};

struct SendMessageToMessengerReq : MessengerBaseReq {
  SendMessageToMessengerReq() : MessengerBaseReq(kSendMessage) {}
  bool bText = false;
  std::string text;
  MessengerMediaMessage message;
  int scene = MessengerSceneSession;
};
struct GetMessageFromMessengerReq : MessengerBaseReq {
  GetMessageFromMessengerReq() : MessengerBaseReq(kGetMessage) {}
};
struct ShowMessageFromMessengerReq : MessengerBaseReq {
  ShowMessageFromMessengerReq() : MessengerBaseReq(kShowMessage) {}
  MessengerMediaMessage message;
};
struct LaunchFromMessengerReq : MessengerBaseReq {
  LaunchFromMessengerReq() : MessengerBaseReq(kLaunchFromMessenger) {}
  MessengerMediaMessage message;
};

struct MessengerBaseResp {
  virtual ~MessengerBaseResp() = default;
  int errCode = 0;  // 0 success, -2 cancelled by the user
  std::string errStr;
};

class MessengerKitDelegate {
 public:
  virtual ~MessengerKitDelegate() = default;
  virtual void onReq(MessengerBaseReq* req) { (void)req; }
  virtual void onResp(MessengerBaseResp* resp) { (void)resp; }
};

class MessengerKit {
 public:
  // The app's identifier issued by the messenger service; it is also the URL
  // scheme the messenger opens the app with. False for an empty one.
  static bool registerApp(const std::string& appId);
  static std::string registeredAppId();

  // True when the URL is the messenger's (the registered scheme and a
  // queued item); the item then goes to the delegate.
  static bool handleOpenURL(const std::string& url, MessengerKitDelegate* delegate);
  // Records the message; false (nothing recorded) before registerApp or
  // when the messenger is not installed.
  static bool sendReq(const SendMessageToMessengerReq& req);

  static bool isMessengerInstalled();
  static void setMessengerInstalled(bool on);

  // ---- the messenger's side ----
  static const std::vector<SendMessageToMessengerReq>& sentMessages();
  // Queues what the messenger sends and returns the URL it opens the app with.
  static std::string openAppWith(std::shared_ptr<MessengerBaseReq> req);
  static std::string openAppWith(std::shared_ptr<MessengerBaseResp> resp);
  // Forgets registration, records and queue; installed again.
  static void reset();
};
