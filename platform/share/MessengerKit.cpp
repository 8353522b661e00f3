/*
 * Holds the kit's registration, its recorded outgoing messages and a token-keyed queue of incoming
 * items in one function-local State that every static MessengerKit call shares. openAppWith stores
 * a request or response under the next token and builds the URL "<appId>://messenger/<token>".
 * handleOpenURL parses that URL back, removes the item and passes it to the delegate, so
 * registerApp must come before either side for the URL to match. reset replaces the whole State at
 * once.
 */
#include "platform/share/MessengerKit.h"

#include <fstream>
#include <iterator>
#include <map>

namespace {

struct Queued {
  std::shared_ptr<MessengerBaseReq> req;
  std::shared_ptr<MessengerBaseResp> resp;
};

struct State {
  std::string appId;
  bool installed = true;
  std::vector<SendMessageToMessengerReq> sent;
  std::map<int, Queued> queue;
  // Only ever grows, so no token is reused before reset; the first one queued is 1.
  int next = 1;
};

State& state() {
  static State s;
  return s;
}

std::string queue(Queued q) {
  State& s = state();
  const int token = s.next++;
  s.queue[token] = std::move(q);
  return s.appId + "://messenger/" + std::to_string(token);
}

}  // namespace

void MessengerMediaMessage::setThumbImage(const UIImageRef& image) {
  thumbData.clear();
  if (!image || image->filePath().empty()) return;
  std::ifstream in(image->filePath(), std::ios::binary);
  thumbData.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool MessengerKit::registerApp(const std::string& appId) {
  if (appId.empty()) return false;
  state().appId = appId;
  return true;
}

std::string MessengerKit::registeredAppId() { return state().appId; }

bool MessengerKit::handleOpenURL(const std::string& url, MessengerKitDelegate* delegate) {
  State& s = state();
  if (s.appId.empty()) return false;
  const std::string prefix = s.appId + "://messenger/";
  if (url.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string token = url.substr(prefix.size());
  // Nine digits at most keeps the number inside int range for stoi: "123" passes, while "", "12a"
  // and "1234567890" return false.
  if (token.empty() || token.size() > 9 || token.find_first_not_of("0123456789") != std::string::npos) return false;
  auto it = s.queue.find(std::stoi(token));
  if (it == s.queue.end()) return false;
  // The item is moved out and erased before the delegate runs, so opening the same URL a second
  // time returns false.
  Queued q = std::move(it->second);
  s.queue.erase(it);
  if (delegate) {
    if (q.req) delegate->onReq(q.req.get());
    if (q.resp) delegate->onResp(q.resp.get());
  }
  return true;
}

bool MessengerKit::sendReq(const SendMessageToMessengerReq& req) {
  State& s = state();
  if (s.appId.empty() || !s.installed) return false;
  s.sent.push_back(req);
  return true;
}

bool MessengerKit::isMessengerInstalled() { return state().installed; }
void MessengerKit::setMessengerInstalled(bool on) { state().installed = on; }
const std::vector<SendMessageToMessengerReq>& MessengerKit::sentMessages() { return state().sent; }

std::string MessengerKit::openAppWith(std::shared_ptr<MessengerBaseReq> req) { return queue(Queued{std::move(req), nullptr}); }
std::string MessengerKit::openAppWith(std::shared_ptr<MessengerBaseResp> resp) {
  return queue(Queued{nullptr, std::move(resp)});
}

void MessengerKit::reset() { state() = State(); }
