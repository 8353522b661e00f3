#include "engine/vi/vsi/VMsg.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/vi/vos/VMem.h"
#include "engine/vi/vos/VString.h"
#include "engine/vi/vsi/VGlobal.h"
#include "engine/vi/vsi/VMutex.h"
#include "engine/vi/vsi/ZMKNotificationCenter.h"
#include "platform/foundation/RunLoop.h"

namespace _zerva_vi {

namespace {

constexpr const char* kCategory = "vi/vos/vsi/VMsg";

struct Registration {
  _VMsgCmdIDObserverPair_t pair;
  uint64_t serial;  // tells a registration apart from a later one of the same pair
};

// The table, its mutex and the poster: one block, made once, never freed.
struct VMsgBlock {
  CVMutex mutex;
  std::vector<Registration> registrations;
  uint64_t nextSerial = 1;
  EnvPostMsg poster;
  // The observer being called now. Observers run with no lock held, so a
  // thread that attaches or detaches while holding locks of its own never
  // waits for an observer that wants one of them; only detaching the very
  // observer being called waits for that call to end.
  std::mutex callMu;
  std::condition_variable callCv;
  CVMsgObserver* calling = nullptr;
  std::thread::id callThread;
  uint64_t callSerial = 0;
  // Records posted and not yet delivered, each with its dropped mark.
  std::mutex pendingMu;
  std::unordered_map<_VMsgRecord_t*, bool> pending;
};

std::atomic<VMsgBlock*> g_block{nullptr};

// The live sender serials. Apart from the block: a sender may be made before
// Init. Made once, never freed.
struct Senders {
  std::mutex mu;
  uint64_t next = 1;
  std::unordered_set<uint64_t> live;
};

Senders& TheSenders() {
  static Senders* s = new Senders;
  return *s;
}

VMsgBlock* Block() { return g_block.load(std::memory_order_acquire); }

bool IsLive(const VMsgBlock& b, uint64_t serial) {
  for (auto& r : b.registrations)
    if (r.serial == serial) return true;
  return false;
}

// After a detach: waits for a call of observer running on another thread.
void WaitCall(VMsgBlock* b, CVMsgObserver* observer) {
  std::unique_lock<std::mutex> lock(b->callMu);
  if (b->calling != observer || b->callThread == std::this_thread::get_id()) return;
  const uint64_t serial = b->callSerial;
  b->callCv.wait(lock, [&] { return b->calling != observer || b->callSerial != serial; });
}

int RemoveAll(VMsgBlock* b, CVMsgObserver* observer) {
  int removed = 0;
  for (auto it = b->registrations.begin(); it != b->registrations.end();) {
    if (it->pair.observer == observer) {
      it = b->registrations.erase(it);
      removed = 1;
    } else {
      ++it;
    }
  }
  return removed;
}

}  // namespace

int CVMsg::Init() {
  static std::mutex initMutex;
  std::lock_guard<std::mutex> lock(initMutex);
  if (Block()) return 1;
  VMsgBlock* b = VNew<VMsgBlock>();
  if (!b) return 0;
  b->mutex.Create(u"VMsgMutex");
  g_block.store(b, std::memory_order_release);
  return 1;
}

int CVMsg::IsInitialized() { return Block() ? 1 : 0; }

int CVMsg::AttachMsgObserver(unsigned int msgId, CVMsgObserver* observer) {
  VMsgBlock* b = Block();
  if (msgId <= kAllMessages || !observer || !b) return 0;
  CVMutexLock lock(b->mutex);
  for (auto& r : b->registrations)
    if (r.pair.observer == observer && (r.pair.msgId == msgId || r.pair.msgId == kAllMessages)) return 0;
  b->registrations.push_back({{observer, msgId}, b->nextSerial++});
  return 1;
}

int CVMsg::AttachAllMsgsObserver(CVMsgObserver* observer) {
  VMsgBlock* b = Block();
  if (!observer || !b) return 0;
  CVMutexLock lock(b->mutex);
  RemoveAll(b, observer);
  b->registrations.push_back({{observer, kAllMessages}, b->nextSerial++});
  return 1;
}

int CVMsg::DetachMsgObserver(unsigned int msgId, CVMsgObserver* observer) {
  VMsgBlock* b = Block();
  if (msgId <= kAllMessages || !observer || !b) return 0;
  int removed = 0;
  {
    CVMutexLock lock(b->mutex);
    for (auto it = b->registrations.begin(); it != b->registrations.end(); ++it) {
      if (it->pair.observer == observer && it->pair.msgId == msgId) {
        b->registrations.erase(it);
        removed = 1;
        break;
      }
    }
  }
  if (removed) WaitCall(b, observer);
  return removed;
}

int CVMsg::DetachAllMsgsObserver(CVMsgObserver* observer) {
  VMsgBlock* b = Block();
  if (!observer || !b) return 0;
  int removed;
  {
    CVMutexLock lock(b->mutex);
    removed = RemoveAll(b, observer);
  }
  if (removed) WaitCall(b, observer);
  return removed;
}

namespace {

int Post(uint64_t sender, unsigned int msgId, int code, unsigned long arg, void* data) {
  VMsgBlock* b = Block();
  if (!b) {
    CVErrorInfo::ReportError(CVString("Error: not initialized"), kCategory, __FILE__, __LINE__);
    return 0;
  }
  if (msgId <= CVMsg::kAllMessages) {
    CVErrorInfo::ReportError(CVString("Error: invalid paramters"), kCategory, __FILE__, __LINE__);
    return 0;
  }
  _VMsgRecord_t* record = VNew<_VMsgRecord_t>();
  if (!record) return 0;
  record->data = data;
  record->code = code;
  record->sender = sender;
  {
    std::lock_guard<std::mutex> lock(b->pendingMu);
    b->pending[record] = false;
  }
  b->poster.PostMessage(msgId, record, static_cast<int>(static_cast<uint32_t>(arg)));
  return 1;
}

}  // namespace

int CVMsg::PostMessage(unsigned int msgId, int code, unsigned long arg, void* data) {
  return Post(0, msgId, code, arg, data);
}

int CVMsg::PostMessageFrom(uint64_t sender, unsigned int msgId, int code, unsigned long arg, void* data) {
  // A post that races the sender's end and wins is still dropped on delivery.
  if (!IsLiveSender(sender)) return 0;
  return Post(sender, msgId, code, arg, data);
}

uint64_t CVMsg::NewSender() {
  Senders& s = TheSenders();
  std::lock_guard<std::mutex> lock(s.mu);
  const uint64_t serial = s.next++;
  s.live.insert(serial);
  return serial;
}

void CVMsg::RetireSender(uint64_t sender) {
  Senders& s = TheSenders();
  std::lock_guard<std::mutex> lock(s.mu);
  s.live.erase(sender);
}

bool CVMsg::IsLiveSender(uint64_t sender) {
  if (sender == 0) return false;
  Senders& s = TheSenders();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.live.count(sender) != 0;
}

int CVMsg::DropMessagesFor(void* data) {
  VMsgBlock* b = Block();
  if (!b) return 0;
  int dropped = 0;
  std::lock_guard<std::mutex> lock(b->pendingMu);
  for (auto& p : b->pending) {
    if (p.first->data == data && !p.second) {
      p.second = true;
      ++dropped;
    }
  }
  return dropped;
}

namespace {

// Main thread, as a posted record arrives: forgets it; true when it was
// dropped.
bool TakeDropped(_VMsgRecord_t* record) {
  VMsgBlock* b = Block();
  if (!b) return false;
  std::lock_guard<std::mutex> lock(b->pendingMu);
  auto it = b->pending.find(record);
  if (it == b->pending.end()) return false;
  const bool dropped = it->second;
  b->pending.erase(it);
  return dropped;
}

}  // namespace

int CVMsg::DispatchMessage(unsigned int msgId, _VMsgRecord_t* record, unsigned long arg) {
  VMsgBlock* b = Block();
  if (msgId <= kAllMessages || !record || !b) {
    VDelete(record);
    return 0;
  }
  int called = 0;
  // A sender gone since the post: its message goes undelivered, also when
  // an observer ends the sender in the middle of the walk below.
  const auto senderGone = [&] { return record->sender != 0 && !IsLiveSender(record->sender); };
  // Walk the registrations present when delivery starts, calling each with
  // no lock held. Observers may attach or detach during the walk: one that
  // is detached is not called any more and the others keep their turn; one
  // attached waits for the next message.
  std::vector<Registration> walk;
  {
    CVMutexLock lock(b->mutex);
    for (auto& r : b->registrations)
      if (r.pair.observer && (r.pair.msgId == msgId || r.pair.msgId == kAllMessages)) walk.push_back(r);
  }
  for (auto& r : walk) {
    if (senderGone()) break;
    CVMsgObserver* outer;
    {
      CVMutexLock lock(b->mutex);
      if (!IsLive(*b, r.serial)) continue;
      std::lock_guard<std::mutex> call(b->callMu);
      outer = b->calling;
      b->calling = r.pair.observer;
      b->callThread = std::this_thread::get_id();
      ++b->callSerial;
    }
    called = 1;
    const int handled = r.pair.observer->UpdateFrom(record->sender, record->data, msgId, record->code, arg);
    {
      std::lock_guard<std::mutex> call(b->callMu);
      b->calling = outer;
      ++b->callSerial;
    }
    b->callCv.notify_all();
    if (handled != 0) break;
  }
  VDelete(record);
  return called;
}

}  // namespace _zerva_vi

using _zerva_vi::_VMsgRecord_t;

EnvPostMsg::EnvPostMsg() {
  auto center = ZMKNotificationCenter::sharedInstance()->defaultCenter();
  center->addObserver(this, [this](const Notification&) { appBackground(); }, ZMKNotificationDidEnterBackground);
  center->addObserver(this, [this](const Notification&) { appForground(); }, ZMKNotificationDidEnterForeground);
  center->addObserver(this, [this](const Notification&) { enterNavi(); }, ZMKNotificationEnterNavi);
  center->addObserver(this, [this](const Notification&) { exitNavi(); }, ZMKNotificationExitNavi);
}

EnvPostMsg::~EnvPostMsg() {
  auto center = ZMKNotificationCenter::sharedInstance()->defaultCenter();
  center->removeObserver(this, ZMKNotificationDidEnterBackground);
  center->removeObserver(this, ZMKNotificationDidEnterForeground);
  center->removeObserver(this, ZMKNotificationEnterNavi);
  center->removeObserver(this, ZMKNotificationExitNavi);
}

EnvPostMsg* EnvPostMsg::Shared() {
  _zerva_vi::VMsgBlock* b = _zerva_vi::Block();
  return b ? &b->poster : nullptr;
}

bool EnvPostMsg::PostMessage(unsigned int msgId, _VMsgRecord_t* record, int arg) {
  const _MsgParam_t value{msgId, record, arg};
  RunLoop::Main().Post([this, value] { onUserCommand(value); });
  return true;
}

int EnvPostMsg::onUserCommand(const _MsgParam_t& value) {
  if (_zerva_vi::TakeDropped(value.record)) {
    _zerva_vi::VDelete(value.record);
    return 0;
  }
  if (appRunBackGround() && !bEnterNavi()) {
    _zerva_vi::VDelete(value.record);
    return 0;
  }
  if (value.msgId > _zerva_vi::CVMsg::kAllMessages) {
    // The argument arrives as its 32 bits, not sign-extended.
    _zerva_vi::CVMsg::DispatchMessage(value.msgId, value.record, static_cast<uint32_t>(value.arg));
  } else {
    _zerva_vi::VDelete(value.record);
  }
  return 0;
}

void EnvPostMsg::userCommandThreadProcess(const _MsgParam_t& value) {
  RunLoop::Main().Post([this, value] { onUserCommand(value); });
}
