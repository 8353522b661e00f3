#pragma once
// The map of the user's own points by group (home row "标注地图").
#include "platform/ui/UIViewController.h"

class MapViewController : public UIViewController {};
