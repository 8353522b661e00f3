#pragma once
// Moves a map view one step of a swing there and back per call, so that
// what is on the map stays about the screen: by a few points across and
// down (not whole pixels), or by a fortieth of a level. Main thread only.
#include "platform/graphics/CGGeometry.h"
#include "sdk/map/MapView.h"

namespace mapbench {

enum class MapMotion { kPan, kZoom };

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

}  // namespace mapbench
