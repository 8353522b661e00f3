/*
 * Provides test doubles for the map control and a gtest fixture that wires them in.
 * ImageOwningDataEngine and FakeStyle are handed to the control through its creator hooks.
 * FakeLayer is built for every registered layer name and counts what the control calls. RenderLog
 * observes message 39 on the shared message system. MapControlEnv installs all of these in SetUp
 * with a ManualClock and a fresh component registry. It keeps every control it creates, and
 * TearDown releases them and then checks that no control, engine, style or layer is left alive.
 */
#pragma once
// Stand-ins around the map control: the data engine of tests/support, a
// style engine that agrees to everything, layers that record what the
// control asks of them, and an environment with manual time, a
// fresh registry and a collector of the render requests (39) posted.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/map/core/DpiScale.h"
#include "engine/map/core/VMapControl.h"
#include "engine/map/core/style/VStyle.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vsi/VComponent.h"
#include "engine/vi/vsi/VGlobal.h"
#include "engine/vi/vsi/VMsg.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/FakeDataEngine.h"

namespace mapctl_test {

using namespace _zerva_framework;
using _zerva_vi::CVBundle;
using _zerva_vi::CVString;

using zerva_test::FakeDataEngine;
using zerva_test::SentCommand;

// A data engine that takes over the empty-tile images of Init (commands
// 111 and 115) and frees them when it goes, as the real one does; for tests
// that run the real style engine.
class ImageOwningDataEngine final : public IVMapDataengineInterface {
 public:
  // A null `out` or a foreign iid yields kVNoInterface. Otherwise the new engine starts with zero
  // references, and QueryInterface raises that to one, so the caller's single Release deletes it.
  static int Create(const CVString& iid, IVInterface** out) {
    if (!out || iid.Compare(kMapDataEngineInterface) != 0) return _zerva_vi::kVNoInterface;
    auto* engine = new ImageOwningDataEngine();
    return engine->QueryInterface(iid, reinterpret_cast<void**>(out));
  }
  // The engine owns every pixel buffer collected by Command and frees each with CVMem::Deallocate,
  // matching how those buffers were allocated.
  ~ImageOwningDataEngine() {
    for (void* p : images) _zerva_vi::CVMem::Deallocate(p);
  }
  // The iid is ignored, so any query returns this object and adds one reference.
  int QueryInterface(const CVString&, void** out) override {
    AddRef();
    *out = static_cast<IVInterface*>(this);
    return 0;
  }
  int AddRef() override { return ++refs; }
  // Deletes the object when the count reaches zero and returns the count after the decrement, so
  // callers see 0 on the final release.
  int Release() override {
    const int n = --refs;
    if (n == 0) delete this;
    return n;
  }
  // Every Init succeeds, whatever paths, size or numbers are passed.
  int Init(const CVString&, const CVString&, const CVString&, const CVString&, const CVString&, const CVString&,
           const _zerva_vi::CVSize&, int, int, int, int, int) override {
    return 1;
  }
  int Command(int code, void* in, void*) override {
    // Only non-null inputs of commands 111 and 115 are recorded. Any other code, or a null `in`,
    // stores nothing.
    if ((code == 111 || code == 115) && in) images.push_back(static_cast<tagMapEmptyImage*>(in)->pixels);
    if (code == 210) ++recordImports;
    return 0;
  }
  IVMapQueryMember* GetMapQuery() override { return nullptr; }
  IVMapQueryMember* GetSatelliteQuery() override { return nullptr; }
  IVMapQueryMember* GetTrafficQuery() override { return nullptr; }

  std::atomic<int> refs{0};
  std::vector<void*> images;
  // Packages taken over (command 210), on any thread.
  static inline std::atomic<int> recordImports{0};
};

// Acts as a single shared style engine: Create reuses `instance`, so all controls in a test share
// one object and its `calls` log. The final Release clears `instance`, which TearDown checks is
// null.
class FakeStyle final : public IVStyleInterface {
 public:
  static inline FakeStyle* instance = nullptr;
  // When set, Init reports failure by returning 0. SetUp resets it to false before every test.
  static inline bool failInit = false;

  static int Create(const CVString& iid, IVInterface** out) {
    if (!out || iid.Compare(kStyleEngineInterface) != 0) return _zerva_vi::kVNoInterface;
    if (!instance) instance = new FakeStyle();
    return instance->QueryInterface(iid, reinterpret_cast<void**>(out));
  }
  int QueryInterface(const CVString&, void** out) override {
    AddRef();
    *out = static_cast<IVInterface*>(this);
    return 0;
  }
  int AddRef() override { return ++refs; }
  int Release() override {
    const int n = --refs;
    if (n == 0) {
      if (instance == this) instance = nullptr;
      delete this;
    }
    return n;
  }
  // The comma expression stores the id and then returns 1.
  int SetReloadId(unsigned int id) override { return reloadId = id, 1; }
  // Appends "Init " followed by the pack name to `calls`. `pack` is read as a C string, so it must
  // not be null.
  int Init(const CVString&, const char* pack) override {
    calls.push_back(std::string("Init ") + pack);
    return failInit ? 0 : 1;
  }
  // Logs the dpi and set values. For example, dpi 326 and set 2 give "SetStyleParams 326 2". The
  // float argument is not logged.
  int SetStyleParams(const CVString&, int dpi, int set, float) override {
    calls.push_back("SetStyleParams " + std::to_string(dpi) + " " + std::to_string(set));
    return 1;
  }
  int SwapStyleData() override { return calls.push_back("SwapStyleData"), 1; }
  int ClearStyles() override { return calls.push_back("ClearStyles"), 1; }
  tagStyleItem* GetStyle(unsigned int, unsigned int, int, unsigned int) override { return nullptr; }
  void GetBackgroundColor(int, float[4]) override {}
  int GetHeatMapEmptyImage(void**, unsigned int*) override { return 0; }
  // Hands out this object's own four-byte buffer with size 4. The pointer is valid only while this
  // FakeStyle is alive.
  int GetSatelliteEmptyImage(void** data, unsigned int* size) override {
    *data = emptyTile;
    *size = sizeof(emptyTile);
    return 1;
  }
  int GetTextureSize(unsigned int, unsigned int, unsigned int*, unsigned int*) override { return 0; }
  // Returns 0 while `imageLoads` is false. Otherwise it treats the item as a tagImageStyleBase and
  // writes a 20x12 image placed in a 32x16 texture.
  int LoadStyleImage(tagStyleItem* item) override {
    if (!imageLoads) return 0;
    auto* img = static_cast<tagImageStyleBase*>(item);
    img->image.width = 20;
    img->image.height = 12;
    img->image.texWidth = 32;
    img->image.texHeight = 16;
    return 1;
  }
  int LoadStyleBitmap(tagStyleItem*) override { return 0; }
  int LoadCustomStyles() override { return calls.push_back("LoadCustomStyles"), 1; }
  int ClearImages() override { return calls.push_back("ClearImages"), 1; }
  tagStyleItem* GetPointImage(int) override { return nullptr; }
  const tagLineStyle* GetLineStyle(int) override { return nullptr; }
  const tagSurfaceStyle* GetSurfaceStyle(int) override { return nullptr; }
  const tagTextStyle* GetTextStyle(int) override { return nullptr; }

  std::atomic<int> refs{0};
  unsigned int reloadId = 0;
  std::vector<std::string> calls;
  unsigned char emptyTile[4] = {1, 2, 3, 4};
  bool imageLoads = true;
};

// A layer that records what it is asked. Update produces data while
// `produce` is set (through the update decision and a commit).
class FakeLayer : public CBaseLayer,
                  public IVSatelliteLayer,
                  public IVTrafficPredictionLayer,
                  public IVTileClearLayer,
                  public IVGroundDataLayer {
 public:
  // Counts constructed minus destroyed FakeLayers across the whole process. TearDown requires it
  // to be back at zero.
  static inline std::atomic<int> alive{0};

  FakeLayer() { ++alive; }
  // Sets `dead` on destruction so that an Update reaching this layer trips the EXPECT_EQ check.
  ~FakeLayer() override {
    dead = 1;
    --alive;
  }
  int QueryInterface(const CVString&, void** out) override {
    AddRef();
    *out = static_cast<IVInterface*>(this);
    return 0;
  }
  int AddRef() override { return ++refs; }
  int Release() override {
    const int n = --refs;
    // Pairs with the VNew in CreateFakeLayer, so layers must be created through it or through a
    // subclass factory that also uses VNew.
    if (n == 0) _zerva_vi::VDelete(this);
    return n;
  }
  int Draw(CMapStatus&, int) override { return 0; }
  // Counts every call, then asks CheckUpdate for a reason. Data is produced, meaning the update
  // code is reset to 0 and the method returns 1, only when `produce` is set and the reason is
  // nonzero. Every other case returns 0.
  int Update(CMapStatus& status) override {
    EXPECT_EQ(dead, 0);
    ++updates;
    const int reason = CheckUpdate(status);
    if (produce.load() && reason) {
      SetUpdateCode(0);
      return 1;
    }
    return 0;
  }
  // Echoes its first argument back as the result.
  int Command(unsigned long a, unsigned long, unsigned long) override { return static_cast<int>(a); }
  // Returns 0 when `hits` is empty. Otherwise it builds one element per entry, with "dis" set to
  // that entry and "ud" set to the layer name, plus anything `hitFields` adds, all stored under
  // "dataset". For example, hits {3, 7} give two elements with dis 3 and 7.
  int HitTest(CVBundle* result, const _zerva_vi::CVPoint&, int) override {
    if (hits.empty()) return 0;
    _zerva_vi::CVBundleArray set;
    for (int d : hits) {
      CVBundle e;
      e.SetInt(CVString(u"dis"), d);
      e.SetString(CVString(u"ud"), GetName());
      if (hitFields) hitFields(e);
      set.Add(e);
    }
    result->SetBundleArray(CVString(u"dataset"), set);
    return 1;
  }
  // Counts the clear and sets the update code to 1.
  void ClearData() override {
    ++clears;
    SetUpdateCode(1);
  }
  int Notify(unsigned long, unsigned long, unsigned long) override { return ++notifies; }
  void ShowSatellite(int on, int value) override { satellite = {on, value}; }
  int SetPredictionTime(int week, int hour) override { return prediction = {week, hour}, 1; }
  int ClearTiles() override { return ++tileClears; }
  int AddGroundData(CVBundle&) override { return ++groundAdds; }
  int RemoveGroundData(CVBundle&) override { return 1; }
  int UpdateGroundData(CVBundle&) override { return 1; }

  std::atomic<int> refs{0};
  std::atomic<int> updates{0};
  // Atomic because a test thread sets it while the data thread reads it inside Update.
  std::atomic<int> produce{0};
  int dead = 0;
  int clears = 0;
  int notifies = 0;
  int tileClears = 0;
  int groundAdds = 0;
  std::vector<int> hits;
  std::function<void(CVBundle&)> hitFields;  // more fields for each hit element
  // Both pairs stay at {-1, -1} until ShowSatellite or SetPredictionTime is called, and then hold
  // the last arguments.
  std::pair<int, int> satellite{-1, -1};
  std::pair<int, int> prediction{-1, -1};
};

// Only a null `out` is refused. Every iid and every name registered with this creator gets a new
// FakeLayer.
inline int CreateFakeLayer(const CVString& iid, IVInterface** out) {
  if (!out) return _zerva_vi::kVNoInterface;
  FakeLayer* layer = _zerva_vi::VNew<FakeLayer>();
  return layer->QueryInterface(iid, reinterpret_cast<void**>(out));
}

// An unchecked downcast, valid only for layers built by CreateFakeLayer or by subclass factories.
inline FakeLayer* AsFake(CBaseLayer* layer) { return static_cast<FakeLayer*>(layer); }

// Collects the render requests (39) posted for any control.
class RenderLog : public _zerva_vi::CVMsgObserver {
 public:
  // Listens only for message 39 and detaches from every message when destroyed.
  RenderLog() { _zerva_vi::CVMsg::AttachMsgObserver(39, this); }
  ~RenderLog() override { _zerva_vi::CVMsg::DetachAllMsgsObserver(this); }
  // Stores every delivered message in order and returns 0.
  int Update(void* data, unsigned int, int code, unsigned long arg) override {
    entries.push_back({data, code, arg});
    return 0;
  }
  struct Entry {
    void* data;
    int code;
    unsigned long arg;
  };
  // Delivers what is queued and hands the codes over ("code/arg").
  std::vector<std::string> Take(bool withArg = false) {
    while (RunLoop::Main().PendingTasks() > 0) RunLoop::Main().RunPending();
    // Builds one string per entry, for example code 2 with arg 0 gives "2", or "2/0" when
    // `withArg` is set. Clearing afterwards makes each Take return only what arrived since the
    // previous Take.
    std::vector<std::string> out;
    for (const Entry& e : entries)
      out.push_back(withArg ? std::to_string(e.code) + "/" + std::to_string(e.arg) : std::to_string(e.code));
    entries.clear();
    return out;
  }
  std::vector<Entry> entries;
};

// Manual time, a fresh registry with the stand-ins, and a running message
// system. Controls made through it are released at the end.
class MapControlEnv : public ::testing::Test {
 protected:
  // VosGlobalInit runs before the registry is set up. DiscardAll drops tasks left over from an
  // earlier test so they never reach this test's RenderLog. The static failure switches are reset,
  // and every creator is installed before CVMapControl::Register.
  void SetUp() override {
    _zerva_vi::VosGlobalInit();
    RunLoop::Main().DiscardAll();
    _zerva_vi::CVComponentRegistry::Init();
    FakeStyle::failInit = false;
    FakeDataEngine::initAnswer = 1;
    CVMapControl::SetDataEngineCreator(&FakeDataEngine::Create);
    CVMapControl::SetStyleEngineCreator(&FakeStyle::Create);
    // Seven layer names, including "ground" and "tile", all map to CreateFakeLayer.
    for (const char16_t* n : {u"map", u"mappoi", u"its", u"itsevent", u"heatmap", u"ground", u"tile"})
      CVMapControl::SetLayerCreator(CVString(n), &CreateFakeLayer);
    CVMapControl::Register();
    _zerva_vi::CVComponentRegistry::Register(CVString(CVHttpClientPool::ComponentName()),
                                             &CVHttpClientPool::CreateComponent);
    _zerva_vi::CVComponentRegistry::Register(CVString(kCommonMemCacheComponent),
                                             &CVCommonMemCacheEngine::CreateComponent);
    // Resets the DPI scale to 1.0 so each test starts from the same value.
    SetDpiScale(1.0f);
    log = std::make_unique<RenderLog>();
  }
  // Auto-advance is turned on first so threads sleeping on the manual clock can wake while
  // controls are released. Controls are released in reverse order of creation, so the first one,
  // made through the registry, goes last. The log is then drained so queued requests are delivered
  // before the observer detaches.
  void TearDown() override {
    clock.SetAutoAdvance(true);
    for (auto it = controls.rbegin(); it != controls.rend(); ++it) (*it)->Release();
    controls.clear();
    log->Take();
    log.reset();
    EXPECT_EQ(CVMapControl::GetControlCount(), 0);
    EXPECT_EQ(FakeDataEngine::instance, nullptr);
    EXPECT_EQ(FakeStyle::instance, nullptr);
    EXPECT_EQ(FakeLayer::alive.load(), 0);
  }

  // The first control comes from the registry, and later ones from the first control's
  // CreateMapControl. Every control is recorded for release in TearDown, so a test that releases
  // one itself must also remove it from `controls`.
  CVMapControl* NewControl() {
    IVInterface* obj = nullptr;
    if (controls.empty()) {
      EXPECT_EQ(_zerva_vi::CVComponentRegistry::CreateInstance(CVString(kMapControlComponent),
                                                                CVString(kMapControlInterface), &obj),
                0);
    } else {
      obj = controls.front()->CreateMapControl();
    }
    // `obj` is an IVInterface pointer. Casting through IVMapbaseInterface first gives the correct
    // pointer adjustment down to CVMapControl.
    auto* c = static_cast<CVMapControl*>(static_cast<IVMapbaseInterface*>(obj));
    controls.push_back(c);
    return c;
  }
  // Fixed directory names, a 640x960 view, two DPI values and limits of 1 to 4 for the "*tmpmax"
  // keys.
  static CVBundle Settings() {
    CVBundle b;
    b.SetString(CVString(u"cfgdataroot"), CVString(u"cfg"));
    b.SetString(CVString(u"stylerespath"), CVString(u"style"));
    b.SetString(CVString(u"vmpdataroot"), CVString(u"vmp"));
    b.SetString(CVString(u"tmpdataroot"), CVString(u"tmp"));
    b.SetString(CVString(u"tmpdatapast"), CVString(u"past"));
    b.SetString(CVString(u"importroot"), CVString(u"import"));
    CVBundle size;
    size.SetInt(CVString(u"cx"), 640);
    size.SetInt(CVString(u"cy"), 960);
    b.SetBundle(CVString(u"viewsize"), size);
    b.SetInt(CVString(u"ndpi"), 326);
    b.SetFloat(CVString(u"fdpi"), 330.0f);
    b.SetInt(CVString(u"maptmpmax"), 1);
    b.SetInt(CVString(u"domtmpmax"), 2);
    b.SetInt(CVString(u"itstmpmax"), 3);
    b.SetInt(CVString(u"ssgtmpmax"), 4);
    return b;
  }
  // A control that is initialised and has the map controller's five layers.
  CVMapControl* ReadyControl() {
    CVMapControl* c = NewControl();
    c->Init(Settings());
    c->AddLayer(nullptr, 6, 500, CVString(u"map"));
    c->AddLayer(nullptr, 10, 180000, CVString(u"its"));
    c->AddLayer(nullptr, 10, 180000, CVString(u"itsevent"));
    c->AddLayer(nullptr, 4, 100, CVString(u"mappoi"));
    c->AddLayer(nullptr, 10, 180000, CVString(u"heatmap"));
    return c;
  }
  // When FindLayer yields AllLayersHandle, the method returns nullptr instead of casting that
  // handle.
  FakeLayer* Layer(CVMapControl* c, const char16_t* name) {
    CBaseLayer* l = c->FindLayer(CVString(name));
    return l == AllLayersHandle() ? nullptr : AsFake(l);
  }
  void AdvanceMs(int ms) { clock.Advance(std::chrono::milliseconds(ms)); }

  // `clock` is declared before `useClock` so it exists when ScopedClock installs it, and it is
  // destroyed after useClock.
  ManualClock clock;
  ScopedClock useClock{clock};
  std::vector<CVMapControl*> controls;
  std::unique_ptr<RenderLog> log;
};

}  // namespace mapctl_test
