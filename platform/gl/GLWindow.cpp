#include "platform/gl/GLWindow.h"

#include <SDL2/SDL.h>

#include <cstring>
#include <vector>

namespace {

int nextPowerOfTwo(int v) {
  int p = 1;
  while (p < v) p <<= 1;
  return p;
}

}  // namespace

std::shared_ptr<GLWindow> GLWindow::open(const std::string& title, int pixelWidth, int pixelHeight,
                                         std::string* error) {
  auto fail = [&](const std::string& why) -> std::shared_ptr<GLWindow> {
    if (error) *error = why + ": " + SDL_GetError();
    return nullptr;
  };
  if (pixelWidth <= 0 || pixelHeight <= 0) return fail("bad window size");
  // GL ES through EGL on X11 as on Wayland.
  SDL_SetHint(SDL_HINT_VIDEO_X11_FORCE_EGL, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return fail("no display");
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 1);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  std::shared_ptr<GLWindow> w(new GLWindow());
  w->window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                pixelWidth, pixelHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
  if (!w->window_) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return fail("cannot open a window");
  }
  w->glContext_ = SDL_GL_CreateContext(w->window_);
  if (!w->glContext_) return fail("no GL ES 1 context for the window");
  // Creating the window's context made it current; the map's context, if
  // any, is made current again by whoever presents next.
  std::shared_ptr<EAGLContext> current = EAGLContext::currentContext();
  if (current) EAGLContext::setCurrentContext(current);
  return w;
}

GLWindow::~GLWindow() {
  if (glContext_) {
    std::shared_ptr<EAGLContext> current = EAGLContext::currentContext();
    SDL_GL_MakeCurrent(window_, nullptr);
    SDL_GL_MakeCurrent(window_, glContext_);
    if (texture_) glDeleteTextures(1, &texture_);
    SDL_GL_MakeCurrent(window_, nullptr);
    SDL_GL_DeleteContext(glContext_);
    if (current) EAGLContext::setCurrentContext(current);
  }
  if (window_) {
    SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
}

void GLWindow::present(const CAEAGLLayer& layer) {
  const PixelImage& frame = layer.presentedRows();
  if (frame.width <= 0 || frame.height <= 0) return;
  std::shared_ptr<EAGLContext> current = EAGLContext::currentContext();
  // The map's context was made current behind SDL's back after the last
  // present, while SDL still takes its own for current and would skip the
  // switch: release first so that the window's context really is current.
  SDL_GL_MakeCurrent(window_, nullptr);
  if (SDL_GL_MakeCurrent(window_, glContext_) != 0) {
    if (current) EAGLContext::setCurrentContext(current);
    return;
  }

  int dw = 0, dh = 0;
  SDL_GL_GetDrawableSize(window_, &dw, &dh);
  glViewport(0, 0, dw, dh);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);

  // Power-of-two texture: GL ES 1.1 does not promise other sizes.
  const int tw = nextPowerOfTwo(frame.width), th = nextPowerOfTwo(frame.height);
  if (!texture_ || tw != textureWidth_ || th != textureHeight_) {
    if (!texture_) glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, tw, th, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    textureWidth_ = tw;
    textureHeight_ = th;
  }
  glBindTexture(GL_TEXTURE_2D, texture_);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, frame.width, frame.height, GL_RGBA, GL_UNSIGNED_BYTE,
                  frame.rgba.data());
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glEnable(GL_TEXTURE_2D);
  const float u = float(frame.width) / float(tw), v = float(frame.height) / float(th);
  // Texture row 0 is the picture's bottom (GL's order): it goes to the
  // bottom of the window.
  const GLfloat vertices[] = {-1, 1, -1, -1, 1, 1, 1, -1};
  const GLfloat coords[] = {0, v, 0, 0, u, v, u, 0};
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glVertexPointer(2, GL_FLOAT, 0, vertices);
  glTexCoordPointer(2, GL_FLOAT, 0, coords);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glDisableClientState(GL_VERTEX_ARRAY);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisable(GL_TEXTURE_2D);

  if (capture_) {
    std::vector<uint8_t> rows(size_t(dw) * size_t(dh) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, dw, dh, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    shown_ = PixelImage(dw, dh);
    const size_t stride = size_t(dw) * 4;
    for (int y = 0; y < dh; ++y)
      std::memcpy(shown_.at(0, y), rows.data() + size_t(dh - 1 - y) * stride, stride);
  }
  SDL_GL_SwapWindow(window_);
  if (current) EAGLContext::setCurrentContext(current);
}
