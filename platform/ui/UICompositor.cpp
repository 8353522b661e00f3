#include "platform/ui/UICompositor.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>
#include <typeinfo>

#include "platform/gl/GLES.h"
#include "platform/graphics/CGContext.h"
#include "platform/ui/UIWindow.h"

namespace {

uint64_t g_nextSerial = 1;

int nextPowerOfTwo(int v) {
  int p = 1;
  while (p < v) p <<= 1;
  return p;
}

bool hasExtension(const char* name) {
  const char* list = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  if (!list) return false;
  const size_t n = std::strlen(name);
  for (const char* p = std::strstr(list, name); p; p = std::strstr(p + 1, name))
    if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == 0)) return true;
  return false;
}

// Keeps the caller's context current again when a composite ends.
class ContextSwitch {
 public:
  explicit ContextSwitch(const std::shared_ptr<EAGLContext>& ctx) : previous_(EAGLContext::currentContext()) {
    ok_ = EAGLContext::setCurrentContext(ctx);
  }
  ~ContextSwitch() { EAGLContext::setCurrentContext(previous_); }
  bool ok() const { return ok_; }

 private:
  std::shared_ptr<EAGLContext> previous_;
  bool ok_ = false;
};

// The model-view is kept here rather than in GL, with GL's own float
// operations in GL's order (column-major), so that corners come out as GL
// would make them: per view, a few multiplications instead of GL calls.
void translate(GLfloat* m, GLfloat x, GLfloat y) {
  const GLfloat z = 0;
  for (int i = 0; i < 4; ++i) m[12 + i] = m[i] * x + m[4 + i] * y + m[8 + i] * z + m[12 + i];
}

void multiply(GLfloat* m, const GLfloat* b) {
  GLfloat p[16];
  for (int i = 0; i < 4; ++i) {
    const GLfloat a0 = m[i], a1 = m[4 + i], a2 = m[8 + i], a3 = m[12 + i];
    for (int j = 0; j < 4; ++j)
      p[4 * j + i] = a0 * b[4 * j] + a1 * b[4 * j + 1] + a2 * b[4 * j + 2] + a3 * b[4 * j + 3];
  }
  std::copy_n(p, 16, m);
}

}  // namespace

// ---- GL view ----

namespace {

// Any frame the GL layer presents changes what is shown.
class DirtyOnPresent : public LayerPresenter {
 public:
  void present(const CAEAGLLayer&) override { UIDisplayChanged(); }
};

}  // namespace

EAGLView::EAGLView(const CGRect& frame) : UIView(frame), glLayer_(std::make_shared<CAEAGLLayer>()) {
  glLayer_->setContentsScale(UIScreen::mainScreen().scale());
  glLayer_->setBounds(CGRectMake(0, 0, frame.size.width, frame.size.height));
  glLayer_->setPresenter(std::make_shared<DirtyOnPresent>());
}

void EAGLView::layoutSubviews() {
  glLayer_->setBounds(CGRectMake(0, 0, bounds().size.width, bounds().size.height));
}

// ---- textures ----

// Per screen row from one above a picture's top to one below it (index 0
// is the row above), for a top edge away from (d = 0) or within rounding of
// (d = 1) a pixel edge: the picture's columns any pixel of the row may take
// ink from, and those from which each surely takes opaque texels only (in
// rows the quad surely draws). A
// pixel row samples picture rows floor(row - top) and the next, give or
// take the rounding.
struct UICompositor::Shape {
  std::vector<Span> ink[2], opaque[2];

  Shape(const RowShape& rows, int h, int texHeight) {
    // Rows above the picture read its first (clamped); the row below it
    // reads transparent texels, or its last when the texture ends there.
    auto at = [&](const std::vector<Span>& spans, int j) -> Span {
      if (j < 0) j = 0;
      if (j >= h) return h == texHeight && h > 0 ? spans[size_t(h - 1)] : Span();
      return spans[size_t(j)];
    };
    for (int d = 0; d < 2; ++d)
      for (int r = -1; r <= h; ++r) {
        Span u{INT_MAX, INT_MIN}, o{INT_MIN, INT_MAX};
        for (int j = r - d; j <= r + 1; ++j) {
          const Span a = at(rows.ink, j), b = at(rows.opaque, j);
          if (a.r > a.l) u = {std::min(u.l, a.l), std::max(u.r, a.r)};
          o = {std::max(o.l, b.l), std::min(o.r, b.r)};
        }
        ink[d].push_back(u.r > u.l ? u : Span());
        // Opaque only where the quad surely draws the row (its centre within
        // the picture): rows 0 to h - 1 with the top on a pixel edge, 0 to
        // h - 2 away from one (the row above and the last row are then drawn
        // or not as the top lies in a pixel's lower or upper half). Clamped
        // texels read past the top or bottom would cover pixels not drawn.
        const bool drawn = r >= 0 && r <= h - 2 + d;
        opaque[d].push_back(drawn && o.r > o.l ? o : Span());
      }
  }
};

struct UICompositor::Texture : UIView::Backing {
  uint64_t owner = 0;
  GLuint id = 0;
  int width = 0, height = 0;     // picture in pixels
  int texWidth = 0, texHeight = 0;
  bool known = false;            // whether the view has a picture was found out
  bool picture = false;
  uint64_t presentCount = 0;     // of an EAGLView, when taken
  bool opaque = false;           // drawn whatever alpha its texels hold
  bool bottomUp = false;         // rows in GL's order (a GL view's frame)
  bool glView = false;           // the view is an EAGLView
  std::weak_ptr<std::vector<unsigned>> graveyard;
  // A view of a shared picture: the picture drawn in its place, and what it
  // was made from.
  std::shared_ptr<Texture> shared;
  std::shared_ptr<const void> sharedSource;
  CGSize sharedSize;
  // A shared picture's shape, for leaving out what it hides.
  std::unique_ptr<Shape> shape;
  // What the view's subviews put into the batch when they last drew, kept
  // once the view's tree stamp held from one frame to the next; see
  // drawSubviews.
  struct Subtree {
    uint64_t stamp = 0;
    GLfloat modelView[16];
    double alpha = 0;
    int level = 0;
    std::vector<PendingQuad> quads;
    std::vector<float> vertices, coords, colors;
    // Each view drawn in it and the shared-picture source it was drawn
    // with: a source can change with no stamp.
    std::vector<std::pair<UIView*, const void*>> sources;
  };
  std::unique_ptr<Subtree> subtree;
  uint64_t lastStamp = 0;  // the tree stamp when the subviews last drew

  ~Texture() override { release(); }
  void release() {
    if (!id) return;
    // Deleted at the next composite, with the compositor's context current.
    if (auto g = graveyard.lock()) g->push_back(id);
    id = 0;
  }
};

// ---- compositor ----

std::unique_ptr<UICompositor> UICompositor::create(CGSize points, double scale, std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<UICompositor> {
    if (error) *error = why;
    return nullptr;
  };
  std::unique_ptr<UICompositor> c(new UICompositor());
  c->context_ = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES1);
  if (!c->context_) return fail("no GL ES context: " + EAGLContext::lastError());
  c->scale_ = scale > 0 ? scale : 1;
  c->points_ = points;
  c->screen_ = std::make_shared<CAEAGLLayer>();
  c->screen_->setBounds(CGRectMake(0, 0, points.width, points.height));
  c->screen_->setContentsScale(c->scale_);
  c->screen_->setOpaque(true);
  c->serial_ = g_nextSerial++;
  ContextSwitch use(c->context_);
  if (!use.ok()) return fail("cannot make the compositor's context current");
  glGenFramebuffersOES(1, &c->framebuffer_);
  glGenRenderbuffersOES(1, &c->colour_);
  glBindFramebufferOES(GL_FRAMEBUFFER_OES, c->framebuffer_);
  glBindRenderbufferOES(GL_RENDERBUFFER_OES, c->colour_);
  if (!c->context_->renderbufferStorage(GL_RENDERBUFFER_OES, c->screen_)) return fail("no screen storage");
  glFramebufferRenderbufferOES(GL_FRAMEBUFFER_OES, GL_COLOR_ATTACHMENT0_OES, GL_RENDERBUFFER_OES, c->colour_);
  GLint w = 0, h = 0;
  glGetRenderbufferParameterivOES(GL_RENDERBUFFER_OES, GL_RENDERBUFFER_WIDTH_OES, &w);
  glGetRenderbufferParameterivOES(GL_RENDERBUFFER_OES, GL_RENDERBUFFER_HEIGHT_OES, &h);
  c->width_ = w, c->height_ = h;
  if (hasExtension("GL_OES_packed_depth_stencil")) {
    glGenRenderbuffersOES(1, &c->depthStencil_);
    glBindRenderbufferOES(GL_RENDERBUFFER_OES, c->depthStencil_);
    glRenderbufferStorageOES(GL_RENDERBUFFER_OES, GL_DEPTH24_STENCIL8_OES, w, h);
    glFramebufferRenderbufferOES(GL_FRAMEBUFFER_OES, GL_DEPTH_ATTACHMENT_OES, GL_RENDERBUFFER_OES, c->depthStencil_);
    glFramebufferRenderbufferOES(GL_FRAMEBUFFER_OES, GL_STENCIL_ATTACHMENT_OES, GL_RENDERBUFFER_OES,
                                 c->depthStencil_);
    c->stencil_ = glCheckFramebufferStatusOES(GL_FRAMEBUFFER_OES) == GL_FRAMEBUFFER_COMPLETE_OES;
    if (!c->stencil_) {
      glFramebufferRenderbufferOES(GL_FRAMEBUFFER_OES, GL_DEPTH_ATTACHMENT_OES, GL_RENDERBUFFER_OES, 0);
      glFramebufferRenderbufferOES(GL_FRAMEBUFFER_OES, GL_STENCIL_ATTACHMENT_OES, GL_RENDERBUFFER_OES, 0);
    }
  }
  if (glCheckFramebufferStatusOES(GL_FRAMEBUFFER_OES) != GL_FRAMEBUFFER_COMPLETE_OES)
    return fail("incomplete screen framebuffer");
  c->bgra_ = hasExtension("GL_EXT_texture_format_BGRA8888");
  return c;
}

UICompositor::~UICompositor() {
  if (!context_) return;
  ContextSwitch use(context_);
  if (!graveyard_->empty()) glDeleteTextures(GLsizei(graveyard_->size()), graveyard_->data());
  // Textures still held by views die with the context.
  glDeleteFramebuffersOES(1, &framebuffer_);
  glDeleteRenderbuffersOES(1, &colour_);
  if (depthStencil_) glDeleteRenderbuffersOES(1, &depthStencil_);
}

void UICompositor::upload(Texture& tex, int w, int h, const uint8_t* pixels, bool bgra) {
  ++glWork_;
  const int tw = nextPowerOfTwo(w), th = nextPowerOfTwo(h);
  if (!tex.id) {
    glGenTextures(1, &tex.id);
    tex.texWidth = tex.texHeight = 0;
  }
  glBindTexture(GL_TEXTURE_2D, tex.id);
  std::vector<uint8_t> swizzled;
  GLenum format = GL_RGBA;
  if (bgra && bgra_) {
    format = GL_BGRA_EXT;
  } else if (bgra) {
    swizzled.assign(pixels, pixels + size_t(w) * size_t(h) * 4);
    for (size_t i = 0; i < swizzled.size(); i += 4) std::swap(swizzled[i], swizzled[i + 2]);
    pixels = swizzled.data();
  }
  if (tw != tex.texWidth || th != tex.texHeight) {
    // Power-of-two sizes: GL ES 1.1 does not promise others.
    glTexImage2D(GL_TEXTURE_2D, 0, format, tw, th, 0, format, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    tex.texWidth = tw, tex.texHeight = th;
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, format, GL_UNSIGNED_BYTE, pixels);
  tex.width = w, tex.height = h;
  ++stats_.uploads;
}

// Brings the view's texture up to date.
void UICompositor::prepare(UIView& view, const CALayerValues& values) {
  UIView::Backing* backing = view.backing();
  auto* tex = backing && typeid(*backing) == typeid(Texture) ? static_cast<Texture*>(backing) : nullptr;
  if (!tex || tex->owner != serial_) {
    auto fresh = std::make_unique<Texture>();
    fresh->owner = serial_;
    fresh->graveyard = graveyard_;
    fresh->glView = dynamic_cast<EAGLView*>(&view) != nullptr;
    tex = fresh.get();
    view.setBacking(std::move(fresh));
  }
  if (tex->glView) {
    ++glWork_;  // its frame changes without the tree knowing
    auto* gl = static_cast<EAGLView*>(&view);
    view.markDisplayed();  // the GL frame is the picture
    tex->known = tex->picture = true;
    const PixelImage& img = gl->presentedRows();
    if (gl->presentCount() == tex->presentCount || img.width <= 0) return;
    tex->presentCount = gl->presentCount();
    // GL frames come straight; blending wants premultiplied colour. An
    // opaque layer shows its colour whatever alpha the drawing left (blended
    // edges leave less than 1 there): its frame goes up as it is and is
    // drawn with the quad's own alpha (the map presents every refresh, so
    // no pass over its pixels).
    tex->opaque = gl->glLayer() && gl->glLayer()->isOpaque();
    tex->bottomUp = true;
    if (tex->opaque) {
      upload(*tex, img.width, img.height, img.rgba.data(), false);
      return;
    }
    std::vector<uint8_t>& px = glFrame_;
    px.assign(img.rgba.begin(), img.rgba.end());
    for (size_t i = 0; i < px.size(); i += 4)
      if (px[i + 3] != 255)
        for (int k = 0; k < 3; ++k) px[i + k] = uint8_t(px[i + k] * px[i + 3] / 255);
    upload(*tex, img.width, img.height, px.data(), false);
    return;
  }
  const CALayer& l = view.layer();
  const bool shaped = l.cornerRadius() > 0;
  std::shared_ptr<const void> source = view.sharedPictureSource();
  sources_.emplace_back(&view, source.get());
  if (source && !shaped && view.backgroundColor().isClear()) {
    const CGSize size = values.bounds.size;
    if (tex->shared && tex->sharedSource == source && tex->sharedSize.width == size.width &&
        tex->sharedSize.height == size.height) {
      view.markDisplayed();
      return;
    }
    if (prepareShared(view, *tex, std::move(source), size)) return;
  }
  if (tex->shared) {
    // No longer one of a shared picture: draws its own from now on.
    tex->shared.reset();
    tex->sharedSource.reset();
    tex->known = false;
  }
  if (!view.needsDisplay() && tex->known) return;
  if (tex->known && !tex->picture && !shaped) {
    view.markDisplayed();
    return;
  }
  CGContextRef ctx = CGContext::createForImage(values.bounds.size, false, scale_);
  if (!ctx) {
    // Nothing to draw at this size (0 wide): whether it has a picture is
    // still to be found out, at the next size it can be drawn at.
    tex->known = false;
    tex->picture = false;
    tex->release();
    view.markDisplayed();
    return;
  }
  UIGraphicsPushContext(ctx);
  tex->picture = view.displayLayer();
  UIGraphicsPopContext();
  tex->known = true;
  if (!tex->picture) {
    tex->release();
    return;
  }
  upload(*tex, ctx->width(), ctx->height(), static_cast<const uint8_t*>(ctx->data()), true);
}

UICompositor::RowShape UICompositor::measureRows(const uint8_t* px, int w, int h) {
  RowShape rows;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = px + size_t(y) * size_t(w) * 4;
    Span ink, opaque;
    for (int x = 0; x < w; ++x) {
      if (!row[x * 4 + 3]) continue;
      if (ink.r <= ink.l) ink.l = x;
      ink.r = x + 1;
      if (row[x * 4 + 3] != 255) continue;
      int end = x + 1;
      while (end < w && row[end * 4 + 3] == 255) ++end;
      if (end - x > opaque.r - opaque.l) opaque = {x, end};
      ink.r = end;
      x = end - 1;
    }
    rows.ink.push_back(ink);
    rows.opaque.push_back(opaque);
  }
  return rows;
}

// Points the view at the shared picture of (source, size), drawn by this
// view when it is the first; false when the view turns out to have no
// picture (then it is drawn as any view).
bool UICompositor::prepareShared(UIView& view, Texture& tex, std::shared_ptr<const void> source, CGSize size) {
  const SharedKey key{source.get(), size.width, size.height};
  auto it = shared_.find(key);
  if (it == shared_.end()) {
    CGContextRef ctx = CGContext::createForImage(size, false, scale_);
    if (!ctx) return false;
    UIGraphicsPushContext(ctx);
    const bool picture = view.displayLayer();
    UIGraphicsPopContext();
    if (!picture) return false;
    auto fresh = std::make_shared<Texture>();
    fresh->owner = serial_;
    fresh->graveyard = graveyard_;
    fresh->known = fresh->picture = true;
    const auto* pixels = static_cast<const uint8_t*>(ctx->data());
    upload(*fresh, ctx->width(), ctx->height(), pixels, true);
    fresh->shape =
        std::make_unique<Shape>(measureRows(pixels, ctx->width(), ctx->height()), fresh->height, fresh->texHeight);
    // Filtering reads one texel past the picture's right and bottom edges:
    // made transparent, so that nothing shows outside the picture's ink.
    const int w = fresh->width, h = fresh->height;
    const std::vector<uint8_t> zeros(size_t(std::max(w, h) + 1) * 4, 0);
    const GLenum format = bgra_ ? GL_BGRA_EXT : GL_RGBA;
    if (w < fresh->texWidth)
      glTexSubImage2D(GL_TEXTURE_2D, 0, w, 0, 1, std::min(h + 1, fresh->texHeight), format, GL_UNSIGNED_BYTE,
                      zeros.data());
    if (h < fresh->texHeight)
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, h, std::min(w + 1, fresh->texWidth), 1, format, GL_UNSIGNED_BYTE,
                      zeros.data());
    it = shared_.emplace(key, SharedPicture{source, std::move(fresh)}).first;
  }
  tex.release();
  tex.shared = it->second.texture;
  tex.sharedSource = std::move(source);
  tex.sharedSize = size;
  tex.known = tex.picture = true;
  view.markDisplayed();
  return true;
}

void UICompositor::flushBatch() {
  if (batch_.quads.empty()) return;
  ++glWork_;
  const bool cullable = culling_ && std::any_of(batch_.quads.begin(), batch_.quads.end(),
                                                [](const PendingQuad& q) { return q.shape; });
  if (!cullable) {
    drawBatch(batch_);
  } else if (culled_.valid && sameBatch(batch_, culled_.in)) {
    // Handed over as last time (an unmoved screen of pins): left out and
    // cut as it was.
    culled_.used = true;
    ++stats_.cutsTaken;
    drawBatch(culled_.out);
  } else {
    cullHidden();
    drawBatch(cutBatch_);
    std::swap(culled_.in, batch_);
    std::swap(culled_.out, cutBatch_);
    culled_.valid = culled_.used = true;
  }
  batch_.quads.clear();
  batch_.vertices.clear();
  batch_.coords.clear();
  batch_.colors.clear();
}

bool UICompositor::sameBatch(const Batch& a, const Batch& b) {
  auto sameBits = [](const std::vector<float>& x, const std::vector<float>& y) {
    return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0);
  };
  if (a.quads.size() != b.quads.size()) return false;
  for (size_t i = 0; i < a.quads.size(); ++i) {
    const PendingQuad &p = a.quads[i], &q = b.quads[i];
    if (p.texture != q.texture || p.shape != q.shape || p.xLo != q.xLo || p.xHi != q.xHi || p.yLo != q.yLo ||
        p.yHi != q.yHi)
      return false;
  }
  return sameBits(a.vertices, b.vertices) && sameBits(a.coords, b.coords) && sameBits(a.colors, b.colors);
}

void UICompositor::drawBatch(const Batch& batch) {
  const size_t n = batch.quads.size();
  if (n) {
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(4, GL_FLOAT, 0, batch.vertices.data());
    glTexCoordPointer(2, GL_FLOAT, 0, batch.coords.data());
    glColorPointer(4, GL_FLOAT, 0, batch.colors.data());
    // One draw per run of one texture.
    for (size_t i = 0, j; i < n; i = j) {
      for (j = i + 1; j < n && batch.quads[j].texture == batch.quads[i].texture;) ++j;
      glBindTexture(GL_TEXTURE_2D, batch.quads[i].texture);
      glDrawArrays(GL_TRIANGLES, GLint(i * 6), GLsizei((j - i) * 6));
    }
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisable(GL_TEXTURE_2D);
    glPopMatrix();
  }
}

// Where a shared picture drawn upright at its own pixel size lands on the
// screen's pixels; left unplaced when it is drawn any other way.
void UICompositor::place(const CGRect& r, const Texture& tex, const float* m, PendingQuad* q) const {
  for (int i : {1, 2, 3, 4, 6, 7, 8, 9, 11, 14})
    if (m[i] != 0) return;
  if (m[0] != 1 || m[5] != 1 || m[10] != 1 || m[15] != 1) return;
  const double sx = width_ / points_.width, sy = height_ / points_.height;
  if (std::fabs(r.size.width * sx - tex.width) > 1e-3 || std::fabs(r.size.height * sy - tex.height) > 1e-3)
    return;
  const double x = (double(GLfloat(r.origin.x)) + m[12]) * sx, y = (double(GLfloat(r.origin.y)) + m[13]) * sy;
  // Far more than GL's rounding of corners and texture coordinates.
  constexpr double slack = 1.0 / 16;
  if (!(std::fabs(x) < 1e6 && std::fabs(y) < 1e6)) return;
  q->shape = tex.shape.get();
  q->xLo = int(std::ceil(x - slack)), q->xHi = int(std::ceil(x + slack));
  q->yLo = int(std::ceil(y - slack)), q->yHi = int(std::ceil(y + slack));
}

namespace {

// Of word w of a row, the bits among bits [x0, x1).
uint64_t bitsOf(int w, int x0, int x1) {
  uint64_t m = ~uint64_t(0);
  if (w == x0 >> 6) m &= ~uint64_t(0) << (x0 & 63);
  if (w == (x1 - 1) >> 6) m &= ~uint64_t(0) >> (63 - ((x1 - 1) & 63));
  return m;
}

void setBits(uint64_t* row, int x0, int x1) {
  for (int w = x0 >> 6; w <= (x1 - 1) >> 6; ++w) row[w] |= bitsOf(w, x0, x1);
}

// The first and one past the last clear bit among bits [x0, x1) of a row
// (lo >= hi: none).
void clearRange(const uint64_t* row, int x0, int x1, int* lo, int* hi) {
  *lo = x1, *hi = x0;
  for (int w = x0 >> 6; w <= (x1 - 1) >> 6; ++w) {
    const uint64_t clear = ~row[w] & bitsOf(w, x0, x1);
    if (!clear) continue;
    if (*lo == x1) *lo = w * 64 + __builtin_ctzll(clear);
    *hi = w * 64 + 64 - __builtin_clzll(clear);
  }
}

}  // namespace

// Front to back through the batch: a quad whose every changeable pixel is
// painted over opaquely by quads after it is dropped; one that stays adds
// its surely opaque pixels to what covers the quads before it. Pixel p of a
// row samples picture columns floor(p - left) and the next: it may change
// where that meets the row's ink, and is opaque where both lie in its
// opaque run. Only quads of one batch count, as nothing else is drawn
// between them and all see the same stencil.
// A quad that stays is cut, by bands of rows, to the pixels it may still
// change: most of a pin's square is transparent or under the pins after
// it, and a software rasteriser shades every pixel it is given.
void UICompositor::cullHidden() {
  const std::vector<PendingQuad>& quads = batch_.quads;
  coverWords_ = (width_ + 63) / 64;
  cover_.resize(size_t(coverWords_) * size_t(height_));
  auto row = [this](int y) { return &cover_[size_t(y) * size_t(coverWords_)]; };
  int touchedTop = height_, touchedBottom = 0;
  // Per quad, its pieces in pieces_ [first, first + count); count 0 with
  // whole set: drawn as it is.
  pieceOf_.assign(quads.size(), PieceRange());
  pieces_.clear();
  for (size_t i = quads.size(); i-- > 0;) {
    const PendingQuad& q = quads[i];
    if (!q.shape) {
      pieceOf_[i].whole = true;
      continue;
    }
    const int d = q.yHi - q.yLo;
    const std::vector<Span>& ink = q.shape->ink[d];
    const int first = std::max(0, 1 - q.yLo), last = std::min(int(ink.size()), height_ - q.yLo + 1);
    // Bands of kBandRows rows: the columns any of their rows may still change.
    pieceOf_[i].first = pieces_.size();
    for (int k0 = first; k0 < last; k0 += kBandRows) {
      Piece p{width_, 0, 0, 0};
      for (int k = k0; k < std::min(last, k0 + kBandRows); ++k) {
        const Span s = ink[size_t(k)];
        const int x0 = std::max(0, q.xLo + s.l - 1), x1 = std::min(width_, q.xHi + s.r);
        if (s.r <= s.l || x1 <= x0) continue;
        int lo, hi;
        clearRange(row(q.yLo - 1 + k), x0, x1, &lo, &hi);
        if (hi <= lo) continue;
        if (p.x1 <= p.x0) p.y0 = q.yLo - 1 + k;
        p.x0 = std::min(p.x0, lo), p.x1 = std::max(p.x1, hi);
        p.y1 = q.yLo + k;
      }
      if (p.x1 <= p.x0) continue;
      // Bands alike go as one.
      if (pieces_.size() > pieceOf_[i].first && pieces_.back().x0 == p.x0 && pieces_.back().x1 == p.x1 &&
          pieces_.back().y1 == p.y0)
        pieces_.back().y1 = p.y1;
      else
        pieces_.push_back(p);
    }
    pieceOf_[i].count = pieces_.size() - pieceOf_[i].first;
    if (!pieceOf_[i].count) {
      ++stats_.culled;
      continue;
    }
    const std::vector<Span>& opaque = q.shape->opaque[d];
    for (int k = first; k < last; ++k) {
      const Span s = opaque[size_t(k)];
      const int x0 = std::max(0, q.xHi + s.l), x1 = std::min(width_, q.xLo + s.r - 1);
      if (s.r <= s.l || x1 <= x0) continue;
      const int y = q.yLo - 1 + k;
      setBits(row(y), x0, x1);
      touchedTop = std::min(touchedTop, y), touchedBottom = std::max(touchedBottom, y + 1);
    }
  }
  if (touchedTop < touchedBottom)
    std::fill(cover_.begin() + ptrdiff_t(touchedTop) * coverWords_, cover_.begin() + ptrdiff_t(touchedBottom) * coverWords_,
              0);
  // The batch again, front to back: whole quads as they were, cut ones as
  // their pieces (corners and texture coordinates in proportion).
  Batch& out = cutBatch_;
  out.quads.clear(), out.vertices.clear(), out.coords.clear(), out.colors.clear();
  const double px = points_.width / width_, py = points_.height / height_;
  for (size_t i = 0; i < quads.size(); ++i) {
    if (!pieceOf_[i].whole && !pieceOf_[i].count) continue;  // left out
    const float* v = &batch_.vertices[i * 24];
    const float* uv = &batch_.coords[i * 12];
    const float* c = &batch_.colors[i * 24];
    if (pieceOf_[i].whole) {
      out.quads.push_back(quads[i]);
      out.vertices.insert(out.vertices.end(), v, v + 24);
      out.coords.insert(out.coords.end(), uv, uv + 12);
      out.colors.insert(out.colors.end(), c, c + 24);
      continue;
    }
    // Corner 0 is the top left, corner 5 the bottom right (an upright quad).
    const double qx0 = v[0], qy0 = v[1], qx1 = v[20], qy1 = v[21];
    const double u0 = uv[0], v0 = uv[1], u1 = uv[10], v1 = uv[11];
    for (size_t k = pieceOf_[i].first; k < pieceOf_[i].first + pieceOf_[i].count; ++k) {
      const Piece& p = pieces_[k];
      const double x0 = std::max(qx0, p.x0 * px), x1 = std::min(qx1, p.x1 * px);
      const double y0 = std::max(qy0, p.y0 * py), y1 = std::min(qy1, p.y1 * py);
      if (x1 <= x0 || y1 <= y0) continue;
      const float xs[2] = {float(x0), float(x1)}, ys[2] = {float(y0), float(y1)};
      const float us[2] = {float(u0 + (x0 - qx0) / (qx1 - qx0) * (u1 - u0)), float(u0 + (x1 - qx0) / (qx1 - qx0) * (u1 - u0))};
      const float vs[2] = {float(v0 + (y0 - qy0) / (qy1 - qy0) * (v1 - v0)), float(v0 + (y1 - qy0) / (qy1 - qy0) * (v1 - v0))};
      out.quads.push_back(quads[i]);
      for (int corner : {0, 1, 2, 2, 1, 3}) {
        const int cx = corner >> 1, cy = corner & 1;
        out.vertices.insert(out.vertices.end(), {xs[cx], ys[cy], v[2], v[3]});
        out.coords.insert(out.coords.end(), {us[cx], vs[cy]});
      }
      out.colors.insert(out.colors.end(), c, c + 24);
    }
  }
}

void UICompositor::drawQuad(const CGRect& r, const Texture* tex, const UIColor& color, double alpha) {
  const GLfloat x0 = GLfloat(r.origin.x), y0 = GLfloat(r.origin.y);
  const GLfloat x1 = GLfloat(r.origin.x + r.size.width), y1 = GLfloat(r.origin.y + r.size.height);
  const GLfloat vertices[] = {x0, y0, x0, y1, x1, y0, x1, y1};
  if (tex && tex->id && !tex->opaque) {
    // Textured quads go to GL together, at the next flush: the corners are
    // taken through the model-view here, the two triangles of each strip
    // kept as they were.
    const GLfloat* m = modelView_;
    PendingQuad q;
    q.texture = tex->id;
    // Moving ones too: a frame draws each where it stands in that frame.
    if (tex->shape && alpha == 1) place(r, *tex, m, &q);
    batch_.quads.push_back(q);
    const GLfloat u = GLfloat(tex->width) / GLfloat(tex->texWidth);
    const GLfloat v = GLfloat(tex->height) / GLfloat(tex->texHeight);
    const GLfloat top = tex->bottomUp ? v : 0, bottom = tex->bottomUp ? 0 : v;
    const GLfloat coords[] = {0, top, 0, bottom, u, top, u, bottom};
    const GLfloat a = GLfloat(alpha);
    const size_t v0 = batch_.vertices.size(), c0 = batch_.coords.size(), k0 = batch_.colors.size();
    batch_.vertices.resize(v0 + 24);
    batch_.coords.resize(c0 + 12);
    batch_.colors.resize(k0 + 24, a);
    GLfloat *out = &batch_.vertices[v0], *uv = &batch_.coords[c0];
    for (int k : {0, 1, 2, 2, 1, 3}) {
      const GLfloat x = vertices[2 * k], y = vertices[2 * k + 1];
      for (int row = 0; row < 4; ++row) *out++ = m[row] * x + m[4 + row] * y + m[12 + row];
      *uv++ = coords[2 * k];
      *uv++ = coords[2 * k + 1];
    }
    return;
  }
  flushBatch();
  ++glWork_;
  loadModelView();
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(2, GL_FLOAT, 0, vertices);
  if (tex && tex->id) {
    const GLfloat u = GLfloat(tex->width) / GLfloat(tex->texWidth);
    const GLfloat v = GLfloat(tex->height) / GLfloat(tex->texHeight);
    const GLfloat top = tex->bottomUp ? v : 0, bottom = tex->bottomUp ? 0 : v;
    const GLfloat coords[] = {0, top, 0, bottom, u, top, u, bottom};
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, tex->id);
    if (tex->opaque) {
      // Colour as the texel times the quad's alpha, alpha the quad's alone.
      glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
      glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_MODULATE);
      glTexEnvi(GL_TEXTURE_ENV, GL_SRC0_RGB, GL_TEXTURE);
      glTexEnvi(GL_TEXTURE_ENV, GL_SRC1_RGB, GL_PRIMARY_COLOR);
      glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_REPLACE);
      glTexEnvi(GL_TEXTURE_ENV, GL_SRC0_ALPHA, GL_PRIMARY_COLOR);
    } else {
      glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    }
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, 0, coords);
    const GLfloat a = GLfloat(alpha);
    glColor4f(a, a, a, a);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // A GL view's frame is a screen's worth of pixels under all that
    // follows: rasterised now, while the views above it are walked.
    if (tex->glView) glFlush();
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisable(GL_TEXTURE_2D);
  } else {
    const GLfloat a = GLfloat(alpha * color.a);
    glColor4f(GLfloat(color.r) * a, GLfloat(color.g) * a, GLfloat(color.b) * a, a);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  }
  glDisableClientState(GL_VERTEX_ARRAY);
}

namespace {

// The outline of a rectangle with rounded corners, clockwise on screen from
// the top edge; the same number of points for any radius, so that two
// outlines pair up into a ring.
std::vector<GLfloat> outline(const CGRect& r, double radius) {
  std::vector<GLfloat> pts;
  radius = std::max(0.0, std::min(radius, std::min(r.size.width, r.size.height) / 2));
  const double x0 = r.origin.x, y0 = r.origin.y, x1 = x0 + r.size.width, y1 = y0 + r.size.height;
  const double cx[4] = {x1 - radius, x1 - radius, x0 + radius, x0 + radius};
  const double cy[4] = {y0 + radius, y1 - radius, y1 - radius, y0 + radius};
  const int steps = 8;
  for (int c = 0; c < 4; ++c)
    for (int i = 0; i <= steps; ++i) {
      const double a = -M_PI / 2 + c * M_PI / 2 + i * (M_PI / 2) / steps;
      pts.push_back(GLfloat(cx[c] + radius * std::cos(a)));
      pts.push_back(GLfloat(cy[c] + radius * std::sin(a)));
    }
  return pts;
}

}  // namespace

void UICompositor::drawBorder(const CGRect& r, double radius, double width, const UIColor& color, double alpha) {
  flushBatch();
  const std::vector<GLfloat> outer = outline(r, radius);
  const std::vector<GLfloat> inner = outline(CGRectInset(r, width, width), radius - width);
  std::vector<GLfloat> ring;
  for (size_t i = 0; i <= outer.size(); i += 2) {
    const size_t k = i % outer.size();
    ring.insert(ring.end(), {outer[k], outer[k + 1], inner[k], inner[k + 1]});
  }
  const GLfloat a = GLfloat(alpha * color.a);
  glColor4f(GLfloat(color.r) * a, GLfloat(color.g) * a, GLfloat(color.b) * a, a);
  ++glWork_;
  loadModelView();
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(2, GL_FLOAT, 0, ring.data());
  glDrawArrays(GL_TRIANGLE_STRIP, 0, GLsizei(ring.size() / 2));
  glDisableClientState(GL_VERTEX_ARRAY);
}

// The bounds' shape as a triangle fan, for the stencil.
void UICompositor::clipShape(const CGRect& r, double radius) {
  const std::vector<GLfloat> pts = outline(r, radius);
  ++glWork_;
  loadModelView();
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(2, GL_FLOAT, 0, pts.data());
  glDrawArrays(GL_TRIANGLE_FAN, 0, GLsizei(pts.size() / 2));
  glDisableClientState(GL_VERTEX_ARRAY);
}

// A subtree whose views all go into the batch, unchanged since the last
// frame (its tree stamp held, each view's shared-picture source the same),
// none animated, drawn with the same model-view, opacity and clip, puts the
// same quads into the batch: they are taken as they were, without walking
// thousands of pins again.
void UICompositor::drawSubviews(UIView& view, Texture& own, double alpha, int level, double now, const GLfloat* m) {
  const uint64_t stamp = view.treeStamp();
  Texture::Subtree* kept = own.subtree.get();
  // While the stamp holds, every view of the subtree is still in it.
  auto sameSources = [](const Texture::Subtree& t) {
    for (const auto& [v, source] : t.sources)
      if (v->sharedPictureSource().get() != source) return false;
    return true;
  };
  if (subtreeReuse_ && kept && kept->stamp == stamp && kept->alpha == alpha && kept->level == level &&
      std::memcmp(kept->modelView, m, sizeof kept->modelView) == 0 && sameSources(*kept)) {
    sources_.insert(sources_.end(), kept->sources.begin(), kept->sources.end());
    batch_.quads.insert(batch_.quads.end(), kept->quads.begin(), kept->quads.end());
    batch_.vertices.insert(batch_.vertices.end(), kept->vertices.begin(), kept->vertices.end());
    batch_.coords.insert(batch_.coords.end(), kept->coords.begin(), kept->coords.end());
    batch_.colors.insert(batch_.colors.end(), kept->colors.begin(), kept->colors.end());
    ++stats_.retaken;
    return;
  }
  own.subtree.reset();
  const uint64_t work = glWork_;
  const bool animatedAbove = animated_;
  animated_ = false;
  const size_t q0 = batch_.quads.size(), v0 = batch_.vertices.size(), c0 = batch_.coords.size(),
               k0 = batch_.colors.size(), s0 = sources_.size();
  // Subviews may be removed while drawn (layout is over, but be safe): a
  // copy, made in storage kept per depth, as a screen of pins would
  // otherwise copy thousands of pointers into fresh pages each frame.
  std::vector<std::shared_ptr<UIView>> subs;
  if (depth_ < subviewLists_.size()) subs.swap(subviewLists_[depth_]);
  subs.assign(view.subviews().begin(), view.subviews().end());
  ++depth_;
  for (auto& s : subs) drawView(*s, alpha, level, now, m, false);
  --depth_;
  subs.clear();
  if (depth_ >= subviewLists_.size()) subviewLists_.resize(depth_ + 1);
  subviewLists_[depth_].swap(subs);
  const bool animated = animated_;
  animated_ = animated || animatedAbove;
  if (view.backing() != &own) return;  // drawing took the view's backing away
  // Kept from the second frame alike on: a moving subtree is not copied.
  if (glWork_ == work && !animated && view.treeStamp() == stamp && stamp == own.lastStamp) {
    auto fresh = std::make_unique<Texture::Subtree>();
    fresh->stamp = stamp;
    std::copy_n(m, 16, fresh->modelView);
    fresh->alpha = alpha;
    fresh->level = level;
    fresh->quads.assign(batch_.quads.begin() + long(q0), batch_.quads.end());
    fresh->vertices.assign(batch_.vertices.begin() + long(v0), batch_.vertices.end());
    fresh->coords.assign(batch_.coords.begin() + long(c0), batch_.coords.end());
    fresh->colors.assign(batch_.colors.begin() + long(k0), batch_.colors.end());
    fresh->sources.assign(sources_.begin() + long(s0), sources_.end());
    own.subtree = std::move(fresh);
  }
  own.lastStamp = stamp;
}

void UICompositor::loadModelView() const {
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixf(modelView_);
}

void UICompositor::drawView(UIView& view, double parentAlpha, int level, double now, const GLfloat* parent, bool root) {
  if (view.isHidden()) return;
  const CALayerValues v = view.layer().presentationAt(now);
  // (Even when it shows nothing now: it may show something later.)
  if (view.layer().hasAnimations()) {
    animated_ = true;
    if (view.layer().animatesAt(now)) showsAnimation_ = true;
  }
  const double alpha = parentAlpha * std::clamp(v.opacity, 0.0, 1.0);
  if (alpha <= 0) return;
  const CGRect b = v.bounds;
  GLfloat m[16];
  std::copy_n(parent, 16, m);
  if (!root) {
    translate(m, GLfloat(v.position.x), GLfloat(v.position.y));
    GLfloat t[16];
    for (int i = 0; i < 16; ++i) t[i] = GLfloat((&v.transform.m11)[i]);
    multiply(m, t);
    translate(m, GLfloat(-b.size.width / 2), GLfloat(-b.size.height / 2));
  }
  translate(m, GLfloat(-b.origin.x), GLfloat(-b.origin.y));
  modelView_ = m;

  prepare(view, v);
  auto* own = static_cast<Texture*>(view.backing());
  const Texture* tex = own->shared ? own->shared.get() : own;
  if (own->picture && tex->id)
    drawQuad(b, tex, UIColor(), alpha);
  else if (!view.backgroundColor().isClear())
    drawQuad(b, nullptr, view.backgroundColor(), alpha);

  const CALayer& l = view.layer();
  const bool clip = stencil_ && l.masksToBounds() && !view.subviews().empty();
  if (clip) {
    flushBatch();  // drawn under the clip as it was
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glStencilOp(GL_KEEP, GL_KEEP, GL_INCR);
    clipShape(b, l.cornerRadius());
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glStencilFunc(GL_EQUAL, level + 1, 0xFF);
  }
  if (!view.subviews().empty()) {
    drawSubviews(view, *own, alpha, clip ? level + 1 : level, now, m);
    modelView_ = m;
  }
  // The border lies above the subviews, outside the view's own clip.
  if (l.borderWidth() > 0 && !l.borderColor().isClear()) drawBorder(b, l.cornerRadius(), l.borderWidth(), l.borderColor(), alpha);
  if (clip) {
    flushBatch();
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glStencilOp(GL_KEEP, GL_KEEP, GL_DECR);
    clipShape(b, l.cornerRadius());
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glStencilFunc(GL_EQUAL, level, 0xFF);
  }
}

bool UICompositor::composite(UIWindow& window, bool force) {
  window.layoutIfNeeded();
  // Only what the window shows counts: an animation running on a view
  // hidden or out of the window (a closed notice's spinner) draws nothing.
  if (!force && !showsAnimation_ && lastGeneration_ == UIDisplayGeneration()) {
    ++stats_.skipped;
    return false;
  }
  ContextSwitch use(context_);
  if (!use.ok()) return false;
  if (!graveyard_->empty()) {
    glDeleteTextures(GLsizei(graveyard_->size()), graveyard_->data());
    graveyard_->clear();
    // A name given out again may be a new picture of another shape.
    culled_ = Culled();
  }
  culled_.used = false;
  sources_.clear();
  glBindFramebufferOES(GL_FRAMEBUFFER_OES, framebuffer_);
  glViewport(0, 0, width_, height_);
  glClearColor(0, 0, 0, 1);
  glClearStencil(0);
  glClear(GL_COLOR_BUFFER_BIT | (stencil_ ? GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT : 0));
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  if (stencil_) {
    glEnable(GL_STENCIL_TEST);
    glStencilFunc(GL_EQUAL, 0, 0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  }
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // Points, y down; a deep z range so that tilted views are not cut.
  glOrthof(0, GLfloat(points_.width), GLfloat(points_.height), 0, -100000, 100000);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  // Drawing may bump the generation (pictures redrawn): take it after.
  static const GLfloat kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  showsAnimation_ = false;
  drawView(window, 1, 0, CACurrentMediaTime(), kIdentity, true);
  flushBatch();
  // Nothing was left out this frame: what was kept of the last cut goes.
  if (!culled_.used && culled_.valid) culled_ = Culled();
  lastGeneration_ = UIDisplayGeneration();
  // Shared pictures no view shows any more go (their shapes with them).
  for (auto it = shared_.begin(); it != shared_.end();) {
    if (it->second.texture.use_count() > 1) {
      ++it;
      continue;
    }
    it = shared_.erase(it);
    culled_ = Culled();
  }
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_BLEND);
  glBindRenderbufferOES(GL_RENDERBUFFER_OES, colour_);
  context_->presentRenderbuffer(GL_RENDERBUFFER_OES);
  ++stats_.frames;
  return true;
}
