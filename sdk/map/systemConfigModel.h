#pragma once
// The map package's small settings file: a property-list dictionary at
// Documents + "zervaplist/config_zervamapsdk.plist" that records the
// installed resource version under "respackversion". One instance, made and
// dropped under a lock; reads and writes run on the main thread.
//
// A file that cannot be read gives the value 0, which makes the next launch
// install the resources again; a file that does not hold a dictionary is
// replaced by the defaults when the instance is made.
#include <memory>
#include <mutex>
#include <string>
#include <variant>

// A value of the settings file: a number or a text.
using ZMKPlistValue = std::variant<double, std::string>;

class systemConfigModel {
 public:
  static std::shared_ptr<systemConfigModel> getInstance();
  static void releaseInstance();

  // The float value of the key's object (a text is read as a float from its
  // start); 0 when the file or the key is missing or holds something else.
  float getStringValuebyKey(const std::string& key) const;
  // Writes a dictionary of only this key and value, atomically.
  bool setStringValue(const ZMKPlistValue& value, const std::string& key);
  // Writes {"respackversion": 0.0}, atomically.
  bool setDefaultSettingConfig();

  const std::string& path() const { return path_; }

  static constexpr const char* kFolder = "zervaplist";
  static constexpr const char* kFileName = "config_zervamapsdk.plist";
  static constexpr const char* kResPackVersionKey = "respackversion";

 private:
  systemConfigModel();
  bool write(const std::string& key, const ZMKPlistValue& value);

  std::string path_;
};
