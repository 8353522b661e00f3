#pragma once
// The base of the map view's own overlays (scale bar, compass, ground
// overlays): the internal map view draws those that are shown after the map
// in every frame and can hand them, or their delegates, a message by name.
// An overlay knows the map view it was made for; the map view holds its
// overlays, so the way back is weak.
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

class MapView;

class BaseOverlay : public OverlayMessageTarget {
 public:
  BaseOverlay() = default;
  explicit BaseOverlay(const std::shared_ptr<MapView>& mapView) : mapView_(mapView) {}

  // Null once the map view is gone.
  std::shared_ptr<MapView> mapView() const { return mapView_.lock(); }
  int focusIndex() const { return focusIndex_; }
  void setFocusIndex(int index) { focusIndex_ = index; }

  virtual bool isShow() const { return false; }
  // Main thread, with the map's GL context current.
  virtual void draw() {}
  virtual std::shared_ptr<OverlayMessageTarget> delegate() const { return nullptr; }

 private:
  std::weak_ptr<MapView> mapView_;
  int focusIndex_ = 0;
};
