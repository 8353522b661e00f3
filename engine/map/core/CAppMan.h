#pragma once
// The engine's start-up object, one per process, driven by the public map
// manager on the main thread: Init brings the base library up, registers the
// components made by name, fills the common request parameters and creates
// the range probe; Start and Stop switch the HTTP service with its socket
// thread. It also installs the engine's resource files from the map
// package's resource folder into the Documents folder.
//
// The engine cannot reach up to the map package for the device facts, so the
// manager hands them down (SetDevice) before Init and the install.
#include <memory>
#include <string>
#include <vector>

#include "engine/vi/vos/VString.h"

namespace _zerva_framework {

class IVCommonMemCacheInterface;
class IVNetworkDetectInterface;

struct CAppManDevice {
  std::string channel;        // UTF-8; empty when the package has none
  std::string machine;        // "hw.machine"
  std::string systemVersion;
  std::string bundleId;
  std::string cuid;           // the stable device identifier
  double screenWidth = 0;     // main screen bounds, points
  double screenHeight = 0;
  double screenScale = 1;     // the screen's scale
  double retinaScale = 1;     // the package's retina scale (dpi and data folders)
};

// One file of the install: source in the resource folder, target under
// Documents + "cfg/".
struct CAppManResource {
  std::string source;
  std::string target;  // relative to Documents, e.g. "cfg/a/ResPack.rs"
};

class CAppMan {
 public:
  // Counter value after a full install; an install with a counter at or
  // above it copies nothing.
  static constexpr int kInstallDone = 260;

  static CAppMan* GetInstance();

  void SetDevice(const CAppManDevice& device);
  const CAppManDevice& Device() const { return m_device; }

  // 1, or 0 when the common parameters cannot be set (the interfaces and the
  // manager reference are then released).
  int Init(std::shared_ptr<void> manager);
  int SetCommonParams(const _zerva_vi::CVString& net);
  int StartNetworkDetect();
  int SetParam(const _zerva_vi::CVString& key, const _zerva_vi::CVString& value);
  int Start();
  int Stop();
  void Release();

  IVCommonMemCacheInterface* CommonParams() const { return m_pParams; }
  bool HoldsManager() const { return static_cast<bool>(m_manager); }

  // The files of an install for the device's scale, in copy order.
  std::vector<CAppManResource> ResourceList() const;
  // Copies every file of ResourceList and deletes the pack's update files
  // when counter is below kInstallDone, then sets it to kInstallDone.
  // 1 when every copy succeeded (or nothing had to be copied); 0 when a
  // source was missing or a copy failed, in which case the caller must not
  // record the install as done.
  int InstallResources(int& counter);
  // Copies again only the files of ResourceList that are missing or plainly
  // damaged (see IsInstalledFileSound); 1 when all are sound afterwards.
  int RepairResources();
  // Whether an installed file can be used: the pack and the style files
  // carry their marker words, a configuration file is more than one byte.
  static bool IsInstalledFileSound(const std::string& path);

  // Replaces target by a copy of source, through a temporary file and a
  // rename, so an interrupted copy never leaves a cut file. 1, or 0 (target
  // left as it was) when the source cannot be read or the target written.
  static int CopyResourceFile(const _zerva_vi::CVString& source, const _zerva_vi::CVString& target);

 private:
  CAppMan() = default;
  int ObtainParams();

  CAppManDevice m_device;
  IVCommonMemCacheInterface* m_pParams = nullptr;
  IVNetworkDetectInterface* m_pDetect = nullptr;
  std::shared_ptr<void> m_manager;
};

}  // namespace _zerva_framework
