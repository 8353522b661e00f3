#pragma once
// The permit-office map: issuing offices ("1"), renewal offices ("2") or one
// chosen point ("select"); any other mode acts as "1". Main thread only.
#include <string>

#include "app/PinMapScreen.h"
#include "app/sqliteModel.h"

class BanZhengViewController : public PinMapScreen {
 public:
  BanZhengViewController() : PinMapScreen(Style{10, 100, /*permissionFirst=*/true, /*logHeading=*/true}) {}

  const std::string& pointType() const { return pointType_; }
  void setPointType(const std::string& type) { pointType_ = type; }
  // A point-store row ("pathname", "pointx", "pointy") for "select".
  const PointRow& selectData() const { return selectData_; }
  void setSelectData(const PointRow& row) { selectData_ = row; }

  void viewDidLoad() override;
  void initPoints();
  void initSelect();

 private:
  std::string pointType_;
  PointRow selectData_;
};
