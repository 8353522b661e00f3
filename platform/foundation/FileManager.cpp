/*
 * Maps the phone's file calls onto std::filesystem and Settings. The home and bundle folders are
 * read from the current settings on each call, and path joining avoids doubled separators. The
 * main bundle finds top-level resources and keeps a mutex-guarded key/value information list. The
 * default file manager reports failures through an optional error string rather than exceptions,
 * because every filesystem call uses the error_code overloads.
 */
#include "platform/foundation/FileManager.h"

#include <algorithm>
#include <filesystem>

#include "platform/foundation/Settings.h"

namespace fs = std::filesystem;

std::string NSHomeDirectory() { return Settings::Get().dataRoot; }

// ("a", "/b") gives "a/b", ("a/", "b") gives "a/b" and ("a", "") gives "a". An empty path returns
// the component with its leading slashes kept, as "/b".
std::string NSStringByAppendingPathComponent(const std::string& path, const std::string& component) {
  if (path.empty()) return component;
  std::string c = component;
  while (!c.empty() && c.front() == '/') c.erase(c.begin());
  if (path.back() == '/') return path + c;
  return c.empty() ? path : path + "/" + c;
}

NSBundle& NSBundle::mainBundle() {
  static NSBundle bundle;
  return bundle;
}

std::string NSBundle::resourcePath() const { return Settings::Get().bundlePath; }

std::string NSBundle::pathForResource(const std::string& name, const std::string& type) const {
  std::string file = name;
  // Name "data" with type "json" looks for "data.json"; an empty type uses the name alone.
  if (!type.empty()) file += "." + type;
  // A resource name is a file of the bundle's top level, nothing outside it.
  if (file.empty() || file.find('/') != std::string::npos || file == "." || file == "..") return std::string();
  const std::string p = NSStringByAppendingPathComponent(resourcePath(), file);
  std::error_code ec;
  // is_regular_file follows links; a folder, a missing file or a status error all yield empty.
  return fs::is_regular_file(p, ec) ? p : std::string();
}

std::optional<std::string> NSBundle::objectForInfoDictionaryKey(const std::string& key) const {
  // Returns a copy made under the lock, so the caller's value stays valid when another thread
  // changes the list.
  std::lock_guard<std::mutex> lock(infoMutex_);
  const auto it = info_.find(key);
  if (it == info_.end()) return std::nullopt;
  return it->second;
}

void NSBundle::setInfoDictionaryValue(const std::string& key, std::optional<std::string> value) {
  std::lock_guard<std::mutex> lock(infoMutex_);
  if (value)
    info_[key] = std::move(*value);
  else
    info_.erase(key);
}

void NSBundle::clearInfoDictionary() {
  std::lock_guard<std::mutex> lock(infoMutex_);
  info_.clear();
}

NSFileManager& NSFileManager::defaultManager() {
  static NSFileManager m;
  return m;
}

bool NSFileManager::fileExistsAtPath(const std::string& path, bool* isDirectory) const {
  std::error_code ec;
  const fs::file_status s = fs::status(path, ec);
  // Any error reading the status, a dangling link included, counts as absent, and isDirectory is
  // false whenever the result is.
  const bool exists = !ec && fs::exists(s);
  if (isDirectory) *isDirectory = exists && fs::is_directory(s);
  return exists;
}

namespace {
bool report(const std::error_code& ec, std::string* error) {
  if (ec && error) *error = ec.message();
  return !ec;
}
}  // namespace

bool NSFileManager::copyItemAtPath(const std::string& from, const std::string& to, std::string* error) {
  std::error_code ec;
  // symlink_status does not follow links, so even a dangling link at the target blocks the copy.
  if (fs::exists(fs::symlink_status(to, ec))) {
    if (error) *error = "file exists";
    return false;
  }
  // recursive copies a folder's whole tree; a plain file is copied as one file.
  fs::copy(from, to, fs::copy_options::recursive, ec);
  return report(ec, error);
}

bool NSFileManager::removeItemAtPath(const std::string& path, std::string* error) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) {
    if (error) *error = "no such file";
    return false;
  }
  // remove_all deletes a link itself, not what it points to, and deletes a folder with its
  // contents.
  fs::remove_all(path, ec);
  return report(ec, error);
}

bool NSFileManager::createDirectoryAtPath(const std::string& path, bool withIntermediates, std::string* error) {
  std::error_code ec;
  if (withIntermediates) {
    fs::create_directories(path, ec);
    // create_directories reports no error when the path already exists, so a plain file at the
    // path is caught here and fails with "not a folder".
    if (!ec && !fs::is_directory(path, ec) && error) *error = "not a folder";
    return report(ec, error) && fs::is_directory(path, ec);
  }
  fs::create_directory(path, ec);
  return report(ec, error);
}

std::vector<std::string> NSFileManager::contentsOfDirectoryAtPath(const std::string& path, std::string* error) const {
  std::vector<std::string> names;
  std::error_code ec;
  // Stops at the first error, and a failure part-way discards the names already read instead of
  // returning a partial list.
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  if (ec) {
    if (error) *error = ec.message();
    return {};
  }
  // directory_iterator gives no order and skips "." and "..", so the names are sorted by byte
  // value for a stable result.
  std::sort(names.begin(), names.end());
  return names;
}
