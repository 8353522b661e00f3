#pragma once
// The permit-office map: issuing offices ("1"), renewal offices ("2") or one
// chosen point ("select").
#include <string>

#include "platform/ui/UIViewController.h"

class BanZhengViewController : public UIViewController {
 public:
  const std::string& pointType() const { return pointType_; }
  void setPointType(const std::string& type) { pointType_ = type; }

 private:
  std::string pointType_;
};
