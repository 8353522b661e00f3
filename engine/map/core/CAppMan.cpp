/*
 * Runs the engine's start-up for the whole process. Init brings up the base library, the timer and
 * the component registry, then registers storage and the HTTP pool. It next fills the common
 * request parameters through a memory-cache interface that is obtained once and reused, and
 * creates the network detector. Start and Stop switch the HTTP service, and Stop also ends the
 * engine's worker threads; Release drops both interfaces and the manager reference. The device
 * facts from SetDevice feed the parameters and choose the h or l configuration folder, which the
 * install and repair use when copying from the resource folder into Documents.
 */
#include "engine/map/core/CAppMan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/map/core/VMapControl.h"
#include "engine/vi/com/http/VHttpClient.h"
#include "engine/vi/com/http/VHttpClientPool.h"
#include "engine/vi/com/http/VNetworkDetect.h"
#include "engine/vi/com/util/VCommonMemCache.h"
#include "engine/vi/com/util/VDataStorage.h"
#include "engine/vi/vos/VBundle.h"
#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/VSaturate.h"
#include "engine/vi/vsi/VComponent.h"
#include "engine/vi/vsi/VDeviceAPI.h"
#include "engine/vi/vsi/VDns.h"
#include "engine/vi/vsi/VGlobal.h"
#include "engine/vi/vsi/VThread.h"
#include "engine/vi/vsi/VTimer.h"
#include "platform/foundation/AtomicFile.h"

namespace _zerva_framework {

using _zerva_vi::CVBundle;
using _zerva_vi::CVCMMap;
using _zerva_vi::CVComponentRegistry;
using _zerva_vi::CVString;

namespace {

namespace fs = std::filesystem;

CVString FromUtf8(const std::string& s) { return CVCMMap::Utf8ToUnicode(s.data(), static_cast<int>(s.size())); }

std::string ToUtf8(const CVString& s) {
  return CVCMMap::ToUtf8String(s);
}

// Screen sizes and dpi come from settings: truncate, saturating at the int range.
int TruncInt(double v) { return _zerva_vi::SaturateCast<int>(v); }

// Opens at the end so tellg gives the size, then rewinds and reads everything. It returns false
// when the file cannot be opened, its size is unknown or the read comes up short.
bool ReadFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  if (size < 0) return false;
  bytes->resize(static_cast<size_t>(size));
  in.seekg(0);
  return static_cast<bool>(in.read(bytes->data(), size));
}

// The first count bytes of the file (fewer when it is shorter) and its size.
bool ReadHead(const std::string& path, size_t count, std::string* head, uint64_t* size) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff end = in.tellg();
  if (end < 0) return false;
  *size = static_cast<uint64_t>(end);
  // Never reads past the end: with count 73, a 50-byte file gives a 50-byte head and a size of 50.
  head->resize(static_cast<size_t>(std::min<uint64_t>(count, *size)));
  in.seekg(0);
  return static_cast<bool>(in.read(head->data(), static_cast<std::streamsize>(head->size())));
}

// Assembles four bytes little-endian, so the bytes 01 02 00 00 give 513. The caller must make sure
// that at+3 lies inside b.
uint32_t LoadU32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  // The size test comes first, so s.size() - tail.size() cannot wrap around when tail is longer.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Both end with "/".
std::string DocumentsFolder() {
  CVString path;
  _zerva_vi::CVDeviceAPI::GetDocumentsPath(path);
  return ToUtf8(path);
}
std::string ResourceFolder() {
  CVString path;
  _zerva_vi::CVDeviceAPI::GetResourcePath(path);
  return ToUtf8(path);
}

}  // namespace

// A function-local static, so the language makes the first call create it exactly once, even when
// threads race.
CAppMan* CAppMan::GetInstance() {
  static CAppMan* instance = new CAppMan;  // lives until the process ends
  return instance;
}

void CAppMan::SetDevice(const CAppManDevice& device) { m_device = device; }

// The registry must be initialised before anything is registered in it. Init still returns 1 when
// the network detector cannot be created, because that result is not checked.
int CAppMan::Init(std::shared_ptr<void> manager) {
  _zerva_vi::VosGlobalInit();
  _zerva_vi::CVTimer::Init();
  CVComponentRegistry::Init();
  CVComponentRegistry::Register(CVString(kDataStorageComponent), &CVDataStorage::CreateInstance);
  CVComponentRegistry::Register(CVString(CVHttpClientPool::ComponentName()), &CVHttpClientPool::CreateComponent);
  // The net parameter starts as "0"; callers can call SetCommonParams again later with another
  // value.
  if (!SetCommonParams(CVString(u"0"))) {
    Release();
    return 0;
  }
  StartNetworkDetect();
  // The manager is stored only on success, so a failed Init holds no reference to it.
  m_manager = std::move(manager);
  return 1;
}

// Returns at once once m_pParams is held. Otherwise it registers the cache component and creates
// it, and returns 0 on a nonzero code or a null object, leaving m_pParams null.
int CAppMan::ObtainParams() {
  if (m_pParams) return 1;
  const CVString name(kCommonMemCacheComponent);
  CVComponentRegistry::Register(name, &CVCommonMemCacheEngine::CreateComponent);
  IVInterface* obj = nullptr;
  if (CVComponentRegistry::CreateInstance(name, CVString(kCommonMemCacheInterface), &obj) != 0 || !obj) return 0;
  m_pParams = static_cast<IVCommonMemCacheInterface*>(obj);
  return 1;
}

int CAppMan::SetCommonParams(const CVString& net) {
  if (!ObtainParams()) return 0;
  const CAppManDevice& d = m_device;
  CVBundle params;
  CVString sv;
  sv.Format(u"%d.%d.%d", 2, 6, 0);
  params.SetString(CVString(u"sv"), sv);
  params.SetString(CVString(u"cpu"), CVString(u"ARMv7"));
  params.SetString(CVString(u"glr"), CVString(u"Adreno"));
  params.SetString(CVString(u"glv"), CVString(u"OpenGLES"));
  params.SetString(CVString(u"resid"), CVString(u"02"));
  params.SetString(CVString(u"channel"), FromUtf8(d.channel));
  params.SetString(CVString(u"mb"), FromUtf8(d.machine));
  params.SetString(CVString(u"os"), FromUtf8("iphone" + d.systemVersion));
  // Any scale above 1 doubles the sizes: 375 by 667 points at screen scale 3.0 gives 750 by 1334.
  const double doubling = d.screenScale > 1.0 ? 2.0 : 1.0;
  params.SetInt(CVString(u"screen_x"), TruncInt(d.screenWidth * doubling));
  params.SetInt(CVString(u"screen_y"), TruncInt(d.screenHeight * doubling));
  // The same value goes to both axes; a retinaScale of 2.0 gives 326, and 1.0 gives 163.
  const int dpi = TruncInt(d.retinaScale * 163.0);
  params.SetInt(CVString(u"dpi_x"), dpi);
  params.SetInt(CVString(u"dpi_y"), dpi);
  params.SetString(CVString(u"pcn"), FromUtf8(d.bundleId));
  params.SetString(CVString(u"cuid"), FromUtf8(d.cuid));
  params.SetString(CVString(u"net"), net);
  params.SetString(CVString(u"appid"), CVString(u"-1"));
  m_pParams->Init(params);
  return 1;
}

int CAppMan::StartNetworkDetect() {
  // Made at most once; later calls only report whether the detector exists.
  if (!m_pDetect) {
    const CVString name(CNetworkDetectEngine::ComponentName());
    CVComponentRegistry::Register(name, &CNetworkDetectEngine::CreateComponent);
    IVInterface* obj = nullptr;
    if (CVComponentRegistry::CreateInstance(name, CVString(CNetworkDetectEngine::InterfaceName()), &obj) == 0 && obj)
      m_pDetect = static_cast<IVNetworkDetectInterface*>(obj);
  }
  return m_pDetect ? 1 : 0;
}

int CAppMan::SetParam(const CVString& key, const CVString& value) {
  if (!ObtainParams()) return 0;
  m_pParams->SetString(key, value);
  return 1;
}

int CAppMan::Start() {
  const int rc = _zerva_vi::CVHttpClient::StartService();
  // After a failed start both interfaces are gone, so later calls such as SetParam obtain the
  // parameters interface again.
  if (!rc) Release();
  return rc;
}

int CAppMan::Stop() {
  // Nothing the engine started is to run once this returns: the socket,
  // map-data, timer and name threads are ended and waited for.
  const int rc = _zerva_vi::CVHttpClient::StopService();
  CVMapControl::StopDataThread();
  _zerva_vi::CVTimer::Stop();
  _zerva_vi::CVDNSParser::GetInstance()->Stop();
  _zerva_vi::CVThread::JoinEnded(5000);
  return rc;
}

// Null-safe and clears every pointer, so calling it twice, or after a failed Init or Start, is
// harmless.
void CAppMan::Release() {
  if (m_pDetect) m_pDetect->Release();
  m_pDetect = nullptr;
  if (m_pParams) m_pParams->Release();
  m_pParams = nullptr;
  m_manager.reset();
}

// Returns eight entries. With retinaScale 2.0 the entry "DVDirectory_Retina.cfg" goes to
// "cfg/h/DVDirectory.cfg"; with 1.0, "DVDirectory.cfg" goes to "cfg/l/DVDirectory.cfg".
std::vector<CAppManResource> CAppMan::ResourceList() const {
  const bool retina = m_device.retinaScale > 1.0;
  const std::string cfg = retina ? "cfg/h/" : "cfg/l/";
  std::vector<CAppManResource> list = {
      {"ResPack.rs", "cfg/a/ResPack.rs"},
      {"mapstyle.sty", "cfg/a/mapstyle.sty"},
      {"satellitestyle.sty", "cfg/a/satellitestyle.sty"},
      {"trafficstyle.sty", "cfg/a/trafficstyle.sty"},
  };
  for (const char* name : {"DVDirectory", "DVHotcity", "DVVersion", "DVHotMap"})
    list.push_back({std::string(name) + (retina ? "_Retina.cfg" : ".cfg"), cfg + name + ".cfg"});
  return list;
}

int CAppMan::InstallResources(int& counter) {
  const std::string docs = DocumentsFolder();
  const std::string res = ResourceFolder();
  std::error_code ec;
  // The folders are made on every call, before the counter check, so they exist even when nothing
  // is copied.
  fs::create_directories(docs + "cfg/a/", ec);
  fs::create_directories(docs + (m_device.retinaScale > 1.0 ? "cfg/h/" : "cfg/l/"), ec);
  if (counter >= kInstallDone) return 1;
  int ok = 1;
  for (const CAppManResource& r : ResourceList()) {
    if (!CopyResourceFile(FromUtf8(res + r.source), FromUtf8(docs + r.target))) ok = 0;
    // The pack's _new and _svc files are removed after each ResPack copy attempt, whether that
    // copy succeeded or not.
    if (r.source == "ResPack.rs") {
      fs::remove(docs + "cfg/a/ResPack.rs_new", ec);
      fs::remove(docs + "cfg/a/ResPack.rs_svc", ec);
    }
  }
  // Set even when a copy failed; only the return value tells the caller whether the install really
  // completed.
  counter = kInstallDone;
  return ok;
}

// Ignores the install counter. It checks each target and recreates its parent folder before
// copying, so a deleted cfg folder is rebuilt too.
int CAppMan::RepairResources() {
  const std::string docs = DocumentsFolder();
  const std::string res = ResourceFolder();
  int ok = 1;
  for (const CAppManResource& r : ResourceList()) {
    const std::string target = docs + r.target;
    if (IsInstalledFileSound(target)) continue;
    std::error_code ec;
    fs::create_directories(fs::path(target).parent_path(), ec);
    if (!CopyResourceFile(FromUtf8(res + r.source), FromUtf8(target))) ok = 0;
  }
  return ok;
}

bool CAppMan::IsInstalledFileSound(const std::string& path) {
  std::string b;
  uint64_t size = 0;
  // Only the first 73 bytes are read, which is enough for both header checks below.
  if (!ReadHead(path, 73, &b, &size)) return false;
  if (EndsWith(path, ".rs")) {
    // "RS", version, kind, index length, 32 reserved bytes, then the index.
    return size >= 46 && b[0] == 'R' && b[1] == 'S' && LoadU32(b, 10) <= size - 46;
  }
  if (EndsWith(path, ".sty")) {
    // 72-byte header (format number at 68), then the style set count.
    if (size < 73) return false;
    const uint32_t format = LoadU32(b, 68);
    return format == 102 || format == 103;
  }
  // Any other file counts as sound when it has two or more bytes.
  return size > 1;
}

int CAppMan::CopyResourceFile(const CVString& source, const CVString& target) {
  std::string bytes;
  if (!ReadFile(ToUtf8(source), &bytes)) return 0;
  // The whole source is held in memory; the target gets the octal permission bits 0644.
  return WriteFileAtomically(ToUtf8(target), bytes, 0644) ? 1 : 0;
}

}  // namespace _zerva_framework
