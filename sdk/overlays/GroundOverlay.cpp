/*
 * Ground-record changes go to the map view the overlay was made for, reached through BaseOverlay's
 * weak link, and each answers false once that view is gone. The constructor adds the view's ground
 * layer when given a view, and the destructor removes it only while the view still exists.
 */
#include "sdk/overlays/GroundOverlay.h"

GroundOverlay::GroundOverlay(const std::shared_ptr<MapView>& mapView) : BaseOverlay(mapView) {
  if (mapView) mapView->addGroundlayer();
}

GroundOverlay::~GroundOverlay() {
  // A map view already gone took its layers with its control.
  if (std::shared_ptr<MapView> view = mapView()) view->removeGroundlayer();
}

bool GroundOverlay::addGroundData(GroundData* data, bool isAdd) {
  std::shared_ptr<MapView> view = mapView();
  return view && view->addGroundData(data, isAdd);
}

bool GroundOverlay::updateGroundData(GroundData* data) {
  std::shared_ptr<MapView> view = mapView();
  return view && view->updateGroundData(data);
}

bool GroundOverlay::removeGroundData(int identifier) {
  std::shared_ptr<MapView> view = mapView();
  return view && view->removeGroundData(identifier);
}
