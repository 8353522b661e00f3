#pragma once
// The list of the user's points, all of them or one group's.
#include <optional>
#include <string>

#include "platform/ui/UIViewController.h"

class MyPointTableViewController : public UITableViewController {
 public:
  // No type: every point.
  const std::optional<std::string>& pointType() const { return pointType_; }
  void setPointType(std::optional<std::string> type) { pointType_ = std::move(type); }

 private:
  std::optional<std::string> pointType_;
};
