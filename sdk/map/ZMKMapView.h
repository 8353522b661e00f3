#pragma once
// The public map view an app places in its screens. It owns one engine host
// (MapView: the GL map, the touch view and the container view) and turns
// the host's callbacks into the app delegate's events. Every movement of
// the map reaches the delegate bracketed by exactly one region-will-change
// and one region-did-change (isMove records the bracket is open).
//
// Threads: everything runs on the main thread. The paint notice
// ("ZMKNotificationMainMapPaint") may be posted from any thread; the frame
// work then runs on the main thread while the poster waits, or until the
// view goes (its release on the main thread never waits for the poster).
//
// Ownership: made by create() and owned by the screen that shows it; the
// engine host keeps only a weak reference to it as its delegate. The app's
// delegate is held weakly.
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <string>
#include <vector>

#include "platform/foundation/NSCoder.h"
#include "platform/ui/UIControl.h"
#include "platform/ui/UITableView.h"
#include "sdk/map/MapView.h"
#include "sdk/map/ZMKActionPaopaoView.h"
#include "sdk/map/ZMKAnnotation.h"
#include "sdk/map/ZMKAnnotationView.h"
#include "sdk/map/ZMKGeometry.h"
#include "sdk/map/ZMKMapStatus.h"
#include "sdk/overlays/ZMKOverlayView.h"

class ZMKMapView;
class ZMKAnnotation;
class ZMKAnnotationView;
class ZMKOverlay;
class ZMKOverlayView;
class GroundOverlay;
class ZMKUserLocation;
class ZMKUserLocationInternal;
class LocationView;
class SingleCircleView;
struct ZMKLocationViewDisplayParam;
class BaseMapScaleView;
class CompassOverlay;
class UIImage;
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

class ZMKMapView : public UIView, public MapViewDelegate, public ZMKActionPaopaoViewDelegate, public ZMKBaseView {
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
  CLLocationCoordinate2D convertPointToCoordinate(CGPoint point, const UIView* fromView) const override;
  CGPoint convertCoordinateToPoint(CLLocationCoordinate2D coordinate, const UIView* toView) const override;
  ZMKMapRect convertRectToMapRect(const CGRect& rect, const UIView* fromView) const override;
  CGRect convertMapRectToRect(const ZMKMapRect& rect, const UIView* toView) const override;
  ZMKRegion convertRectToRegion(const CGRect& rect, const UIView* fromView) const override;
  CGRect convertRegionToRect(const ZMKRegion& region, const UIView* toView) const;

  // ---- status ----
  ZMMapStatus getIntenalMapStatus() const override;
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

  // ---- annotations (ZMKMapViewAnnotations.cpp) ----
  // An annotation added twice is listed twice; its view is filed once,
  // under its annotation key. Adding lays the new views out before it
  // returns.
  void addAnnotation(const std::shared_ptr<ZMKAnnotation>& annotation);
  void addAnnotations(const std::vector<std::shared_ptr<ZMKAnnotation>>& annotations);
  // Every entry of the annotation goes; its view is kept for reuse under
  // its reuse identifier.
  void removeAnnotation(const std::shared_ptr<ZMKAnnotation>& annotation);
  void removeAnnotations(const std::vector<std::shared_ptr<ZMKAnnotation>>& annotations);
  std::vector<std::shared_ptr<ZMKAnnotation>> annotations() const { return _annotations; }
  std::shared_ptr<ZMKAnnotationView> viewForAnnotation(const std::shared_ptr<ZMKAnnotation>& annotation) const;
  std::shared_ptr<ZMKAnnotationView> dequeueReusableAnnotationViewWithIdentifier(
      const std::optional<std::string>& identifier);
  // Always animated, whatever the flag says.
  void showAnnotations(const std::vector<std::shared_ptr<ZMKAnnotation>>& annotations, bool animated);
  bool isSelectedAnnotationViewFront() const { return _isSelectedAnnotationViewFront; }
  void setIsSelectedAnnotationViewFront(bool on) { _isSelectedAnnotationViewFront = on; }
  // Files the view and adds it to the engine host; the annotation is not listed.
  void addAnnotationView(const std::shared_ptr<ZMKAnnotation>& annotation,
                         const std::shared_ptr<ZMKAnnotationView>& view);
  void selectAnnotation(const std::shared_ptr<ZMKAnnotation>& annotation, bool animated);
  void deselectAnnotation(const std::shared_ptr<ZMKAnnotation>& annotation, bool animated);
  void selectAnnotationView(const std::shared_ptr<ZMKAnnotationView>& view, bool needClear, bool needNotify);
  void deselectAnnotationView(const std::shared_ptr<ZMKAnnotationView>& view);
  // A tap on a callout: the selected view goes to the delegate.
  void onMoreButtonClicked() override;
  // The per-frame pass: every annotation view placed, the selected one's
  // callout moved along.
  void checkAnnotationViews();
  void checkOverlayViews();
  // Deselects the first selected filed view (filing order) and returns it.
  std::shared_ptr<ZMKAnnotationView> clearPaopao();
  bool paoPaoViewShown() const { return isPaoPaoViewShow; }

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

  // ---- user location, tracking modes and the compass moves (ZMKMapViewLocation.cpp) ----
  // Modes: 0 none, 1 follow, 2 follow with heading (turned and tilted map,
  // heading mark); other values are stored but change no view.
  void updateLocationData(const std::shared_ptr<ZMKUserLocation>& userLocation);
  void setShowsUserLocation(bool show);
  bool showsUserLocation() const { return _showsUserLocation; }
  void setUserTrackingMode(int mode);
  int userTrackingMode() const { return _userTrackingMode; }
  // Null restores the defaults.
  void updateLocationViewWithParam(const ZMKLocationViewDisplayParam* param);
  // Empty name: the mode's default image.
  void updateLocationImageWithImg(const std::string& name, int mode);
  void updateLocationImageWithMode(int mode);
  bool isUserLocationVisible() const;
  // The per-frame pass of the marks (keepOrder: leave the subview order).
  void updateLocationPosition(bool keepOrder);
  void onUpdateMap();
  void onUpdateLocationHeading();
  void playCompassAnimation();
  void stopCompassAnimation();
  // Radians.
  void updateCenterImgRotate(float angle);
  void returnTo2D();
  void enterToCompass();
  void onClickCompass();
  // The user moved the map: tracking ends, north-up and flat at once.
  void moveToCancelCompass();
  const std::shared_ptr<ZMKUserLocationInternal>& userLocationAnnotation() const { return _userLocation; }
  const std::shared_ptr<LocationView>& locationView() const { return _locationView; }
  const std::shared_ptr<SingleCircleView>& accuracyCircleView() const { return _tmpCircleView; }
  const std::shared_ptr<UIImageView>& headingView() const { return _cellphone; }
  float locationTrueAngle() const { return fLoctionTrueAngle; }

 private:
  const ZMKLocationViewDisplayParam& displayParam();
  // The marks' steps of the screen's disappearing and appearing.
  void locationMarksWillDisappear();
  void locationMarksWillAppear();
  bool _showsUserLocation = false;
  int _userTrackingMode = 0;
  std::shared_ptr<ZMKUserLocationInternal> _userLocation;
  std::shared_ptr<LocationView> _locationView;
  std::shared_ptr<SingleCircleView> _tmpCircleView;
  std::shared_ptr<UIImageView> _cellphone;
  std::shared_ptr<ZMKLocationViewDisplayParam> _internalLocationViewDisplayParam;
  std::string _UserTrackingModeNoneLocationImg = "icon_center_point";
  std::string _UserTrackingModeFollowLocationImg = "znavi_icon_location_fixed";
  std::string _UserTrackingModeFollowWithHeadingLocationImg1 = "icon_cellphone";
  std::string _UserTrackingModeFollowWithHeadingLocationImg2 = "icon_cellphone2";
  float _fLastAngle = 0;
  float _fLastMapAngle = 0;
  float fLoctionTrueAngle = 0;
  uint32_t tStartFrom3DToCompass = 0;
  // ---- end of the user-location block ----

 public:
  // ---- scale bar, compass and snapshot (ZMKMapViewChrome.cpp) ----
  // The scale bar is made on the first YES; position calls before that are
  // ignored.
  void setShowMapScaleBar(bool show);
  bool showMapScaleBar() const;
  void setMapScaleBarPosition(CGPoint point);
  CGPoint mapScaleBarPosition() const;
  // The compass exists from the first appearance; (0, 0) before.
  void setCompassPosition(CGPoint point);
  CGPoint compassPosition() const;
  // The map as the user sees it (GL read-back with the views over it), at
  // the screen's scale; null for a view of no size or without a host.
  std::shared_ptr<UIImage> takeSnapshot();
  const std::shared_ptr<BaseMapScaleView>& scaleView() const { return _scaleView; }
  const std::shared_ptr<CompassOverlay>& compassOverlay() const { return _compassLay; }

 private:
  void chromeWillAppear();
  void chromeWillDisappear();
  void chromeTearDown();
  std::shared_ptr<CompassOverlay> _compassLay;
  std::shared_ptr<BaseMapScaleView> _scaleView;
  // ---- end of scale bar, compass and snapshot ----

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
  // Paint notices of other threads wait on it for the main thread's frame;
  // closed (on the main thread) before the observer goes, so none waits
  // for a main thread that waits for it. Main thread: made, closed.
  struct PaintGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
  };
  std::shared_ptr<PaintGate> paintGate_;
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

  // ---- annotations (ZMKMapViewAnnotations.cpp) ----
  // Views filed by annotation key (its number: no text to make and hash
  // per look-up), in filing order; a key filed again moves to the end.
  class AnnotationViewTable {
   public:
    std::shared_ptr<ZMKAnnotationView> find(int32_t key) const;
    void file(int32_t key, const std::shared_ptr<ZMKAnnotationView>& view);
    void remove(int32_t key);
    // Room for n more keys, so a large add does not rehash as it grows.
    void reserve(size_t more) { index_.reserve(index_.size() + more); }
    bool empty() const { return order_.empty(); }
    size_t size() const { return order_.size(); }
    // A snapshot in filing order.
    std::vector<std::shared_ptr<ZMKAnnotationView>> views() const;
    // The first or last selected view in filing order, without a snapshot
    // of 100,000 views; null when none is.
    std::shared_ptr<ZMKAnnotationView> firstSelected() const {
      for (const Entry& e : order_)
        if (e.second->isSelected()) return e.second;
      return nullptr;
    }
    std::shared_ptr<ZMKAnnotationView> lastSelected() const {
      for (auto it = order_.rbegin(); it != order_.rend(); ++it)
        if (it->second->isSelected()) return it->second;
      return nullptr;
    }
    // Bumped by every filing and removal.
    uint64_t version() const { return version_; }

   private:
    using Entry = std::pair<int32_t, std::shared_ptr<ZMKAnnotationView>>;
    std::list<Entry> order_;
    std::unordered_map<int32_t, std::list<Entry>::iterator> index_;
    uint64_t version_ = 0;
  };
  // What a coordinate's place on the map view follows from: the map's
  // status, the screen scale, and where the two views stand in the window.
  struct PlacingFrame {
    ZMMapStatus status;
    double scale = 0;
    const void* control = nullptr;
    CGAffineTransform self, map;
    bool operator==(const PlacingFrame& o) const;
  };
  PlacingFrame placingFrame(const ZMMapStatus& status) const;
  // What the last per-frame pass found at each place of the list: the view
  // filed under the annotation's key while the table stayed at that
  // version, and where its coordinate fell while the frame stayed the one
  // the pass ran under. The next pass takes from it what still holds.
  struct PlacedAnnotation {
    bool looked = false;  // the table was looked up for its view
    uint64_t hash = 0;
    ZMKAnnotationView* view = nullptr;
    uint64_t table = 0;
    CLLocationCoordinate2D coordinate;
    CGPoint point;
    // The view last placed, what it was placed by, and its tree stamp
    // right after (a view untouched since stands where it was put).
    const ZMKAnnotationView* placed = nullptr;
    uint64_t placedStamp = 0;
    CGPoint placedAt, placedOffset;
    float placedRotation = 0, placedOverlook = 0;
    bool placed3D = false;
  };
  // With memos, what the next pass would find for it (its place and view)
  // is appended there, while the placing frame is still the given one.
  void addAnnotationInternal(const std::shared_ptr<ZMKAnnotation>& annotation,
                             std::vector<PlacedAnnotation>* memos = nullptr, const PlacingFrame* batchFrame = nullptr);
  // With offMap the view is handed there instead of leaving its superview
  // (its caller takes many off at once).
  void removeAnnotationView(const std::shared_ptr<ZMKAnnotation>& annotation,
                            std::vector<std::shared_ptr<ZMKAnnotationView>>* offMap = nullptr);
  void updateMap();
  void updateAnnotationCoordinate(const std::shared_ptr<ZMKAnnotationView>& view);
  bool isAnnotationViewInScreen(const std::shared_ptr<ZMKAnnotation>& annotation, CGPoint* center) const;
  void setAnnotationViewFrame(const std::shared_ptr<ZMKAnnotationView>& view, CGPoint center);
  void setAnnotationViewFrame(const std::shared_ptr<ZMKAnnotationView>& view, CGPoint center, float rotation,
                              float overlook);
  // The filed view, or a new one (delegate's or default) filed and inserted
  // into the touch view in the stack at the annotation's first place in the
  // list (given by a caller that knows it, else looked up); a new one goes
  // to newViews when given.
  std::shared_ptr<ZMKAnnotationView> obtainAnnotationView(const std::shared_ptr<ZMKAnnotation>& annotation,
                                                          int32_t key,
                                                          std::vector<std::shared_ptr<ZMKAnnotationView>>* newViews,
                                                          std::optional<size_t> listIndex = std::nullopt);
  // Where in the touch view a new view of the annotation at list place k
  // goes so that annotation views stack in list order.
  size_t annotationStackIndex(size_t k, const ZMKAnnotationView* view) const;
  bool listed(const ZMKAnnotation* a) const { return _listedCount.count(a) > 0; }
  std::shared_ptr<ZMKAnnotationView> defaultAnnotationView(const std::shared_ptr<ZMKAnnotation>& annotation,
                                                           int32_t key) const;
  CGPoint calloutAnchor(const ZMKAnnotationView& view) const;
  // The view from a notification's "view", when it stands in this map view.
  std::shared_ptr<ZMKAnnotationView> ownAnnotationView(const Notification& n) const;
  void onNotificationUpdateAnnotationCoordinate(const Notification& n);
  void onNotificationUpdateAnnotationCenterOffset(const Notification& n);
  void onNotificationSelectAnnotationView(const Notification& n);
  std::shared_ptr<ZMKActionPaopaoViewDelegate> selfAsPaopaoDelegate();

  std::vector<std::shared_ptr<ZMKAnnotation>> _annotations;
  // Bumped by every change of _annotations (the per-frame pass checks it).
  uint64_t _annotationsVersion = 0;
  // How often each annotation stands in _annotations: whether one is listed
  // without a search of 100,000 entries.
  std::unordered_map<const ZMKAnnotation*, size_t> _listedCount;
  AnnotationViewTable _annotationViews;
  std::map<std::string, std::shared_ptr<ZMKAnnotationView>> _reuseAnnotationViews;
  std::vector<PlacedAnnotation> _placed;
  std::vector<std::shared_ptr<ZMKAnnotation>> _passList;  // storage for the pass's copy of the list
  PlacingFrame _placedFrame;
  bool _placedFrameValid = false;
  // ---- overlays and the ground bridge (ZMKMapViewOverlays.cpp) ----
 public:
  void addOverlay(const std::shared_ptr<ZMKOverlay>& overlay);
  void addOverlays(const std::vector<std::shared_ptr<ZMKOverlay>>& overlays);
  // An index past the count appends.
  void insertOverlay(const std::shared_ptr<ZMKOverlay>& overlay, uint64_t index);
  void insertOverlayAboveOverlay(const std::shared_ptr<ZMKOverlay>& overlay, const std::shared_ptr<ZMKOverlay>& sibling);
  void insertOverlayBelowOverlay(const std::shared_ptr<ZMKOverlay>& overlay, const std::shared_ptr<ZMKOverlay>& sibling);
  void exchangeOverlayAtIndex(uint64_t index1, uint64_t index2);
  void removeOverlay(const std::shared_ptr<ZMKOverlay>& overlay);
  void removeOverlays(const std::vector<std::shared_ptr<ZMKOverlay>>& overlays);
  std::vector<std::shared_ptr<ZMKOverlay>> overlays() const { return _overlays; }
  // Null while the overlay lies outside the visible map rect.
  std::shared_ptr<ZMKOverlayView> viewForOverlay(const std::shared_ptr<ZMKOverlay>& overlay) const;
  // The ground layer's side of ground overlays.
  void addGround(const std::shared_ptr<ZMKOverlayView>& view);
  void reAddGround(const std::shared_ptr<ZMKOverlayView>& view);
  void updateGround(const Notification& notification);
  void removeGround(int identifier);

 private:
  void removeSingleOverlayForArray(const std::shared_ptr<ZMKOverlay>& overlay);
  void removeOverlayView(const std::shared_ptr<ZMKOverlay>& overlay);
  void setOverlayViewFrame(const std::shared_ptr<ZMKOverlayView>& view, const ZMKMapRect& rect);
  void overlayRedrawRequest();
  std::shared_ptr<ZMKBaseView> selfAsBaseView();
  std::vector<std::shared_ptr<ZMKOverlay>> _overlays;
  std::map<std::string, std::shared_ptr<ZMKOverlayView>> _overlayViews;
};
