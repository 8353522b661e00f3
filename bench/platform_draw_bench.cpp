// Per-frame costs of the drawing stand-ins at the phone's screen size
// (750 x 1334 pixels): presenting a GL frame (read-back and row flip) and
// rasterising a label into a texture-sized bitmap.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/gl/EAGL.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/Text.h"

static void BM_PresentPhoneFrame(benchmark::State& state) {
  // This needs a GL ES 1.1 context made current. Without one the benchmark is skipped.
  auto ctx = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES1);
  if (!ctx || !EAGLContext::setCurrentContext(ctx)) {
    state.SkipWithError("no GL ES 1.1 context");
    return;
  }
  // Bounds of 375 x 667 points at scale 2 give the 750 x 1334-pixel renderbuffer that
  // renderbufferStorage allocates from the layer.
  auto layer = std::make_shared<CAEAGLLayer>();
  layer->setBounds(CGRectMake(0, 0, 375, 667));
  layer->setContentsScale(2);
  GLuint fb = 0, rb = 0;
  glGenFramebuffersOES(1, &fb);
  glGenRenderbuffersOES(1, &rb);
  glBindFramebufferOES(GL_FRAMEBUFFER_OES, fb);
  glBindRenderbufferOES(GL_RENDERBUFFER_OES, rb);
  ctx->renderbufferStorage(GL_RENDERBUFFER_OES, layer);
  glFramebufferRenderbufferOES(GL_FRAMEBUFFER_OES, GL_COLOR_ATTACHMENT0_OES, GL_RENDERBUFFER_OES, rb);
  // Each iteration clears the buffer to one fixed colour and presents it, so the timing is the
  // clear plus the present's read-back and flip.
  for (auto _ : state) {
    glClearColor(0.96f, 0.95f, 0.94f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ctx->presentRenderbuffer(GL_RENDERBUFFER_OES);
  }
  glDeleteFramebuffersOES(1, &fb);
  glDeleteRenderbuffersOES(1, &rb);
  EAGLContext::setCurrentContext(nullptr);
}
BENCHMARK(BM_PresentPhoneFrame)->Unit(benchmark::kMillisecond);

static void BM_LabelToBitmap(benchmark::State& state) {
  auto font = UIFont::fontWithName("STHeitiSC-Medium", 32);
  const std::u16string label = u"外地车进京证办理点";
  // One 512 x 64 RGBA buffer is allocated once and reused, so allocation stays out of the timing.
  std::vector<uint8_t> pixels(512 * 64 * 4);
  for (auto _ : state) {
    const CGSize size = TextSize(label, *font);
    auto ctx = CGContext::createBitmap(pixels.data(), 512, 64, 8, 512 * 4, kCGImageAlphaPremultipliedLast);
    // The translate by 64 and the flip of y make drawing use top-down coordinates within the
    // 64-pixel-high bitmap.
    ctx->translateCTM(0, 64);
    ctx->scaleCTM(1, -1);
    UIGraphicsPushContext(ctx);
    DrawTextInRect(label, CGRect{CGPoint{}, size}, *font, NSLineBreakByWordWrapping, NSTextAlignmentCenter);
    UIGraphicsPopContext();
    benchmark::DoNotOptimize(pixels.data());
  }
}
BENCHMARK(BM_LabelToBitmap)->Unit(benchmark::kMicrosecond);
