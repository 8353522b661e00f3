// Runs every loader of the data engine's configuration over the input: as
// the city directory, hot cities, version file, user data (and a package it
// is rebuilt from), style and resource pack downloads, heat-map city list,
// wifi log and a directory download; and as a server version answer and a
// heat-map list answer.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/map/data/ZVDCConfig.h"
#include "engine/vi/vos/VCMMap.h"

using namespace _zerva_framework;
using _zerva_vi::CVString;

namespace {

std::string g_folder;

void Cleanup() {
  std::error_code ec;
  if (!g_folder.empty()) std::filesystem::remove_all(g_folder, ec);
}

const std::string& Folder() {
  if (g_folder.empty()) {
    _zerva_vi::CVCMMap::Init();
    std::string pattern = (std::filesystem::temp_directory_path() / "zerva-cfgfuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data())) g_folder = pattern;
    std::atexit(Cleanup);
  }
  return g_folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& folder = Folder();
  if (folder.empty() || size > (1u << 20)) return 0;
  const std::string dir = folder + "/d";
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directory(dir, ec);
  for (const char* name : {"DVDirectory.cfg", "DVHotcity.cfg", "DVVersion.cfg", "DVUserdat.cfg", "pkg.dat",
                           "mapstyle.sty_svc", "ResPack.rs_svc", "DVHotMap.cfg", "DVWifilog.cfg"}) {
    std::ofstream(dir + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(data),
                                                            static_cast<std::streamsize>(size));
  }
  const CVString root = _zerva_vi::CVCMMap::Utf8ToUnicode(dir.c_str(), static_cast<int>(dir.size()));

  CZVDCConfig config;
  config.Init(root, root, root, root);
  _zerva_vi::CVArray<const CZVDCDirectoryRecord*> found;
  config.m_directory.Query(kDirQueryVector, 12, _zerva_vi::CVRect(0, 1 << 30, 1 << 30, 0), &found);
  config.m_directory.HasSatelliteCity(15, _zerva_vi::CVRect(-1000, 1000, 1000, -1000));
  config.m_directory.Search(CVString(u"b"));
  CZVDBMission mission;
  config.m_resPack.MakeRequest(mission, config.m_version);
  config.Command(kCfgCmdMapStyleUpdate, nullptr, nullptr);
  config.Command(kCfgCmdResPackVerify, nullptr, nullptr);

  _zerva_vi::CVArray<CZVDCUserdatElement> extend;
  config.m_version.ParseAnswer(data, static_cast<unsigned int>(size), extend);
  config.m_heatmap.Load(root, data, static_cast<unsigned int>(size));
  _zerva_vi::CVBundle query;
  query.SetInt(CVString(u"left"), 0);
  config.Command(kCfgCmdHeatmapSupport, &query, nullptr);

  std::ofstream(dir + "/DVDirectory.cfg_svc", std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  config.Command(kCfgCmdDirectoryUpdate, nullptr, nullptr);
  {
    _zerva_vi::CVMutexLock lock(config.m_userdat.GetLock());
    config.m_userdat.Save();
  }
  return 0;
}
