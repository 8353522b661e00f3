// 10,000 scripted finger events through the window into the gesture view:
// taps, double taps, long presses, drags with flings, and two-finger pinch,
// rotate and overlook moves, with the clock stepping as a finger would.
//
//   recogniser: the events reach the map's gesture view, which reports to a
//               delegate that takes every gesture
//   floor:      the same events reach a plain view (window delivery alone)
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "bench/RatioReporter.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/UIWindow.h"
#include "sdk/map/TapDetectingView.h"

namespace {

constexpr int kEvents = 10000;

struct Event {
  int advanceMs;
  std::vector<UIWindow::Finger> fingers;
};

// Sequences of single and two-finger gestures, repeated up to kEvents.
std::vector<Event> Script() {
  const UITouchPhase B = UITouchPhaseBegan, M = UITouchPhaseMoved, E = UITouchPhaseEnded;
  std::vector<Event> one;
  // tap and double tap
  one.push_back({400, {{0, B, {100, 100}}}});
  one.push_back({50, {{0, E, {100, 100}}}});
  one.push_back({150, {{0, B, {101, 100}}}});
  one.push_back({50, {{0, E, {101, 100}}}});
  // drag ending in a fling
  one.push_back({400, {{0, B, {50, 300}}}});
  for (int i = 1; i <= 10; ++i) one.push_back({5, {{0, M, {50.0 + 15 * i, 300}}}});
  one.push_back({5, {{0, E, {215, 300}}}});
  // long press
  one.push_back({400, {{0, B, {200, 200}}}});
  one.push_back({1000, {{0, E, {201, 200}}}});
  // pinch, rotate and overlook
  one.push_back({400, {{0, B, {150, 300}}, {1, B, {250, 300}}}});
  for (int i = 1; i <= 10; ++i) one.push_back({16, {{0, M, {150.0 - 5 * i, 301}}, {1, M, {250.0 + 5 * i, 299}}}});
  one.push_back({16, {{0, E, {100, 301}}, {1, E, {300, 299}}}});
  one.push_back({400, {{0, B, {150, 300}}, {1, B, {250, 300}}}});
  for (int i = 1; i <= 10; ++i) one.push_back({16, {{0, M, {150, 300.0 + 4 * i}}, {1, M, {250, 300.0 - 4 * i}}}});
  one.push_back({16, {{0, E, {150, 340}}, {1, E, {250, 260}}}});
  one.push_back({400, {{0, B, {150, 300}}, {1, B, {250, 300}}}});
  for (int i = 1; i <= 10; ++i) one.push_back({16, {{0, M, {150, 300.0 - 3 * i}}, {1, M, {250, 300.0 - 3 * i}}}});
  one.push_back({16, {{0, E, {150, 270}}, {1, E, {250, 270}}}});
  std::vector<Event> all;
  while (all.size() < kEvents)
    for (const Event& e : one)
      if (all.size() < kEvents) all.push_back(e);
  // End with no finger left down.
  all.push_back({16, {{0, UITouchPhaseCancelled, {0, 0}}, {1, UITouchPhaseCancelled, {0, 0}}}});
  return all;
}

class TakesAll : public TapDetectingViewDelegate {
 public:
  int reports = 0;
  bool responds(Selector) const override { return true; }
  void gotSingleTapAtPoint(TapDetectingView*, CGPoint) override { ++reports; }
  void gotDoubleTapAtPoint(TapDetectingView*, CGPoint) override { ++reports; }
  void gotLongPress(TapDetectingView*, CGPoint) override { ++reports; }
  void moveTouchPoint(TapDetectingView*, CGPoint) override { ++reports; }
  void flying(TapDetectingView*, CGPoint, int) override { ++reports; }
  void scale(TapDetectingView*, int) override { ++reports; }
  void roate(TapDetectingView*, int) override { ++reports; }
  void overlook(TapDetectingView*, int) override { ++reports; }
};

void Feed(benchmark::State& state, bool recogniser) {
  ManualClock clock;
  ScopedClock use(clock);
  RunLoop::Main().DiscardAll();
  const std::vector<Event> script = Script();
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  TakesAll delegate;
  std::shared_ptr<UIView> view;
  if (recogniser) {
    auto tap = std::make_shared<TapDetectingView>(CGRectMake(0, 0, 375, 667));
    tap->setDelegate(&delegate);
    view = tap;
  } else {
    view = std::make_shared<UIView>(CGRectMake(0, 0, 375, 667));
    view->setMultipleTouchEnabled(true);
  }
  window->addSubview(view);
  for (auto _ : state) {
    for (const Event& e : script) {
      clock.Advance(std::chrono::milliseconds(e.advanceMs));
      RunLoop::Main().RunPending();
      window->sendFingers(e.fingers);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(script.size()));
  state.counters["reports"] = benchmark::Counter(delegate.reports, benchmark::Counter::kAvgIterations);
  view->removeFromSuperview();
  RunLoop::Main().DiscardAll();
}

void BM_GestureRecogniser(benchmark::State& state) { Feed(state, true); }
void BM_GestureFloor(benchmark::State& state) { Feed(state, false); }
BENCHMARK(BM_GestureRecogniser)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GestureFloor)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(argc, argv,
                                 {{"BM_GestureRecogniser", "BM_GestureFloor", "window delivery alone"}});
}
