#pragma once
// Engine messages: posted from any thread, delivered on the main run loop to
// the observers of their id in registration order until one handles them.
#include <atomic>
#include <cstdint>

namespace _zerva_vi {

// Receiver of engine messages. A non-zero result from Update means handled:
// no later observer sees the message. Observers detach in their destructors.
class CVMsgObserver {
 public:
  virtual ~CVMsgObserver() = default;
  virtual int Update(void* data, unsigned int msgId, int code, unsigned long arg) = 0;
  // What the dispatch calls: the same with the serial of the message's
  // sender (0 for a message posted by no CVMsgSender). Observers that must
  // tell senders apart override this one.
  virtual int UpdateFrom(uint64_t sender, void* data, unsigned int msgId, int code, unsigned long arg) {
    (void)sender;
    return Update(data, msgId, code, arg);
  }
};

// One registration; id 16 takes every message.
struct _VMsgCmdIDObserverPair_t {
  CVMsgObserver* observer;
  unsigned int msgId;
};

// What travels with a message besides its id and argument. Owned by the
// message system from the post on; freed after delivery or when dropped.
struct _VMsgRecord_t {
  void* data;
  int code;
  uint64_t sender;  // serial of the posting CVMsgSender, 0 for none
};

class CVMsg {
 public:
  static constexpr unsigned int kAllMessages = 16;

  // First call sets the system up; later calls do nothing. 1, or 0 on failure.
  static int Init();
  static int IsInitialized();

  // 1 when added. 0 for ids up to 16, null, before Init, or when the observer
  // already holds this id or 16.
  static int AttachMsgObserver(unsigned int msgId, CVMsgObserver* observer);
  // Replaces every registration of the observer by one for all messages (16).
  static int AttachAllMsgsObserver(CVMsgObserver* observer);
  // Removes the first (observer, msgId); refuses 16. 1 when one was removed.
  static int DetachMsgObserver(unsigned int msgId, CVMsgObserver* observer);
  // Removes every registration of the observer; 1 when any was there.
  static int DetachAllMsgsObserver(CVMsgObserver* observer);

  // Any thread. Queues the message for the main loop; only arg's low 32 bits
  // arrive. data is passed through, never freed. 1, or 0 before Init or for
  // ids up to 16 (reported to the error hook).
  static int PostMessage(unsigned int msgId, int code, unsigned long arg, void* data);
  // Any thread. Messages posted with this data and not yet delivered are
  // freed undelivered: a sender calls it as it goes away, so that a later
  // object at the same address is not taken for the sender. Returns how
  // many were dropped.
  static int DropMessagesFor(void* data);

  // Any thread. Posts naming the sender by its serial; 0 as PostMessage does,
  // and also for a serial that is not live (a sender gone, or never made).
  static int PostMessageFrom(uint64_t sender, unsigned int msgId, int code, unsigned long arg, void* data);
  // Serials of CVMsgSender: a new live one, never handed out again; and its
  // end, after which its messages still queued, and any posted later, are
  // freed undelivered.
  static uint64_t NewSender();
  static void RetireSender(uint64_t sender);
  static bool IsLiveSender(uint64_t sender);
  // Main thread. Delivers and frees the record; 1 when an observer was called.
  static int DispatchMessage(unsigned int msgId, _VMsgRecord_t* record, unsigned long arg);
};

// Base of a component that posts messages about itself. Its messages carry
// its serial, which no later sender gets, as a later object may get its
// address; so a receiver that compares serials is never handed the message of
// another sender, and none of its messages is delivered once it is gone.
class CVMsgSender {
 public:
  CVMsgSender() : m_msgSender(CVMsg::NewSender()) {}
  virtual ~CVMsgSender() { CVMsg::RetireSender(m_msgSender.load()); }
  CVMsgSender(const CVMsgSender&) = delete;
  CVMsgSender& operator=(const CVMsgSender&) = delete;

  uint64_t MsgSender() const { return m_msgSender.load(); }
  // Any thread: CVMsg::PostMessageFrom with this sender.
  int PostMsg(unsigned int msgId, int code, unsigned long arg, void* data) const {
    return CVMsg::PostMessageFrom(m_msgSender.load(), msgId, code, arg, data);
  }

 protected:
  // Takes a new serial and ends the old one: what the sender posted before
  // and is still queued is never delivered, nor is a post that read the old
  // serial. A sender whose messages answer requests renews it as a request
  // ends the ones before it.
  void RenewMsgSender() { CVMsg::RetireSender(m_msgSender.exchange(CVMsg::NewSender())); }

 private:
  std::atomic<uint64_t> m_msgSender;
};

}  // namespace _zerva_vi

// The value that crosses to the main queue.
struct _MsgParam_t {
  unsigned int msgId;
  _zerva_vi::_VMsgRecord_t* record;
  int arg;
};

// Carries messages onto the main run loop. While the app is in the background
// (and no navigation runs) arriving messages are dropped. The flags follow
// the package notifications "ZMKNotificationDidEnterBackground",
// "ZMKNotificationDidEnterForeground", "ZMKNotificationEnterNavi" and
// "ZMKNotificationExitNavi" on ZMKNotificationCenter.
class EnvPostMsg {
 public:
  EnvPostMsg();
  ~EnvPostMsg();
  EnvPostMsg(const EnvPostMsg&) = delete;
  EnvPostMsg& operator=(const EnvPostMsg&) = delete;

  // The instance made by CVMsg::Init, or null before it.
  static EnvPostMsg* Shared();

  bool appRunBackGround() const { return _appRunBackGround.load(); }
  void setAppRunBackGround(bool on) { _appRunBackGround.store(on); }
  bool bEnterNavi() const { return _bEnterNavi.load(); }
  void setBEnterNavi(bool on) { _bEnterNavi.store(on); }

  void appBackground() { setAppRunBackGround(true); }
  void appForground() { setAppRunBackGround(false); }
  void enterNavi() { setBEnterNavi(true); }
  void exitNavi() { setBEnterNavi(false); }

  // Queues delivery on the main run loop; returns at once.
  bool PostMessage(unsigned int msgId, _zerva_vi::_VMsgRecord_t* record, int arg);
  // Main thread: drops a message of a sender gone away (DropMessagesFor),
  // applies the background rule, then dispatches.
  int onUserCommand(const _MsgParam_t& value);
  void userCommandThreadProcess(const _MsgParam_t& value);

 private:
  std::atomic<bool> _appRunBackGround{false};
  std::atomic<bool> _bEnterNavi{false};
};
