// The data thread reads the laid-out status and the changed flag while the
// main thread sets statuses and lays out frames.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/engine/map/core/StatusTestSupport.h"

using namespace _zerva_framework;
using namespace status_test;

TEST(MapStatusThreads, DataThreadReadsWholeLaidOutStatuses) {
  StatusEnv env;
  FakeControl ctl;
  ctl.ops.Camera().SetViewport(640, 960);
  std::atomic<bool> done{false}, started{false};
  int torn = 0, changes = 0;
  std::thread data([&] {
    started.store(true);
    while (!done.load()) {
      const CMapStatus s = ctl.ops.GetLastMapStatus();
      // Every laid-out status below has its centre at (level * 1000, 0).
      if (s.fLevel != 0 && s.ptCenter.x != s.fLevel * 1000.0) ++torn;
      changes += ctl.ops.TakeStatusChanged();
    }
  });
  while (!started.load()) std::this_thread::yield();
  for (int i = 0; i < 300; ++i) {
    CMapStatus s = MakeStatus(0, 0, 3 + i % 16);
    s.ptCenter.x = s.fLevel * 1000.0;
    s.streetParam.SetPID(i % 2 ? u"odd" : u"even");
    ctl.ops.SetMapStatus(s, 0, 0, 0);
    ctl.ops.LayOut();
  }
  done.store(true);
  data.join();
  changes += ctl.ops.TakeStatusChanged();
  EXPECT_EQ(torn, 0);
  EXPECT_GT(changes, 0);
}
