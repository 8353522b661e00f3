#include "engine/vi/vsi/VMsg.h"

#include <mutex>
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
};

std::atomic<VMsgBlock*> g_block{nullptr};

VMsgBlock* Block() { return g_block.load(std::memory_order_acquire); }

bool IsLive(const VMsgBlock& b, uint64_t serial) {
  for (auto& r : b.registrations)
    if (r.serial == serial) return true;
  return false;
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
  DetachAllMsgsObserver(observer);
  b->registrations.push_back({{observer, kAllMessages}, b->nextSerial++});
  return 1;
}

int CVMsg::DetachMsgObserver(unsigned int msgId, CVMsgObserver* observer) {
  VMsgBlock* b = Block();
  if (msgId <= kAllMessages || !observer || !b) return 0;
  CVMutexLock lock(b->mutex);
  for (auto it = b->registrations.begin(); it != b->registrations.end(); ++it) {
    if (it->pair.observer == observer && it->pair.msgId == msgId) {
      b->registrations.erase(it);
      return 1;
    }
  }
  return 0;
}

int CVMsg::DetachAllMsgsObserver(CVMsgObserver* observer) {
  VMsgBlock* b = Block();
  if (!observer || !b) return 0;
  CVMutexLock lock(b->mutex);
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

int CVMsg::PostMessage(unsigned int msgId, int code, unsigned long arg, void* data) {
  VMsgBlock* b = Block();
  if (!b) {
    CVErrorInfo::ReportError(CVString("Error: not initialized"), kCategory, __FILE__, __LINE__);
    return 0;
  }
  if (msgId <= kAllMessages) {
    CVErrorInfo::ReportError(CVString("Error: invalid paramters"), kCategory, __FILE__, __LINE__);
    return 0;
  }
  _VMsgRecord_t* record = VNew<_VMsgRecord_t>();
  if (!record) return 0;
  record->data = data;
  record->code = code;
  b->poster.PostMessage(msgId, record, static_cast<int>(static_cast<uint32_t>(arg)));
  return 1;
}

int CVMsg::DispatchMessage(unsigned int msgId, _VMsgRecord_t* record, unsigned long arg) {
  VMsgBlock* b = Block();
  if (msgId <= kAllMessages || !record || !b) {
    VDelete(record);
    return 0;
  }
  int called = 0;
  {
    CVMutexLock lock(b->mutex);
    // Walk the registrations present when delivery starts. Observers may
    // attach or detach during the walk (the mutex is recursive): one that is
    // detached is not called any more and the others keep their turn; one
    // attached waits for the next message.
    std::vector<Registration> walk;
    for (auto& r : b->registrations)
      if (r.pair.observer && (r.pair.msgId == msgId || r.pair.msgId == kAllMessages)) walk.push_back(r);
    for (auto& r : walk) {
      if (!IsLive(*b, r.serial)) continue;
      called = 1;
      if (r.pair.observer->Update(record->data, msgId, record->code, arg) != 0) break;
    }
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
