#pragma once
// The internal map view that the public map view embeds: the GL view at the
// bottom, a transparent container for annotation and overlay views above
// it, and room for the gesture view on top. It owns the map controller (and
// through it the view's map control) and the GL ES 1.1 context. On every
// display-link tick of the map view manager it queues one frame on the main
// queue: the map, then its own overlays (scale bar, compass), then present.
// It keeps the map status's window equal to its pixel size, and switches
// drawing on and off as its control's render requests (message 39) say.
//
// Main thread only. A queued frame holds the view until it has run.
#include <any>
#include <memory>
#include <string>
#include <vector>

#include "engine/vi/vsi/ZMKNotificationCenter.h"
#include "platform/gl/EAGL.h"
#include "platform/ui/UIView.h"
#include "sdk/map/MapController.h"
#include "sdk/map/ZMMapStatus.h"
#include "sdk/map/ZervaMapEAGLView.h"
#include "sdk/overlays/BaseOverlay.h"

class MapView;

// Sent by the view to the public map view. Methods marked "only if" are sent
// only when responds() says so; the others are always sent.
class MapViewDelegate {
 public:
  enum Selector {
    kOnSingleTap,
    kOnDoubleTap,
    kOnTwoFingerTap,
    kOnLongTouchMapPress,
    kOnTouchMapBegan,
    kOnTouchMapMoved,
    kOnTouchMapEnd,
    kOnDoubleTouchBegan,
    kOnDoubleTouchMoved,
    kOnDoubleTouchEnd,
    kOnClickMapMark,
    kOnClickStreetScape,
    kOnClickMapBlank,
    kDelegateOnMapStatusDidChanged,
    kOnHeatMapNeedClean,
  };
  virtual ~MapViewDelegate() = default;
  virtual bool responds(Selector selector) const {
    (void)selector;
    return false;
  }

  virtual void onDrawFrame() {}                                                // always
  virtual void animationStatus(bool started, bool animated) { (void)started, (void)animated; }  // always
  virtual void onMapLoadFinish(MapView* view) { (void)view; }                  // always
  virtual bool isProcessDoubleClickSelf() { return false; }                    // always
  virtual void onProcessDoubleClickSelf(CGPoint point) { (void)point; }        // always
  virtual void onSingleTapAtPoint(MapView* view, CGPoint point) { (void)view, (void)point; }
  virtual void onDoubleTapAtPoint(MapView* view, CGPoint point) { (void)view, (void)point; }
  virtual void onTwoFingerTapAtPoint(MapView* view, CGPoint point) { (void)view, (void)point; }
  virtual void onLongTouchMapPress(CGPoint point) { (void)point; }
  virtual void onTouchMapBegan() {}
  virtual void onTouchMapMoved() {}
  virtual void onTouchMapEnd() {}
  virtual void onDoubleTouchBegan() {}
  virtual void onDoubleTouchMoved() {}
  virtual void onDoubleTouchEnd() {}
  virtual void onClickMapBlank(MapView* view, CGPoint point) { (void)view, (void)point; }
  virtual void delegateOnMapStatusDidChanged(MapView* view) { (void)view; }
  virtual void onHeatMapNeedClean(MapView* view) { (void)view; }
};

class MapView : public UIView {
 public:
  // initWithFrame: builds the subviews, the controller (which registers the
  // view with the manager and obtains its control) and the GL context.
  static std::shared_ptr<MapView> create(const CGRect& frame);
  ~MapView() override;

  // Resizes the subviews and sets the map status's window to the new size
  // in pixels.
  void setFrame(const CGRect& frame);
  void initOpengl();
  // Queues one frame on the main queue (dropped in the background or off
  // window).
  void drawFrame();
  void startRender();
  void stopRender();
  // Unregisters from the map view manager.
  void deleteMapView();
  void setDrawFlag(bool on);

  bool addOverLay(const std::shared_ptr<BaseOverlay>& overlay);
  bool removeOverLay(const std::shared_ptr<BaseOverlay>& overlay);
  // The first overlay of class T; the message goes to its delegate (send) or
  // to the overlay itself (post). True when that answered it.
  template <class T>
  bool sendOverlayMessage(const std::string& selector, const std::any& object) {
    std::shared_ptr<BaseOverlay> o = firstOverlay<T>();
    std::shared_ptr<OverlayMessageTarget> d = o ? o->delegate() : nullptr;
    return d && d->performMessage(selector, object);
  }
  template <class T>
  bool postOverlayMessage(const std::string& selector, const std::any& object) {
    std::shared_ptr<BaseOverlay> o = firstOverlay<T>();
    return o && o->performMessage(selector, object);
  }

  void setMapStatus(const ZMMapStatus& status);
  void setMapStatus(const ZMMapStatus& status, bool animated);
  void setMapStatus(const ZMMapStatus& status, bool animated, int animationTimeMs);
  bool animationIsRunning() const;
  bool enableBuildings(bool on);
  bool isSurpoortHeatMap();
  bool showTraffic(bool on);
  bool showHotMap(bool on);
  bool showSatellite(bool on);
  bool showPreTraffic(bool on, int week, int hour);

  ZMMapStatus getMapStatus() const;
  ZMRect getMapBound() const;
  double getZoomUnits() const;
  bool isCurrentMapMaxLevel() const;
  bool isCurrentMapMinLevel() const;
  void setMinZoomLevel(float level);
  void setMaxZoomLevel(float level);
  bool setMapTo2D();

  // "zmk_basemap_engine_message": render requests of this view's control
  // switch drawing; status changes and heat-map cleaning go to the delegate;
  // the first render request after the map can convert points reports the
  // map loaded.
  void onEngineMessage(const Notification& notification);

  const std::shared_ptr<ZervaMapEAGLView>& eaglmapview() const { return eaglmapview_; }
  const EAGLContextRef& context() const { return context_; }
  const std::shared_ptr<UIView>& viewContener() const { return viewContener_; }
  const std::shared_ptr<UIView>& tapDectectView() const { return tapDectectView_; }
  const std::shared_ptr<MapController>& controller() const { return controller_; }
  bool isAnimating() const { return animating_; }
  int64_t animationFrameInterval() const { return animationFrameInterval_; }
  void setAnimationFrameInterval(int64_t interval) { animationFrameInterval_ = interval; }
  bool isMapLoadFinish() const { return isMapLoadFinish_; }
  void setIsMapLoadFinish(bool on) { isMapLoadFinish_ = on; }
  bool isCurrentMapChange() const { return isCurrentMapChange_; }
  int minZoomLevel() const { return minZoomLevel_; }
  int maxZoomLevel() const { return maxZoomLevel_; }
  int screenWidth() const { return screenWidth_; }
  int screenHeight() const { return screenHeight_; }
  std::shared_ptr<MapViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<MapViewDelegate>& d) { delegate_ = d; }

 private:
  explicit MapView(const CGRect& frame);
  void init(const CGRect& frame);
  void frameBlock();
  template <class T>
  std::shared_ptr<BaseOverlay> firstOverlay() const {
    for (const auto& o : _overLayList)
      if (dynamic_cast<T*>(o.get())) return o;
    return nullptr;
  }

  std::shared_ptr<ZervaMapEAGLView> eaglmapview_;
  EAGLContextRef context_;
  bool animating_ = false;
  int64_t animationFrameInterval_ = 0;
  // The gesture view's place; the gesture recogniser fills it.
  std::shared_ptr<UIView> tapDectectView_;
  std::shared_ptr<UIView> viewContener_;
  std::shared_ptr<MapController> controller_;
  std::vector<std::shared_ptr<BaseOverlay>> _overLayList;
  int screenWidth_ = 0;
  int screenHeight_ = 0;
  uint64_t m_groundlayerID = 0;
  bool isMapLoadFinish_ = false;
  bool isCurrentMapChange_ = false;
  int minZoomLevel_ = 0;
  int maxZoomLevel_ = 0;
  std::weak_ptr<MapViewDelegate> delegate_;
};
