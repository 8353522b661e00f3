/*
 * Implements the mail composer with process-wide switches and a list of sent mail kept in statics.
 * MailBodyText parses an HTML body with libxml2, and collectText walks the tree to rebuild
 * readable text. loadView lays out a bar with two buttons, the recipients and subject lines and a
 * text view of that body. Both buttons go through finishWithResult, which acts once per composer,
 * records sent mail and tells the delegate.
 */
#include "platform/share/MailComposer.h"

#include <libxml/HTMLparser.h>

#include <climits>

#include "platform/ui/UIWindow.h"

namespace {
bool g_available = true;
bool g_canSend = true;
std::vector<MailRecord>& records() {
  static std::vector<MailRecord> r;
  return r;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The text of an HTML tree as a reader sees it: blanks run together, a line
// break for <br> and around blocks, nothing of scripts and styles.
void collectText(const xmlNode* n, std::string* out) {
  for (; n; n = n->next) {
    if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
      // A blank is appended only after a non-blank. So runs collapse to one space, and blanks
      // right after a line break or at the start vanish.
      for (const char* c = reinterpret_cast<const char*>(n->content); c && *c; ++c) {
        if (!isBlank(*c))
          out->push_back(*c);
        else if (!out->empty() && !isBlank(out->back()))
          out->push_back(' ');
      }
      continue;
    }
    if (n->type != XML_ELEMENT_NODE) continue;
    const std::string name = reinterpret_cast<const char*>(n->name);
    // These subtrees are skipped whole, including every text inside them.
    if (name == "script" || name == "style" || name == "head" || name == "title") continue;
    if (name == "br") {
      while (!out->empty() && out->back() == ' ') out->pop_back();
      out->push_back('\n');
      continue;
    }
    static const char* const kBlocks[] = {"p", "div", "li", "tr", "h1", "h2", "h3", "h4", "h5", "h6",
                                          "ul", "ol", "table", "blockquote", "pre", "hr"};
    bool block = false;
    for (const char* b : kBlocks) block |= name == b;
    // Trailing spaces go, and at most one line break is added. Example: "<p>a  b</p><p>c<br>d</p>"
    // builds "a b\nc\nd\n", which MailBodyText trims to "a b\nc\nd".
    auto endLine = [&] {
      while (!out->empty() && out->back() == ' ') out->pop_back();
      if (!out->empty() && out->back() != '\n') out->push_back('\n');
    };
    if (block) endLine();
    collectText(n->children, out);
    if (block) endLine();
  }
}

std::string join(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : ", ") + x;
  return s;
}
}  // namespace

std::string MailBodyText(const MailRecord& mail) {
  // htmlReadMemory takes an int length, so larger bodies, like empty, plain or unparsable ones,
  // come back unchanged.
  if (!mail.isHTML || mail.body.empty() || mail.body.size() > size_t(INT_MAX)) return mail.body;
  htmlDocPtr doc = htmlReadMemory(mail.body.data(), int(mail.body.size()), nullptr, "UTF-8",
                                  HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
  if (!doc) return mail.body;
  std::string text;
  collectText(xmlDocGetRootElement(doc), &text);
  xmlFreeDoc(doc);
  // Leading and trailing spaces and line breaks are trimmed; text with nothing else becomes empty.
  const size_t first = text.find_first_not_of(" \n"), last = text.find_last_not_of(" \n");
  return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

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
  // Only Failed carries an error text; Cancelled, Saved and Sent pass an empty one.
  if (delegate_) delegate_->didFinishWithResult(this, result, result == MFMailComposeResultFailed ? "failed" : "");
}

void MFMailComposeViewController::loadView() {
  // The bar is 64 high with 44-high buttons at y 20. The two 40-high lines sit at 64 and 104, and
  // the body runs from 144 to 6 points above the screen's bottom.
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
  body->setText(MailBodyText(mail_));
  v->addSubview(body);
  setView(v);
}
