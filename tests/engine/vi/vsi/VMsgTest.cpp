/*
 * Tests CVMsg, the message hub. Observers attach per message id or for all ids, and posted
 * messages are queued on the main RunLoop and handed to observers in order until one returns
 * nonzero. Probe logs each call to g_log as "name:id:code:arg" and can run an action during
 * delivery, so tests can attach, detach, post or end senders mid-delivery. Later tests cover
 * CVMsgSender serials, which tie a message to its sender and drop it once that sender is
 * destroyed. Others cover posting from worker threads and delivering without holding the observer
 * table lock.
 */
#include "engine/vi/vsi/VMsg.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/vi/vos/VMem.h"
#include "engine/vi/vsi/VGlobal.h"
#include "engine/vi/vsi/ZMKNotificationCenter.h"
#include "platform/foundation/RunLoop.h"

using namespace _zerva_vi;

namespace {

std::vector<std::string> g_log;

// Logs "name:id:code:arg" and answers with its result (or runs its action).
struct Probe : CVMsgObserver {
  explicit Probe(std::string n, int r = 0) : name(std::move(n)), result(r) {}
  // Detaches on destruction, so a stack Probe never stays registered after its test ends.
  ~Probe() override { CVMsg::DetachAllMsgsObserver(this); }
  // Returns result; a nonzero value stops delivery to later observers.
  int Update(void*, unsigned int msgId, int code, unsigned long arg) override {
    g_log.push_back(name + ":" + std::to_string(msgId) + ":" + std::to_string(code) + ":" + std::to_string(arg));
    if (action) action();
    return result;
  }
  std::string name;
  int result;
  std::function<void()> action;
};

class MsgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VosGlobalInit();
    RunLoop::Main().DiscardAll();
    g_log.clear();
  }
  void TearDown() override { RunLoop::Main().DiscardAll(); }
  // Posts and delivers everything queued.
  static void Deliver() {
    while (RunLoop::Main().PendingTasks() > 0) RunLoop::Main().RunPending();
  }
  using Log = std::vector<std::string>;
};

TEST_F(MsgTest, ObserversRunInRegistrationOrderUntilOneHandles) {
  for (int firstResult : {1, 0}) {
    g_log.clear();
    Probe a("a", firstResult), b("b");
    CVMsg::AttachMsgObserver(65289, &a);
    CVMsg::AttachMsgObserver(65289, &b);
    EXPECT_EQ(CVMsg::PostMessage(65289, 11, 1, nullptr), 1);
    Deliver();
    // When a returns 1, b never sees the message; when a returns 0, both run in registration
    // order.
    const Log want = firstResult ? Log{"a:65289:11:1"} : Log{"a:65289:11:1", "b:65289:11:1"};
    EXPECT_EQ(g_log, want);
  }
}

TEST_F(MsgTest, AttachAndDetachRules) {
  Probe x("x"), y("y");
  // Id 16 is refused for attaching, as are a null observer and a repeat registration for the same
  // id.
  EXPECT_EQ(CVMsg::AttachMsgObserver(16, &x), 0);
  EXPECT_EQ(CVMsg::AttachMsgObserver(39, nullptr), 0);
  EXPECT_EQ(CVMsg::AttachMsgObserver(39, &x), 1);
  EXPECT_EQ(CVMsg::AttachMsgObserver(39, &x), 0);
  EXPECT_EQ(CVMsg::AttachMsgObserver(39, &y), 1);
  EXPECT_EQ(CVMsg::AttachMsgObserver(41, &x), 1);
  // x moves to one registration for all messages, at the end of the order.
  EXPECT_EQ(CVMsg::AttachAllMsgsObserver(&x), 1);
  // While x is registered for all messages, per-id attaches are refused and per-id detaches find
  // nothing, so x is called once per message.
  EXPECT_EQ(CVMsg::AttachMsgObserver(2000, &x), 0);
  EXPECT_EQ(CVMsg::DetachMsgObserver(16, &x), 0);
  EXPECT_EQ(CVMsg::DetachMsgObserver(41, &x), 0);
  CVMsg::PostMessage(39, 1, 0, nullptr);
  CVMsg::PostMessage(2000, 5, 0, nullptr);
  Deliver();
  // On id 39, y comes before x because the all-messages registration moved x to the end.
  EXPECT_EQ(g_log, (Log{"y:39:1:0", "x:39:1:0", "x:2000:5:0"}));
  EXPECT_EQ(CVMsg::DetachAllMsgsObserver(&x), 1);
  EXPECT_EQ(CVMsg::DetachAllMsgsObserver(&x), 0);
  EXPECT_EQ(CVMsg::DetachMsgObserver(39, &y), 1);
  EXPECT_EQ(CVMsg::DetachMsgObserver(39, &y), 0);
}

TEST_F(MsgTest, UnobservedMessageIsFreedAndReportsNoDelivery) {
  _VMsgRecord_t* record = VNew<_VMsgRecord_t>();
  // DispatchMessage takes ownership of the record and frees it even when no observer exists,
  // returning 0.
  EXPECT_EQ(CVMsg::DispatchMessage(4000, record, 0), 0);  // LSan checks the record is freed
  EXPECT_EQ(CVMsg::DispatchMessage(16, VNew<_VMsgRecord_t>(), 0), 0);
  CVMsg::PostMessage(4000, 0, 0, nullptr);
  Deliver();
  EXPECT_TRUE(g_log.empty());
}

TEST_F(MsgTest, ArgumentArrivesAsItsLow32Bits) {
  Probe p("p");
  CVMsg::AttachMsgObserver(131072, &p);
  // 0x123456789 keeps its low 32 bits, 0x23456789 = 591751049, while 0xFFFFFFFF passes whole.
  CVMsg::PostMessage(131072, 1, 0x123456789ul, nullptr);
  CVMsg::PostMessage(131072, 2, 0xFFFFFFFFul, nullptr);
  Deliver();
  EXPECT_EQ(g_log, (Log{"p:131072:1:591751049", "p:131072:2:4294967295"}));
}

TEST_F(MsgTest, ObserverDetachedDuringDeliveryIsNotCalledAndOthersKeepTheirTurn) {
  Probe a("a"), b("b"), c("c"), late("late");
  // a detaches itself and b, and attaches late: c must still be called,
  // b must not, late only from the next message on.
  a.action = [&] {
    CVMsg::DetachMsgObserver(41, &a);
    CVMsg::DetachMsgObserver(41, &b);
    CVMsg::AttachMsgObserver(41, &late);
  };
  for (Probe* p : {&a, &b, &c}) CVMsg::AttachMsgObserver(41, p);
  CVMsg::PostMessage(41, 1, 0, nullptr);
  Deliver();
  // b was detached by a before its turn, so it is skipped, and late, attached mid-delivery, is not
  // called for this message.
  EXPECT_EQ(g_log, (Log{"a:41:1:0", "c:41:1:0"}));
  CVMsg::PostMessage(41, 2, 0, nullptr);
  Deliver();
  EXPECT_EQ(g_log, (Log{"a:41:1:0", "c:41:1:0", "c:41:2:0", "late:41:2:0"}));
}

TEST_F(MsgTest, MessagePostedByAnObserverComesAfterTheCurrentOne) {
  Probe a("a"), b("b");
  a.action = [&] {
    // Posts only on the first call, so the chain ends; the new message is queued and runs after b
    // has seen message 1.
    if (g_log.size() == 1) CVMsg::PostMessage(39, 2, 0, nullptr);
  };
  CVMsg::AttachMsgObserver(39, &a);
  CVMsg::AttachMsgObserver(39, &b);
  CVMsg::PostMessage(39, 1, 0, nullptr);
  Deliver();
  EXPECT_EQ(g_log, (Log{"a:39:1:0", "b:39:1:0", "a:39:2:0", "b:39:2:0"}));
}

TEST_F(MsgTest, BackgroundDropsMessagesUnlessNavigating) {
  Probe p("p");
  CVMsg::AttachMsgObserver(39, &p);
  auto center = ZMKNotificationCenter::sharedInstance()->defaultCenter();
  center->postNotification(ZMKNotificationDidEnterBackground);
  // In the background this message is dropped, not held for later.
  CVMsg::PostMessage(39, 1, 0, nullptr);
  Deliver();
  EXPECT_TRUE(g_log.empty());
  center->postNotification(ZMKNotificationEnterNavi);
  CVMsg::PostMessage(39, 2, 0, nullptr);
  Deliver();
  center->postNotification(ZMKNotificationExitNavi);
  // Leaving navigation while still in the background drops again, so only messages 2 and 4 arrive.
  CVMsg::PostMessage(39, 3, 0, nullptr);
  Deliver();
  center->postNotification(ZMKNotificationDidEnterForeground);
  CVMsg::PostMessage(39, 4, 0, nullptr);
  Deliver();
  EXPECT_EQ(g_log, (Log{"p:39:2:0", "p:39:4:0"}));
}

TEST_F(MsgTest, InvalidIdsAreRefusedThroughTheErrorHook) {
  static std::vector<std::string> reports;
  reports.clear();
  CVErrorInfo::SetReportSink([](const CVString& message, const char* category, const char*, int) {
    std::string text;
    // Copies code units as chars, which is enough because the expected reports are ASCII.
    for (int i = 0; i < message.GetLength(); ++i) text += static_cast<char>(message[i]);
    reports.push_back(std::string(category) + " " + text);
  });
  EXPECT_EQ(CVMsg::PostMessage(16, 0, 0, nullptr), 0);
  EXPECT_EQ(CVMsg::PostMessage(3, 0, 0, nullptr), 0);
  CVErrorInfo::SetReportSink(nullptr);
  // Refused posts leave nothing queued on the main loop.
  EXPECT_EQ(RunLoop::Main().PendingTasks(), 0u);
  EXPECT_EQ(reports, (std::vector<std::string>(2, "vi/vos/vsi/VMsg Error: invalid paramters")));
}

TEST_F(MsgTest, MessagesFromWorkersArriveOnMainInPerThreadOrder) {
  struct Order : CVMsgObserver {
    int Update(void*, unsigned int msgId, int code, unsigned long) override {
      // Counts calls off the main thread and codes that skip or repeat within an id; next holds
      // the code expected for each worker's id, 100 to 103.
      if (!RunLoop::IsMainThread()) ++offMain;
      if (code != next[msgId - 100]) ++outOfOrder;
      next[msgId - 100] = code + 1;
      ++count;
      return 1;
    }
    int next[4] = {0, 0, 0, 0};
    int count = 0, offMain = 0, outOfOrder = 0;
  } order;
  CVMsg::AttachAllMsgsObserver(&order);
  std::vector<std::thread> workers;
  for (unsigned int t = 0; t < 4; ++t)
    workers.emplace_back([t] {
      for (int i = 0; i < 1000; ++i) CVMsg::PostMessage(100 + t, i, 0, nullptr);
    });
  for (auto& w : workers) w.join();
  // All 4*1000 posts must arrive on the main loop, each thread's in the order it posted them.
  EXPECT_TRUE(RunLoop::Main().RunUntil([&] { return order.count == 4000; }));
  CVMsg::DetachAllMsgsObserver(&order);
  EXPECT_EQ(order.offMain, 0);
  EXPECT_EQ(order.outOfOrder, 0);
}

// Logs the sender serial of each message of its id.
struct SenderLog : CVMsgObserver {
  explicit SenderLog(unsigned int id) { CVMsg::AttachMsgObserver(id, this); }
  ~SenderLog() override { CVMsg::DetachAllMsgsObserver(this); }
  int Update(void*, unsigned int, int, unsigned long) override { return 0; }
  // Called with the sender serial in place of Update; plain posts arrive here with serial 0.
  int UpdateFrom(uint64_t sender, void* data, unsigned int, int code, unsigned long) override {
    heard.push_back({sender, data, code});
    return 0;
  }
  struct Heard {
    uint64_t sender;
    void* data;
    int code;
  };
  std::vector<Heard> heard;
};

TEST_F(MsgTest, ASendersMessagesNameItAndDieWithIt) {
  SenderLog log(65290);
  auto first = std::make_unique<CVMsgSender>();
  const uint64_t gone = first->MsgSender();
  EXPECT_EQ(first->PostMsg(65290, 1, 0, first.get()), 1);
  // Destroying the sender discards its queued message 1 and makes its serial unusable.
  first.reset();
  // Queued before the end, posted after it: neither arrives.
  EXPECT_EQ(CVMsg::PostMessageFrom(gone, 65290, 2, 0, nullptr), 0);
  CVMsgSender second;
  EXPECT_NE(second.MsgSender(), gone);
  EXPECT_NE(second.MsgSender(), 0u);
  second.PostMsg(65290, 3, 0, &second);
  CVMsg::PostMessage(65290, 4, 0, &second);
  EXPECT_EQ(CVMsg::PostMessageFrom(0, 65290, 5, 0, nullptr), 0);  // 0 names no sender
  Deliver();
  // Only messages 3 and 4 arrive: 1 and 2 belonged to the ended sender, and 5 was refused.
  ASSERT_EQ(log.heard.size(), 2u);
  EXPECT_EQ(log.heard[0].sender, second.MsgSender());
  EXPECT_EQ(log.heard[0].data, &second);
  EXPECT_EQ(log.heard[0].code, 3);
  EXPECT_EQ(log.heard[1].sender, 0u);  // a plain post names nobody
  EXPECT_EQ(log.heard[1].code, 4);
}

TEST_F(MsgTest, AMessageOfASenderEndedByAnEarlierObserverReachesNoLaterOne) {
  SenderLog first(65291);
  auto sender = std::make_unique<CVMsgSender>();
  Probe ender("ender");
  // ender returns 0, so delivery would go on, but ending the sender mid-delivery stops the message
  // before it reaches after.
  ender.action = [&] { sender.reset(); };
  CVMsg::AttachMsgObserver(65291, &ender);
  SenderLog after(65291);
  sender->PostMsg(65291, 1, 0, nullptr);
  Deliver();
  EXPECT_EQ(first.heard.size(), 1u);
  EXPECT_EQ(g_log, Log{"ender:65291:1:0"});
  EXPECT_TRUE(after.heard.empty());
}

TEST_F(MsgTest, NothingASenderPostsOnAnotherThreadArrivesOnceItHasGone) {
  // The poster's end races the posts of a worker (as a component's socket
  // thread races its release on the main thread).
  SenderLog log(65292);
  for (int round = 0; round < 50; ++round) {
    auto sender = std::make_unique<CVMsgSender>();
    const uint64_t serial = sender->MsgSender();
    std::atomic<int> posted{0};
    std::thread worker([&] {
      for (int i = 0; i < 200; ++i)
        if (CVMsg::PostMessageFrom(serial, 65292, i, 0, nullptr)) posted.fetch_add(1);
    });
    while (posted.load() < round % 10) std::this_thread::yield();
    // Delivers what has arrived so far; before counts those messages, and nothing after the reset
    // may add to it.
    RunLoop::Main().RunPending();
    const size_t before = log.heard.size();
    sender.reset();
    worker.join();
    Deliver();
    EXPECT_EQ(log.heard.size(), before) << "round " << round;
    log.heard.clear();
  }
}

}  // namespace

TEST_F(MsgTest, ObserversRunWithoutTheTableLockHeld) {
  // An observer takes a lock that another thread holds while it attaches
  // and detaches observers of its own: the attach must not wait for the
  // delivery, or neither thread moves again.
  std::mutex shared;
  std::promise<void> entered, holding;
  Probe a("a"), other("other");
  a.action = [&] {
    entered.set_value();
    // If delivery held the table lock, the worker's attach would wait on it while a waits on
    // shared, and neither thread would move again.
    holding.get_future().wait();  // the other thread holds `shared` until its attach returns
    std::lock_guard<std::mutex> lock(shared);
  };
  CVMsg::AttachMsgObserver(65289, &a);
  auto worker = std::async(std::launch::async, [&] {
    entered.get_future().wait();
    std::lock_guard<std::mutex> lock(shared);
    holding.set_value();
    CVMsg::AttachMsgObserver(65290, &other);
    CVMsg::DetachMsgObserver(65290, &other);
  });
  auto delivery = std::async(std::launch::async, [&] {
    return CVMsg::DispatchMessage(65289, VNew<_VMsgRecord_t>(), 0);
  });
  // A deadlock would hang the binary, so after 20 seconds it exits with a message instead of
  // waiting forever.
  if (delivery.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    std::fprintf(stderr, "deadlock: the delivery did not end\n");
    std::_Exit(1);
  }
  // Returns 1 because an observer received the message, even though a returned 0.
  EXPECT_EQ(delivery.get(), 1);
  worker.get();
  EXPECT_EQ(g_log, Log{"a:65289:0:0"});
}
