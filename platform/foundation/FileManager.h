#pragma once
// The file calls of the app: the sandbox folders (from Settings), the app
// bundle's resources and the default file manager's checks and copies.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// <dataRoot>: the folder that holds "Documents" and "Library".
std::string NSHomeDirectory();
// Folder names joined with "/" (no doubled separators).
std::string NSStringByAppendingPathComponent(const std::string& path, const std::string& component);

class NSBundle {
 public:
  static NSBundle& mainBundle();
  // The bundle folder (the app's resources lie at its top level).
  std::string resourcePath() const;
  // "<resourcePath>/<name>.<type>" when the file is there; empty otherwise.
  std::string pathForResource(const std::string& name, const std::string& type) const;

  // The bundle's information list, text values by key (the location usage
  // texts, for instance). Empty at start: the app, a setting or a test
  // fills it. Any thread.
  std::optional<std::string> objectForInfoDictionaryKey(const std::string& key) const;
  // std::nullopt removes the key.
  void setInfoDictionaryValue(const std::string& key, std::optional<std::string> value);
  void clearInfoDictionary();

 private:
  mutable std::mutex infoMutex_;
  std::map<std::string, std::string> info_;
};

class NSFileManager {
 public:
  static NSFileManager& defaultManager();
  bool fileExistsAtPath(const std::string& path, bool* isDirectory = nullptr) const;
  // Fails (false, *error set) when the target exists, as on the phone.
  bool copyItemAtPath(const std::string& from, const std::string& to, std::string* error = nullptr);
  bool removeItemAtPath(const std::string& path, std::string* error = nullptr);
  bool createDirectoryAtPath(const std::string& path, bool withIntermediates, std::string* error = nullptr);
  // Names in the folder, sorted; empty when it cannot be read.
  std::vector<std::string> contentsOfDirectoryAtPath(const std::string& path, std::string* error = nullptr) const;
};
