// Compositing a screen of 200 views (half of them buttons with a title, five
// turning all the time) on the phone-sized screen (375 x 667 points at scale
// 2), on whatever GL ES driver EGL gives (llvmpipe on the CI machines).
// Each frame includes reading the picture back, as every present does here.
//
//   idle:      nothing changed; the compositor looks and skips the frame
//   redraw:    everything drawn again from cached pictures (no uploads)
//   animating: the clock moves one refresh per frame, five views turn
//   floor:     an empty window: clear, present and read back
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "bench/RatioReporter.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/ScreenHost.h"
#include "platform/ui/UIControl.h"

namespace {

struct Screen {
  ManualClock clock;
  ScopedClock use{clock};
  std::unique_ptr<ScreenHost> host;

  explicit Screen(int views) {
    ScreenHost::Options options;
    options.points = CGSizeMake(375, 667);
    options.scale = 2;
    std::string error;
    host = ScreenHost::create(options, &error);
    if (!host) {
      std::fprintf(stderr, "no screen: %s\n", error.c_str());
      return;
    }
    UIWindow& w = host->window();
    w.setBackgroundColor(UIColor::whiteColor());
    for (int i = 0; i < views; ++i) {
      const CGRect frame = CGRectMake((i % 10) * 37.0, (i / 10) * 33.0, 34, 30);
      UIViewRef v;
      if (i % 2) {
        auto b = std::make_shared<UIButton>(frame, UIButtonTypeCustom);
        b->setTitle("办证" + std::to_string(i), UIControlStateNormal);
        b->setTitleColor(UIColor::blackColor(), UIControlStateNormal);
        b->setTitleFont(UIFont::systemFontOfSize(9));
        v = b;
      } else {
        v = std::make_shared<UIView>(frame);
      }
      v->setBackgroundColor(UIColor(0.2 + 0.003 * i, 0.5, 0.8, 1));
      if (i % 40 == 0) {
        auto spin = CABasicAnimation::animationWithKeyPath("transform.rotation");
        spin->setFromValue(0.0);
        spin->setToValue(2 * M_PI);
        spin->setDuration(2);
        spin->setRepeatCount(HUGE_VAL);
        v->layer().addAnimation(spin, "spin");
      }
      w.addSubview(v);
    }
    host->frame(true);
  }
  ~Screen() {
    host.reset();
    RunLoop::Main().DiscardAll();
  }
  void stopAnimations() {
    for (auto& v : host->window().subviews()) v->layer().removeAllAnimations();
    RunLoop::Main().RunPending();
    host->frame(true);
  }
};

void BM_CompositeIdle(benchmark::State& state) {
  Screen s(200);
  if (!s.host) return state.SkipWithError("no GL");
  s.stopAnimations();
  for (auto _ : state) benchmark::DoNotOptimize(s.host->frame());
  state.counters["uploads"] = double(s.host->compositor().stats().uploads);
}
BENCHMARK(BM_CompositeIdle)->Unit(benchmark::kMillisecond);

void BM_CompositeRedraw(benchmark::State& state) {
  Screen s(200);
  if (!s.host) return state.SkipWithError("no GL");
  s.stopAnimations();
  const uint64_t uploads = s.host->compositor().stats().uploads;
  for (auto _ : state) s.host->frame(true);
  state.counters["uploads/frame"] =
      double(s.host->compositor().stats().uploads - uploads) / double(state.iterations());
}
BENCHMARK(BM_CompositeRedraw)->Unit(benchmark::kMillisecond);

void BM_CompositeAnimating(benchmark::State& state) {
  Screen s(200);
  if (!s.host) return state.SkipWithError("no GL");
  const uint64_t uploads = s.host->compositor().stats().uploads;
  uint64_t drawn = 0;
  for (auto _ : state) {
    s.clock.Advance(CADisplayLink::kRefreshPeriod);
    drawn += s.host->frame() ? 1 : 0;
  }
  state.counters["drawn"] = double(drawn) / double(state.iterations());
  state.counters["uploads/frame"] =
      double(s.host->compositor().stats().uploads - uploads) / double(state.iterations());
}
BENCHMARK(BM_CompositeAnimating)->Unit(benchmark::kMillisecond);

void BM_CompositeFloor(benchmark::State& state) {
  Screen s(0);
  if (!s.host) return state.SkipWithError("no GL");
  for (auto _ : state) s.host->frame(true);
}
BENCHMARK(BM_CompositeFloor)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const char* floor = "an empty screen (clear, present, read back)";
  return RunBenchmarksWithRatios(argc, argv,
                                 {{"BM_CompositeRedraw", "BM_CompositeFloor", floor},
                                  {"BM_CompositeAnimating", "BM_CompositeFloor", floor}});
}
