#pragma once
// Device facts of the phone stand-in that are more than a setting: the
// vendor identifier, extended file attributes, free memory and volume sizes.
#include <cstdint>
#include <string>

class Device {
 public:
  // The vendor identifier (a UUID text in upper case), or empty when the
  // device offers none (setting "none"). Without a setting one is made on
  // first use and kept in the private folder, so it is stable across runs.
  static std::string identifierForVendor();

  // Sets the extended attribute "user." + name on path to value. 0, or the
  // error number of the failure (ENOTSUP where the file system has none).
  static int setExtendedAttribute(const std::string& path, const std::string& name, const std::string& value);
  // The attribute's value; false when it is not there.
  static bool getExtendedAttribute(const std::string& path, const std::string& name, std::string* value);

  // Free physical memory in bytes; false when it cannot be read.
  static bool freeMemoryBytes(double* bytes);
  // Block size times free (available) blocks / total blocks of the volume
  // holding path; false when it cannot be read.
  static bool volumeFreeBytes(const std::string& path, int64_t* bytes);
  static bool volumeTotalBytes(const std::string& path, double* bytes);
};
