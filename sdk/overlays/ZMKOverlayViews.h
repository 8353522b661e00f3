#pragma once
// The overlay views an app returns for its shapes. The line, polygon,
// circle and arc views draw with GL in glRender, once per drawn frame while
// their overlay is visible; the path view is the base for views that draw
// with the 2D context above the map; the ground overlay view draws nothing
// (the map view hands its model to the engine's ground layer).
//
// Main thread only (see ZMKOverlayView.h).
#include <memory>
#include <vector>

#include "platform/graphics/CGPath.h"
#include "sdk/overlays/ZMKOverlayView.h"

// Colours, width and dashing of the GL views.
class ZMKOverlayGLBasicView : public ZMKOverlayView {
 public:
  explicit ZMKOverlayGLBasicView(const std::shared_ptr<ZMKOverlay>& overlay = nullptr) : ZMKOverlayView(overlay) {}

  ZMKOptionalColor fillColor;
  ZMKOptionalColor strokeColor;
  double lineWidth = 0;
  CGMutablePathRef path;
  bool lineDash = false;

 protected:
  // The line through the model's points (after the fill).
  void renderStroke(ZMKMultiPoint* shape, bool looped);
};

class ZMKPolylineView : public ZMKOverlayGLBasicView {
 public:
  // Null for a model that is not a polyline.
  static std::shared_ptr<ZMKPolylineView> initWithOverlay(const std::shared_ptr<ZMKOverlay>& overlay);
  static std::shared_ptr<ZMKPolylineView> initWithPolyline(const std::shared_ptr<ZMKPolyline>& polyline);
  std::shared_ptr<ZMKPolyline> polyline() const { return std::static_pointer_cast<ZMKPolyline>(overlay()); }

  bool respondsToGLRender() const override { return true; }
  void glRender() override;
  void createPath();
  void drawMapRect(const ZMKMapRect& rect, double zoomScale, CGContext* context) override;

 private:
  using ZMKOverlayGLBasicView::ZMKOverlayGLBasicView;
};

class ZMKPolygonView : public ZMKOverlayGLBasicView {
 public:
  static std::shared_ptr<ZMKPolygonView> initWithOverlay(const std::shared_ptr<ZMKOverlay>& overlay);
  static std::shared_ptr<ZMKPolygonView> initWithPolygon(const std::shared_ptr<ZMKPolygon>& polygon);
  std::shared_ptr<ZMKPolygon> polygon() const { return std::static_pointer_cast<ZMKPolygon>(overlay()); }

  bool respondsToGLRender() const override { return true; }
  void glRender() override;
  void addPolygon(ZMKPolygon* polygon, CGPath* path) const;
  void createPath();
  void drawMapRect(const ZMKMapRect& rect, double zoomScale, CGContext* context) override;

 private:
  using ZMKOverlayGLBasicView::ZMKOverlayGLBasicView;
};

class ZMKCircleView : public ZMKOverlayGLBasicView {
 public:
  static std::shared_ptr<ZMKCircleView> initWithOverlay(const std::shared_ptr<ZMKOverlay>& overlay);
  static std::shared_ptr<ZMKCircleView> initWithCircle(const std::shared_ptr<ZMKCircle>& circle);
  std::shared_ptr<ZMKCircle> circle() const { return std::static_pointer_cast<ZMKCircle>(overlay()); }

  bool respondsToGLRender() const override { return true; }
  void glRender() override;
  void createPath();
  void update3DView(float rotation, float overlook) override;

 private:
  using ZMKOverlayGLBasicView::ZMKOverlayGLBasicView;
};

class ZMKArclineView : public ZMKOverlayGLBasicView {
 public:
  static std::shared_ptr<ZMKArclineView> initWithOverlay(const std::shared_ptr<ZMKOverlay>& overlay);
  static std::shared_ptr<ZMKArclineView> initWithArcline(const std::shared_ptr<ZMKArcline>& arcline);
  std::shared_ptr<ZMKArcline> arcline() const { return std::static_pointer_cast<ZMKArcline>(overlay()); }

  bool respondsToGLRender() const override { return true; }
  void glRender() override;

 private:
  using ZMKOverlayGLBasicView::ZMKOverlayGLBasicView;
};

// Handed to the ground layer by the map view; draws nothing itself.
class ZMKGroundOverlayView : public ZMKOverlayView {
 public:
  ZMKGroundOverlayView() : ZMKOverlayView(nullptr) {}
  static std::shared_ptr<ZMKGroundOverlayView> initWithOverlay(const std::shared_ptr<ZMKOverlay>& overlay);
  static std::shared_ptr<ZMKGroundOverlayView> initWithGroundOverlay(const std::shared_ptr<ZMKGroundOverlay>& g);
  std::shared_ptr<ZMKGroundOverlay> groundOverlay() const {
    return std::static_pointer_cast<ZMKGroundOverlay>(overlay());
  }

 private:
  explicit ZMKGroundOverlayView(const std::shared_ptr<ZMKOverlay>& overlay) : ZMKOverlayView(overlay) {}
};

// The base of views drawn with the 2D context: the map view frames them to
// the visible part of their overlay's bounds; they reach lineWidth beyond.
class ZMKOverlayPathView : public ZMKOverlayView {
 public:
  explicit ZMKOverlayPathView(const std::shared_ptr<ZMKOverlay>& overlay = nullptr) : ZMKOverlayView(overlay) {}

  ZMKOptionalColor fillColor;
  ZMKOptionalColor strokeColor;
  double lineWidth = 0;
  CGLineJoin lineJoin = kCGLineJoinRound;
  CGLineCap lineCap = kCGLineCapRound;
  double miterLimit = 10;
  double lineDashPhase = 0;
  std::vector<double> lineDashPattern;  // empty: no dash
  CGMutablePathRef path;

  // The frame, then bounds grown by lineWidth on every side.
  void setFrame(const CGRect& frame) override;
  virtual void createPath() {}
  void invalidatePath() { path.reset(); }
  void applyStrokePropertiesToContext(CGContext* context, double zoomScale) const;
  void applyFillPropertiesToContext(CGContext* context, double zoomScale) const;
  void strokePath(const CGPath* p, CGContext* context) const;
  void fillPath(const CGPath* p, CGContext* context) const;
  void drawMapRect(const ZMKMapRect& rect, double zoomScale, CGContext* context) override;
  void setNeedsDisplayInMapRect(const ZMKMapRect& rect) override;
};
