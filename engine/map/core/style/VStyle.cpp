/*
 * Hands out drawing styles and style images to map controls and layers, with every public call
 * taking the recursive mutex and then forwarding to the current style data. The set-up calls
 * create that data on first use. A reload runs in four steps. Update takes the reload message for
 * the set reload id. StartReload merges the pack update and starts a loader thread. RunLoader
 * builds a new CStyleData outside the mutex, publishes it as the loading slot and posts the
 * finished notice. SwapStyleData then makes it current. While the loader runs, m_loadingFlag stops
 * image and empty-image calls, and m_loadersRunning makes the destructor wait for every loader
 * thread.
 */
#include "engine/map/core/style/VStyle.h"

#include <cstdint>

#include "engine/vi/vsi/VFile.h"

using namespace _zerva_vi;

namespace _zerva_framework {

const char16_t CVStyle::kComponentName[] = u"zerva_map_style_0";
const char16_t CVStyle::kInterfaceName[] = u"zerva_map_style_engine";

namespace {

// Holds the engine's mutex when Lock succeeded.
class Guard {
 public:
  // When Lock fails the guard tests false and its destructor unlocks nothing, so every caller
  // checks it before touching a style data.
  explicit Guard(CVMutex& m) : m_mutex(m), m_locked(m.Lock(0xFFFFFFFF) != 0) {}
  ~Guard() {
    if (m_locked) m_mutex.Unlock();
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  explicit operator bool() const { return m_locked; }

 private:
  CVMutex& m_mutex;
  bool m_locked;
};

// Carries the reload id inside the message's data pointer; Update turns it back with the reverse
// casts and compares it as 32 bits.
void* ReloadData(unsigned int id) { return reinterpret_cast<void*>(static_cast<uintptr_t>(id)); }

}  // namespace

CVStyle::CVStyle() {
  m_mutex.Create();
  // Every reload request and finished notice for kStyleMsgId reaches Update through this
  // registration.
  CVMsg::AttachMsgObserver(kStyleMsgId, this);
}

CVStyle::~CVStyle() {
  // Detaching first means no new reload message can start a loader while the destructor waits
  // below.
  CVMsg::DetachAllMsgsObserver(this);
  {
    // Loads still running use this object: let every one end first.
    std::unique_lock<std::mutex> lk(m_loaderMutex);
    m_loaderDone.wait(lk, [this] { return m_loadersRunning == 0; });
  }
  Guard lock(m_mutex);
  if (m_current) VDelete(m_current);
  if (m_loading) VDelete(m_loading);
  m_current = m_loading = nullptr;
}

// Only kInterfaceName is served, and each success adds a reference that the caller must release.
int CVStyle::QueryInterface(const CVString& iid, void** out) {
  if (!out || iid.Compare(kInterfaceName) != 0) return kVNoInterface;
  AddRef();
  *out = static_cast<IVInterface*>(static_cast<IVStyleInterface*>(this));
  return kVOk;
}

int CVStyle::AddRef() { return m_refs.AddRef(); }

int CVStyle::Release() {
  const int n = m_refs.Release();
  // The object deletes itself on the last release; the returned count is read before that, so it
  // stays valid.
  if (n == 0) VDelete(this);
  return n;
}

int CVStyle::Register() { return CVComponentRegistry::Register(CVString(kComponentName), &CVStyle::Create); }

int CVStyle::Create(const CVString& iid, IVInterface** out) {
  return VCreateNewComponent<CVStyle>(iid, out, U16(kInterfaceName));
}

bool CVStyle::CurrentLocked() {
  // If VNew fails, current stays null and Init, SetStyleParams and LoadCustomStyles return 0.
  if (!m_current) m_current = VNew<CStyleData>(1, __FILE__, __LINE__);
  return m_current != nullptr;
}

int CVStyle::SetReloadId(unsigned int id) {
  Guard lock(m_mutex);
  m_reloadId = id;
  return 0;
}

int CVStyle::Init(const CVString& folder, const char* packName) {
  Guard lock(m_mutex);
  if (!lock || !CurrentLocked()) return 0;
  m_folder = folder;
  return m_current->OpenPack(folder, packName);
}

int CVStyle::SetStyleParams(const CVString& styleFolder, int dpi, int styleSetIndex, float scale) {
  Guard lock(m_mutex);
  if (!lock || !CurrentLocked()) return 0;
  m_dpi = dpi;
  m_styleSetIndex = styleSetIndex;
  m_scale = scale;
  return m_current->SetStyleParams(styleFolder, dpi, styleSetIndex, scale);
}

int CVStyle::SwapStyleData() {
  Guard lock(m_mutex);
  // A swap needs both slots; with no loaded data waiting it does nothing and returns 0.
  if (!lock || !m_current || !m_loading) return 0;
  CStyleData* old = m_current;
  m_current = m_loading;
  m_loading = nullptr;
  // The old data is freed under the mutex, so no GetStyle call can be reading it at that moment.
  VDelete(old);
  m_loadingFlag.store(0);
  if (m_reloadPending) {
    // An update came while this one loaded: load it now, through the same
    // message as any update.
    m_reloadPending = false;
    CVMsg::PostMessage(kStyleMsgId, kStyleReloadCode, 0, ReloadData(m_reloadId));
  }
  return 0;
}

int CVStyle::ClearStyles() {
  Guard lock(m_mutex);
  if (lock && m_current) m_current->ClearStyles();
  return 0;
}

tagStyleItem* CVStyle::GetStyle(unsigned int styleId, unsigned int level, int itemType, unsigned int fileIndex) {
  Guard lock(m_mutex);
  if (!lock || !m_current) return nullptr;
  return m_current->GetStyle(styleId, level, itemType, fileIndex);
}

void CVStyle::GetBackgroundColor(int fileIndex, float out[4]) {
  // The output is zeroed before locking, so it is defined even when the lock fails or no data
  // exists.
  for (int k = 0; k < 4; ++k) out[k] = 0.0f;
  Guard lock(m_mutex);
  if (lock && m_current) m_current->GetBackgroundColor(fileIndex, out);
}

int CVStyle::GetHeatMapEmptyImage(void** data, unsigned int* size) {
  Guard lock(m_mutex);
  // Returns 0 while the loader runs; the current pack may be in the middle of being replaced.
  if (!lock || !m_current || m_loadingFlag.load()) return 0;
  return m_current->GetHeatMapEmptyImage(data, size);
}

int CVStyle::GetSatelliteEmptyImage(void** data, unsigned int* size) {
  Guard lock(m_mutex);
  if (!lock || !m_current || m_loadingFlag.load()) return 0;
  return m_current->GetSatelliteEmptyImage(data, size);
}

int CVStyle::GetTextureSize(unsigned int w, unsigned int h, unsigned int* tw, unsigned int* th) {
  // Needs no lock, since it only rounds sizes: for example 100 x 60 gives 128 x 64.
  if (tw) *tw = CStyleData::NextPowerOfTwo(w);
  if (th) *th = CStyleData::NextPowerOfTwo(h);
  return 1;
}

int CVStyle::LoadStyleImage(tagStyleItem* item) {
  Guard lock(m_mutex);
  if (!lock || !m_current || m_loadingFlag.load()) return 0;
  return m_current->LoadStyleImage(item);
}

int CVStyle::LoadStyleBitmap(tagStyleItem* item) {
  Guard lock(m_mutex);
  if (!lock || !m_current || m_loadingFlag.load()) return 0;
  return m_current->LoadStyleBitmap(item);
}

int CVStyle::LoadCustomStyles() {
  Guard lock(m_mutex);
  if (!lock || !CurrentLocked()) return 0;
  return m_current->LoadCustomStyles();
}

int CVStyle::ClearImages() {
  Guard lock(m_mutex);
  if (lock && m_current) m_current->ClearImages();
  return 0;
}

tagStyleItem* CVStyle::GetPointImage(int index) {
  Guard lock(m_mutex);
  if (!lock || !m_current) return nullptr;
  return m_current->GetPointImage(index);
}

const tagLineStyle* CVStyle::GetLineStyle(int id) {
  Guard lock(m_mutex);
  if (!lock || !m_current) return nullptr;
  // Line style ids start at 60: id 60 is index 0, and an id below 60 or past the table's end gives
  // null.
  const int i = id - 60;
  const auto& t = m_current->LineStyles();
  return i >= 0 && i < t.GetSize() ? &t[i] : nullptr;
}

const tagSurfaceStyle* CVStyle::GetSurfaceStyle(int id) {
  Guard lock(m_mutex);
  if (!lock || !m_current) return nullptr;
  const int i = id - 60;
  const auto& t = m_current->SurfaceStyles();
  return i >= 0 && i < t.GetSize() ? &t[i] : nullptr;
}

const tagTextStyle* CVStyle::GetTextStyle(int id) {
  Guard lock(m_mutex);
  if (!lock || !m_current) return nullptr;
  // Text style ids start at 30 instead.
  const int i = id - 30;
  const auto& t = m_current->TextStyles();
  return i >= 0 && i < t.GetSize() ? &t[i] : nullptr;
}

bool CVStyle::HasLoadedData() {
  Guard lock(m_mutex);
  return m_loading != nullptr;
}

int CVStyle::Update(void* data, unsigned int msgId, int code, unsigned long arg) {
  // The finished notice (65289, 13, 1) uses the same code as a reload request; the arg check
  // further down is what tells them apart.
  if (msgId != kStyleMsgId || code != kStyleReloadCode) return 0;
  if (static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data)) != m_reloadId) return 0;
  Guard lock(m_mutex);
  if (!lock || !CurrentLocked()) return 0;
  if (arg != 0) return 0;
  // A second update during a load, or while loaded data waits for its swap, is only remembered;
  // SwapStyleData or a failed loader reposts it later.
  if (m_loadingFlag.load() || m_loading) {
    m_reloadPending = true;
    return 1;
  }
  StartReload();
  return 1;
}

void CVStyle::StartReload() {
  // The merge writes "ResPack.rs_new"; the current data's reader is moved
  // off that name first when it reads it (under the mutex, so no lookup sees
  // the reader half-moved).
  m_current->MergePackUpdate();
  // The flag is raised before the thread exists, so image calls stop at once.
  m_loadingFlag.store(1);
  {
    std::lock_guard<std::mutex> lk(m_loaderMutex);
    // The count goes up before the thread starts, so the destructor waits even for a loader that
    // has not begun running yet.
    ++m_loadersRunning;
  }
  // The loader takes the mutex before it touches the thread object, so the
  // handle is complete when it closes it.
  if (!m_thread.CreateThread(&CVStyle::LoaderProc, this)) {
    // If the thread could not be created, both marks are undone; the update itself is then
    // dropped.
    m_loadingFlag.store(0);
    std::lock_guard<std::mutex> lk(m_loaderMutex);
    --m_loadersRunning;
  }
}

void* CVStyle::LoaderProc(void* arg) {
  auto* self = static_cast<CVStyle*>(arg);
  self->RunLoader();
  // The hook runs after the result is published and before the count drops, so the engine is still
  // alive while it runs.
  if (self->m_loaderEndHook) self->m_loaderEndHook();
  // The last touch of the engine: its destructor may run from here on.
  std::lock_guard<std::mutex> lk(self->m_loaderMutex);
  --self->m_loadersRunning;
  self->m_loaderDone.notify_all();
  return nullptr;
}

void CVStyle::RunLoader() {
  CVThread::SetThreadName("Zidor-MapStyle");
  CVString folder;
  int dpi = 0, set = 0;
  float scale = 1.0f;
  {
    // The parameters are copied under the mutex, and all loading below runs without it.
    Guard lock(m_mutex);
    folder = m_folder;
    dpi = m_dpi;
    set = m_styleSetIndex;
    scale = m_scale;
  }
  auto* data = VNew<CStyleData>(1, __FILE__, __LINE__);
  // The new pack is tried first, then "ResPack.rs" in place; then the custom styles and the
  // parameters are loaded, and any failure discards the whole data.
  const bool ok = data && (data->OpenNewPack(folder) || data->OpenPackInPlace(folder, "ResPack.rs")) &&
                  data->LoadCustomStyles() && data->SetStyleParams(folder, dpi, set, scale);
  const CVString newPack = folder + "ResPack.rs_new";
  // This is worked out before the delete, because it needs the failed data's pack path.
  const bool badNewPack = !ok && data && data->Pack().GetPath() == newPack;
  if (!ok && data) {
    VDelete(data);
    data = nullptr;
  }
  unsigned int id = 0;
  bool retry = false;
  {
    Guard lock(m_mutex);
    // A new pack that does not load must not be installed at the next start
    // (unless it is the very pack the styles in use read).
    if (badNewPack && !(m_current && m_current->Pack().GetPath() == newPack)) CVFile::Remove(newPack.GetData());
    if (data) m_loading = data;
    m_loadingFlag.store(0);
    id = m_reloadId;
    // A failed load waits for no swap: an update that came meanwhile runs now.
    retry = !data && m_reloadPending;
    if (retry) m_reloadPending = false;
    m_thread.CloseHandle();
  }
  if (data) {
    // Only reload ids 1 and 2 get a finished notice; any other id publishes the data silently.
    if (id == 1) CVMsg::PostMessage(kStyleMsgId, 13, 1, nullptr);
    else if (id == 2) CVMsg::PostMessage(kStyleMsgId, 14, 1, nullptr);
  }
  if (retry) CVMsg::PostMessage(kStyleMsgId, kStyleReloadCode, 0, ReloadData(id));
}

}  // namespace _zerva_framework
