#pragma once
// The import of point sets from the app's data site; an empty list until
// its screen is built.
#include "platform/ui/UIViewController.h"

class ImportDataTableViewController : public UITableViewController {};
