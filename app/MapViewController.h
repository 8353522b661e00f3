#pragma once
// The map of the user's own points (home row "标注地图"), all or one group
// (type) at a time, with the import and reload buttons. Main thread only.
#include <optional>
#include <string>
#include <vector>

#include "app/PinMapScreen.h"
#include "app/sqliteModel.h"
#include "platform/ui/UIAlertView.h"

class MapViewController : public PinMapScreen, public UIActionSheetDelegate {
 public:
  static constexpr int kTypeSheetTag = 1003;

  MapViewController() : PinMapScreen(Style{13, 90, /*permissionFirst=*/false, /*logHeading=*/false}) {}

  void viewDidLoad() override;
  void initUI();
  void initPoints();
  // The rows to pin: all, or those of nowType.
  std::vector<PointRow> getSelfPoints();
  // One row per group, with "id".
  std::vector<PointRow> getTypeValue();
  void reloadMap();
  void selectType();
  void importDataList();
  void clickedButtonAtIndex(UIActionSheet* sheet, int buttonIndex) override;

  const std::optional<std::string>& nowType() const { return nowType_; }
  const std::vector<PointRow>& listTypeArray() const { return listTypeArray_; }
  UIButton* typeBtn() const { return typeBtn_.get(); }
  // The group sheet shown last (null before the first).
  UIActionSheet* typeSheet() const { return sheet_.get(); }

 private:
  std::optional<std::string> nowType_;
  std::vector<PointRow> listTypeArray_;
  std::shared_ptr<UIButton> typeBtn_;
  std::shared_ptr<UIActionSheet> sheet_;
};
