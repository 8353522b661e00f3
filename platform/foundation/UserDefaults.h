#pragma once
// The app's user defaults: a dictionary of mixed values (nlohmann::json:
// strings, numbers, booleans, arrays, dictionaries) kept in a property list
// file, written through libplist.
//
// Changes are held in memory and written (binary property list, atomically)
// on synchronize(), on a save posted to the main loop after a change, and when
// the object goes away. A file that cannot be read as a property list
// dictionary is outside input gone bad: it is renamed aside to
// "<name>.damaged" (".damaged.1", ".damaged.2", ... when one is already
// there), a line goes to the system log, and the defaults start empty. It is
// never overwritten in place.
//
// Any thread may call; a mutex guards the values.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

class NSUserDefaults {
 public:
  // The app's defaults: <dataRoot>/Library/Preferences/<bundleIdentifier>.plist.
  static NSUserDefaults& standardUserDefaults();
  // Writes and forgets the standard defaults; the next call reads the file
  // again (a restart, for tests).
  static void resetStandardUserDefaults();

  explicit NSUserDefaults(std::string path);
  ~NSUserDefaults();
  NSUserDefaults(const NSUserDefaults&) = delete;
  NSUserDefaults& operator=(const NSUserDefaults&) = delete;

  // Null json when absent.
  nlohmann::json objectForKey(const std::string& key) const;
  bool hasKey(const std::string& key) const;
  // A null value removes the key, as setting nil does on the phone.
  void setObject(const nlohmann::json& value, const std::string& key);
  void removeObjectForKey(const std::string& key);

  // Typed reads: a string (or a number as its text); empty when absent.
  std::string stringForKey(const std::string& key) const;
  // A number, or a string read as a number; 0 when absent or not a number.
  int64_t integerForKey(const std::string& key) const;
  double doubleForKey(const std::string& key) const;
  bool boolForKey(const std::string& key) const;
  void setInteger(int64_t v, const std::string& key) { setObject(v, key); }
  void setDouble(double v, const std::string& key) { setObject(v, key); }
  void setBool(bool v, const std::string& key) { setObject(v, key); }

  nlohmann::json dictionaryRepresentation() const;
  // Writes pending changes now; false when the file cannot be written.
  bool synchronize();

  const std::string& path() const { return path_; }
  // Where a damaged file was put aside at load; empty when none was.
  const std::string& damagedCopy() const { return damagedCopy_; }

 private:
  void load();
  void changed();
  bool writeLocked();

  std::string path_;
  mutable std::mutex mutex_;
  nlohmann::json values_ = nlohmann::json::object();
  bool dirty_ = false;
  bool savePosted_ = false;
  std::string damagedCopy_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Reads a property list (XML or binary) whose root is a dictionary into a
// JSON object. Dates become seconds since 2001-01-01 (a number), data becomes
// an array of byte values. Nothing on a file that is not a property list, a
// root that is not a dictionary or nesting deeper than 64 levels; *error then
// says why.
std::optional<nlohmann::json> ReadPropertyListDictionary(const uint8_t* data, size_t size,
                                                         std::string* error = nullptr);
// A JSON value as a binary property list (null values are left out).
std::string WritePropertyListBinary(const nlohmann::json& root);
