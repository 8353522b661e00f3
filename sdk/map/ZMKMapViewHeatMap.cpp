// The map view's side of heat maps: the check of the app's heat map, its
// hand-over in map units to the overlay's tile service, and the layer's
// refresh and cleaning. Main thread.
#include <algorithm>
#include <cmath>

#include "engine/map/core/geometry/CoordSystems.h"
#include "platform/foundation/Log.h"
#include "sdk/heatmap/ZMHeatMapOverlay.h"
#include "sdk/map/ZMKMapView.h"

namespace {

// Where heat maps are shown (degrees); outside, nodes are dropped.
bool InHeatMapArea(CLLocationCoordinate2D p) {
  return 0.37532 <= p.latitude && p.latitude <= 54.562495 && 72.508319 <= p.longitude && p.longitude <= 135.942198;
}

}  // namespace

void ZMKMapView::addHeatMap(const std::shared_ptr<ZMKHeatMap>& heatMap) {
  if (!checkInputValid(heatMap)) return;
  if (_heatMapOverlay && _heatMapOverlay->heatMapService()) _heatMapOverlay->heatMapService()->initHeatMapData();
}

void ZMKMapView::removeHeatMap() {
  if (_heatMapOverlay) _heatMapOverlay->removeHeatMapLayer();
}

bool ZMKMapView::checkInputValid(const std::shared_ptr<ZMKHeatMap>& h) {
  // A missing heat map reads as radius 0.
  const int radius = h ? h->mRadius() : 0;
  if (radius < 10 || radius > 50) {
    SystemLog::Write("mRadius should be in[10,50]");
    return false;
  }
  if (!h->mGradient()) {
    SystemLog::Write("mGradient should not be nil");
    return false;
  }
  // Written so that NaN fails.
  if (!(h->mOpacity() >= 0 && h->mOpacity() <= 1)) {
    SystemLog::Write("mOpacity should be in[0,1]");
    return false;
  }
  if (!h->mData() || h->mData()->empty()) {
    SystemLog::Write("mData should not be nil");
    return false;
  }
  ZMKHeatMapNodes& data = *h->mData();
  // One pass: the rejected are dropped from the app's list in place.
  data.erase(std::remove_if(data.begin(), data.end(),
                            [](const std::shared_ptr<ZMKHeatMapNode>& node) {
                              // A missing node reads as intensity 0; a non-finite weight is no weight.
                              const double intensity = node ? node->intensity() : 0;
                              const bool weightOk = std::isfinite(intensity) && intensity >= 1;
                              if (!weightOk) SystemLog::Write("intensity should >= 1");
                              return !weightOk || !InHeatMapArea(node->pt());
                            }),
             data.end());
  auto copy = std::make_shared<ZMKHeatMap>();
  copy->setMRadius(h->mRadius());
  copy->setMGradient(h->mGradient());
  copy->setMOpacity(h->mOpacity());
  auto nodes = std::make_shared<ZMKHeatMapNodes>();
  nodes->reserve(data.size());
  for (const auto& node : data) {
    const _zerva_vi::_VDPoint m = _zerva_vi::LLToMercator({node->pt().longitude, node->pt().latitude});
    auto n = std::make_shared<ZMKHeatMapNode>();
    n->setPt(CLLocationCoordinate2DMake(m.y, m.x));
    n->setIntensity(node->intensity());
    nodes->push_back(std::move(n));
  }
  copy->setMData(std::move(nodes));
  if (_heatMapOverlay && _heatMapOverlay->heatMapService()) _heatMapOverlay->heatMapService()->setHeatMapDataInfo(copy);
  return true;
}

void ZMKMapView::updateHeatMapLayer(const Notification&) {
  // Every service's notice: another view's tile may be this view's too.
  if (_heatMapOverlay) _heatMapOverlay->updateHeatMapLayer();
}

void ZMKMapView::onHeatMapNeedClean(MapView* view) {
  if (ownHost(view) && _heatMapOverlay) _heatMapOverlay->heatMapNeedClean();
}
