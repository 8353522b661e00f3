/*
 * Implements the map control's process-wide side and its life cycle: the registry of component
 * creators, the list of controls with the data and style engines they share, the data thread's
 * passes, render requests and data-engine events. CreateComponent or CreateMapControl makes a
 * control and obtains the shared engines. Init initialises the engines once, takes an HTTP client
 * and a memory cache, and lists the control. OnResume starts the data thread, which walks the
 * listed controls, lets each shown layer Update, and turns the results into message 39 render
 * requests. The last control's destructor stops the thread and releases the engines.
 */
#include "engine/map/core/VMapControl.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "engine/map/core/DpiScale.h"
#include "engine/map/core/style/VStyle.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vos/VTypes.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Settings.h"

namespace _zerva_framework {

using _zerva_vi::CVBundle;
using _zerva_vi::CVMsg;
using _zerva_vi::CVMutex;
using _zerva_vi::CVMutexLock;
using _zerva_vi::CVString;
using _zerva_vi::GetTickCount;

std::atomic<int32_t> TrafficSwitchFlag{0};

namespace {

// Message id of render requests, both those posted to the host loop and those handled by
// OnRenderRequest.
constexpr unsigned int kRender = 39;
// Stored as the last render tick when no render request is to count: after a posted stop and on
// pause.
constexpr uint32_t kNoTick = 0xFFFFFFFFu;
constexpr int kDataGate = 300;
constexpr int kBackgroundGroup = 1;

// A null data pointer gives an empty key, so a name without data and an empty name reach the same
// creator entry.
std::u16string U16(const CVString& s) {
  const unsigned short* d = s.GetData();
  return d ? std::u16string(reinterpret_cast<const char16_t*>(d), static_cast<size_t>(s.GetLength()))
           : std::u16string();
}

// What all controls of the process share. Made once and never destroyed, so
// that a control released during exit still finds it.
struct SharedState {
  // The list mutex is named; the other members need no set-up.
  SharedState() { listMutex.Create(u"map_control_list"); }

  // The control that CreateComponent hands out; it is not listed until its Init runs.
  CVMapControl* first = nullptr;
  // Listed controls in Init order; the data thread walks them under listMutex.
  std::vector<CVMapControl*> controls;
  CVMutex listMutex;
  std::atomic<IVMapDataengineInterface*> dataEngine{nullptr};
  // The data engine's Init result. Non-zero means a later Init skips the engine and style set-up;
  // reset to 0 whenever the engine is dropped.
  std::atomic<int> dataEngineInit{0};
  std::atomic<IVStyleInterface*> style{nullptr};
  _zerva_vi::CVThread thread;
  // Shutdown handshake with the data thread: 1 while it should run, set to 0 to stop it, and set
  // back to 1 by the thread as it returns.
  std::atomic<int> keepRunning{1};
  std::atomic<int> controlCount{0};
  // Guards the start of the data thread only (a leaf lock: OnResume may be
  // reached with control mutexes held).
  std::mutex threadStartMutex;

  std::mutex creatorsMutex;
  _zerva_vi::ComponentCreator dataCreator = nullptr;
  _zerva_vi::ComponentCreator styleCreator = nullptr;
  std::map<std::u16string, _zerva_vi::ComponentCreator> layerCreators;
};

SharedState& Shared() {
  // Allocated on first use and never freed, as the struct comment says; a function-local static
  // makes the first use thread-safe.
  static SharedState* s = new SharedState();
  return *s;
}

// Reads one creator field, picked by member pointer, under the creators mutex, so
// SetDataEngineCreator and SetStyleEngineCreator can run alongside.
_zerva_vi::ComponentCreator CreatorOf(_zerva_vi::ComponentCreator SharedState::*which) {
  SharedState& s = Shared();
  std::lock_guard<std::mutex> lock(s.creatorsMutex);
  return s.*which;
}

_zerva_vi::ComponentCreator LayerCreatorOf(const std::u16string& name) {
  SharedState& s = Shared();
  std::lock_guard<std::mutex> lock(s.creatorsMutex);
  auto it = s.layerCreators.find(name);
  return it == s.layerCreators.end() ? nullptr : it->second;
}

// Creates a component, registering its creator first when one is known.
IVInterface* CreateByName(const char16_t* component, const char16_t* iid, _zerva_vi::ComponentCreator creator,
                          int* rc) {
  const CVString name(component);
  // The result of Register is not checked; a creator that is already registered leaves
  // CreateInstance to use the existing one.
  if (creator) _zerva_vi::CVComponentRegistry::Register(name, creator);
  IVInterface* obj = nullptr;
  *rc = _zerva_vi::CVComponentRegistry::CreateInstance(name, CVString(iid), &obj);
  // A non-zero rc always yields null, and rc 0 with no object becomes kVUnexpected, so a null
  // return always comes with a non-zero rc.
  if (*rc != 0) obj = nullptr;
  if (*rc == 0 && !obj) *rc = _zerva_vi::kVUnexpected;
  return obj;
}

}  // namespace

// ------------------------------------------------------------ the registry

void CVMapControl::SetDataEngineCreator(_zerva_vi::ComponentCreator creator) {
  std::lock_guard<std::mutex> lock(Shared().creatorsMutex);
  Shared().dataCreator = creator;
}

void CVMapControl::SetStyleEngineCreator(_zerva_vi::ComponentCreator creator) {
  std::lock_guard<std::mutex> lock(Shared().creatorsMutex);
  Shared().styleCreator = creator;
}

void CVMapControl::SetLayerCreator(const CVString& layerName, _zerva_vi::ComponentCreator creator) {
  std::lock_guard<std::mutex> lock(Shared().creatorsMutex);
  // A non-null creator replaces any earlier one of that name; a null one removes it.
  if (creator)
    Shared().layerCreators[U16(layerName)] = creator;
  else
    Shared().layerCreators.erase(U16(layerName));
}

int CVMapControl::Register() {
  return _zerva_vi::CVComponentRegistry::Register(CVString(kMapControlComponent), &CVMapControl::CreateComponent);
}

_zerva_vi::ComponentCreator CVMapControl::LayerCreator(const CVString& name) { return LayerCreatorOf(U16(name)); }

const std::vector<CVMapControl*>& CVMapControl::ControlList() { return Shared().controls; }

CVMapControl* CVMapControl::GetFirstControl() {
  CVMutexLock lock(Shared().listMutex);
  return Shared().first;
}

int CVMapControl::GetControlCount() { return Shared().controlCount.load(); }

// Counts occurrences rather than testing membership, so a control listed twice shows up as 2.
int CVMapControl::ListedCount(const CVMapControl* control) {
  CVMutexLock lock(Shared().listMutex);
  int n = 0;
  for (CVMapControl* c : Shared().controls)
    if (c == control) ++n;
  return n;
}
IVMapDataengineInterface* CVMapControl::GetDataEngine() { return Shared().dataEngine.load(); }
IVStyleInterface* CVMapControl::GetStyleEngine() { return Shared().style.load(); }
// The thread counts as running while its handle is held, from CreateThread in OnResume until
// CloseHandle.
int CVMapControl::IsDataThreadRunning() { return Shared().thread.GetHandle() ? 1 : 0; }

void CVMapControl::StopDataThread() {
  SharedState& s = Shared();
  std::lock_guard<std::mutex> lock(s.threadStartMutex);
  // Without a thread there is no one to set keepRunning back to 1, and the wait below would never
  // end.
  if (!s.thread.GetHandle()) return;
  s.keepRunning.store(0);
  // Wakes the thread if it is waiting on the gate, so it can see keepRunning 0.
  _zerva_vi::CVThreadGateTable::GetInstance()->Signal(kDataGate, 0);
  // The thread sets the flag back to 1 on its way out.
  while (s.keepRunning.load() == 0) Clock::Current().SleepMs(10);
  s.thread.CloseHandle();
}

int CVMapControl::CreateComponent(const CVString& iid, IVInterface** out) {
  if (!out || iid.Compare(kMapControlInterface) != 0) return _zerva_vi::kVNoInterface;
  // Hosts create controls on the main thread. The control is constructed
  // outside the list mutex: construction attaches to the message table,
  // which comes before the list in the lock order.
  CVMapControl* control = GetFirstControl();
  // Only a control made here is deleted on failure; an existing first control is left as it is.
  const bool made = control == nullptr;
  if (made) {
    control = _zerva_vi::VNew<CVMapControl>();
    if (!control) return _zerva_vi::kVUnexpected;
    CVMutexLock lock(Shared().listMutex);
    Shared().first = control;
  }
  // Called outside the list mutex, after first is set.
  if (made) ObtainSharedEngines();
  const int rc = control->QueryInterface(iid, reinterpret_cast<void**>(out));
  if (rc != 0) {
    // The destructor also clears Shared().first, because it points to this control.
    if (made) _zerva_vi::VDelete(control);
    *out = nullptr;
  }
  return rc;
}

int CVMapControl::ObtainSharedEngines() {
  SharedState& s = Shared();
  // Stays kVNoInterface when the data engine already existed, so 0 means that this call created
  // the data engine and the style engine is in place.
  int result = _zerva_vi::kVNoInterface;
  int rc = 0;
  if (!s.dataEngine.load()) {
    IVInterface* obj = CreateByName(kMapDataEngineComponent, kMapDataEngineInterface,
                                    CreatorOf(&SharedState::dataCreator), &rc);
    if (!obj) return rc;
    s.dataEngine.store(static_cast<IVMapDataengineInterface*>(obj));
    result = 0;
  }
  if (!s.style.load()) {
    IVInterface* obj =
        CreateByName(kStyleEngineComponent, kStyleEngineInterface, CreatorOf(&SharedState::styleCreator), &rc);
    if (!obj) {
      // Without a style engine the data engine is dropped too, whether made now or earlier, and
      // its init flag reset, so the next call creates and initialises both again.
      if (IVMapDataengineInterface* e = s.dataEngine.exchange(nullptr)) e->Release();
      s.dataEngineInit.store(0);
      return rc;
    }
    s.style.store(static_cast<IVStyleInterface*>(obj));
  }
  // Runs on every call that ends with both engines present.
  s.style.load()->SetReloadId(1);
  return result;
}

// ------------------------------------------------------ construction, end

CVMapControl::CVMapControl() {
  m_renderMutex.Create();
  m_layerListMutex.Create();
  m_resourceMutex.Create();
  m_captureMutex.Create();
  CVMsg::AttachMsgObserver(kMapDataMsgId, this);
  // Re-arms the handshake in case an earlier shutdown left it at 0.
  Shared().keepRunning.store(1);
  Shared().controlCount.fetch_add(1);
  MapStatusLimits limits;
  // The control starts paused (m_paused 1) until OnResume.
  limits.Reset(1);
  m_status.SetMapStatusLimits(limits);
  m_renderLatch.Create(1000);
  m_status.SetMapMode(1);
}

CVMapControl::~CVMapControl() {
  SharedState& s = Shared();
  // Detached first, so no data event can reach the control while it is being torn down.
  CVMsg::DetachMsgObserver(kMapDataMsgId, this);

  auto* gates = _zerva_vi::CVThreadGateTable::GetInstance();
  gates->Arm(kDataGate);
  bool last = false;
  {
    // Taking the list mutex waits for a data pass in progress, because a pass holds it throughout;
    // after this block no pass can reach the control.
    CVMutexLock lock(s.listMutex);
    for (auto it = s.controls.begin(); it != s.controls.end(); ++it) {
      if (*it == this) {
        s.controls.erase(it);
        break;
      }
    }
    if (s.first == this) s.first = nullptr;
    // fetch_sub returns the old count, so 1 means this was the last control. The stop flag is set
    // under the same lock, before the signal below wakes the thread.
    last = s.controlCount.fetch_sub(1) == 1;
    if (last) s.keepRunning.store(0);
  }
  gates->Signal(kDataGate, 0);

  if (last) {
    // The thread sets the flag back to 1 on its way out; the layers below
    // must not die while a pass still runs over them.
    while (s.keepRunning.load() == 0 && s.thread.GetHandle()) Clock::Current().SleepMs(10);
    s.thread.CloseHandle();
  }

  {
    // Same order as everywhere else: layer list, render, resource.
    CVMutexLock l1(m_layerListMutex);
    CVMutexLock l2(m_renderMutex);
    CVMutexLock l3(m_resourceMutex);
    m_drawList.clear();
    // Layers were handed to the control with a reference; each is released once here.
    for (CBaseLayer* layer : m_layers) layer->Release();
    m_layers.clear();
    m_mapLayer = m_poiLayer = m_trafficLayer = m_trafficEventLayer = m_heatMapLayer = m_tileLayer = nullptr;
    if (last) {
      // The stores close with the engine; committed here too, so that what
      // was fetched is kept even while another holder keeps the engine.
      SendAllKindsCommand();
      if (IVMapDataengineInterface* e = s.dataEngine.exchange(nullptr)) e->Release();
      s.dataEngineInit.store(0);
      if (IVStyleInterface* st = s.style.exchange(nullptr)) st->Release();
    }
  }

  m_renderLatch.Close();
  if (m_capturePixels) _zerva_vi::CVMem::Deallocate(m_capturePixels);
  m_capturePixels = nullptr;
  if (m_commonParams) m_commonParams->Release();
  m_commonParams = nullptr;
  if (m_pool) {
    // The client goes back to its pool before the pool reference is dropped.
    if (m_httpClient) m_pool->ReleaseHttpClient(m_httpClient);
    m_pool->Release();
  }
  m_httpClient = nullptr;
  m_pool = nullptr;
  // Messages carry the control by address only: whatever it posted and the
  // main loop has not delivered yet would reach a later control made at
  // this address.
  CVMsg::DropMessagesFor(GetMsgData());
}

int CVMapControl::QueryInterface(const CVString& iid, void** out) {
  if (!out || iid.Compare(kMapControlInterface) != 0) return _zerva_vi::kVNoInterface;
  // Every successful query adds a reference that the caller must Release.
  AddRef();
  *out = static_cast<IVInterface*>(static_cast<IVMapbaseInterface*>(this));
  return 0;
}

int CVMapControl::AddRef() { return m_refs.AddRef(); }

int CVMapControl::Release() {
  const int n = m_refs.Release();
  if (n == 0) _zerva_vi::VDelete(this);
  return n;
}

IVMapbaseInterface* CVMapControl::CreateMapControl() {
  // Always a new control, unlike CreateComponent, which hands out the first one. The result of
  // ObtainSharedEngines is not checked.
  CVMapControl* control = _zerva_vi::VNew<CVMapControl>();
  if (!control) return nullptr;
  void* out = nullptr;
  control->QueryInterface(CVString(kMapControlInterface), &out);
  ObtainSharedEngines();
  return control;
}

// -------------------------------------------------------------------- Init

int CVMapControl::Init(const CVBundle& b) {
  SharedState& s = Shared();
  // A second run would list the control twice and drop its client and pool
  // without giving them back.
  if (m_initialized.load()) return 0;
  auto str = [&b](const char16_t* key) {
    const CVString* v = b.GetString(CVString(key));
    return v ? *v : CVString();
  };
  const CVString cfgRoot = str(u"cfgdataroot"), vmpRoot = str(u"vmpdataroot"), tmpRoot = str(u"tmpdataroot"),
                 tmpPast = str(u"tmpdatapast"), importRoot = str(u"importroot"), stylePath = str(u"stylerespath");
  _zerva_vi::CVSize viewSize;
  if (const CVBundle* size = b.GetBundle(CVString(u"viewsize")))
    viewSize = _zerva_vi::CVSize(size->GetInt(CVString(u"cx")), size->GetInt(CVString(u"cy")));
  const int ndpi = b.GetInt(CVString(u"ndpi"));
  const float fdpi = b.GetFloat(CVString(u"fdpi"));
  // For example, ndpi 160 gives quality 1 and ndpi 320 gives quality 2.
  const int quality = ndpi <= 180 ? 1 : 2;

  IVMapDataengineInterface* engine = s.dataEngine.load();
  // A stored non-zero result means an earlier Init set the engines up; r is then returned
  // unchanged and nothing is initialised again.
  int r = engine ? s.dataEngineInit.load() : 0;
  if (engine && r == 0) {
    r = engine->Init(cfgRoot, stylePath, vmpRoot, tmpRoot, tmpPast, importRoot, viewSize, quality,
                     b.GetInt(CVString(u"maptmpmax")), b.GetInt(CVString(u"domtmpmax")),
                     b.GetInt(CVString(u"itstmpmax")), b.GetInt(CVString(u"ssgtmpmax")));
    IVStyleInterface* style = s.style.load();
    // The style engine is set up only when the engine's Init returned non-zero.
    if (style && r != 0) {
      // Below 180 or above 400 the divisor is 275, else 330: fdpi 330 gives scale 1.0, fdpi 160
      // gives about 0.58, and fdpi 480 gives about 1.75.
      SetDpiScale((fdpi > 180 && fdpi <= 400) ? fdpi / 330.0f : fdpi / 275.0f);
      const bool ok = style->Init(stylePath, "ResPack.rs") && style->LoadCustomStyles() &&
                      style->SetStyleParams(stylePath, ndpi, 0, 1.0f);
      if (ok) {
        void* pixels = nullptr;
        unsigned int size = 0;
        if (style->GetSatelliteEmptyImage(&pixels, &size) && pixels && size) {
          tagMapEmptyImage image{pixels, static_cast<int64_t>(size)};
          engine->Command(111, &image, nullptr);
        }
        // Reset so that a failed heat-map query cannot pass on the satellite image.
        pixels = nullptr;
        size = 0;
        if (style->GetHeatMapEmptyImage(&pixels, &size) && pixels && size) {
          tagMapEmptyImage image{pixels, static_cast<int64_t>(size)};
          engine->Command(115, &image, nullptr);
        }
      } else {
        // This return leaves dataEngineInit at 0 and m_initialized unset, and the control stays
        // unlisted, so a later Init runs the whole set-up again.
        style->ClearStyles();
        style->ClearImages();
        return 0;
      }
    }
  }
  // Stored before the client and cache are made, so other controls' Init calls see the engine as
  // initialised.
  s.dataEngineInit.store(r);

  IVInterface* obj = nullptr;
  // Both the pool and the cache are optional: a failed creation leaves the member null and Init
  // goes on.
  if (_zerva_vi::CVComponentRegistry::CreateInstance(CVString(CVHttpClientPool::ComponentName()),
                                                     CVString(CVHttpClientPool::InterfaceName()), &obj) == 0 &&
      obj) {
    m_pool = static_cast<IVHttpClientPoolInterface*>(obj);
    m_httpClient = m_pool->GetHttpClient();
    if (m_httpClient) m_httpClient->SetTimeOut(10000);
  }
  obj = nullptr;
  if (_zerva_vi::CVComponentRegistry::CreateInstance(CVString(kCommonMemCacheComponent),
                                                     CVString(kCommonMemCacheInterface), &obj) == 0 &&
      obj)
    m_commonParams = static_cast<IVCommonMemCacheInterface*>(obj);

  SetStreetScapeMode(1);
  // Set before listing, so DataPass finds the control initialised on its first pass.
  m_initialized.store(1);

  auto* gates = _zerva_vi::CVThreadGateTable::GetInstance();
  // The gate is armed before the list changes and signalled after.
  gates->Arm(kDataGate);
  {
    CVMutexLock lock(s.listMutex);
    s.controls.push_back(this);
  }
  gates->Signal(kDataGate, 0);
  return r;
}

// -------------------------------------------------------------- data thread

void* CVMapControl::DataThreadProc(void*) {
  SharedState& s = Shared();
  _zerva_vi::CVThread::SetThreadName("Zidor-MapData");
  // A stop that came before the thread got here is still answered, so StopDataThread or the last
  // destructor does not wait forever.
  if (s.keepRunning.load() == 0) {
    s.keepRunning.store(1);
    return nullptr;
  }
  while (s.keepRunning.load() == 1) {
    _zerva_vi::CVThreadGateTable::GetInstance()->Wait(kDataGate);
    // A pass in which any control was idle waits 100 ms before the next, else 1 ms.
    const int idle = RunDataPassOnce();
    Clock::Current().SleepMs(idle ? 100 : 1);
  }
  s.keepRunning.store(1);
  return nullptr;
}

int CVMapControl::RunDataPassOnce() {
  SharedState& s = Shared();
  int idle = 0;
  {
    CVMutexLock lock(s.listMutex);
    // Any control that is idle makes the whole pass count as idle.
    for (CVMapControl* control : s.controls)
      if (control->DataPass()) idle = 1;
  }
  // Fetched tiles wait in the temp stores' open transactions: committed
  // once they have waited a little, so that a kill loses only the last ones.
  if (IVMapDataengineInterface* engine = s.dataEngine.load()) {
    // Either query may be null and is then skipped.
    for (IVMapQueryMember* q : {engine->GetMapQuery(), engine->GetSatelliteQuery()})
      if (q) q->Poll();
  }
  return idle;
}

int CVMapControl::DataPass() {
  // Locked and unlocked by hand so the mutex is released before the render requests below, which
  // take no control mutexes.
  m_layerListMutex.Lock();
  // Paused, uninitialised, or engine-less controls count as idle and update nothing.
  if (m_paused.load() || !Shared().dataEngine.load() || !m_initialized.load()) {
    m_layerListMutex.Unlock();
    return 1;
  }
  CMapStatus status = m_status.GetLastMapStatus();
  int r = 0;
  for (CBaseLayer* layer : m_layers)
    if (layer->IsShow()) r |= layer->Update(status);
  m_layerListMutex.Unlock();
  m_dataPassResult.store(r);

  const int statusChanged = m_status.TakeStatusChanged();
  // New data starts drawing only when no draw is pending; a status change always does.
  if ((r != 0 && m_drawPending.load() == 0) || statusChanged) {
    m_drawPending.store(0);
    // Asks for a start only when drawing has not started; m_renderStarted is set only when the
    // request succeeds.
    if (!m_renderStarted.load() &&
        OnRenderRequest(kRender, 1, reinterpret_cast<unsigned long>(static_cast<IVMapbaseInterface*>(this))))
      m_renderStarted.store(1);
    m_lastRenderTick.store(GetTickCount());
    m_stopPosted.store(0);
    return 0;
  }
  // Nothing new and no draw pending: after more than 1000 ticks since the last render request, one
  // stop (code 2) is posted. m_stopPosted keeps it from being posted again until activity resets
  // it.
  if (r == 0 && m_drawPending.load() == 0) {
    if (_zerva_vi::TickDiff(GetTickCount(), m_lastRenderTick.load()) < 1001) {
      m_stopPosted.store(0);
    } else if (!m_stopPosted.load() && OnRenderRequest(kRender, 2, 0)) {
      // Overrides the tick that OnRenderRequest has just stored.
      m_lastRenderTick.store(kNoTick);
      m_stopPosted.store(1);
    }
  }
  // While a draw is pending, a stop that was posted before no longer counts.
  if (m_drawPending.load()) m_stopPosted.store(0);
  return 1;
}

// --------------------------------------------------------- render requests

int CVMapControl::PostRender(int code, unsigned long arg) {
  return CVMsg::PostMessage(kRender, code, arg, GetMsgData());
}

int CVMapControl::CommonRenderRule(unsigned long value) {
  const uint32_t now = GetTickCount();
  // Signed difference, so a wrapped counter still works: start 5 and end 0xFFFFFFFE give 7, a
  // frame started after the last one ended. A frame in progress gets no new post.
  if (static_cast<int32_t>(m_frameStartTick.load() - m_frameEndTick.load()) > 0) {
    m_renderLatch.SetRunning(0);
    return 1;
  }
  if (m_renderLatch.IsIdle()) {
    m_renderLatch.SetRunning(0);
    return PostRender(1, value);
  }
  // Within 1000 ticks of the last frame end, nothing is posted. Later, the end tick is moved to
  // now, so at most one such post goes out per 1000 ticks, with argument 10000 in place of the
  // caller's value.
  if (_zerva_vi::TickDiff(now, m_frameEndTick.load()) <= 1000) {
    m_renderLatch.SetRunning(0);
    return 1;
  }
  m_frameEndTick.store(now);
  m_renderLatch.SetRunning(0);
  return PostRender(1, 10000);
}

int CVMapControl::OnRenderRequest(unsigned int msgId, int code, unsigned long arg) {
  // Every request, handled or not, counts as activity for DataPass's stop timer.
  m_lastRenderTick.store(GetTickCount());
  // The data engine's tile event reaches this method too; it only marks layers and posts nothing.
  if (msgId == kMapDataMsgId && code == kDataEventTiles) {
    MarkTileLayers(arg != 0);
    return 1;
  }
  if (msgId != kRender) return -1;
  switch (code) {
    case 0:
      return PostRender(0, arg);
    case 1:
      return CommonRenderRule(arg);
    case 2:
      return m_renderLatch.IsIdle() ? PostRender(2, arg) : 0;
    case 3:
      // Frame start (arg 1) and end (arg 0) marks feed CommonRenderRule; other arguments give -1.
      if (arg == 1) {
        m_frameStartTick.store(GetTickCount());
        return m_renderLatch.Arm();
      }
      if (arg == 0) {
        m_frameEndTick.store(GetTickCount());
        // 1 while the latch is still busy after the frame end.
        return m_renderLatch.IsIdle() ? 0 : 1;
      }
      return -1;
    case 4:
      // Clears the latch and posts a start unconditionally, without CommonRenderRule's checks;
      // OnForeground uses this.
      m_renderLatch.SetRunning(0);
      return PostRender(1, arg);
    case 100:
      return PostRender(100, arg);
    case 101:
      // These codes go through CommonRenderRule with the code itself as the posted value.
      return CommonRenderRule(101);
    case 102:
      m_renderLatch.SetRunning(0);
      return 1;
    case 103:
      return CommonRenderRule(103);
    case 1000:
      return CommonRenderRule(1000);
    default:
      return -1;
  }
}

void CVMapControl::MarkRenderRequestTick() { m_lastRenderTick.store(GetTickCount()); }

void CVMapControl::RequestRenderStart() {
  if (OnRenderRequest(kRender, 1, reinterpret_cast<unsigned long>(static_cast<IVMapbaseInterface*>(this))))
    m_renderStarted.store(1);
}

// ------------------------------------------------------------ engine events

void CVMapControl::MarkForUpdate(CBaseLayer* layer) {
  // Hidden layers are skipped; they are refreshed through their own path when shown again.
  if (layer && layer->IsShow()) layer->SetUpdateCode(kUpdateForced);
}

void CVMapControl::MarkTileLayers(int withBaseMap) {
  if (withBaseMap) MarkForUpdate(m_mapLayer.load());
  MarkForUpdate(m_poiLayer.load());
}

int CVMapControl::Update(void*, unsigned int msgId, int code, unsigned long arg) {
  if (msgId != kMapDataMsgId) return 0;
  SharedState& s = Shared();
  // Data events reach only the first observer that handles them, so the
  // control that gets one refreshes every control.
  auto forEachControl = [&](auto fn) {
    CVMutexLock lock(s.listMutex);
    bool self = false;
    for (CVMapControl* c : s.controls) {
      fn(c);
      self = self || c == this;
    }
    if (!self) fn(this);
  };
  switch (code) {
    case kDataEventTiles:
      forEachControl([arg](CVMapControl* c) { c->MarkTileLayers(arg != 0); });
      return 1;
    case kDataEventStyle:
      if (arg == 1) {
        // Every control's pass reads items of the style data being freed,
        // not only this one's: the swap holds the data thread off all of
        // them (its pass over the controls holds the list mutex throughout,
        // each control's part its layer-list mutex).
        CVMutexLock list(s.listMutex);
        // A copy, so this control can be added when it is not listed, without changing the shared
        // list.
        std::vector<CVMapControl*> all = s.controls;
        if (std::find(all.begin(), all.end(), this) == all.end()) all.push_back(this);
        // Locked in list order and unlocked in reverse order below, after the list mutex and
        // before any render mutex, as the lock order requires.
        for (CVMapControl* c : all) c->m_layerListMutex.Lock();
        {
          // Only this control's render and resource mutexes are taken around the swap.
          CVMutexLock l2(m_renderMutex);
          CVMutexLock l3(m_resourceMutex);
          if (IVStyleInterface* style = s.style.load()) style->SwapStyleData();
        }
        // The GL side of the reload is each control's own: its next frame
        // clears it, with its view's context current.
        for (CVMapControl* c : all) {
          c->m_styleReload.store(1);
          c->m_glClearPending.store(1);
        }
        for (auto it = all.rbegin(); it != all.rend(); ++it) (*it)->m_layerListMutex.Unlock();
      }
      // Style events return 0; the other handled events return 1.
      return 0;
    case kDataEventTraffic:
      forEachControl([](CVMapControl* c) {
        c->MarkForUpdate(c->m_trafficLayer.load());
        c->MarkForUpdate(c->m_trafficEventLayer.load());
      });
      return 1;
    case kDataEventBaseMap:
      forEachControl([](CVMapControl* c) { c->MarkTileLayers(1); });
      return 1;
    case kDataEventHeatMap:
      forEachControl([arg](CVMapControl* c) {
        CBaseLayer* heat = c->m_heatMapLayer.load();
        if (!heat) return;
        // Any argument other than 1 only forces an update of a shown layer.
        if (arg != 1) {
          if (heat->IsShow()) heat->SetUpdateCode(kUpdateForced);
        } else {
          // A hidden layer too: its cached tiles are of the old version and
          // would be shown again when it is switched back on.
          CVMutexLock l1(c->m_layerListMutex);
          CVMutexLock l2(c->m_renderMutex);
          heat->ClearData();
        }
      });
      return 1;
    default:
      return 0;
  }
}

// ------------------------------------------------------- pause and resume

int CVMapControl::OnPause() {
  // exchange returns the previous value, so a second pause in a row does nothing and returns 0.
  if (m_paused.exchange(1)) return 0;
  m_status.Animator().Stop();
  if (OnRenderRequest(kRender, 0, reinterpret_cast<unsigned long>(static_cast<IVMapbaseInterface*>(this))))
    m_renderStarted.store(0);
  m_lastRenderTick.store(kNoTick);
  return 1;
}

int CVMapControl::OnResume() {
  SharedState& s = Shared();
  m_paused.store(0);
  m_lastRenderTick.store(GetTickCount());
  {
    std::lock_guard<std::mutex> lock(s.threadStartMutex);
    // Only one thread is ever started: a control resumed while it runs reuses it, and one started
    // after StopDataThread starts a new one.
    if (!s.thread.GetHandle()) s.thread.CreateThread(&CVMapControl::DataThreadProc, nullptr);
  }
  const int r =
      OnRenderRequest(kRender, 1, reinterpret_cast<unsigned long>(static_cast<IVMapbaseInterface*>(this)));
  if (r) m_renderStarted.store(1);
  m_dataPassResult.store(1);
  // While set, DataPass posts no stop and starts drawing only on a status change.
  m_drawPending.store(1);
  return r;
}

int CVMapControl::OnBackground() {
  if (IVMapDataengineInterface* engine = Shared().dataEngine.load()) {
    int zero = 0;
    CMapDownloadRecordArray* records = nullptr;
    // Asks the engine for its download records; any record with status 1 keeps the control from
    // going to the background, and 0 is returned.
    engine->Command(200, &zero, &records);
    if (records)
      for (int i = 0; i < records->GetSize(); ++i)
        if ((*records)[i].status == 1) return 0;
  }
  // Armed here and signalled by OnForeground.
  _zerva_vi::CVThreadGateTable::GetInstance()->Arm(kBackgroundGroup);
  return 1;
}

int CVMapControl::OnForeground() {
  // Restarts drawing through code 4, which skips CommonRenderRule's checks.
  OnRenderRequest(kRender, 4, 0);
  _zerva_vi::CVThreadGateTable::GetInstance()->Signal(kBackgroundGroup, 0);
  return 1;
}

// Draw and ClearGLResources are with the frame's GL side (VMapControlDraw.cpp).

// ------------------------------------------------------ status forwarding

void CVMapControl::SetMapStatus(CMapStatus& status, int animate, unsigned int duration, int reserved) {
  m_status.SetMapStatus(status, animate, duration, reserved);
}

void CVMapControl::MoveMap(const _zerva_vi::CVPoint& from, const _zerva_vi::CVPoint& to, unsigned int speed,
                           unsigned int duration, int allControls) {
  if (!allControls) {
    m_status.MoveMap(from, to, speed, duration);
    return;
  }
  // Every listed control moves; ControlList is read without the list mutex because it changes only
  // on the main thread.
  for (CVMapControl* c : ControlList()) c->m_status.MoveMap(from, to, speed, duration);
}

int CVMapControl::SetStreetScapeMode(int mode) {
  // An unchanged mode returns at once, without locks or a render request.
  if (mode == m_status.GetStreetScapeMode()) return mode;
  {
    CVMutexLock l1(m_layerListMutex);
    CVMutexLock l2(m_renderMutex);
    // Tile layers are marked only when ApplyStreetScapeMode reports a change; a render start is
    // requested in any case.
    if (m_status.ApplyStreetScapeMode(mode)) MarkTileLayers(1);
  }
  RequestRenderStart();
  return m_status.GetStreetScapeMode();
}

bool CVMapControl::OtherControlAnimating() {
  // Only listed controls count; this control is excluded.
  for (CVMapControl* c : ControlList())
    if (c != this && c->IsAnimationRunning()) return true;
  return false;
}

}  // namespace _zerva_framework
