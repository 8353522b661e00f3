/*
 * Checks the OpenGL ES 1.1 context and layer-backed framebuffer. Each test gets a current GLES1
 * context and a 32 × 16 point layer at scale 2, builds a framebuffer from it, draws, presents, and
 * inspects the layer's presented image. Presenting copies the bound colour renderbuffer into the
 * layer, and storage size is the layer's bounds times its scale. TearDown frees the framebuffer
 * and clears the current context so neither carries into the next test.
 */
#include "platform/gl/EAGL.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "tests/platform/gl/GLProbe.h"

namespace {

class EAGLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES1);
    ASSERT_TRUE(ctx) << EAGLContext::lastError();
    ASSERT_TRUE(EAGLContext::setCurrentContext(ctx));
    layer = std::make_shared<CAEAGLLayer>();
    layer->setBounds(CGRectMake(0, 0, 32, 16));
    layer->setContentsScale(2);
    layer->setOpaque(true);
    layer->setRetainedBacking(true);
  }
  void TearDown() override {
    // Only tests that called create have a framebuffer, so destroy is skipped otherwise.
    if (fb.framebuffer) fb.destroy();
    EAGLContext::setCurrentContext(nullptr);
  }

  EAGLContextRef ctx;
  std::shared_ptr<CAEAGLLayer> layer;
  ViewFramebuffer fb;
};

TEST_F(EAGLTest, ContextIsGLES11AndCurrentOnThisThread) {
  EXPECT_EQ(EAGLContext::currentContext(), ctx);
  const std::string version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  EXPECT_NE(version.find("1.1"), std::string::npos) << version;
  // Only the ES 1 API is offered; asking for ES 2 gives nullptr.
  EXPECT_EQ(EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES2), nullptr);
}

TEST_F(EAGLTest, LayerStorageIsSizedInPixelsAndClearsReadBack) {
  fb.create(*ctx, layer);
  // 32 × 16 points at scale 2 give 64 × 32 pixels.
  EXPECT_EQ(fb.width, 64);
  EXPECT_EQ(fb.height, 32);
  EXPECT_EQ(glCheckFramebufferStatusOES(GL_FRAMEBUFFER_OES), GLenum(GL_FRAMEBUFFER_COMPLETE_OES));
  glClearColor(0.25f, 0.5f, 0.75f, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glBindRenderbufferOES(GL_RENDERBUFFER_OES, fb.colour);
  ASSERT_TRUE(ctx->presentRenderbuffer(GL_RENDERBUFFER_OES));
  const PixelImage& img = layer->presentedImage();
  ASSERT_EQ(img.width, 64);
  ASSERT_EQ(img.height, 32);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const uint8_t* p = img.at(x, y);
      // The clear colour scaled to 0–255 is 0.25 × 255 = 63.75, 0.5 × 255 = 127.5 and 0.75 × 255 =
      // 191.25, so each channel may round either way within 1.
      ASSERT_NEAR(p[0], 64, 1);
      ASSERT_NEAR(p[1], 128, 1);
      ASSERT_NEAR(p[2], 191, 1);
      ASSERT_EQ(p[3], 255);
    }
  EXPECT_EQ(layer->presentCount(), 1u);
  // The caller's binding is left alone by the read-back.
  GLint bound = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING_OES, &bound);
  EXPECT_EQ(GLuint(bound), fb.framebuffer);
}

TEST_F(EAGLTest, RedTriangleCoversItsPixelsAndNoOthers) {
  fb.create(*ctx, layer);
  drawRedTriangle(fb.width, fb.height);
  glBindRenderbufferOES(GL_RENDERBUFFER_OES, fb.colour);
  ASSERT_TRUE(ctx->presentRenderbuffer(GL_RENDERBUFFER_OES));
  expectRedTriangle(layer->presentedImage());
}

TEST_F(EAGLTest, ResizedLayerGivesStorageOfTheNewSize) {
  fb.create(*ctx, layer);
  layer->setBounds(CGRectMake(0, 0, 50, 20));
  glBindRenderbufferOES(GL_RENDERBUFFER_OES, fb.colour);
  ASSERT_TRUE(ctx->renderbufferStorage(GL_RENDERBUFFER_OES, layer));
  GLint w = 0, h = 0;
  glGetRenderbufferParameterivOES(GL_RENDERBUFFER_OES, GL_RENDERBUFFER_WIDTH_OES, &w);
  glGetRenderbufferParameterivOES(GL_RENDERBUFFER_OES, GL_RENDERBUFFER_HEIGHT_OES, &h);
  // 50 × 20 points at scale 2.
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 40);
  glClear(GL_COLOR_BUFFER_BIT);
  ASSERT_TRUE(ctx->presentRenderbuffer(GL_RENDERBUFFER_OES));
  EXPECT_EQ(layer->presentedImage().width, 100);
  EXPECT_EQ(layer->presentedImage().height, 40);
}

TEST_F(EAGLTest, PresentRefusesWhatHasNoLayerStorage) {
  // Wrong target.
  fb.create(*ctx, layer);
  EXPECT_FALSE(ctx->presentRenderbuffer(GL_FRAMEBUFFER_OES));
  // The depth renderbuffer has storage, but not from a layer.
  glBindRenderbufferOES(GL_RENDERBUFFER_OES, fb.depth);
  EXPECT_FALSE(ctx->presentRenderbuffer(GL_RENDERBUFFER_OES));
  // A layer of zero size gives empty storage: nothing to present, as for a
  // view that is not on screen yet.
  auto empty = std::make_shared<CAEAGLLayer>();
  glBindRenderbufferOES(GL_RENDERBUFFER_OES, fb.colour);
  // Zero bounds still succeed, giving storage of width 0.
  ASSERT_TRUE(ctx->renderbufferStorage(GL_RENDERBUFFER_OES, empty));
  GLint w = -1;
  glGetRenderbufferParameterivOES(GL_RENDERBUFFER_OES, GL_RENDERBUFFER_WIDTH_OES, &w);
  EXPECT_EQ(w, 0);
  EXPECT_FALSE(ctx->presentRenderbuffer(GL_RENDERBUFFER_OES));
  // A layer that has gone away.
  auto gone = std::make_shared<CAEAGLLayer>();
  gone->setBounds(CGRectMake(0, 0, 4, 4));
  ASSERT_TRUE(ctx->renderbufferStorage(GL_RENDERBUFFER_OES, gone));
  // Dropping the last reference to the layer makes the next present fail.
  gone.reset();
  EXPECT_FALSE(ctx->presentRenderbuffer(GL_RENDERBUFFER_OES));
}

TEST_F(EAGLTest, ReadBackWrittenAsPngOpensAsTheSameImage) {
  fb.create(*ctx, layer);
  drawRedTriangle(fb.width, fb.height);
  glBindRenderbufferOES(GL_RENDERBUFFER_OES, fb.colour);
  ASSERT_TRUE(ctx->presentRenderbuffer(GL_RENDERBUFFER_OES));
  char path[] = "/tmp/eagl_readback_XXXXXX";
  // mkstemp makes a unique file; its descriptor is closed because WritePNG is given only the path.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_TRUE(WritePNG(path, layer->presentedImage()));
  std::optional<PixelImage> back = ReadImageFile(path);
  // Removed before the checks, so a failed assertion leaves no file behind.
  std::remove(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 64);
  // Pixel bytes must match exactly, since PNG is lossless.
  EXPECT_EQ(back->rgba, layer->presentedImage().rgba);
}

}  // namespace
