/*
 * Wraps a GL layer in a framebuffer with colour and depth renderbuffers sized by that layer. Each
 * operation first makes the held context current through makeCurrent and does nothing without one.
 * bCreate_ records whether the current names came from a full create. setFrame, setContext and
 * startRender rebuild the buffers, and stopRender frees them.
 */
#include "sdk/map/ZervaMapEAGLView.h"

#include "platform/gl/GLDispatch.h"

_ZervaMap_EAGLView::_ZervaMap_EAGLView(const CGRect& frame) : EAGLView(frame) { initGLES(); }

_ZervaMap_EAGLView::~_ZervaMap_EAGLView() {
  // The buffers are deleted while the view's context can still be made current. Only then is the
  // current context cleared and the reference released.
  deleteFramebuffer();
  EAGLContext::setCurrentContext(nullptr);
  glcontext_.reset();
}

_ZervaMap_EAGLView* _ZervaMap_EAGLView::initGLES() {
  glLayer()->setOpaque(true);
  glLayer()->setRetainedBacking(true);
  glLayer()->setColorFormat(kEAGLColorFormatRGBA8);
  return this;
}

bool _ZervaMap_EAGLView::makeCurrent() {
  if (!glcontext_) return false;
  // The context is switched only when it differs, so a frame pays for no redundant switch.
  if (EAGLContext::currentContext() != glcontext_) EAGLContext::setCurrentContext(glcontext_);
  return true;
}

void _ZervaMap_EAGLView::setContext(const EAGLContextRef& context) {
  if (context != glcontext_) {
    // The old buffers are deleted under the old context, before glcontext_ changes.
    deleteFramebuffer();
    glcontext_ = context;
    EAGLContext::setCurrentContext(nullptr);
  }
  // The buffers are rebuilt even when the same context is passed again. A null context leaves
  // nothing created.
  makeCurrent();
  deleteFramebuffer();
  createFramebuffer();
}

void _ZervaMap_EAGLView::createFramebuffer() {
  if (!makeCurrent()) return;
  GL().GenFramebuffersOES(1, &defaultFramebuffer_);
  GL().GenRenderbuffersOES(1, &colorRenderbuffer_);
  GL().BindFramebufferOES(GL_FRAMEBUFFER_OES, defaultFramebuffer_);
  GL().BindRenderbufferOES(GL_RENDERBUFFER_OES, colorRenderbuffer_);
  // The colour storage comes from the layer, so its width and height are the layer's pixel size,
  // and the depth buffer is given the same size.
  glcontext_->renderbufferStorage(GL_RENDERBUFFER_OES, glLayer());
  GL().FramebufferRenderbufferOES(GL_FRAMEBUFFER_OES, GL_COLOR_ATTACHMENT0_OES, GL_RENDERBUFFER_OES,
                                  colorRenderbuffer_);
  GLint w = 0, h = 0;
  GL().GetRenderbufferParameterivOES(GL_RENDERBUFFER_OES, GL_RENDERBUFFER_WIDTH_OES, &w);
  GL().GetRenderbufferParameterivOES(GL_RENDERBUFFER_OES, GL_RENDERBUFFER_HEIGHT_OES, &h);
  framebufferWidth_ = w;
  framebufferHeight_ = h;
  GL().GenRenderbuffersOES(1, &depthRenderbuffer_);
  GL().BindRenderbufferOES(GL_RENDERBUFFER_OES, depthRenderbuffer_);
  GL().RenderbufferStorageOES(GL_RENDERBUFFER_OES, GL_DEPTH_COMPONENT16_OES, w, h);
  GL().FramebufferRenderbufferOES(GL_FRAMEBUFFER_OES, GL_DEPTH_ATTACHMENT_OES, GL_RENDERBUFFER_OES,
                                  depthRenderbuffer_);
  // An incomplete framebuffer (a layer of zero size) is only noticed by
  // the host through the zero size.
  GL().CheckFramebufferStatusOES(GL_FRAMEBUFFER_OES);
  GL().Viewport(0, 0, w, h);
  // This is set even when the size is 0. setFramebuffer then sees a zero width or height and
  // rebuilds on the next frame.
  bCreate_ = true;
}

void _ZervaMap_EAGLView::deleteFramebuffer() {
  // Without a context nothing is deleted, and the names and bCreate_ stay as they were.
  if (!makeCurrent()) return;
  if (defaultFramebuffer_) {
    GL().DeleteFramebuffersOES(1, &defaultFramebuffer_);
    defaultFramebuffer_ = 0;
  }
  if (colorRenderbuffer_) {
    GL().DeleteRenderbuffersOES(1, &colorRenderbuffer_);
    colorRenderbuffer_ = 0;
  }
  if (depthRenderbuffer_) {
    GL().DeleteRenderbuffersOES(1, &depthRenderbuffer_);
    depthRenderbuffer_ = 0;
  }
  bCreate_ = false;
}

void _ZervaMap_EAGLView::setFramebuffer() {
  if (!makeCurrent()) return;
  // A live framebuffer with a non-zero size is kept as it is.
  if (defaultFramebuffer_ && framebufferWidth_ && framebufferHeight_) return;
  deleteFramebuffer();
  createFramebuffer();
}

bool _ZervaMap_EAGLView::presentFramebuffer() {
  if (!glcontext_ || !bCreate_) return false;
  makeCurrent();
  // The colour renderbuffer is bound again because presenting shows whichever renderbuffer is
  // bound.
  GL().BindRenderbufferOES(GL_RENDERBUFFER_OES, colorRenderbuffer_);
  return glcontext_->presentRenderbuffer(GL_RENDERBUFFER_OES);
}

void _ZervaMap_EAGLView::setFrame(const CGRect& rect) {
  // An unchanged frame returns early and skips the framebuffer rebuild.
  if (rect == frame()) return;
  EAGLView::setFrame(rect);
  // On the phone the GL layer is the view's own layer and resizes with it.
  glLayer()->setBounds(CGRectMake(0, 0, rect.size.width, rect.size.height));
  // A created framebuffer is rebuilt at the new size. Otherwise only the colour storage is
  // reattached to the resized layer.
  if (bCreate_) {
    deleteFramebuffer();
    createFramebuffer();
  } else if (makeCurrent()) {
    GL().BindRenderbufferOES(GL_RENDERBUFFER_OES, colorRenderbuffer_);
    glcontext_->renderbufferStorage(GL_RENDERBUFFER_OES, glLayer());
  }
}

void _ZervaMap_EAGLView::startRender() {
  // The buffers are rebuilt only after stopRender or a failed create has cleared bCreate_.
  if (!bCreate_) {
    deleteFramebuffer();
    createFramebuffer();
  }
}

// Freeing the buffers clears bCreate_, so the next startRender builds them again.
void _ZervaMap_EAGLView::stopRender() { deleteFramebuffer(); }

void ZervaMapEAGLView::drawRect(const CGRect& rect) {
  (void)rect;
  // The default drawInContext does nothing; subclasses draw into the current graphics context.
  drawInContext(UIGraphicsGetCurrentContext());
}
