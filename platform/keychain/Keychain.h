#pragma once
// Keychain stand-in: generic-password items by identifier and access group,
// each holding one value. Items live in one file of mode 0600 in the private
// data folder (Settings: privatePath), written through a temporary file and a
// rename. Nothing here logs an item's value.
#include <string>

class Keychain {
 public:
  // The value of the item; empty when the item was never written or the
  // store cannot be read.
  static std::string read(const std::string& identifier, const std::string& accessGroup = std::string());
  // Stores value as the item's value (replacing an old one); false when the
  // store cannot be written.
  static bool write(const std::string& identifier, const std::string& accessGroup, const std::string& value);
  // Deletes the item; true when it is gone afterwards.
  static bool remove(const std::string& identifier, const std::string& accessGroup = std::string());

  // The file of the store.
  static std::string storePath();
};
