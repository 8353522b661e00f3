// A frame of the heat-map tile layer on the headless GL ES stand-in
// (llvmpipe) that makes 80 new 256 x 256 tiles: the data callback's
// hand-over, straight alpha, upload and drawing. Its peer is the floor of
// the same 80 uploads of ready pixels and nothing else.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/RatioReporter.h"
#include "engine/map/core/TextureMaker.h"
#include "engine/map/layers/MapLayers.h"
#include "engine/map/layers/SDKHeatMapLayer.h"
#include "engine/vi/vos/VMem.h"
#include "platform/gl/EAGL.h"
#include "platform/gl/GLDispatch.h"

using namespace _zerva_framework;
using _zerva_vi::CVBundle;
using _zerva_vi::CVString;

namespace {

// Each tile is 256 x 256 pixels at four bytes a pixel, so kTileBytes is 262,144. Both benchmarks
// upload and copy tiles of this size.
constexpr int kTile = 256;
constexpr size_t kTileBytes = size_t{kTile} * kTile * 4;

// A premultiplied tile as the heat-map service renders it.
const std::vector<unsigned char>& TilePixels() {
  // The pixels are built once, on the first call. The data callback and the floor benchmark share
  // them, so both sides move identical bytes. A row is 256 pixels wide, so the pixel index mod 256
  // is the column, and alpha ramps from 0 to 255 along each row. Colour channels are alpha,
  // alpha/2 and alpha/4, so none exceeds alpha, which keeps the data valid premultiplied RGBA. For
  // example, column 200 gives (200, 100, 50, 200).
  static const std::vector<unsigned char> pixels = [] {
    std::vector<unsigned char> p(kTileBytes);
    for (size_t i = 0; i < p.size(); i += 4) {
      const unsigned char a = static_cast<unsigned char>(i / 4 % 256);
      p[i] = a;
      p[i + 1] = a / 2;
      p[i + 2] = a / 4;
      p[i + 3] = a;
    }
    return p;
  }();
  return pixels;
}

// A GL context with a 640 x 960 frame buffer to draw into.
struct Scene {
  EAGLContextRef context;
  bool ok = false;
  static Scene& Get() {
    // The scene is built once and kept for the process. `ok` stays false if the context cannot be
    // made or made current, and both benchmarks skip on that. The orthographic span of 640 by 960
    // units matches the 640 x 960 viewport, giving one unit per pixel with the origin at the
    // centre.
    static Scene* s = [] {
      auto* scene = new Scene();
      scene->context = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES1);
      if (!scene->context || !EAGLContext::setCurrentContext(scene->context)) return scene;
      GLuint fb = 0, rb = 0;
      GL().GenFramebuffersOES(1, &fb);
      GL().BindFramebufferOES(GL_FRAMEBUFFER_OES, fb);
      GL().GenRenderbuffersOES(1, &rb);
      GL().BindRenderbufferOES(GL_RENDERBUFFER_OES, rb);
      GL().RenderbufferStorageOES(GL_RENDERBUFFER_OES, GL_RGBA8_OES, 640, 960);
      GL().FramebufferRenderbufferOES(GL_FRAMEBUFFER_OES, GL_COLOR_ATTACHMENT0_OES, GL_RENDERBUFFER_OES, rb);
      GL().Viewport(0, 0, 640, 960);
      GL().MatrixMode(GL_PROJECTION);
      GL().LoadIdentity();
      GL().Orthof(-320, 320, -480, 480, -1, 1);
      GL().MatrixMode(GL_MODELVIEW);
      GL().LoadIdentity();
      scene->ok = true;
      return scene;
    }();
    return *s;
  }
};

void BM_TileFrame80NewTiles(benchmark::State& state) {
  if (!Scene::Get().ok) {
    state.SkipWithError("no GL context");
    return;
  }
  IVInterface* obj = nullptr;
  CreateTileLayer(CVString(kTileLayerInterface), &obj);
  auto* layer = static_cast<CSDKHeatMapLayer*>(static_cast<CBaseLayer*>(obj));
  // Each call allocates a fresh tile buffer with CVMem::Allocate and copies the shared pixels into
  // it. It then passes the pointer as a handle along with the tile's width and height. The
  // allocation and copy are the hand-over cost that the frame measures and the floor does not.
  TileDataCallback cb = [](CVBundle& answer, CBaseLayer*, int*, CVBundle&) {
    void* p = _zerva_vi::CVMem::Allocate(static_cast<unsigned int>(kTileBytes));
    std::memcpy(p, TilePixels().data(), kTileBytes);
    answer.SetHandle(CVString(u"image_data"), reinterpret_cast<unsigned long>(p));
    answer.SetInt(CVString(u"image_width"), kTile);
    answer.SetInt(CVString(u"image_height"), kTile);
    return 1;
  };
  // The layer is given the address of `cb`, which lives in this frame until after
  // layer->Release().
  layer->SetDataCallback(&cb);
  // 8 x 10 tiles of level 18 (256 units, 256 pixels each).
  CMapStatus status;
  // The map round spans 2048 x 2560 units. At 256 units per tile, that is 2048 / 256 = 8 columns
  // by 2560 / 256 = 10 rows, the 80 tiles checked below. The centre (1024, 1280) is the round's
  // midpoint.
  status.fLevel = 18;
  status.ptCenter = {1024, 1280};
  status.mapRound.lb = {0, 0};
  status.mapRound.lt = {0, 2559};
  status.mapRound.rt = {2047, 2559};
  status.mapRound.rb = {2047, 0};
  status.winRound = _zerva_vi::CVRect(0, 0, 640, 960);
  // A forced update runs once before timing. Each timed Draw then starts from the textures cleared
  // at the end of the previous iteration.
  layer->SetUpdateCode(kUpdateForced);
  layer->Update(status);
  for (auto _ : state) {
    layer->Draw(status, 0);
    // glFinish keeps llvmpipe's queued work inside the timed part rather than letting it spill
    // into the paused part.
    GL().Finish();
    state.PauseTiming();
    // This count check is untimed. Any frame that does not hold exactly 80 textures marks the run
    // as an error.
    if (layer->TextureCount() != 80) state.SkipWithError("not 80 tiles");
    // Clearing makes the next frame create all 80 tiles anew. The second Finish lets the deletions
    // complete before timing resumes.
    layer->ClearTextures();
    GL().Finish();
    state.ResumeTiming();
  }
  layer->Release();
}
BENCHMARK(BM_TileFrame80NewTiles)->Unit(benchmark::kMillisecond);

void BM_Upload80TilesFloor(benchmark::State& state) {
  if (!Scene::Get().ok) {
    state.SkipWithError("no GL context");
    return;
  }
  // The 80 texture names are reused each iteration. Each upload writes its new texture's name into
  // its slot.
  std::vector<GLuint> names(80);
  for (auto _ : state) {
    // Each upload uses the shared TilePixels at 32 bits a pixel. The deletions below are untimed,
    // so only the uploads count.
    for (GLuint& n : names) CreateTextureFromPixels(&n, kTile, kTile, 32, TilePixels().data());
    GL().Finish();
    state.PauseTiming();
    for (GLuint& n : names) DeleteTexture(&n);
    GL().Finish();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Upload80TilesFloor)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The reporter prints the tile frame's time as a ratio of the 80 bare uploads, under the given
  // label.
  RatioReporter reporter({{"BM_TileFrame80NewTiles", "BM_Upload80TilesFloor", "of the 80 uploads alone"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  return 0;
}
