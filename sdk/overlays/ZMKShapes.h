#pragma once
// The models of the map's overlays: point lists drawn as lines or filled
// regions, circles and three-point arcs whose points are computed, and
// pictures laid on the ground. Geometry is kept in map points (y grows
// south); coordinates are converted once, when a shape is made.
//
// Main thread only: the map view reads shapes in its per-frame pass and the
// overlay views read their points while drawing. No locks.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/location/CLLocationManager.h"
#include "platform/ui/UIGeometry.h"
#include "sdk/map/ZMKGeometry.h"

class UIImage;

// What the map view keeps in its overlay list.
class ZMKOverlay : public std::enable_shared_from_this<ZMKOverlay> {
 public:
  virtual ~ZMKOverlay() = default;
  virtual CLLocationCoordinate2D coordinate() const { return CLLocationCoordinate2D{0, 0}; }
  // The smallest rect that holds the whole shape.
  virtual ZMKMapRect boundingMapRect() = 0;
  // Shapes without their own test leave it to the map view, which meets the
  // bounding rect against the visible rect.
  virtual bool respondsToIntersectsMapRect() const { return false; }
  virtual bool intersectsMapRect(const ZMKMapRect& rect) {
    (void)rect;
    return false;
  }
  // The map view files views under this cut to 32 bits.
  virtual uint64_t hash() const { return reinterpret_cast<uintptr_t>(this); }
};

struct ZMKCoordinateBounds {
  CLLocationCoordinate2D northEast;
  CLLocationCoordinate2D southWest;
};

// A shape's points; the point shapes cache their bounds.
class ZMKMultiPoint {
 public:
  virtual ~ZMKMultiPoint() = default;
  // Read before pointCount: a circle regenerates its ring here.
  virtual const ZMKMapPoint* points() { return points_.empty() ? nullptr : points_.data(); }
  uint64_t pointCount() const { return points_.size(); }
  // At most range length coordinates from location on; reads the stored
  // points as they are.
  void getCoordinates(CLLocationCoordinate2D* out, uint64_t location, uint64_t length) const;

 protected:
  void setPoints(const ZMKMapPoint* points, uint64_t count);
  void setCoordinates(const CLLocationCoordinate2D* coords, uint64_t count);
  // The cached bounds, computed on first request (NullMapRect without points).
  ZMKMapRect pointBounds();

  std::vector<ZMKMapPoint> points_;
  ZMKMapRect boundingRect_ = NullMapRect;
};

class ZMKPolyline : public ZMKMultiPoint, public ZMKOverlay {
 public:
  static std::shared_ptr<ZMKPolyline> polylineWithPoints(const ZMKMapPoint* points, uint64_t count);
  static std::shared_ptr<ZMKPolyline> polylineWithCoordinates(const CLLocationCoordinate2D* coords, uint64_t count);
  ZMKMapRect boundingMapRect() override { return pointBounds(); }
  CLLocationCoordinate2D coordinate() const override;
  bool respondsToIntersectsMapRect() const override { return true; }
  bool intersectsMapRect(const ZMKMapRect& rect) override;
};

class ZMKPolygon : public ZMKMultiPoint, public ZMKOverlay {
 public:
  static std::shared_ptr<ZMKPolygon> polygonWithPoints(const ZMKMapPoint* points, uint64_t count);
  static std::shared_ptr<ZMKPolygon> polygonWithCoordinates(const CLLocationCoordinate2D* coords, uint64_t count);
  ZMKMapRect boundingMapRect() override { return pointBounds(); }
  CLLocationCoordinate2D coordinate() const override;
};

// A picture on the ground: centred on a coordinate at a level (position
// form) or stretched over a coordinate bound (bounds form). The engine's
// ground layer draws it; the map view hands it over.
class ZMKGroundOverlay : public ZMKMultiPoint, public ZMKOverlay {
 public:
  ZMKGroundOverlay() = default;
  static std::shared_ptr<ZMKGroundOverlay> groundOverlayWithPosition(CLLocationCoordinate2D position, double zoomLevel,
                                                                     CGPoint anchor,
                                                                     const std::shared_ptr<UIImage>& icon);
  static std::shared_ptr<ZMKGroundOverlay> groundOverlayWithBounds(const ZMKCoordinateBounds& bounds,
                                                                   const std::shared_ptr<UIImage>& icon);
  // The point-shape creation alone: alpha stays 0.
  static std::shared_ptr<ZMKGroundOverlay> groundOverlayWithCoordinates(const CLLocationCoordinate2D* coords,
                                                                        uint64_t count);

  ZMKMapRect boundingMapRect() override { return pointBounds(); }
  bool respondsToIntersectsMapRect() const override { return true; }
  // Always: the map view treats every ground overlay as visible.
  bool intersectsMapRect(const ZMKMapRect&) override { return true; }

  const std::shared_ptr<UIImage>& icon() const { return icon_; }
  // A changed picture (not the first) posts "ZMKGroundOverlayUpdate".
  void setIcon(const std::shared_ptr<UIImage>& icon);
  float alpha() const { return alpha_; }
  void setAlpha(float alpha);
  CLLocationCoordinate2D pt() const { return pt_; }
  void setPt(CLLocationCoordinate2D pt) { pt_ = pt; }
  const ZMKCoordinateBounds& bound() const { return bound_; }
  void setBound(const ZMKCoordinateBounds& bound) { bound_ = bound; }
  CGPoint anchor() const { return anchor_; }
  void setAnchor(CGPoint anchor) { anchor_ = anchor; }

  // Read and written by the map view's ground bridge.
  float zoomLevel = 0;
  int iconID = 0;
  bool isCenterPt = false;
  int left = 0, bottom = 0, width = 0, height = 0;

 private:
  CLLocationCoordinate2D pt_{0, 0};
  ZMKCoordinateBounds bound_{};
  CGPoint anchor_{0, 0};
  std::shared_ptr<UIImage> icon_;
  float alpha_ = 1.0f;
};

// A ring of points round a centre. The metre form keeps its radius in
// metres through changes; the map-rect form in map units.
class ZMKCircle : public ZMKMultiPoint, public ZMKOverlay {
 public:
  static std::shared_ptr<ZMKCircle> circleWithCenterCoordinate(CLLocationCoordinate2D centre, double radiusMetres);
  static std::shared_ptr<ZMKCircle> circleWithMapRect(const ZMKMapRect& rect);

  CLLocationCoordinate2D coordinate() const override { return coordinate_; }
  void setCoordinate(CLLocationCoordinate2D c);
  double radius() const { return radius_; }
  void setRadius(double r);
  ZMKMapRect boundingMapRect() override { return boundingMapRect_; }
  const ZMKMapPoint* points() override;
  bool radiusInMetres() const { return metres_; }

  // Map units per metre at a latitude (0 beyond ±90°).
  static double MetreScale(double latitude);

 private:
  ZMKCircle() = default;
  void updateCircle();
  // The ring's radius in map units.
  double ringRadius() const;
  void updateBounds();

  bool invalidate_ = false;
  CLLocationCoordinate2D coordinate_{0, 0};
  double radius_ = 0;
  bool metres_ = false;
  ZMKMapRect boundingMapRect_ = NullMapRect;
};

// A circular arc through a start, a via and an end point, one point per
// degree of its sweep.
class ZMKArcline : public ZMKMultiPoint, public ZMKOverlay {
 public:
  // Whether the three points can make an arc; logs why not.
  static bool validateInputPoints(const ZMKMapPoint points[3]);
  static bool validateInputCoordPoints(const CLLocationCoordinate2D coords[3]);
  // Validated; an arcline without points when the points are unusable.
  static std::shared_ptr<ZMKArcline> arclineWithPoints(const ZMKMapPoint points[3]);
  static std::shared_ptr<ZMKArcline> arclineWithCoordinates(const CLLocationCoordinate2D coords[3]);
  // Not validated; only the first three points are used.
  static std::shared_ptr<ZMKArcline> initWithPoints(const ZMKMapPoint* points, uint64_t count);
  static std::shared_ptr<ZMKArcline> initWithCoordinates(const CLLocationCoordinate2D* coords, uint64_t count);

  ZMKMapRect boundingMapRect() override { return boundingMapRect_; }
  bool isYouArc() const { return isYouArc_; }

  // False for collinear points.
  static bool calcArcCenterWithPoints(const ZMKMapPoint points[3], ZMKMapPoint* centre);
  static float calcArcRadiusWithArcPoint(ZMKMapPoint p, ZMKMapPoint centre);
  static float calcArcWithArcPoint(const ZMKMapPoint points[3], ZMKMapPoint centre, float radius);
  bool isYouArcWithArcPoint(const ZMKMapPoint points[3], ZMKMapPoint centre, float radius);

 private:
  ZMKArcline() = default;
  void makeArc(const ZMKMapPoint points[3], bool checkWorld);

  ZMKMapRect boundingMapRect_ = NullMapRect;
  bool isYouArc_ = false;
};
