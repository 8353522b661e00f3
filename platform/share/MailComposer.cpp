#include "platform/share/MailComposer.h"

#include "platform/ui/UIWindow.h"

namespace {
bool g_available = true;
bool g_canSend = true;
std::vector<MailRecord>& records() {
  static std::vector<MailRecord> r;
  return r;
}

std::string join(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : ", ") + x;
  return s;
}
}  // namespace

bool MFMailComposeViewController::isAvailable() { return g_available; }
void MFMailComposeViewController::setAvailable(bool on) { g_available = on; }
bool MFMailComposeViewController::canSendMail() { return g_available && g_canSend; }
void MFMailComposeViewController::setCanSendMail(bool on) { g_canSend = on; }
const std::vector<MailRecord>& MFMailComposeViewController::sentMail() { return records(); }
void MFMailComposeViewController::clearSentMail() { records().clear(); }

void MFMailComposeViewController::finishWithResult(MFMailComposeResult result) {
  // One result per composer, as the phone's sheet closes after it.
  if (finished_) return;
  finished_ = true;
  if (result == MFMailComposeResultSent) records().push_back(mail_);
  if (delegate_) delegate_->didFinishWithResult(this, result, result == MFMailComposeResultFailed ? "failed" : "");
}

void MFMailComposeViewController::loadView() {
  const CGRect b = UIScreen::mainScreen().bounds();
  auto v = std::make_shared<UIView>(b);
  v->setBackgroundColor(UIColor::whiteColor());
  auto bar = std::make_shared<UIView>(CGRectMake(0, 0, b.size.width, 64));
  bar->setBackgroundColor(UIColor(0.97, 0.97, 0.97, 1));
  v->addSubview(bar);
  auto cancel = UIButton::buttonWithType(UIButtonTypeSystem);
  cancel->setTitle("取消", UIControlStateNormal);
  cancel->setFrame(CGRectMake(8, 20, 60, 44));
  cancel->addTarget(this, [this](UIControl&) { finishWithResult(MFMailComposeResultCancelled); },
                    UIControlEventTouchUpInside);
  bar->addSubview(cancel);
  auto send = UIButton::buttonWithType(UIButtonTypeSystem);
  send->setTitle("发送", UIControlStateNormal);
  send->setFrame(CGRectMake(b.size.width - 68, 20, 60, 44));
  send->addTarget(this, [this](UIControl&) { finishWithResult(MFMailComposeResultSent); },
                  UIControlEventTouchUpInside);
  bar->addSubview(send);
  auto addLine = [&](double y, const std::string& text) {
    auto l = std::make_shared<UILabel>(CGRectMake(15, y, b.size.width - 30, 40));
    l->setFont(UIFont::systemFontOfSize(15));
    l->setText(text);
    v->addSubview(l);
  };
  addLine(64, "收件人: " + join(mail_.to));
  addLine(104, "主题: " + mail_.subject);
  auto body = std::make_shared<UITextView>(CGRectMake(7, 144, b.size.width - 14, b.size.height - 150));
  body->setFont(UIFont::systemFontOfSize(15));
  body->setText(mail_.body);
  v->addSubview(body);
  setView(v);
}
