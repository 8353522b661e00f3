/*
 * Keeps one number per key in a property-list file, read fresh from disk on each query and
 * rewritten whole on each write. getInstance creates the shared instance under a mutex. Its
 * constructor makes sure the folder exists and that the file holds a dictionary, writing the
 * defaults otherwise.
 */
#include "sdk/map/systemConfigModel.h"

#include <plist/plist.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Settings.h"
#include "sdk/util/ZMAppTools.h"

namespace {

std::mutex g_instanceMutex;
std::shared_ptr<systemConfigModel> g_instance;

struct PlistDeleter {
  void operator()(plist_t p) const {
    // The deleter is guarded because a pointer can be null, as when parsing fails.
    if (p) plist_free(p);
  }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// The file's dictionary, or null when it is missing or holds anything else.
PlistPtr ReadDictionary(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Anything over 1 MiB (1,048,576 bytes) is treated as unreadable rather than parsed.
  if (bytes.empty() || bytes.size() > 1u << 20) return nullptr;  // ours is a few hundred bytes
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  PlistPtr owned(root);
  // A parsed root that is not a dictionary is freed by owned on return.
  if (!root || plist_get_node_type(root) != PLIST_DICT) return nullptr;
  return owned;
}

}  // namespace

std::shared_ptr<systemConfigModel> systemConfigModel::getInstance() {
  std::lock_guard<std::mutex> lock(g_instanceMutex);
  // releaseInstance only drops this reference, so callers that still hold the pointer keep a
  // working instance until they let go.
  if (!g_instance) g_instance.reset(new systemConfigModel);
  return g_instance;
}

void systemConfigModel::releaseInstance() {
  std::lock_guard<std::mutex> lock(g_instanceMutex);
  g_instance.reset();
}

systemConfigModel::systemConfigModel() {
  const std::string folder = Settings::Get().documentsPath + "/" + kFolder;
  path_ = folder + "/" + kFileName;
  std::error_code ec;
  // Folder errors are ignored here; a failed write later just returns false.
  std::filesystem::create_directories(folder, ec);
  const bool existed = std::filesystem::exists(path_, ec);
  if (!existed) {
    setDefaultSettingConfig();
    // The folder is marked for skipping backup only when the file was first created.
    ZMAppTools::addSkipBackupAttributeToItemAtURL(folder);
  } else if (!ReadDictionary(path_)) {
    // A damaged file would hide every later write's key; start again from the defaults.
    setDefaultSettingConfig();
  }
}

float systemConfigModel::getStringValuebyKey(const std::string& key) const {
  // The file is read again on every call, so an external change shows up on the next read.
  PlistPtr dict = ReadDictionary(path_);
  if (!dict) return 0;
  plist_t item = plist_dict_get_item(dict.get(), key.c_str());
  if (!item) return 0;
  switch (plist_get_node_type(item)) {
    case PLIST_REAL: {
      double v = 0;
      plist_get_real_val(item, &v);
      return static_cast<float>(v);
    }
    case PLIST_UINT: {
      uint64_t v = 0;
      plist_get_uint_val(item, &v);
      return static_cast<float>(v);
    }
    case PLIST_STRING: {
      char* text = nullptr;
      plist_get_string_val(item, &text);
      // strtof reads a leading number, so "2.5abc" gives 2.5 and "abc" gives 0.
      const float v = text ? std::strtof(text, nullptr) : 0.0f;
      // The library hands out a copy of the string, which has to be freed here.
      free(text);
      return v;
    }
    default:
      return 0;
  }
}

bool systemConfigModel::setStringValue(const ZMKPlistValue& value, const std::string& key) { return write(key, value); }

bool systemConfigModel::setDefaultSettingConfig() { return write(kResPackVersionKey, ZMKPlistValue(0.0)); }

bool systemConfigModel::write(const std::string& key, const ZMKPlistValue& value) {
  PlistPtr dict(plist_new_dict());
  plist_t item = std::holds_alternative<double>(value) ? plist_new_real(std::get<double>(value))
                                                       : plist_new_string(std::get<std::string>(value).c_str());
  // The dictionary takes ownership of item, so the single deleter frees both.
  plist_dict_set_item(dict.get(), key.c_str(), item);
  char* xml = nullptr;
  uint32_t length = 0;
  // Each write replaces the whole file. Storing some other key therefore drops "respackversion",
  // and reading that key then gives 0.
  plist_to_xml(dict.get(), &xml, &length);
  if (!xml) return false;
  const std::string text(xml, length);
  plist_to_xml_free(xml);
  // The file is written with mode 0644.
  return WriteFileAtomically(path_, text, 0644);
}
