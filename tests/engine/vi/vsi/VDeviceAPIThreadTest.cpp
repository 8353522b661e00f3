/*
 * Runs two concurrency tests. In the first, GPS fixes are pushed from a worker thread while the
 * main thread reads the last fix. In the second, several threads read a memory cache's URL
 * parameters while the main thread keeps rewriting its "net" value. Both check that every read
 * sees a usable value and that all threads finish.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "engine/vi/com/util/VCommonMemCache.h"
#include "engine/vi/vsi/VDeviceAPI.h"
#include "platform/foundation/RunLoop.h"

using namespace _zerva_vi;

namespace {

class FixedSource : public IVGpsSource {
 public:
  bool initializeLocation() override { return true; }
  bool unInitializeLocation() override { return true; }
  // Hands back nState 1, distinct from the 3 the worker sends, so a read shows which side last
  // wrote the record.
  bool getLastLocation(CVGpsDetailInfo* info) override {
    *info = CVGpsDetailInfo{};
    info->nState = 1;
    return true;
  }
  bool setLocUserOption(const CVLocationOptions*) override { return true; }
};

std::shared_ptr<IVGpsSource> MakeFixed() { return std::make_shared<FixedSource>(); }

class Counter : public CVGpsObserver {
 public:
  void Update(const CVGpsDetailInfo*) override { ++count; }
  // Atomic because the count is checked right after join without running the main loop, which
  // means Update is called on the worker thread.
  std::atomic<int> count{0};
};

}  // namespace

// Fixes arrive on the source's thread while the engine reads the last fix.
TEST(DeviceApiThreads, UpdatesAndReadsOfTheLastFix) {
  CVDeviceAPI::SetGpsSourceFactory(MakeFixed);
  ASSERT_EQ(CVDeviceAPI::StartLocation(), 1);
  Counter counter;
  ASSERT_EQ(CVDeviceAPI::AttachGpsObserver(&counter), 1);
  std::thread source([] {
    for (int i = 0; i < 2000; ++i) {
      CVGpsDetailInfo info{};
      info.nState = 3;
      // Longitude changes on every pass, so each fix differs in a compared field and reaches the
      // observer.
      info.fLongitude = static_cast<float>(i);
      CVDeviceAPI::OnGpsUpdate(info);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    const CVGpsDetailInfo last = CVDeviceAPI::GetLastLocation();
    EXPECT_TRUE(last.nState == 1 || last.nState == 3);
  }
  source.join();
  EXPECT_GT(counter.count.load(), 0);
  CVDeviceAPI::StopLocation();
  RunLoop::Main().RunPending();
  CVDeviceAPI::SetGpsSourceFactory(nullptr);
}

// Tails are asked for on several threads while the main thread changes "net".
TEST(CommonMemCacheThreads, TailsWhileNetChanges) {
  using namespace _zerva_framework;
  IVInterface* p = nullptr;
  ASSERT_EQ(CVCommonMemCacheEngine::CreateComponent(CVString(kCommonMemCacheInterface), &p), 0);
  auto* cache = static_cast<CVCommonMemCacheEngine*>(p);
  cache->Init(CVBundle());
  std::atomic<bool> stop{false};
  std::thread readers[3];
  for (auto& t : readers)
    t = std::thread([&] {
      CVString out;
      while (!stop) {
        cache->GetUrlParams(out, 1, 0);
        // Every read must still contain the parameter, even while the main thread is replacing its
        // value.
        EXPECT_GE(out.Find(u"&net="), 0);
      }
    });
  for (int i = 0; i < 500; ++i) cache->SetString(CVString(u"net"), CVString(i & 1 ? u"1" : u"2"));
  stop = true;
  for (auto& t : readers) t.join();
  cache->Release();
}
