#pragma once
// The view that stands for an annotation on a map view, and the pin view.
// A map view places it above the drawn map on every frame; the view itself
// tells taps from drags and reports them to the map view that holds it
// through the package notification centre (with {"view": the view}):
// "ZMKNotificationSelectAnnotationView" on a tap, "ZMKNotificationClearPaopao"
// when a drag starts, "ZMKNotificationUptateAnnotationCoordinate" when it
// ends and "ZMKNotificationUptateAnnotationCenterOffset" when the centre
// offset changes. Delivery is synchronous: the map view has reacted when
// the post returns.
//
// Main thread only. The view owns its record, which owns the annotation,
// the image, the accessory views and the callout.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/UIControl.h"
#include "platform/ui/UIGestureRecognizer.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIView.h"
#include "sdk/map/ZMKAnnotation.h"

class ZMKActionPaopaoView;

// Drag states of an annotation view.
enum ZMKAnnotationViewDragState : unsigned {
  ZMKAnnotationViewDragStateNone = 0,
  ZMKAnnotationViewDragStateStarting = 1,
  ZMKAnnotationViewDragStateDragging = 2,
  ZMKAnnotationViewDragStateCanceling = 3,
  ZMKAnnotationViewDragStateEnding = 4,
};

// The state of one annotation view; every public property but enabled3D
// lives here.
class ZMKAnnotationViewInternal {
 public:
  std::optional<std::string> reuseIdentifier;
  UIImageRef image;
  CGPoint centerOffset;
  CGPoint calloutOffset;
  bool enabled = true;
  bool highlighted = false;
  bool selected = false;
  bool canShowCallout = true;
  std::shared_ptr<UIView> leftCalloutAccessoryView;
  std::shared_ptr<UIView> rightCalloutAccessoryView;
  std::shared_ptr<ZMKActionPaopaoView> paopaoView;
  bool singleTap = false;
  bool draggable = false;
  unsigned dragState = ZMKAnnotationViewDragStateNone;
  std::shared_ptr<ZMKAnnotation> annotation;
};

class ZMKAnnotationView : public UIView {
 public:
  // initWithAnnotation:reuseIdentifier: a zero frame, transparent, with the
  // annotation and the identifier (nullopt: none).
  static std::shared_ptr<ZMKAnnotationView> create(const std::shared_ptr<ZMKAnnotation>& annotation,
                                                   const std::optional<std::string>& reuseIdentifier);
  ZMKAnnotationView(const std::shared_ptr<ZMKAnnotation>& annotation,
                    const std::optional<std::string>& reuseIdentifier);
  ~ZMKAnnotationView() override;

  const std::optional<std::string>& reuseIdentifier() const { return _internal.reuseIdentifier; }
  const std::shared_ptr<ZMKAnnotation>& annotation() const { return _internal.annotation; }
  void setAnnotation(const std::shared_ptr<ZMKAnnotation>& a) { _internal.annotation = a; }
  const UIImageRef& image() const { return _internal.image; }
  // Sizes the view for the image (its pixels over the whole screen scale),
  // keeping the annotation's screen point where it was; nil: a zero frame.
  void setImage(const UIImageRef& image);
  const std::shared_ptr<ZMKActionPaopaoView>& paopaoView() const { return _internal.paopaoView; }
  void setPaopaoView(const std::shared_ptr<ZMKActionPaopaoView>& v) { _internal.paopaoView = v; }
  CGPoint centerOffset() const { return _internal.centerOffset; }
  // A changed offset posts "ZMKNotificationUptateAnnotationCenterOffset".
  void setCenterOffset(CGPoint offset);
  CGPoint calloutOffset() const { return _internal.calloutOffset; }
  // A changed offset moves a shown callout by the new offset.
  void setCalloutOffset(CGPoint offset);
  bool enabled3D() const { return _enabled3D; }
  void setEnabled3D(bool on) {
    if (on != _enabled3D) _enabled3D = on;
  }
  bool isEnabled() const { return _internal.enabled; }
  void setEnabled(bool on) { _internal.enabled = on; }
  bool isHighlighted() const { return _internal.highlighted; }
  void setHighlighted(bool on) { _internal.highlighted = on; }
  bool isSelected() const { return _internal.selected; }
  void setSelected(bool on, bool animated = false) {
    (void)animated;
    _internal.selected = on;
  }
  bool canShowCallout() const { return _internal.canShowCallout; }
  void setCanShowCallout(bool on) { _internal.canShowCallout = on; }
  const std::shared_ptr<UIView>& leftCalloutAccessoryView() const { return _internal.leftCalloutAccessoryView; }
  void setLeftCalloutAccessoryView(const std::shared_ptr<UIView>& v) { _internal.leftCalloutAccessoryView = v; }
  const std::shared_ptr<UIView>& rightCalloutAccessoryView() const { return _internal.rightCalloutAccessoryView; }
  void setRightCalloutAccessoryView(const std::shared_ptr<UIView>& v) { _internal.rightCalloutAccessoryView = v; }
  bool isDraggable() const { return _internal.draggable; }
  // YES installs one single-finger pan recogniser (a second YES keeps it);
  // NO removes it.
  void setDraggable(bool on);
  unsigned dragState() const { return _internal.dragState; }
  void setDragState(unsigned state, bool animated = false) {
    (void)animated;
    _internal.dragState = state;
  }

  // Hides UIView::setFrame: also remembers the origin, from which setImage
  // keeps the anchor.
  void setFrame(const CGRect& frame);
  CGPoint originPt() const { return _originPt; }

  // Before a view leaves the reuse queue: no annotation, not selected, no
  // callout; image, offsets and flags stay.
  virtual void prepareForReuse();

  void drawRect(const CGRect& rect) override;
  // The image: views of one image share its picture. A subclass that draws
  // more than the image returns null.
  std::shared_ptr<const void> sharedPictureSource() const override { return _internal.image; }

  // Taps: a touch that goes down on an enabled view and lifts without
  // moving selects it. The touches go on to the views behind unless the
  // view is both draggable and enabled.
  void touchesBegan(const UITouchSet& touches, const UIEvent& event) override;
  void touchesMoved(const UITouchSet& touches, const UIEvent& event) override;
  void touchesEnded(const UITouchSet& touches, const UIEvent& event) override;
  void touchesCancelled(const UITouchSet& touches, const UIEvent& event) override;
  bool passesTouchesOn() const { return !(_internal.draggable && _internal.enabled); }
  // Where a touch's end goes on to, taken before the view handles the end.
  struct HandOn {
    std::weak_ptr<UIView> to;
    void ended(const UITouchSet& touches, const UIEvent& event) const;
  };
  HandOn handOnFromHere() const;
  virtual void handleSingleTap();
  void handleSingleDrag(UIPanGestureRecognizer& recognizer);
  // Turns and tilts the layer with the map (degrees).
  void update3DView(float rotation, float overlook);

  // The user-location position mark answers true: a map view centres it on
  // its point and anchors its callout on its image instead of its frame.
  virtual bool isUserLocationMark() const { return false; }

  ZMKAnnotationViewInternal& internal() { return _internal; }
  const std::shared_ptr<UIPanGestureRecognizer>& dragRecognizer() const { return dragRecognizer_; }

 private:
  // Held in the view: one allocation fewer for each of 100,000 pins.
  ZMKAnnotationViewInternal _internal;
  bool _enabled3D = false;
  CGPoint _originPt;
  std::shared_ptr<UIPanGestureRecognizer> dragRecognizer_;
};
using ZMKAnnotationViewRef = std::shared_ptr<ZMKAnnotationView>;

// A pin in one of three colours whose foot stands on the annotation's point.
class ZMKPinAnnotationView : public ZMKAnnotationView {
 public:
  enum : unsigned { kPinColorRed = 0, kPinColorGreen = 1, kPinColorPurple = 2 };
  static std::shared_ptr<ZMKPinAnnotationView> create(const std::shared_ptr<ZMKAnnotation>& annotation,
                                                      const std::optional<std::string>& reuseIdentifier);
  ZMKPinAnnotationView(const std::shared_ptr<ZMKAnnotation>& annotation,
                       const std::optional<std::string>& reuseIdentifier);

  unsigned pinColor() const { return pinColor_; }
  // 0, 1 or 2 change the picture; any other value nothing. The centre
  // offset stays.
  void setPinColor(unsigned color);
  bool animatesDrop() const { return animatesDrop_; }
  void setAnimatesDrop(bool on) { animatesDrop_ = on; }

 private:
  unsigned pinColor_ = kPinColorRed;
  bool animatesDrop_ = false;
};
