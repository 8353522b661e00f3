/*
 * Runs the launch in a fixed order and names each step through step(). It installs the map
 * engine's data engine and layer kinds, seeds the point store, then creates and starts the map
 * manager. After that it registers with the messenger and shows the window. Messenger URLs are
 * routed back here, and onReq turns each known request kind into an alert.
 */
#include "app/AppDelegate.h"

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>

#include "app/AppConstants.h"
#include "engine/map/core/VMapControl.h"
#include "engine/map/data/ZVDEQuery.h"
#include "engine/map/layers/MapLayers.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/ui/UIViewController.h"
#include "sdk/map/ZMKMapManager.h"

namespace {

// Whether the file at path opens read-only as a store with the points table.
bool ReadsAsPointStore(const std::string& path) {
  sqlite3* db = nullptr;
  bool ok = false;
  // sqlite3_open_v2 can hand back a handle even when it fails, so the close below runs either way.
  // Closing a null handle does nothing.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    ok = sqlite3_prepare_v2(db, "SELECT count(*) FROM favpoints", -1, &stmt, nullptr) == SQLITE_OK &&
         sqlite3_step(stmt) == SQLITE_ROW;
    // Finalizing a null statement, left by a failed prepare, does nothing.
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return ok;
}

}  // namespace

AppDelegate::AppDelegate(std::shared_ptr<UIWindow> window) : window_(std::move(window)) {}

AppDelegate::~AppDelegate() { shutDown(); }

bool AppDelegate::didFinishLaunchingWithOptions(UIApplication*) {
  // Without the data engine and the layer kinds every map screen stays blank.
  step("engine");
  // A function-local static, so the lambda runs once per process even when several delegates
  // launch, as in tests.
  static const bool installed = [] {
    _zerva_framework::CVMapControl::SetDataEngineCreator(&_zerva_framework::CZVDEQuery::CreateComponent);
    _zerva_framework::RegisterMapLayers();
    return true;
  }();
  (void)installed;

  step("database");
  checkAndCreateDatabase();

  step("manager");
  mapManager_ = ZMKMapManager::create();
  step("manager start");
  // The startManager hook, when set, replaces the default start with the package key.
  const bool started = startManager ? startManager(*mapManager_) : mapManager_->start(app::kMapPackageKey, nullptr);
  if (!started) SystemLog::Write("manager start failed!");

  step("messenger");
  MessengerKit::registerApp(app::kMessengerAppId);

  step("window");
  if (window_) window_->makeKeyAndVisible();
  return true;
}

std::string AppDelegate::GetDocumentDirectory() {
  // This also caches homeDir_, which checkAndCreateDatabase uses after this call.
  homeDir_ = NSStringByAppendingPathComponent(NSHomeDirectory(), "Documents");
  return homeDir_;
}

void AppDelegate::checkAndCreateDatabase() {
  NSFileManager& files = NSFileManager::defaultManager();
  const std::string target = NSStringByAppendingPathComponent(GetDocumentDirectory(), "data.sqlite");
  // An existing store is kept and never overwritten.
  if (files.fileExistsAtPath(target)) return;
  const std::string seed = NSStringByAppendingPathComponent(NSBundle::mainBundle().resourcePath(), "data.sqlite");
  const std::string partial = target + ".partial";
  std::error_code ec;
  // The sandbox stand-in may not have made Documents yet.
  files.createDirectoryAtPath(homeDir_, true);
  std::filesystem::remove(partial, ec);
  std::string error;
  bool ok = files.copyItemAtPath(seed, partial, &error);
  if (ok && !ReadsAsPointStore(partial)) {
    ok = false;
    error = "the copy does not read as a point store";
  }
  // The checked copy moves to its final name in a single rename.
  if (ok && std::rename(partial.c_str(), target.c_str()) != 0) {
    ok = false;
    error = "cannot rename the copy";
  }
  if (!ok) {
    std::filesystem::remove(partial, ec);
    SystemLog::Write("seed database not copied: " + error);
  }
}

void AppDelegate::shutDown() {
  if (mapManager_) mapManager_->stop();
  mapManager_.reset();
}

unsigned AppDelegate::supportedInterfaceOrientationsForWindow(UIApplication*, UIWindow*) {
  return UIInterfaceOrientationMaskPortrait;
}

bool AppDelegate::handleOpenURL(UIApplication*, const std::string& url) { return MessengerKit::handleOpenURL(url, this); }

bool AppDelegate::openURL(UIApplication*, const std::string& url, const std::string&) {
  return MessengerKit::handleOpenURL(url, this);
}

void AppDelegate::onReq(MessengerBaseReq* req) {
  if (!req) return;
  std::string title, message;
  char buffer[64];
  switch (req->kind) {
    case MessengerBaseReq::kGetMessage:
      title = "微信请求App提供内容";
      message = "openID: " + req->openID;
      break;
    case MessengerBaseReq::kShowMessage: {
      const MessengerMediaMessage& m = static_cast<ShowMessageFromMessengerReq*>(req)->message;
      // The thumbnail is shown only by its size in bytes.
      std::snprintf(buffer, sizeof buffer, "%lu", static_cast<unsigned long>(m.thumbData.size()));
      title = "微信请求App显示内容";
      message = "openID: " + req->openID + ", 标题：" + m.title + " \n内容：" + m.description + " \n附带信息：" +
                m.extInfo + " \n缩略图:" + buffer + " bytes\n附加消息:" + m.messageExt + "\n";
      break;
    }
    case MessengerBaseReq::kLaunchFromMessenger:
      title = "从微信启动";
      message = "openID: " + req->openID +
                ", messageExt:" + static_cast<LaunchFromMessengerReq*>(req)->message.messageExt;
      break;
    // Any other request kind shows nothing.
    default:
      return;
  }
  auto alert = std::make_shared<UIAlertView>(title, message, this, "OK");
  alert->show();
}

// Responses are ignored.
void AppDelegate::onResp(MessengerBaseResp*) {}
