/*
 * Implements the user-location annotation's coordinate, the position mark and the accuracy circle.
 * The mark starts with the centre-point image, and updateLocationImageByMode switches it by the
 * map's tracking mode. Each touch end first goes through tapEnded, which selects the mark or
 * clears callouts, and is then handed on to the map. The circle is drawn as a filled, outlined
 * ellipse and tilted with the map by update3DView.
 */
#include "sdk/map/LocationView.h"

#include <cmath>

#include "engine/vi/vsi/ZMKNotificationCenter.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/CGPath.h"
#include "platform/ui/UIImage.h"
#include "sdk/map/ZMKMapView.h"
#include "sdk/util/BundleUtil.h"

CLLocationCoordinate2D ZMKUserLocationInternal::coordinate() const {
  return _location ? _location->coordinate : CLLocationCoordinate2D{0, 0};
}

// --- LocationView ------------------------------------------------------------

namespace {
UIImageRef MarkImage(const char* file) {
  return UIImage::imageWithContentsOfFile(getMapBundleResourcePath(file));
}
}  // namespace

std::shared_ptr<LocationView> LocationView::create(const std::shared_ptr<ZMKAnnotation>& annotation,
                                                   const std::optional<std::string>& reuseIdentifier) {
  return std::make_shared<LocationView>(annotation, reuseIdentifier);
}

LocationView::LocationView(const std::shared_ptr<ZMKAnnotation>& annotation,
                           const std::optional<std::string>& reuseIdentifier)
    : ZMKAnnotationView(annotation, reuseIdentifier) {
  // The mark is enabled with callouts and starts with mode 0's image.
  setEnabled(true);
  setEnabled3D(true);
  setImage(MarkImage("images/icon_center_point.png"));
  setCanShowCallout(true);
}

ZMKMapView* LocationView::mapView() const {
  // mapView_ is written only by setMapView, which takes a ZMKMapView, so the cast holds; the
  // result is null once the map is gone.
  return static_cast<ZMKMapView*>(mapView_.lock().get());
}

void LocationView::setMapView(const std::shared_ptr<ZMKMapView>& mapView) { mapView_ = mapView; }

void LocationView::updateLocationImageByMode() {
  ZMKMapView* map = mapView();
  if (!map) return;
  switch (map->userTrackingMode()) {
    case 0:
      setImage(MarkImage("images/icon_center_point.png"));
      break;
    case 1:
      setImage(MarkImage("images/znavi_icon_location_fixed.png"));
      break;
    case 2:
      // With no image, tapEnded sees a width of 0, so no point lies in the hit square.
      setImage(nullptr);
      break;
    default:
      break;
  }
}

void LocationView::touchesEnded(const UITouchSet& touches, const UIEvent& event) {
  // The view may leave the map during the notice.
  std::shared_ptr<UIView> keep = weak_from_this().lock();
  // The map has had the touch's start and moves: it ends its gesture (a
  // drag, a double tap's zoom) once the mark has had the end. A single tap
  // stays the mark's, as on any enabled pin.
  const HandOn handOn = handOnFromHere();
  tapEnded(touches);
  handOn.ended(touches, event);
}

void LocationView::tapEnded(const UITouchSet& touches) {
  ZMKAnnotationViewInternal& in = internal();
  if (!in.enabled || !in.singleTap) return;
  // With no touch, the point is taken as (0, 0).
  const CGPoint p = touches.empty() ? CGPointMake(0, 0) : touches.front()->locationInView(this);
  const double fw = frame().size.width;
  const double w = image() ? image()->pixelWidth() : 0;
  // d is the margin around a centred square the image's width. Example: a 40-wide frame with a
  // 24-wide image gives d = 8 and a square from 8 to 32 on both axes, so a tap at (4, 20) lies
  // outside and clears callouts.
  const double d = (fw - w) * 0.5;
  // No margin (an image as wide as the frame or wider) makes every tap select.
  if (!(d > 0)) {
    handleSingleTap();
  } else if (p.x >= d && p.x < d + w && p.y >= d && p.y < d + w) {
    handleSingleTap();
  } else {
    ZMKNotificationCenter::sharedInstance()->defaultCenter()->postNotification(ZMKNotificationClearPaopao);
  }
  // The flag is cleared so the same tap is not handled again at a later end.
  in.singleTap = false;
}

// --- SingleCircleView ----------------------------------------------------------

SingleCircleView::SingleCircleView(const CGRect& frame) : UIView(frame) {
  setBackgroundColor(UIColor::clearColor());
  // Touches pass through the circle to the mark and the map below.
  setUserInteractionEnabled(false);
}

void SingleCircleView::drawRect(const CGRect& rect) {
  CGContextRef c = UIGraphicsGetCurrentContext();
  if (!c) return;
  CGMutablePathRef path = CGPathCreateMutable();
  const double w = rect.size.width, h = rect.size.height;
  // A 2-point inset keeps the 1.6-wide stroke inside the view: a 100×100 rect gives the ellipse at
  // (2, 2), sized 96×96. Rects 4 wide or narrower use a circle of their own width at the origin.
  if (w > 4)
    path->addEllipseInRect(CGRectMake(rect.origin.x + 2, rect.origin.y + 2, w - 4, h - 4));
  else
    path->addEllipseInRect(CGRectMake(0, 0, w, w));
  // The path is added again before stroking because filling uses up the context's current path.
  c->beginPath();
  c->addPath(*path);
  c->setRGBFillColor(0.73, 0.9, 1.0, 0.47);
  c->fillPath();
  c->beginPath();
  c->addPath(*path);
  c->setRGBStrokeColor(0.463, 0.635, 0.86, 1.0);
  c->setLineWidth(1.6);
  c->strokePath();
}

void SingleCircleView::update3DView(float rotation, float overlook) {
  if (std::fabs(double(rotation)) + std::fabs(double(overlook)) < 0.000001) {
    setTransform3D(CATransform3DIdentity);
    return;
  }
  // Example: an overlook of 45 gives a tilt of -π/4 about x. The turn about y is by 0 and changes
  // nothing, and the rotation follows about z.
  const float a = float(-double(overlook) * M_PI / 180.0);
  const float b = float(-double(rotation) * M_PI / 180.0);
  CATransform3D t = CATransform3DIdentity;
  t = CATransform3DRotate(t, a, 1, 0, 0);
  t = CATransform3DRotate(t, 0, 0, 1, 0);
  t = CATransform3DRotate(t, b, 0, 0, 1);
  setTransform3D(t);
}
