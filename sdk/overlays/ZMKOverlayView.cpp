/*
 * Implements the overlay view base class. It converts between map points and view coordinates
 * through a weakly held map view, and it turns stroke images into power-of-two GL textures tied to
 * the context that was current when they were made. It also draws solid lines, dashed lines and
 * filled regions with GL ES 1.1. Each renderer reads the map status, converts points to whole
 * Mercator units as float offsets, and pushes a frame of tilt, turn and 1/s scale with s = 2^(18 −
 * level). It then draws and restores blending, client state, the matrix and an opaque white
 * colour. Textures released outside their owning context wait in a shared list until
 * DeleteDroppedTextures runs with that context current.
 */
#include "sdk/overlays/ZMKOverlayView.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "engine/vi/vos/VSaturate.h"
#include "platform/foundation/Log.h"
#include "platform/gl/GLDispatch.h"
#include "platform/ui/UIImage.h"
#include "sdk/overlays/OverlayGeometry.h"
#include "sdk/util/BundleUtil.h"
#include "sdk/util/ZMSDKDeviceInfo.h"

using overlay_geometry::Narrow;
using overlay_geometry::Vertex;

namespace {

// Shared by all views. Each constructor overwrites it with the device's retina scale, saturated to
// int. Line widths are multiplied by it.
int g_screenScale = 1;

// Textures let go of outside their context, with the context they belong to.
std::vector<std::pair<std::weak_ptr<EAGLContext>, GLuint>>& DroppedTextures() {
  // A function-local static, so the list exists on first use from any caller. Entries whose
  // context has expired are discarded by DeleteDroppedTextures.
  static std::vector<std::pair<std::weak_ptr<EAGLContext>, GLuint>> dropped;
  return dropped;
}

// Larger pictures make no stroke texture (no GL ES 1.1 context takes them).
constexpr int kMaxTextureSide = 4096;

// The engine's Mercator position of a map point, in whole map units (as the
// coordinate round trip gives it).
struct Merc {
  double x, y;
};
Merc MercatorOf(ZMKMapPoint p) {
  // x is measured from the world's horizontal middle. y is flipped about the half-height, so
  // points with a smaller map y than the half-height get a positive engine y.
  return Merc{double(TruncInt(p.x - double(WorldHalfWidth()))), double(TruncInt(double(WorldHalfHeight()) - p.y))};
}

// Offsets from the map centre, north up; the first again when looped.
std::vector<Vertex> CentreVertices(const ZMKMapPoint* points, uint64_t count, const ZMMapStatus& st, bool looped) {
  std::vector<Vertex> v;
  // Null or empty input gives an empty vector. renderLines and renderRegion treat that as nothing
  // to draw.
  if (!points || count == 0) return v;
  // count + 1 leaves room for the closing vertex, so the looped push_back does not reallocate.
  v.reserve(count + 1);
  for (uint64_t i = 0; i < count; ++i) {
    const Merc m = MercatorOf(points[i]);
    // Values are narrowed to float only after subtracting the centre. Floats therefore hold small
    // offsets near the view rather than world-sized coordinates.
    v.push_back(Vertex{Narrow(m.x - st.ptCenter.x), Narrow(m.y - st.ptCenter.y), 0});
  }
  // Repeats the first vertex so a looped outline closes. A one-point loop becomes two equal
  // vertices, which is enough for renderLines to draw.
  if (looped) v.push_back(v[0]);
  return v;
}

// s = 2^(18 − level), using the fractional level: 1 at level 18, 8 at level 15. The frame scales
// by 1/s, so zooming out shrinks everything.
float LevelScale(const ZMMapStatus& st) { return Narrow(std::pow(2.0, 18.0 - st.fLevel)); }

// The matrix of every renderer: tilt, turn, an optional translation, then
// one drawing unit per s map units.
void PushFrame(const ZMMapStatus& st, float s, float tx = 0, float ty = 0, bool translate = false) {
  GLDispatch& gl = GL();
  gl.PushMatrix();
  gl.Rotatef(Narrow(st.fOverlooking), 1, 0, 0);
  gl.Rotatef(Narrow(st.fRotation), 0, 0, 1);
  if (translate) gl.Translatef(tx, ty, 0);
  gl.Scalef(1 / s, 1 / s, 1 / s);
}

void SetColour(const UIColor& c) { GL().Color4f(Narrow(c.r), Narrow(c.g), Narrow(c.b), Narrow(c.a)); }

void Blend(bool on) {
  if (on) {
    GL().Enable(GL_BLEND);
    GL().BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  } else {
    GL().Disable(GL_BLEND);
  }
}

// The fan is drawn with the frame moved to p, so the cap geometry is placed around the line's end
// point. An empty cap returns before any matrix is pushed.
void DrawCap(const ZMMapStatus& st, float s, Vertex p, Vertex q, float width, const UIColor& colour) {
  const std::vector<Vertex> cap = overlay_geometry::RoundCap(p, q, width);
  if (cap.empty()) return;
  GLDispatch& gl = GL();
  PushFrame(st, s, p.x / s, p.y / s, true);
  gl.EnableClientState(GL_VERTEX_ARRAY);
  Blend(true);
  SetColour(colour);
  gl.VertexPointer(3, GL_FLOAT, 0, cap.data());
  gl.DrawArrays(GL_TRIANGLE_FAN, 0, GLsizei(cap.size()));
  Blend(false);
  gl.DisableClientState(GL_VERTEX_ARRAY);
  gl.PopMatrix();
  // Resets to opaque white so later drawing in the shared context is not tinted by the cap colour.
  gl.Color4f(1, 1, 1, 1);
}

// Indexed triangles in pieces that 16-bit indices address.
void DrawSplit(const std::vector<Vertex>& vertices, const std::vector<float>* texCoords,
               const std::vector<uint32_t>& indices) {
  // Each piece rebases its indices to d.base so they fit GL_UNSIGNED_SHORT. The vertex pointer,
  // and the texcoord pointer when given, are shifted by that same base.
  for (const overlay_geometry::IndexedDraw& d : overlay_geometry::SplitTriangles(indices)) {
    GL().VertexPointer(3, GL_FLOAT, 0, vertices.data() + d.base);
    // Two floats per vertex, so the texcoord offset is twice the vertex base.
    if (texCoords) GL().TexCoordPointer(2, GL_FLOAT, 0, texCoords->data() + 2 * size_t(d.base));
    GL().DrawElements(GL_TRIANGLES, GLsizei(d.indices.size()), GL_UNSIGNED_SHORT, d.indices.data());
  }
}

}  // namespace

ZMKOverlayView::ZMKOverlayView(const std::shared_ptr<ZMKOverlay>& overlay)
    : UIView(CGRect()), overlay_(overlay), boundingMapRect_(overlay ? overlay->boundingMapRect() : NullMapRect) {
  setBackgroundColor(UIColor::clearColor());
  // Rewrites the shared scale each time any view is made.
  g_screenScale = _zerva_vi::SaturateCast<int>(ZMSDKDeviceInfo::retinaScreenScale());
}

ZMKOverlayView::~ZMKOverlayView() { dropStrokeTexture(); }

int ZMKOverlayView::screenScale() { return g_screenScale; }

void ZMKOverlayView::setGeometryDelegate(const std::shared_ptr<ZMKBaseView>& mapView) {
  // The internal record is created once and kept. Later calls only change which map view it weakly
  // points to.
  if (!geometryDelegate_) geometryDelegate_ = std::make_shared<ZMKOverlayViewInternal>();
  geometryDelegate_->setMapView(mapView);
}

ZMMapStatus ZMKOverlayView::status() const {
  std::shared_ptr<ZMKBaseView> mv = geometryDelegate_ ? geometryDelegate_->mapView() : nullptr;
  // With no delegate, or once the map view is gone, a default-constructed status is returned and
  // the renderers draw with it.
  return mv ? mv->getIntenalMapStatus() : ZMMapStatus();
}

// ---- conversions ----

CGPoint ZMKOverlayView::pointForMapPoint(ZMKMapPoint p) const {
  // With no delegate the conversion is the identity, using map units as points. With a delegate
  // whose map view is gone, the result is the origin.
  if (!geometryDelegate_) return CGPointMake(p.x, p.y);
  std::shared_ptr<ZMKBaseView> mv = geometryDelegate_->mapView();
  return mv ? mv->convertCoordinateToPoint(MapPointToCoordinate(p), this) : CGPointMake(0, 0);
}

ZMKMapPoint ZMKOverlayView::mapPointForPoint(CGPoint p) const {
  if (!geometryDelegate_) return ZMKMapPointMake(p.x, p.y);
  std::shared_ptr<ZMKBaseView> mv = geometryDelegate_->mapView();
  // If the map view is gone, the point is converted from the coordinate (0, 0).
  return CoordinateToMapPoint(mv ? mv->convertPointToCoordinate(p, this) : CLLocationCoordinate2D{0, 0});
}

ZMKMapRect ZMKOverlayView::mapRectForRect(const CGRect& r) const {
  // The same identity fallback applies: with no delegate the map rect copies the view rect's
  // numbers.
  if (!geometryDelegate_) return ZMKMapRectMake(r.origin.x, r.origin.y, r.size.width, r.size.height);
  std::shared_ptr<ZMKBaseView> mv = geometryDelegate_->mapView();
  return mv ? mv->convertRectToMapRect(r, this) : ZMKMapRect();
}

CGRect ZMKOverlayView::rectForMapRect(const ZMKMapRect& r) const {
  if (!geometryDelegate_) return CGRectMake(r.origin.x, r.origin.y, r.size.width, r.size.height);
  std::shared_ptr<ZMKBaseView> mv = geometryDelegate_->mapView();
  CGRect out = mv ? mv->convertMapRectToRect(r, this) : CGRect();
  // Finite rects get at least one point per side, so a tiny map rect still yields a non-empty
  // area. A non-finite origin passes through unchanged.
  if (std::isfinite(r.origin.x) && std::isfinite(r.origin.y)) {
    if (out.size.width == 0) out.size.width = 1;
    if (out.size.height == 0) out.size.height = 1;
  }
  return out;
}

void ZMKOverlayView::setNeedsDisplayInMapRect(const ZMKMapRect& rect) {
  const CGRect r = rectForMapRect(rect);
  // Only the size is used, so the dirty area always starts at the view's own origin.
  setNeedsDisplayInRect(CGRectMake(0, 0, r.size.width, r.size.height));
}

void ZMKOverlayView::drawRect(const CGRect& rect) {
  const ZMKMapRect mr = mapRectForRect(rect);
  // The level is taken as a whole number before scaling, so zoomScale is a power of two: level 16
  // gives 1/2^2 = 1/4.
  const int level = TruncInt(status().fLevel);
  const float zoomScale = Narrow(1.0 / std::pow(2.0, 18.0 - level));
  CGContextRef context = UIGraphicsGetCurrentContext();
  drawMapRect(mr, zoomScale, context.get());
}

// ---- stroke textures ----

void ZMKOverlayView::setStrokeTextureID(uint32_t name) {
  // Zero neither clears nor drops the current texture. An earlier texture is not dropped here
  // before being replaced.
  if (name == 0) return;
  strokeTextureID_ = name;
  // Records the owner so dropStrokeTexture can tell where the name may be deleted.
  strokeTextureContext_ = EAGLContext::currentContext();
  strokeTextureWithoutContext_ = !EAGLContext::currentContext();
}

void ZMKOverlayView::dropStrokeTexture() {
  if (strokeTextureID_ == 0) return;
  std::shared_ptr<EAGLContext> owner = strokeTextureContext_.lock();
  const std::shared_ptr<EAGLContext> current = EAGLContext::currentContext();
  // Made with no context current (a table without one): deleted likewise.
  const bool own = owner ? owner == current : (strokeTextureWithoutContext_ && !current);
  // The name is deleted now only in its owner's context, or when it was made without a context and
  // none is current. Otherwise it is parked for its owner. If the owner is gone, the name is
  // simply forgotten.
  if (own) {
    const GLuint name = strokeTextureID_;
    GL().DeleteTextures(1, &name);
  } else if (owner) {
    DroppedTextures().emplace_back(owner, strokeTextureID_);
  }
  // All three fields are cleared, so a second call returns at once.
  strokeTextureID_ = 0;
  strokeTextureContext_.reset();
  strokeTextureWithoutContext_ = false;
}

void ZMKOverlayView::DeleteDroppedTextures() {
  auto& dropped = DroppedTextures();
  if (dropped.empty()) return;
  const std::shared_ptr<EAGLContext> current = EAGLContext::currentContext();
  // Survivors are gathered into a fresh list and swapped in, instead of being erased while
  // iterating.
  std::vector<std::pair<std::weak_ptr<EAGLContext>, GLuint>> keep;
  for (const auto& entry : dropped) {
    std::shared_ptr<EAGLContext> owner = entry.first.lock();
    if (!owner) continue;  // the names went with the context
    if (owner == current) {
      GL().DeleteTextures(1, &entry.second);
    } else {
      keep.push_back(entry);
    }
  }
  dropped.swap(keep);
}

std::shared_ptr<UIImage> ZMKOverlayView::dashImage() {
  const std::string path = getMapBundleResourcePath("images/lineDashTexture.png");
  // An empty resource path gives nullptr, which loadStrokeTextureImage turns into 0.
  return path.empty() ? nullptr : UIImage::imageWithContentsOfFile(path);
}

uint32_t ZMKOverlayView::loadStrokeTextureImage(const std::shared_ptr<UIImage>& image) {
  // A texture made before is let go of, not leaked.
  dropStrokeTexture();
  // A null image returns 0 after the old texture has already been dropped, so passing nil clears
  // the stroke texture.
  if (!image || !image->CGImage()) return 0;
  const CGSize size = image->size();
  const int w = TruncInt(size.width), h = TruncInt(size.height);
  // For example, a 5000×10 image or a 0×0 image returns 0 with no texture.
  if (w <= 0 || h <= 0 || w > kMaxTextureSide || h > kMaxTextureSide) return 0;
  std::vector<uint8_t> pixels(size_t(w) * size_t(h) * 4, 0);
  // If the bitmap context cannot be made, the pixels stay zero (transparent) and the upload still
  // goes ahead.
  if (std::shared_ptr<CGContext> c =
          CGContext::createBitmap(pixels.data(), size_t(w), size_t(h), 8, size_t(w) * 4, kCGImageAlphaPremultipliedLast))
    c->drawImage(CGRectMake(0, 0, w, h), *image->CGImage());
  // GL ES 1.1 textures need power-of-two sides. A 100×30 image becomes 128×32.
  int w2 = 1, h2 = 1;
  while (w2 < w) w2 <<= 1;
  while (h2 < h) h2 <<= 1;
  // The padded size is stored even if texture creation fails below.
  strokeTextureWidth = w2;
  strokeTextureHeight = h2;
  if (w2 != w || h2 != h) {
    std::vector<uint8_t> padded(size_t(w2) * size_t(h2) * 4, 0);
    // Each row is copied to the top-left corner. The extra columns and rows stay transparent.
    for (int y = 0; y < h; ++y)
      std::memcpy(padded.data() + size_t(y) * size_t(w2) * 4, pixels.data() + size_t(y) * size_t(w) * 4, size_t(w) * 4);
    pixels.swap(padded);
  }
  // The drain loop below reads at most 16 pending errors, so a context that keeps reporting them
  // cannot hold it forever.
  GLDispatch& gl = GL();
  // Errors left by earlier drawing are not this texture's: the check below
  // is of the bind alone.
  for (int i = 0; i < 16 && gl.GetError() != GL_NO_ERROR; ++i) {
  }
  GLuint name = 0;
  gl.GenTextures(1, &name);
  gl.BindTexture(GL_TEXTURE_2D, name);
  // A bind error deletes the new name and stores 0, leaving the view with no stroke texture.
  if (gl.GetError() != GL_NO_ERROR) {
    if (name) gl.DeleteTextures(1, &name);
    name = 0;
  } else if (name) {
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Edges are clamped here. The dashed renderer switches both axes to repeat at draw time.
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w2, h2, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  }
  // The owner is recorded the same way as in setStrokeTextureID, and a 0 name is stored with it.
  strokeTextureID_ = name;
  strokeTextureContext_ = EAGLContext::currentContext();
  strokeTextureWithoutContext_ = !EAGLContext::currentContext();
  // Set on every load, so the dash period becomes the line width unless the caller clears it
  // afterwards, as renderStroke does.
  keepScale = true;
  return name;
}

// ---- renderers ----

void ZMKOverlayView::renderLines(const ZMKMapPoint* points, uint64_t count, const ZMKOptionalColor& strokeColor,
                                 double lineWidth, bool looped) {
  // A nil colour draws nothing, caps included.
  if (!strokeColor) return;
  const ZMMapStatus st = status();
  const std::vector<Vertex> v = CentreVertices(points, count, st, looped);
  // An open line of one point has no strip.
  if (v.size() < 2) return;
  const float s = LevelScale(st);
  // Converts the width to map units as points × screen scale × s. For example, 2 pt at scale 2 and
  // level 16 gives 2·2·4 = 16.
  const float width = Narrow(double(g_screenScale) * lineWidth * double(s));
  const std::vector<Vertex> strip = overlay_geometry::LineStrip(v, width);
  GLDispatch& gl = GL();
  PushFrame(st, s);
  gl.EnableClientState(GL_VERTEX_ARRAY);
  Blend(true);
  SetColour(*strokeColor);
  gl.VertexPointer(3, GL_FLOAT, 0, strip.data());
  gl.DrawArrays(GL_TRIANGLE_STRIP, 0, GLsizei(strip.size()));
  Blend(false);
  gl.DisableClientState(GL_VERTEX_ARRAY);
  gl.PopMatrix();
  gl.Color4f(1, 1, 1, 1);
  // Puts a round cap at each end, each placed using its neighbouring vertex. On a looped line both
  // caps sit on the first point.
  DrawCap(st, s, v.front(), v[1], width, *strokeColor);
  DrawCap(st, s, v.back(), v[v.size() - 2], width, *strokeColor);
}

void ZMKOverlayView::renderLines(const ZMKMapPoint* points, uint64_t count, const ZMKOptionalColor& strokeColor,
                                 double lineWidth, bool looped, bool lineDash) {
  // Without dashes, the solid renderer is used, which also draws caps. The dashed path draws no
  // caps.
  if (!lineDash) return renderLines(points, count, strokeColor, lineWidth, looped);
  if (!points || count == 0) return;
  const ZMMapStatus st = status();
  // Whole Mercator units, as offsets from the first point.
  std::vector<Merc> merc;
  merc.reserve(count + 1);
  for (uint64_t i = 0; i < count; ++i) merc.push_back(MercatorOf(points[i]));
  if (looped) merc.push_back(merc[0]);
  // A single unlooped point cannot form a segment.
  if (merc.size() < 2) return;
  // Offsets are measured from the first point, not the map centre, so texture coordinates stay
  // tied to the line as the map pans. The frame translation then adds the origin's offset from the
  // centre.
  const Merc origin = merc[0];
  std::vector<Vertex> offsets;
  offsets.reserve(merc.size());
  for (const Merc& m : merc) offsets.push_back(Vertex{Narrow(m.x - origin.x), Narrow(m.y - origin.y), 0});

  // The dash picture is loaded on first use, and loading sets keepScale.
  if (strokeTextureID_ == 0) loadStrokeTextureImage(dashImage());
  const float s = LevelScale(st);
  const float width = Narrow(double(g_screenScale) * lineWidth * double(s));
  // The dash period in map units is the line width when keepScale is set. Otherwise it is the
  // padded texture width times s; for example, a 64-pixel texture at level 16 repeats every 256
  // units.
  const float period = keepScale ? width : s * float(strokeTextureWidth);
  const overlay_geometry::TexturedLine line = overlay_geometry::TexturedLineTriangles(offsets, width, period);

  GLDispatch& gl = GL();
  gl.Enable(GL_TEXTURE_2D);
  gl.EnableClientState(GL_TEXTURE_COORD_ARRAY);
  gl.EnableClientState(GL_VERTEX_ARRAY);
  Blend(true);
  gl.BindTexture(GL_TEXTURE_2D, strokeTextureID_);
  // Repeat wrapping lets texture coordinates run past 1 along the line.
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  // A nil colour sets no tint and keeps the context's current colour, which the renderers here
  // reset to white.
  if (strokeColor) SetColour(*strokeColor);
  PushFrame(st, s, Narrow((origin.x - st.ptCenter.x) / s), Narrow((origin.y - st.ptCenter.y) / s), true);
  DrawSplit(line.vertices, &line.texCoords, line.indices);
  Blend(false);
  gl.DisableClientState(GL_VERTEX_ARRAY);
  gl.Disable(GL_TEXTURE_2D);
  gl.DisableClientState(GL_TEXTURE_COORD_ARRAY);
  gl.PopMatrix();
  gl.Color4f(1, 1, 1, 1);
}

void ZMKOverlayView::renderTexturedLines(const ZMKMapPoint* points, uint64_t count, double lineWidth,
                                         uint32_t textureID, bool looped) {
  // The name must be the one this view loaded. A zero or foreign name logs and draws nothing.
  if (textureID == 0 || textureID != strokeTextureID_) {
    SystemLog::Write("textureID无效");
    return;
  }
  // Drawn through the dashed path with no tint colour set.
  renderLines(points, count, std::nullopt, lineWidth, looped, true);
}

void ZMKOverlayView::renderRegion(const ZMKMapPoint* points, uint64_t count, const ZMKOptionalColor& fillColor,
                                  bool usingTriangleFan) {
  const ZMMapStatus st = status();
  const std::vector<Vertex> v = CentreVertices(points, count, st, false);
  if (!fillColor || v.empty()) return;
  const float s = LevelScale(st);
  GLDispatch& gl = GL();
  PushFrame(st, s);
  gl.EnableClientState(GL_VERTEX_ARRAY);
  Blend(true);
  gl.LineWidth(float(g_screenScale * 3));
  SetColour(*fillColor);
  gl.VertexPointer(3, GL_FLOAT, 0, v.data());
  if (usingTriangleFan)
    gl.DrawArrays(GL_TRIANGLE_FAN, 0, GLsizei(v.size()));
  else
    gl.DrawArrays(GL_TRIANGLES, 0, GLsizei(v.size() - v.size() % 3));
  Blend(false);
  gl.LineWidth(1);
  gl.DisableClientState(GL_VERTEX_ARRAY);
  gl.PopMatrix();
  gl.Color4f(1, 1, 1, 1);
}

void ZMKOverlayView::renderATRegion(const ZMKMapPoint* points, uint64_t count, const ZMKOptionalColor& fillColor,
                                    bool) {
  const ZMMapStatus st = status();
  // Tessellation turns the outline into indexed triangles. No indices means nothing is drawn.
  const overlay_geometry::Tessellation t = overlay_geometry::Tessellate(CentreVertices(points, count, st, false));
  if (!fillColor || t.indices.empty()) return;
  const float s = LevelScale(st);
  GLDispatch& gl = GL();
  PushFrame(st, s);
  gl.EnableClientState(GL_VERTEX_ARRAY);
  Blend(true);
  gl.LineWidth(float(g_screenScale * 3));
  SetColour(*fillColor);
  // Indices may exceed 16 bits for large polygons, so they are drawn in pieces.
  DrawSplit(t.vertices, nullptr, t.indices);
  Blend(false);
  gl.LineWidth(1);
  gl.DisableClientState(GL_VERTEX_ARRAY);
  gl.PopMatrix();
  gl.Color4f(1, 1, 1, 1);
}
