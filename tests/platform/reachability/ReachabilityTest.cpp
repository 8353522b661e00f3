/*
 * Tests a reachability monitor whose status comes from the platform settings until a test
 * overrides it with SetStatus, and which, once started with a notification center and a name,
 * posts that name on the main loop when the status changes. TearDown clears the override, drops
 * queued loop work and reloads the settings so each test starts clean.
 */
#include "platform/reachability/Reachability.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"

namespace {

class ReachabilityTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Reachability::Reset();
    RunLoop::Main().DiscardAll();
    Settings::Reload();
  }
};

}  // namespace

TEST_F(ReachabilityTest, StatusComesFromTheSettingUntilATestSetsIt) {
  PlatformSettings s;
  s.networkStatus = 2;
  Settings::Set(s);
  auto monitor = Reachability::reachabilityWithHostName("127.0.0.1");
  EXPECT_EQ(monitor->hostName(), "127.0.0.1");
  // The setting's value 2 reads back as ReachableViaWWAN; after Reset the setting is used again.
  EXPECT_EQ(monitor->currentReachabilityStatus(), ReachableViaWWAN);
  Reachability::SetStatus(NotReachable);
  EXPECT_EQ(monitor->currentReachabilityStatus(), NotReachable);
  Reachability::Reset();
  EXPECT_EQ(monitor->currentReachabilityStatus(), ReachableViaWWAN);
}

TEST_F(ReachabilityTest, StartedMonitorsPostChangesOnTheMainLoop) {
  auto center = std::make_shared<NotificationCenter>();
  std::vector<int> seen;
  center->addObserver(
      this,
      [&](const Notification& n) {
        // The notice's object holds the monitor itself, so the observer can read the status it
        // carries.
        auto monitor = std::any_cast<std::shared_ptr<Reachability>>(n.object);
        seen.push_back(monitor->currentReachabilityStatus());
      },
      "changed");
  auto monitor = Reachability::reachabilityWithHostName("host");
  // A null center is refused, and the monitor stays unstarted.
  EXPECT_FALSE(monitor->startNotifier(nullptr, "changed"));
  ASSERT_TRUE(monitor->startNotifier(center, "changed"));
  auto idle = Reachability::reachabilityWithHostName("idle");  // never started

  Reachability::SetStatus(7);
  // SetStatus only queues the notice; a status equal to the last one queues nothing.
  EXPECT_TRUE(seen.empty());  // not before the loop runs
  RunLoop::Main().RunPending();
  // One entry, not two: the unstarted idle monitor posts nothing.
  EXPECT_EQ(seen, std::vector<int>{7});

  Reachability::SetStatus(7);  // no change, no notice
  RunLoop::Main().RunPending();
  EXPECT_EQ(seen.size(), 1u);

  // A stopped monitor ignores later changes until it is started again.
  monitor->stopNotifier();
  Reachability::SetStatus(1);
  RunLoop::Main().RunPending();
  EXPECT_EQ(seen.size(), 1u);

  // A monitor gone before its notice is delivered posts nothing.
  ASSERT_TRUE(monitor->startNotifier(center, "changed"));
  Reachability::SetStatus(2);
  monitor.reset();
  RunLoop::Main().RunPending();
  EXPECT_EQ(seen.size(), 1u);
  // Needed because seen and this both go out of scope with the test.
  center->removeObserver(this);
}
