// The camera on the headless GL ES 1.1 stand-in: its GL set-up agrees with
// its own matrices, so what layers draw lands where the conversions say.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/map/core/DpiScale.h"
#include "engine/map/core/MapCamera.h"
#include "platform/gl/EAGL.h"
#include "tests/platform/gl/GLProbe.h"

using namespace _zerva_framework;

namespace {

// Each test gets a current GL ES 1 context, an 80 x 120 layer with a framebuffer made for it, and
// a fresh camera. SetUp stops the test at the first step that fails.
class CameraGLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The DPI scale is global and keeps its value between tests, so it is reset to 1 before
    // anything reads it. The last test in this file sets it to 2.
    SetDpiScale(1.0f);
    ctx = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES1);
    ASSERT_TRUE(ctx) << EAGLContext::lastError();
    ASSERT_TRUE(EAGLContext::setCurrentContext(ctx));
    layer = std::make_shared<CAEAGLLayer>();
    layer->setBounds(CGRectMake(0, 0, 80, 120));
    fb.create(*ctx, layer);
  }
  void TearDown() override {
    // The framebuffer is destroyed only if it was created, because an ASSERT in SetUp can return
    // before fb.create runs.
    if (fb.framebuffer) fb.destroy();
    EAGLContext::setCurrentContext(nullptr);
  }
  void ExpectGLMatrix(GLenum which, const float* want) {
    float got[16];
    glGetFloatv(which, got);
    // The tolerance grows with the size of the entry, 1e-3 * (1 + |want|). An entry near 2295 may
    // differ by about 2.3, and a zero entry by 0.001. The message names the matrix and the entry
    // index.
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(got[i], want[i], 1e-3 * (1 + std::fabs(want[i]))) << which << " " << i;
  }

  EAGLContextRef ctx;
  std::shared_ptr<CAEAGLLayer> layer;
  ViewFramebuffer fb;
  CMapCamera cam;
};

TEST_F(CameraGLTest, ViewportReadsTheContextVersionAndLoadsTheFrustum) {
  ASSERT_EQ(cam.InitGL(), 1);
  EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
  cam.SetViewport(80, 120);
  // The stand-in is a GL ES 1.1 context: buffer objects and mipmaps.
  EXPECT_EQ(cam.IsVBOSupported(), 1);
  EXPECT_EQ(GetGenerateMipmapSupported(), 1);
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], 80);
  EXPECT_EQ(viewport[3], 120);
  ExpectGLMatrix(GL_PROJECTION_MATRIX, cam.GetProjectionMatrix());
}

TEST_F(CameraGLTest, WhatTheLayersDrawLandsWhereTheCameraProjects) {
  cam.InitGL();
  cam.SetViewport(80, 120);
  const float level = 17, rotation = 30, overlook = -30, offset[2] = {3, -4};
  // k = 2^(17 - 18) = 0.5, so one map unit covers half of what it covers at level 18.
  const float k = std::pow(2.0f, level - 18);
  cam.SetupCamera(offset, 80, 120, 0, overlook, rotation, k);
  int host = 0;
  cam.BeginFrame(&host);
  // The frame and the layers build the same product as the camera's copy.
  glTranslatef(offset[0], offset[1], 0);
  glRotatef(overlook, 1, 0, 0);
  glRotatef(rotation, 0, 0, 1);
  glScalef(k, k, k);
  ExpectGLMatrix(GL_MODELVIEW_MATRIX, cam.GetModelViewMatrix());

  // A red square of 8 map units (4 pixels) around the world point (30, 20).
  const float px = 30, py = 20;
  const GLfloat quad[] = {px - 4, py - 4, px + 4, py - 4, px - 4, py + 4, px + 4, py + 4};
  glColor4f(1, 0, 0, 1);
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(2, GL_FLOAT, 0, quad);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glDisableClientState(GL_VERTEX_ARRAY);
  // The colour renderbuffer is bound first because presentRenderbuffer shows the one bound to this
  // target.
  glBindRenderbufferOES(GL_RENDERBUFFER_OES, fb.colour);
  ASSERT_TRUE(ctx->presentRenderbuffer(GL_RENDERBUFFER_OES));

  const PixelImage& img = layer->presentedImage();
  double sumX = 0, sumY = 0;
  int red = 0;
  // Takes the centroid of the red pixels, each counted at its centre (+0.5). The centroid must
  // land within one pixel of WorldToScreenF's point, which holds only if image rows run the way
  // screen y does.
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const uint8_t* p = img.at(x, y);
      if (p[0] > 200 && p[1] < 50) {
        sumX += x + 0.5;
        sumY += y + 0.5;
        ++red;
      }
    }
  // More than four red pixels are required, so the centroid does not rest on a stray pixel or two.
  ASSERT_GT(red, 4);
  float sx = 0, sy = 0;
  ASSERT_EQ(cam.WorldToScreenF(px, py, 0, &sx, &sy), 1);
  EXPECT_NEAR(sumX / red, sx, 1.0);
  EXPECT_NEAR(sumY / red, sy, 1.0);
  // Everything else is the map's background colour.
  const uint8_t* corner = img.at(0, 0);
  // A tolerance of 1 allows the clear colour to round differently when it is stored as bytes.
  EXPECT_NEAR(corner[0], 245, 1);
  EXPECT_NEAR(corner[1], 242, 1);
  EXPECT_NEAR(corner[2], 240, 1);
}

TEST_F(CameraGLTest, ScreenMatrixIsOnePixelPerUnitAndPopsBack) {
  // At DPI 2 the screen matrix's x scale must equal the projection scale halved, which shows that
  // it divides by the DPI scale.
  SetDpiScale(2.0f);
  cam.InitGL();
  cam.SetViewport(80, 120);
  const float offset[2] = {0, 0};
  cam.SetupCamera(offset, 80, 120, 0, 0, 0, 1);
  int host = 0;
  cam.BeginFrame(&host);
  float frame[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, frame);
  cam.PushScreenMatrix();
  GLint depth = 0;
  glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
  // Depth 2 means the frame's matrix sits below the pushed screen matrix.
  EXPECT_EQ(depth, 2);
  float screen[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, screen);
  EXPECT_NEAR(screen[0], cam.GetProjectionScale() / 2.0f, 1e-5);
  // The z translation is minus the eye distance, which puts the screen plane at the camera's
  // distance.
  EXPECT_NEAR(screen[14], -cam.GetEyeDistance(), 1e-2);
  // PopMatrix must restore exactly the frame matrix that was read before the push.
  cam.PopMatrix();
  ExpectGLMatrix(GL_MODELVIEW_MATRIX, frame);
  // Without a host the frame is not begun.
  glClearColor(0, 0, 0, 1);
  // Black is set as the clear colour first. A begun frame sets the map's own clear colour, so red
  // still reading 0 shows that nothing was done.
  cam.BeginFrame(nullptr);
  float clear[4];
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  EXPECT_EQ(clear[0], 0);
}

}  // namespace
