#pragma once
// The GL ES 1.1 context and the layer it draws for. A context runs on Mesa
// through EGL with no window of its own; the colour storage that a layer
// "gives" a renderbuffer is a plain RGBA8 renderbuffer of the layer's pixel
// size. Presenting reads that renderbuffer back and hands the picture to the
// layer, which keeps it (headless) and passes it to its presenter (a window).
//
//   auto ctx = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES1);
//   EAGLContext::setCurrentContext(ctx);
//   glBindRenderbufferOES(GL_RENDERBUFFER_OES, colour);
//   ctx->renderbufferStorage(GL_RENDERBUFFER_OES, layer);
//   ... draw ...
//   ctx->presentRenderbuffer(GL_RENDERBUFFER_OES);   // layer->presentedImage()

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gl/GLES.h"
#include "platform/graphics/CGGeometry.h"
#include "platform/graphics/ImageCodec.h"

enum EAGLRenderingAPI { kEAGLRenderingAPIOpenGLES1 = 1, kEAGLRenderingAPIOpenGLES2 = 2 };

extern const char* const kEAGLColorFormatRGBA8;
extern const char* const kEAGLColorFormatRGB565;

class CAEAGLLayer;

// Told of every frame a layer presents.
class LayerPresenter {
 public:
  virtual ~LayerPresenter() = default;
  virtual void present(const CAEAGLLayer& layer) = 0;
};

class CAEAGLLayer {
 public:
  // Bounds in points; the drawable is bounds * contentsScale pixels.
  CGRect bounds() const { return bounds_; }
  void setBounds(const CGRect& b) { bounds_ = b; }
  double contentsScale() const { return scale_; }
  void setContentsScale(double s) { scale_ = s; }
  bool isOpaque() const { return opaque_; }
  void setOpaque(bool o) { opaque_ = o; }
  // kEAGLDrawablePropertyRetainedBacking and kEAGLDrawablePropertyColorFormat.
  bool retainedBacking() const { return retainedBacking_; }
  void setRetainedBacking(bool r) { retainedBacking_ = r; }
  const std::string& colorFormat() const { return colorFormat_; }
  void setColorFormat(const std::string& f) { colorFormat_ = f; }

  int pixelWidth() const;
  int pixelHeight() const;

  void setPresenter(std::shared_ptr<LayerPresenter> p) { presenter_ = std::move(p); }
  // The last presented frame, top row first; turned upright when first
  // asked for, since most frames are only drawn again as a texture.
  const PixelImage& presentedImage() const;
  // The same frame as GL reads it, bottom row first.
  const PixelImage& presentedRows() const { return rows_; }
  uint64_t presentCount() const { return presentCount_; }
  // Presents a frame given bottom row first and hands back the previous
  // one, whose storage the caller may reuse for the next frame.
  PixelImage exchangePresented(PixelImage rows);

 private:
  CGRect bounds_;
  double scale_ = 1;
  bool opaque_ = false;
  bool retainedBacking_ = false;
  std::string colorFormat_ = kEAGLColorFormatRGBA8;
  std::shared_ptr<LayerPresenter> presenter_;
  PixelImage rows_;
  uint64_t presentCount_ = 0;
  mutable PixelImage upright_;
  mutable uint64_t uprightCount_ = 0;
};

class EAGLContext {
 public:
  ~EAGLContext();
  EAGLContext(const EAGLContext&) = delete;
  EAGLContext& operator=(const EAGLContext&) = delete;

  // Only API 1 (GL ES 1.1) is offered; null for others or when EGL fails
  // (the reason goes to lastError()).
  static std::shared_ptr<EAGLContext> initWithAPI(EAGLRenderingAPI api);
  static const std::string& lastError();
  // Makes ctx current on the calling thread (null: none). False on failure.
  static bool setCurrentContext(const std::shared_ptr<EAGLContext>& ctx);
  static std::shared_ptr<EAGLContext> currentContext();

  EAGLRenderingAPI API() const { return api_; }

  // renderbufferStorage:fromDrawable: gives the bound renderbuffer colour
  // storage of the layer's pixel size (RGBA8, or RGB565 when the layer asks).
  // A null layer detaches it. This context must be current.
  bool renderbufferStorage(GLenum target, const std::shared_ptr<CAEAGLLayer>& drawable);
  // Shows the bound renderbuffer on its layer. False when the target is not
  // GL_RENDERBUFFER_OES or the bound renderbuffer has no layer storage.
  bool presentRenderbuffer(GLenum target);

 private:
  EAGLContext() = default;
  void* display_ = nullptr;
  void* context_ = nullptr;
  void* surface_ = nullptr;  // 1x1 pbuffer where surfaceless contexts are not offered
  EAGLRenderingAPI api_ = kEAGLRenderingAPIOpenGLES1;
  GLuint readFramebuffer_ = 0;
  // Read-back storage kept between frames (the frame the layer handed back).
  PixelImage spareFrame_;
  std::map<GLuint, std::weak_ptr<CAEAGLLayer>> drawables_;
};
using EAGLContextRef = std::shared_ptr<EAGLContext>;
