// Runs under a virtual X display (see CMakeLists.txt).
#include "platform/gl/GLWindow.h"

#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <cstdlib>

#include "tests/platform/gl/GLProbe.h"

// SDL's video start-up leaves a message-bus connection buffer behind that the
// library frees only at process exit; it is not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

TEST(GLWindow, ShowsTheSamePixelsAsTheHeadlessDrawable) {
  auto ctx = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES1);
  ASSERT_TRUE(ctx) << EAGLContext::lastError();
  ASSERT_TRUE(EAGLContext::setCurrentContext(ctx));
  auto layer = std::make_shared<CAEAGLLayer>();
  layer->setBounds(CGRectMake(0, 0, 32, 16));
  layer->setContentsScale(2);

  std::string error;
  auto window = GLWindow::open("gl test", 64, 32, &error);
  ASSERT_TRUE(window) << error;
  // With a display (the virtual X server) the window is a real X window.
  const char* display = std::getenv("DISPLAY");
  if (display && *display) {
    EXPECT_STREQ(SDL_GetCurrentVideoDriver(), "x11");
  }
  window->setCaptureShown(true);
  layer->setPresenter(window);
  // Opening the window must not take the map's context away.
  EXPECT_EQ(EAGLContext::currentContext(), ctx);

  ViewFramebuffer fb;
  fb.create(*ctx, layer);
  for (int frame = 0; frame < 2; ++frame) {
    drawRedTriangle(fb.width, fb.height);
    glBindRenderbufferOES(GL_RENDERBUFFER_OES, fb.colour);
    ASSERT_TRUE(ctx->presentRenderbuffer(GL_RENDERBUFFER_OES));
    // Still drawing into our own framebuffer after the window's turn.
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_OES, &bound);
    EXPECT_EQ(GLuint(bound), fb.framebuffer);
  }
  const PixelImage& shown = window->shownImage();
  ASSERT_EQ(shown.width, 64);
  ASSERT_EQ(shown.height, 32);
  expectRedTriangle(shown);
  EXPECT_EQ(shown.rgba, layer->presentedImage().rgba);
  fb.destroy();
  layer->setPresenter(nullptr);
  window.reset();
  EAGLContext::setCurrentContext(nullptr);
}

// A phone-sized frame on a display lower than it (the tests' virtual screen
// is 640 x 480): the window fits the display and shows the whole frame,
// its top strip and its bottom strip included; window points map back.
TEST(GLWindow, AFrameLargerThanTheDisplayIsShownWholeScaledDown) {
  auto ctx = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES1);
  ASSERT_TRUE(ctx) << EAGLContext::lastError();
  ASSERT_TRUE(EAGLContext::setCurrentContext(ctx));
  auto layer = std::make_shared<CAEAGLLayer>();
  layer->setBounds(CGRectMake(0, 0, 375, 667));
  layer->setContentsScale(2);
  std::string error;
  auto window = GLWindow::open("gl test", 750, 1334, &error);
  ASSERT_TRUE(window) << error;
  window->setCaptureShown(true);
  layer->setPresenter(window);

  SDL_Rect display{};
  ASSERT_EQ(SDL_GetDisplayBounds(0, &display), 0) << SDL_GetError();
  ASSERT_LT(display.h, 1334);
  int w = 0, h = 0;
  SDL_GetWindowSize(window->window(), &w, &h);
  EXPECT_LE(w, display.w);
  EXPECT_LE(h, display.h);
  EXPECT_NEAR(double(w) / h, 750.0 / 1334, 0.01);

  // Blue, a red title strip (60 pixels) and a green button strip (100).
  ViewFramebuffer fb;
  fb.create(*ctx, layer);
  auto fill = [](int y, int height, float r, float g, float b) {
    glScissor(0, y, 750, height);  // rows from the bottom
    glClearColor(r, g, b, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  };
  glEnable(GL_SCISSOR_TEST);
  fill(0, 1334, 0, 0, 1);
  fill(1334 - 60, 60, 1, 0, 0);
  fill(0, 100, 0, 1, 0);
  glDisable(GL_SCISSOR_TEST);
  glBindRenderbufferOES(GL_RENDERBUFFER_OES, fb.colour);
  ASSERT_TRUE(ctx->presentRenderbuffer(GL_RENDERBUFFER_OES));
  const PixelImage& shown = window->shownImage();
  ASSERT_EQ(shown.width, w);
  ASSERT_EQ(shown.height, h);
  struct Probe {
    double y;  // share of the window's height
    int r, g, b;
  };
  for (const Probe& p : {Probe{0.01, 255, 0, 0}, Probe{0.5, 0, 0, 255}, Probe{0.99, 0, 255, 0}}) {
    const uint8_t* px = shown.at(w / 2, int(p.y * h));
    EXPECT_EQ((std::vector<int>{px[0], px[1], px[2]}), (std::vector<int>{p.r, p.g, p.b})) << "at " << p.y;
  }
  const CGPoint corner = window->framePoint(w, h);
  EXPECT_NEAR(corner.x, 750, 1e-9);
  EXPECT_NEAR(corner.y, 1334, 1e-9);
  const CGPoint middle = window->framePoint(w / 2.0, h / 2.0);
  EXPECT_NEAR(middle.x, 375, 1e-9);
  EXPECT_NEAR(middle.y, 667, 1e-9);

  fb.destroy();
  layer->setPresenter(nullptr);
  window.reset();
  EAGLContext::setCurrentContext(nullptr);
}

}  // namespace
