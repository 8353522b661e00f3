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
// The gesture view on top reports its gestures here; they become the
// controller's gesture messages and delegate events. Taps on map elements
// come back from the controller as click models. Ground overlays go to the
// ground layer as bundles whose image buffer the layer takes over.
//
// Main thread only. A queued frame holds the view until it has run.
#include <any>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/vi/vsi/ZMKNotificationCenter.h"
#include "platform/gl/EAGL.h"
#include "platform/ui/UIView.h"
#include "sdk/map/MapController.h"
#include "sdk/map/MapEventObj.h"
#include "sdk/map/TapDetectingView.h"
#include "sdk/map/ZMMapStatus.h"
#include "sdk/map/ZervaMapEAGLView.h"
#include "sdk/overlays/BaseOverlay.h"

class MapView;
class UIImage;

// A ground overlay as the public map view hands it over. Centred form:
// the image's anchor (fractions of its size, y from the top) sits on
// (ptx, pty) and the image has its natural size at `level`. Corner form:
// the image spans the two corners. Positions are map units.
struct GroundData {
  std::shared_ptr<UIImage> img;
  int ID = 0;
  float alpha = 1;
  float level = 0;
  bool isCenter = false;
  int ptx = 0, pty = 0;
  CGPoint anchor;
  double leftbottomX = 0, leftbottomY = 0, rightTopX = 0, rightTopY = 0;
  // Written by addGroundData for the centred form: the lower-left corner.
  int left = 0, bottom = 0;
};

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
  virtual void onClickMapMark(MapView* view, const std::shared_ptr<ZMGeoElement>& geo) { (void)view, (void)geo; }
  virtual void onClickStreetScape(const std::shared_ptr<ZMStreetScapeEvent>& event) { (void)event; }
  virtual void onClickMapBlank(MapView* view, CGPoint point) { (void)view, (void)point; }
  virtual void delegateOnMapStatusDidChanged(MapView* view) { (void)view; }
  virtual void onHeatMapNeedClean(MapView* view) { (void)view; }
};

class MapView : public UIView, public TapDetectingViewDelegate, public TapDetectingMapSource {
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
  // Where a running animation takes the map; getMapStatus() otherwise.
  ZMMapStatus getTargetMapStatus() const;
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
  // A status set at once stopped the running animation: its end is heard
  // now, and the end the control posted for it is dropped when it comes.
  void animationStoppedBySet();

  // The gesture view's reports (every one but the normal press).
  bool responds(TapDetectingViewDelegate::Selector selector) const override;
  void gotSingleTapAtPoint(TapDetectingView* view, CGPoint point) override;
  void gotDoubleTapAtPoint(TapDetectingView* view, CGPoint point) override;
  void gotTwoFingerTapAtPoint(TapDetectingView* view, CGPoint point) override;
  void gotLongPress(TapDetectingView* view, CGPoint point) override;
  void beginTouchPoint(TapDetectingView* view, CGPoint point) override;
  void moveTouchPoint(TapDetectingView* view, CGPoint point) override;
  void endTouchPoint(TapDetectingView* view, CGPoint point) override;
  void doubleBeginTouchPoint(TapDetectingView* view, CGPoint point) override;
  void doubleMoveTouchPoint(TapDetectingView* view, CGPoint point) override;
  void doubleEndTouchPoint(TapDetectingView* view, CGPoint point) override;
  void flying(TapDetectingView* view, CGPoint point, int speed) override;
  void overlook(TapDetectingView* view, int degrees) override;
  void roate(TapDetectingView* view, int degrees) override;
  void scale(TapDetectingView* view, int change) override;

  // Tap dispatch: the click models of the last hit, or the blank map.
  void handleClickEvent(CGPoint point);
  void handleClickBlankEvent(CGPoint point);

  // View points <-> map units; the sentinel point (16777215, 16777215)
  // without a control or when the conversion fails.
  static constexpr double kNoPoint = 16777215.0;
  ZMPoint scrPtToGeoPoint(CGPoint point) override;
  CGPoint geoPointToScrpt(ZMPoint point);
  void mouseEvent(CGPoint point, int type);

  // What the gesture view reads.
  double currentOverlooking() override { return getMapStatus().fOverlooking; }
  bool isCurrentMapMaxLevel() override { return static_cast<const MapView*>(this)->isCurrentMapMaxLevel(); }
  bool isCurrentMapMinLevel() override { return static_cast<const MapView*>(this)->isCurrentMapMinLevel(); }
  _zerva_framework::IVMapbaseInterface* mapControl() override;

  // The ground overlay layer. The data operations need a layer: without
  // one they send nothing and answer false.
  bool addGroundlayer();
  bool removeGroundlayer();
  bool addGroundData(GroundData* data, bool isAdd);
  bool updateGroundData(GroundData* data);
  bool removeGroundData(int identifier);
  uint64_t groundlayerID() const { return m_groundlayerID; }

  const std::shared_ptr<ZervaMapEAGLView>& eaglmapview() const { return eaglmapview_; }
  const EAGLContextRef& context() const { return context_; }
  const std::shared_ptr<UIView>& viewContener() const { return viewContener_; }
  const std::shared_ptr<TapDetectingView>& tapDectectView() const { return tapDectectView_; }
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
  // Sends a gesture message to the controller; -1 without one.
  int send(int message, int flag, int value);
  // The ground bundle of a record; false for a missing layer.
  bool buildGroundBundle(GroundData* data, bool writeBack, _zerva_vi::CVBundle* out);

  std::shared_ptr<TapDetectingView> tapDectectView_;
  std::shared_ptr<UIView> viewContener_;
  std::shared_ptr<MapController> controller_;
  std::vector<std::shared_ptr<BaseOverlay>> _overLayList;
  int screenWidth_ = 0;
  int screenHeight_ = 0;
  uint64_t m_groundlayerID = 0;
  bool isMapLoadFinish_ = false;
  bool isCurrentMapChange_ = false;
  // Animations stopped by a set, and how many of them have had everything
  // posted before their set delivered (or dropped).
  uint64_t stopsBySet_ = 0;
  uint64_t stopsSettled_ = 0;
  int minZoomLevel_ = 0;
  int maxZoomLevel_ = 0;
  std::weak_ptr<MapViewDelegate> delegate_;
};
