#pragma once
// The permit-office map: issuing offices ("1"), renewal offices ("2") or one
// chosen point ("select").
#include <string>

#include "app/sqliteModel.h"
#include "platform/ui/UIViewController.h"

class BanZhengViewController : public UIViewController {
 public:
  const std::string& pointType() const { return pointType_; }
  void setPointType(const std::string& type) { pointType_ = type; }
  // A point-store row ("pathname", "pointx", "pointy") for "select".
  const PointRow& selectData() const { return selectData_; }
  void setSelectData(const PointRow& row) { selectData_ = row; }

 private:
  std::string pointType_;
  PointRow selectData_;
};
