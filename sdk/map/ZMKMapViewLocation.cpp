// The map view's side of the user's location: the marks (position mark,
// accuracy circle, heading mark), the three tracking modes, following the
// position and heading, the compass animation and the returns to the flat,
// north-up map. Main thread only; the per-frame pass runs in the frame hook.
#include <algorithm>
#include <cmath>

#include "engine/map/core/geometry/CoordSystems.h"
#include "engine/vi/vos/VSaturate.h"
#include "engine/vi/vos/VTypes.h"
#include "platform/ui/CALayer.h"
#include "platform/ui/UIImage.h"
#include "sdk/location/ZMKLocationService.h"
#include "sdk/map/LocationView.h"
#include "sdk/map/TapDetectingView.h"
#include "sdk/map/ZMKMapView.h"
#include "sdk/util/BundleUtil.h"

namespace {

// Tag of the direction wheel inside the heading mark, used to find it again by tag.
constexpr int kWheelTag = 1024;

UIImageRef PackageImage(const std::string& name) { return BundleUtil::getImageSource(name); }

// Names whose image fails to load are skipped, so the animation may get two frames, one or none.
std::vector<UIImageRef> LoadedImages(const std::string& a, const std::string& b) {
  std::vector<UIImageRef> out;
  for (const std::string* n : {&a, &b})
    if (UIImageRef img = PackageImage(*n)) out.push_back(img);
  return out;
}

_zerva_vi::_VDPoint MercatorOf(const ZMKUserLocationInternal* u) {
  // A missing record reads as latitude and longitude 0, 0.
  const CLLocationCoordinate2D c = u ? u->coordinate() : CLLocationCoordinate2D{0, 0};
  return _zerva_vi::LLToMercator(_zerva_vi::_VDPoint{c.longitude, c.latitude});
}

// How many points of the flat map (the scale of the row through the map
// centre, which a tilt does not shrink) cover `metres` on the ground at
// `at`; 0 when the view cannot tell.
double GroundMetresToPoints(MapView& host, double metres, CLLocationCoordinate2D at) {
  const _zerva_vi::_VDPoint u = _zerva_vi::LLToMercator(_zerva_vi::_VDPoint{at.longitude, at.latitude});
  constexpr double kSpan = 1000;  // map units
  // The ground distance that 1000 map units cover at this point, e.g. 800 metres.
  const double groundMetres = _zerva_vi::GetDistanceByMercator(u.x, u.y, u.x + kSpan, u.y);
  const CGPoint c = host.geoPointToScrpt(host.getMapStatus().ptCenter);
  // Wide, so that whole pixels of the screen-to-map conversion do not count.
  const double wide = 1000;
  const ZMPoint a = host.scrPtToGeoPoint(c), b = host.scrPtToGeoPoint(CGPointMake(c.x + wide, c.y));
  if (c.x == MapView::kNoPoint || a.x == MapView::kNoPoint || b.x == MapView::kNoPoint || !(groundMetres > 0)) return 0;
  // Map units per screen point along the centre row; 2000 units over 1000 points gives 2.
  const double unitsPerPoint = std::hypot(b.x - a.x, b.y - a.y) / wide;
  // With 800 metres per 1000 units and 2 units per point, 100 metres gives 100 × 1.25 / 2 = 62.5
  // points.
  return unitsPerPoint > 0 ? metres * (kSpan / groundMetres) / unitsPerPoint : 0;
}

}  // namespace

// Made with default values on first use; later calls return the same record.
const ZMKLocationViewDisplayParam& ZMKMapView::displayParam() {
  if (!_internalLocationViewDisplayParam)
    _internalLocationViewDisplayParam = std::make_shared<ZMKLocationViewDisplayParam>();
  return *_internalLocationViewDisplayParam;
}

void ZMKMapView::locationMarksWillDisappear() {
  if (_cellphone) _cellphone->removeFromSuperview();
  // The circle is dropped only when a SingleCircleView is actually among the tap view's subviews.
  const bool circleShown =
      _tapDectectView && std::any_of(_tapDectectView->subviews().begin(), _tapDectectView->subviews().end(),
                                     [](const std::shared_ptr<UIView>& v) { return dynamic_cast<SingleCircleView*>(v.get()); });
  if (circleShown) {
    if (_tmpCircleView) _tmpCircleView->removeFromSuperview();
    _tmpCircleView.reset();
  }
  if (_locationView) {
    _locationView->removeFromSuperview();
    // Deselected before release, so no callout stays tied to a freed view.
    if (_locationView->isSelected() && _userLocation) deselectAnnotation(_userLocation, false);
    // Released: the next pass after appearing makes and files a new one.
    if (_userLocation) {
      const int32_t key = ZMKAnnotationKeyNumber(*_userLocation);
      // Unfiled only if the key still maps to this same view; another view filed under the key is
      // kept.
      if (_annotationViews.find(key) == _locationView) _annotationViews.remove(key);
    }
    _locationView.reset();
  }
}

void ZMKMapView::locationMarksWillAppear() {
  if (_cellphone && _tapDectectView) _tapDectectView->addSubview(_cellphone);
}

void ZMKMapView::updateLocationData(const std::shared_ptr<ZMKUserLocation>& userLocation) {
  // The record is made even for a null argument, so later passes always have one to read.
  if (!_userLocation) _userLocation = std::make_shared<ZMKUserLocationInternal>();
  if (!userLocation) return;
  _userLocation->setLocation(userLocation->location());
  _userLocation->setHeading(userLocation->heading());
  // The record's empty texts are its nil ones.
  auto text = [](const std::string& t) { return t.empty() ? std::nullopt : std::optional<std::string>(t); };
  _userLocation->setTitle(text(userLocation->title()));
  _userLocation->setSubtitle(text(userLocation->subtitle()));
  _userLocation->setIsUpdating(userLocation->isUpdating());
  // The map follows the new position first, then the marks turn to the new heading.
  onUpdateMap();
  onUpdateLocationHeading();
}

void ZMKMapView::setShowsUserLocation(bool show) {
  // Repeating the current value does nothing, which also makes the hide/show pairs elsewhere
  // no-ops when the marks were already hidden.
  if (show == _showsUserLocation) return;
  // Mode 2 shows only the heading mark, modes 0 and 1 only the location view; any other mode value
  // touches neither.
  if (_userTrackingMode == 2) {
    if (_cellphone) _cellphone->setHidden(!show);
    if (_locationView) _locationView->setHidden(true);
  } else if (_userTrackingMode == 0 || _userTrackingMode == 1) {
    if (_locationView) _locationView->setHidden(!show);
    if (_cellphone) _cellphone->setHidden(true);
  }
  if (!show) {
    const int32_t key = _userLocation ? ZMKAnnotationKeyNumber(*_userLocation) : 0;
    // The user's mark is filed like an annotation view; if selected, its callout is cleared before
    // it is unfiled and removed.
    if (std::shared_ptr<ZMKAnnotationView> filed = _userLocation ? _annotationViews.find(key) : nullptr) {
      if (filed->isSelected()) {
        clearPaopao();
        filed->setSelected(false);
      }
      _annotationViews.remove(key);
      filed->removeFromSuperview();
    }
    if (_tmpCircleView) _tmpCircleView->removeFromSuperview();
    _tmpCircleView.reset();
    // Hiding in modes 0 and 1 also flattens the map back to north-up.
    if (_userTrackingMode == 0 || _userTrackingMode == 1) returnTo2D();
  }
  _showsUserLocation = show;
}

void ZMKMapView::setUserTrackingMode(int mode) {
  if (mode == _userTrackingMode) return;
  // An out-of-range mode is stored as given, with no change to marks or map.
  if (mode < 0 || mode > 2) {
    _userTrackingMode = mode;
    return;
  }
  const bool s = _showsUserLocation;
  // Marks are hidden across the change and shown again with the saved flag s, so the old mode's
  // marks never show in the new mode.
  setShowsUserLocation(false);
  // The mode is stored before the display comes back, so that the new
  // mode's marks show at once.
  if (mode == 2) {
    if (_locationView) _locationView->setImage(nullptr);
    if (_cellphone) {
      _cellphone->setAnimationImages(
          LoadedImages(_UserTrackingModeFollowWithHeadingLocationImg1, _UserTrackingModeFollowWithHeadingLocationImg2));
      _cellphone->setHidden(!s);
    }
    if (_locationView) {
      _locationView->setEnabled3D(false);
      _locationView->setHidden(true);
    }
    // Starts the one-second wait during which onUpdateLocationHeading does not turn the map or
    // wheel.
    tStartFrom3DToCompass = _zerva_vi::GetTickCount();
    _userTrackingMode = mode;
    setShowsUserLocation(s);
    playCompassAnimation();
    // Tilts the map 45 degrees and turns it to the last heading over 1200 ms.
    enterToCompass();
    return;
  }
  updateLocationImageWithMode(mode);
  if (_locationView) {
    // Only mode 0 lets the mark tilt with the map; mode 1 gets its tilt from
    // updateLocationPosition.
    _locationView->setEnabled3D(mode == 0);
    _locationView->setHidden(!s);
  }
  if (mode == 1 && _cellphone) _cellphone->setHidden(true);
  // Stops the heading mark's animation and hides it, then flattens the map for modes 0 and 1.
  stopCompassAnimation();
  returnTo2D();
  if (_locationView) _locationView->setNeedsDisplay();
  _userTrackingMode = mode;
  setShowsUserLocation(s);
  if (mode == 0 && _cellphone) _cellphone->setHidden(true);
}

void ZMKMapView::updateLocationViewWithParam(const ZMKLocationViewDisplayParam* param) {
  // Ensures the record exists before it is overwritten; a null param resets it to defaults.
  displayParam();
  *_internalLocationViewDisplayParam = param ? *param : ZMKLocationViewDisplayParam();
  const std::string name = _internalLocationViewDisplayParam->locationViewImgName;
  // The one name is applied to all three modes; an empty name puts back the built-in images.
  for (int mode = 0; mode <= 2; ++mode) updateLocationImageWithImg(name, mode);
}

void ZMKMapView::updateLocationImageWithImg(const std::string& name, int mode) {
  if (mode == 2) {
    // Both frames take the same given name, so a custom image shows as a still picture.
    _UserTrackingModeFollowWithHeadingLocationImg1 = name.empty() ? "icon_cellphone" : name;
    _UserTrackingModeFollowWithHeadingLocationImg2 = name.empty() ? "icon_cellphone2" : name;
    // For other modes the names are only stored and used at the next switch into mode 2.
    if (_userTrackingMode != 2) return;
    if (_cellphone) _cellphone->stopAnimating();
    const bool s = _showsUserLocation;
    setShowsUserLocation(false);
    if (_cellphone)
      _cellphone->setAnimationImages(
          LoadedImages(_UserTrackingModeFollowWithHeadingLocationImg1, _UserTrackingModeFollowWithHeadingLocationImg2));
    setShowsUserLocation(s);
    if (_cellphone) {
      _cellphone->setNeedsDisplay();
      _cellphone->startAnimating();
    }
  } else if (mode == 1 || mode == 0) {
    std::string& stored = mode == 1 ? _UserTrackingModeFollowLocationImg : _UserTrackingModeNoneLocationImg;
    stored = name.empty() ? (mode == 1 ? "znavi_icon_location_fixed" : "icon_center_point") : name;
    // Only the mode in use redraws now; the others just keep the name.
    if (_userTrackingMode != mode) return;
    // While hidden, the hide/show cycle would do nothing, so the image is swapped directly.
    if (mode == 0 && !_showsUserLocation) {
      if (_locationView) _locationView->setImage(PackageImage(stored));
      return;
    }
    const bool s = _showsUserLocation;
    // The image swap happens while the marks are hidden, then the saved visibility is put back.
    setShowsUserLocation(false);
    if (_locationView) _locationView->setImage(PackageImage(stored));
    setShowsUserLocation(s);
    if (_locationView) _locationView->setNeedsDisplay();
  }
}

void ZMKMapView::updateLocationImageWithMode(int mode) {
  if (!_locationView) return;
  if (mode == 0)
    _locationView->setImage(PackageImage(_UserTrackingModeNoneLocationImg));
  else if (mode == 1)
    _locationView->setImage(PackageImage(_UserTrackingModeFollowLocationImg));
  else if (mode == 2)
    _locationView->setImage(nullptr);
}

bool ZMKMapView::isUserLocationVisible() const {
  // False while the location is still updating or before any fix.
  if (!_showsUserLocation || !_userLocation || _userLocation->isUpdating() || !_userLocation->location()) return false;
  const ZMKMapPoint p = CoordinateToMapPoint(_userLocation->coordinate());
  return MapRectContainsMapPoint(visibleMapRect(), p);
}

// keepOrder true skips re-stacking the subviews; onUpdateMap passes true.
void ZMKMapView::updateLocationPosition(bool keepOrder) {
  if (!_userLocation || !_tapDectectView) return;
  const ZMMapStatus st = getIntenalMapStatus();
  const float r = float(st.fRotation), o = float(st.fOverlooking);
  const CGPoint p = convertCoordinateToPoint(_userLocation->coordinate(), nullptr);
  const ZMKLocationViewDisplayParam& param = displayParam();
  const double ox = param.locationViewOffsetX, oy = param.locationViewOffsetY;

  // The circle is the accuracy's radius in metres on the ground at the
  // user's latitude, at the map's scale.
  const double a = _userLocation->location() ? _userLocation->location()->horizontalAccuracy : 0;
  const double d0 = m_mapView ? GroundMetresToPoints(*m_mapView, 2 * a, _userLocation->coordinate()) : 0;
  // The cap means 450 points becomes 300; smaller sizes are saturated into int.
  const int diameter = d0 > 300 ? 300 : _zerva_vi::SaturateCast<int>(d0);
  // Truncated origin: with p at (100.6, 50) and diameter 40 the origin is (80, 30). The centre is
  // set again below.
  const CGRect circleFrame = CGRectMake(std::trunc(p.x - 0.5 * diameter), std::trunc(p.y - 0.5 * diameter),
                                        diameter, diameter);
  if (!_tmpCircleView) {
    _tmpCircleView = std::make_shared<SingleCircleView>(circleFrame);
    // Index 0 keeps the circle under the other marks.
    _tapDectectView->insertSubview(_tmpCircleView, 0);
  }
  // Reset to identity before the frame is set, then tilted again by update3DView with the map's
  // rotation and overlook.
  _tmpCircleView->setTransform3D(CATransform3DIdentity);
  _tmpCircleView->setFrame(circleFrame);
  _tmpCircleView->setNeedsDisplay();
  _tmpCircleView->update3DView(r, o);
  _tmpCircleView->setHidden(!param.isAccuracyCircleShow);

  // Created again after locationMarksWillDisappear released it, with the image of the current
  // mode.
  if (!_locationView) {
    _locationView = LocationView::create(_userLocation, std::nullopt);
    _locationView->setMapView(std::static_pointer_cast<ZMKMapView>(shared_from_this()));
    updateLocationImageWithMode(_userTrackingMode);
  }
  // Added again on each pass, at index 1 while a callout is showing.
  if (isPaoPaoViewShow)
    _tapDectectView->insertSubview(_locationView, 1);
  else
    _tapDectectView->addSubview(_locationView);

  // Circle at the back, location view above it, heading mark on top.
  auto order = [this] {
    _tapDectectView->sendSubviewToBack(_tmpCircleView.get());
    _tapDectectView->bringSubviewToFront(_locationView.get());
    if (_cellphone) _tapDectectView->bringSubviewToFront(_cellphone.get());
  };
  if (!keepOrder) order();
  // Filed like any annotation view, so that selection, callouts and
  // clearPaopao treat it alike.
  _annotationViews.file(ZMKAnnotationKeyNumber(*_userLocation), _locationView);

  const CGPoint at = CGPointMake(p.x + ox, p.y + oy);
  if (_userTrackingMode == 0 || _userTrackingMode == 1) {
    if (_userTrackingMode == 0) {
      _locationView->update3DView(r, o);
    } else if (std::fabs(o) >= 0.000001f) {
      CATransform3D t = CATransform3DIdentity;
      t = CATransform3DRotate(t, float(double(o) * M_PI / -180.0), 1, 0, 0);
      t = CATransform3DRotate(t, 0, 0, 1, 0);
      t = CATransform3DRotate(t, fLoctionTrueAngle, 0, 0, 1);
      _locationView->setTransform3D(t);
    }
    _locationView->setCenter(at);
    // The circle's centre matches the mark's, undoing the truncated origin above.
    _tmpCircleView->setCenter(_locationView->center());
  } else if (_userTrackingMode == 2) {
    if (_cellphone) _cellphone->setCenter(at);
    // In mode 2 the circle follows the heading mark, or the offset point when there is none.
    _tmpCircleView->setCenter(_cellphone ? _cellphone->center() : at);
  }
  // Its callout follows it.
  if (_locationView->isSelected()) selectAnnotationView(_locationView, false, false);
  // Ordered both before and after the reselect, so the final stacking holds.
  if (!keepOrder) order();
}

void ZMKMapView::onUpdateMap() {
  if (!_showsUserLocation) return;
  ZMMapStatus st = getIntenalMapStatus();
  // Without a position there is nothing to follow (the map would jump to 0, 0).
  const bool located = _userLocation && _userLocation->location();
  // Modes 1 and 2 recentre on the user, but not while another map animation is running, so that
  // animation is not cut off.
  if ((_userTrackingMode == 1 || _userTrackingMode == 2) && m_mapView && located && !m_mapView->animationIsRunning()) {
    const _zerva_vi::_VDPoint mc = MercatorOf(_userLocation.get());
    st.ptCenter = ZMPoint{mc.x, mc.y};
    // A 100 ms move to the user's Mercator point, keeping the current zoom, rotation and overlook.
    m_mapView->setMapStatus(st, true, 100);
  }
  if (_showsUserLocation) updateLocationPosition(true);
}

void ZMKMapView::onUpdateLocationHeading() {
  if (_userTrackingMode == 0 || !_userLocation || !_userLocation->heading()) return;
  ZMMapStatus st = getIntenalMapStatus();
  const CLHeading& heading = *_userLocation->heading();
  float h = float(heading.magneticHeading);
  // The true heading replaces the magnetic one only when it is valid and above zero.
  if (heading.headingAccuracy > 0 && heading.trueHeading > 0) h = float(heading.trueHeading);
  const float t = float(heading.trueHeading);
  const float d = std::fabs(_fLastAngle - h);
  if (_userTrackingMode == 2) {
    // In mode 2, changes under 1 degree are ignored.
    if (d < 1) return;
    const std::optional<CLLocation>& loc = _userLocation->location();
    // Above 10 m/s, the course over ground is used instead of the compass heading.
    if (loc && float(loc->speed) > 10) h = float(loc->course);
    // From where the move to the fix is going: set at once, the turn stops
    // that move.
    if (m_mapView) st = m_mapView->getTargetMapStatus();
    st.fRotation = h;
    // Rotates map and wheel only once a second has passed since entering mode 2.
    if (_zerva_vi::TickDiff(_zerva_vi::GetTickCount(), tStartFrom3DToCompass) > 1000) {
      if (m_mapView) m_mapView->setMapStatus(st, false);
      UIView* wheel = _cellphone ? _cellphone->viewWithTag(kWheelTag) : nullptr;
      if (wheel) {
        // Negative radians, so the wheel turns against the heading: 90 degrees gives -1.571.
        const double angle = double(h) * M_PI / -180.0;
        std::weak_ptr<UIView> weak = weak_from_this();
        UIView::animateWithDuration(
            0.3, [wheel, angle] { wheel->setTransform(CGAffineTransformMakeRotation(angle)); },
            [weak](bool) {
              // A weak reference, so a map view released during the 0.3 s animation is not kept
              // alive; the completion then does nothing.
              auto self = std::static_pointer_cast<ZMKMapView>(weak.lock());
              if (!self || !self->_tapDectectView) return;
              if (self->_tmpCircleView) self->_tapDectectView->sendSubviewToBack(self->_tmpCircleView.get());
              if (self->_cellphone) self->_tapDectectView->bringSubviewToFront(self->_cellphone.get());
            });
      }
    }
    return;
  }
  // A heading change of 6 degrees or more turns the mark by the heading minus the map's rotation:
  // heading 90, rotation 30 gives 60 degrees, about 1.047 radians.
  if (d >= 6) {
    _fLastAngle = h;
    const float m = float(st.fRotation);
    _fLastMapAngle = m;
    const float turn = m > 0 ? h - m : h;
    updateCenterImgRotate(turn / 180 * 3.1415927f);
  } else if (_fLastMapAngle != float(st.fRotation)) {
    _fLastMapAngle = float(st.fRotation);
    updateCenterImgRotate((t - float(st.fRotation)) / 180 * 3.1415927f);
  }
}

void ZMKMapView::playCompassAnimation() {
  if (!_tapDectectView) return;
  // The heading mark is built once, with the wheel centred in it: a 40 by 40 mark and a 60 by 60
  // wheel put the wheel's origin at (-10, -10).
  if (!_cellphone) {
    _cellphone = std::make_shared<UIImageView>();
    _cellphone->setAnimationImages(
        LoadedImages(_UserTrackingModeFollowWithHeadingLocationImg1, _UserTrackingModeFollowWithHeadingLocationImg2));
    _cellphone->sizeToFit();
    auto wheel = std::make_shared<UIImageView>(PackageImage("direction_wheel"));
    wheel->setTag(kWheelTag);
    wheel->sizeToFit();
    const CGSize mark = _cellphone->bounds().size, w = wheel->bounds().size;
    wheel->setFrame(CGRectMake((mark.width - w.width) / 2, (mark.height - w.height) / 2, w.width, w.height));
    _cellphone->addSubview(wheel);
    _tapDectectView->addSubview(_cellphone);
    // Without a user record the mark sits at the offset from (0, 0).
    const CGPoint p = _userLocation ? convertCoordinateToPoint(_userLocation->coordinate(), nullptr) : CGPointMake(0, 0);
    const ZMKLocationViewDisplayParam& param = displayParam();
    _cellphone->setCenter(CGPointMake(p.x + param.locationViewOffsetX, p.y + param.locationViewOffsetY));
  }
  // Visibility follows the show flag even though the frames always start.
  _cellphone->setHidden(!_showsUserLocation);
  _cellphone->setAnimationDuration(double(1.2f));
  _cellphone->startAnimating();

  auto tilt = CAKeyframeAnimation::animationWithKeyPath("transform");
  // Tilts from flat to 45 degrees about x over 1.2 s and stays at the end, because it is kept
  // forward and not removed.
  tilt->setValues({CAValue(CATransform3DMakeRotation(0, 1, 0, 0)), CAValue(CATransform3DMakeRotation(M_PI / 4, 1, 0, 0))});
  tilt->setDuration(1.2);
  tilt->setFillMode(kCAFillModeForwards);
  tilt->setRemovedOnCompletion(false);
  _cellphone->layer().addAnimation(tilt, "transform");
  _tapDectectView->bringSubviewToFront(_cellphone.get());
  // The same tilt under its own key, so the circle tilts with the mark.
  if (_tmpCircleView) _tmpCircleView->layer().addAnimation(tilt, "transform2");
}

void ZMKMapView::stopCompassAnimation() {
  if (!_cellphone) return;
  if (_cellphone->isAnimating()) {
    _cellphone->stopAnimating();
    // The wheel's rotation is cleared only when an animation was running.
    if (UIView* wheel = _cellphone->viewWithTag(kWheelTag)) wheel->setTransform(CGAffineTransformIdentity);
  }
  _cellphone->setHidden(true);
}

void ZMKMapView::updateCenterImgRotate(float angle) {
  // With rotation turned off the stored angle becomes 0, so mode 1's tilt in
  // updateLocationPosition does not turn the mark.
  if (!displayParam().isRotateAngleValid) {
    fLoctionTrueAngle = 0;
    return;
  }
  fLoctionTrueAngle = angle;
  if (!_locationView) return;
  std::shared_ptr<LocationView> mark = _locationView;
  std::weak_ptr<UIView> weak = weak_from_this();
  UIView::animateWithDuration(
      double(0.3f), [mark, angle] { mark->setTransform(CGAffineTransformMakeRotation(angle)); },
      [weak](bool) {
        auto self = std::static_pointer_cast<ZMKMapView>(weak.lock());
        if (!self || !self->_tapDectectView) return;
        if (self->_tmpCircleView) self->_tapDectectView->sendSubviewToBack(self->_tmpCircleView.get());
        if (self->_locationView) self->_tapDectectView->bringSubviewToFront(self->_locationView.get());
      });
}

void ZMKMapView::returnTo2D() {
  if (!m_mapView) return;
  // From where a running animation (a zoom asked for just before) is
  // going, not from its middle: the new animation replaces it.
  ZMMapStatus st = m_mapView->getTargetMapStatus();
  st.fRotation = 0;
  st.fOverlooking = 0;
  // The map goes flat and north-up over 300 ms.
  m_mapView->setMapStatus(st, true, 300);
  if (_tmpCircleView) _tmpCircleView->update3DView(0, 0);
  if (_locationView) {
    _locationView->update3DView(0, 0);
    // The location view is shown and the heading mark hidden.
    _locationView->setHidden(false);
    _locationView->setNeedsDisplay();
  }
  if (_cellphone) _cellphone->setHidden(true);
}

void ZMKMapView::enterToCompass() {
  if (!m_mapView) return;
  ZMMapStatus st = getIntenalMapStatus();
  // A -45 overlook, with the rotation from the last heading stored in modes 0 and 1.
  st.fOverlooking = -45;
  st.fRotation = _fLastAngle;
  const _zerva_vi::_VDPoint mc = MercatorOf(_userLocation.get());
  st.ptCenter = ZMPoint{mc.x, mc.y};
  // (0, 0): no position known yet.
  if (std::trunc(mc.x) != 0 && std::trunc(mc.y) != 0) m_mapView->setMapStatus(st, true, 1200);
}

void ZMKMapView::onClickCompass() {
  if (_userTrackingMode != 2) return;
  // Goes back to following position without heading, with the map flat.
  setUserTrackingMode(1);
  returnTo2D();
}

void ZMKMapView::moveToCancelCompass() {
  if (_userTrackingMode == 0) return;
  if (m_mapView) {
    ZMMapStatus st = getIntenalMapStatus();
    st.fRotation = 0;
    st.fOverlooking = 0;
    // Flattened at once, without animation, before dropping to mode 0.
    m_mapView->setMapStatus(st, false);
  }
  if (_locationView) _locationView->update3DView(0, 0);
  const bool s = _showsUserLocation;
  setShowsUserLocation(false);
  setUserTrackingMode(0);
  // The earlier visibility is put back after the mode change.
  setShowsUserLocation(s);
}
