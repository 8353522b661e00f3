// The base-map layer's frame against the GL recorder: pass order and GL
// state, buffers and textures, the building rise on the test clock, and the
// exchange with the data side. The layer's data object is filled by hand
// with holders of small draw objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/map/core/MapCamera.h"
#include "engine/map/core/VMapControl.h"
#include "engine/map/layers/GridLayer.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vsi/VGlobal.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "tests/engine/map/layers/GridTestSupport.h"
#include "tests/support/GLRecorder.h"

using namespace grid_test;

namespace {

// Map centre of every Status; Tile(dx) puts its lower left corner dx * 256 units right of it.
constexpr double kCx = 12958162, kCy = 4825907;
// Draw colours the Recorder matches to tell the passes apart; kGround is what GroundStyle returns
// for modes 0 to 3.
const float kCasing[4] = {0.2f, 0.2f, 0.8f, 1};
const float kFill[4] = {1, 0.8f, 0.3f, 1};
const float kArea[4] = {0.6f, 0.8f, 0.9f, 1};
const float kGround[4] = {0.95f, 0.94f, 0.92f, 1};

// Records the render requests a layer sends its owner.
class RecordingControl : public CVMapControl {
 public:
  // Stores each request under the mutex that Asked also takes, and always returns 1.
  int OnRenderRequest(unsigned int id, int code, unsigned long) override {
    std::lock_guard<std::mutex> lock(mutex);
    requests.push_back({id, code});
    return 1;
  }
  bool Asked(unsigned int id, int code) {
    std::lock_guard<std::mutex> lock(mutex);
    return std::find(requests.begin(), requests.end(), std::pair<unsigned int, int>{id, code}) != requests.end();
  }
  std::mutex mutex;
  std::vector<std::pair<unsigned int, int>> requests;
};

// Background colours of the style modes 0 to 3; none above.
class GroundStyle : public TableStyle {
 public:
  void GetBackgroundColor(int mode, float out[4]) override {
    // Any other mode gets all four components 0, alpha included; the ground tests expect no ground
    // draw then.
    for (int k = 0; k < 4; ++k) out[k] = mode >= 0 && mode <= 3 ? kGround[k] : 0;
  }
};

// The recorder, also keeping the texture coordinates of each DrawArrays
// (client arrays only) and the current colour of every draw call.
class Recorder : public GLRecorder {
 public:
  void TexCoordPointer(GLint size, GLenum type, GLsizei stride, const void* pointer) override {
    coords_ = static_cast<const float*>(pointer);
    GLRecorder::TexCoordPointer(size, type, stride, pointer);
  }
  void DrawArrays(GLenum mode, GLint first, GLsizei count) override {
    GLRecorder::DrawArrays(mode, first, count);
    draws.push_back({"A", mode, count, {color[0], color[1], color[2], color[3]}, {}});
    // Coordinates are copied only for four-vertex fans fed from client arrays, because with an
    // array buffer bound the pointer is an offset into that buffer rather than memory to read.
    // Eight floats are four vertices of two coordinates.
    if (coords_ && mode == GL_TRIANGLE_FAN && count == 4 && clientStates.count(GL_TEXTURE_COORD_ARRAY) &&
        boundArrayBuffer == 0)
      draws.back().coords.assign(coords_, coords_ + 8);
  }
  void DrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices) override {
    GLRecorder::DrawElements(mode, count, type, indices);
    draws.push_back({"E", mode, count, {color[0], color[1], color[2], color[3]}, {}});
  }
  struct Draw {
    std::string kind;
    GLenum mode;
    GLsizei count;
    std::vector<float> colour;
    std::vector<float> coords;
  };
  std::vector<Draw> draws;
  int DrawsIn(const float c[4]) const {
    int n = 0;
    for (const Draw& d : draws) n += d.colour == std::vector<float>{c[0], c[1], c[2], c[3]};
    return n;
  }

 private:
  const float* coords_ = nullptr;
};

template <typename T>
void Fill(_zerva_vi::CVArray<T>& a, int n, T v = T()) {
  a.SetSize(n);
  for (int i = 0; i < n; ++i) a[i] = v;
}

// A draw key of colour c over count indices from start; only the line item in Road sets a width.
tagDrawKey Item(const float c[4], uint32_t start, uint32_t count, float width = 0) {
  tagDrawKey k;
  std::copy(c, c + 4, k.color);
  k.start = start;
  k.count = count;
  k.width = width;
  return k;
}

class GridLayerDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // VosGlobalInit runs before the layer is made and main-loop tasks queued by earlier tests are
    // dropped; the layer then gets this fixture's owner, style and camera, and the camera a 256 by
    // 256 viewport.
    _zerva_vi::VosGlobalInit();
    RunLoop::Main().DiscardAll();
    layer = std::make_unique<CGridLayer>();
    layer->SetOwner(&owner);
    layer->SetStyleEngine(&style);
    layer->SetCamera(&camera);
    camera.SetViewport(256, 256);
  }
  void TearDown() override {
    // The layer goes first, then the main loop runs until nothing is pending, so no task queued
    // during the test is left for the next one.
    layer.reset();
    while (RunLoop::Main().RunPending() > 0) {
    }
  }

  CMapStatus Status(float level) const {
    // The map round is a square 200000 units across around the centre, far wider than any tile
    // used here.
    CMapStatus s;
    s.fLevel = level;
    s.ptCenter = {kCx, kCy};
    const int r = 100000;
    s.mapRound.lb = {int(kCx) - r, int(kCy) - r};
    s.mapRound.lt = {int(kCx) - r, int(kCy) + r};
    s.mapRound.rt = {int(kCx) + r, int(kCy) + r};
    s.mapRound.rb = {int(kCx) + r, int(kCy) - r};
    s.winRound = _zerva_vi::CVRect(0, 0, 256, 256);
    return s;
  }
  // A tile of 256 map units with its lower left corner dx tiles right of
  // the centre, coordinate level 20, requested at 18.
  static CZVDBID Tile(int dx, uint32_t type = 1) {
    CZVDBID id;
    id.m_nDataType = type;
    id.m_nCoordLevel = 20;
    id.m_nReqLevel = 18;
    id.m_nLevel = 18;
    id.m_nViewLevel = 18;
    // Tile(1) starts where Tile(0) ends, so neighbouring tiles abut.
    const int left = int(kCx) + 256 * dx, bottom = int(kCy);
    id.m_rcBound = _zerva_vi::CVRect(left, bottom + 256, left + 256, bottom);
    return id;
  }
  GridDrawObj* NewObj(int type) {
    // The layer is set as the owner the object registers its buffers and textures with.
    GridDrawObj* o = _zerva_vi::VNew<GridDrawObj>();
    o->m_owner = layer.get();
    o->m_type = type;
    return o;
  }
  GridDrawObj* Road(const CZVDBID& id, int index) {
    // Type 4: one line item over four short-vertex indices, plus road geometry of 8 vertices, 16
    // texture coordinates and 12 indices with one casing and one fill item; the keys name the
    // buffers the layer makes for them.
    GridDrawObj* o = NewObj(4);
    o->SetBufferKeys(id, index);
    Fill(o->m_vertices, 4, _zerva_vi::_VPointS3{1, 2, 0});
    Fill(o->m_indices, 4, static_cast<unsigned short>(0));
    o->m_lineItems.Add(Item(kArea, 0, 4, 1));
    Fill(o->m_roadVertices, 8, _zerva_vi::_VPointF3{1, 2, 0});
    Fill(o->m_roadTexCoords, 16, 0.5f);
    Fill(o->m_roadIndices, 12, static_cast<unsigned short>(0));
    o->m_roadCasingItems.Add(Item(kCasing, 0, 8));
    o->m_roadFillItems.Add(Item(kFill, 0, 8));
    return o;
  }
  GridDrawObj* Area(const CZVDBID& id, int index) {
    GridDrawObj* o = NewObj(7);
    o->SetBufferKeys(id, index);
    Fill(o->m_vertices, 3, _zerva_vi::_VPointS3{0, 0, 0});
    Fill(o->m_indices, 3, static_cast<unsigned short>(0));
    o->m_regionItems.Add(Item(kArea, 0, 3));
    return o;
  }
  // Walls, roofs and outlines of the given counts.
  GridDrawObj* Buildings(uint32_t walls, uint32_t roofs, uint32_t outlines) {
    // Type 8, with items for walls, roofs and outlines in that order; there are at least six wall
    // vertices with one colour each, and indices enough for the larger of roofs and outlines.
    GridDrawObj* o = NewObj(8);
    Fill(o->m_wallVertices, int(std::max(walls, 6u)), _zerva_vi::_VPointS3{0, 0, 10});
    Fill(o->m_wallColors, o->m_wallVertices.GetSize(), 0xFFC0C0C0u);
    Fill(o->m_vertices, 10, _zerva_vi::_VPointS3{0, 0, 10});
    Fill(o->m_indices, int(std::max(roofs, outlines)), static_cast<unsigned short>(0));
    o->m_buildingItems.Add(Item(kArea, 0, walls));
    o->m_buildingItems.Add(Item(kArea, 0, roofs));
    o->m_buildingItems.Add(Item(kArea, 0, outlines));
    return o;
  }
  GridDrawObj* Images(const CZVDBID& id, int count) {
    GridDrawObj* o = NewObj(9);
    for (int i = 0; i < count; ++i) {
      tagGridImage* image = _zerva_vi::VNew<tagGridImage>();
      // A 4 by 4 image of 32 bits is 64 bytes; its texture is registered with the layer under
      // img_<left>_<i> before the object holds it.
      image->width = image->height = image->texWidth = image->texHeight = 4;
      image->bitsPerPixel = 32;
      image->pixels = static_cast<unsigned char*>(_zerva_vi::CVMem::Allocate(64, __FILE__, __LINE__));
      std::fill(image->pixels, image->pixels + 64, 0x80);
      image->textureKey.Format(u"img_%d_%d", id.m_rcBound.left, i);
      const tagTextureSize size{4, 4, 4, 4};
      layer->AddTexture(image->textureKey, &size);
      o->m_images.Add(image);
    }
    return o;
  }
  // A holder of these draw objects listed by the current data (or as a
  // substitute).
  GridDrawLayerMan* List(const CZVDBID& id, std::vector<GridDrawObj*> objs, bool substitute = false) {
    auto* h = _zerva_vi::VNew<GridDrawLayerMan>();
    h->m_id = id;
    h->m_alpha = 1;
    for (GridDrawObj* o : objs) h->m_drawObjs.Add(o);
    // The holder goes into the layer's cache and into data slot 0, among either the tiles or the
    // substitutes; the slot's draw object count is raised to the longest list given so far.
    layer->AddToCache(h);
    CGridData* data = layer->GetDataSlot(0);
    (substitute ? data->m_substitutes : data->m_tiles).Add(h);
    data->m_drawObjCount = std::max(data->m_drawObjCount, int32_t(objs.size()));
    return h;
  }
  void Missing(const CZVDBID& id) { layer->GetDataSlot(0)->m_missing.Add(id); }

  int Draw(float level) {
    CMapStatus s = Status(level);
    // Returns the layer's result: 1 when a busy exchange asks for another frame, 0 for a hidden
    // layer.
    return layer->Draw(s, 0);
  }
  // Depth runs and colour runs of the last frames.
  size_t DepthRuns() const {
    // Each depth-only building run turns all colour writes off, so ColorMask(0, 0, 0, 0) calls
    // count depth runs, while colour runs are counted by their DepthFunc calls.
    size_t n = 0;
    for (const auto& c : gl.CallsOf("ColorMask")) n += c.args == std::vector<double>{0, 0, 0, 0};
    return n;
  }
  size_t ColourRuns() const { return gl.Count("DepthFunc"); }
  // z factors of the building passes (z scale / x scale), in call order.
  std::vector<float> ZFactors() const {
    // With equal x and z scales the factor is written as 1 directly, so scales of 0 give 1 rather
    // than 0 / 0.
    std::vector<float> out;
    for (const auto& c : gl.CallsOf("Scalef"))
      if (c.args[2] != c.args[0]) out.push_back(float(c.args[2] / c.args[0]));
      else out.push_back(1.0f);
    return out;
  }

  // Members are destroyed in reverse order: the layer, if TearDown has not reset it already, goes
  // before the camera, style and owner it points to, and the dispatch scope ends before the
  // recorder it routes GL calls to.
  Recorder gl;
  ScopedGLDispatch use{&gl};
  RecordingControl owner;
  GroundStyle style;
  CMapCamera camera;
  std::unique_ptr<CGridLayer> layer;
};

TEST_F(GridLayerDrawTest, CasingsOfEveryTileComeBeforeAnyFillOfTheSameIndex) {
  const CZVDBID a = Tile(0), b = Tile(1);
  std::vector<GridDrawObj*> roads;
  GridDrawObj* ra = Road(a, 0);
  GridDrawObj* rb = Road(b, 0);
  List(a, {ra, Area(a, 1)});
  List(b, {rb, Area(b, 1)});
  // The second frame runs on the buffers the first one made and must draw in the same order.
  for (int frame = 0; frame < 2; ++frame) {
    gl.draws.clear();
    Draw(18);
    std::vector<std::string> order;
    for (const auto& d : gl.draws) {
      const std::vector<float> c = d.colour;
      if (c == std::vector<float>(kCasing, kCasing + 4)) order.push_back("casing");
      else if (c == std::vector<float>(kFill, kFill + 4)) order.push_back("fill");
      else if (c == std::vector<float>(kArea, kArea + 4)) order.push_back(d.mode == GL_LINES ? "line" : "area");
      else order.push_back("ground");
    }
    // Traced: each tile's index 0 draws ground, its line item and its casing; the fills of both
    // tiles come only after every casing, then the areas of index 1.
    EXPECT_EQ(order, (std::vector<std::string>{"ground", "line", "casing", "ground", "line", "casing", "fill", "fill",
                                               "area", "area"}))
        << "frame " << frame;
    EXPECT_EQ(ra->m_roadPassState, 21);
    EXPECT_EQ(rb->m_roadPassState, 21);
  }
}

TEST_F(GridLayerDrawTest, BuildingPassesFollowTheRoundedLevelSceneAndCulling) {
  List(Tile(0), {Buildings(6, 3, 2)});
  struct Case {
    float level;
    int scene;
    size_t depth, colour, culls;
  } cases[] = {
      {17.49f, 1, 0, 0, 0},  // rounds to 17, below the tiles' level 18
      {17.5f, 1, 1, 1, 2},   // rounds to 18: depth run; colour run culls (L <= 18)
      {18.5f, 1, 1, 1, 1},   // colour run without culling
      {18.5f, 2, 0, 0, 0},   // scenes 2 and 3 draw no buildings
      {18.5f, 3, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Each case sets the scene and clears the recorder, so every count is for one frame.
    layer->SetMapMode(c.scene);
    gl.Clear();
    Draw(c.level);
    EXPECT_EQ(DepthRuns(), c.depth) << c.level << " scene " << c.scene;
    EXPECT_EQ(ColourRuns(), c.colour) << c.level << " scene " << c.scene;
    size_t culls = 0;
    // At 17.5 both the depth and the colour run enable culling, at 18.5 only the depth run does.
    for (const auto& call : gl.CallsOf("Enable")) culls += call.args[0] == GL_CULL_FACE;
    EXPECT_EQ(culls, c.culls) << c.level << " scene " << c.scene;
  }
}

TEST_F(GridLayerDrawTest, BuildingItemsAreDrawnInChunksOf30000) {
  List(Tile(0), {Buildings(70000, 30000, 70000)});
  Draw(18);
  std::vector<GLsizei> walls, roofs, outlines;
  for (const auto& d : gl.draws) {
    if (d.kind == "A" && d.mode == GL_TRIANGLES) walls.push_back(d.count);
    if (d.kind == "E" && d.mode == GL_TRIANGLES) roofs.push_back(d.count);
    if (d.kind == "E" && d.mode == GL_LINES) outlines.push_back(d.count);
  }
  // Depth run, then colour run.
  const std::vector<GLsizei> cut = {30000, 30000, 10000, 30000, 30000, 10000};
  EXPECT_EQ(walls, cut);
  EXPECT_EQ(roofs, (std::vector<GLsizei>{30000, 30000}));
  EXPECT_EQ(outlines, cut);
}

TEST_F(GridLayerDrawTest, BuildingObjectsTooLargeForShortIndicesAreSkipped) {
  GridDrawObj* big = Buildings(6, 3, 3);
  // The only change from a drawable object is 65535 vertices instead of 10.
  Fill(big->m_vertices, 65535, _zerva_vi::_VPointS3{0, 0, 0});
  List(Tile(0), {big});
  Draw(18);
  EXPECT_EQ(DepthRuns() + ColourRuns(), 0u);
  EXPECT_EQ(gl.Count("DrawElements"), 0u);
}

TEST_F(GridLayerDrawTest, BuildingsRiseOnTheClockAndLieFlatWhileSwitchedOff) {
  ManualClock clock;
  // ScopedClock makes the manual clock the one the layer reads, so the rise moves only with
  // Advance.
  ScopedClock useClock(clock);
  owner.SetShowBuildings(1);
  List(Tile(0), {Buildings(6, 3, 3)});
  auto frame = [&] {
    gl.Clear();
    Draw(18);
    return ZFactors();
  };
  // Depth run, then colour run (with the fraction the depth run set).
  auto first = frame();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_FLOAT_EQ(first[0], 0.4f);
  // 300 ms later the rise is complete and the factor is 1.
  clock.Advance(std::chrono::milliseconds(300));
  auto second = frame();
  ASSERT_EQ(second.size(), 2u);
  EXPECT_FLOAT_EQ(second[0], 1.0f);
  owner.SetShowBuildings(0);
  // With buildings off the next frame has no depth run and a single Scalef, and the frame after it
  // lies flat with factor 0.
  auto off = frame();
  EXPECT_EQ(DepthRuns(), 0u);
  ASSERT_EQ(off.size(), 1u);
  auto flat = frame();
  ASSERT_EQ(flat.size(), 1u);
  EXPECT_FLOAT_EQ(flat[0], 0.0f);
  owner.SetShowBuildings(1);
  // Switched back on, the rise starts over at 0.4 though the clock has not moved.
  auto again = frame();
  ASSERT_EQ(again.size(), 2u);
  EXPECT_FLOAT_EQ(again[0], 0.4f);
}

TEST_F(GridLayerDrawTest, ImagesAreUploadedOnceAndMaskedInSceneThree) {
  const CZVDBID a = Tile(0);
  GridDrawObj* images = Images(a, 2);
  List(a, {images});
  layer->SetMapMode(3);
  Draw(18);
  // Two textures, each uploaded once; the pixels live on in them.
  EXPECT_EQ(gl.Count("TexImage2D"), 2u);
  std::vector<double> bound;
  // BindTexture's second argument is the texture name; 0 unbinds and is left out, and repeats are
  // counted once.
  for (const auto& c : gl.CallsOf("BindTexture"))
    if (c.args[1] != 0 && std::find(bound.begin(), bound.end(), c.args[1]) == bound.end()) bound.push_back(c.args[1]);
  EXPECT_EQ(bound.size(), 2u);
  // Each image's pixel pointer is set to null after its upload, leaving the picture in the
  // texture.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(images->m_images[i]->pixels, nullptr);
  // A mask quad in the default colour after each image.
  std::vector<std::string> fans;
  for (const auto& d : gl.draws)
    if (d.mode == GL_TRIANGLE_FAN)
      fans.push_back(d.colour == std::vector<float>{0, 0, 0, 0.8f} ? "mask" : "image");
  EXPECT_EQ(fans, (std::vector<std::string>{"image", "mask", "image", "mask"}));
  gl.Clear();
  Draw(18);
  EXPECT_EQ(gl.Count("TexImage2D"), 0u);
}

TEST_F(GridLayerDrawTest, SatelliteWithoutVectorOverDrawsImagesAndTheGridOfMissingImageryOnly) {
  layer->ShowSatellite(1, 0);
  // Type 256 tiles are imagery and type 1 vector; the vector tile's road and area and the missing
  // vector tile draw nothing, while the missing imagery tile gets its grid fan and the image its
  // quad.
  const CZVDBID sat = Tile(0, 256), vec = Tile(1, 1);
  List(sat, {Images(sat, 1)});
  List(vec, {Road(vec, 0), Area(vec, 1)});
  Missing(Tile(2, 256));
  Missing(Tile(3, 1));
  gl.draws.clear();
  Draw(18);
  size_t fans = 0, others = 0;
  for (const auto& d : gl.draws) (d.mode == GL_TRIANGLE_FAN ? fans : others)++;
  EXPECT_EQ(fans, 2u);  // the grid of the missing imagery tile, the image
  EXPECT_EQ(others, 0u);
  EXPECT_EQ(gl.DrawsIn(kGround), 0);
}

TEST_F(GridLayerDrawTest, TheMissingTileGridKeepsItsCellSizeOnScreen) {
  struct Case {
    float level;
    float repeats;
  } cases[] = {{17.96f, 8}, {17.5f, 11}, {18.0f, 8}};
  for (const Case& c : cases) {
    // A tile 256 pixels wide at this level.
    const int side = int(std::lround(256.0 / std::pow(2.0, c.level - 18.0)));
    CZVDBID id = Tile(0);
    id.m_rcBound.right = id.m_rcBound.left + side;
    id.m_rcBound.top = id.m_rcBound.bottom + side;
    layer->GetDataSlot(0)->m_missing.RemoveAll();
    Missing(id);
    gl.draws.clear();
    Draw(c.level);
    // The missing tile's grid quad is the only draw, fed from client arrays, so its coordinates
    // were copied.
    ASSERT_EQ(gl.draws.size(), 1u);
    ASSERT_EQ(gl.draws[0].coords.size(), 8u);
    EXPECT_EQ(gl.draws[0].coords[4], c.repeats) << c.level;  // U
    EXPECT_EQ(gl.draws[0].coords[1], c.repeats) << c.level;  // V
  }
}

TEST_F(GridLayerDrawTest, GroundOnlyForStyleModesWithABackground) {
  List(Tile(0), {Area(Tile(0), 0)});
  for (int scene : {1, 2}) {  // style modes 0 and 6
    layer->SetMapMode(scene);
    gl.draws.clear();
    Draw(18);
    // The single tile gets one ground draw in style mode 0 and none in mode 6, whose background is
    // all zero.
    EXPECT_EQ(gl.DrawsIn(kGround), scene == 1 ? 1 : 0) << scene;
  }
}

TEST_F(GridLayerDrawTest, AreasOfTheGroundColourRightOnTheFreshGroundAreNotPaintedAgain) {
  // The leading item of the tile's first object lies on nothing but the
  // ground; later items and objects may cover other areas and are drawn.
  const float sameByte[4] = {kGround[0] + 0.0005f, kGround[1], kGround[2], 1};
  // Traced: 0.95 * 255 = 242.25 and 0.9505 * 255 = 242.38 round to the same byte 242, while adding
  // 1/255 to blue moves it a whole byte; seeThrough matches in colour but has alpha 0.5.
  const float byteOff[4] = {kGround[0], kGround[1], kGround[2] + 1.0f / 255, 1};
  const float seeThrough[4] = {kGround[0], kGround[1], kGround[2], 0.5f};
  struct Case {
    const float* lead;
    int scene;
    bool leadDrawn;
  } cases[] = {
      {kGround, 1, false},   {sameByte, 1, false}, {byteOff, 1, true},
      {seeThrough, 1, true}, {kGround, 2, true},  // style mode 6: no ground under it
  };
  for (const Case& c : cases) {
    const CZVDBID a = Tile(0);
    GridDrawObj* first = Area(a, 0);
    first->m_regionItems.RemoveAll();
    first->m_regionItems.Add(Item(c.lead, 0, 3));
    first->m_regionItems.Add(Item(kArea, 0, 3));
    first->m_regionItems.Add(Item(kGround, 0, 3));
    GridDrawObj* next = Area(a, 1);
    // The next object also starts with a ground-coloured item, drawn because only the first
    // object's lead lies on bare ground.
    next->m_regionItems[0] = Item(kGround, 0, 3);
    // Only this case's holder is listed; holders of earlier cases stay in the layer's cache.
    layer->GetDataSlot(0)->m_tiles.RemoveAll();
    List(a, {first, next});
    layer->SetMapMode(c.scene);
    gl.draws.clear();
    Draw(18);
    std::vector<std::string> areas;
    for (const auto& d : gl.draws) {
      if (d.kind != "E") continue;
      if (d.colour == std::vector<float>(kArea, kArea + 4)) areas.push_back("area");
      else if (d.colour == std::vector<float>(kGround, kGround + 4)) areas.push_back("ground colour");
      else areas.push_back("lead");
    }
    // Always drawn: the first object's kArea and trailing ground-colour items and the next
    // object's ground item; the lead goes in front when drawn.
    std::vector<std::string> want = {"area", "ground colour", "ground colour"};
    if (c.leadDrawn) want.insert(want.begin(), c.lead == kGround ? "ground colour" : "lead");
    EXPECT_EQ(areas, want) << "scene " << c.scene << " lead " << c.lead[0] << " " << c.lead[2] << " " << c.lead[3];
  }
}

TEST_F(GridLayerDrawTest, AFrameLeavesTheGLStateAsItFoundIt) {
  const CZVDBID a = Tile(0), b = Tile(1);
  List(a, {Road(a, 0), Area(a, 1), Images(a, 1), Buildings(6, 3, 3)});
  List(b, {Road(b, 0)}, true);
  Missing(Tile(2));
  // 17.5 culls in the colour run and 18.5 does not, and scene 3 masks images, so each of these
  // paths must restore what it changes.
  for (float level : {17.5f, 18.5f}) {
    for (int scene : {1, 3}) {
      layer->SetMapMode(scene);
      const int depth = gl.matrixDepth[0];
      Draw(level);
      EXPECT_TRUE(gl.enabled.empty()) << level;
      EXPECT_TRUE(gl.clientStates.empty()) << level;
      EXPECT_EQ(gl.boundArrayBuffer, 0u);
      EXPECT_EQ(std::vector<float>(gl.color, gl.color + 4), (std::vector<float>{1, 1, 1, 1}));
      EXPECT_EQ(gl.matrixDepth[0], depth);
      const auto masks = gl.CallsOf("ColorMask");
      if (!masks.empty()) {
        EXPECT_EQ(masks.back().args, (std::vector<double>{1, 1, 1, 1}));
      }
    }
  }
}

TEST_F(GridLayerDrawTest, VertexBuffersAreMadeOncePerKeyAndClientArraysWithoutThem) {
  const CZVDBID a = Tile(0);
  List(a, {Road(a, 0), Area(a, 1)});
  Draw(18);
  // Road vertices, road texture coordinates, short vertices of both objects.
  EXPECT_EQ(gl.Count("GenBuffers"), 4u);
  const size_t binds = gl.Count("BindBuffer");
  gl.Clear();
  Draw(18);
  EXPECT_EQ(gl.Count("GenBuffers"), 0u);
  EXPECT_EQ(gl.Count("BindBuffer"), binds - 4);  // the binds of the uploads are gone

  // With an ES-CM 1.0 version string the camera reports no buffer support after SetViewport, so
  // frames draw from client arrays and BindBuffer only ever binds 0.
  gl.version = "OpenGL ES-CM 1.0";
  camera.SetViewport(256, 256);
  ASSERT_EQ(camera.IsVBOSupported(), 0);
  gl.Clear();
  Draw(18);
  EXPECT_EQ(gl.Count("GenBuffers"), 0u);
  for (const auto& c : gl.CallsOf("BindBuffer")) EXPECT_EQ(c.args[1], 0);
}

TEST_F(GridLayerDrawTest, HiddenLayerMakesNoGLCall) {
  List(Tile(0), {Road(Tile(0), 0)});
  layer->SetShow(0);
  gl.Clear();
  EXPECT_EQ(Draw(18), 0);
  EXPECT_TRUE(gl.calls.empty());
}

TEST_F(GridLayerDrawTest, ABusyExchangeDrawsTheCurrentDataAndAsksForAnotherFrame) {
  List(Tile(0), {Area(Tile(0), 0)});
  layer->DataControl().SwapBuffers();  // a result waits
  std::atomic<int> held{0}, release{0};
  // This thread takes the exchange mutex and holds it until released, so the frame finds the
  // exchange busy.
  std::thread data([&] {
    layer->DataControl().Mutex().Lock();
    held = 1;
    while (!release) std::this_thread::yield();
    layer->DataControl().Mutex().Unlock();
  });
  while (!held) std::this_thread::yield();
  EXPECT_EQ(Draw(18), 1);
  // The pending swap is left for a later frame: this one asks the owner with id 39 and code 102
  // and still draws the area it already has.
  EXPECT_TRUE(owner.Asked(39, 102));
  EXPECT_EQ(gl.DrawsIn(kArea), 1);
  release = 1;
  data.join();
}

}  // namespace
