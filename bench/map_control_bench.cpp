// Data passes of the map control's data thread over 2 controls with 5
// layers each, every layer loading on every pass and its drawing side taking
// the data. The floor runs the same layer updates and take-overs without the
// controls (no list walk, locks, status copies or render requests).
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/RatioReporter.h"
#include "engine/map/core/VMapControl.h"
#include "engine/map/core/style/VStyle.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vsi/VComponent.h"
#include "engine/vi/vsi/VGlobal.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"

using namespace _zerva_framework;
using _zerva_vi::CVString;

namespace {

// QueryInterface hands out this object for any id and counts the reference. Release only
// decrements and never deletes, so the global instances stay valid.
template <class I>
class Counted : public I {
 public:
  int QueryInterface(const CVString&, void** out) override {
    AddRef();
    *out = static_cast<IVInterface*>(this);
    return 0;
  }
  int AddRef() override { return ++refs; }
  int Release() override { return --refs; }  // the benchmark keeps them
  int refs = 0;
};

// Init reports success and every query accessor returns null, so the controls run without real map
// data.
class BenchEngine final : public Counted<IVMapDataengineInterface> {
 public:
  int Init(const CVString&, const CVString&, const CVString&, const CVString&, const CVString&, const CVString&,
           const _zerva_vi::CVSize&, int, int, int, int, int) override {
    return 1;
  }
  int Command(int, void*, void*) override { return 0; }
  IVMapQueryMember* GetMapQuery() override { return nullptr; }
  IVMapQueryMember* GetSatelliteQuery() override { return nullptr; }
  IVMapQueryMember* GetTrafficQuery() override { return nullptr; }
};

// Every call returns a fixed success value or an empty result.
class BenchStyle final : public Counted<IVStyleInterface> {
 public:
  int SetReloadId(unsigned int) override { return 1; }
  int Init(const CVString&, const char*) override { return 1; }
  int SetStyleParams(const CVString&, int, int, float) override { return 1; }
  int SwapStyleData() override { return 1; }
  int ClearStyles() override { return 1; }
  tagStyleItem* GetStyle(unsigned int, unsigned int, int, unsigned int) override { return nullptr; }
  void GetBackgroundColor(int, float[4]) override {}
  int GetHeatMapEmptyImage(void**, unsigned int*) override { return 0; }
  int GetSatelliteEmptyImage(void**, unsigned int*) override { return 0; }
  int GetTextureSize(unsigned int, unsigned int, unsigned int*, unsigned int*) override { return 0; }
  int LoadStyleImage(tagStyleItem*) override { return 0; }
  int LoadStyleBitmap(tagStyleItem*) override { return 0; }
  int LoadCustomStyles() override { return 1; }
  int ClearImages() override { return 1; }
  tagStyleItem* GetPointImage(int) override { return nullptr; }
  const tagLineStyle* GetLineStyle(int) override { return nullptr; }
  const tagSurfaceStyle* GetSurfaceStyle(int) override { return nullptr; }
  const tagTextStyle* GetTextStyle(int) override { return nullptr; }
};

// The engine and style creators hand these same two objects to every control.
BenchEngine g_engine;
BenchStyle g_style;

class Data : public CBaseLayerData {
 public:
  // Empties the values filled by the last load, ready for the next fill.
  void Clear() override { values.clear(); }
  std::vector<int> values;
};

// A layer in the three-slot form that loads whenever the update decision
// gives a reason: it fills its spare object and commits it.
class BenchLayer : public CBaseLayer {
 public:
  BenchLayer() {
    // All three Data objects get this layer as owner and become the data control's three slots.
    for (Data& d : data) d.SetOwner(this);
    m_dataControl.InitDataControl(&data[0], &data[1], &data[2]);
  }
  int QueryInterface(const CVString&, void** out) override {
    AddRef();
    *out = static_cast<IVInterface*>(this);
    return 0;
  }
  int AddRef() override { return ++refs; }
  // Deletes with VDelete once the count reaches zero, matching the VNew in CreateLayer.
  int Release() override {
    const int n = --refs;
    if (n == 0) _zerva_vi::VDelete(this);
    return n;
  }
  int Draw(CMapStatus&, int) override { return 0; }
  // CheckUpdate gives the reason. Zero returns 0; a pending swap returns 1 without loading. Any
  // other reason clears the update code and fills slot 2 with 64 values 0..63. SwapBuffers then
  // commits them for the drawing side.
  int Update(CMapStatus& status) override {
    const int reason = CheckUpdate(status);
    if (reason == 0 || reason == kUpdateSwapPending) return reason ? 1 : 0;
    SetUpdateCode(0);
    auto* d = static_cast<Data*>(m_dataControl.GetBufferData(2));
    d->Clear();
    m_dataControl.CancelSwap();
    for (int i = 0; i < 64; ++i) d->values.push_back(i);
    m_dataControl.SwapBuffers();
    return 1;
  }
  int Command(unsigned long, unsigned long, unsigned long) override { return 0; }
  int HitTest(_zerva_vi::CVBundle*, const _zerva_vi::CVPoint&, int) override { return 0; }
  void ClearData() override {}
  Data data[3];
  int refs = 0;
};

// Each call builds a new layer. QueryInterface raises its count from 0 to 1 for the caller.
int CreateLayer(const CVString& iid, IVInterface** out) {
  return _zerva_vi::VNew<BenchLayer>()->QueryInterface(iid, reinterpret_cast<void**>(out));
}
int CreateEngine(const CVString& iid, IVInterface** out) { return g_engine.QueryInterface(iid, reinterpret_cast<void**>(out)); }
int CreateStyle(const CVString& iid, IVInterface** out) { return g_style.QueryInterface(iid, reinterpret_cast<void**>(out)); }

// The data thread sleeps on a clock that never moves, so after its first
// pass only the benchmark makes passes.
struct Setup {
  Setup() {
    // The manual clock is installed before anything that could start the data thread.
    Clock::SetCurrent(&clock);
    _zerva_vi::VosGlobalInit();
    _zerva_vi::CVComponentRegistry::Init();
    CVMapControl::SetDataEngineCreator(&CreateEngine);
    CVMapControl::SetStyleEngineCreator(&CreateStyle);
    // All five layer names map to the same creator. This is why every layer returned by AddLayer
    // can be cast to BenchLayer.
    for (const char16_t* n : {u"map", u"its", u"itsevent", u"mappoi", u"heatmap"})
      CVMapControl::SetLayerCreator(CVString(n), &CreateLayer);
    CVMapControl::Register();
    IVInterface* first = nullptr;
    _zerva_vi::CVComponentRegistry::CreateInstance(CVString(kMapControlComponent), CVString(kMapControlInterface),
                                                   &first);
    controls.push_back(static_cast<CVMapControl*>(static_cast<IVMapbaseInterface*>(first)));
    // The second control is made from the first, giving two controls with five layers each.
    controls.push_back(static_cast<CVMapControl*>(controls[0]->CreateMapControl()));
    _zerva_vi::CVBundle settings;
    for (CVMapControl* c : controls) {
      c->Init(settings);
      for (const char16_t* n : {u"map", u"its", u"itsevent", u"mappoi", u"heatmap"}) {
        CBaseLayer* l = c->AddLayer(nullptr, 6, 500, CVString(n));
        l->SetShow(1);
        layers.push_back(static_cast<BenchLayer*>(l));
      }
      c->OnResume();
    }
    // Waits for one sleeper on the manual clock before the benchmarks start.
    clock.WaitForSleepers(1);
  }
  // The drawing side: takes what the pass committed.
  void TakeAll() {
    CMapStatus s;
    // Every layer takes its committed data with an empty status. The main run loop is then run
    // once.
    for (BenchLayer* l : layers) l->DataControl().SwapDrawData(s, 0);
    RunLoop::Main().RunPending();
  }
  ManualClock clock;
  std::vector<CVMapControl*> controls;
  std::vector<BenchLayer*> layers;
};

Setup& Env() {
  // Allocated on first use and never destroyed, so the controls and layers stay alive until exit.
  static Setup* s = new Setup();
  return *s;
}

void BM_DataPass_2Controls5Layers(benchmark::State& state) {
  Setup& env = Env();
  for (auto _ : state) {
    // Update code 1 is set on all ten layers each iteration. Update clears it after loading, so
    // without this step the next pass would have no reason to load.
    for (BenchLayer* l : env.layers) l->SetUpdateCode(1);
    // One data pass over both controls, driven from the benchmark instead of the data thread.
    benchmark::DoNotOptimize(CVMapControl::RunDataPassOnce());
    env.TakeAll();
  }
  // Items count layers: ten per iteration, from two controls times five layers.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(env.layers.size()));
}

void BM_LayerUpdatesOnly_Floor(benchmark::State& state) {
  Setup& env = Env();
  for (auto _ : state) {
    for (BenchLayer* l : env.layers) l->SetUpdateCode(1);
    for (CVMapControl* c : env.controls) {
      // A copy of each control's last status drives only the layers it owns. Each layer is thus
      // updated once per iteration, as in the full pass.
      CMapStatus s = c->GetLastMapStatus();
      for (BenchLayer* l : env.layers)
        if (l->GetOwner() == static_cast<IVMapbaseInterface*>(c)) benchmark::DoNotOptimize(l->Update(s));
    }
    env.TakeAll();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(env.layers.size()));
}

BENCHMARK(BM_DataPass_2Controls5Layers);
BENCHMARK(BM_LayerUpdatesOnly_Floor);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter({{"BM_DataPass_2Controls5Layers", "BM_LayerUpdatesOnly_Floor", "of the layer updates alone"}});
  // The custom reporter collects results for the ratio, which is printed after every benchmark has
  // run.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  return 0;
}
