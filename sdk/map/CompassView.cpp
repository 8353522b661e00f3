/*
 * Builds, turns and fades the compass. CompassOverlay::create makes the view and gives it the
 * touch view, host and overlay before calling init. The overlay's draw then calls update after
 * each frame. A touch on the view goes to onClickCompass, which lets the overlay's delegate take
 * the tap first.
 */
#include "sdk/map/CompassView.h"

#include <cmath>

#include "engine/vi/vsi/ZMKNotificationCenter.h"
#include "sdk/map/MapView.h"
#include "sdk/map/TapDetectingView.h"
#include "sdk/util/BundleUtil.h"

namespace {

// With 19.5, half of the 39-point frame set in init, each image sits centred in the compass
// whatever its own size.
std::shared_ptr<UIImageView> CentredImage(const std::string& name, double centre) {
  auto v = std::make_shared<UIImageView>(BundleUtil::getImageSource(name));
  v->sizeToFit();
  v->setCenter(CGPointMake(centre, centre));
  return v;
}

}  // namespace

// ---- view ----

void CompassView::init() {
  setFrame(CGRectMake(10, 10, 39, 39));
  _compassView = CentredImage("icon_compass", 19.5);
  _compassBackGroundView = CentredImage("icon_compass_background", 19.5);
  addSubview(_compassBackGroundView);
  // Both images start transparent and the view ignores touches, so nothing shows until update
  // finds the map rotated or tilted.
  _compassView->layer().setOpacity(0);
  _compassBackGroundView->layer().setOpacity(0);
  addSubview(_compassView);
  bringSubviewToFront(_compassView.get());
  // sharedFromThis needs the view to be owned by a shared_ptr already, which create's make_shared
  // provides.
  if (_tapDetectingView) _tapDetectingView->addSubview(sharedFromThis());
  setUserInteractionEnabled(false);
}

void CompassView::update() {
  std::shared_ptr<MapView> host = _matchInternalMap.lock();
  if (!host) return;
  const ZMMapStatus status = host->getMapStatus();
  const double r = status.fRotation, o = status.fOverlooking;
  // Flat and north-up means the two angles' magnitudes sum to under 0.000001; the needle is reset
  // and the compass fades.
  if (std::fabs(r) + std::fabs(o) < 0.000001) {
    _compassView->layer().setTransform(CATransform3DIdentity);
    hideCompassAnimation();
    return;
  }
  _compassView->layer().setOpacity(1);
  _compassBackGroundView->layer().setOpacity(1);
  setUserInteractionEnabled(true);
  // A rotation of 90 turns the needle by -π/2 about the screen's normal, then the overlook leans
  // it about the x axis.
  CATransform3D t = CATransform3DRotate(CATransform3DIdentity, -r * M_PI / 180, 0, 0, 1);
  t = CATransform3DRotate(t, -o * M_PI / 180, 1, 0, 0);
  _compassView->layer().setTransform(t);
}

void CompassView::hideCompassAnimation() {
  // A compass still at init's opacity 0 starts no fade.
  if (!(_compassView->layer().opacity() > 0)) return;
  std::weak_ptr<UIView> weak = sharedFromThis();
  UIView::beginAnimations("hidecompass");
  UIView::setAnimationDuration(1.0);
  // The callback holds the view weakly, so a view gone before the second ends is left alone; until
  // the fade ends, the view still takes taps.
  UIView::setAnimationDidStop([weak](const std::string& name, bool finished) {
    if (std::shared_ptr<UIView> self = weak.lock()) static_cast<CompassView*>(self.get())->hideCompassAnimationDidStop(name, finished);
  });
  _compassView->setAlpha(0);
  _compassBackGroundView->setAlpha(0);
  UIView::commitAnimations();
}

void CompassView::hideCompassAnimationDidStop(const std::string&, bool) { setUserInteractionEnabled(false); }

void CompassView::touchesBegan(const UITouchSet&, const UIEvent&) { onClickCompass(); }

void CompassView::onClickCompass() {
  std::shared_ptr<CompassOverlay> lay = _compassLay.lock();
  std::shared_ptr<OverlayMessageTarget> d = lay ? lay->delegate() : nullptr;
  // A delegate that answers true keeps the map as it is and posts nothing.
  if (d && d->performMessage("onClickCompass", std::any())) return;
  if (std::shared_ptr<MapView> host = _matchInternalMap.lock()) host->setMapTo2D();
  // This is posted even when the host is gone.
  ZMKNotificationCenter::sharedInstance()->defaultCenter()->postNotification(ZMKNotificationClickCompass);
}

// ---- overlay ----

std::shared_ptr<CompassOverlay> CompassOverlay::create(const std::shared_ptr<MapView>& mapView) {
  std::shared_ptr<CompassOverlay> overlay(new CompassOverlay(mapView));
  overlay->_compass = std::make_shared<CompassView>();
  overlay->_compass->setTapDetectingView(mapView ? mapView->tapDectectView() : nullptr);
  overlay->_compass->setMatchInternalMap(mapView);
  overlay->_compass->setCompassLay(overlay);
  overlay->_compass->init();
  return overlay;
}

CompassOverlay::~CompassOverlay() {
  // The touch view holds the compass view, so the view is taken out of it together with its owner.
  if (_compass) _compass->removeFromSuperview();
}

void CompassOverlay::showCompassView(bool show) {
  BaseOverlay::show(show);
  _compass->setHidden(!show);
}

void CompassOverlay::draw() { _compass->update(); }

void CompassOverlay::setCompassPosition(CGPoint point) {
  CGRect f = _compass->frame();
  f.origin = point;
  _compass->setFrame(f);
}

CGPoint CompassOverlay::getCompassPosition() const { return _compass->frame().origin; }
