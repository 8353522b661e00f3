/*
 * Creates GL ES 1.1 contexts on one EGL display that is chosen once per process. Each thread keeps
 * its own current context, and the last error is shared by all threads under a mutex.
 * renderbufferStorage records which layer backs each renderbuffer name. presentRenderbuffer reads
 * that renderbuffer through a private framebuffer and swaps the pixel buffer with the layer, which
 * turns it upright only when asked.
 */
#include "platform/gl/EAGL.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

// renderbufferStorage compares the layer's colorFormat() string with the RGB565 value by content,
// so any other string gets RGBA8 storage.
const char* const kEAGLColorFormatRGBA8 = "EAGLColorFormatRGBA8";
const char* const kEAGLColorFormatRGB565 = "EAGLColorFormatRGB565";

namespace {

// display stays EGL_NO_DISPLAY when no candidate works, and error then says why; surfaceless
// decides whether contexts need a pbuffer.
struct EglDisplay {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLConfig config = nullptr;
  bool surfaceless = false;
  std::string error;
};

// Matches whole space-separated words only: in "EGL_X_device_y EGL_X_device", searching
// "EGL_X_device" skips the first hit (followed by '_') and accepts the second.
bool hasExtension(const char* list, const char* name) {
  if (!list) return false;
  const size_t n = std::strlen(name);
  for (const char* p = std::strstr(list, name); p; p = std::strstr(p + 1, name))
    if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == 0)) return true;
  return false;
}

// One display for the process, made on first use and kept: no window system
// is needed (Mesa's surfaceless platform, else a device, else the default).
EglDisplay& eglDisplay() {
  // The lambda runs once, since a function-local static is initialised once even across threads,
  // and the object is never deleted. Candidates are tried in order, and the first one that
  // initialises and has an ES, pbuffer, 8-bit RGB config wins.
  static EglDisplay* d = [] {
    auto* out = new EglDisplay();
    const char* clientExt = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    std::vector<EGLDisplay> candidates;
    if (getPlatformDisplay && hasExtension(clientExt, "EGL_MESA_platform_surfaceless"))
      candidates.push_back(getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr));
    if (getPlatformDisplay && hasExtension(clientExt, "EGL_EXT_platform_device")) {
      auto queryDevices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
      // Only the first of up to four reported devices is tried.
      EGLDeviceEXT devices[4];
      EGLint count = 0;
      if (queryDevices && queryDevices(4, devices, &count) && count > 0)
        candidates.push_back(getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, devices[0], nullptr));
    }
    // The default display is always the last resort.
    candidates.push_back(eglGetDisplay(EGL_DEFAULT_DISPLAY));
    for (EGLDisplay dpy : candidates) {
      if (dpy == EGL_NO_DISPLAY) continue;
      EGLint major = 0, minor = 0;
      if (!eglInitialize(dpy, &major, &minor)) continue;
      const EGLint attrs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                              EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_NONE};
      EGLConfig config = nullptr;
      EGLint n = 0;
      if (!eglChooseConfig(dpy, attrs, &config, 1, &n) || n < 1) continue;
      out->display = dpy;
      out->config = config;
      out->surfaceless = hasExtension(eglQueryString(dpy, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context");
      return out;
    }
    out->error = "no EGL display with GL ES 1 support";
    return out;
  }();
  return *d;
}

// Holds a strong reference, so a context cannot be destroyed while it is current on some thread
// through this API.
thread_local std::shared_ptr<EAGLContext> t_current;
std::string g_lastError;
std::mutex g_errorMutex;

// One message for the whole process: a failure on one thread replaces the message left by another.
void setError(const std::string& e) {
  std::lock_guard<std::mutex> lock(g_errorMutex);
  g_lastError = e;
}

}  // namespace

// ---- layer ---------------------------------------------------------------

int CAEAGLLayer::pixelWidth() const {
  // 320 points at scale 2 gives 640; zero, negative, NaN or infinite sizes give 0, and results are
  // capped at 16384.
  const double w = CGRectGetWidth(bounds_) * scale_;
  return w > 0 && std::isfinite(w) ? int(std::lround(std::min(w, 16384.0))) : 0;
}

int CAEAGLLayer::pixelHeight() const {
  const double h = CGRectGetHeight(bounds_) * scale_;
  return h > 0 && std::isfinite(h) ? int(std::lround(std::min(h, 16384.0))) : 0;
}

const PixelImage& CAEAGLLayer::presentedImage() const {
  // Flipping is done at most once per presented frame; repeat calls return the cached copy.
  if (uprightCount_ != presentCount_) {
    uprightCount_ = presentCount_;
    const int w = rows_.width, h = rows_.height;
    // Storage is only reallocated when the frame size changes.
    if (upright_.width != w || upright_.height != h) upright_ = PixelImage(w, h);
    const size_t stride = size_t(w) * 4;
    // Row y comes from GL row h-1-y: with h = 480, the top row is GL row 479.
    for (int y = 0; y < h; ++y) std::memcpy(upright_.at(0, y), rows_.rgba.data() + size_t(h - 1 - y) * stride, stride);
  }
  return upright_;
}

PixelImage CAEAGLLayer::exchangePresented(PixelImage rows) {
  // The count rises before the presenter is told, so a presenter calling presentedImage() gets the
  // new frame flipped.
  std::swap(rows_, rows);
  ++presentCount_;
  if (presenter_) presenter_->present(*this);
  return rows;
}

// ---- context -------------------------------------------------------------

const std::string& EAGLContext::lastError() {
  std::lock_guard<std::mutex> lock(g_errorMutex);
  return g_lastError;
}

std::shared_ptr<EAGLContext> EAGLContext::initWithAPI(EAGLRenderingAPI api) {
  if (api != kEAGLRenderingAPIOpenGLES1) {
    setError("only GL ES 1.1 is offered");
    return nullptr;
  }
  EglDisplay& d = eglDisplay();
  if (d.display == EGL_NO_DISPLAY) {
    setError(d.error);
    return nullptr;
  }
  if (!eglBindAPI(EGL_OPENGL_ES_API)) {
    setError("eglBindAPI failed");
    return nullptr;
  }
  const EGLint attrs[] = {EGL_CONTEXT_CLIENT_VERSION, 1, EGL_NONE};
  EGLContext ctx = eglCreateContext(d.display, d.config, EGL_NO_CONTEXT, attrs);
  if (ctx == EGL_NO_CONTEXT) {
    setError("eglCreateContext failed");
    return nullptr;
  }
  std::shared_ptr<EAGLContext> out(new EAGLContext());
  out->display_ = d.display;
  out->context_ = ctx;
  out->api_ = api;
  // Without surfaceless contexts, a 1x1 pbuffer gives eglMakeCurrent a surface to bind.
  if (!d.surfaceless) {
    const EGLint pb[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    out->surface_ = eglCreatePbufferSurface(d.display, d.config, pb);
  }
  return out;
}

EAGLContext::~EAGLContext() {
  EGLDisplay dpy = display_;
  // The framebuffer name can only be deleted while this context is current; otherwise it is left
  // to go with the context.
  if (readFramebuffer_ && eglGetCurrentContext() == context_)
    glDeleteFramebuffersOES(1, &readFramebuffer_);
  if (eglGetCurrentContext() == context_)
    eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (surface_) eglDestroySurface(dpy, surface_);
  eglDestroyContext(dpy, context_);
}

bool EAGLContext::setCurrentContext(const std::shared_ptr<EAGLContext>& ctx) {
  // Null releases whatever context the thread has on its display and drops the thread's reference.
  // A failed switch leaves t_current unchanged.
  if (!ctx) {
    EGLDisplay dpy = eglGetCurrentDisplay();
    if (dpy != EGL_NO_DISPLAY) eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    t_current.reset();
    return true;
  }
  EGLSurface s = ctx->surface_ ? static_cast<EGLSurface>(ctx->surface_) : EGL_NO_SURFACE;
  if (!eglMakeCurrent(ctx->display_, s, s, ctx->context_)) {
    setError("eglMakeCurrent failed");
    return false;
  }
  t_current = ctx;
  return true;
}

std::shared_ptr<EAGLContext> EAGLContext::currentContext() { return t_current; }

bool EAGLContext::renderbufferStorage(GLenum target, const std::shared_ptr<CAEAGLLayer>& drawable) {
  // Storage goes to the renderbuffer bound now; its name keys drawables_.
  if (target != GL_RENDERBUFFER_OES || eglGetCurrentContext() != context_) return false;
  GLint bound = 0;
  glGetIntegerv(GL_RENDERBUFFER_BINDING_OES, &bound);
  if (bound == 0) return false;
  // Null gives zero-size storage and forgets the layer for this name.
  if (!drawable) {
    glRenderbufferStorageOES(GL_RENDERBUFFER_OES, GL_RGBA8_OES, 0, 0);
    drawables_.erase(GLuint(bound));
    return true;
  }
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE_OES, &maxSize);
  // Clamped to GL's limit: a 16384-pixel layer with a limit of 8192 gets 8192.
  const GLsizei w = std::min<GLsizei>(drawable->pixelWidth(), maxSize);
  const GLsizei h = std::min<GLsizei>(drawable->pixelHeight(), maxSize);
  const GLenum format = drawable->colorFormat() == kEAGLColorFormatRGB565 ? GL_RGB565_OES : GL_RGBA8_OES;
  glRenderbufferStorageOES(GL_RENDERBUFFER_OES, format, w, h);
  // Held weakly, so the context never keeps a layer alive; presentRenderbuffer drops entries whose
  // layer is gone.
  drawables_[GLuint(bound)] = drawable;
  // glGetError reports the oldest pending error, so an error left by earlier calls also gives
  // false.
  return glGetError() == GL_NO_ERROR;
}

bool EAGLContext::presentRenderbuffer(GLenum target) {
  if (target != GL_RENDERBUFFER_OES || eglGetCurrentContext() != context_) return false;
  GLint bound = 0;
  glGetIntegerv(GL_RENDERBUFFER_BINDING_OES, &bound);
  auto it = drawables_.find(GLuint(bound));
  if (bound == 0 || it == drawables_.end()) return false;
  std::shared_ptr<CAEAGLLayer> layer = it->second.lock();
  // Also drops the entry when the renderbuffer was deleted, so a later renderbuffer given the same
  // name is not mistaken for it.
  if (!layer || !glIsRenderbufferOES(GLuint(bound))) {
    drawables_.erase(it);
    return false;
  }
  GLint w = 0, h = 0;
  glGetRenderbufferParameterivOES(GL_RENDERBUFFER_OES, GL_RENDERBUFFER_WIDTH_OES, &w);
  glGetRenderbufferParameterivOES(GL_RENDERBUFFER_OES, GL_RENDERBUFFER_HEIGHT_OES, &h);
  // Detached storage has zero size and cannot be presented.
  if (w <= 0 || h <= 0) return false;

  // Read through a framebuffer of our own so the caller's bindings and
  // attachments stay as they were.
  GLint previous = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING_OES, &previous);
  // Created lazily on first present and reused after that.
  if (!readFramebuffer_) glGenFramebuffersOES(1, &readFramebuffer_);
  glBindFramebufferOES(GL_FRAMEBUFFER_OES, readFramebuffer_);
  glFramebufferRenderbufferOES(GL_FRAMEBUFFER_OES, GL_COLOR_ATTACHMENT0_OES, GL_RENDERBUFFER_OES,
                               GLuint(bound));
  PixelImage& frame = spareFrame_;
  // At a steady frame size this buffer is reused with no allocation.
  if (frame.width != w || frame.height != h) {
    frame.width = w;
    frame.height = h;
    frame.rgba.resize(size_t(w) * size_t(h) * 4);
  }
  const bool complete = glCheckFramebufferStatusOES(GL_FRAMEBUFFER_OES) == GL_FRAMEBUFFER_COMPLETE_OES;
  if (complete) {
    GLint packAlignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
    // RGBA bytes make every row a multiple of 4 bytes, so alignment 4 packs rows with no padding;
    // the caller's setting is put back.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, frame.rgba.data());
    glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
  }
  // Detaching here leaves the private framebuffer with no attachment between presents.
  glFramebufferRenderbufferOES(GL_FRAMEBUFFER_OES, GL_COLOR_ATTACHMENT0_OES, GL_RENDERBUFFER_OES, 0);
  glBindFramebufferOES(GL_FRAMEBUFFER_OES, GLuint(previous));
  if (!complete) return false;
  // The layer takes the new frame and hands back its previous one, which becomes the storage for
  // the next read.
  spareFrame_ = layer->exchangePresented(std::move(spareFrame_));
  // Presenting to a window may have switched contexts; take ours back.
  if (eglGetCurrentContext() != context_) {
    EGLSurface s = surface_ ? static_cast<EGLSurface>(surface_) : EGL_NO_SURFACE;
    eglMakeCurrent(display_, s, s, context_);
  }
  return true;
}
