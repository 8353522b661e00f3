#pragma once
// The mail composer screen. It shows the mail (an HTML body as text) and two buttons, "取消" and
// "发送"; sending records the mail (sentMail) instead of sending it. The
// delegate hears the result and dismisses the screen, as on the phone.
// Whether the composer exists at all and whether mail can be sent are
// switches of the stand-in (both on by default). Main thread only.
#include <string>
#include <vector>

#include "platform/ui/UIViewController.h"

enum MFMailComposeResult : int {
  MFMailComposeResultCancelled = 0,
  MFMailComposeResultSaved = 1,
  MFMailComposeResultSent = 2,
  MFMailComposeResultFailed = 3
};

class MFMailComposeViewController;

class MFMailComposeViewControllerDelegate {
 public:
  virtual ~MFMailComposeViewControllerDelegate() = default;
  // error: empty unless the result is Failed.
  virtual void didFinishWithResult(MFMailComposeViewController*, MFMailComposeResult result,
                                   const std::string& error) {
    (void)result, (void)error;
  }
};

struct MailRecord {
  std::string subject;
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::string body;
  bool isHTML = false;
};

// The body as the composer shows it: an HTML body as its text (tags gone,
// entities read, line breaks kept), any other as it stands.
std::string MailBodyText(const MailRecord& mail);

class MFMailComposeViewController : public UIViewController {
 public:
  // Whether the platform offers the composer (the app looks its class up by name).
  static bool isAvailable();
  static void setAvailable(bool on);
  static bool canSendMail();
  static void setCanSendMail(bool on);

  void setSubject(const std::string& s) { mail_.subject = s; }
  void setToRecipients(const std::vector<std::string>& to) { mail_.to = to; }
  void setCcRecipients(const std::vector<std::string>& cc) { mail_.cc = cc; }
  void setMessageBody(const std::string& body, bool isHTML) {
    mail_.body = body;
    mail_.isHTML = isHTML;
  }
  const MailRecord& mail() const { return mail_; }
  // Not retained.
  MFMailComposeViewControllerDelegate* mailComposeDelegate() const { return delegate_; }
  void setMailComposeDelegate(MFMailComposeViewControllerDelegate* d) { delegate_ = d; }

  // What the user's buttons do: Sent records the mail, then the delegate hears.
  void finishWithResult(MFMailComposeResult result);

  static const std::vector<MailRecord>& sentMail();
  static void clearSentMail();

  void loadView() override;

 private:
  MailRecord mail_;
  MFMailComposeViewControllerDelegate* delegate_ = nullptr;
  bool finished_ = false;
};
