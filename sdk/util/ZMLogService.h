#pragma once
// The package's on-screen debug log. It is switched off: sharedInstance()
// answers null and creating one goes through it, so no instance exists and a
// message sent to it does nothing (callers check for null).
//
// ZMLogText is the panel's text: time-stamped lines, cleared, or saved to a
// new file in Documents/ZWLog.
#include <ctime>
#include <functional>
#include <memory>
#include <string>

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

class ZMLogService {
 public:
  // Null: the facility is switched off.
  static std::shared_ptr<ZMLogService> sharedInstance();
  // Creation yields the shared instance.
  static std::shared_ptr<ZMLogService> create() { return sharedInstance(); }

  void log(const std::string& message) { text_.log(message); }
  void clear() { text_.clear(); }
  void save() { text_.save(); }
  const ZMLogText& logText() const { return text_; }

 private:
  ZMLogService() = default;
  ZMLogText text_;
};
