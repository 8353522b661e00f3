/*
 * Runs an annotation view's life on the map. setImage sizes the frame around the old centre, and
 * taps, drags and offset changes are reported to the holding map view as notifications. Touches
 * set and clear a single-tap flag. A tap posts a selection notice and pops any callout. A
 * single-finger pan recogniser lifts the view, moves it by the pan's increments and posts its new
 * coordinate when the pan ends. update3DView tilts and turns the layer with the map. The pin
 * subclass picks one of three bundled images and stands its foot on the point through the centre
 * offset.
 */
#include "sdk/map/ZMKAnnotationView.h"

#include <algorithm>
#include <cmath>

#include "engine/vi/vos/VSaturate.h"
#include "engine/vi/vsi/ZMKNotificationCenter.h"
#include "sdk/map/ZMKActionPaopaoView.h"
#include "sdk/util/BundleUtil.h"
#include "sdk/util/ZMSDKDeviceInfo.h"

namespace {

// The sender is empty. A null view posts an empty info map with no "view" key.
void PostWithView(const char* name, const std::shared_ptr<ZMKAnnotationView>& view) {
  std::map<std::string, std::any> info;
  if (view) info["view"] = view;
  ZMKNotificationCenter::sharedInstance()->defaultCenter()->postNotification(name, std::any(), std::move(info));
}

}  // namespace

std::shared_ptr<ZMKAnnotationView> ZMKAnnotationView::create(const std::shared_ptr<ZMKAnnotation>& annotation,
                                                             const std::optional<std::string>& reuseIdentifier) {
  return std::make_shared<ZMKAnnotationView>(annotation, reuseIdentifier);
}

ZMKAnnotationView::ZMKAnnotationView(const std::shared_ptr<ZMKAnnotation>& annotation,
                                     const std::optional<std::string>& reuseIdentifier)
    : UIView(CGRect()) {
  _internal.annotation = annotation;
  _internal.reuseIdentifier = reuseIdentifier;
  _enabled3D = false;
  setBackgroundColor(UIColor(1, 1, 1, 0));
}

ZMKAnnotationView::~ZMKAnnotationView() {
  _internal.annotation.reset();
  // The loop runs over a copy of the list, so removing recognisers cannot disturb the iteration.
  for (const auto& r : std::vector<std::shared_ptr<UIGestureRecognizer>>(gestureRecognizers()))
    removeGestureRecognizer(r.get());
  // The pan handler captures the raw view pointer, so the recogniser is removed and dropped along
  // with the view.
  dragRecognizer_.reset();
}

void ZMKAnnotationView::setFrame(const CGRect& frame) {
  UIView::setFrame(frame);
  // setImage measures the anchor from this remembered origin.
  _originPt = frame.origin;
}

void ZMKAnnotationView::setImage(const UIImageRef& image) {
  double W = 0, H = 0;
  if (image) {
    // The screen scale is cut to an int and is at least 1. At scale 2, a 60×80-pixel image gives a
    // 30×40-point frame.
    const double s = std::max(1, _zerva_vi::SaturateCast<int>(ZMSDKDeviceInfo::retinaScreenScale()));
    W = image->pixelWidth() / s;
    H = image->pixelHeight() / s;
  }
  // The transform is reset first, so the frame read and set below belong to the untransformed
  // view. A tilt from update3DView stays off until it is called again.
  setTransform3D(CATransform3DIdentity);
  if (image) {
    const CGSize size = frame().size;
    const CGPoint c = _internal.centerOffset;
    // The anchor (the annotation's screen point) stays where it was.
    float x = float(_originPt.x + size.width * 0.5 - c.x);
    x = float(x - 0.5 * W + c.x);
    float y = float(_originPt.y + size.height * 0.5 - c.y);
    y = float(y - 0.5 * H + c.y);
    // This is the class's own setFrame, so _originPt follows the new origin.
    setFrame(CGRectMake(x, y, W, H));
  } else {
    // This setFrame also resets _originPt to (0, 0).
    setFrame(CGRectMake(0, 0, 0, 0));
  }
  _internal.image = image;
  setNeedsDisplay();
}

void ZMKAnnotationView::setCenterOffset(CGPoint offset) {
  const CGPoint old = _internal.centerOffset;
  // Exact comparison: setting an equal offset posts nothing.
  if (old.x == offset.x && old.y == offset.y) return;
  _internal.centerOffset = offset;
  // A view nobody holds yet belongs to no map view: nothing to tell.
  std::shared_ptr<UIView> self = weak_from_this().lock();
  if (self) PostWithView(ZMKNotificationUptateAnnotationCenterOffset, std::static_pointer_cast<ZMKAnnotationView>(self));
}

void ZMKAnnotationView::setCalloutOffset(CGPoint offset) {
  const CGPoint old = _internal.calloutOffset;
  if (old.x == offset.x && old.y == offset.y) return;
  _internal.calloutOffset = offset;
  // The shown callout's current origin moves by the whole new offset. Origin (50, 20) with offset
  // (0, -10) becomes (50, 10).
  if (_internal.selected && _internal.paopaoView) {
    CGRect f = _internal.paopaoView->frame();
    f.origin.x += offset.x;
    f.origin.y += offset.y;
    _internal.paopaoView->setFrame(f);
  }
}

void ZMKAnnotationView::setDraggable(bool on) {
  _internal.draggable = on;
  if (on) {
    if (dragRecognizer_) return;  // one recogniser, however often it is set
    // The handler captures the raw this; the destructor and setDraggable(false) remove the
    // recogniser.
    dragRecognizer_ = std::make_shared<UIPanGestureRecognizer>(this, [this](UIGestureRecognizer& r) {
      handleSingleDrag(static_cast<UIPanGestureRecognizer&>(r));
    });
    dragRecognizer_->setMinimumNumberOfTouches(1);
    dragRecognizer_->setMaximumNumberOfTouches(1);
    addGestureRecognizer(dragRecognizer_);
  } else if (dragRecognizer_) {
    removeGestureRecognizer(dragRecognizer_.get());
    dragRecognizer_.reset();
  }
}

void ZMKAnnotationView::prepareForReuse() {
  _internal.annotation.reset();
  _internal.selected = false;
  _internal.paopaoView.reset();
}

void ZMKAnnotationView::drawRect(const CGRect& rect) {
  if (_internal.image) _internal.image->drawInRect(rect);
}

// ---- touches ----

void ZMKAnnotationView::touchesBegan(const UITouchSet& touches, const UIEvent& event) {
  // A tap can only start on an enabled view.
  if (_internal.enabled) _internal.singleTap = true;
  // A draggable, enabled view keeps the touches for its pan recogniser. Otherwise the base class
  // receives them.
  if (passesTouchesOn()) UIView::touchesBegan(touches, event);
}

void ZMKAnnotationView::touchesMoved(const UITouchSet& touches, const UIEvent& event) {
  // Any movement means the touch is no longer a tap.
  _internal.singleTap = false;
  if (passesTouchesOn()) UIView::touchesMoved(touches, event);
}

void ZMKAnnotationView::touchesEnded(const UITouchSet& touches, const UIEvent& event) {
  // The view may leave the map, or stop handing touches on, during the tap's
  // notice: the end still goes where the touch's other phases went.
  std::shared_ptr<UIView> keep = weak_from_this().lock();
  const HandOn handOn = handOnFromHere();
  if (_internal.enabled && _internal.singleTap) {
    handleSingleTap();
    // Cleared after the notice, so the same touch cannot report a second tap.
    _internal.singleTap = false;
  }
  handOn.ended(touches, event);
}

ZMKAnnotationView::HandOn ZMKAnnotationView::handOnFromHere() const {
  HandOn h;
  // h.to stays empty when touches are kept or there is no superview, and then ended() hands
  // nothing on.
  if (passesTouchesOn() && superview()) h.to = superview()->weak_from_this();
  return h;
}

void ZMKAnnotationView::HandOn::ended(const UITouchSet& touches, const UIEvent& event) const {
  // If the superview has gone since the end began, the end is dropped.
  if (std::shared_ptr<UIView> up = to.lock()) up->touchesEnded(touches, event);
}

void ZMKAnnotationView::touchesCancelled(const UITouchSet& touches, const UIEvent& event) {
  if (_internal.enabled && _internal.singleTap) _internal.singleTap = false;
  if (passesTouchesOn()) UIView::touchesCancelled(touches, event);
}

void ZMKAnnotationView::handleSingleTap() {
  // A view that is already selected ignores taps: no second notice and no second pop.
  if (!_internal.enabled || _internal.selected) return;
  std::shared_ptr<UIView> self = weak_from_this().lock();
  // If no shared_ptr holds the view, self is null and the notice goes out without "view".
  PostWithView(ZMKNotificationSelectAnnotationView, std::static_pointer_cast<ZMKAnnotationView>(self));
  // The callout is read after the synchronous post, so this is the one the map view set while
  // reacting, if any.
  if (const std::shared_ptr<ZMKActionPaopaoView> callout = _internal.paopaoView) {
    // The callout pops up: grows from nothing, overshoots and settles.
    auto pop = CAKeyframeAnimation::animationWithKeyPath("transform.scale");
    // The 12 scales pair with the 12 key times over 0.6 s. For example, the 1.2 peak falls at 0.3
    // × 0.6 = 0.18 s.
    const float scales[] = {0.0f, 1.15f, 1.2f, 0.85f, 0.8f, 1.05f, 1.1f, 0.98f, 0.95f, 1.02f, 1.05f, 1.0f};
    const float times[] = {0.0f, 0.2f, 0.3f, 0.45f, 0.5f, 0.65f, 0.7f, 0.77f, 0.8f, 0.91f, 0.94f, 1.0f};
    std::vector<CAValue> values;
    std::vector<double> keyTimes;
    for (size_t i = 0; i < 12; ++i) {
      values.emplace_back(double(scales[i]));
      keyTimes.push_back(double(times[i]));
    }
    pop->setValues(std::move(values));
    pop->setKeyTimes(std::move(keyTimes));
    pop->setDuration(0.6);
    callout->layer().addAnimation(pop, "paopaoAnimation");
  }
}

void ZMKAnnotationView::handleSingleDrag(UIPanGestureRecognizer& recognizer) {
  if (!_internal.enabled) return;
  // self holds the view for the notices posted below.
  std::shared_ptr<UIView> self = weak_from_this().lock();
  auto moveByTranslation = [&] {
    // The translation is reset after each move, so each call applies only the increment since the
    // last one. Totals of 5 then 8 points move the view by 5, then 3.
    const CGPoint t = recognizer.translationInView(this);
    CGRect f = frame();
    f.origin.x += t.x;
    f.origin.y += t.y;
    setFrame(f);
    recognizer.setTranslation(CGPointMake(0, 0), this);
  };
  switch (recognizer.state()) {
    case UIGestureRecognizerStateBegan: {
      _internal.dragState = ZMKAnnotationViewDragStateStarting;
      CGRect f = frame();
      f.origin.y -= 50;  // lifted above the finger
      UIView::beginAnimations("PinDrag");
      UIView::setAnimationDuration(0.3);
      setFrame(f);
      UIView::commitAnimations();
      // This notice carries no view.
      ZMKNotificationCenter::sharedInstance()->defaultCenter()->postNotification(ZMKNotificationClearPaopao);
      break;
    }
    case UIGestureRecognizerStateChanged:
      _internal.dragState = ZMKAnnotationViewDragStateDragging;
      moveByTranslation();
      break;
    case UIGestureRecognizerStateEnded: {
      _internal.dragState = ZMKAnnotationViewDragStateEnding;
      moveByTranslation();
      UIView::beginAnimations("PinDrag");
      UIView::setAnimationDuration(0.3);
      setFrame(frame());
      UIView::commitAnimations();
      // Posted after the last move, so the map view sees the frame where the drag stopped.
      PostWithView(ZMKNotificationUptateAnnotationCoordinate, std::static_pointer_cast<ZMKAnnotationView>(self));
      break;
    }
    case UIGestureRecognizerStateCancelled:
      // A cancelled pan posts no notice.
      _internal.dragState = ZMKAnnotationViewDragStateCanceling;
      break;
    default:
      // Any other state, for example possible or failed, counts as ending.
      _internal.dragState = ZMKAnnotationViewDragStateEnding;
      break;
  }
}

void ZMKAnnotationView::update3DView(float rotation, float overlook) {
  // With no turn and no tilt, the view goes flat and returns before touching user interaction.
  if (std::fabs(double(rotation)) + std::fabs(double(overlook)) < 0.000001) {
    setTransform3D(CATransform3DIdentity);
    return;
  }
  // Degrees become radians, negated: an overlook of 30 gives a ≈ -0.524 rad about the x axis.
  const float a = float(-double(overlook) * M_PI / 180.0);
  const float b = float(-double(rotation) * M_PI / 180.0);
  setUserInteractionEnabled(true);
  CATransform3D t = CATransform3DIdentity;
  t = CATransform3DRotate(t, a, 1, 0, 0);
  t = CATransform3DRotate(t, 0, 0, 1, 0);
  // The tilt about x comes first, then the turn about z.
  t = CATransform3DRotate(t, b, 0, 0, 1);
  setTransform3D(t);
}

// ---- the pin ----

std::shared_ptr<ZMKPinAnnotationView> ZMKPinAnnotationView::create(const std::shared_ptr<ZMKAnnotation>& annotation,
                                                                   const std::optional<std::string>& reuseIdentifier) {
  return std::make_shared<ZMKPinAnnotationView>(annotation, reuseIdentifier);
}

ZMKPinAnnotationView::ZMKPinAnnotationView(const std::shared_ptr<ZMKAnnotation>& annotation,
                                           const std::optional<std::string>& reuseIdentifier)
    : ZMKAnnotationView(annotation, reuseIdentifier) {
  setImage(BundleUtil::getImageSource("pin_red"));
  // Straight into the record: no map view can hold the view yet, so there
  // is nobody to tell.
  internal().centerOffset = CGPointMake(0, -0.5 * frame().size.height);
}

void ZMKPinAnnotationView::setPinColor(unsigned color) {
  static const char* const kImages[] = {"pin_red", "pin_green", "pin_purple"};
  // color is unsigned, so anything above 2, including a negative number cast to unsigned, is
  // ignored.
  if (color > kPinColorPurple) return;
  pinColor_ = color;
  setImage(BundleUtil::getImageSource(kImages[color]));
  setNeedsDisplay();
}
