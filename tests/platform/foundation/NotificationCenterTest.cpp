#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <string>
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

TEST(NotificationCenterTest, DefaultCenterCarriesPostsBetweenItsUsers) {
  int told = 0;
  NotificationCenter::defaultCenter().addObserver(&told, [&](const Notification&) { ++told; }, "test.shared");
  NotificationCenter::defaultCenter().postNotification("test.shared");
  NotificationCenter::defaultCenter().removeObserver(&told);
  NotificationCenter::defaultCenter().postNotification("test.shared");
  EXPECT_EQ(told, 1);
}

}  // namespace
