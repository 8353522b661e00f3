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

}  // namespace
