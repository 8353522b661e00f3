#pragma once
// The map's GL view: owns one framebuffer with a colour renderbuffer whose
// storage is the view's GL layer and a 16-bit depth renderbuffer; makes them
// again when the frame changes and presents the colour renderbuffer at the
// end of a frame. The host (MapView) creates the GL ES 1.1 context and hands
// it over with setContext, calls setFramebuffer before each frame and
// presentFramebuffer after it. Without a context nothing is created and
// presenting fails.
//
// Main thread only; every GL operation first makes the view's context
// current. GL goes through the dispatch table.
#include <memory>

#include "platform/gl/EAGL.h"
#include "platform/graphics/CGContext.h"
#include "platform/ui/UICompositor.h"

class _ZervaMap_EAGLView : public EAGLView {
 public:
  explicit _ZervaMap_EAGLView(const CGRect& frame = CGRect());
  ~_ZervaMap_EAGLView() override;

  // Opaque layer, retained backing, RGBA8 colour.
  _ZervaMap_EAGLView* initGLES();
  void setContext(const EAGLContextRef& context);
  void createFramebuffer();
  void deleteFramebuffer();
  // Makes the context current; creates the framebuffer again when a name or
  // the size is 0.
  void setFramebuffer();
  bool presentFramebuffer();
  // Resizes the view and its layer; the framebuffer follows.
  void setFrame(const CGRect& rect);
  void startRender();
  void stopRender();

  const EAGLContextRef& glcontext() const { return glcontext_; }
  void setGlcontext(const EAGLContextRef& context) { glcontext_ = context; }
  int framebufferWidth() const { return framebufferWidth_; }
  void setFramebufferWidth(int w) { framebufferWidth_ = w; }
  int framebufferHeight() const { return framebufferHeight_; }
  void setFramebufferHeight(int h) { framebufferHeight_ = h; }

  // For hosts and tests.
  bool isCreated() const { return bCreate_; }
  GLuint defaultFramebuffer() const { return defaultFramebuffer_; }
  GLuint colorRenderbuffer() const { return colorRenderbuffer_; }
  GLuint depthRenderbuffer() const { return depthRenderbuffer_; }

 private:
  bool makeCurrent();

  int framebufferWidth_ = 0;
  int framebufferHeight_ = 0;
  EAGLContextRef glcontext_;
  GLuint defaultFramebuffer_ = 0;
  GLuint colorRenderbuffer_ = 0;
  GLuint depthRenderbuffer_ = 0;
  bool bCreate_ = false;
};

class ZervaMapEAGLView : public _ZervaMap_EAGLView {
 public:
  using _ZervaMap_EAGLView::_ZervaMap_EAGLView;
  void drawRect(const CGRect& rect) override;
  virtual void drawInContext(const CGContextRef& context) { (void)context; }
};
