// Making the map manager at launch: the first launch on an empty Documents
// folder (settings file made, pack, styles and configuration files
// installed) and a later launch (settings read, installed files checked),
// beside the floor of copying the same files with the standard library.
// The pack is 1 MiB and the styles 40 KB each, near the sizes the package ships.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/RatioReporter.h"
#include "engine/map/core/CAppMan.h"
#include "platform/foundation/Settings.h"
#include "sdk/map/ZMKMapManager.h"
#include "sdk/map/systemConfigModel.h"

namespace fs = std::filesystem;

namespace {

// Makes the parent folders first so the stream can open; an existing file is truncated and
// rewritten.
void Write(const std::string& path, std::string bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Four bytes, low byte first: U32(102) gives 0x66, 0, 0, 0.
std::string U32(uint32_t v) {
  return std::string{char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24)};
}

// A data folder with a map bundle whose resource folder holds the package's files.
struct Sandbox {
  std::string root;
  Sandbox() {
    // mkdtemp fills in the XXXXXX in place, so it needs the writable buffer that pattern.data()
    // gives.
    std::string pattern = (fs::temp_directory_path() / "zerva-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    PlatformSettings s;
    s.dataRoot = root;
    s.screenScale = 2;
    // Settings are set before mapBundlePath is read back on the next line, so that path follows
    // this dataRoot.
    Settings::Set(s);
    const std::string files = Settings::Get().mapBundlePath + "/files/";
    const std::string index = "{\"ua\":0,\"files\":[]}";
    // The header is "RS", three four-byte fields with the index length last, and 32 '0' bytes,
    // followed by the index. That makes 46 + 19 = 65 bytes, padded with 'p' to 1,048,576.
    std::string pack = "RS" + U32(1) + U32(1) + U32(uint32_t(index.size())) + std::string(32, '0') + index;
    pack.resize(1 << 20, 'p');
    Write(files + "ResPack.rs", pack);
    for (const char* style : {"mapstyle.sty", "satellitestyle.sty", "trafficstyle.sty"}) {
      // 68 'h' bytes, then a four-byte 102, then 's' up to 40,960 bytes.
      std::string b(68, 'h');
      b += U32(102);
      b.resize(40 * 1024, 's');
      Write(files + style, b);
    }
    // The four _Retina configuration files are copied from ZERVA_MAP_BUNDLE, replacing any copy
    // already there.
    for (const char* name : {"DVDirectory", "DVHotcity", "DVVersion", "DVHotMap"})
      fs::copy_file(std::string(ZERVA_MAP_BUNDLE) + "/files/" + name + "_Retina.cfg", files + name + "_Retina.cfg",
                    fs::copy_options::overwrite_existing);
  }
  // Removes the whole folder and reloads the settings, so later benchmarks do not see this
  // sandbox's paths.
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(root, ec);
    Settings::Reload();
  }
  // Removes the Documents folder, so the next create or check finds nothing installed.
  void Forget() const {
    std::error_code ec;
    fs::remove_all(Settings::Get().documentsPath, ec);
  }
};

// Drops the manager and releases both the CAppMan instance and the config model before the next
// launch.
void Drop(std::shared_ptr<ZMKMapManager>& manager) {
  manager.reset();
  _zerva_framework::CAppMan::GetInstance()->Release();
  systemConfigModel::releaseInstance();
}

// Only ZMKMapManager::create is timed. Clearing Documents runs paused before it; the install check
// and the teardown run paused after it.
void BM_FirstLaunch(benchmark::State& state) {
  Sandbox box;
  for (auto _ : state) {
    state.PauseTiming();
    box.Forget();
    state.ResumeTiming();
    auto manager = ZMKMapManager::create();
    benchmark::DoNotOptimize(manager.get());
    state.PauseTiming();
    if (systemConfigModel::getInstance()->getStringValuebyKey("respackversion") < 1.0f)
      state.SkipWithError("the install did not finish");
    Drop(manager);
    state.ResumeTiming();
  }
}

void BM_LaterLaunch(benchmark::State& state) {
  Sandbox box;
  // One launch outside the loop installs the files, so every timed create is a later launch.
  auto first = ZMKMapManager::create();
  Drop(first);
  for (auto _ : state) {
    auto manager = ZMKMapManager::create();
    benchmark::DoNotOptimize(manager.get());
    state.PauseTiming();
    Drop(manager);
    state.ResumeTiming();
  }
}

// The resource part alone: the settings file and the install or the check.
void BM_FirstInstall(benchmark::State& state) {
  Sandbox box;
  // The device facts are set once, and CheckResources is then called without creating a manager.
  _zerva_framework::CAppMan::GetInstance()->SetDevice(ZMKMapManager::DeviceFacts());
  for (auto _ : state) {
    state.PauseTiming();
    box.Forget();
    // The config model is released together with the Documents folder, so each check starts from
    // nothing.
    systemConfigModel::releaseInstance();
    state.ResumeTiming();
    if (!ZMKMapManager::CheckResources()) state.SkipWithError("the install did not finish");
  }
}

void BM_LaterCheck(benchmark::State& state) {
  Sandbox box;
  _zerva_framework::CAppMan::GetInstance()->SetDevice(ZMKMapManager::DeviceFacts());
  // This first check runs untimed and installs the files that the loop then only checks.
  ZMKMapManager::CheckResources();
  for (auto _ : state) {
    state.PauseTiming();
    systemConfigModel::releaseInstance();
    state.ResumeTiming();
    if (!ZMKMapManager::CheckResources()) state.SkipWithError("the check failed");
  }
}

// The floor of an install: the same eight files copied, folders made.
void BM_CopyFloor(benchmark::State& state) {
  // Copies the four package files into cfg/a and the four configs into cfg/h, dropping "_Retina"
  // from their names.
  Sandbox box;
  const std::string files = Settings::Get().mapBundlePath + "/files/";
  const std::string docs = Settings::Get().documentsPath + "/cfg/";
  for (auto _ : state) {
    state.PauseTiming();
    // copy_file without an overwrite option throws when the target exists, so the folder is
    // cleared before each pass.
    box.Forget();
    state.ResumeTiming();
    fs::create_directories(docs + "a");
    fs::create_directories(docs + "h");
    for (const char* f : {"ResPack.rs", "mapstyle.sty", "satellitestyle.sty", "trafficstyle.sty"})
      fs::copy_file(files + f, docs + "a/" + f);
    for (const char* name : {"DVDirectory", "DVHotcity", "DVVersion", "DVHotMap"})
      fs::copy_file(files + name + "_Retina.cfg", docs + "h/" + name + ".cfg");
  }
}

BENCHMARK(BM_CopyFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstLaunch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LaterLaunch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstInstall)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LaterCheck)->Unit(benchmark::kMicrosecond);

}  // namespace

// Each launch and resource benchmark is set against the same copy floor.
int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(argc, argv,
                                 {{"BM_FirstLaunch", "BM_CopyFloor", "the plain copy floor"},
                                  {"BM_LaterLaunch", "BM_CopyFloor", "the plain copy floor"},
                                  {"BM_FirstInstall", "BM_CopyFloor", "the plain copy floor"},
                                  {"BM_LaterCheck", "BM_CopyFloor", "the plain copy floor"}});
}
