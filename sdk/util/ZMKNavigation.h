#pragma once
// Handing a route to turn-by-turn navigation elsewhere: to the map app on the
// device through its URL scheme, or to the map service's mobile web
// navigation page. ZMKNaviPara carries the request; ZMKNavigation builds the
// URL and asks the application object to open it. Failures are log lines
// only. Main thread only.
#include <memory>
#include <optional>
#include <string>

#include "sdk/search/ZMKPlanNode.h"

class ZMKNaviPara {
 public:
  // 0: the map app; 1: the web page; anything else opens nothing.
  int naviType() const { return naviType_; }
  void setNaviType(int type) { naviType_ = type; }
  // Used by the web page only.
  const std::shared_ptr<ZMKPlanNode>& startPoint() const { return startPoint_; }
  void setStartPoint(std::shared_ptr<ZMKPlanNode> node) { startPoint_ = std::move(node); }
  const std::shared_ptr<ZMKPlanNode>& endPoint() const { return endPoint_; }
  void setEndPoint(std::shared_ptr<ZMKPlanNode> node) { endPoint_ = std::move(node); }
  // The caller's own URL scheme, so that the map app can return to it.
  const std::optional<std::string>& appScheme() const { return appScheme_; }
  void setAppScheme(std::optional<std::string> scheme) { appScheme_ = std::move(scheme); }
  // The caller's name, shown by the web page.
  const std::optional<std::string>& appName() const { return appName_; }
  void setAppName(std::optional<std::string> name) { appName_ = std::move(name); }

 private:
  std::shared_ptr<ZMKPlanNode> startPoint_;
  std::shared_ptr<ZMKPlanNode> endPoint_;
  int naviType_ = 0;
  std::optional<std::string> appScheme_;
  std::optional<std::string> appName_;
};

class ZMKNavigation {
 public:
  // Builds the URL of the kind asked for and opens it when the platform can.
  static void openZervaMapNavigation(const std::shared_ptr<ZMKNaviPara>& para);
  // "zervamap://map/navi?..."; nullopt without a usable destination.
  static std::optional<std::string> getNativeNavigationRequestString(const std::shared_ptr<ZMKNaviPara>& para);
  // The web page on the mobileWebHost setting; nullopt without a usable
  // start or destination.
  static std::optional<std::string> getWebNavigationRequestString(const std::shared_ptr<ZMKNaviPara>& para);

  // A URL scheme: a letter, then letters, digits, "+", "-", ".".
  static bool isURLScheme(const std::string& text);
  // What the URL class accepts: a scheme, visible ASCII without the
  // characters URLs leave out, "%" only before two hex digits, one "#".
  static bool isValidURL(const std::string& text);
};
