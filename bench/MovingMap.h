#pragma once
// What the moving-map benchmarks share: pins spread over a map view, a
// mover that swings the map there and back, and one iteration of each
// motion timed (an unmoved frame, the slowest frame after a stop, a frame
// panned or zoomed), registered round by round with the sides alternating.
// Main thread only.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/graphics/CGGeometry.h"
#include "sdk/map/MapView.h"
#include "sdk/map/ZMKAnnotation.h"
#include "sdk/map/ZMKMapView.h"

namespace mapbench {

enum class MapMotion { kPan, kZoom };

// Moves a map view one step of a swing there and back per call, so that
// what is on the map stays about the screen: by a few points across and
// down (not whole pixels), or by a fortieth of a level.
class MapMover {
 public:
  MapMover(MapView& host, MapMotion motion) : host_(host), motion_(motion), start_(host.getMapStatus()) {
    // The map units of a point across and down, at the start.
    const ZMPoint o = host.scrPtToGeoPoint(CGPointMake(187.5, 333.5));
    const ZMPoint x = host.scrPtToGeoPoint(CGPointMake(197.5, 333.5)), y = host.scrPtToGeoPoint(CGPointMake(187.5, 343.5));
    across_ = ZMPoint{(x.x - o.x) / 10, (x.y - o.y) / 10};
    down_ = ZMPoint{(y.x - o.x) / 10, (y.y - o.y) / 10};
  }
  // Steps in a swing: after this many the map is back where it started.
  static constexpr int kSwing = 40;
  void step() {
    const int k = n_++ % kSwing;
    const double t = k < kSwing / 2 ? k : kSwing - k;  // 0..20..0
    ZMMapStatus s = start_;
    if (motion_ == MapMotion::kZoom) {
      s.fLevel = start_.fLevel - 0.25 + t * 0.025;
    } else {
      const double dx = t * 3.3, dy = t * 1.7;
      s.ptCenter = ZMPoint{start_.ptCenter.x + dx * across_.x + dy * down_.x, start_.ptCenter.y + dx * across_.y + dy * down_.y};
    }
    host_.setMapStatus(s, false);
  }

 private:
  MapView& host_;
  MapMotion motion_;
  ZMMapStatus start_;
  ZMPoint across_{0, 0}, down_{0, 0};
  int n_ = 0;
};

// n pins over a 375 x 667 view and a little beyond it.
inline std::vector<std::shared_ptr<ZMKAnnotation>> SpreadPins(ZMKMapView& view, int n) {
  std::vector<std::shared_ptr<ZMKAnnotation>> pins;
  for (int i = 0; i < n; ++i) {
    auto a = std::make_shared<ZMKPointAnnotation>();
    a->setCoordinate(view.convertPointToCoordinate(CGPointMake((i * 37) % 420 - 20, (i * 53) % 720 - 20), nullptr));
    a->setTitle("pin " + std::to_string(i));
    pins.push_back(a);
  }
  return pins;
}

enum class Motion { kSteady, kSettle, kPan, kZoom };
inline const char* const kMotionNames[] = {"BM_Steady", "BM_Settle", "BM_Pan", "BM_Zoom"};
inline const char* const kMotionWhat[] = {"unmoved", "slowest frame after a stop", "panning", "zooming"};

inline MapMotion WayOf(Motion m) { return m == Motion::kZoom ? MapMotion::kZoom : MapMotion::kPan; }

// One iteration's time in seconds: kSteady an unmoved frame; kSettle three
// frames moved, then the slowest of the four frames after the map stops;
// kPan and kZoom a frame moved. frame() draws one frame and says how long
// it took.
template <typename Frame>
double TimeMotion(Motion motion, MapMover& mover, Frame&& frame) {
  double seconds = 0;
  switch (motion) {
    case Motion::kSteady:
      seconds = frame();
      break;
    case Motion::kSettle:
      for (int i = 0; i < 3; ++i) mover.step(), frame();
      for (int i = 0; i < 4; ++i) seconds = std::max(seconds, frame());
      break;
    case Motion::kPan:
    case Motion::kZoom:
      mover.step();
      seconds = frame();
      break;
  }
  return seconds;
}

// The name a run registered by RegisterMovingRuns reports under.
inline std::string MovingRunName(Motion m, int pins, int iterations) {
  return std::string(kMotionNames[int(m)]) + "/" + std::to_string(pins) + "/iterations:" + std::to_string(iterations) +
         "/process_time/manual_time";
}

// Round by round, each motion with each pin count in turn (0 first: the
// peer), so that each round's sides ran under about the same load.
template <typename Run>
void RegisterMovingRuns(int rounds, const std::vector<int>& pinCounts, int (*iterationsOf)(Motion), Run run) {
  for (int round = 0; round < rounds; ++round)
    for (int m = 0; m < 4; ++m)
      for (int pins : pinCounts)
        benchmark::RegisterBenchmark(kMotionNames[m], run, Motion(m))
            ->Arg(pins)
            ->Iterations(iterationsOf(Motion(m)))
            ->UseManualTime()
            ->MeasureProcessCPUTime()
            ->Unit(benchmark::kMillisecond);
}

// Takes "--rounds=N" out of the arguments: N, or `otherwise`.
inline int TakeRounds(int* argc, char** argv, int otherwise) {
  int rounds = otherwise, kept = 1;
  for (int i = 1; i < *argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0)
      rounds = std::max(1, std::atoi(argv[i] + 9));
    else
      argv[kept++] = argv[i];
  }
  *argc = kept;
  return rounds;
}

}  // namespace mapbench
