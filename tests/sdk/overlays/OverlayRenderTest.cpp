// The overlay renderers: strip and cap geometry on the CPU, the GL calls and
// state of each renderer on the recorder, and pixels on Mesa's GL ES 1.1.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/map/core/geometry/CoordSystems.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Settings.h"
#include "platform/graphics/CGContext.h"
#include "platform/ui/UIImage.h"
#include "sdk/overlays/OverlayGeometry.h"
#include "sdk/overlays/ZMKOverlayViews.h"
#include "tests/platform/gl/GLProbe.h"
#include "tests/support/GLRecorder.h"
#include "tests/support/TempDir.h"

namespace {

using overlay_geometry::Vertex;

// A map view that only answers its status: level 18 (one drawing unit per
// map unit), north up, centred on a point of Beijing.
class FakeMap : public ZMKBaseView {
 public:
  CGPoint convertCoordinateToPoint(CLLocationCoordinate2D, const UIView*) const override { return CGPointMake(0, 0); }
  CLLocationCoordinate2D convertPointToCoordinate(CGPoint, const UIView*) const override { return {0, 0}; }
  ZMKRegion convertRectToRegion(const CGRect&, const UIView*) const override { return ZMKRegion(); }
  ZMKMapRect convertRectToMapRect(const CGRect&, const UIView*) const override { return ZMKMapRect(); }
  // Only this conversion can be changed per test. The other conversions answer zeros.
  CGRect convertMapRectToRect(const ZMKMapRect& r, const UIView*) const override { return mapRectToRect(r); }
  // The status that renderers read: level 18 and the fixed centre.
  ZMMapStatus getIntenalMapStatus() const override { return status; }

  ZMMapStatus status = [] {
    ZMMapStatus s;
    s.fLevel = 18;
    s.ptCenter = ZMPoint{12958162, 4825907};
    return s;
  }();
  std::function<CGRect(const ZMKMapRect&)> mapRectToRect = [](const ZMKMapRect&) { return CGRect(); };
};

// The map point whose Mercator position is the centre plus (dx, dy).
ZMKMapPoint At(const FakeMap& m, double dx, double dy) {
  // x is offset by half the world width, and y is mirrored about half the world height, as the map
  // point convention requires.
  return ZMKMapPointMake(double(WorldHalfWidth()) + m.status.ptCenter.x + dx,
                         double(WorldHalfHeight()) - (m.status.ptCenter.y + dy));
}

std::shared_ptr<UIImage> Picture(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  PixelImage p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* px = p.at(x, y);
      px[0] = r, px[1] = g, px[2] = b, px[3] = 255;
    }
  return UIImage::imageWithCGImage(CGImage::fromPixels(p), 1);
}

class OverlayRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatformSettings s;
    s.dataRoot = dir.path();
    // Screen scale 2 doubles every width in pixels, as the line width checks below show.
    s.screenScale = 2;
    s.mapBundlePath = ZERVA_MAP_BUNDLE;
    Settings::Set(s);
    map = std::make_shared<FakeMap>();
  }
  // Restores the settings replaced in SetUp.
  void TearDown() override { Settings::Reload(); }
  template <class V>
  std::shared_ptr<V> Linked(std::shared_ptr<V> v) {
    // Links the view to the fake map so renderers get its status, and returns the same view for
    // chaining.
    v->setGeometryDelegate(map);
    return v;
  }
  TempDir dir;
  std::shared_ptr<FakeMap> map;
};

}  // namespace

TEST(OverlayGeometryTest, StraightJointGetsOneMitredPairAndSharpTurnsTwo) {
  const float w = 4, h = 2;
  // Width 4 gives a half width h of 2. Three collinear points give one pair each, so 6 vertices.
  const std::vector<Vertex> straight = overlay_geometry::LineStrip({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}}, w);
  ASSERT_EQ(straight.size(), 6u);
  // The pair at the middle point lies h to either side of it.
  EXPECT_NEAR(straight[2].x, 10, 1e-4);
  EXPECT_NEAR(std::fabs(straight[2].y), h, 1e-4);
  EXPECT_NEAR(straight[3].y, -straight[2].y, 1e-4);
  // The two sides of the strip stay apart: first and middle pairs alike.
  EXPECT_EQ(straight[0].y < 0, straight[2].y < 0);

  // 120 degrees: the line turns back sharply at (10, 0).
  const float a = float(60 * M_PI / 180);
  const std::vector<Vertex> sharp =
      overlay_geometry::LineStrip({{0, 0, 0}, {10, 0, 0}, {10 - 10 * std::cos(a), 10 * std::sin(a), 0}}, w);
  EXPECT_EQ(sharp.size(), 8u);
  // A right angle still gets one pair, at most h * sqrt(2) away.
  const std::vector<Vertex> right = overlay_geometry::LineStrip({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}, w);
  ASSERT_EQ(right.size(), 6u);
  // At 90 degrees the mitre reaches h / cos 45 = 2 * 1.414, about 2.83, so it stays a single pair.
  EXPECT_NEAR(std::hypot(right[2].x - 10, right[2].y), h * std::sqrt(2.0f), 1e-3);
  // Coinciding points: two pairs, nothing undefined.
  const std::vector<Vertex> same = overlay_geometry::LineStrip({{0, 0, 0}, {0, 0, 0}, {5, 0, 0}}, w);
  // A zero-length first segment also gives 8 vertices, and none of them may be infinite or NaN.
  EXPECT_EQ(same.size(), 8u);
  for (const Vertex& v : same) EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y));
  // A single point makes no strip.
  EXPECT_TRUE(overlay_geometry::LineStrip({{1, 1, 0}}, w).empty());
}

TEST(OverlayGeometryTest, RoundCapIsAHalfDiscFacingAway) {
  // Width 4 gives radius 2. The cap faces away from the neighbour at +x.
  const std::vector<Vertex> cap = overlay_geometry::RoundCap({0, 0, 0}, {10, 0, 0}, 4);
  // Between 180 and 182 vertices.
  EXPECT_GE(cap.size(), 180u);
  EXPECT_LE(cap.size(), 182u);
  for (const Vertex& v : cap) {
    EXPECT_NEAR(std::hypot(v.x, v.y), 2, 1e-4);
    // Every vertex lies on the side away from the neighbour, x <= 0.
    EXPECT_LE(v.x, 1e-4);  // away from the neighbour at +x
  }
}

TEST(OverlayGeometryTest, LongTexturedLinesSplitIntoDrawsOf16BitIndices) {
  const size_t n = 70000;
  std::vector<Vertex> p;
  // 70000 points alternating between x 0 and x 3 while climbing in y.
  for (size_t i = 0; i < n; ++i) p.push_back(Vertex{float(i % 2 ? 3 : 0), float(i), 0});
  const overlay_geometry::TexturedLine line = overlay_geometry::TexturedLineTriangles(p, 2, 8);
  // 4 * 70000 - 3 = 279997 vertices and 6 * (2 * 70000 - 3) = 839982 indices. That is far more
  // vertices than 16-bit indices can reach from one base.
  EXPECT_EQ(line.vertices.size(), 4 * n - 3);
  EXPECT_EQ(line.indices.size(), 6 * (2 * n - 3));
  const std::vector<overlay_geometry::IndexedDraw> draws = overlay_geometry::SplitTriangles(line.indices);
  ASSERT_GT(draws.size(), 1u);
  size_t covered = 0;
  uint32_t lastEnd = 0;
  for (const auto& d : draws) {
    // Each rebased index, added to its draw's base, must still name an existing vertex.
    for (uint16_t i : d.indices) ASSERT_LT(size_t(d.base) + i, line.vertices.size());
    covered += d.indices.size();
    // Each draw's base is at least the previous base minus 2.
    EXPECT_GE(d.base + 2, lastEnd);  // in order
    lastEnd = d.base;
  }
  EXPECT_EQ(covered, line.indices.size());  // every quad of the line is drawn
  // Rebased indices name the same vertices as the originals.
  size_t k = 0;
  for (const auto& d : draws)
    for (uint16_t i : d.indices) ASSERT_EQ(d.base + i, line.indices[k++]);
}

TEST(OverlayGeometryTest, ConcaveRingTessellatesToItsArea) {
  // A U: 30 x 30 with a 10 x 20 notch from the top.
  const std::vector<Vertex> u = {{0, 0, 0},   {30, 0, 0},  {30, 30, 0}, {20, 30, 0},
                                 {20, 10, 0}, {10, 10, 0}, {10, 30, 0}, {0, 30, 0}};
  const overlay_geometry::Tessellation t = overlay_geometry::Tessellate(u);
  double area = 0;
  for (size_t i = 0; i + 2 < t.indices.size(); i += 3) {
    const Vertex a = t.vertices[t.indices[i]], b = t.vertices[t.indices[i + 1]], c = t.vertices[t.indices[i + 2]];
    // Half the absolute cross product is each triangle's area. The sum equals 700 only if the
    // triangles cover the U without overlapping or filling the notch.
    area += std::fabs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) / 2;
  }
  EXPECT_NEAR(area, 900 - 200, 1e-2);
  // Two points enclose nothing, so no triangles.
  EXPECT_TRUE(overlay_geometry::Tessellate({{0, 0, 0}, {1, 1, 0}}).indices.empty());
}

TEST_F(OverlayRenderTest, RenderersLeaveTheStateOfTheirTable) {
  GLRecorder gl;
  ScopedGLDispatch use(&gl);
  const ZMKMapPoint line[3] = {At(*map, 0, 0), At(*map, 50, 0), At(*map, 50, 50)};
  auto view = Linked(std::make_shared<ZMKOverlayGLBasicView>());
  // Checked after each renderer: nothing left enabled, no client arrays, colour back to white,
  // modelview stack at depth 1 and the alpha blend function.
  auto check = [&](const char* what) {
    EXPECT_TRUE(gl.enabled.empty()) << what;
    EXPECT_TRUE(gl.clientStates.empty()) << what;
    EXPECT_EQ(std::vector<float>(gl.color, gl.color + 4), std::vector<float>({1, 1, 1, 1})) << what;
    EXPECT_EQ(gl.matrixDepth[0], 1) << what;
    EXPECT_EQ(gl.blendSrc, GLenum(GL_SRC_ALPHA)) << what;
    EXPECT_EQ(gl.blendDst, GLenum(GL_ONE_MINUS_SRC_ALPHA)) << what;
  };

  view->renderLines(line, 3, UIColor::redColor(), 2, false);
  // One strip for the body and one fan for each end cap.
  EXPECT_EQ(gl.Count("DrawArrays"), 3u);  // strip and two caps
  ASSERT_FALSE(gl.CallsOf("DrawArrays").empty());
  EXPECT_EQ(gl.CallsOf("DrawArrays")[0].args[0], GL_TRIANGLE_STRIP);
  EXPECT_EQ(gl.CallsOf("DrawArrays")[1].args[0], GL_TRIANGLE_FAN);
  check("plain line");

  gl.Clear();
  // No colour: nothing drawn. One open point: no strip and no caps.
  view->renderLines(line, 3, std::nullopt, 2, false);
  view->renderLines(line, 1, UIColor::redColor(), 2, false);  // one open point: no strip
  EXPECT_EQ(gl.Count("DrawArrays"), 0u);
  // A looped single point still draws three arrays.
  view->renderLines(line, 1, UIColor::redColor(), 2, true);   // looped: a half disc twice
  EXPECT_EQ(gl.Count("DrawArrays"), 3u);

  gl.Clear();
  // The sixth argument selects the textured path, drawn with indices.
  view->renderLines(line, 3, UIColor::redColor(), 2, false, true);
  EXPECT_EQ(gl.Count("DrawElements"), 1u);
  const GLuint texture = view->strokeTextureID();
  ASSERT_NE(texture, 0u);  // the dash picture, loaded on first use
  EXPECT_EQ(gl.textures[texture].params[GL_TEXTURE_WRAP_S], GL_REPEAT);
  EXPECT_EQ(gl.textures[texture].params[GL_TEXTURE_WRAP_T], GL_REPEAT);
  check("dashed line");

  gl.Clear();
  const ZMKMapPoint u[8] = {At(*map, 0, 0),   At(*map, 30, 0),  At(*map, 30, 30), At(*map, 20, 30),
                            At(*map, 20, 10), At(*map, 10, 10), At(*map, 10, 30), At(*map, 0, 30)};
  // The tessellated region is drawn with indexed triangles.
  view->renderATRegion(u, 8, UIColor::blueColor(), true);
  EXPECT_GE(gl.Count("DrawElements"), 1u);
  view->renderRegion(u, 8, UIColor::blueColor(), true);
  // The plain region is a single fan over the outline.
  ASSERT_EQ(gl.Count("DrawArrays"), 1u);
  EXPECT_EQ(gl.CallsOf("DrawArrays")[0].args[0], GL_TRIANGLE_FAN);
  const std::vector<GLRecorder::Call> widths = gl.CallsOf("LineWidth");
  ASSERT_EQ(widths.size(), 4u);
  // The outline width is 3 times the screen scale of 2. The last LineWidth call sets it back to 1.
  EXPECT_EQ(widths[0].args[0], 6);  // screen scale 2 x 3
  EXPECT_EQ(widths[3].args[0], 1);
  check("regions");

  gl.Clear();
  view->renderRegion(u, 8, std::nullopt, true);
  // Regions with no colour make no GL calls at all.
  view->renderATRegion(u, 8, std::nullopt, true);
  EXPECT_TRUE(gl.calls.empty());
}

TEST_F(OverlayRenderTest, StrokeTexturesArePowerOfTwoAndChecked) {
  GLRecorder gl;
  ScopedGLDispatch use(&gl);
  auto view = Linked(std::make_shared<ZMKOverlayGLBasicView>());
  // A 100 x 20 picture is padded up to the powers of two 128 x 32.
  const GLuint name = view->loadStrokeTextureImage(Picture(100, 20, 200, 10, 20));
  ASSERT_NE(name, 0u);
  EXPECT_TRUE(view->keepScale);
  EXPECT_EQ(view->strokeTextureWidth, 128);
  EXPECT_EQ(view->strokeTextureHeight, 32);
  const GLRecorder::Level& level = gl.textures[name].levels[0];
  ASSERT_EQ(level.width, 128);
  ASSERT_EQ(level.height, 32);
  // RGBA, 4 bytes per texel.
  ASSERT_EQ(level.data.size(), size_t(128 * 32 * 4));
  // The red byte of texel (x, y), rows 128 texels long.
  auto px = [&](int x, int y) { return level.data[size_t(y * 128 + x) * 4]; };
  EXPECT_EQ(px(0, 0), 200);    // the picture in the top-left corner
  EXPECT_EQ(px(99, 19), 200);
  EXPECT_EQ(px(100, 0), 0);    // the rest empty
  EXPECT_EQ(px(0, 20), 0);

  // A zero name is ignored; the loaded texture stays.
  view->setStrokeTextureID(0);
  EXPECT_EQ(view->strokeTextureID(), name);

  std::vector<std::string> lines;
  // Log lines are captured here, and the previous sink is put back after the draws.
  SystemLog::Sink previous = SystemLog::SetSink([&](const std::string& l) { lines.push_back(l); });
  const ZMKMapPoint line[2] = {At(*map, 0, 0), At(*map, 10, 0)};
  gl.Clear();
  // Name 0 and a name that was never loaded are both rejected before any GL call, each with one
  // log line.
  view->renderTexturedLines(line, 2, 2, 0, false);
  view->renderTexturedLines(line, 2, 2, name + 1, false);
  EXPECT_TRUE(gl.calls.empty());
  view->renderTexturedLines(line, 2, 2, name, false);
  EXPECT_EQ(gl.Count("DrawElements"), 1u);
  SystemLog::SetSink(previous);
  EXPECT_EQ(lines, std::vector<std::string>({"textureID无效", "textureID无效"}));

  // A null picture gives 0 and deletes the texture that was held.
  EXPECT_EQ(view->loadStrokeTextureImage(nullptr), 0u);
  EXPECT_EQ(view->strokeTextureID(), 0u);
  EXPECT_TRUE(gl.deletedTextures.count(name));

  // An error left by earlier drawing is not the new texture's.
  gl.errors.push_back(GL_INVALID_ENUM);
  EXPECT_NE(view->loadStrokeTextureImage(Picture(4, 4, 1, 2, 3)), 0u);
  // No name to be had: no texture, nothing uploaded.
  gl.genFailures = 1;
  gl.Clear();
  EXPECT_EQ(view->loadStrokeTextureImage(Picture(4, 4, 1, 2, 3)), 0u);
  EXPECT_EQ(gl.Count("TexImage2D"), 0u);
}

TEST_F(OverlayRenderTest, PolylineViewDashesThenKeepsItsTextureUntinted) {
  GLRecorder gl;
  ScopedGLDispatch use(&gl);
  const ZMKMapPoint pts[2] = {At(*map, 0, 0), At(*map, 40, 0)};
  auto line = ZMKPolyline::polylineWithPoints(pts, 2);
  // A view refuses an overlay of the wrong class: a polyline view for a polygon, or a circle view
  // for a polyline.
  EXPECT_EQ(ZMKPolylineView::initWithOverlay(ZMKPolygon::polygonWithPoints(pts, 2)), nullptr);
  EXPECT_EQ(ZMKCircleView::initWithOverlay(line), nullptr);
  auto view = Linked(ZMKPolylineView::initWithOverlay(line));
  ASSERT_NE(view, nullptr);
  view->strokeColor = UIColor::redColor();
  view->lineWidth = 3;
  view->lineDash = true;
  view->glRender();
  EXPECT_NE(view->strokeTextureID(), 0u);
  EXPECT_FALSE(view->keepScale);  // one dash per texture width in pixels
  // One textured draw and one texture created for the dash.
  EXPECT_EQ(gl.Count("DrawElements"), 1u);
  EXPECT_EQ(gl.Count("GenTextures"), 1u);

  gl.Clear();
  view->lineDash = false;
  // With dashing off, the kept texture is still drawn. The only colour call resets to white, so
  // the stroke is not tinted.
  view->glRender();
  EXPECT_EQ(gl.Count("DrawElements"), 1u);  // still textured
  EXPECT_EQ(gl.Count("Color4f"), 1u);       // only back to white: untinted
  EXPECT_EQ(gl.Count("GenTextures"), 0u);
}

TEST_F(OverlayRenderTest, PathViewFramesReachLineWidthBeyond) {
  auto view = std::make_shared<ZMKOverlayPathView>();
  view->lineWidth = 2;
  // lineWidth 2 widens the bounds by 2 on each side: a 100 x 50 frame gives origin (-2, -2) and
  // size 104 x 54.
  view->setFrame(CGRectMake(10, 10, 100, 50));
  const CGRect b = view->bounds();
  EXPECT_EQ(b.origin.x, -2);
  EXPECT_EQ(b.origin.y, -2);
  EXPECT_EQ(b.size.width, 104);
  EXPECT_EQ(b.size.height, 54);
  // A non-null rect of no size converts to at least 1 x 1.
  view->setGeometryDelegate(map);
  // A non-null rect of zero size converts to at least 1 wide. The null rect converts to 0.
  EXPECT_EQ(view->rectForMapRect(ZMKMapRectMake(5, 5, 0, 0)).size.width, 1);
  EXPECT_EQ(view->rectForMapRect(NullMapRect).size.width, 0);
  map.reset();  // the map view gone: zero answers
  // With the map released the conversion has nothing to answer with, and the 1 x 1 minimum still
  // applies.
  EXPECT_EQ(view->rectForMapRect(ZMKMapRectMake(5, 5, 9, 9)).size.height, 1);
}

// ---- pixels ----

namespace {

// A 200 x 200 frame on Mesa whose centre is the fake map's centre, one
// pixel per map unit, north up.
class Canvas {
 public:
  Canvas() {
    // Mesa's GL ES 1.1. A null ctx means no context could be made; each pixel test asserts ctx and
    // prints the error.
    ctx = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES1);
    if (!ctx) return;
    EAGLContext::setCurrentContext(ctx);
    layer = std::make_shared<CAEAGLLayer>();
    layer->setBounds(CGRectMake(0, 0, 200, 200));
    fb.create(*ctx, layer);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The 200 x 200 framebuffer spans -100..100 in both axes, so one map unit at level 18 is one
    // pixel and the centre is pixel 100.
    glOrthof(-100, 100, -100, 100, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
  }
  ~Canvas() {
    // Nothing to tear down when the context was never made.
    if (!ctx) return;
    fb.destroy();
    EAGLContext::setCurrentContext(nullptr);
  }
  // Top row first.
  PixelImage Read() {
    PixelImage img(200, 200);
    std::vector<uint8_t> raw(200 * 200 * 4);
    glReadPixels(0, 0, 200, 200, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
    for (int y = 0; y < 200; ++y)
      std::memcpy(img.at(0, y), raw.data() + size_t(199 - y) * 800, 800);
    return img;
  }
  // The pixel at map offset (dx, dy) from the centre.
  static std::vector<int> At(const PixelImage& img, int dx, int dy) {
    // With top-first rows, dy = 0 reads row 99, the pixel just above the horizontal centre line.
    const uint8_t* p = img.at(100 + dx, 99 - dy);
    return {p[0], p[1], p[2]};
  }
  std::shared_ptr<EAGLContext> ctx;
  std::shared_ptr<CAEAGLLayer> layer;
  ViewFramebuffer fb;
};

const std::vector<int> kWhite = {255, 255, 255}, kRed = {255, 0, 0};

}  // namespace

TEST_F(OverlayRenderTest, ARedLineColoursOnlyItsBand) {
  Canvas canvas;
  ASSERT_TRUE(canvas.ctx) << EAGLContext::lastError();
  auto view = Linked(std::make_shared<ZMKOverlayGLBasicView>());
  // 4 points wide at scale 2: an 8-pixel band along y = 0 from x -60 to 60.
  const ZMKMapPoint line[2] = {At(*map, -60, 0), At(*map, 60, 0)};
  view->renderLines(line, 2, UIColor::redColor(), 4, false);
  const PixelImage img = canvas.Read();
  for (int x : {-50, 0, 50}) {
    EXPECT_EQ(Canvas::At(img, x, 0), kRed) << x;
    EXPECT_EQ(Canvas::At(img, x, 3), kRed) << x;
    EXPECT_EQ(Canvas::At(img, x, -3), kRed) << x;
    EXPECT_EQ(Canvas::At(img, x, 7), kWhite) << x;
    EXPECT_EQ(Canvas::At(img, x, -7), kWhite) << x;
  }
  // The round cap has radius 4 pixels past the end at -60, so -62 is inside it and -67 is outside.
  EXPECT_EQ(Canvas::At(img, -62, 0), kRed);   // the round cap
  EXPECT_EQ(Canvas::At(img, -67, 0), kWhite);
  EXPECT_EQ(Canvas::At(img, 0, 40), kWhite);
}

TEST_F(OverlayRenderTest, AConcavePolygonKeepsItsNotchEmpty) {
  Canvas canvas;
  ASSERT_TRUE(canvas.ctx) << EAGLContext::lastError();
  // A 120 x 120 square with a notch 40 wide, cut from the top edge down to y -20.
  auto polygon = ZMKPolygon::polygonWithPoints(
      std::vector<ZMKMapPoint>{At(*map, -60, -60), At(*map, 60, -60), At(*map, 60, 60), At(*map, 20, 60),
                               At(*map, 20, -20), At(*map, -20, -20), At(*map, -20, 60), At(*map, -60, 60)}
          .data(),
      8);
  auto view = Linked(ZMKPolygonView::initWithPolygon(polygon));
  view->fillColor = UIColor::blueColor();
  view->glRender();  // no stroke colour: fill only
  const PixelImage img = canvas.Read();
  const std::vector<int> blue = {0, 0, 255};
  // The two arms and the base are blue. Points inside the notch stay white, as does a point
  // outside the square.
  for (auto [x, y] : {std::pair{-40, 0}, {40, 40}, {0, -40}, {-40, 50}}) EXPECT_EQ(Canvas::At(img, x, y), blue) << x << "," << y;
  for (auto [x, y] : {std::pair{0, 0}, {0, 40}, {-10, 55}}) EXPECT_EQ(Canvas::At(img, x, y), kWhite) << x << "," << y;
  EXPECT_EQ(Canvas::At(img, -80, 0), kWhite);
}

TEST_F(OverlayRenderTest, ALongDashedLineIsDrawnToItsFarEnd) {
  Canvas canvas;
  ASSERT_TRUE(canvas.ctx) << EAGLContext::lastError();
  GLRecorder gl(true);
  ScopedGLDispatch use(&gl);
  // 70000 points zig-zagging up a column; the far end turns right at the top.
  std::vector<ZMKMapPoint> pts;
  // 69999 points run up x = -80 from y -90 to 60, and the last point is (80, 60), so the final
  // segment runs horizontally along y = 60.
  for (int i = 0; i < 69999; ++i) pts.push_back(At(*map, -80, -90 + 150.0 * i / 69998));
  pts.push_back(At(*map, 80, 60));
  auto view = Linked(std::make_shared<ZMKOverlayGLBasicView>());
  view->loadStrokeTextureImage(Picture(8, 8, 255, 0, 0));
  gl.Clear();
  // No colour is given, yet the textured path still draws with the loaded red picture.
  view->renderLines(pts.data(), pts.size(), std::nullopt, 4, false, true);
  size_t indices = 0;
  for (const GLRecorder::Call& c : gl.CallsOf("DrawElements")) {
    // Every draw uses 16-bit indices, and together they cover 6 * (2 * 70000 - 3) = 839982
    // indices.
    EXPECT_EQ(c.args[2], GL_UNSIGNED_SHORT);
    indices += size_t(c.args[1]);
  }
  EXPECT_GT(gl.Count("DrawElements"), 1u);
  EXPECT_EQ(indices, 6 * (2 * pts.size() - 3));
  const PixelImage img = canvas.Read();
  // (40, 60) lies on the final segment's band, which is drawn only if the last split draw reaches
  // the end. A point 10 above it stays white.
  EXPECT_EQ(Canvas::At(img, 40, 60), kRed);  // the last segment's band
  EXPECT_EQ(Canvas::At(img, 40, 70), kWhite);
}

TEST_F(OverlayRenderTest, ADashedLineShowsGaps) {
  Canvas canvas;
  ASSERT_TRUE(canvas.ctx) << EAGLContext::lastError();
  const ZMKMapPoint pts[2] = {At(*map, -80, 0), At(*map, 80, 0)};
  auto view = Linked(ZMKPolylineView::initWithPolyline(ZMKPolyline::polylineWithPoints(pts, 2)));
  view->strokeColor = UIColor::redColor();
  view->lineWidth = 4;
  view->lineDash = true;
  view->glRender();
  ASSERT_NE(view->strokeTextureID(), 0u);
  const PixelImage img = canvas.Read();
  int red = 0, other = 0;
  std::string row;
  // Scans 141 pixels along the line. Dashes need more than 20 red and more than 20 other, and the
  // row string shows the pattern when the check fails.
  for (int x = -70; x <= 70; ++x) {
    const bool isRed = Canvas::At(img, x, 0) == kRed;
    (isRed ? red : other)++;
    row += isRed ? 'r' : '.';
  }
  EXPECT_GT(red, 20) << row;
  EXPECT_GT(other, 20) << row;
}
