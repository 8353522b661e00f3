// The engine message bridge: which messages become view notifications and
// which go on to later observers.
#include "sdk/map/ZMMapMsgObserver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/vi/vsi/VGlobal.h"
#include "engine/vi/vsi/ZMKNotificationCenter.h"
#include "platform/foundation/RunLoop.h"

using namespace _zerva_vi;

namespace {

// Checks which engine messages ZMMapMsgObserver reposts as ZMKBasemapEngineMessage notifications,
// carrying control pointer, id, code and arg, and which also reach a later observer. Later records
// the ids it receives and detaches from every message on destruction. Each post is followed by
// draining the main run loop, where delivery happens; leftover tasks are discarded first.
struct Later : CVMsgObserver {
  ~Later() override { CVMsg::DetachAllMsgsObserver(this); }
  int Update(void*, unsigned int msgId, int, unsigned long) override {
    seen.push_back(msgId);
    return 0;
  }
  std::vector<unsigned int> seen;
};

TEST(MsgBridge, RepostsMapMessagesAndEndsAllButDataEvents) {
  VosGlobalInit();
  RunLoop::Main().DiscardAll();
  ZMMapMsgObserver bridge;
  Later later;
  for (unsigned int id : {39u, 41u, 999u, 65289u, 65299u, 2000u}) CVMsg::AttachMsgObserver(id, &later);
  std::vector<ZMKMsgParam> posted;
  auto center = ZMKNotificationCenter::sharedInstance()->defaultCenter();
  center->addObserver(
      &posted, [&](const Notification& n) { posted.push_back(std::any_cast<ZMKMsgParam>(n.object)); },
      ZMKBasemapEngineMessage);

  int control = 0;
  struct Case {
    unsigned int id;
    int code;
    unsigned long arg;
    bool reposted, goesOn;
  } cases[] = {
      {39, 1, 7, true, false},      {41, 0, 0, true, false},     {999, 0, 0, true, false},
      {65299, 3, 0, true, false},   {65289, 11, 0x1FFFFFFFFul & 0xFFFFFFFFul, true, true},
      {2000, 0, 0, false, true},
  };
  for (const Case& c : cases) {
    posted.clear();
    later.seen.clear();
    ASSERT_EQ(CVMsg::PostMessage(c.id, c.code, c.arg, &control), 1);
    while (RunLoop::Main().PendingTasks() > 0) RunLoop::Main().RunPending();
    ASSERT_EQ(posted.size(), c.reposted ? 1u : 0u) << c.id;
    EXPECT_EQ(later.seen.size(), c.goesOn ? 1u : 0u) << c.id;
    if (!c.reposted) continue;
    EXPECT_EQ(posted[0].data, &control);
    EXPECT_EQ(posted[0].msgId, c.id);
    EXPECT_EQ(posted[0].code, uint32_t(c.code));
    // The arg is masked to 32 bits, giving 0xFFFFFFFF, which the notification carries as the int32
    // value -1.
    EXPECT_EQ(posted[0].arg, int32_t(uint32_t(c.arg)));
  }
  center->removeObserver(&posted);
}

}  // namespace
