/*
 * Sets up the map and then fills it. It shows the chosen row for "select", renewal offices from
 * xuzheng.json at zoom 11 for "2", and issuing offices from mapBanZheng.json for any other type.
 */
#include "app/BanZhengViewController.h"

#include "platform/foundation/FileManager.h"

void BanZhengViewController::viewDidLoad() {
  PinMapScreen::viewDidLoad();
  setMapView();
  initStrip();
  if (pointType_ == "select") {
    initSelect();
  } else {
    initPoints();
  }
}

void BanZhengViewController::initPoints() {
  std::string list = NSBundle::mainBundle().pathForResource("mapBanZheng", "json");
  navigationItem().setTitle("办证地点");
  if (pointType_ == "2") {
    navigationItem().setTitle("续证地点");
    mapViewUI_->setZoomLevel(11);
    list = NSBundle::mainBundle().pathForResource("xuzheng", "json");
  }
  showPlaces(ReadOfficeList(list));
}

void BanZhengViewController::initSelect() {
  std::vector<MapPlace> places;
  // A row that yields no place leaves the map empty.
  if (std::optional<MapPlace> p = PlaceFromRow(selectData_)) places.push_back(*p);
  showPlaces(places);
}
