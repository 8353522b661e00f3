#pragma once
// The compass in the map's upper-left corner: a dial with a needle that
// turns with the map's rotation and leans with its overlook, visible and
// tappable only while the map is rotated or tilted, fading out over a second
// when it is back to north-up and flat. A tap sets the map back to 2D and
// tells every map view ("ZMKNotificationClickCompass").
//
// Main thread only. The overlay (in the engine host's overlay list) owns the
// view; the view sits in the host's touch view and knows the overlay and
// the host weakly.
#include <memory>

#include "platform/ui/UIControl.h"
#include "sdk/overlays/BaseOverlay.h"

class MapView;
class TapDetectingView;
class CompassOverlay;

class CompassView : public UIView {
 public:
  // Set before init, so that init can add the view to the touch view.
  void setTapDetectingView(const std::shared_ptr<TapDetectingView>& v) { _tapDetectingView = v; }
  const std::shared_ptr<TapDetectingView>& tapDetectingView() const { return _tapDetectingView; }
  void setMatchInternalMap(const std::shared_ptr<MapView>& v) { _matchInternalMap = v; }
  std::shared_ptr<MapView> matchInternalMap() const { return _matchInternalMap.lock(); }
  void setCompassLay(const std::shared_ptr<CompassOverlay>& o) { _compassLay = o; }
  std::shared_ptr<CompassOverlay> compassLay() const { return _compassLay.lock(); }

  void init();
  // After each frame: turns and shows, or fades out.
  void update();
  void hideCompassAnimation();
  void hideCompassAnimationDidStop(const std::string& name, bool finished);
  void touchesBegan(const UITouchSet& touches, const UIEvent& event) override;
  void onClickCompass();

  const std::shared_ptr<UIImageView>& needle() const { return _compassView; }
  const std::shared_ptr<UIImageView>& dial() const { return _compassBackGroundView; }

 private:
  std::shared_ptr<TapDetectingView> _tapDetectingView;
  std::shared_ptr<UIImageView> _compassView;
  std::shared_ptr<UIImageView> _compassBackGroundView;
  std::weak_ptr<CompassOverlay> _compassLay;
  std::weak_ptr<MapView> _matchInternalMap;
};

class CompassOverlay : public BaseOverlay {
 public:
  // initWithMapView: the compass view is made and added to the touch view.
  static std::shared_ptr<CompassOverlay> create(const std::shared_ptr<MapView>& mapView);
  ~CompassOverlay() override;

  // Shown flag and the view's visibility together.
  void showCompassView(bool show);
  void draw() override;
  // The view's origin; its size stays.
  void setCompassPosition(CGPoint point);
  CGPoint getCompassPosition() const;
  const std::shared_ptr<CompassView>& compass() const { return _compass; }

 private:
  using BaseOverlay::BaseOverlay;
  std::shared_ptr<CompassView> _compass;
};
