// The ground overlay layer: images taken from bundles (refusals, padding,
// straight alpha), records added, updated and removed, and the quads drawn
// in rectangle and centre form.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/map/core/style/StyleData.h"
#include "engine/map/layers/GroundLayer.h"
#include "engine/map/layers/MapLayers.h"
#include "tests/engine/map/layers/OverlayTestSupport.h"
#include "tests/support/FakeMapOwner.h"

namespace {

using namespace _zerva_framework;
using _zerva_vi::CVBundle;
using _zerva_vi::CVString;
using overlay_test::Pixels;
using overlay_test::QuadRecorder;
using zerva_test::FakeMapOwner;

// The defaults describe a 4 by 2 image at (1000, 2000) spanning 400 by 200 in rectangle form at
// level 18; each test changes only what it checks.
struct Ground {
  int id = 1;
  int imgindex = 1;
  int w = 4, h = 2;
  unsigned char* pixels = nullptr;  // made from w, h unless set
  bool noPixels = false;
  double alpha = 1;
  double x = 1000, y = 2000;
  double dx = 400, dy = 200;
  bool center = false;
  int level = 18;
  double bytes = -1;  // "imgbytes" when >= 0
};

// Builds the bundle that AddGround and UpdateGround read. The pixel pointer goes in as a handle,
// and imgbytes is included only when it is set.
CVBundle Bundle(const Ground& g) {
  CVBundle b;
  unsigned char* p = g.noPixels ? nullptr : (g.pixels ? g.pixels : Pixels(g.w, g.h));
  b.SetInt(CVString(u"id"), g.id);
  b.SetInt(CVString(u"imgindex"), g.imgindex);
  b.SetHandle(CVString(u"imgdata"), reinterpret_cast<unsigned long>(p));
  b.SetInt(CVString(u"w"), g.w);
  b.SetInt(CVString(u"h"), g.h);
  if (g.bytes >= 0) b.SetDouble(CVString(u"imgbytes"), g.bytes);
  b.SetFloat(CVString(u"alpha"), static_cast<float>(g.alpha));
  b.SetInt(CVString(u"level"), g.level);
  b.SetDouble(CVString(u"x"), g.x);
  b.SetDouble(CVString(u"y"), g.y);
  // Centre form sends no distances.
  if (!g.center) {
    b.SetDouble(CVString(u"distancex"), g.dx);
    b.SetDouble(CVString(u"distancey"), g.dy);
  }
  b.SetBool(CVString(u"center"), g.center ? 1 : 0);
  return b;
}

// Removal carries only the id.
CVBundle RemoveBundle(int id) {
  CVBundle b;
  b.SetInt(CVString(u"id"), id);
  return b;
}

class GroundLayerTest : public ::testing::Test {
 protected:
  // Creates the layer through its factory, gives it the fake owner's camera and owner, and views
  // level 18 centred on the default record's corner.
  void SetUp() override {
    IVInterface* obj = nullptr;
    ASSERT_EQ(CreateGroundLayer(CVString(kGroundLayerInterface), &obj), 0);
    // The interface pointer is turned back into the layer by way of CBaseLayer.
    layer = static_cast<CGroundLayer*>(static_cast<CBaseLayer*>(obj));
    layer->SetCamera(&owner.camera);
    layer->SetOwner(&owner);
    status.fLevel = 18;
    status.ptCenter = {1000, 2000};
  }
  // The layer is released rather than deleted.
  void TearDown() override { layer->Release(); }

  int Add(const Ground& g) {
    CVBundle b = Bundle(g);
    return layer->AddGround(b);
  }
  int Update(const Ground& g) {
    CVBundle b = Bundle(g);
    return layer->UpdateGround(b);
  }
  int Remove(int id) {
    CVBundle b = RemoveBundle(id);
    return layer->RemoveGround(b);
  }
  // Ids come back in the layer's stored record order.
  std::vector<int> Ids() const {
    std::vector<int> ids;
    for (const tagGroundDrawParam& r : layer->Records()) ids.push_back(r.id);
    return ids;
  }
  // A data pass as after the map view marked the layer, then a frame.
  void Frame() {
    // The forced code makes the data pass run. The quads are cleared after Update, so only the
    // draw's quads remain.
    layer->SetUpdateCode(kUpdateForced);
    CMapStatus s = status;
    layer->Update(s);
    gl.quads.clear();
    layer->Draw(s, 0);
  }

  // The recorder is declared before the dispatch scope that installs it, so it exists first and is
  // destroyed last.
  QuadRecorder gl;
  ScopedGLDispatch use{&gl};
  FakeMapOwner owner;
  CGroundLayer* layer = nullptr;
  CMapStatus status;
};

TEST_F(GroundLayerTest, ImagesArePaddedToPowersOfTwoWithStraightScaledAlpha) {
  // Row 0 pixel 0: premultiplied (64, 32, 0, 200); pixel 1: alpha 0 with
  // colour bytes; pixel 2: a colour above its alpha.
  unsigned char* p = Pixels(300, 200, 0x11223344u);
  const unsigned char first[12] = {64, 32, 0, 200, 9, 8, 7, 0, 200, 0, 0, 100};
  std::memcpy(p, first, sizeof first);
  Ground g;
  g.w = 300, g.h = 200, g.pixels = p, g.alpha = 0.5;
  ASSERT_EQ(Add(g), 1);

  const tagImageRes* image = layer->ImageOf(1);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width, 300u);
  // 300 by 200 pads to 512 by 256, the next powers of two.
  EXPECT_EQ(image->texWidth, 512u);
  EXPECT_EQ(image->texHeight, 256u);
  const unsigned char* px = image->pixels;
  // Pixel 0 is unpremultiplied and truncated: 64 x 255 / 200 gives 81, 32 x 255 / 200 gives 40,
  // and alpha 200 x 0.5 gives 100. Pixel 1 keeps its colour at alpha 0. Pixel 2's 200 over alpha
  // 100 is capped at 255, and its alpha halves to 50.
  EXPECT_EQ(std::vector<int>(px, px + 12), (std::vector<int>{81, 40, 0, 100, 9, 8, 7, 0, 255, 0, 0, 50}));
  // The last pixel of the last row, then the padding right of it and below.
  const size_t stride = 512 * 4;
  // The fill's top byte is its alpha (0xC8000000 gives alpha 200 below), so 0x11 halves to 8,
  // while the padding stays at alpha 0.
  EXPECT_EQ(px[199 * stride + 299 * 4 + 3], 0x11 / 2);
  EXPECT_EQ(px[199 * stride + 300 * 4 + 3], 0);
  EXPECT_EQ(px[200 * stride + 3], 0);

  Frame();
  ASSERT_EQ(gl.quads.size(), 1u);
  const overlay_test::Quad& q = gl.quads[0];
  const float u = 300.0f / 512, v = 200.0f / 256;
  // The coordinates cover only the image part of the padded texture, with v flipped, so the quad's
  // y = 0 corner takes row v.
  EXPECT_EQ(std::vector<float>(q.t, q.t + 8), (std::vector<float>{0, v, 0, 0, u, 0, u, v}));
  // The texture holds the straight pixels.
  const GLRecorder::Level& level = gl.textures.at(q.texture).levels.at(0);
  EXPECT_EQ(level.width, 512);
  EXPECT_EQ(level.data[0], 81);
}

TEST_F(GroundLayerTest, AlphaIsClampedToZeroToOne) {
  struct Case {
    double alpha;
    int pixelAlpha;  // of a pixel of alpha 200
  };
  // The stored alpha is pixel alpha 200 times the alpha clamped to [0, 1]: 1.5 gives 200, 0.25
  // gives 50, and -0.5 or NaN gives 0.
  const Case cases[] = {{1.5, 200}, {1, 200}, {0.25, 50}, {-0.5, 0}, {std::nan(""), 0}};
  int index = 0;
  for (const Case& c : cases) {
    Ground g;
    g.id = g.imgindex = ++index;
    g.pixels = Pixels(4, 2, 0xC8000000u);
    g.alpha = c.alpha;
    ASSERT_EQ(Add(g), 1);
    EXPECT_EQ(layer->ImageOf(index)->pixels[3], c.pixelAlpha) << c.alpha;
  }
}

// Each refused add must return 0, leave only record 1 in place and leave its image untouched.
TEST_F(GroundLayerTest, RefusedImagesKeepNoRecordAndFreeTheirBuffer) {
  ASSERT_EQ(Add(Ground{}), 1);  // index 1 held
  const tagImageRes* kept = layer->ImageOf(1);
  struct Case {
    const char* what;
    Ground g;
  };
  // Starts from id 2 and image index 2, then applies one change.
  auto with = [](auto change) {
    Ground g;
    g.id = 2, g.imgindex = 2;
    change(g);
    return g;
  };
  // The cases cover index 0, an index already held, missing pixels, a zero or negative size, a
  // width of 4097, a 2^30 by 2^30 size, and an imgbytes value one short of 4 x 2 x 4 = 32.
  const Case cases[] = {
      {"image index 0", with([](Ground& g) { g.imgindex = 0; })},
      {"index held by another record", with([](Ground& g) { g.imgindex = 1; })},
      {"no pixels", with([](Ground& g) { g.noPixels = true; })},
      {"width 0", with([](Ground& g) { g.pixels = Pixels(4, 2), g.w = 0; })},
      {"negative height", with([](Ground& g) { g.pixels = Pixels(4, 2), g.h = -2; })},
      {"too wide", with([](Ground& g) { g.pixels = Pixels(4, 2), g.w = 4097; })},
      {"huge product", with([](Ground& g) { g.pixels = Pixels(4, 2), g.w = 1 << 30, g.h = 1 << 30; })},
      {"byte length short", with([](Ground& g) { g.bytes = 4 * 2 * 4 - 1; })},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Add(c.g), 0) << c.what;
    EXPECT_EQ(Ids(), std::vector<int>{1}) << c.what;
    EXPECT_EQ(layer->ImageOf(1), kept) << c.what;
    EXPECT_EQ(layer->ImageOf(2), nullptr) << c.what;
  }
  // A matching byte length is taken.
  EXPECT_EQ(Add(with([](Ground& g) { g.bytes = 4 * 2 * 4; })), 1);
  EXPECT_EQ(Ids(), (std::vector<int>{1, 2}));
}

TEST_F(GroundLayerTest, RemovalDropsTheImageAndDeletesItsTextureInTheNextFrame) {
  Ground g;
  g.id = 7, g.imgindex = 9;  // removal goes by the record's image index
  ASSERT_EQ(Add(g), 1);
  Frame();
  ASSERT_EQ(gl.quads.size(), 1u);
  const GLuint texture = gl.quads[0].texture;

  // Id 8 is unknown, so nothing is removed; removing id 7 drops the record together with image 9.
  EXPECT_EQ(Remove(8), 0);
  EXPECT_EQ(Ids(), std::vector<int>{7});
  EXPECT_EQ(Remove(7), 1);
  EXPECT_TRUE(Ids().empty());
  EXPECT_EQ(layer->ImageOf(9), nullptr);
  EXPECT_EQ(gl.deletedTextures.count(texture), 0u);  // only drawing deletes

  // The frame before the next pass still holds the removed record: it is
  // skipped and the texture goes.
  CMapStatus s = status;
  gl.quads.clear();
  layer->Draw(s, 0);
  EXPECT_TRUE(gl.quads.empty());
  EXPECT_EQ(gl.deletedTextures.count(texture), 1u);
  // After the next data pass the record is gone, and still nothing is drawn.
  Frame();
  EXPECT_TRUE(gl.quads.empty());
}

// Update keeps the record in its original position. An unknown id, a refused image or an image
// index owned by another record changes nothing.
TEST_F(GroundLayerTest, UpdateReplacesTheRecordInPlaceOrChangesNothing) {
  for (int id : {1, 2, 3}) {
    Ground g;
    g.id = g.imgindex = id;
    ASSERT_EQ(Add(g), 1);
  }
  Frame();
  // quads[1] is record 2's quad from the first frame.
  const GLuint oldTexture = gl.quads.at(1).texture;

  Ground moved;
  moved.id = moved.imgindex = 2;
  moved.x = 5000, moved.w = 8, moved.h = 8;
  EXPECT_EQ(Update(moved), 1);
  EXPECT_EQ(Ids(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(layer->Records()[1].x, 5000);
  EXPECT_EQ(layer->ImageOf(2)->width, 8u);

  // Each failing update starts from the accepted one, so only the changed field decides the
  // refusal.
  Ground unknown = moved;
  unknown.id = 4;
  EXPECT_EQ(Update(unknown), 0);
  Ground refused = moved;
  refused.x = 6000, refused.pixels = Pixels(8, 8), refused.w = 0;
  EXPECT_EQ(Update(refused), 0);
  Ground taken = moved;
  taken.imgindex = 3;  // another record's image
  EXPECT_EQ(Update(taken), 0);
  EXPECT_EQ(layer->Records()[1].x, 5000);
  EXPECT_EQ(layer->ImageOf(2)->width, 8u);

  Frame();
  ASSERT_EQ(gl.quads.size(), 3u);
  // The replaced image's texture is deleted during drawing, and record 2 now draws with a new
  // texture.
  EXPECT_EQ(gl.deletedTextures.count(oldTexture), 1u);
  EXPECT_NE(gl.quads[1].texture, oldTexture);
}

TEST_F(GroundLayerTest, QuadsInRectangleAndCentreForm) {
  Ground rect;  // (1000, 2000) + (400, 200) on a view centred on its corner
  ASSERT_EQ(Add(rect), 1);
  Ground centre;
  centre.id = centre.imgindex = 2, centre.center = true, centre.level = 16, centre.w = 30, centre.h = 20;
  centre.x = 1000 + 64, centre.y = 2000;
  ASSERT_EQ(Add(centre), 1);

  struct Case {
    float level;
    float size;  // of the centre form's quad, per image pixel
  };
  // The centre form scales the image by 2 to the power (view level minus record level): at view
  // level 17 the level-16 image doubles, and at 15 it halves.
  for (const Case c : {Case{16, 1}, Case{17, 2}, Case{15, 0.5f}}) {
    status.fLevel = c.level;
    gl.calls.clear();
    Frame();
    ASSERT_EQ(gl.quads.size(), 2u) << c.level;
    // s is the view scale against level 18, applied once through Scalef. The rectangle quad keeps
    // its level-18 size of 400 by 200, and the centre record's 64-unit offset reaches Translatef
    // already scaled.
    const float s = std::pow(2.0f, c.level - 18);
    EXPECT_EQ(std::vector<float>(gl.quads[0].v, gl.quads[0].v + 12),
              (std::vector<float>{0, 0, 0, 0, 200, 0, 400, 200, 0, 400, 0, 0}));
    EXPECT_EQ(gl.Args("Scalef"), (std::vector<std::vector<double>>{{s, s, s}}));
    const float w = 30 * c.size, h = 20 * c.size;
    EXPECT_EQ(std::vector<float>(gl.quads[1].v, gl.quads[1].v + 12),
              (std::vector<float>{0, 0, 0, 0, h, 0, w, h, 0, w, 0, 0}))
        << c.level;
    EXPECT_EQ(gl.Args("Translatef"), (std::vector<std::vector<double>>{{64 * s, 0, 0}}));
  }
}

// With the view centred on the record's own point, the single translation must come out within
// 0.01 of the origin.
TEST_F(GroundLayerTest, CentreFormAtLevel20LandsOnTheScreenOrigin) {
  Ground g;
  g.center = true, g.level = 20, g.x = 12958162.375, g.y = 4825907.625;
  ASSERT_EQ(Add(g), 1);
  status.fLevel = 20;
  status.ptCenter = {12958162.375, 4825907.625};
  Frame();
  const auto t = gl.Args("Translatef");
  ASSERT_EQ(t.size(), 1u);
  EXPECT_NEAR(t[0][0], 0, 0.01);
  EXPECT_NEAR(t[0][1], 0, 0.01);
}

// A hidden layer's draw returns 0 and makes no GL call, even after a forced data pass.
TEST_F(GroundLayerTest, HiddenLayerMakesNoGLCall) {
  ASSERT_EQ(Add(Ground{}), 1);
  layer->SetShow(0);
  layer->SetUpdateCode(kUpdateForced);
  CMapStatus s = status;
  layer->Update(s);
  gl.calls.clear();
  EXPECT_EQ(layer->Draw(s, 0), 0);
  EXPECT_TRUE(gl.calls.empty());
}

// Update returns 0 until an update code is set, and 1 after.
TEST_F(GroundLayerTest, DataPassRunsOnlyWhenMarked) {
  ASSERT_EQ(Add(Ground{}), 1);
  CMapStatus s = status;
  EXPECT_EQ(layer->Update(s), 0);  // mask 0: nothing until the map view marks it
  layer->SetUpdateCode(kUpdateForced);
  EXPECT_EQ(layer->Update(s), 1);
  // The owner logs exactly one request under "39".
  EXPECT_EQ(owner.Requests("39"), std::vector<std::string>{"39/1000"});
  int wait = 0;
  auto* data = static_cast<CGroundData*>(layer->DataControl().GetDrawData(s, &wait));
  ASSERT_NE(data, nullptr);
  // The draw data holds the single record added.
  EXPECT_EQ(data->m_records.size(), 1u);
}

}  // namespace
