#include "sdk/util/BundleUtil.h"

#include <sys/stat.h>

#include <mutex>
#include <unordered_map>

#include "platform/foundation/Settings.h"
#include "platform/ui/UIImage.h"
#include "sdk/util/ZMSDKDeviceInfo.h"

namespace {

// The folder the settings name, there or not.
std::string NamedBundleFolder() {
  return Settings::Read([](const PlatformSettings& s) { return s.mapBundlePath; });
}

std::string ImageFile(const std::string& folder, const std::string& name) {
  const bool retina = ZMSDKDeviceInfo::retinaScreenScale() > 1.0;
  return folder + "/images/" + name + (retina ? "@2x.png" : ".png");
}

// The bundle's folder, or empty when it is not there.
std::string BundleFolder() {
  const std::string folder = NamedBundleFolder();
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::string();
  return folder;
}

}  // namespace

std::string BundleUtil::getMyBundlePath(const std::string& name) {
  if (name.empty()) return std::string();
  const std::string folder = BundleFolder();
  if (folder.empty()) return std::string();
  return ImageFile(folder, name);
}

std::shared_ptr<UIImage> BundleUtil::getImageSource(const std::string& name) {
  if (name.empty()) return nullptr;
  // The bundle's pictures are fixed files: each is decoded once and shared
  // (images are not changed once made). Few files, kept for the run. One
  // decoded already is handed out without a look at the disk: every pin
  // of a 100,000-pin map asks for its picture.
  static std::mutex mutex;
  static std::unordered_map<std::string, std::shared_ptr<UIImage>> decoded;
  {
    const std::string named = ImageFile(NamedBundleFolder(), name);
    std::lock_guard<std::mutex> lock(mutex);
    auto it = decoded.find(named);
    if (it != decoded.end()) return it->second;
  }
  const std::string path = getMyBundlePath(name);
  if (path.empty()) return nullptr;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return nullptr;
  std::shared_ptr<UIImage> image = UIImage::imageWithContentsOfFile(path);
  if (!image) return nullptr;
  std::lock_guard<std::mutex> lock(mutex);
  return decoded.emplace(path, std::move(image)).first->second;
}

std::string getMapBundleImagePath(const std::string& name) { return BundleUtil::getMyBundlePath(name); }

std::string getMapBundleResourcePath(const std::string& relativePath) {
  if (relativePath.empty()) return std::string();
  const std::string folder = BundleFolder();
  if (folder.empty()) return std::string();
  return folder + "/" + relativePath;
}
