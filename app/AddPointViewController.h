#pragma once
// Adding a point by address or by dragging a pin (home row "增加标记").
#include "platform/ui/UIViewController.h"

class AddPointViewController : public UIViewController {};
