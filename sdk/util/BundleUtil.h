#pragma once
// Files and images of the map package's resource bundle "mapapi.bundle".
// Every lookup gives an empty path (or null image) when the bundle folder is
// missing or the name is empty.
#include <memory>
#include <string>

class UIImage;

class BundleUtil {
 public:
  // "images/<name>@2x.png" at a screen scale above 1, else
  // "images/<name>.png", inside the bundle; the file need not exist.
  static std::string getMyBundlePath(const std::string& name);
  // The image of getMyBundlePath; null when the file does not exist. Each
  // file is decoded once: later calls give the same image. Any thread.
  static std::shared_ptr<UIImage> getImageSource(const std::string& name);
};

// The same as BundleUtil::getMyBundlePath.
std::string getMapBundleImagePath(const std::string& name);
// A relative path ("images/icon_center_point.png") inside the bundle, with
// no scale variant.
std::string getMapBundleResourcePath(const std::string& relativePath);
