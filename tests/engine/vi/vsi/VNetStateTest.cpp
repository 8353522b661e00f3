/*
 * Tests the process-wide net-state observer list and the package's notification centre. Each Named
 * observer appends its one-letter name to g_calls, so the order of notification reads as a string
 * such as "aba". The list is a singleton shared by every test, so the fixture empties it and
 * clears g_calls before each test and empties it again afterwards. The tests cover newest-first
 * order, duplicate entries, removal of a single node, RemoveAllObservers, notification through the
 * network monitor, removal during a notification, and a centre kept apart from the platform's
 * default one.
 */
#include "engine/vi/vsi/VNetState.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/vi/vsi/ZMKNotificationCenter.h"

namespace {

// Global because OnNetStateChanged takes no argument; each call adds exactly one character.
std::string g_calls;

struct Named final : CVNetStateObserver {
  explicit Named(char c) : name(c) {}
  void OnNetStateChanged() override { g_calls += name; }
  char name;
};

class NetStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    list_->RemoveAllObservers();
    g_calls.clear();
  }
  void TearDown() override { list_->RemoveAllObservers(); }
  // Points at the singleton; the fixture does not own it and only empties it.
  CVNetStateObservable* list_ = CVNetStateObservable::GetInstance();
};

TEST_F(NetStateTest, NewestObserverFirstAndDuplicatesTwice) {
  Named a('a'), b('b');
  list_->RemoveObserver(&a);  // empty list: nothing happens
  list_->AddObserver(&a);
  list_->AddObserver(&b);
  list_->AddObserver(&a);
  list_->NotifyObservers();
  // Entries run newest first: a (third add), b, a (first add), so the duplicate a is told twice.
  EXPECT_EQ(g_calls, "aba");
  list_->RemoveObserver(&a);  // the first node only
  g_calls.clear();
  list_->NotifyObservers();
  // The newest a sat at the head, so removing it leaves b, then the first-added a.
  EXPECT_EQ(g_calls, "ba");
}

TEST_F(NetStateTest, AfterRemoveAllNobodyIsToldAndNewObserversWork) {
  Named a('a'), b('b');
  list_->AddObserver(&a);
  list_->RemoveAllObservers();
  list_->NotifyObservers();
  EXPECT_EQ(g_calls, "");
  list_->AddObserver(&b);
  // The monitor's reachabilityChanged reaches the same list: b is told, and a is not, since it
  // went with RemoveAllObservers.
  CVNetworkStatusMonitor::sharedInstance()->reachabilityChanged(Notification{});
  EXPECT_EQ(g_calls, "b");
}

TEST_F(NetStateTest, ObserverRemovedDuringNotificationIsNotCalled) {
  // a (notified first) removes itself and frees b; c keeps its turn.
  auto* b = new Named('b');
  Named c('c');
  struct Remover : CVNetStateObserver {
    void OnNetStateChanged() override {
      g_calls += 'a';
      CVNetStateObservable::GetInstance()->RemoveObserver(this);
      CVNetStateObservable::GetInstance()->RemoveObserver(victim);
      delete victim;
    }
    Named* victim = nullptr;
  } a;
  a.victim = b;
  list_->AddObserver(&c);
  list_->AddObserver(b);
  // Added last, so a runs first, and its removals happen before b's turn would come.
  list_->AddObserver(&a);
  list_->NotifyObservers();  // ASan shows a call into the freed b
  EXPECT_EQ(g_calls, "ac");
}

// Two sharedInstance handles are used; the test expects a post through the second handle's
// defaultCenter() to reach an observer added through the first handle's center().
TEST(ZMKNotificationCenterTest, OneCentreKeptApartFromThePlatformDefault) {
  auto a = ZMKNotificationCenter::sharedInstance();

  int platformSaw = 0, packageSaw = 0;
  NotificationCenter::defaultCenter().addObserver(&platformSaw, [&](const Notification&) { ++platformSaw; }, "");
  a->center()->addObserver(&packageSaw, [&](const Notification& n) {
    ++packageSaw;
    // The parameter travels in n.object as a std::any holding a ZMKMsgParam.
    EXPECT_EQ(std::any_cast<ZMKMsgParam>(n.object).msgId, 39u);
  }, ZMKBasemapEngineMessage);
  // Posted through another user's handle of the centre: seen there, and
  // not on the platform's default centre.
  ZMKNotificationCenter::sharedInstance()->defaultCenter()->postNotification(ZMKBasemapEngineMessage,
                                                                              ZMKMsgParam{nullptr, 39, 1, 0});
  // Removed before the checks because both lambdas capture locals by reference and the centres
  // outlive the test.
  NotificationCenter::defaultCenter().removeObserver(&platformSaw);
  a->defaultCenter()->removeObserver(&packageSaw);
  EXPECT_EQ(packageSaw, 1);
  EXPECT_EQ(platformSaw, 0);
}

}  // namespace
