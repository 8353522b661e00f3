/*
 * Holds the debug log's text and shows it on screen. ZMLogText keeps the lines and the clock, so
 * time stamps and file names come from the injected time source. ZMLogPanel owns one ZMLogText
 * and, after each log, clear or save, copies its text into the text view when one exists.
 * showLogView has nothing to show until addShowButton has built the panel. Button and animation
 * callbacks hold a weak copy of alive_, which dies with the panel, and check it before calling
 * into the panel.
 */
#include "sdk/util/ZMLogService.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Settings.h"
#include "platform/ui/UIWindow.h"

// An empty clock function is replaced by std::time, so now_ is always callable.
ZMLogText::ZMLogText(Now now) : now_(now ? std::move(now) : Now([] { return std::time(nullptr); })) {}

std::string ZMLogText::format(const char* pattern) const {
  const std::time_t t = now_();
  std::tm local{};
  localtime_r(&t, &local);
  char buf[64];
  // strftime returns 0 when the result does not fit in 64 bytes, and that yields an empty string.
  const size_t n = std::strftime(buf, sizeof buf, pattern, &local);
  return std::string(buf, n);
}

void ZMLogText::log(const std::string& message) {
  SystemLog::Write(message);
  text_ += format("%H:%M:%S") + " " + message + "\n";
}

std::string ZMLogText::save() {
  const std::string folder = Settings::Get().documentsPath + "/ZWLog";
  std::error_code ec;
  // An existing folder is not an error. Any error left in ec is checked together with the write
  // below.
  std::filesystem::create_directories(folder, ec);
  const std::string path = folder + "/" + format("%Y-%m-%d_%H-%M-%S") + ".txt";
  if (ec || !WriteFileAtomically(path, text_, 0644)) {
    log("文件保存失败");
    return std::string();
  }
  // clear() empties the text rather than restoring kInitialText, so afterwards only the success
  // line remains, time-stamped like every logged line.
  clear();
  log("文件保存成功,路径:" + path);
  return path;
}

std::shared_ptr<ZMLogService> ZMLogService::sharedInstance() { return nullptr; }

// ---- on screen ----

std::shared_ptr<UIButton> ZMLogPanel::makeButton(const CGRect& frame, const std::string& title,
                                                 void (ZMLogPanel::*action)()) {
  auto b = UIButton::buttonWithType(UIButtonTypeRoundedRect);
  b->setFrame(frame);
  b->setTitle(title, UIControlStateNormal);
  b->setTitleColor(UIColor::blackColor(), UIControlStateNormal);
  b->setTitleFont(UIFont::systemFontOfSize(8));
  // The tap checks the weak flag, so a tap arriving after the panel is gone does nothing.
  std::weak_ptr<bool> alive = alive_;
  b->addTarget(this, [this, alive, action](UIControl&) {
    if (alive.lock()) (this->*action)();
  }, UIControlEventTouchUpInside);
  return b;
}

void ZMLogPanel::addShowButton() {
  UIWindow* window = UIWindow::keyWindow();
  if (!window) return;
  // An existing button and panel are reused, so repeated calls only add them to the window again.
  if (!logButton_) {
    logButton_ = UIButton::buttonWithType(UIButtonTypeRoundedRect);
    logButton_->setFrame(CGRectMake(280, 260, 30, 30));
    logButton_->setBackgroundColor(UIColor::greenColor());
    std::weak_ptr<bool> alive = alive_;
    logButton_->addTarget(this, [this, alive](UIControl&) {
      if (alive.lock()) showLogView();
    }, UIControlEventTouchUpInside);
  }
  if (!logView_) {
    logView_ = std::make_shared<UIView>(CGRectMake(20, 80, 280, 400));
    logView_->setBackgroundColor(UIColor::clearColor());
    logView_->layer().setBorderWidth(2);
    logView_->layer().setBorderColor(UIColor::greenColor());
    logView_->setTransform(CGAffineTransformMakeScale(0.6, 0.6));
    logView_->setHidden(true);
    logView_->setAlpha(0);

    logTextView_ = std::make_shared<UITextView>(CGRectMake(2, 2, 276, 396));
    logTextView_->setBackgroundColor(UIColor::blackColor().colorWithAlphaComponent(0.5));
    logTextView_->setTextColor(UIColor::whiteColor());
    logTextView_->setFont(UIFont::systemFontOfSize(8));
    logTextView_->setEditable(false);
    // The text view starts with whatever has been logged so far; later changes reach it through
    // showText.
    logTextView_->setText(text_.text());
    logView_->addSubview(logTextView_);

    logView_->addSubview(makeButton(CGRectMake(0, 380, 30, 20), "save", &ZMLogPanel::save));
    logView_->addSubview(makeButton(CGRectMake(250, 380, 30, 20), "clear", &ZMLogPanel::clear));
    window->addSubview(logView_);
  }
  window->addSubview(logButton_);
}

void ZMLogPanel::showLogView() {
  if (!logView_) return;
  // Hiding is immediate and keeps the current transform. The first showing grows from the 0.6
  // scale set in addShowButton, later ones from identity.
  if (!logView_->isHidden()) {
    logView_->setHidden(true);
    logView_->setAlpha(0);
    return;
  }
  logView_->setHidden(false);
  std::weak_ptr<bool> alive = alive_;
  UIView::animateWithDuration(0.2, [this] {
    logView_->setTransform(CGAffineTransformMakeScale(1.1, 1.1));
    logView_->setAlpha(0.5);
  }, [this, alive](bool) {
    // Each bounce step starts the next one from its completion handler, gated on the alive flag.
    if (alive.lock()) bounceOutAnimationStoped();
  });
}

void ZMLogPanel::bounceOutAnimationStoped() {
  if (!logView_) return;
  std::weak_ptr<bool> alive = alive_;
  UIView::animateWithDuration(0.1, [this] {
    logView_->setTransform(CGAffineTransformMakeScale(0.9, 0.9));
    logView_->setAlpha(0.8);
  }, [this, alive](bool) {
    if (alive.lock()) bounceInAnimationStoped();
  });
}

void ZMLogPanel::bounceInAnimationStoped() {
  if (!logView_) return;
  // The last step has no completion handler and ends at identity scale and full alpha.
  UIView::animateWithDuration(0.1, [this] {
    logView_->setTransform(CGAffineTransformIdentity);
    logView_->setAlpha(1);
  });
}

void ZMLogPanel::showText() {
  if (logTextView_) logTextView_->setText(text_.text());
}

void ZMLogPanel::log(const std::string& message) {
  text_.log(message);
  showText();
}

void ZMLogPanel::clear() {
  text_.clear();
  showText();
}

void ZMLogPanel::save() {
  // The returned path is dropped; the panel shows the outcome line that save logged.
  text_.save();
  showText();
}
