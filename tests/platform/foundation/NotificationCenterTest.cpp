#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(NotificationCenterTest, DeliversByNameInRegistrationOrderWithPayload) {
  NotificationCenter center;
  std::vector<std::string> calls;
  int a = 0, b = 0, all = 0;
  center.addObserver(&a, [&](const Notification& n) { calls.push_back("a:" + std::any_cast<std::string>(n.userInfo.at("k"))); }, "x");
  center.addObserver(&b, [&](const Notification&) { calls.push_back("b"); }, "y");
  center.addObserver(&all, [&](const Notification& n) { calls.push_back("all:" + n.name); }, "");
  center.postNotification("x", std::any(), {{"k", std::string("v")}});
  center.postNotification("y");
  EXPECT_EQ(calls, (std::vector<std::string>{"a:v", "all:x", "b", "all:y"}));
}

TEST(NotificationCenterTest, ObserverRemovedDuringDeliveryIsNeitherCalledNorSkipsOthers) {
  NotificationCenter center;
  std::vector<int> calls;
  int o1 = 0, o2 = 0, o3 = 0;
  // o1 removes itself and o3; o2 must still be called, o3 must not.
  center.addObserver(&o1, [&](const Notification&) {
    calls.push_back(1);
    center.removeObserver(&o1);
    center.removeObserver(&o3, "n");
  }, "n");
  center.addObserver(&o2, [&](const Notification&) { calls.push_back(2); }, "n");
  center.addObserver(&o3, [&](const Notification&) { calls.push_back(3); }, "n");
  center.postNotification("n");
  EXPECT_EQ(calls, (std::vector<int>{1, 2}));
  center.postNotification("n");
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 2}));
  EXPECT_EQ(center.observerCount(), 1u);
}

TEST(NotificationCenterTest, ObserverAddedDuringDeliveryWaitsForTheNextPost) {
  NotificationCenter center;
  int first = 0, late = 0;
  center.addObserver(&first, [&](const Notification&) {
    ++first;
    if (first == 1) center.addObserver(&late, [&](const Notification&) { ++late; }, "n");
  }, "n");
  center.postNotification("n");
  EXPECT_EQ(late, 0);
  center.postNotification("n");
  EXPECT_EQ(late, 1);
}

// An observer that removes itself when destroyed, destroyed by one thread
// while another thread is inside its handler: the removal waits for the
// handler, which still uses the observer's own fields.
TEST(NotificationCenterTest, RemovalWaitsForAHandlerRunningOnAnotherThread) {
  NotificationCenter center;
  std::atomic<bool> entered{false}, removing{false}, finished{false}, finishedFirst{false};
  struct Observer {
    Observer(NotificationCenter& c, std::atomic<bool>& entered, std::atomic<bool>& removing,
             std::atomic<bool>& finished)
        : center(c) {
      center.addObserver(this, [&, this](const Notification&) {
        entered = true;
        while (!removing) std::this_thread::yield();
        // Long enough for a removal that does not wait to return first.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ++heard;
        finished = true;
      }, "n");
    }
    ~Observer() { center.removeObserver(this); }
    NotificationCenter& center;
    int heard = 0;
  };
  auto observer = std::make_unique<Observer>(center, entered, removing, finished);
  std::thread poster([&] { center.postNotification("n"); });
  while (!entered) std::this_thread::yield();
  removing = true;
  observer.reset();
  finishedFirst = finished.load();
  poster.join();
  EXPECT_TRUE(finishedFirst);
  // Removed: later posts from any thread reach nobody.
  std::thread([&] { center.postNotification("n"); }).join();
  EXPECT_EQ(center.observerCount(), 0u);
}

// A handler that removes its own observer while other threads post does not
// wait for itself, and posts racing the removal call it at most until then.
TEST(NotificationCenterTest, HandlersRemovingThemselvesWhileOthersPostDoNotBlock) {
  NotificationCenter center;
  std::atomic<int> calls{0};
  int o = 0;
  center.addObserver(&o, [&](const Notification&) {
    ++calls;
    center.removeObserver(&o);
  }, "n");
  std::vector<std::thread> posters;
  for (int i = 0; i < 4; ++i)
    posters.emplace_back([&] {
      for (int k = 0; k < 50; ++k) center.postNotification("n");
    });
  for (auto& t : posters) t.join();
  EXPECT_GE(calls.load(), 1);
  EXPECT_LE(calls.load(), 4);  // at most one call per thread already inside
  EXPECT_EQ(center.observerCount(), 0u);
}

TEST(NotificationCenterTest, DefaultCenterCarriesPostsBetweenItsUsers) {
  int told = 0;
  NotificationCenter::defaultCenter().addObserver(&told, [&](const Notification&) { ++told; }, "test.shared");
  NotificationCenter::defaultCenter().postNotification("test.shared");
  NotificationCenter::defaultCenter().removeObserver(&told);
  NotificationCenter::defaultCenter().postNotification("test.shared");
  EXPECT_EQ(told, 1);
}

}  // namespace
