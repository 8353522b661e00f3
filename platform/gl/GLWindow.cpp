#include "platform/gl/GLWindow.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

int nextPowerOfTwo(int v) {
  int p = 1;
  while (p < v) p <<= 1;
  return p;
}

// The largest size of the frame's shape within room (the frame's own size
// when it fits).
void FitInto(int frameWidth, int frameHeight, int roomWidth, int roomHeight, int* width, int* height) {
  double f = 1;
  if (roomWidth > 0 && roomHeight > 0)
    f = std::min({1.0, double(roomWidth) / frameWidth, double(roomHeight) / frameHeight});
  *width = std::max(1, int(std::floor(frameWidth * f)));
  *height = std::max(1, int(std::floor(frameHeight * f)));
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
  w->frameWidth_ = pixelWidth;
  w->frameHeight_ = pixelHeight;
  // A frame taller or wider than the display is shown scaled down, whole.
  SDL_Rect usable{0, 0, pixelWidth, pixelHeight};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = SDL_Rect{0, 0, pixelWidth, pixelHeight};
  int width = 0, height = 0;
  FitInto(pixelWidth, pixelHeight, usable.w, usable.h, &width, &height);
  w->window_ = SDL_CreateWindow(title.c_str(), usable.x, usable.y, width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
  if (!w->window_) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return fail("cannot open a window");
  }
  // A window manager's frame takes room of its own.
  int top = 0, left = 0, bottom = 0, right = 0;
  if (SDL_GetWindowBordersSize(w->window_, &top, &left, &bottom, &right) == 0 && (top + bottom + left + right) > 0) {
    FitInto(pixelWidth, pixelHeight, usable.w - left - right, usable.h - top - bottom, &width, &height);
    SDL_SetWindowSize(w->window_, width, height);
    SDL_SetWindowPosition(w->window_, usable.x + left, usable.y + top);
  }
  w->glContext_ = SDL_GL_CreateContext(w->window_);
  if (!w->glContext_) return fail("no GL ES 1 context for the window");
  // Creating the window's context made it current; the map's context, if
  // any, is made current again by whoever presents next.
  std::shared_ptr<EAGLContext> current = EAGLContext::currentContext();
  if (current) EAGLContext::setCurrentContext(current);
  return w;
}

CGPoint GLWindow::framePoint(double x, double y) const {
  int w = 0, h = 0;
  if (window_) SDL_GetWindowSize(window_, &w, &h);
  if (w <= 0 || h <= 0) return CGPointMake(x, y);
  return CGPointMake(x * frameWidth_ / w, y * frameHeight_ / h);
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
    // Pixel for pixel at full size; smoothed where the window is smaller.
    const GLint filter = dw == frame.width && dh == frame.height ? GL_NEAREST : GL_LINEAR;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    textureWidth_ = tw;
    textureHeight_ = th;
  }
  glBindTexture(GL_TEXTURE_2D, texture_);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, frame.width, frame.height, GL_RGBA, GL_UNSIGNED_BYTE,
                  frame.rgba.data());
  const float u = float(frame.width) / float(tw), v = float(frame.height) / float(th);
  // Texture row 0 is the picture's bottom (GL's order): it goes to the
  // bottom of the window.
  const GLfloat vertices[] = {-1, 1, -1, -1, 1, 1, 1, -1};
  const GLfloat coords[] = {0, v, 0, 0, u, v, u, 0};
  DrawTextureStrip(texture_, vertices, coords);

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
