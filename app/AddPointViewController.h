/*
 * The screen is its own delegate for the map view, the geocode search, the search bar and the name
 * field. The responds overrides name the callbacks it handles. Its views are built in viewDidLoad,
 * so every view getter returns null before that.
 */
#pragma once
// Adding a point by address or by dragging a pin (home row "增加标记"):
// geocodes the search text in 北京市, drops one draggable purple pin, and
// stores the name with the coordinate texts. Main thread only.
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/UIControl.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UIViewController.h"
#include "sdk/map/ZMKMapView.h"
#include "sdk/search/ZMKGeoCodeSearch.h"

// The screen must be owned by a shared_ptr for the map and the search to receive it as their
// delegate, since lend takes its ownership from weak_from_this.
class AddPointViewController : public UIViewController,
                               public ZMKMapViewDelegate,
                               public ZMKGeoCodeSearchDelegate,
                               public UISearchBarDelegate,
                               public UITextFieldDelegate {
 public:
  // The pin view's reuse identifier.
  static constexpr const char* kPinReuseId = "renameMark";
  ~AddPointViewController() override;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  void initUI();
  void bottomUI();
  void initBgButton();
  void myPoint();

  // Search bar.
  void searchBarTextDidBeginEditing(UISearchBar*) override;
  void textDidChange(UISearchBar*, const std::string& searchText) override;
  void searchBarSearchButtonClicked(UISearchBar*) override;

  // Geocoding.
  void initZMKView();
  void onGetGeoCodeResult(ZMKGeoCodeSearch*, const std::shared_ptr<ZMKGeoCodeResult>& result, int errorCode) override;
  // The geocode answer is the only search callback reported as handled.
  bool responds(ZMKGeoCodeSearchDelegate::Selector s) const override { return s == kOnGetGeoCodeResult; }

  // Map.
  std::shared_ptr<ZMKAnnotationView> viewForAnnotation(ZMKMapView*, const std::shared_ptr<ZMKAnnotation>&) override;
  void annotationViewDidChangeDragState(ZMKMapView*, const std::shared_ptr<ZMKAnnotationView>& view, int newState,
                                        int oldState) override;
  // Of the map's callbacks, only the pin-view request and the drag-state change are reported as
  // handled.
  bool responds(ZMKMapViewDelegate::Selector s) const override {
    return s == kViewForAnnotation || s == kDidChangeDragState;
  }

  // Name field.
  void textFieldDidBeginEditing(UITextField*) override;
  void textFieldDidEndEditing(UITextField*) override;

  void addPointValue();
  void clearBgAndKeyBord();
  void showAlert(const std::string& message);

  // These return raw pointers that the screen keeps owning; they are valid only while it lives.
  ZMKMapView* mapViewUI() const { return mapViewUI_.get(); }
  const std::vector<std::shared_ptr<ZMKPointAnnotation>>& pointsArr() const { return pointsArr_; }
  ZMKAnnotationView* newAnnotation() const { return newAnnotation_.get(); }
  ZMKGeoCodeSearch* searcher() const { return searcher_.get(); }
  UIView* topView() const { return topView_.get(); }
  UISearchBar* searchBarUI() const { return searchBarUI_.get(); }
  UIView* bottomUIView() const { return bottomUIView_.get(); }
  UITextField* nameValueTextField() const { return nameValueTextField_.get(); }
  UILabel* xValueLabel() const { return xValueLabel_.get(); }
  UILabel* yValueLabel() const { return yValueLabel_.get(); }
  UIButton* bgButton() const { return bgButton_.get(); }
  UIButton* addButton() const { return addButton_.get(); }
  UIButton* myPointButton() const { return myPointButton_.get(); }

 private:
  // Returns the screen as a D that shares the screen's ownership, or null when the screen is
  // unowned.
  template <class D>
  std::shared_ptr<D> lend();
  void glidePanel(double y);

  std::shared_ptr<ZMKMapView> mapViewUI_;
  // Every place the geocoder has found since the view loaded, handed whole to the map after each
  // answer.
  std::vector<std::shared_ptr<ZMKPointAnnotation>> pointsArr_;
  // The single pin view, made on the first request and reused after that.
  std::shared_ptr<ZMKAnnotationView> newAnnotation_;
  // Replaced by a new search object for each search.
  std::shared_ptr<ZMKGeoCodeSearch> searcher_;
  CGRect rect_;
  std::shared_ptr<UIView> topView_;
  std::shared_ptr<UISearchBar> searchBarUI_;
  std::shared_ptr<UIView> bottomUIView_;
  std::shared_ptr<UITextField> nameValueTextField_;
  std::shared_ptr<UILabel> xValueLabel_, yValueLabel_;
  // bgButton_ is the dim layer whose tap ends editing.
  std::shared_ptr<UIButton> bgButton_, addButton_, myPointButton_;
};
