#pragma once
// What the main storyboard holds, made in code: the window's root is a
// navigation controller whose first screen is the home list.
#include <memory>

#include "platform/ui/UIViewController.h"
#include "platform/ui/UIWindow.h"

std::shared_ptr<UINavigationController> LoadMainStoryboard(UIWindow& window);
