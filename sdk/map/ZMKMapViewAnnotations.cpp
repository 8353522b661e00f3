// The map view's annotations: the list, the views filed by annotation key,
// their placement and drop, reuse, the end of a drag, fitting the map to
// annotations, the per-frame pass, selection with callouts, and the
// handlers of the annotation views' notices. Main thread only.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "engine/vi/vsi/ZMKNotificationCenter.h"
#include "sdk/map/TapDetectingView.h"
#include "sdk/map/ZMKMapView.h"
#include "sdk/map/ZMMapViewManager.h"
#include "sdk/util/BundleUtil.h"
#include "sdk/util/ZMSDKDeviceInfo.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A view whose annotation was removed: off the map, its annotation cleared.
bool IsRemoved(const ZMKAnnotationView& v) { return !v.annotation() && !v.superview(); }

}  // namespace

// ---- the filed views ----

std::shared_ptr<ZMKAnnotationView> ZMKMapView::AnnotationViewTable::find(int32_t key) const {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : it->second->second;
}

void ZMKMapView::AnnotationViewTable::file(int32_t key, const std::shared_ptr<ZMKAnnotationView>& view) {
  // One look-up of the key: 100,000 pins are filed in one add.
  auto [it, added] = index_.try_emplace(key);
  if (!added) order_.erase(it->second);
  order_.emplace_back(key, view);
  it->second = std::prev(order_.end());
  ++version_;
}

void ZMKMapView::AnnotationViewTable::remove(int32_t key) {
  auto it = index_.find(key);
  if (it == index_.end()) return;
  order_.erase(it->second);
  index_.erase(it);
  ++version_;
}

std::vector<std::shared_ptr<ZMKAnnotationView>> ZMKMapView::AnnotationViewTable::views() const {
  std::vector<std::shared_ptr<ZMKAnnotationView>> out;
  out.reserve(order_.size());
  for (const Entry& e : order_) out.push_back(e.second);
  return out;
}

// ---- adding and removing ----

void ZMKMapView::updateMap() {
  ZMKNotificationCenter::sharedInstance()->defaultCenter()->postNotification(ZMKNotificationMainMapPaint,
                                                                             std::any(this));
}

void ZMKMapView::addAnnotation(const std::shared_ptr<ZMKAnnotation>& annotation) {
  addAnnotationInternal(annotation);
  updateMap();
}

void ZMKMapView::addAnnotations(const std::vector<std::shared_ptr<ZMKAnnotation>>& annotations) {
  // A copy: the delegate may change the caller's array from its callbacks.
  const std::vector<std::shared_ptr<ZMKAnnotation>> all = annotations;
  if (m_mapView) m_mapView->setDrawFlag(true);
  // Room made once: 100,000 keys filed one by one would rehash all along.
  _annotationViews.reserve(all.size());
  _listedCount.reserve(_listedCount.size() + all.size());
  // Onto an empty list, the places and views found here are what the pass
  // below would work out again for 100,000 pins: handed to it, unless the
  // map moved or the list or the table changed otherwise meanwhile.
  const bool fresh = _annotations.empty() && m_mapView;
  std::vector<PlacedAnnotation> memos;
  PlacingFrame frame;
  if (fresh) {
    frame = placingFrame(getIntenalMapStatus());
    memos.reserve(all.size());
  }
  const uint64_t list = _annotationsVersion, table = _annotationViews.version();
  for (const auto& a : all) addAnnotationInternal(a, fresh ? &memos : nullptr, &frame);
  if (fresh && memos.size() == _annotations.size() && _annotationsVersion - list == memos.size() &&
      _annotationViews.version() - table == memos.size()) {
    for (PlacedAnnotation& m : memos) m.table = _annotationViews.version();
    _placed.swap(memos);
    _placedFrame = frame;
    _placedFrameValid = true;
  }
  updateMap();
}

void ZMKMapView::removeAnnotation(const std::shared_ptr<ZMKAnnotation>& annotation) {
  if (!annotation) return;
  _annotations.erase(std::remove(_annotations.begin(), _annotations.end(), annotation), _annotations.end());
  _listedCount.erase(annotation.get());
  ++_annotationsVersion;
  removeAnnotationView(annotation);
  if (m_mapView) m_mapView->setDrawFlag(true);
  ZMMapViewManager::sharedInstance()->drawStart();
}

void ZMKMapView::removeAnnotations(const std::vector<std::shared_ptr<ZMKAnnotation>>& annotations) {
  const std::vector<std::shared_ptr<ZMKAnnotation>> all = annotations;
  // The list is swept once for all of them (a sweep per element made a
  // 100,000-pin reload quadratic); before a view whose deselection tells
  // the delegate, the list is brought to where one-by-one removal has it.
  // Their views leave the touch view in one sweep as well.
  std::unordered_set<const ZMKAnnotation*> leaving;
  std::vector<std::shared_ptr<ZMKAnnotationView>> offMap;
  const auto sweep = [&] {
    if (!offMap.empty() && _tapDectectView) {
      std::vector<UIView*> views;
      views.reserve(offMap.size());
      for (const auto& v : offMap) views.push_back(v.get());
      _tapDectectView->removeSubviews(views);
    }
    for (const auto& v : offMap) {
      // One filed elsewhere (among the map view's own subviews) leaves alone.
      if (v->superview()) v->removeFromSuperview();
      v->setBacking(nullptr);
    }
    offMap.clear();
    if (leaving.empty()) return;
    _annotations.erase(std::remove_if(_annotations.begin(), _annotations.end(),
                                      [&](const std::shared_ptr<ZMKAnnotation>& e) { return leaving.count(e.get()) > 0; }),
                       _annotations.end());
    for (const ZMKAnnotation* a : leaving) _listedCount.erase(a);
    ++_annotationsVersion;
    leaving.clear();
  };
  for (const auto& a : all) {
    if (!a) continue;
    const std::shared_ptr<ZMKAnnotationView> view = viewForAnnotation(a);
    // The delegate told of a deselection sees the list and the map as
    // removing them one by one leaves them.
    leaving.insert(a.get());
    if (view && view->isSelected()) sweep();
    removeAnnotationView(a, &offMap);
  }
  sweep();
  if (m_mapView) m_mapView->setDrawFlag(true);
  ZMMapViewManager::sharedInstance()->drawStart();
}

std::shared_ptr<ZMKAnnotationView> ZMKMapView::viewForAnnotation(const std::shared_ptr<ZMKAnnotation>& a) const {
  return a ? _annotationViews.find(ZMKAnnotationKeyNumber(*a)) : nullptr;
}

std::shared_ptr<ZMKAnnotationView> ZMKMapView::dequeueReusableAnnotationViewWithIdentifier(
    const std::optional<std::string>& identifier) {
  if (!identifier) return nullptr;
  auto it = _reuseAnnotationViews.find(*identifier);
  if (it == _reuseAnnotationViews.end()) return nullptr;
  std::shared_ptr<ZMKAnnotationView> view = it->second;
  view->prepareForReuse();
  _reuseAnnotationViews.erase(it);
  return view;
}

void ZMKMapView::addAnnotationView(const std::shared_ptr<ZMKAnnotation>& annotation,
                                   const std::shared_ptr<ZMKAnnotationView>& view) {
  if (!annotation || !view) return;
  _annotationViews.file(ZMKAnnotationKeyNumber(*annotation), view);
  if (m_mapView) m_mapView->addSubview(view);
}

std::shared_ptr<ZMKAnnotationView> ZMKMapView::defaultAnnotationView(const std::shared_ptr<ZMKAnnotation>& annotation,
                                                                     int32_t key) const {
  auto view = ZMKAnnotationView::create(annotation, std::to_string(key));
  view->setImage(BundleUtil::getImageSource("pin_red"));
  view->setCenterOffset(CGPointMake(0, -0.5 * view->frame().size.height));
  return view;
}

size_t ZMKMapView::annotationStackIndex(size_t k, const ZMKAnnotationView* view) const {
  // The touch view holds more than annotation views (the accuracy circle at
  // the back, the position mark, callouts): list order is kept against the
  // neighbours' views, not by subview index. Above the nearest earlier
  // annotation's view, else below the nearest later one's, else at k.
  const std::vector<std::shared_ptr<UIView>>& subs = _tapDectectView->subviews();
  const auto standing = [&](size_t j) -> const UIView* {
    const std::shared_ptr<ZMKAnnotationView> v = _annotationViews.find(ZMKAnnotationKeyNumber(*_annotations[j]));
    return v && v.get() != view && v->superview() == _tapDectectView.get() ? v.get() : nullptr;
  };
  const size_t n = std::min(k, _annotations.size());
  for (size_t j = n; j-- > 0;) {
    if (const UIView* v = standing(j)) {
      // Searched from the top: while views are added in list order, the
      // last one stands there.
      for (size_t i = subs.size(); i-- > 0;)
        if (subs[i].get() == v) return i + 1;
    }
  }
  for (size_t j = n + 1; j < _annotations.size(); ++j) {
    if (const UIView* v = standing(j)) {
      for (size_t i = 0; i < subs.size(); ++i)
        if (subs[i].get() == v) return i;
    }
  }
  return k;
}

std::shared_ptr<ZMKAnnotationView> ZMKMapView::obtainAnnotationView(
    const std::shared_ptr<ZMKAnnotation>& annotation, int32_t key,
    std::vector<std::shared_ptr<ZMKAnnotationView>>* newViews, std::optional<size_t> listIndex) {
  if (std::shared_ptr<ZMKAnnotationView> filed = _annotationViews.find(key)) return filed;
  std::shared_ptr<ZMKAnnotationView> view;
  std::shared_ptr<ZMKMapViewDelegate> d = delegate();
  const uint64_t version = _annotationsVersion;
  if (d && d->responds(ZMKMapViewDelegate::kViewForAnnotation)) view = d->viewForAnnotation(this, annotation);
  if (_annotationsVersion != version) {
    // The delegate changed the list meanwhile: a view filed under the key
    // by a nested add stands, and an annotation it removed gets none (it
    // would stand on the map with nothing to take it away).
    if (std::shared_ptr<ZMKAnnotationView> filed = _annotationViews.find(key)) return filed;
    if (!listed(annotation.get())) return nullptr;
    listIndex.reset();
  }
  if (!view) view = defaultAnnotationView(annotation, key);
  _annotationViews.file(key, view);
  if (_tapDectectView) {
    const size_t k = listIndex ? *listIndex
                               : size_t(std::find(_annotations.begin(), _annotations.end(), annotation) -
                                        _annotations.begin());
    _tapDectectView->insertSubview(view, annotationStackIndex(k, view.get()));
  }
  if (newViews && d && d->responds(ZMKMapViewDelegate::kDidAddAnnotationViews)) newViews->push_back(view);
  return view;
}

void ZMKMapView::addAnnotationInternal(const std::shared_ptr<ZMKAnnotation>& annotation,
                                       std::vector<PlacedAnnotation>* memos, const PlacingFrame* batchFrame) {
  if (!annotation) return;
  _annotations.push_back(annotation);
  // Listed for the first time, its first place is the last: no search.
  std::optional<size_t> first;
  if (_listedCount[annotation.get()]++ == 0) first = _annotations.size() - 1;
  ++_annotationsVersion;
  const int32_t key = ZMKAnnotationKeyNumber(*annotation);
  const CLLocationCoordinate2D c = annotation->coordinate();
  const CGPoint p = convertCoordinateToPoint(c, m_mapView.get());
  std::vector<std::shared_ptr<ZMKAnnotationView>> added;
  std::shared_ptr<ZMKAnnotationView> view = obtainAnnotationView(annotation, key, &added, first);
  if (!view) return;
  const unsigned drag = view->dragState();
  const bool place = drag < ZMKAnnotationViewDragStateStarting || drag > ZMKAnnotationViewDragStateCanceling;
  const ZMMapStatus s = getIntenalMapStatus();
  if (place) setAnnotationViewFrame(view, p, float(s.fRotation), float(s.fOverlooking));
  // A delegate that moved the map (even there and back) leaves a place that
  // the pass must work out again: no memo, and so none for the whole add.
  if (memos && !(batchFrame && placingFrame(s) == *batchFrame)) memos = nullptr;
  // What was placed, before the delegate hears of the view and may change it.
  const uint64_t placedStamp = view->treeStamp();
  const CGPoint placedOffset = view->centerOffset();
  const bool placed3D = view->enabled3D();
  if (!added.empty())
    if (std::shared_ptr<ZMKMapViewDelegate> d = delegate()) d->didAddAnnotationViews(this, added);
  // Written once the drop below is set (its own changes are the view's last).
  struct Memo {
    std::vector<PlacedAnnotation>* memos;
    PlacedAnnotation m;
    ~Memo() {
      if (!memos) return;
      if (m.placed) m.placedStamp = m.placed->treeStamp();
      memos->push_back(m);
    }
  } memo{memos, {}};
  memo.m.looked = true;
  memo.m.hash = annotation->hash();
  memo.m.view = view.get();
  memo.m.coordinate = c;
  memo.m.point = p;
  // A view the delegate changed in the notice (its image, its frame, its
  // layer) is left for the pass to place; a new offset or turn shows there
  // against what was placed.
  if (place && view->treeStamp() == placedStamp) {
    memo.m.placed = view.get();
    memo.m.placedAt = p;
    memo.m.placedOffset = placedOffset;
    memo.m.placedRotation = float(s.fRotation);
    memo.m.placedOverlook = float(s.fOverlooking);
    memo.m.placed3D = placed3D;
  }
  auto* pin = dynamic_cast<ZMKPinAnnotationView*>(view.get());
  if (!pin || !pin->animatesDrop()) return;
  // The pin falls from the top of the map into place.
  const CGRect f = view->frame();
  const double y0 = std::trunc(f.origin.y);
  if (!(y0 >= 1 && y0 < frame().size.height)) return;
  // Nobody sees a pin fall beside the map: only those on it drop.
  if (f.origin.x + f.size.width <= 0 || f.origin.x >= frame().size.width) return;
  view->setFrame(CGRectMake(f.origin.x, 0, f.size.width, f.size.height));
  float d = float(y0) / 200.0f;
  d = std::min(1.0f, std::max(0.5f, d));
  UIView::beginAnimations("PinDrop");
  UIView::setAnimationDuration(d);
  view->setFrame(CGRectMake(f.origin.x, y0, f.size.width, f.size.height));
  UIView::commitAnimations();
}

void ZMKMapView::removeAnnotationView(const std::shared_ptr<ZMKAnnotation>& annotation,
                                      std::vector<std::shared_ptr<ZMKAnnotationView>>* offMap) {
  const int32_t key = ZMKAnnotationKeyNumber(*annotation);
  if (std::shared_ptr<ZMKAnnotationView> view = _annotationViews.find(key)) {
    if (view->isSelected()) deselectAnnotationView(view);
    view->setAnnotation(nullptr);
    // Kept for reuse by its identifier, unless that is the annotation's own
    // key (the default view's): no other annotation asks for it, and every
    // removed pin would stay held for good.
    if (view->reuseIdentifier() && *view->reuseIdentifier() != std::to_string(key))
      _reuseAnnotationViews[*view->reuseIdentifier()] = view;
    if (offMap) {
      offMap->push_back(view);
    } else {
      view->removeFromSuperview();
      // A kept view holds no picture while it is off the map.
      view->setBacking(nullptr);
    }
  }
  _annotationViews.remove(key);
}

// ---- placing ----

bool ZMKMapView::isAnnotationViewInScreen(const std::shared_ptr<ZMKAnnotation>& annotation, CGPoint* center) const {
  const CGPoint p = annotation ? convertCoordinateToPoint(annotation->coordinate(), m_mapView.get()) : CGPoint();
  if (center) *center = p;
  return m_mapView && m_mapView->pointInside(p, nullptr);
}

void ZMKMapView::setAnnotationViewFrame(const std::shared_ptr<ZMKAnnotationView>& view, CGPoint p) {
  const ZMMapStatus s = getIntenalMapStatus();
  setAnnotationViewFrame(view, p, float(s.fRotation), float(s.fOverlooking));
}

void ZMKMapView::setAnnotationViewFrame(const std::shared_ptr<ZMKAnnotationView>& view, CGPoint p, float r,
                                        float o) {
  const CGPoint c = view->centerOffset();
  if (view->enabled3D()) {
    // The view turns and tilts with the map: so does its offset.
    const CGSize size = view->image() ? view->image()->size() : CGSize{0, 0};
    const double W = std::trunc(size.width), H = std::trunc(size.height);
    const double rr = double(r) * kPi / 180, oo = double(o) * kPi / 180;
    const double dx = c.x * std::cos(rr) * std::cos(oo) + c.y * std::sin(rr) * std::cos(oo);
    const double dy = -c.x * std::sin(rr) * std::cos(oo) + c.y * std::cos(rr) * std::cos(oo);
    view->setTransform3D(CATransform3DIdentity);
    view->setFrame(CGRectMake(std::trunc(p.x - 0.5 * W + dx), std::trunc(p.y - 0.5 * H + dy), W, H));
    view->update3DView(r, o);
  } else if (view->isUserLocationMark()) {
    view->setCenter(p);
  } else {
    const CGSize before = view->frame().size;
    view->setTransform3D(CATransform3DIdentity);
    const CGSize after = view->frame().size;
    view->setFrame(CGRectMake(std::trunc(p.x - 0.5 * before.width + c.x), std::trunc(p.y - 0.5 * before.height + c.y),
                              after.width, after.height));
  }
}

// ---- drag end and fitting ----

void ZMKMapView::updateAnnotationCoordinate(const std::shared_ptr<ZMKAnnotationView>& v) {
  const std::shared_ptr<ZMKAnnotation> a = v->annotation();
  if (a && a->responds(ZMKAnnotation::kSetCoordinate)) {
    const CGRect f = v->frame();
    const CGPoint c = v->centerOffset();
    const CGPoint foot = CGPointMake(f.origin.x - c.x + 0.5 * f.size.width, f.origin.y - c.y + 0.5 * f.size.height);
    a->setCoordinate(convertPointToCoordinate(foot, this));
  }
  std::shared_ptr<ZMKMapViewDelegate> d = delegate();
  if (d && d->responds(ZMKMapViewDelegate::kDidChangeDragState))
    d->annotationViewDidChangeDragState(this, v, ZMKAnnotationViewDragStateEnding, ZMKAnnotationViewDragStateDragging);
}

void ZMKMapView::showAnnotations(const std::vector<std::shared_ptr<ZMKAnnotation>>& annotations, bool) {
  if (annotations.empty()) return;
  const ZMKMapRect visible = visibleMapRect();
  if (std::isinf(visible.origin.x) || std::isinf(visible.origin.y)) {
    setVisibleMapRect(visible, true);
    return;
  }
  std::shared_ptr<ZMKAnnotation> first = annotations.front();
  if (!first) return;
  ZMKMapRect rect{CoordinateToMapPoint(first->coordinate()), {0, 0}};
  for (const auto& a : annotations)
    if (a) rect = MapRectAddMapPoint(rect, CoordinateToMapPoint(a->coordinate()));
  setVisibleMapRect(rect, true);
}

// ---- the per-frame pass ----

bool ZMKMapView::PlacingFrame::operator==(const PlacingFrame& o) const {
  auto samePoint = [](const ZMPoint& a, const ZMPoint& b) { return a.x == b.x && a.y == b.y; };
  const ZMMapStatus &s = status, &t = o.status;
  return s.fLevel == t.fLevel && s.fRotation == t.fRotation && s.fOverlooking == t.fOverlooking &&
         samePoint(s.ptCenter, t.ptCenter) && samePoint(s.mapRound.lb, t.mapRound.lb) &&
         samePoint(s.mapRound.lt, t.mapRound.lt) && samePoint(s.mapRound.rt, t.mapRound.rt) &&
         samePoint(s.mapRound.rb, t.mapRound.rb) && s.winRound.left == t.winRound.left &&
         s.winRound.right == t.winRound.right && s.winRound.top == t.winRound.top &&
         s.winRound.bottom == t.winRound.bottom && s.centerXoffset == t.centerXoffset &&
         s.centerYoffset == t.centerYoffset && scale == o.scale && control == o.control &&
         CGAffineTransformEqualToTransform(self, o.self) && CGAffineTransformEqualToTransform(map, o.map);
}

ZMKMapView::PlacingFrame ZMKMapView::placingFrame(const ZMMapStatus& status) const {
  PlacingFrame f;
  f.status = status;
  f.scale = ZMSDKDeviceInfo::retinaScreenScale();
  f.control = m_mapView ? m_mapView->mapControl() : nullptr;
  f.self = transformToRoot();
  if (m_mapView) f.map = m_mapView->transformToRoot();
  return f;
}

void ZMKMapView::checkAnnotationViews() {
  // (The user-location display, when it comes, places its mark first.)
  std::shared_ptr<ZMKMapViewDelegate> d = delegate();
  const bool notify = d && d->responds(ZMKMapViewDelegate::kDidAddAnnotationViews);
  std::vector<std::shared_ptr<ZMKAnnotationView>> added;
  std::shared_ptr<ZMKAnnotationView> selected;
  PlacingFrame frame;
  bool frameHeld = false;
  if (_annotations.empty()) {
    _placed.clear();
    _placed.shrink_to_fit();
    _passList.shrink_to_fit();
  } else {
    // A copy: the delegate may add or remove annotations from its callbacks.
    // Made in the last pass's storage, as thousands of pins would otherwise
    // take fresh pages each frame (a nested pass finds none and makes its own).
    std::vector<std::shared_ptr<ZMKAnnotation>> list;
    list.swap(_passList);
    list.assign(_annotations.begin(), _annotations.end());
    const uint64_t version = _annotationsVersion;
    const ZMMapStatus s = getIntenalMapStatus();
    const float r = float(s.fRotation), o = float(s.fOverlooking);
    // A 5,000-pin map redrawn in place would otherwise convert every
    // coordinate and look up every key again on each frame.
    frame = placingFrame(s);
    frameHeld = true;
    bool samePlaces = _placedFrameValid && frame == _placedFrame;
    // Taken out for the pass: a callback's nested pass works on its own.
    std::vector<PlacedAnnotation> placed;
    placed.swap(_placed);
    placed.resize(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
      const std::shared_ptr<ZMKAnnotation>& a = list[i];
      // One removed by a callback earlier in this pass is skipped.
      if (_annotationsVersion != version && !listed(a.get())) continue;
      PlacedAnnotation& memo = placed[i];
      const CLLocationCoordinate2D c = a->coordinate();
      CGPoint p;
      if (samePlaces && memo.coordinate.latitude == c.latitude && memo.coordinate.longitude == c.longitude) {
        p = memo.point;
      } else {
        isAnnotationViewInScreen(a, &p);
        memo.coordinate = c;
        memo.point = p;
      }
      const uint64_t hash = a->hash();
      std::shared_ptr<ZMKAnnotationView> view;
      // The filed view, or that there is none, holds while the table does.
      const bool known = memo.looked && memo.hash == hash && memo.table == _annotationViews.version();
      if (known) {
        if (memo.view) view = std::static_pointer_cast<ZMKAnnotationView>(memo.view->shared_from_this());
      } else {
        view = _annotationViews.find(ZMKAnnotationKeyNumber(*a));
        memo.looked = true;
        memo.hash = hash;
        memo.view = view.get();
        memo.table = _annotationViews.version();
      }
      if (!view) {
        const uint64_t table = _annotationViews.version();
        // An earlier entry of it would have got the view: i is its first
        // place, unless a callback changed the list meanwhile.
        std::optional<size_t> first;
        if (_annotationsVersion == version) first = i;
        view = obtainAnnotationView(a, ZMKAnnotationKeyNumber(*a), notify ? &added : nullptr, first);
        memo.view = view.get();
        memo.table = _annotationViews.version();
        // A view was made (the delegate asked, who may have moved the map)
        // or the list changed meanwhile.
        const bool called = memo.table != table || _annotationsVersion != version;
        if (called && !(placingFrame(getIntenalMapStatus()) == frame)) samePlaces = frameHeld = false;
      }
      if (!view) continue;
      const unsigned drag = view->dragState();
      if (drag < ZMKAnnotationViewDragStateStarting || drag > ZMKAnnotationViewDragStateCanceling) {
        const CGPoint offset = view->centerOffset();
        const bool in3D = view->enabled3D();
        if (memo.placed != view.get() || memo.placedStamp != view->treeStamp() || !(memo.placedAt == p) ||
            !(memo.placedOffset == offset) || memo.placedRotation != r || memo.placedOverlook != o ||
            memo.placed3D != in3D) {
          setAnnotationViewFrame(view, p, r, o);
          memo.placed = view.get();
          memo.placedStamp = view->treeStamp();
          memo.placedAt = p;
          memo.placedOffset = offset;
          memo.placedRotation = r;
          memo.placedOverlook = o;
          memo.placed3D = in3D;
        }
      }
      if (view->isSelected()) {
        view->setHidden(false);
        selected = view;
        if (_isSelectedAnnotationViewFront && _tapDectectView) _tapDectectView->bringSubviewToFront(view.get());
      }
      // A deselected view keeps its callout, off the map.
      const std::shared_ptr<ZMKActionPaopaoView> callout = view->paopaoView();
      if (callout && _tapDectectView && callout->superview() == _tapDectectView.get()) {
        _tapDectectView->bringSubviewToFront(callout.get());
        isPaoPaoViewShow = true;
      }
    }
    list.clear();
    _passList.swap(list);
    _placed.swap(placed);
  }
  // Unless a callback of this pass removed it meanwhile.
  if (selected && !IsRemoved(*selected)) selectAnnotationView(selected, false, false);
  _placedFrameValid = frameHeld;
  _placedFrame = frame;
  if (!added.empty()) {
    d = delegate();
    if (d) d->didAddAnnotationViews(this, added);
  }
}

// ---- selection and callouts ----

CGPoint ZMKMapView::calloutAnchor(const ZMKAnnotationView& v) const {
  if (v.isUserLocationMark()) {
    const double h = v.image() ? v.image()->size().height : 0;
    return CGPointMake(v.center().x, v.center().y - 0.5 * h);
  }
  const CGRect f = v.frame();
  const CGPoint o = v.calloutOffset();
  return CGPointMake(f.origin.x + 0.5 * f.size.width + o.x, f.origin.y + o.y);
}

std::shared_ptr<ZMKActionPaopaoViewDelegate> ZMKMapView::selfAsPaopaoDelegate() {
  std::shared_ptr<UIView> self = weak_from_this().lock();
  if (!self) return nullptr;
  return std::shared_ptr<ZMKActionPaopaoViewDelegate>(self, static_cast<ZMKActionPaopaoViewDelegate*>(this));
}

void ZMKMapView::selectAnnotation(const std::shared_ptr<ZMKAnnotation>& annotation, bool) {
  std::shared_ptr<ZMKAnnotationView> v = viewForAnnotation(annotation);
  if (v && !v->isSelected()) selectAnnotationView(v, true, true);
}

void ZMKMapView::deselectAnnotation(const std::shared_ptr<ZMKAnnotation>& annotation, bool) {
  std::shared_ptr<ZMKAnnotationView> v = viewForAnnotation(annotation);
  if (v && v->isSelected()) deselectAnnotationView(v);
}

void ZMKMapView::selectAnnotationView(const std::shared_ptr<ZMKAnnotationView>& v, bool needClear, bool needNotify) {
  if (!v) return;
  if (needClear) {
    clearPaopao();
    // The delegate told of the deselection may have removed v's annotation.
    if (IsRemoved(*v)) return;
  }
  v->setSelected(true);
  auto finish = [&] {
    std::shared_ptr<ZMKMapViewDelegate> d = delegate();
    if (needNotify && d && d->responds(ZMKMapViewDelegate::kDidSelectAnnotationView)) d->didSelectAnnotationView(this, v);
  };
  if (!v->canShowCallout()) return finish();
  const std::shared_ptr<ZMKActionPaopaoView> c = v->paopaoView();
  const CGPoint anchor = calloutAnchor(*v);
  const std::shared_ptr<ZMKAnnotation> a = v->annotation();
  if (c && c->getIsCustom()) {
    v->setPaopaoView(c);
    c->setDelegate(selfAsPaopaoDelegate());
    const CGPoint o = v->calloutOffset();
    c->showAtPoint(CGPointMake(v->center().x + o.x, v->frame().origin.y + o.y));
    if (_tapDectectView) _tapDectectView->addSubview(c);
    isPaoPaoViewShow = true;
    return finish();
  }
  if (!a || !a->responds(ZMKAnnotation::kTitle)) return;
  const std::optional<std::string> title = a->title();
  if (!title) return;  // no callout and no notice
  const std::optional<std::string> subtitle =
      a->responds(ZMKAnnotation::kSubtitle) ? a->subtitle() : std::optional<std::string>();
  if (c) {
    const std::shared_ptr<PaopaoButton>& body = c->getPaopaoButton();
    if (body->labelText() != title || body->detailLabelText() != subtitle) c->setText(*title, subtitle);
    c->setDelegate(selfAsPaopaoDelegate());
    c->showAtPoint(anchor);
  } else {
    auto bubble = ZMKActionPaopaoView::create(v->leftCalloutAccessoryView(), v->rightCalloutAccessoryView());
    bubble->setText(*title, subtitle);
    bubble->showAtPoint(anchor);
    bubble->setDelegate(selfAsPaopaoDelegate());
    v->setPaopaoView(bubble);
  }
  if (_tapDectectView) _tapDectectView->addSubview(v->paopaoView());
  isPaoPaoViewShow = true;
  finish();
}

void ZMKMapView::deselectAnnotationView(const std::shared_ptr<ZMKAnnotationView>& v) {
  if (!v) return;
  v->setSelected(false);
  if (const std::shared_ptr<ZMKActionPaopaoView> c = v->paopaoView()) {
    c->removeFromSuperview();
    isPaoPaoViewShow = false;
  }
  std::shared_ptr<ZMKMapViewDelegate> d = delegate();
  if (d && d->responds(ZMKMapViewDelegate::kDidDeselectAnnotationView)) d->didDeselectAnnotationView(this, v);
}

std::shared_ptr<ZMKAnnotationView> ZMKMapView::clearPaopao() {
  std::shared_ptr<ZMKAnnotationView> v = _annotationViews.firstSelected();
  if (v) deselectAnnotationView(v);
  return v;
}

void ZMKMapView::onMoreButtonClicked() {
  const std::shared_ptr<ZMKAnnotationView> selected = _annotationViews.lastSelected();
  if (!selected) return;
  std::shared_ptr<ZMKMapViewDelegate> d = delegate();
  if (d && d->responds(ZMKMapViewDelegate::kAnnotationViewForBubble)) d->annotationViewForBubble(this, selected);
}

// ---- the annotation views' notices ----

std::shared_ptr<ZMKAnnotationView> ZMKMapView::ownAnnotationView(const Notification& n) const {
  auto it = n.userInfo.find("view");
  if (it == n.userInfo.end()) return nullptr;
  const auto* view = std::any_cast<std::shared_ptr<ZMKAnnotationView>>(&it->second);
  if (!view || !*view || !m_mapView) return nullptr;
  // Only a view that stands in this map view's own touch view.
  const auto* touchView = dynamic_cast<const TapDetectingView*>((*view)->superview());
  if (!touchView || touchView->mapView() != static_cast<TapDetectingMapSource*>(m_mapView.get())) return nullptr;
  return *view;
}

void ZMKMapView::onNotificationUpdateAnnotationCoordinate(const Notification& n) {
  if (std::shared_ptr<ZMKAnnotationView> v = ownAnnotationView(n)) updateAnnotationCoordinate(v);
}

void ZMKMapView::onNotificationUpdateAnnotationCenterOffset(const Notification& n) {
  std::shared_ptr<ZMKAnnotationView> v = ownAnnotationView(n);
  if (!v) return;
  CGPoint p;
  isAnnotationViewInScreen(v->annotation(), &p);
  setAnnotationViewFrame(v, p);
  if (v->isSelected() && v->paopaoView()) selectAnnotationView(v, false, false);
}

void ZMKMapView::onNotificationSelectAnnotationView(const Notification& n) {
  std::shared_ptr<ZMKAnnotationView> v = ownAnnotationView(n);
  if (!v) return;
  if (_isSelectedAnnotationViewFront && _tapDectectView) _tapDectectView->bringSubviewToFront(v.get());
  selectAnnotationView(v, true, true);
}
