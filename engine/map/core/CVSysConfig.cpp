/*
 * Holds the engine's settings as a single reference-counted object over a data-storage component
 * that Init opens. Every set first removes any value stored under the key, and every call locks
 * m_mutex and does nothing until the store is open. The keys accountname and accountzvuss are read
 * from and written to the keychain instead. Init can also import a legacy file once: a fixed
 * binary record or, failing that, JSON, written through the same setters. Save commits, and the
 * destructor saves before the storage is released.
 */
#include "engine/map/core/CVSysConfig.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <fstream>
#include <iterator>
#include <mutex>

#include "engine/vi/com/util/VDataStorage.h"
#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/VSaturate.h"
#include "engine/vi/vos/VTypes.h"
#include "engine/vi/vos/cJSON.h"
#include "engine/vi/vsi/VFile.h"
#include "platform/keychain/Keychain.h"

namespace _zerva_framework {

using _zerva_vi::CVCMMap;
using _zerva_vi::CVMutexLock;
using _zerva_vi::CVString;
using _zerva_vi::cJSON;

namespace {

// Guards both the lazy creation in GetInstance and the clearing in Release, so a new instance
// cannot be created while the old one is being unhooked.
std::mutex g_instanceMutex;
CVSysConfig* g_instance = nullptr;

std::string ToUtf8(const CVString& s) {
  return CVCMMap::ToUtf8String(s);
}

// Keys whose values are credentials: kept in the keychain, never in the storage.
bool IsSecretKey(const CVString& key) { return key.Compare(u"accountname") == 0 || key.Compare(u"accountzvuss") == 0; }

// The 64-byte header is followed by a 252-byte record whose last field, cityname at record offset
// 152 and 100 bytes long, ends exactly at byte 316.
constexpr unsigned int kRecordFileSize = 316;
constexpr unsigned int kRecordHeader = 64;
constexpr uint32_t kRecordMarker = 1010;

int32_t RecordInt(const unsigned char* r, int at) {
  uint32_t v = 0;
  // memcpy reads the four bytes from any address, whatever their alignment.
  std::memcpy(&v, r + at, 4);  // little-endian, as the platform
  return static_cast<int32_t>(v);
}

// A 0-terminated GBK text of at most size bytes.
CVString RecordText(const unsigned char* r, int at, int size) {
  std::string text(reinterpret_cast<const char*>(r + at), static_cast<size_t>(size));
  // strlen stops at the first 0, or at the string's own end when the field has none, so a 20-byte
  // field "abc" then zeros gives "abc", and a full field keeps all 20 bytes.
  text.resize(std::strlen(text.c_str()));
  return CVString(text.c_str());
}

// A JSON number as a float; values beyond the float range become infinite,
// as the conversion does on the phone, instead of being undefined.
float ToFloat(double v) {
  if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max())
    return v > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

const cJSON* Member(const cJSON* obj, const char* key) { return _zerva_vi::cJSON_GetObjectItem(obj, key); }
// Only numeric members count, so a member holding the string "5" is treated as absent.
const cJSON* Number(const cJSON* obj, const char* key) {
  const cJSON* m = Member(obj, key);
  return m && m->type == _zerva_vi::cJSON_Number ? m : nullptr;
}
// A missing or non-numeric member yields absent; a present number is truncated into the int range.
int IntOr(const cJSON* obj, const char* key, int absent) {
  const cJSON* m = Number(obj, key);
  return m ? _zerva_vi::SaturateCast<int>(m->valuedouble) : absent;
}
unsigned int UIntOr(const cJSON* obj, const char* key, unsigned int absent) {
  const cJSON* m = Number(obj, key);
  return m ? _zerva_vi::SaturateCast<unsigned int>(m->valuedouble) : absent;
}

}  // namespace

CVSysConfig::CVSysConfig() {
  m_mutex.Create(u"sysconfig");
  IVInterface* obj = nullptr;
  // When no storage component can be made, m_pStorage stays null and Init later returns 0.
  if (_zerva_vi::CVComponentRegistry::CreateInstance(CVString(kDataStorageComponent), CVString(kDataStorageSqliteIID),
                                                     &obj) == 0 &&
      obj)
    m_pStorage = static_cast<IVDataStorageInterface*>(obj);
}

CVSysConfig::~CVSysConfig() {
  // Runs before the storage is released, because Save needs it.
  Save();
  if (m_pStorage) m_pStorage->Release();
  m_pStorage = nullptr;
}

CVSysConfig* CVSysConfig::GetInstance() {
  std::lock_guard<std::mutex> lock(g_instanceMutex);
  if (!g_instance) g_instance = _zerva_vi::VNew<CVSysConfig>(1, __FILE__, __LINE__);
  return g_instance;
}

int CVSysConfig::CreateComponent(const CVString& iid, IVInterface** out) {
  // Only kSysConfigInterface is served. The reference comes from QueryInterface's AddRef, not from
  // GetInstance.
  if (!out || iid.Compare(kSysConfigInterface) != 0) return _zerva_vi::kVNoInterface;
  CVSysConfig* config = GetInstance();
  if (!config) return _zerva_vi::kVUnexpected;
  return config->QueryInterface(iid, reinterpret_cast<void**>(out));
}

int CVSysConfig::QueryInterface(const CVString& iid, void** out) {
  if (!out || iid.Compare(kSysConfigInterface) != 0) return _zerva_vi::kVNoInterface;
  AddRef();
  *out = static_cast<IVInterface*>(this);
  return _zerva_vi::kVOk;
}

int CVSysConfig::AddRef() { return m_nRef.AddRef(); }

int CVSysConfig::Release() {
  const int n = m_nRef.Release();
  if (n == 0) {
    {
      std::lock_guard<std::mutex> lock(g_instanceMutex);
      // The global is cleared under the lock before deletion, so the next GetInstance builds a new
      // instance instead of returning a freed one.
      if (g_instance == this) g_instance = nullptr;
    }
    _zerva_vi::VDelete(this);
  }
  return n;
}

// Each secret key gets its own keychain item name, prefixed so it stays apart from other items.
std::string CVSysConfig::SecretItem(const CVString& key) { return "zervaMapSysConfig." + ToUtf8(key); }

int CVSysConfig::Init(const CVString& path, const CVString& name, const CVString& mode, int memCount, int fileCount,
                      int maxSize, const CVString& legacyPath) {
  CVMutexLock guard(m_mutex);
  if (path.IsEmpty() || !m_pStorage) return 0;
  if (!m_pStorage->Open(path, name, mode, memCount, fileCount, maxSize)) return 0;
  // Set only after Open succeeds; the setters the import calls need it set.
  m_bOpen = 1;
  // The import runs while this lock is held, and its setters lock m_mutex again on the same
  // thread.
  if (!legacyPath.IsEmpty()) ImportLegacy(legacyPath);
  return 1;
}

template <class Fn>
int CVSysConfig::Replace(const CVString& key, Fn store) {
  CVMutexLock guard(m_mutex);
  if (!m_bOpen) return 0;
  if (m_pStorage->IsExist(key)) m_pStorage->Remove(key);
  return store();
}

int CVSysConfig::SetInt(const CVString& key, int value) {
  return Replace(key, [&] { return m_pStorage->SetInt(key, value); });
}
int CVSysConfig::SetUInt(const CVString& key, unsigned int value) {
  return Replace(key, [&] { return m_pStorage->SetUInt(key, value); });
}
int CVSysConfig::SetString(const CVString& key, const CVString& value) {
  if (IsSecretKey(key)) {
    // Also drops a copy that an older store may still hold in the clear.
    return Replace(key, [&] { return Keychain::write(SecretItem(key), std::string(), ToUtf8(value)) ? 1 : 0; });
  }
  return Replace(key, [&] { return m_pStorage->SetString(key, value); });
}
int CVSysConfig::SetShort(const CVString& key, short value) {
  return Replace(key, [&] { return m_pStorage->SetShort(key, value); });
}
int CVSysConfig::SetFloat(const CVString& key, float value) {
  return Replace(key, [&] { return m_pStorage->SetFloat(key, value); });
}
int CVSysConfig::SetDouble(const CVString& key, double value) {
  return Replace(key, [&] { return m_pStorage->SetDouble(key, value); });
}
int CVSysConfig::SetData(const CVString& key, const void* bytes, int length) {
  return Replace(key, [&] { return m_pStorage->SetData(key, bytes, length); });
}

int CVSysConfig::GetInt(const CVString& key, int& value) {
  CVMutexLock guard(m_mutex);
  return m_bOpen ? m_pStorage->GetInt(key, value) : 0;
}
int CVSysConfig::GetUInt(const CVString& key, unsigned int& value) {
  CVMutexLock guard(m_mutex);
  return m_bOpen ? m_pStorage->GetUInt(key, value) : 0;
}
int CVSysConfig::GetString(const CVString& key, CVString& value) {
  CVMutexLock guard(m_mutex);
  if (!m_bOpen) return 0;
  if (IsSecretKey(key)) {
    const std::string text = Keychain::read(SecretItem(key));
    // An empty or missing keychain item reads as absent (0), so an empty credential cannot be told
    // apart from no credential.
    if (text.empty()) return 0;
    value = CVCMMap::Utf8ToUnicode(text.data(), static_cast<int>(text.size()));
    return 1;
  }
  return m_pStorage->GetString(key, value);
}
int CVSysConfig::GetShort(const CVString& key, short& value) {
  CVMutexLock guard(m_mutex);
  return m_bOpen ? m_pStorage->GetShort(key, value) : 0;
}
int CVSysConfig::GetFloat(const CVString& key, float& value) {
  CVMutexLock guard(m_mutex);
  return m_bOpen ? m_pStorage->GetFloat(key, value) : 0;
}
int CVSysConfig::GetDouble(const CVString& key, double& value) {
  CVMutexLock guard(m_mutex);
  return m_bOpen ? m_pStorage->GetDouble(key, value) : 0;
}
int CVSysConfig::GetData(const CVString& key, unsigned char*& data, int& length) {
  CVMutexLock guard(m_mutex);
  return m_bOpen ? m_pStorage->GetData(key, data, length) : 0;
}

// Checks only that storage exists, so before Init it still returns 1 while every setter returns 0
// and nothing is written. The month default comes from the current local time.
int CVSysConfig::SetDefaults() {
  CVMutexLock guard(m_mutex);
  if (!m_pStorage) return 0;
  _zerva_vi::tagVTime now{};
  _zerva_vi::GetLocalTime(&now);
  const struct {
    const char16_t* key;
    int value;
  } kDefaults[] = {
      {u"locationType", 2}, {u"comNum", 1},      {u"bund", 4800},      {u"cityid", 131},
      {u"flaxsend", 0},     {u"flaxrecv", 0},    {u"flaxsave", 0},     {u"flaxnowifi", 0},
      {u"month", static_cast<int>(now.month)},   {u"firststart", 1},   {u"appupdate", 0},
      {u"trafficopen", 0},  {u"flsopen", 1},     {u"favopen", 1},      {u"hotkeyopen", 0},
      {u"hotkeypos", 0},    {u"hotkeyclspos", 0}, {u"albright", 0},    {u"drivestytle", 3},
      {u"olmapsdcard", 1},  {u"netiapid", -1},
  };
  for (const auto& d : kDefaults) SetInt(CVString(d.key), d.value);
  SetString(CVString(u"cityname"), CVString(u"北京"));
  return 1;
}

int CVSysConfig::Save() {
  CVMutexLock guard(m_mutex);
  return m_bOpen ? m_pStorage->Commit() : 0;
}

void CVSysConfig::ImportLegacy(const CVString& path) {
  const std::string file = ToUtf8(path);
  std::ifstream in(file, std::ios::binary);
  if (!in) return;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file is deleted once read, before parsing, so a legacy file is imported at most once, even
  // when neither format matches.
  in.close();
  _zerva_vi::CVFile::Remove(path.GetData());
  if (!ImportRecord(bytes)) ImportJson(bytes);
}

bool CVSysConfig::ImportRecord(const std::string& bytes) {
  if (bytes.size() != kRecordFileSize) return false;
  const unsigned char* head = reinterpret_cast<const unsigned char*>(bytes.data());
  // Rejects any file that is not exactly 316 bytes with the marker at header byte 8; ImportLegacy
  // then tries JSON.
  if (static_cast<uint32_t>(RecordInt(head, 8)) != kRecordMarker) return false;
  // Field offsets below count from the record start, so cityid at 40 is file byte 104.
  const unsigned char* r = head + kRecordHeader;
  const struct {
    const char16_t* key;
    int at;
    bool isUnsigned;
  } kFields[] = {
      {u"locationType", 0, false}, {u"comNum", 4, false},      {u"bund", 8, false},       {u"x", 12, false},
      {u"y", 16, false},           {u"level", 20, false},      {u"rotation", 24, false},  {u"overlook", 28, false},
      {u"mapmode", 36, false},     {u"cityid", 40, false},     {u"flaxsend", 44, true},   {u"flaxrecv", 48, true},
      {u"flaxsave", 52, true},     {u"flaxnowifi", 56, true},  {u"month", 60, true},      {u"firststart", 64, false},
      {u"appupdate", 68, false},   {u"comvermax", 92, false},  {u"comvermid", 96, false}, {u"comvermin", 100, false},
      {u"trafficopen", 104, false}, {u"flsopen", 108, false},  {u"favopen", 112, false},  {u"hotkeyopen", 116, false},
      {u"hotkeypos", 120, false},  {u"hotkeyclspos", 124, false}, {u"albright", 128, false},
      {u"exitstatus", 140, false},
  };
  for (const auto& f : kFields) {
    if (f.isUnsigned)
      SetUInt(CVString(f.key), static_cast<unsigned int>(RecordInt(r, f.at)));
    else
      SetInt(CVString(f.key), RecordInt(r, f.at));
  }
  SetString(CVString(u"verno"), RecordText(r, 72, 20));
  SetString(CVString(u"cityname"), RecordText(r, 152, 100));
  for (const auto& f : {std::make_pair(u"level", 20), std::make_pair(u"rotation", 24),
                        std::make_pair(u"overlook", 28), std::make_pair(u"mapmode", 36)})
    SetInt(CVString(f.first), RecordInt(r, f.second));
  // Overrides the record's own firststart value at offset 64.
  SetInt(CVString(u"firststart"), 0);
  return true;
}

void CVSysConfig::ImportJson(const std::string& bytes) {
  cJSON* root = _zerva_vi::cJSON_Parse(bytes.c_str());
  // Text that does not parse imports nothing. A root that parses but is not an object is deleted
  // without importing anything.
  if (!root) return;
  if (root->type == _zerva_vi::cJSON_Object) {
    const cJSON* j = root;
    auto setInt = [this](const char16_t* key, int v) { SetInt(CVString(key), v); };
    auto setUInt = [this](const char16_t* key, unsigned int v) { SetUInt(CVString(key), v); };
    auto intIfPresent = [&](const char16_t* key, const char* name) {
      if (const cJSON* m = Number(j, name)) setInt(key, _zerva_vi::SaturateCast<int>(m->valuedouble));
    };
    auto textIfPresent = [&](const char16_t* key, const char* name) {
      const cJSON* m = Member(j, name);
      if (m && m->type == _zerva_vi::cJSON_String && m->valuestring) SetString(CVString(key), CVString(m->valuestring));
    };
    setInt(u"locationType", IntOr(j, "locationType", 2));
    setInt(u"comNum", IntOr(j, "comNum", 1));
    setInt(u"bund", IntOr(j, "bund", 4800));
    // x and y are written only when center is an object and holds them; otherwise the stored
    // values stay.
    if (const cJSON* center = Member(j, "center")) {
      if (center->type == _zerva_vi::cJSON_Object) {
        if (const cJSON* x = Number(center, "x")) setInt(u"x", _zerva_vi::SaturateCast<int>(x->valuedouble));
        if (const cJSON* y = Number(center, "y")) setInt(u"y", _zerva_vi::SaturateCast<int>(y->valuedouble));
      }
    }
    const int accuracy = IntOr(j, "floataccuracy", 1000);
    setInt(u"floataccuracy", accuracy);
    const float a = static_cast<float>(accuracy);
    const cJSON* level = Number(j, "level");
    // Stored as a float divided by floataccuracy: with both members absent, level becomes 4000 /
    // 1000 = 4.0. rotation and overlook are ints divided the same way, so 45000 gives 45.0.
    SetFloat(CVString(u"level"), ToFloat(level ? level->valuedouble : 4000.0) / a);
    SetFloat(CVString(u"rotation"), static_cast<float>(IntOr(j, "rotation", 0)) / a);
    SetFloat(CVString(u"overlook"), static_cast<float>(IntOr(j, "overlook", 0)) / a);
    setInt(u"mapmode", IntOr(j, "mapmode", 0));
    setInt(u"cityid", IntOr(j, "cityid", 131));
    for (const auto& k : {std::make_pair(u"flaxsend", "flaxsend"), std::make_pair(u"flaxrecv", "flaxrecv"),
                          std::make_pair(u"flaxsave", "flaxsave"), std::make_pair(u"flaxnowifi", "flaxnowifi")})
      setUInt(k.first, UIntOr(j, k.second, 0));
    setInt(u"month", IntOr(j, "month", 0));
    setInt(u"firststart", 0);
    setInt(u"appupdate", IntOr(j, "appupdate", 0));
    setInt(u"comvermax", IntOr(j, "comvermax", 0));
    setInt(u"comvermid", IntOr(j, "comvermid", 0));
    setInt(u"comvermin", IntOr(j, "comvermin", 0));
    textIfPresent(u"verno", "verno");
    textIfPresent(u"cityname", "cityname");
    textIfPresent(u"versioncheck", "versioncheck");
    // These credentials go through SetString and so into the keychain, not the storage.
    textIfPresent(u"accountname", "accountname");
    textIfPresent(u"accountzvuss", "accountzvuss");
    setInt(u"trafficopen", IntOr(j, "trafficopen", 0));
    setInt(u"satefficopen", IntOr(j, "satefficopen", 0));
    setInt(u"favopen", IntOr(j, "favopen", 1));
    for (const auto& k : {std::make_pair(u"hotkeyopen", "hotkeyopen"), std::make_pair(u"hotkeypos", "hotkeypos"),
                          std::make_pair(u"hotkeyclspos", "hotkeyclspos"), std::make_pair(u"albright", "albright"),
                          std::make_pair(u"exitstatus", "exitstatus")})
      setInt(k.first, IntOr(j, k.second, 0));
    for (const auto& k : {std::make_pair(u"tutorial", "tutorial"), std::make_pair(u"guidepage", "guidepage"),
                          std::make_pair(u"automatic3d", "automatic3d"), std::make_pair(u"costalert", "costalert"),
                          std::make_pair(u"deleteoldofflinedata", "deleteoldofflinedata"),
                          std::make_pair(u"ResPackVersion", "ResPackVersion"),
                          std::make_pair(u"placetemplate", "placetemplate"),
                          std::make_pair(u"tipClickLoactionButton", "tipClickLoactionButton")})
      intIfPresent(k.first, k.second);
    // An explicit hand3d wins. Otherwise it is the inverse of automatic3d (automatic3d 1 gives 0,
    // any other number gives 1), and with neither present it is 0.
    if (Number(j, "hand3d")) {
      setInt(u"hand3d", IntOr(j, "hand3d", 0));
    } else if (const cJSON* automatic = Number(j, "automatic3d")) {
      setInt(u"hand3d", _zerva_vi::SaturateCast<int>(automatic->valuedouble) == 1 ? 0 : 1);
    } else {
      setInt(u"hand3d", 0);
    }
    // Each time is copied only when present, under the same key, as an unsigned value.
    for (const char* k : {"lastdelsatetime", "offlineVersionTime", "lastOfflineTipTime"})
      if (const cJSON* m = Number(j, k))
        SetUInt(CVString(k), _zerva_vi::SaturateCast<unsigned int>(m->valuedouble));
    setInt(u"mapitsroute", IntOr(j, "mapitsroute", 1));
    // salepush and firststart are fixed, whatever the file held.
    setInt(u"salepush", 1);
    setInt(u"firststart", 0);
  }
  _zerva_vi::cJSON_Delete(root);
}

}  // namespace _zerva_framework
