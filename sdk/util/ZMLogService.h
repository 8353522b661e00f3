#pragma once
// The package's on-screen debug log. It is switched off: sharedInstance()
// answers null and creating one goes through it, so no instance exists and a
// message sent to it does nothing (callers check for null).
//
// ZMLogText is the panel's text: time-stamped lines, cleared, or saved to a
// new file in Documents/ZWLog. ZMLogPanel is what the service shows: a small
// green button in the key window that opens and closes a panel with that
// text and "save" and "clear" buttons. Main thread only.
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/UIControl.h"

class ZMLogText {
 public:
  using Now = std::function<std::time_t()>;

  // now: the wall clock unless a test gives another.
  explicit ZMLogText(Now now = Now());

  const std::string& text() const { return text_; }
  // Writes message to the system log and appends "HH:mm:ss message\n".
  void log(const std::string& message);
  void clear() { text_.clear(); }
  // Writes the text (UTF-8, through a temporary file and a rename) to
  // <Documents>/ZWLog/yyyy-MM-dd_HH-mm-ss.txt, creating the folder. On
  // success the text becomes the one line "文件保存成功,路径:<path>";
  // on failure "文件保存失败" is appended and the text kept. Returns the
  // path written, or empty.
  std::string save();

  static constexpr const char* kInitialText = "这里是使用ZMLog打印出来的日志。\n";

 private:
  std::string format(const char* pattern) const;

  Now now_;
  std::string text_ = kInitialText;
};

// The on-screen part: button, panel and text view, built on the key window.
class ZMLogPanel {
 public:
  explicit ZMLogPanel(ZMLogText::Now now = ZMLogText::Now()) : text_(std::move(now)) {}
  ZMLogPanel(const ZMLogPanel&) = delete;
  ZMLogPanel& operator=(const ZMLogPanel&) = delete;

  // Builds what is missing (button at (280, 260), panel at (20, 80) of the
  // key window) and adds the panel, then the button, to the key window, so
  // that the button comes to the front on every call. Nothing without a key
  // window.
  void addShowButton();
  // Hidden panel: shown with a bounce (0.2 s to scale 1.1 and alpha 0.5,
  // 0.1 s to 0.9 and 0.8, 0.1 s to 1 and 1); shown panel: hidden, alpha 0.
  void showLogView();
  void bounceOutAnimationStoped();
  void bounceInAnimationStoped();

  void log(const std::string& message);
  void clear();
  void save();
  const ZMLogText& logText() const { return text_; }

  const std::shared_ptr<UIButton>& logButton() const { return logButton_; }
  void setLogButton(std::shared_ptr<UIButton> b) { logButton_ = std::move(b); }
  const std::shared_ptr<UIView>& logView() const { return logView_; }
  void setLogView(std::shared_ptr<UIView> v) { logView_ = std::move(v); }
  const std::shared_ptr<UITextView>& logTextView() const { return logTextView_; }
  void setLogTextView(std::shared_ptr<UITextView> v) { logTextView_ = std::move(v); }

 private:
  void showText();
  std::shared_ptr<UIButton> makeButton(const CGRect& frame, const std::string& title, void (ZMLogPanel::*action)());

  ZMLogText text_;
  std::shared_ptr<UIButton> logButton_;
  std::shared_ptr<UIView> logView_;
  std::shared_ptr<UITextView> logTextView_;
  // Bounce steps hold this weakly: the panel may go while they run.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class ZMLogService {
 public:
  // Null: the facility is switched off.
  static std::shared_ptr<ZMLogService> sharedInstance();
  // Creation yields the shared instance.
  static std::shared_ptr<ZMLogService> create() { return sharedInstance(); }

  void addShowButton() { panel_.addShowButton(); }
  void showLogView() { panel_.showLogView(); }
  void log(const std::string& message) { panel_.log(message); }
  void clear() { panel_.clear(); }
  void save() { panel_.save(); }
  const ZMLogText& logText() const { return panel_.logText(); }

 private:
  ZMLogService() = default;
  ZMLogPanel panel_;
};
