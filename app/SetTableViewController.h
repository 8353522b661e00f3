#pragma once
// Settings, sharing and feedback (home row "设置选项").
#include "platform/ui/UIViewController.h"

class SetTableViewController : public UITableViewController {};
