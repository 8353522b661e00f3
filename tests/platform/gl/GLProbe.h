#pragma once
// The drawing that both the headless and the window GL tests check: a
// framebuffer set up as the map's GL view does it, a clear and a red
// triangle drawn with fixed-function GL ES 1.1 calls.

#include <gtest/gtest.h>

#include <memory>

#include "platform/gl/EAGL.h"

struct ViewFramebuffer {
  GLuint framebuffer = 0, colour = 0, depth = 0;
  GLint width = 0, height = 0;

  void create(EAGLContext& ctx, const std::shared_ptr<CAEAGLLayer>& layer) {
    glGenFramebuffersOES(1, &framebuffer);
    glGenRenderbuffersOES(1, &colour);
    glBindFramebufferOES(GL_FRAMEBUFFER_OES, framebuffer);
    glBindRenderbufferOES(GL_RENDERBUFFER_OES, colour);
    ctx.renderbufferStorage(GL_RENDERBUFFER_OES, layer);
    glFramebufferRenderbufferOES(GL_FRAMEBUFFER_OES, GL_COLOR_ATTACHMENT0_OES, GL_RENDERBUFFER_OES, colour);
    glGetRenderbufferParameterivOES(GL_RENDERBUFFER_OES, GL_RENDERBUFFER_WIDTH_OES, &width);
    glGetRenderbufferParameterivOES(GL_RENDERBUFFER_OES, GL_RENDERBUFFER_HEIGHT_OES, &height);
    glGenRenderbuffersOES(1, &depth);
    glBindRenderbufferOES(GL_RENDERBUFFER_OES, depth);
    glRenderbufferStorageOES(GL_RENDERBUFFER_OES, GL_DEPTH_COMPONENT16_OES, width, height);
    glFramebufferRenderbufferOES(GL_FRAMEBUFFER_OES, GL_DEPTH_ATTACHMENT_OES, GL_RENDERBUFFER_OES, depth);
    glViewport(0, 0, width, height);
  }
  void destroy() {
    glDeleteFramebuffersOES(1, &framebuffer);
    glDeleteRenderbuffersOES(1, &colour);
    glDeleteRenderbuffersOES(1, &depth);
    framebuffer = colour = depth = 0;
  }
};

// Triangle in pixels of a top-left space: (4, 4), (40, 4), (4, 28).
inline void drawRedTriangle(int width, int height) {
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrthof(0, GLfloat(width), GLfloat(height), 0, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  const GLfloat vertices[] = {4, 4, 40, 4, 4, 28};
  glColor4f(1, 0, 0, 1);
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(2, GL_FLOAT, 0, vertices);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glDisableClientState(GL_VERTEX_ARRAY);
}

// Every pixel well inside the triangle is red, every pixel well outside is
// black; pixels on the edges may be either.
inline void expectRedTriangle(const PixelImage& img) {
  int red = 0;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const double cx = x + 0.5, cy = y + 0.5;
      // Inside: x > 4, y > 4, and below the hypotenuse x/36 + y/24 < 1 (from (4,4)).
      const double d = (cx - 4) / 36 + (cy - 4) / 24;
      const bool inside = cx > 5 && cy > 5 && d < 0.95;
      const bool outside = cx < 3 || cy < 3 || d > 1.05;
      const uint8_t* p = img.at(x, y);
      if (inside) {
        ++red;
        EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{255, 0, 0, 255}))
            << "inside at " << x << "," << y;
      } else if (outside) {
        EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{0, 0, 0, 255}))
            << "outside at " << x << "," << y;
      }
    }
  EXPECT_GT(red, 300);
}
