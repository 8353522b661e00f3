// Frames of the map on the headless GL ES stand-in (llvmpipe), as the map
// view draws them: frame buffer, the control's frame, present (with the
// read-back of the picture). An empty map against the bare clear-and-present
// floor, and 200 Chinese labels (textures made once, drawn every frame)
// against the empty map. Label rasterising is timed on its own.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "engine/map/core/DpiScale.h"
#include "engine/map/core/TextureMaker.h"
#include "engine/map/core/VMapControl.h"
#include "engine/map/core/style/VStyle.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vsi/VComponent.h"
#include "engine/vi/vsi/VGlobal.h"
#include "platform/gl/GLDispatch.h"
#include "sdk/map/ZervaMapEAGLView.h"

using namespace _zerva_framework;
using _zerva_vi::CVString;

namespace {

// Answers every interface query with itself and returns no query members, so the map control gets
// a data engine that holds no data. Init always reports success.
class BenchEngine final : public IVMapDataengineInterface {
 public:
  int QueryInterface(const CVString&, void** out) override {
    *out = static_cast<IVInterface*>(this);
    return 0;
  }
  // AddRef and Release both return 1 and never delete, so the single instance lives for the whole
  // process.
  int AddRef() override { return 1; }
  int Release() override { return 1; }  // kept for the process
  int Init(const CVString&, const CVString&, const CVString&, const CVString&, const CVString&, const CVString&,
           const _zerva_vi::CVSize&, int, int, int, int, int) override {
    return 1;
  }
  int Command(int, void*, void*) override { return 0; }
  IVMapQueryMember* GetMapQuery() override { return nullptr; }
  IVMapQueryMember* GetSatelliteQuery() override { return nullptr; }
  IVMapQueryMember* GetTrafficQuery() override { return nullptr; }
};

// Hands out the same instance on every call. The function-local static is built on the first call.
int CreateEngine(const CVString&, IVInterface** out) {
  static BenchEngine* engine = new BenchEngine();
  *out = engine;
  return 0;
}

// texWidth and texHeight are the texture's allocated size, and width and height are the text's
// part of it. Draw uses their ratio so that only the text is sampled.
struct Label {
  GLuint texture;
  int width, height, texWidth, texHeight;
};
// MakeLabels fills it and DropLabels empties it. LabelLayer reads it on every frame, so an empty
// vector gives the empty-map frame.
std::vector<Label> g_labels;

// Draws every label of g_labels at its place in screen pixels.
class LabelLayer : public CBaseLayer {
 public:
  // Takes a reference before handing itself out. CreateLabelLayer relies on this to lift a new
  // layer from 0 references to 1.
  int QueryInterface(const CVString&, void** out) override {
    AddRef();
    *out = static_cast<IVInterface*>(this);
    return 0;
  }
  int AddRef() override { return ++refs; }
  // Once the count reaches 0, deletes with VDelete, which pairs with the VNew in CreateLabelLayer.
  int Release() override {
    const int n = --refs;
    if (n == 0) _zerva_vi::VDelete(this);
    return n;
  }
  int Draw(CMapStatus& status, int) override {
    if (g_labels.empty()) return 0;
    // control must be set before the first frame, and Scene::Get sets it before adding the layer.
    // ApplyCamera and RestoreCamera bracket the drawing so the camera is left as it was found.
    CVMapControl* owner = control;
    owner->ApplyCamera(status);
    const float w = float(status.winRound.Width()), h = float(status.winRound.Height());
    for (size_t i = 0; i < g_labels.size(); ++i) {
      const Label& l = g_labels[i];
      // Ten columns w/10 apart and rows h/20 apart, counted from the lower-left corner. With the
      // 750×1334 window, label 25 sits in column 5, row 2, at x = -375 + 5·75 = 0 and y = -667 +
      // 2·66.7 ≈ -533.6, and 200 labels fill 20 rows.
      const float x = -w / 2 + float(i % 10) * (w / 10), y = -h / 2 + float(i / 10) * (h / 20);
      // For example, a width of 100 in a texture 128 wide gives u = 0.78125, so the padding to the
      // right of the text is not drawn.
      const float u = float(l.width) / l.texWidth, v = float(l.height) / l.texHeight;
      const GLfloat quad[12] = {x, y, 0, x + l.width, y, 0, x + l.width, y + l.height, 0, x, y + l.height, 0};
      // Texture row 0 goes to the quad's y + height edge, and row v goes to its y edge.
      const GLfloat uv[8] = {0, v, u, v, u, 0, 0, 0};
      DrawTexture(l.texture, quad, uv, 4, 1.0f);
    }
    owner->RestoreCamera();
    return 0;
  }
  int Update(CMapStatus&) override { return 0; }
  int Command(unsigned long, unsigned long, unsigned long) override { return 0; }
  int HitTest(_zerva_vi::CVBundle*, const _zerva_vi::CVPoint&, int) override { return 0; }
  void ClearData() override {}
  int Notify(unsigned long, unsigned long, unsigned long) override { return 0; }
  int refs = 0;
  // Shared by all instances and set once in Scene::Get.
  static inline CVMapControl* control = nullptr;
};

// Registered as the creator for the layer name "map". The new layer starts with refs 0, and
// QueryInterface takes it to 1 for the caller.
int CreateLabelLayer(const CVString& iid, IVInterface** out) {
  auto* layer = _zerva_vi::VNew<LabelLayer>();
  return layer->QueryInterface(iid, reinterpret_cast<void**>(out));
}

// Cycles through the ten names and appends the last two digits of i. For i = 137 this gives
// kNames[7] followed by "37", so i and i + 100 give the same text.
std::u16string LabelText(int i) {
  static const char16_t* const kNames[] = {u"进京证办理点", u"检查站", u"京承高速", u"六里桥", u"朝阳公园",
                                           u"西直门外大街", u"望京", u"进京证续办点", u"东四环中路", u"首都机场"};
  std::u16string s = kNames[i % 10];
  s += char16_t(u'0' + i / 10 % 10);
  s += char16_t(u'0' + i % 10);
  return s;
}

// Holds the context, the view and the control, built once and shared by all benchmarks.
struct Scene {
  EAGLContextRef context;
  std::shared_ptr<ZervaMapEAGLView> view;
  CVMapControl* control = nullptr;

  static Scene& Get() {
    // The lambda runs once, on the first call. The creators must be set and the control registered
    // before CreateInstance can build the control. If no GL ES 1 context can be made, the scene
    // comes back with a null control, which every benchmark checks before drawing.
    static Scene* scene = [] {
      auto* s = new Scene();
      _zerva_vi::VosGlobalInit();
      _zerva_vi::CVComponentRegistry::Init();
      CVMapControl::SetDataEngineCreator(&CreateEngine);
      CVMapControl::SetStyleEngineCreator(&CVStyle::Create);
      CVMapControl::SetLayerCreator(CVString(u"map"), &CreateLabelLayer);
      CVMapControl::Register();
      s->context = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES1);
      if (!s->context) return s;
      EAGLContext::setCurrentContext(s->context);
      s->view = std::make_shared<ZervaMapEAGLView>(CGRectMake(0, 0, 375, 667));
      // 375×667 points at scale 2 give 750×1334 pixels, the size given below to winRound and
      // SetViewport.
      s->view->glLayer()->setContentsScale(2);
      s->view->setContext(s->context);
      IVInterface* obj = nullptr;
      _zerva_vi::CVComponentRegistry::CreateInstance(CVString(kMapControlComponent), CVString(kMapControlInterface),
                                                     &obj);
      s->control = static_cast<CVMapControl*>(static_cast<IVMapbaseInterface*>(obj));
      _zerva_vi::CVBundle settings;
      settings.SetString(CVString(u"stylerespath"), CVString(ZERVA_BUNDLE_FILES "/"));
      settings.SetInt(CVString(u"ndpi"), 326);
      settings.SetFloat(CVString(u"fdpi"), 320.0f);
      s->control->Init(settings);
      LabelLayer::control = s->control;
      // The name matches the one given to SetLayerCreator, so the layer created here is a
      // LabelLayer.
      CBaseLayer* layer = s->control->AddLayer(nullptr, 6, 500, CVString(u"map"));
      s->control->ShowLayers(layer, 1);
      CMapStatus status = s->control->GetMapStatus();
      status.fLevel = 12;
      status.ptCenter = {12958162.0, 4825907.0};
      status.winRound = _zerva_vi::CVRect(0, 0, 750, 1334);
      s->control->SetMapStatus(status, 0, 300, 0);
      s->control->GetCamera()->InitGL();
      s->control->GetCamera()->SetViewport(750, 1334);
      return s;
    }();
    return *scene;
  }

  // Binds the framebuffer first, then draws through the camera and control, and presents last,
  // which also reads back the picture.
  void Frame() {
    view->setFramebuffer();
    control->GetCamera()->BeginFrame(this);
    control->Draw();
    view->presentFramebuffer();
  }
};

// Gives each label's text its own texture and appends it to g_labels. The label layer draws them
// from the next frame on.
void MakeLabels(int count) {
  for (int i = 0; i < count; ++i) {
    const std::u16string text = LabelText(i);
    Label l{};
    TextToTexture(&l.texture, reinterpret_cast<const unsigned short*>(text.c_str()), 24, 0, &l.width, &l.height,
                  &l.texWidth, &l.texHeight, 0xFF333333, 0xFFFFFFFF, 0, 2);
    g_labels.push_back(l);
  }
}

// Frees each texture and empties the vector, so the benchmarks that follow draw an empty map
// again.
void DropLabels() {
  for (Label& l : g_labels) DeleteTexture(&l.texture);
  g_labels.clear();
}

// Times only binding, clearing and presenting. It still goes through the scene so that both floor
// and map frames use the same view and context.
void BM_ClearAndPresent(benchmark::State& state) {
  Scene& s = Scene::Get();
  if (!s.control) return state.SkipWithError("no GL ES context");
  for (auto _ : state) {
    s.view->setFramebuffer();
    GL().ClearColor(0.96f, 0.95f, 0.94f, 1);
    GL().Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    s.view->presentFramebuffer();
  }
}
BENCHMARK(BM_ClearAndPresent)->Unit(benchmark::kMillisecond);

void BM_EmptyMapFrame(benchmark::State& state) {
  Scene& s = Scene::Get();
  if (!s.control) return state.SkipWithError("no GL ES context");
  for (auto _ : state) s.Frame();
}
BENCHMARK(BM_EmptyMapFrame)->Unit(benchmark::kMillisecond);

// The textures are made before the timed loop and freed after it, so only the drawing of 200
// labels is timed.
void BM_ChineseLabelsFrame(benchmark::State& state) {
  Scene& s = Scene::Get();
  if (!s.control) return state.SkipWithError("no GL ES context");
  MakeLabels(200);
  for (auto _ : state) s.Frame();
  DropLabels();
}
BENCHMARK(BM_ChineseLabelsFrame)->Unit(benchmark::kMillisecond);

// Both making and freeing the 200 textures are timed.
void BM_RasteriseChineseLabels(benchmark::State& state) {
  Scene& s = Scene::Get();
  if (!s.control) return state.SkipWithError("no GL ES context");
  for (auto _ : state) {
    MakeLabels(200);
    DropLabels();
  }
}
BENCHMARK(BM_RasteriseChineseLabels)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Each entry names a benchmark, the benchmark it is set against, and the words printed with the
  // ratio.
  RatioReporter reporter({{"BM_EmptyMapFrame", "BM_ClearAndPresent", "of a bare clear and present"},
                          {"BM_ChineseLabelsFrame", "BM_EmptyMapFrame", "of the empty map frame"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  return 0;
}
