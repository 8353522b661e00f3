#pragma once
// The scale bar over the map: a round distance (20 m to 10000 km) as a bar
// whose length is that distance at the map's centre, with the distance
// written above it. Its overlay (MapScaleOverlay) sits in the engine host's
// overlay list; after every drawn frame while shown it asks the view to
// update, which recomputes the bar only when the level changed (or while
// the view is still 50 points wide or narrower).
//
// Main thread only. The view owns its overlay; the overlay and the view
// know the host and each other weakly.
#include <memory>
#include <string>

#include "platform/ui/UIView.h"
#include "sdk/overlays/BaseOverlay.h"

class MapView;

class MapScaleOverlay : public BaseOverlay {
 public:
  using BaseOverlay::BaseOverlay;
  // Asks the delegate to update its bar.
  void draw() override;
};

class BaseMapScaleView : public UIView, public BaseOverlayDelegate {
 public:
  // initWithFrame:andMapView: registers, shows and draws the overlay once.
  static std::shared_ptr<BaseMapScaleView> create(const CGRect& frame, const std::shared_ptr<MapView>& mapView);
  ~BaseMapScaleView() override;

  // Whether the overlay keeps the bar up to date after frames.
  void setMapScaleShow(bool show);
  void setFrame(const CGRect& frame);
  void drawRect(const CGRect& rect) override;
  void drawInContext(const CGContextRef& context);
  void updateScale();
  // The steps 1 to 19: distance in metres and its text; 0 and "" otherwise.
  static int getScaleDistance(int i);
  static std::string getScaleText(int i);
  // The step shown at a level for metres per point above 0, with the bar's
  // length in points.
  static int chooseScale(double level, double metresPerPoint, double* bar);
  // Metres per point at the host's centre (0 when it cannot be projected).
  bool GetScaleData(double* metresPerPoint) const;

  // "updateScale" is the one message it answers.
  bool performMessage(const std::string& selector, const std::any& object) override;

  const std::string& scaleText() const { return _scaleText; }
  const CGRect& scaleFrame() const { return _scaleFrame; }
  double mapLevel() const { return _fMapLevel; }
  const std::shared_ptr<MapScaleOverlay>& scaleOverlay() const { return _scaleLay; }
  std::shared_ptr<MapView> matchInternalMap() const { return _matchInternalMap.lock(); }

 private:
  explicit BaseMapScaleView(const CGRect& frame) : UIView(frame) {}

  double _fMapLevel = 0;
  std::string _scaleText;
  std::shared_ptr<MapScaleOverlay> _scaleLay;
  CGRect _scaleFrame;
  std::weak_ptr<MapView> _matchInternalMap;
};
