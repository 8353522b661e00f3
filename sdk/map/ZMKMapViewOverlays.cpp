// The map view's overlays: the ordered list, the per-frame pass that asks
// the delegate for views of visible overlays and draws or frames them, and
// the bridge that hands ground overlays to the engine's ground layer.
// Main thread; the pass runs inside a drawn frame with the map's context
// current.
#include <algorithm>
#include <any>
#include <cmath>
#include <string>

#include "engine/map/core/geometry/CoordSystems.h"
#include "sdk/map/ZMKMapView.h"
#include "sdk/map/ZMMapViewManager.h"
#include "sdk/overlays/GroundOverlay.h"
#include "sdk/overlays/OverlayGeometry.h"

namespace {

// The hash cut to a signed 32-bit integer, written with "%d".
std::string OverlayKey(const ZMKOverlay& o) { return std::to_string(int32_t(uint32_t(o.hash()))); }

// The same number as OverlayKey without the text; the ground layer uses it as the record's ID, so
// overlays with equal hashes share it.
int32_t GroundID(const ZMKOverlay& o) { return int32_t(uint32_t(o.hash())); }

ZMKMapRect MapRectIntersection(const ZMKMapRect& a, const ZMKMapRect& b) {
  const double x = std::max(a.origin.x, b.origin.x), y = std::max(a.origin.y, b.origin.y);
  const double w = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width) - x;
  const double h = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height) - y;
  // Edges that only touch give a zero-width rect, not NullMapRect: (0,0,10,10) with (5,5,10,10)
  // gives (5,5,5,5).
  if (w < 0 || h < 0) return NullMapRect;
  return ZMKMapRectMake(x, y, w, h);
}

// The ground layer's record of an overlay (zeros for none).
GroundData GroundRecord(const ZMKGroundOverlay* o) {
  GroundData g;
  // Alpha is always 0 here; callers fill in the overlay's own alpha.
  g.alpha = 0;
  if (!o) return g;
  g.img = o->icon();
  // A centre overlay sends its truncated Mercator centre with anchor and level; a bounded one
  // sends its two corners as doubles.
  if (o->isCenterPt) {
    const _zerva_vi::_VDPoint m = _zerva_vi::LLToMercator({o->pt().longitude, o->pt().latitude});
    g.ptx = TruncInt(m.x);
    g.pty = TruncInt(m.y);
    g.anchor = o->anchor();
    g.level = o->zoomLevel;
  } else {
    const ZMKCoordinateBounds& b = o->bound();
    const _zerva_vi::_VDPoint sw = _zerva_vi::LLToMercator({b.southWest.longitude, b.southWest.latitude});
    const _zerva_vi::_VDPoint ne = _zerva_vi::LLToMercator({b.northEast.longitude, b.northEast.latitude});
    g.leftbottomX = sw.x, g.leftbottomY = sw.y;
    g.rightTopX = ne.x, g.rightTopY = ne.y;
  }
  g.isCenter = o->isCenterPt;
  g.ID = GroundID(*o);
  return g;
}

}  // namespace

std::shared_ptr<ZMKBaseView> ZMKMapView::selfAsBaseView() {
  std::shared_ptr<UIView> self = sharedFromThis();
  // An aliasing pointer: it shares ownership with the UIView's control block but points at the
  // ZMKBaseView part, so no second owner is made.
  return std::shared_ptr<ZMKBaseView>(self, static_cast<ZMKBaseView*>(this));
}

void ZMKMapView::overlayRedrawRequest() {
  // Marks the host dirty and wakes the manager's draw loop, so checkOverlayViews runs on the next
  // frame.
  if (m_mapView) m_mapView->setDrawFlag(true);
  ZMMapViewManager* manager = ZMMapViewManager::sharedInstance();
  manager->drawStart();
  manager->OnResume();
}

// ---- the list ----

void ZMKMapView::addOverlay(const std::shared_ptr<ZMKOverlay>& overlay) {
  if (!overlay) return;
  // Null is dropped; the same overlay may be added twice.
  _overlays.push_back(overlay);
  overlayRedrawRequest();
}

void ZMKMapView::addOverlays(const std::vector<std::shared_ptr<ZMKOverlay>>& overlays) {
  // A copy: the argument may be this view's own list.
  const std::vector<std::shared_ptr<ZMKOverlay>> add = overlays;
  for (const auto& o : add)
    if (o) _overlays.push_back(o);
  overlayRedrawRequest();
}

void ZMKMapView::insertOverlay(const std::shared_ptr<ZMKOverlay>& overlay, uint64_t index) {
  if (!overlay) return;
  // An index past the end appends; an index equal to the size also lands at the end.
  if (index > _overlays.size())
    _overlays.push_back(overlay);
  else
    _overlays.insert(_overlays.begin() + std::ptrdiff_t(index), overlay);
  overlayRedrawRequest();
}

void ZMKMapView::insertOverlayAboveOverlay(const std::shared_ptr<ZMKOverlay>& overlay,
                                           const std::shared_ptr<ZMKOverlay>& sibling) {
  if (!overlay || !sibling) return;
  auto it = std::find(_overlays.begin(), _overlays.end(), sibling);
  // An unknown sibling inserts nothing, but a redraw is still asked for.
  if (it != _overlays.end()) _overlays.insert(it + 1, overlay);
  overlayRedrawRequest();
}

void ZMKMapView::insertOverlayBelowOverlay(const std::shared_ptr<ZMKOverlay>& overlay,
                                           const std::shared_ptr<ZMKOverlay>& sibling) {
  if (!overlay || !sibling) return;
  auto it = std::find(_overlays.begin(), _overlays.end(), sibling);
  if (it != _overlays.end()) _overlays.insert(it, overlay);
  overlayRedrawRequest();
}

void ZMKMapView::exchangeOverlayAtIndex(uint64_t index1, uint64_t index2) {
  // Either index out of range: no swap and no redraw.
  if (index1 >= _overlays.size() || index2 >= _overlays.size()) return;
  std::swap(_overlays[size_t(index1)], _overlays[size_t(index2)]);
  overlayRedrawRequest();
}

void ZMKMapView::removeOverlay(const std::shared_ptr<ZMKOverlay>& overlay) {
  if (!overlay) return;
  removeSingleOverlayForArray(overlay);
  overlayRedrawRequest();
}

void ZMKMapView::removeOverlays(const std::vector<std::shared_ptr<ZMKOverlay>>& overlays) {
  const std::vector<std::shared_ptr<ZMKOverlay>> remove = overlays;
  for (const auto& o : remove) removeSingleOverlayForArray(o);
  overlayRedrawRequest();
}

void ZMKMapView::removeSingleOverlayForArray(const std::shared_ptr<ZMKOverlay>& overlay) {
  if (!overlay) return;
  removeOverlayView(overlay);
  // Removes every copy in the list, after its view is gone.
  _overlays.erase(std::remove(_overlays.begin(), _overlays.end(), overlay), _overlays.end());
}

void ZMKMapView::removeOverlayView(const std::shared_ptr<ZMKOverlay>& overlay) {
  auto it = _overlayViews.find(OverlayKey(*overlay));
  if (it == _overlayViews.end()) return;
  const std::shared_ptr<ZMKOverlayView> view = it->second;
  view->removeFromSuperview();
  _overlayViews.erase(it);
  // Ground overlays are also taken out of the engine's ground layer.
  if (std::dynamic_pointer_cast<ZMKGroundOverlay>(overlay)) removeGround(GroundID(*overlay));
}

std::shared_ptr<ZMKOverlayView> ZMKMapView::viewForOverlay(const std::shared_ptr<ZMKOverlay>& overlay) const {
  if (!overlay) return nullptr;
  auto it = _overlayViews.find(OverlayKey(*overlay));
  return it == _overlayViews.end() ? nullptr : it->second;
}

// ---- the per-frame pass ----

void ZMKMapView::setOverlayViewFrame(const std::shared_ptr<ZMKOverlayView>& view, const ZMKMapRect& rect) {
  const CGRect inView = view->rectForMapRect(rect);
  // The overlay view's rect for the map rect, turned into the host's coordinates.
  view->setFrame(m_mapView ? m_mapView->convertRectFromView(inView, view.get()) : inView);
}

void ZMKMapView::checkOverlayViews() {
  // Stroke textures let go of since the last frame, now that this view's
  // context is current.
  ZMKOverlayView::DeleteDroppedTextures();
  std::shared_ptr<ZMKMapViewDelegate> d = delegate();
  const bool tellAdded = d && d->responds(ZMKMapViewDelegate::kDidAddOverlayViews);
  const ZMKMapRect visible = visibleMapRect();
  std::vector<std::shared_ptr<ZMKOverlayView>> added;
  // A copy: the delegate may change the list while it is asked.
  const std::vector<std::shared_ptr<ZMKOverlay>> list = _overlays;
  for (const std::shared_ptr<ZMKOverlay>& o : list) {
    // The overlay's own test is used when it has one; otherwise its bounding rect is tested.
    const bool shown =
        o->respondsToIntersectsMapRect() ? o->intersectsMapRect(visible) : MapRectIntersectsMapRect(visible, o->boundingMapRect());
    const std::string key = OverlayKey(*o);
    auto filed = _overlayViews.find(key);
    if (!shown) {
      if (filed != _overlayViews.end()) {
        // A view going off screen is dropped; the delegate is asked for a new one when it comes
        // back.
        filed->second->removeFromSuperview();
        _overlayViews.erase(filed);
      }
      continue;
    }
    const bool ground = std::dynamic_pointer_cast<ZMKGroundOverlay>(o) != nullptr;
    std::shared_ptr<ZMKOverlayView> view = filed != _overlayViews.end() ? filed->second : nullptr;
    if (!view) {
      if (d && d->responds(ZMKMapViewDelegate::kViewForOverlay)) view = d->viewForOverlay(this, o);
      // Without a view the overlay is skipped this frame and asked for again next frame.
      if (!view) continue;
      if (tellAdded) added.push_back(view);
      view->setGeometryDelegate(selfAsBaseView());
      _overlayViews[key] = view;
      if (ground) {
        // Ground overlays go to the engine's ground layer and are never added as subviews.
        addGround(view);
      } else if (!view->respondsToGLRender() && _viewContainer) {
        // Placed at the overlay's index in the list, so subview order follows the list as far as
        // the container has that many subviews.
        const size_t index = size_t(std::find(_overlays.begin(), _overlays.end(), o) - _overlays.begin());
        if (index < _viewContainer->subviews().size())
          _viewContainer->insertSubview(view, index);
        else
          _viewContainer->addSubview(view);
      }
    }
    if (ground) continue;
    if (view->respondsToGLRender()) {
      // GL views draw right away in the frame's current context and get no frame.
      view->glRender();
      continue;
    }
    // The frame covers only the visible part of the overlay.
    const ZMKMapRect r = MapRectIntersection(visible, o->boundingMapRect());
    setOverlayViewFrame(view, r);
    const int level = TruncInt(zoomLevel());
    if (view->delegate()) view->delegate()->setZoomLevel(level);
    // 2 to the power of (level − 18): level 16 gives 0.25, level 18 gives 1.
    const float scale = overlay_geometry::Narrow(1.0 / std::pow(2.0, 18.0 - level));
    if (view->canDrawMapRect(r, scale)) view->setNeedsDisplayInMapRect(r);
  }
  // The delegate hears once per frame, with every view made in it.
  if (!added.empty()) d->didAddOverlayViews(this, added);
}

// ---- the ground bridge ----

void ZMKMapView::addGround(const std::shared_ptr<ZMKOverlayView>& view) {
  auto o = view ? std::dynamic_pointer_cast<ZMKGroundOverlay>(view->overlay()) : nullptr;
  GroundData g = GroundRecord(o.get());
  if (o) {
    g.alpha = o->alpha();
    g.left = o->left;
    g.bottom = o->bottom;
  }
  // The flag is false for a first addition and true in reAddGround.
  if (_groundOverlay) _groundOverlay->addGroundData(&g, false);
  if (o) {
    // The engine's centre is written back into left and bottom, which reAddGround later sends
    // again as the first centre.
    o->left = g.ptx;
    o->bottom = g.pty;
  }
}

void ZMKMapView::reAddGround(const std::shared_ptr<ZMKOverlayView>& view) {
  auto o = view ? std::dynamic_pointer_cast<ZMKGroundOverlay>(view->overlay()) : nullptr;
  GroundData g = GroundRecord(o.get());
  if (o) {
    g.alpha = o->alpha();
    g.left = o->left;
    g.bottom = o->bottom;
    // The centre of the first addition, not the present one.
    if (o->isCenterPt) {
      g.ptx = o->left;
      g.pty = o->bottom;
    }
  }
  if (_groundOverlay) _groundOverlay->addGroundData(&g, true);
}

void ZMKMapView::updateGround(const Notification& n) {
  auto it = n.userInfo.find("groundoverlay");
  if (it == n.userInfo.end()) return;
  // Null when the value holds another type, and then the notice is ignored.
  const auto* held = std::any_cast<std::shared_ptr<ZMKGroundOverlay>>(&it->second);
  const std::shared_ptr<ZMKGroundOverlay> o = held ? *held : nullptr;
  // Every map view hears every overlay's change: only its own are its.
  if (!o || std::find(_overlays.begin(), _overlays.end(), std::static_pointer_cast<ZMKOverlay>(o)) == _overlays.end())
    return;
  // Only position and alpha are sent; left and bottom stay at the record's defaults.
  GroundData g = GroundRecord(o.get());
  g.alpha = o->alpha();
  if (_groundOverlay) _groundOverlay->updateGroundData(&g);
}

void ZMKMapView::removeGround(int identifier) {
  if (_groundOverlay) _groundOverlay->removeGroundData(identifier);
}
