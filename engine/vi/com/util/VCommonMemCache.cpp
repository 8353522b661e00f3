/*
 * Keeps one process-wide bundle of device and build values and turns it into request parameters.
 * CreateComponent makes the single instance under a global lock, and Release forgets it when the
 * last reference goes. Every other method works on m_params under the instance mutex. Init
 * completes the bundle and the setters mark it changed, so GetUrlParams rebuilds its four cached
 * tails only after a change. GetPhoneInfo builds its own text and scrambles it with Base64, a
 * stretch of its digest and a character swap.
 */
#include "engine/vi/com/util/VCommonMemCache.h"

#include <mutex>
#include <string>
#include <vector>

#include "engine/vi/com/util/VBase64.h"
#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/VMD5.h"
#include "engine/vi/vos/VSaturate.h"
#include "engine/vi/vsi/VDeviceAPI.h"

namespace _zerva_framework {

using _zerva_vi::CVCMMap;
using _zerva_vi::CVDeviceAPI;

namespace {

// The one instance and the lock that makes and forgets it.
std::mutex g_instanceMutex;
// Set by CreateComponent and cleared by Release, both under g_instanceMutex, so a fresh instance
// is made once the old one is deleted.
CVCommonMemCacheEngine* g_instance = nullptr;

// Phone-information scramble: the stretch of the digest that gives the ten
// check characters, the character table and the step within it.
constexpr int kCheckStart = 7;
constexpr int kCheckLength = 10;
constexpr char kScrambleTable[11] = "7305916842";
constexpr int kScrambleStep = 3;

// A dpi of 163 per unit of screen scale, as on phones.
constexpr double kDpiPerScale = 163.0;

// The text under key, or an empty text when the key has no text entry.
CVString Text(const CVBundle& b, const char16_t* key) {
  const CVString* v = b.GetString(CVString(key));
  return v ? *v : CVString();
}

CVString Enc(const CVString& v) { return CVCMMap::UrlEncode(v); }

// Two numbers as "(a,b)": 1080 and 1920 give "(1080,1920)"; used for screen, dpi and location.
CVString Pair(int a, int b) {
  CVString s;
  s.Format(u"(%d,%d)", a, b);
  return s;
}

// Seconds with the milliseconds as a fraction, printed with six decimals: 1000 s and 250 ms give
// "1000.250000".
CVString TimeText() {
  _zerva_vi::tagVTimeMs t{};
  _zerva_vi::GetUnixTimeMs(&t);
  CVString s;
  s.Format(u"%f", static_cast<double>(t.seconds) + static_cast<double>(t.milliseconds) / 1000.0);
  return s;
}

}  // namespace

int CVCommonMemCacheEngine::CreateComponent(const CVString& iid, IVInterface** out) {
  if (!out || iid.Compare(kCommonMemCacheInterface) != 0) return _zerva_vi::kVNoInterface;
  std::lock_guard<std::mutex> lock(g_instanceMutex);
  if (!g_instance) {
    // Made only when no instance exists; later callers share it, each getting its own reference
    // through QueryInterface.
    g_instance = _zerva_vi::VNew<CVCommonMemCacheEngine>(1, __FILE__, __LINE__);
    if (!g_instance) return _zerva_vi::kVUnexpected;
  }
  return g_instance->QueryInterface(iid, reinterpret_cast<void**>(out));
}

CVCommonMemCacheEngine::CVCommonMemCacheEngine() { m_mutex.Create(u"commonmemcache"); }

CVCommonMemCacheEngine::~CVCommonMemCacheEngine() = default;

int CVCommonMemCacheEngine::QueryInterface(const CVString& iid, void** out) {
  if (!out || iid.Compare(kCommonMemCacheInterface) != 0) return _zerva_vi::kVNoInterface;
  AddRef();
  *out = static_cast<IVInterface*>(this);
  return _zerva_vi::kVOk;
}

int CVCommonMemCacheEngine::AddRef() { return m_ref.AddRef(); }

int CVCommonMemCacheEngine::Release() {
  // The count drops and the instance is forgotten under the lock CreateComponent holds, so
  // CreateComponent cannot hand out an instance being deleted here.
  std::lock_guard<std::mutex> lock(g_instanceMutex);
  const int left = m_ref.Release();
  if (left == 0) {
    if (g_instance == this) g_instance = nullptr;
    _zerva_vi::VDelete(this);
  }
  return left;
}

int CVCommonMemCacheEngine::Init(const CVBundle& params) {
  _zerva_vi::CVMutexLock lock(m_mutex);
  // The whole bundle is replaced, so values from earlier setter calls are gone unless params holds
  // them again.
  m_params = params;
  if (!m_params.ContainsKey(CVString(u"os"))) {
    CVString os;
    CVDeviceAPI::GetOSVersion(os);
    m_params.SetString(CVString(u"os"), os);
  }
  if (!m_params.ContainsKey(CVString(u"im"))) m_params.SetString(CVString(u"im"), CVString());
  if (m_params.GetInt(CVString(u"screen_x")) < 1 || m_params.GetInt(CVString(u"screen_y")) < 1) {
    int w = 0, h = 0;
    CVDeviceAPI::GetScreenSize(&w, &h);
    m_params.SetInt(CVString(u"screen_x"), w);
    m_params.SetInt(CVString(u"screen_y"), h);
  }
  if (m_params.GetInt(CVString(u"dpi_x")) < 1 || m_params.GetInt(CVString(u"dpi_y")) < 1) {
    float scale = 1;
    CVDeviceAPI::GetScreenScale(&scale);
    // 163 dpi per unit of scale, clamped to the int range: scale 2 gives 326. scale starts at 1,
    // so a call that leaves it untouched gives 163.
    const int dpi = _zerva_vi::SaturateCast<int>(kDpiPerScale * scale);
    m_params.SetInt(CVString(u"dpi_x"), dpi);
    m_params.SetInt(CVString(u"dpi_y"), dpi);
  }
  m_changed = 1;
  return 1;
}

void CVCommonMemCacheEngine::SetInt(const CVString& key, int value) {
  if (key.IsEmpty()) return;
  _zerva_vi::CVMutexLock lock(m_mutex);
  m_params.SetInt(key, value);
  m_changed = 1;
}

void CVCommonMemCacheEngine::SetUInt(const CVString& key, unsigned int value) {
  if (key.IsEmpty()) return;
  _zerva_vi::CVMutexLock lock(m_mutex);
  m_params.SetDouble(key, static_cast<double>(value));
  m_changed = 1;
}

void CVCommonMemCacheEngine::SetInt64(const CVString& key, int64_t value) {
  if (key.IsEmpty()) return;
  _zerva_vi::CVMutexLock lock(m_mutex);
  // Stored as a double, so values larger in size than 2^53 may be rounded.
  m_params.SetDouble(key, static_cast<double>(value));
  m_changed = 1;
}

void CVCommonMemCacheEngine::SetString(const CVString& key, const CVString& value) {
  // An empty value is ignored, so a text cannot be cleared through this setter.
  if (key.IsEmpty() || value.IsEmpty()) return;
  _zerva_vi::CVMutexLock lock(m_mutex);
  m_params.SetString(key, value);
  m_changed = 1;
}

void CVCommonMemCacheEngine::SetFloat(const CVString& key, float value) {
  if (key.IsEmpty()) return;
  _zerva_vi::CVMutexLock lock(m_mutex);
  m_params.SetFloat(key, value);
  m_changed = 1;
}

void CVCommonMemCacheEngine::SetDouble(const CVString& key, double value) {
  if (key.IsEmpty()) return;
  _zerva_vi::CVMutexLock lock(m_mutex);
  m_params.SetDouble(key, value);
  m_changed = 1;
}

int CVCommonMemCacheEngine::GetString(const CVString& key, CVString& out) {
  _zerva_vi::CVMutexLock lock(m_mutex);
  const CVString* v = m_params.GetString(key);
  if (!v) return 0;
  out = *v;
  return 1;
}

int CVCommonMemCacheEngine::GetInt(const CVString& key, int& out) {
  _zerva_vi::CVMutexLock lock(m_mutex);
  if (m_params.GetType(key) != _zerva_vi::BUNDLE_TYPE_NUMBER) return 0;
  out = m_params.GetInt(key);
  return 1;
}

// Runs with m_mutex held by GetUrlParams and builds all four tails at once; the full ones add mb
// at the front and screen and dpi at the end, which the short ones leave out.
void CVCommonMemCacheEngine::BuildTails() {
  const CVBundle& p = m_params;
  const CVString mb = Text(p, u"mb"), os = Text(p, u"os"), sv = Text(p, u"sv"), net = Text(p, u"net"),
                 resid = Text(p, u"resid"), cuid = Text(p, u"cuid"), channel = Text(p, u"channel"),
                 pcn = Text(p, u"pcn"), appid = Text(p, u"appid"), uid = Text(p, u"uid");
  const CVString screen = Pair(p.GetInt(CVString(u"screen_x")), p.GetInt(CVString(u"screen_y")));
  const CVString dpi = Pair(p.GetInt(CVString(u"dpi_x")), p.GetInt(CVString(u"dpi_y")));

  // The parts that the four tails share: "appid" and "uid" are never encoded.
  const CVString idTail = CVString(u"&appid=") + appid + u"&duid=" + uid;

  CVString plainShort = CVString(u"&os=") + os + u"&sv=" + sv + u"&net=" + net + u"&resid=" + resid + u"&cuid=" +
                        cuid + u"&channel=" + channel + u"&pcn=" + pcn + idTail + u"&ver=1";
  m_tails[0] = CVString(u"&mb=") + mb + plainShort + u"&screen=" + screen + u"&dpi=" + dpi;
  m_tails[2] = plainShort;
  m_tails[1] = CVString(u"&mb=") + Enc(mb) + u"&os=" + Enc(os) + u"&sv=" + Enc(sv) + u"&net=" + Enc(net) +
               u"&resid=" + Enc(resid) + u"&cuid=" + Enc(cuid) + u"&channel=" + Enc(channel) + u"&pcn=" +
               Enc(pcn) + idTail + u"&screen=" + Enc(screen) + u"&dpi=" + Enc(dpi) + u"&ver=1";
  m_tails[3] = CVString(u"&os=") + Enc(os) + u"&sv=" + Enc(sv) + u"&net=" + Enc(net) + u"&resid=" + Enc(resid) +
               u"&cuid=" + Enc(cuid) + u"&channel=" + Enc(channel) + u"&pcn=" + pcn + idTail + u"&ver=1";
  m_changed = 0;
}

int CVCommonMemCacheEngine::GetUrlParams(CVString& out, int encode, int shortForm) {
  _zerva_vi::CVMutexLock lock(m_mutex);
  if (m_tails[0].IsEmpty() || m_changed) BuildTails();
  // shortForm picks the pair and encode the member: full encoded is 1, short plain is 2.
  const int index = (shortForm ? 2 : 0) + (encode ? 1 : 0);
  // The time is appended on each call and never cached.
  out = m_tails[index] + u"&ctm=" + TimeText();
  return 1;
}

int CVCommonMemCacheEngine::GetUrlParamsBundle(CVBundle& out, int encode, int shortForm) {
  // The bundle is copied under the lock and the entries are built from the copy without it; out is
  // added to, not emptied first.
  CVBundle p;
  {
    _zerva_vi::CVMutexLock lock(m_mutex);
    p = m_params;
  }
  auto put = [&](const char16_t* key) {
    const CVString v = Text(p, key);
    out.SetString(CVString(key), encode ? Enc(v) : v);
  };
  // screen and dpi stay plain even when encode is set; appid and uid are not put at all, and the
  // full list below adds cpu, glr and glv.
  if (!shortForm) {
    out.SetString(CVString(u"screen"), Pair(p.GetInt(CVString(u"screen_x")), p.GetInt(CVString(u"screen_y"))));
    out.SetString(CVString(u"dpi"), Pair(p.GetInt(CVString(u"dpi_x")), p.GetInt(CVString(u"dpi_y"))));
  }
  out.SetString(CVString(u"ver"), CVString(u"1"));
  if (shortForm) {
    for (const char16_t* key : {u"os", u"sv", u"net", u"resid", u"channel", u"cuid"}) put(key);
  } else {
    for (const char16_t* key : {u"mb", u"os", u"sv", u"net", u"cpu", u"glr", u"glv", u"resid", u"channel", u"cuid"})
      put(key);
  }
  out.SetString(CVString(u"ctm"), TimeText());
  return 1;
}

int CVCommonMemCacheEngine::GetPhoneInfo(CVString& out, int withLocation, _zerva_vi::_VPoint location) {
  CVString text;
  {
    _zerva_vi::CVMutexLock lock(m_mutex);
    // Each of the four values is URL-encoded, giving "mb:…|os:…|sv:…|cuid:…".
    text = CVString(u"mb:") + Enc(Text(m_params, u"mb")) + u"|os:" + Enc(Text(m_params, u"os")) + u"|sv:" +
           Enc(Text(m_params, u"sv")) + u"|cuid:" + Enc(Text(m_params, u"cuid"));
  }
  if (withLocation) text += CVString(u"|loc=") + Enc(Pair(location.x, location.y));

  // The first call only measures the multibyte length; the buffer gets one extra byte for a
  // terminator from the second call.
  const int n = CVCMMap::WideCharToMultiByte(0, text.GetData(), text.GetLength(), nullptr);
  if (n <= 0) return 0;
  std::vector<char> bytes(static_cast<size_t>(n) + 1, 0);
  CVCMMap::WideCharToMultiByte(0, text.GetData(), text.GetLength(), bytes.data(), n + 1);
  char digest[33] = {0};
  // Digest of the n converted bytes as hex text; anything other than 32 characters counts as
  // failure.
  _zerva_vi::MD5().HexDigest(digest, reinterpret_cast<const unsigned char*>(bytes.data()),
                             static_cast<unsigned int>(n));
  if (std::char_traits<char>::length(digest) != 32) return 0;

  // Base64 of the converted bytes, followed by ten digest characters starting at the eighth.
  std::string result = _zerva_vi::Base64Encode(bytes.data(), static_cast<size_t>(n));
  result.append(digest + kCheckStart, kCheckLength);
  // Letters swap case; a character found at position i of kScrambleTable becomes the one at (i +
  // 3) % 10, so the last three entries wrap to the first three. '+', '/', '=' and anything not in
  // the table stay.
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    } else {
      for (int i = 0; i < 10; ++i)
        if (kScrambleTable[i] == c) {
          c = kScrambleTable[(i + kScrambleStep) % 10];
          break;
        }
    }
  }
  out = CVString(result.c_str());
  return 1;
}

}  // namespace _zerva_framework
