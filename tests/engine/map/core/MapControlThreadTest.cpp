// The data thread over running controls: when it asks drawing to stop, and
// that the last control stops it before its layers are released.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "tests/engine/map/core/MapControlTestSupport.h"

using namespace mapctl_test;

namespace {

using MapControlThreadTest = MapControlEnv;

int CountOf(const std::vector<std::string>& v, const std::string& s) {
  return static_cast<int>(std::count(v.begin(), v.end(), s));
}

TEST_F(MapControlThreadTest, IdleControlPostsOneStopAfter1001Ms) {
  CVMapControl* c = ReadyControl();
  c->OnResume();
  EXPECT_EQ(CVMapControl::IsDataThreadRunning(), 1);
  EXPECT_EQ(c->Draw(), 0);  // a quiet frame: the latch stays armed
  ASSERT_TRUE(clock.WaitForSleepers(1));
  log->Take();

  // One pass per 100 ms step; the last render request was the frame's.
  std::vector<std::string> seen;
  for (int step = 1; step <= 20; ++step) {
    const uint64_t n = clock.SleepCount();
    AdvanceMs(100);
    ASSERT_TRUE(clock.WaitForSleepCount(n + 1));
    const auto got = log->Take();
    if (step <= 10) {
      EXPECT_EQ(CountOf(got, "2"), 0) << step;
    }
    seen.insert(seen.end(), got.begin(), got.end());
  }
  EXPECT_EQ(CountOf(seen, "2"), 1);
  EXPECT_EQ(CountOf(seen, "1"), 0);
  EXPECT_GT(Layer(c, u"map")->updates.load(), 10);
  EXPECT_EQ(Layer(c, u"its")->updates.load(), 0);  // hidden layers get no pass
}

TEST_F(MapControlThreadTest, PausedControlsAreSkipped) {
  CVMapControl* a = ReadyControl();
  CVMapControl* b = ReadyControl();
  a->OnResume();
  b->OnResume();
  b->OnPause();
  ASSERT_TRUE(clock.WaitForSleepers(1));
  const int before = Layer(b, u"map")->updates.load();  // a first pass may have come before the pause
  for (int i = 0; i < 3; ++i) {
    const uint64_t n = clock.SleepCount();
    AdvanceMs(100);
    ASSERT_TRUE(clock.WaitForSleepCount(n + 1));
  }
  EXPECT_GE(Layer(a, u"map")->updates.load(), 3);
  EXPECT_EQ(Layer(b, u"map")->updates.load(), before);
}

// Fetched tiles are kept: the data thread lets the stores commit writes that
// have waited between its passes, and the last control to go commits them.
TEST_F(MapControlThreadTest, StoresArePolledBetweenPassesAndCommittedByTheLastControl) {
  clock.SetAutoAdvance(true);
  CVMapControl* a = ReadyControl();
  CVMapControl* b = ReadyControl();
  FakeDataEngine* engine = FakeDataEngine::instance;
  ASSERT_NE(engine, nullptr);
  engine->AddRef();
  engine->hasMapQuery = true;
  a->OnResume();
  while (engine->mapQuery.polls.load() < 3) std::this_thread::yield();
  auto commits = [&] {
    return std::count_if(engine->commands.begin(), engine->commands.end(),
                         [](const zerva_test::SentCommand& c) { return c.code == 303; });
  };
  b->Release();
  controls.pop_back();
  EXPECT_EQ(commits(), 0);  // another control still shows the map
  a->Release();
  controls.clear();
  EXPECT_EQ(commits(), 1);
  engine->Release();
}

// Controls come and go while the thread makes passes that produce data; the
// last one stops the thread before its layers die (the layers check that
// they are alive in every pass).
TEST_F(MapControlThreadTest, CreateAndDestroyCycles) {
  clock.SetAutoAdvance(true);
  for (int cycle = 0; cycle < 4; ++cycle) {
    CVMapControl* a = ReadyControl();
    CVMapControl* b = ReadyControl();
    for (CVMapControl* c : {a, b}) {
      c->ShowTrafficMap(1);
      Layer(c, u"map")->produce = 1;
      c->OnResume();
    }
    while (Layer(b, u"map")->updates.load() < 3) std::this_thread::yield();
    a->Update(nullptr, 65289, 11, 1);
    b->Draw();
    a->Release();
    b->Release();
    controls.clear();
    EXPECT_EQ(FakeLayer::alive.load(), 0);
    EXPECT_EQ(CVMapControl::IsDataThreadRunning(), 0);
    log->Take();
  }
}

}  // namespace
