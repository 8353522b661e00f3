#pragma once
// The public map view an app places in its screens. It owns one engine host
// (MapView: the GL map, the touch view and the container view) and turns
// the host's callbacks into the app delegate's events. Every movement of
// the map reaches the delegate bracketed by exactly one region-will-change
// and one region-did-change (isMove records the bracket is open).
//
// Threads: everything runs on the main thread. The paint notice
// ("ZMKNotificationMainMapPaint") may be posted from any thread; the frame
// work then runs on the main thread while the poster waits.
//
// Ownership: made by create() and owned by the screen that shows it; the
// engine host keeps only a weak reference to it as its delegate. The app's
// delegate is held weakly.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/NSCoder.h"
#include "platform/ui/UIControl.h"
#include "platform/ui/UITableView.h"
#include "sdk/map/MapView.h"
#include "sdk/map/ZMKGeometry.h"
#include "sdk/map/ZMKMapStatus.h"

class ZMKMapView;
class ZMKAnnotation;
class ZMKAnnotationView;
class ZMKOverlay;
class ZMKOverlayView;
class GroundOverlay;
class ZMKHeatMap;
class ZMHeatMapOverlay;

// A base-map mark or traffic event that was tapped.
class ZMKMapPoi {
 public:
  std::string text;
  CLLocationCoordinate2D pt;
};

// Every method is optional: the map view sends one only when responds()
// answers true for it.
class ZMKMapViewDelegate {
 public:
  enum Selector {
    kMapViewDidFinishLoading,
    kOnDrawMapFrame,
    kRegionWillChangeAnimated,
    kRegionDidChangeAnimated,
    kViewForAnnotation,
    kDidAddAnnotationViews,
    kDidSelectAnnotationView,
    kDidDeselectAnnotationView,
    kDidChangeDragState,
    kAnnotationViewForBubble,
    kViewForOverlay,
    kDidAddOverlayViews,
    kOnClickedMapPoi,
    kOnClickedMapBlank,
    kOnDoubleClick,
    kOnLongClick,
    kMapStatusDidChanged,
  };
  virtual ~ZMKMapViewDelegate() = default;
  virtual bool responds(Selector) const { return false; }

  virtual void mapViewDidFinishLoading(ZMKMapView*) {}
  virtual void onDrawMapFrame(ZMKMapView*, const std::shared_ptr<ZMKMapStatus>&) {}
  virtual void regionWillChangeAnimated(ZMKMapView*, bool) {}
  virtual void regionDidChangeAnimated(ZMKMapView*, bool) {}
  virtual std::shared_ptr<ZMKAnnotationView> viewForAnnotation(ZMKMapView*, const std::shared_ptr<ZMKAnnotation>&) {
    return nullptr;
  }
  virtual void didAddAnnotationViews(ZMKMapView*, const std::vector<std::shared_ptr<ZMKAnnotationView>>&) {}
  virtual void didSelectAnnotationView(ZMKMapView*, const std::shared_ptr<ZMKAnnotationView>&) {}
  virtual void didDeselectAnnotationView(ZMKMapView*, const std::shared_ptr<ZMKAnnotationView>&) {}
  virtual void annotationViewDidChangeDragState(ZMKMapView*, const std::shared_ptr<ZMKAnnotationView>&, int newState,
                                                int oldState) {
    (void)newState, (void)oldState;
  }
  virtual void annotationViewForBubble(ZMKMapView*, const std::shared_ptr<ZMKAnnotationView>&) {}
  virtual std::shared_ptr<ZMKOverlayView> viewForOverlay(ZMKMapView*, const std::shared_ptr<ZMKOverlay>&) {
    return nullptr;
  }
  virtual void didAddOverlayViews(ZMKMapView*, const std::vector<std::shared_ptr<ZMKOverlayView>>&) {}
  virtual void onClickedMapPoi(ZMKMapView*, const std::shared_ptr<ZMKMapPoi>&) {}
  virtual void onClickedMapBlank(ZMKMapView*, CLLocationCoordinate2D) {}
  // Spelt with a lower-case v, as the protocol has it.
  virtual void mapviewOnDoubleClick(ZMKMapView*, CLLocationCoordinate2D) {}
  virtual void mapviewOnLongClick(ZMKMapView*, CLLocationCoordinate2D) {}
  virtual void mapStatusDidChanged(ZMKMapView*) {}
};

class ZMKMapView : public UIView, public MapViewDelegate {
 public:
  // initWithFrame: an empty frame becomes (0, 0, 2, 2).
  static std::shared_ptr<ZMKMapView> create(const CGRect& frame);
  // initWithCoder: the archived rect and type are not taken over.
  static std::shared_ptr<ZMKMapView> createWithCoder(const NSCoder& coder);
  ~ZMKMapView() override;

  // "MapRect": the visible map rect as four little-endian doubles;
  // "MapType": the map type.
  void encodeWithCoder(NSCoder& coder) const;

  // ---- life cycle, called by the host screen ----
  void viewWillAppear();
  void viewWillDisappear();
  // The whole package to the background and back.
  static void willBackGround();
  static void didForeGround();

  void setFrame(const CGRect& frame);
  bool adjustMapWindowWithFrame(const CGRect& frame);
  void didMoveToWindow() override;
  void deviceOrientationChange();

  // ---- map type and layers ----
  uint64_t mapType() const { return _mapType; }
  void setMapType(uint64_t type);
  bool isBuildingsEnabled() const { return isBuildingEnabled; }
  void setBuildingsEnabled(bool on);
  bool isTrafficEnabled() const { return isTrafficEnabled_; }
  void setTrafficEnabled(bool on);
  bool isZervaHeatMapEnabled() const { return isHotMapEnabled; }
  void setZervaHeatMapEnabled(bool on);
  bool isSurpportZervaHeatMap() const;

  // ---- regions and conversions ----
  ZMKRegion region() const;
  void setRegion(const ZMKRegion& region, bool animated = false);
  ZMKRegion regionThatFits(const ZMKRegion& region) const;
  ZMKMapRect visibleMapRect() const;
  void setVisibleMapRect(const ZMKMapRect& rect, bool animated = false);
  void setVisibleMapRect(const ZMKMapRect& rect, const UIEdgeInsets& insets, bool animated);
  ZMKMapRect mapRectThatFits(const ZMKMapRect& rect) const;
  ZMKMapRect mapRectThatFits(const ZMKMapRect& rect, const UIEdgeInsets& insets) const;
  // A null view means the map view itself.
  CLLocationCoordinate2D convertPointToCoordinate(CGPoint point, const UIView* fromView) const;
  CGPoint convertCoordinateToPoint(CLLocationCoordinate2D coordinate, const UIView* toView) const;
  ZMKMapRect convertRectToMapRect(const CGRect& rect, const UIView* fromView) const;
  CGRect convertMapRectToRect(const ZMKMapRect& rect, const UIView* toView) const;
  ZMKRegion convertRectToRegion(const CGRect& rect, const UIView* fromView) const;
  CGRect convertRegionToRect(const ZMKRegion& region, const UIView* toView) const;

  // ---- status ----
  ZMMapStatus getIntenalMapStatus() const;
  std::shared_ptr<ZMKMapStatus> getMapStatus() const;
  void setMapStatus(const std::shared_ptr<ZMKMapStatus>& status, bool animated = false, int animationTimeMs = 300);
  CLLocationCoordinate2D centerCoordinate() const;
  void setCenterCoordinate(CLLocationCoordinate2D coordinate, bool animated = false);
  float zoomLevel() const;
  void setZoomLevel(float level);
  float minZoomLevel() const { return _minZoomLevel; }
  float maxZoomLevel() const { return _maxZoomLevel; }
  void setMinZoomLevel(float level);
  void setMaxZoomLevel(float level);
  bool zoomIn();
  bool zoomOut();
  int rotation() const;
  void setRotation(int degrees);
  int overlooking() const;
  void setOverlooking(int degrees);
  void setMapCenterToScreenPt(CGPoint point);
  bool isChangeWithTouchPointCenterEnabled() const { return isChangeWithTouchPointCenterEnabled_; }
  void setChangeWithTouchPointCenterEnabled(bool on);

  // ---- gestures ----
  bool isZoomEnabled() const { return isZoomEnabled_; }
  void setZoomEnabled(bool on);
  bool isZoomEnabledWithTap() const { return isZoomEnabledWithTap_; }
  void setZoomEnabledWithTap(bool on);
  bool isOverlookEnabled() const { return isOverlookEnabled_; }
  void setOverlookEnabled(bool on);
  bool isRotateEnabled() const { return isRotateEnabled_; }
  void setRotateEnabled(bool on);
  bool isScrollEnabled() const { return isMoveEnabled; }
  void setScrollEnabled(bool on);

  std::shared_ptr<ZMKMapViewDelegate> delegate() const { return _delegate.lock(); }
  void setDelegate(const std::shared_ptr<ZMKMapViewDelegate>& d) { _delegate = d; }

  // ---- the engine host's callbacks ----
  bool responds(MapViewDelegate::Selector selector) const override;
  void onDrawFrame() override;
  void animationStatus(bool started, bool animated) override;
  void onMapLoadFinish(MapView* view) override;
  bool isProcessDoubleClickSelf() override;
  void onProcessDoubleClickSelf(CGPoint point) override;
  void onSingleTapAtPoint(MapView* view, CGPoint point) override;
  void onDoubleTapAtPoint(MapView* view, CGPoint point) override;
  void onTwoFingerTapAtPoint(MapView* view, CGPoint point) override;
  void onLongTouchMapPress(CGPoint point) override;
  void onTouchMapBegan() override;
  void onTouchMapMoved() override;
  void onTouchMapEnd() override;
  void onDoubleTouchBegan() override {}
  void onDoubleTouchMoved() override;
  void onDoubleTouchEnd() override;
  void onClickMapMark(MapView* view, const std::shared_ptr<ZMGeoElement>& geo) override;
  void onClickMapBlank(MapView* view, CGPoint point) override;
  void delegateOnMapStatusDidChanged(MapView* view) override;
  void onHeatMapNeedClean(MapView* view) override;

  // The movement bracket and the tap events.
  void delegateRegionWillChangeAnimated(bool animated);
  void delegateRegionDidChangeAnimated(bool animated);
  void delegateOnClickedMapPoi(const std::shared_ptr<ZMKMapPoi>& poi);
  void delegateOnClickedMapBlank(CLLocationCoordinate2D coordinate);

  // ---- heat map (ZMKMapViewHeatMap.cpp) ----
  // Checks the heat map and, when it passes, starts its data build.
  void addHeatMap(const std::shared_ptr<ZMKHeatMap>& heatMap);
  void removeHeatMap();
  // Logs and answers false on a bad radius, gradient, opacity or empty
  // data; drops bad nodes from the caller's data and hands the service a
  // copy in map units.
  bool checkInputValid(const std::shared_ptr<ZMKHeatMap>& heatMap);
  // Any service's notice: a tile or a build is ready.
  void updateHeatMapLayer(const Notification& notification);
  const std::shared_ptr<ZMHeatMapOverlay>& heatMapOverlay() const { return _heatMapOverlay; }
  // ---- end heat map ----

  // ---- what the rest of the package and tests reach ----
  const std::shared_ptr<MapView>& engineHost() const { return m_mapView; }
  const std::shared_ptr<TapDetectingView>& tapDectectView() const { return _tapDectectView; }
  const std::shared_ptr<UIView>& viewContainer() const { return _viewContainer; }
  const std::shared_ptr<UIImageView>& logoView() const { return _logoView; }
  const std::shared_ptr<GroundOverlay>& groundOverlay() const { return _groundOverlay; }
  bool isMoving() const { return isMove; }
  const ZMMapStatus& savedStatus() const { return _status; }
  CGPoint centerPixel() const { return CGPointMake(mCenterPixelX, mCenterPixelY); }
  CGPoint m_contentOffset;
  CGSize m_contentSize;
  // The lock that serialises making engine hosts (tests hold it to see a
  // view made without one).
  static std::mutex& setupLock();

 private:
  ZMKMapView() = default;
  void initSubView(const CGRect& frame);
  void initMapView();
  void uninitMapView();
  void initLogoIcon();
  void registerNotification();
  void unRegisterNotification();
  void onNotificationMainMapPaint(const Notification& n);
  // Hooks of the annotation, overlay, location and compass passes.
  void checkAnnotationViews() {}
  void checkOverlayViews() {}
  void clearPaopao() {}
  void moveToCancelCompass() {}
  // The engine host's status with one part changed, animated.
  void applyStatus(const ZMMapStatus& status, bool animated);
  bool ownHost(const MapView* view) const { return view && view == m_mapView.get(); }
  std::shared_ptr<MapViewDelegate> selfAsHostDelegate();

  std::shared_ptr<MapView> m_mapView;
  uint64_t _staticMapType = 1;
  bool isBuildingEnabled = false;
  bool isTrafficEnabled_ = false;
  bool isHotMapEnabled = false;
  bool isZoomEnabled_ = true;
  bool isZoomEnabledWithTap_ = true;
  bool isOverlookEnabled_ = true;
  bool isRotateEnabled_ = true;
  bool isMoveEnabled = true;
  bool isChangeWithTouchPointCenterEnabled_ = false;
  bool _isSelectedAnnotationViewFront = false;
  ZMMapStatus _status;
  uint64_t _mapType = 1;
  CGRect viewRect;
  std::shared_ptr<UIImageView> _logoView;
  bool isMove = false;
  bool isSingleTapOnly = false;
  bool m_bNotificationRegisted = false;
  std::shared_ptr<TapDetectingView> _tapDectectView;
  std::shared_ptr<UIView> _viewContainer;
  bool isPaoPaoViewShow = false;
  float mCenterPixelX = -100000.0f;
  float mCenterPixelY = -100000.0f;
  bool isCenterPtReverted = false;
  bool isCompassExist = false;
  std::shared_ptr<GroundOverlay> _groundOverlay;
  std::shared_ptr<ZMHeatMapOverlay> _heatMapOverlay;  // heat map
  float _minZoomLevel = 3.0f;
  float _maxZoomLevel = 19.0f;
  std::weak_ptr<ZMKMapViewDelegate> _delegate;
};
