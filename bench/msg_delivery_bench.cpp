// Engine messages: 10,000 posted from a worker thread, delivered on the main
// loop. Measures the whole trip (queueing, hand-over, observer walk).
#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "engine/vi/vsi/VGlobal.h"
#include "engine/vi/vsi/VMsg.h"
#include "platform/foundation/RunLoop.h"

using namespace _zerva_vi;

namespace {

constexpr int kMessages = 10000;

struct Counter : CVMsgObserver {
  explicit Counter(int r) : result(r) {}
  int Update(void*, unsigned int, int, unsigned long) override {
    ++count;
    return result;
  }
  int result;
  int count = 0;
};

// observers: how many registrations the walk passes (the last one handles).
void BM_PostFromWorkerDeliverOnMain(benchmark::State& state) {
  VosGlobalInit();
  const int observers = static_cast<int>(state.range(0));
  std::vector<Counter> others(observers - 1, Counter(0));
  Counter last(1);
  for (auto& o : others) CVMsg::AttachMsgObserver(65289, &o);
  CVMsg::AttachMsgObserver(65289, &last);
  for (auto _ : state) {
    last.count = 0;
    std::thread worker([] {
      for (int i = 0; i < kMessages; ++i) CVMsg::PostMessage(65289, 11, static_cast<unsigned long>(i), nullptr);
    });
    RunLoop::Main().RunUntil([&] { return last.count == kMessages; }, std::chrono::seconds(60));
    worker.join();
    if (last.count != kMessages) state.SkipWithError("messages lost");
  }
  for (auto& o : others) CVMsg::DetachAllMsgsObserver(&o);
  CVMsg::DetachAllMsgsObserver(&last);
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_PostFromWorkerDeliverOnMain)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
