#pragma once
// The base of the map view's own overlays (scale bar, compass, heat map,
// ground overlays): the engine host draws those that are shown after the
// map in every frame and can hand them, or their delegates, a message by
// name. An overlay knows the host it was made for; the host holds its
// overlays, so the way back is weak, and so is the link to the delegate
// (the view that presents the overlay holds the overlay).
//
// Main thread only; draw() runs inside the host's frame.
#include <any>
#include <memory>
#include <string>

// Something that may answer a message by name (a selector).
class OverlayMessageTarget {
 public:
  virtual ~OverlayMessageTarget() = default;
  // Performs the message and returns true when it answers it.
  virtual bool performMessage(const std::string& selector, const std::any& object) {
    (void)selector, (void)object;
    return false;
  }
};

// What may be an overlay's delegate: it declares nothing of its own, the
// overlay asks it for messages by name.
using BaseOverlayDelegate = OverlayMessageTarget;

class MapView;

class BaseOverlay : public OverlayMessageTarget {
 public:
  BaseOverlay() = default;
  // initWithMapView: not shown, with that host.
  explicit BaseOverlay(const std::shared_ptr<MapView>& mapView) : mapView_(mapView) {}
  ~BaseOverlay() override = default;

  // The host draws the overlay only while it is shown.
  void show(bool on) { bShow_ = on; }
  virtual bool isShow() const { return bShow_; }

  // Two pairs over one field.
  int focusIndex() const { return focusIndex_; }
  void setFocusIndex(int index) { focusIndex_ = index; }
  int getFocus() const { return focusIndex_; }
  void setFocus(int index) { focusIndex_ = index; }

  // Null once the host is gone.
  std::shared_ptr<MapView> mapView() const { return mapView_.lock(); }
  void setMapView(const std::shared_ptr<MapView>& mapView) { mapView_ = mapView; }
  // Null once the delegate is gone.
  virtual std::shared_ptr<OverlayMessageTarget> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<BaseOverlayDelegate>& delegate) { delegate_ = delegate; }

  // Main thread, with the map's GL context current; nothing in the base.
  virtual void draw() {}
  // Nothing in the base.
  virtual void updateLayer() {}

 private:
  bool bShow_ = false;
  int focusIndex_ = 0;
  std::weak_ptr<OverlayMessageTarget> delegate_;
  std::weak_ptr<MapView> mapView_;
};
