// Any doubles through the map view's geometry: the free conversions, the
// fitting arithmetic and the status setters (a map view without an engine
// host, so no GL is needed). Must always return.
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include "sdk/map/ZMKMapView.h"

namespace {

// Takes 8-byte doubles from the front of the input, and gives 0 once fewer than eight bytes are
// left.
struct Doubles {
  const uint8_t* data;
  size_t size;
  double next() {
    double v = 0;
    if (size >= 8) {
      std::memcpy(&v, data, 8);
      data += 8, size -= 8;
    }
    return v;
  }
};

// A single view is created on first use and shared by all runs. State left by one input's setters
// is still there for the next.
ZMKMapView& View() {
  static std::shared_ptr<ZMKMapView> view = [] {
    std::lock_guard<std::mutex> busy(ZMKMapView::setupLock());
    return ZMKMapView::create(CGRectMake(0, 0, 320, 480));
  }();
  return *view;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Doubles in{data, size};
  // The doubles are used in a fixed order: four for the rect, two for the coordinate, two for the
  // span, four for the insets, and then the rest.
  const ZMKMapRect r = ZMKMapRectMake(in.next(), in.next(), in.next(), in.next());
  const CLLocationCoordinate2D c = CLLocationCoordinate2DMake(in.next(), in.next());
  // The conversions below have their results thrown away. Each only has to return for any doubles.
  const ZMKMapPoint p = CoordinateToMapPoint(c);
  (void)MapPointToCoordinate(p);
  (void)MapRectIntersectsMapRect(r, WorldMapRect);
  (void)MapRectContainsMapPoint(r, p);
  (void)MapRectAddMapPoint(r, p);
  (void)MapRectToRegion(r);
  (void)MapRectToRegionByCorners(r);
  (void)RegionToMapRect(ZMKRegionMake(c, ZMKRegionSpanMake(in.next(), in.next())));
  (void)EngineRectToMapRect(MapRectToEngineRect(r));
  (void)MapRectToEngineRectFlipped(r);

  ZMKMapView& view = View();
  UIEdgeInsets insets;
  insets.top = in.next(), insets.left = in.next(), insets.bottom = in.next(), insets.right = in.next();
  (void)view.mapRectThatFits(r, insets);
  (void)view.convertMapRectToRect(r, nullptr);
  (void)view.convertPointToCoordinate(CGPointMake(in.next(), in.next()), nullptr);
  auto status = std::make_shared<ZMKMapStatus>();
  // The doubles are narrowed to float, so a value beyond float's range becomes infinity.
  status->setFLevel(float(in.next()));
  status->setFRotation(float(in.next()));
  status->setFOverlooking(float(in.next()));
  status->setTargetGeoPt(c);
  status->setTargetScreenPt(CGPointMake(in.next(), in.next()));
  view.setMapStatus(status, false);
  view.setZoomLevel(float(in.next()));
  // The minimum and maximum are set one after the other from independent doubles, so the minimum
  // can end up above the maximum.
  view.setMinZoomLevel(float(in.next()));
  view.setMaxZoomLevel(float(in.next()));
  view.setCenterCoordinate(c);
  view.setRegion(ZMKRegionMake(c, ZMKRegionSpanMake(in.next(), in.next())));
  view.setMapCenterToScreenPt(CGPointMake(in.next(), in.next()));
  return 0;
}
