/*
 * Builds the main screens in code: the window's root becomes a navigation controller starting at
 * the home list, which is also returned.
 */
#include "app/MainStoryboard.h"

#include "app/RootTableViewController.h"

std::shared_ptr<UINavigationController> LoadMainStoryboard(UIWindow& window) {
  auto nav = UINavigationController::initWithRootViewController(std::make_shared<RootTableViewController>());
  window.setRootViewController(nav);
  return nav;
}
