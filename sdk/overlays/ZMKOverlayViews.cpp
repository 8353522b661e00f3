/*
 * Builds the concrete overlay views and their two drawing paths. Factories check the model type
 * with dynamic_pointer_cast and return null on a mismatch. In the GL path, glRender fills polygons
 * by tessellation and circles as a fan, then renderStroke chooses dashed, solid or custom-texture
 * lines. In the view path, drawMapRect builds a CGPath from the model once, converting each map
 * point to view coordinates. It then clips to the dirty rect grown by the line width before
 * filling or stroking.
 */
#include "sdk/overlays/ZMKOverlayViews.h"

#include <cmath>

#include "sdk/overlays/OverlayGeometry.h"

namespace {

template <class View, class Model>
std::shared_ptr<View> Make(const std::shared_ptr<ZMKOverlay>& overlay) {
  // This is a type check only; the view is constructed from the untyped pointer.
  if (!std::dynamic_pointer_cast<Model>(overlay)) return nullptr;
  return std::make_shared<View>(overlay);
}

// The points of a shape as a path in the view's coordinates.
void AddPoints(const ZMKOverlayView& view, ZMKMultiPoint* shape, CGPath* path, bool close) {
  const ZMKMapPoint* p = shape->points();
  const uint64_t n = shape->pointCount();
  // A null or empty point list leaves the path untouched.
  if (!p || n == 0) return;
  const CGPoint first = view.pointForMapPoint(p[0]);
  path->moveToPoint(first.x, first.y);
  for (uint64_t i = 1; i < n; ++i) {
    const CGPoint q = view.pointForMapPoint(p[i]);
    path->addLineToPoint(q.x, q.y);
  }
  if (close) path->closeSubpath();
}

// Grows all four sides: a 10×10 rect at (0, 0) grown by 2 becomes 14×14 at (−2, −2).
CGRect Grown(const CGRect& r, double by) {
  return CGRectMake(r.origin.x - by, r.origin.y - by, r.size.width + 2 * by, r.size.height + 2 * by);
}

}  // namespace

void ZMKOverlayGLBasicView::renderStroke(ZMKMultiPoint* shape, bool looped) {
  // Dashing takes precedence over any stroke texture already set.
  if (lineDash) {
    if (strokeTextureID() == 0) {
      loadStrokeTextureImage(dashImage());
      // The dash repeats once per texture width in pixels.
      keepScale = false;
    }
    const ZMKMapPoint* p = shape->points();
    renderLines(p, shape->pointCount(), strokeColor, lineWidth, looped, true);
  } else if (strokeTextureID() == 0) {
    const ZMKMapPoint* p = shape->points();
    renderLines(p, shape->pointCount(), strokeColor, lineWidth, looped);
  } else {
    const ZMKMapPoint* p = shape->points();
    // A non-zero stroke texture that is not a dash draws as a textured line.
    renderTexturedLines(p, shape->pointCount(), lineWidth, strokeTextureID(), looped);
  }
}

// ---- polyline ----

std::shared_ptr<ZMKPolylineView> ZMKPolylineView::initWithOverlay(const std::shared_ptr<ZMKOverlay>& overlay) {
  return Make<ZMKPolylineView, ZMKPolyline>(overlay);
}
std::shared_ptr<ZMKPolylineView> ZMKPolylineView::initWithPolyline(const std::shared_ptr<ZMKPolyline>& polyline) {
  return std::make_shared<ZMKPolylineView>(polyline);
}

void ZMKPolylineView::glRender() {
  if (std::shared_ptr<ZMKPolyline> line = polyline()) renderStroke(line.get(), false);
}

void ZMKPolylineView::createPath() {
  std::shared_ptr<ZMKPolyline> line = polyline();
  // An empty polyline leaves the path null, so drawMapRect tries to build it again each time.
  if (!line || line->pointCount() == 0) return;
  CGMutablePathRef p = CGPathCreateMutable();
  AddPoints(*this, line.get(), p.get(), false);
  path = p;
}

void ZMKPolylineView::drawMapRect(const ZMKMapRect& rect, double, CGContext* context) {
  if (!path) createPath();
  if (!path || !context) return;
  // Growing the clip by the line width keeps the parts of strokes that spill past the dirty rect.
  context->clipToRect(Grown(rectForMapRect(rect), lineWidth));
  context->addPath(*path);
  context->strokePath();
}

// ---- polygon ----

std::shared_ptr<ZMKPolygonView> ZMKPolygonView::initWithOverlay(const std::shared_ptr<ZMKOverlay>& overlay) {
  return Make<ZMKPolygonView, ZMKPolygon>(overlay);
}
std::shared_ptr<ZMKPolygonView> ZMKPolygonView::initWithPolygon(const std::shared_ptr<ZMKPolygon>& polygon) {
  return std::make_shared<ZMKPolygonView>(polygon);
}

void ZMKPolygonView::glRender() {
  std::shared_ptr<ZMKPolygon> shape = polygon();
  if (!shape) return;
  const ZMKMapPoint* p = shape->points();
  renderATRegion(p, shape->pointCount(), fillColor, false);
  // The fill is drawn first, then the closed outline on top of it.
  renderStroke(shape.get(), true);
}

void ZMKPolygonView::addPolygon(ZMKPolygon* polygon, CGPath* p) const {
  if (polygon && p && polygon->pointCount() > 0) AddPoints(*this, polygon, p, true);
}

void ZMKPolygonView::createPath() {
  std::shared_ptr<ZMKPolygon> shape = polygon();
  if (!shape || shape->pointCount() == 0) return;
  CGMutablePathRef p = CGPathCreateMutable();
  addPolygon(shape.get(), p.get());
  path = p;
}

void ZMKPolygonView::drawMapRect(const ZMKMapRect& rect, double, CGContext* context) {
  if (!path) createPath();
  if (!path || !context) return;
  context->clipToRect(Grown(rectForMapRect(rect), lineWidth));
  context->addPath(*path);
  // Even-odd fill, so regions where the outline overlaps itself are left empty. The path is added
  // again because drawing consumes it.
  context->eoFillPath();
  context->addPath(*path);
  context->strokePath();
}

// ---- circle ----

std::shared_ptr<ZMKCircleView> ZMKCircleView::initWithOverlay(const std::shared_ptr<ZMKOverlay>& overlay) {
  return Make<ZMKCircleView, ZMKCircle>(overlay);
}
std::shared_ptr<ZMKCircleView> ZMKCircleView::initWithCircle(const std::shared_ptr<ZMKCircle>& circle) {
  return std::make_shared<ZMKCircleView>(circle);
}

void ZMKCircleView::glRender() {
  std::shared_ptr<ZMKCircle> shape = circle();
  if (!shape) return;
  const ZMKMapPoint* p = shape->points();
  renderRegion(p, shape->pointCount(), fillColor, true);
  renderStroke(shape.get(), true);
}

void ZMKCircleView::createPath() {
  // The path is set even when the circle is gone, so it is not rebuilt on later draws.
  CGMutablePathRef p = CGPathCreateMutable();
  if (std::shared_ptr<ZMKCircle> shape = circle()) AddPoints(*this, shape.get(), p.get(), true);
  path = p;
}

void ZMKCircleView::update3DView(float rotation, float overlook) {
  // Near-zero rotation and tilt reset the layer to the identity transform.
  if (std::fabs(rotation) + std::fabs(overlook) < 0.000001f) {
    setTransform3D(CATransform3DIdentity);
    return;
  }
  setUserInteractionEnabled(true);
  // Only the tilt is applied, negated and converted to radians. Rotation only decides whether a
  // transform is set at all.
  setTransform3D(CATransform3DRotate(CATransform3DIdentity, -overlook * M_PI / 180, 1, 0, 0));
}

// ---- arc ----

std::shared_ptr<ZMKArclineView> ZMKArclineView::initWithOverlay(const std::shared_ptr<ZMKOverlay>& overlay) {
  return Make<ZMKArclineView, ZMKArcline>(overlay);
}
std::shared_ptr<ZMKArclineView> ZMKArclineView::initWithArcline(const std::shared_ptr<ZMKArcline>& arcline) {
  return std::make_shared<ZMKArclineView>(arcline);
}

void ZMKArclineView::glRender() {
  if (std::shared_ptr<ZMKArcline> arc = arcline()) renderStroke(arc.get(), false);
}

// ---- ground overlay ----

std::shared_ptr<ZMKGroundOverlayView> ZMKGroundOverlayView::initWithOverlay(const std::shared_ptr<ZMKOverlay>& overlay) {
  if (!std::dynamic_pointer_cast<ZMKGroundOverlay>(overlay)) return nullptr;
  return std::shared_ptr<ZMKGroundOverlayView>(new ZMKGroundOverlayView(overlay));
}
std::shared_ptr<ZMKGroundOverlayView> ZMKGroundOverlayView::initWithGroundOverlay(
    const std::shared_ptr<ZMKGroundOverlay>& g) {
  return std::shared_ptr<ZMKGroundOverlayView>(new ZMKGroundOverlayView(g));
}

// ---- path view ----

void ZMKOverlayPathView::setFrame(const CGRect& frame) {
  ZMKOverlayView::setFrame(frame);
  // Bounds are grown by the line width on each side so strokes at the edges are not cut. A 100×50
  // frame with width 4 gets bounds (−4, −4, 108, 58).
  setBounds(Grown(CGRectMake(0, 0, frame.size.width, frame.size.height), lineWidth));
}

void ZMKOverlayPathView::applyStrokePropertiesToContext(CGContext* context, double) const {
  if (!context) return;
  if (strokeColor) context->setStrokeColor(*strokeColor);
  context->setLineWidth(lineWidth);
  context->setLineCap(lineCap);
  context->setLineJoin(lineJoin);
  context->setMiterLimit(miterLimit);
  std::vector<double> dash;
  // Each dash length is rounded to float precision and back.
  for (double d : lineDashPattern) dash.push_back(double(overlay_geometry::Narrow(d)));
  // An empty pattern passes null, which turns dashing off.
  context->setLineDash(lineDashPhase, dash.empty() ? nullptr : dash.data(), dash.size());
}

void ZMKOverlayPathView::applyFillPropertiesToContext(CGContext* context, double) const {
  if (context && fillColor) context->setFillColor(*fillColor);
}

void ZMKOverlayPathView::strokePath(const CGPath* p, CGContext* context) const {
  if (!strokeColor || !p || !context) return;
  context->addPath(*p);
  context->strokePath();
}

void ZMKOverlayPathView::fillPath(const CGPath* p, CGContext* context) const {
  if (!fillColor || !p || !context) return;
  context->addPath(*p);
  context->fillPath();
}

void ZMKOverlayPathView::drawMapRect(const ZMKMapRect& rect, double zoomScale, CGContext* context) {
  if (!path) createPath();
  if (!path || !context) return;
  applyStrokePropertiesToContext(context, zoomScale);
  applyFillPropertiesToContext(context, zoomScale);
  context->clipToRect(Grown(rectForMapRect(rect), lineWidth));
  context->addPath(*path);
  // Fill and stroke each need the path added again, because drawing consumes the context's current
  // path.
  context->fillPath();
  context->addPath(*path);
  context->strokePath();
}

void ZMKOverlayPathView::setNeedsDisplayInMapRect(const ZMKMapRect& rect) {
  const CGRect r = rectForMapRect(rect);
  setNeedsDisplayInRect(Grown(CGRectMake(0, 0, r.size.width, r.size.height), lineWidth));
  invalidatePath();
}
