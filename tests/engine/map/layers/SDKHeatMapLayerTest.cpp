// The heat-map tile layer: the grid tiles of a view, tiles fetched through
// the data callback once and kept as textures, their padding and straight
// alpha, and the texture budget's message.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/map/layers/MapLayers.h"
#include "engine/map/layers/OverlayImage.h"
#include "engine/map/layers/SDKHeatMapLayer.h"
#include "engine/vi/vsi/VGlobal.h"
#include "engine/vi/vsi/VMsg.h"
#include "platform/foundation/RunLoop.h"
#include "tests/engine/map/layers/OverlayTestSupport.h"
#include "tests/support/FakeMapOwner.h"

namespace {

using namespace _zerva_framework;
using _zerva_vi::CVBundle;
using _zerva_vi::CVString;
using overlay_test::Pixels;
using overlay_test::QuadRecorder;
using zerva_test::FakeMapOwner;

// Each UTF-16 unit is cast straight to char, which keeps tile keys intact because they hold only
// digits, '_' and '-'.
std::string Utf(const CVString& s) {
  std::string out;
  for (int i = 0; i < s.GetLength(); ++i) out += static_cast<char>(s.GetAt(i));
  return out;
}

// Turns an enumeration into its keys so that a whole list can be checked with one EXPECT_EQ.
std::vector<std::string> Keys(const std::vector<CSDKHeatMapLayerDataModel>& models) {
  std::vector<std::string> keys;
  for (const auto& m : models) keys.push_back(Utf(m.key));
  return keys;
}

// At level 19, 0..2048 each way gives 16 x 16 = 256 tiles of 128 units (2048 / 16). Keys read
// column_row_level and a row holds 16 columns, so m[16] is column 0 of row 1. The last tile's left
// is 15 * 128 = 1920.
TEST(SDKHeatMapTiles, GridTilesOfARectangle) {
  std::vector<CSDKHeatMapLayerDataModel> m;
  CSDKHeatMapLayer::EnumerateTiles(19, 0, 0, 2048, 2048, &m);
  ASSERT_EQ(m.size(), 256u);
  EXPECT_EQ(Utf(m.front().key), "0_0_19");
  EXPECT_EQ(Utf(m[16].key), "0_1_19");  // rows from the bottom
  EXPECT_EQ(Utf(m.back().key), "15_15_19");
  EXPECT_EQ(m.back().left, 1920);
  EXPECT_EQ(m.back().top, 2048);
  EXPECT_EQ(m.back().tileWidth, 128);

  struct Case {
    int level;
    int64_t l, b, r, t;
    std::vector<std::string> keys;
  };
  // Levels 2 and 20 list nothing. The -10..10 square straddles the origin, so it gets index -1
  // tiles. At level 18, x = 256..512 is column 1, so a tile there spans 256 units, twice level
  // 19's.
  const Case cases[] = {
      {2, 0, 0, 2048, 2048, {}},
      {20, 0, 0, 2048, 2048, {}},
      {19, -10, -10, 10, 10, {"-1_-1_19", "0_-1_19", "-1_0_19", "0_0_19"}},
      {3, 0, 0, 1, 1, {"0_0_3"}},  // 8388608 units across
      {18, 256, 0, 512, 1, {"1_0_18"}},
      {19, 40000000, 0, 50000000, 10, {}},  // off the world
  };
  // m is reused across cases and compared whole, so each call must replace the previous case's
  // list rather than append to it.
  for (const Case& c : cases) {
    CSDKHeatMapLayer::EnumerateTiles(c.level, c.l, c.b, c.r, c.t, &m);
    EXPECT_EQ(Keys(m), c.keys) << c.level << " " << c.l;
  }

  // 32768 x 32768 tiles: the list stops at its capacity.
  CSDKHeatMapLayer::EnumerateTiles(19, 0, 0, 1 << 22, 1 << 22, &m);
  // At 128 units a tile, 1 << 22 units is 32768 tiles a side, over a billion in all, far past the
  // 5000 kept.
  EXPECT_EQ(m.size(), 5000u);
}

// Colours are scaled by 255 / alpha and rounded down: 64 * 255 / 128 = 127.5 gives 127, and 32
// gives 63. Alpha 0 leaves the pixel as it is. 200 * 255 / 100 = 510 clamps to 255, while 3 gives
// 7.
TEST(SDKHeatMapTiles, UnpremultiplyKeepsAlphaAndClampsColours) {
  struct Case {
    std::vector<int> in, out;
  };
  const Case cases[] = {
      {{64, 32, 0, 128}, {127, 63, 0, 128}},
      {{9, 8, 7, 0}, {9, 8, 7, 0}},
      {{255, 255, 255, 255}, {255, 255, 255, 255}},
      {{200, 3, 0, 100}, {255, 7, 0, 100}},  // a colour above its alpha
  };
  for (const Case& c : cases) {
    unsigned char p[4];
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(c.in[i]);
    UnpremultiplyRGBA(p, 1);
    EXPECT_EQ(std::vector<int>(p, p + 4), c.out) << c.in[0];
  }
}

// Each test gets a heat-map layer from the tile-layer factory. Its callback counts requests per
// key and answers according to ready, w, h and bytes, which a test sets before Frame to shape the
// next answer.
class SDKHeatMapLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Dropping queued main-loop tasks keeps posts left over from an earlier test out of this
    // test's log.
    _zerva_vi::VosGlobalInit();
    RunLoop::Main().DiscardAll();
    _zerva_vi::CVMsg::AttachMsgObserver(kTileCleanMsgId, &log);
    IVInterface* obj = nullptr;
    ASSERT_EQ(CreateTileLayer(CVString(kTileLayerInterface), &obj), 0);
    layer = static_cast<CSDKHeatMapLayer*>(static_cast<CBaseLayer*>(obj));
    layer->SetUpdateType(kUpdateBoundChanged | kUpdateBoundSettled, 500);
    layer->SetCamera(&owner.camera);
    layer->SetOwner(&owner);
    // The key is built from the request's x, y and zoom in the same column_row_level form as
    // EnumerateTiles keys, so asked can be compared with those keys.
    TileDataCallback cb = [this](CVBundle& answer, CBaseLayer* l, int* code, CVBundle& request) {
      EXPECT_EQ(l, layer);
      EXPECT_EQ(*code, kTileRequestCode);
      const std::string key = std::to_string(request.GetInt(CVString(u"x"))) + "_" +
                              std::to_string(request.GetInt(CVString(u"y"))) + "_" +
                              std::to_string(request.GetInt(CVString(u"zoom")));
      ++asked[key];
      if (!ready) return 0;
      // Bad sizes come with a small real buffer, which the layer must free.
      unsigned char* p = Pixels(std::clamp(w, 1, 512), std::clamp(h, 1, 512), 0x80002040u);
      answer.SetHandle(CVString(u"image_data"), reinterpret_cast<unsigned long>(p));
      answer.SetInt(CVString(u"image_width"), w);
      answer.SetInt(CVString(u"image_height"), h);
      // A negative bytes leaves image_bytes out of the answer altogether.
      if (bytes >= 0) answer.SetDouble(CVString(u"image_bytes"), bytes);
      return 1;
    };
    layer->SetDataCallback(&cb);  // as AddLayer hands it on
    SetView(0, 0, 256, 256, 19);
  }
  // Release comes first. Deliver then runs anything the layer left queued while the log still
  // observes, and only after that is the log detached.
  void TearDown() override {
    layer->Release();
    Deliver();
    _zerva_vi::CVMsg::DetachAllMsgsObserver(&log);
  }
  // Loops until the queue is empty, because running a task may post another.
  static void Deliver() {
    while (RunLoop::Main().PendingTasks() > 0) RunLoop::Main().RunPending();
  }

  // Sets the view's map rectangle in units. The window size (640 x 960 by default) is what
  // TextureBudget is computed from.
  void SetView(int l, int b, int r, int t, float level, int winW = 640, int winH = 960) {
    status.fLevel = level;
    status.ptCenter = {(l + r) / 2.0, (b + t) / 2.0};
    status.mapRound.lb = {l, b};
    status.mapRound.lt = {l, t};
    status.mapRound.rt = {r, t};
    status.mapRound.rb = {r, b};
    status.winRound = _zerva_vi::CVRect(0, 0, winW, winH);
  }
  // A data pass that lists the view's tiles, then a frame.
  int Frame() {
    // Forcing the update makes every Frame list tiles even when the view is unchanged. Quads are
    // cleared after Update, so gl.quads holds only this Draw's quads.
    layer->SetUpdateCode(kUpdateForced);
    CMapStatus s = status;
    layer->Update(s);
    gl.quads.clear();
    return layer->Draw(s, 0);
  }

  // Records the data pointer and code of each kTileCleanMsgId post.
  struct MsgLog : _zerva_vi::CVMsgObserver {
    int Update(void* data, unsigned int, int code, unsigned long) override {
      posts.push_back({data, code});
      return 1;
    }
    std::vector<std::pair<void*, int>> posts;
  } log;
  QuadRecorder gl;
  ScopedGLDispatch use{&gl};
  FakeMapOwner owner;
  CSDKHeatMapLayer* layer = nullptr;
  CMapStatus status;
  std::map<std::string, int> asked;
  bool ready = true;
  int w = 256, h = 256;
  double bytes = -1;
};

TEST_F(SDKHeatMapLayerTest, ATileIsFetchedOnceAndDrawnFromItsTexture) {
  SetView(0, 0, 256, 256, 19);  // two by two tiles
  Frame();
  // Four quads on a later frame with each key asked once shows the second frame drew from kept
  // textures.
  EXPECT_EQ(gl.quads.size(), 4u);
  Frame();
  EXPECT_EQ(gl.quads.size(), 4u);
  EXPECT_EQ(asked, (std::map<std::string, int>{{"0_0_19", 1}, {"0_1_19", 1}, {"1_0_19", 1}, {"1_1_19", 1}}));
  // The tile at (128, 0): 128 units at level 19 are 256 pixels.
  const overlay_test::Quad& q = gl.quads[1];
  // The quad is a 256-pixel square, and its texture coordinates put v = 1 at the first vertex.
  EXPECT_EQ(std::vector<float>(q.v, q.v + 12), (std::vector<float>{0, 0, 0, 0, 256, 0, 256, 256, 0, 256, 0, 0}));
  EXPECT_EQ(std::vector<float>(q.t, q.t + 8), (std::vector<float>{0, 1, 0, 0, 1, 0, 1, 1}));
  EXPECT_EQ(gl.Args("Translatef")[1], (std::vector<double>{0, -256, 0}));
  // Straight colours in the texture: (64, 32, 0, 128) -> (127, 63, 0, 128).
  const auto& level = gl.textures.at(q.texture).levels.at(0);
  EXPECT_EQ(std::vector<int>(level.data.begin(), level.data.begin() + 4), (std::vector<int>{127, 63, 0, 128}));

  // After ClearTextures every tile is asked again.
  layer->ClearTextures();
  Frame();
  EXPECT_EQ(asked["0_0_19"], 2);
}

TEST_F(SDKHeatMapLayerTest, SmallTilesArePaddedAndCoordinatesCutToTheImage) {
  SetView(0, 0, 100, 100, 19);
  w = 200, h = 100;
  Frame();
  ASSERT_EQ(gl.quads.size(), 1u);
  const overlay_test::Quad& q = gl.quads[0];
  // The 200 x 100 image is padded to 256 x 128, so u = 200 / 256 and v = 100 / 128, both 0.78125.
  const float u = 200.0f / 256, v = 100.0f / 128;
  EXPECT_EQ(std::vector<float>(q.t, q.t + 8), (std::vector<float>{0, v, 0, 0, u, 0, u, v}));
  const auto& level = gl.textures.at(q.texture).levels.at(0);
  EXPECT_EQ(level.width, 256);
  EXPECT_EQ(level.height, 128);
  // Rows are 256 pixels wide, so byte 199 * 4 + 3 is the alpha of the image row's last pixel and
  // 200 * 4 + 3 that of the first padding pixel.
  EXPECT_EQ(level.data[199 * 4 + 3], 128);  // last pixel of the first row
  EXPECT_EQ(level.data[200 * 4 + 3], 0);    // padding
}

// No bad answer leaves a texture behind or is remembered: each frame asks for the tile again, so
// the count rises by one per case. The mismatched case declares four bytes more than 256 * 256 *
// 4.
TEST_F(SDKHeatMapLayerTest, MissingOrBadAnswersDrawNothingAndAreAskedAgain) {
  SetView(0, 0, 100, 100, 19);
  struct Case {
    const char* what;
    bool ready;
    int w, h;
    double bytes;
  };
  const Case cases[] = {
      {"callback says no", false, 256, 256, -1},
      {"negative width", true, -256, 256, -1},
      {"zero height", true, 256, 0, -1},
      {"huge", true, 100000, 100000, -1},
      {"byte length mismatched", true, 256, 256, 256 * 256 * 4 + 4},
  };
  int n = 0;
  for (const Case& c : cases) {
    ready = c.ready, w = c.w, h = c.h, bytes = c.bytes;
    Frame();
    EXPECT_TRUE(gl.quads.empty()) << c.what;
    EXPECT_EQ(asked["0_0_19"], ++n) << c.what;
    EXPECT_EQ(layer->TextureCount(), 0u) << c.what;
  }
  // Once image_bytes agrees with 256 * 256 * 4, the tile is accepted.
  ready = true, w = h = 256, bytes = 256 * 256 * 4;
  Frame();
  EXPECT_EQ(gl.quads.size(), 1u);
}

TEST_F(SDKHeatMapLayerTest, TheBudgetPostsCleanOnceUntilTexturesAreCleared) {
  EXPECT_EQ(CSDKHeatMapLayer::TextureBudget(640, 960), 80);
  // 9 x 9 tiles of level 19 on a 640 x 960 window: the 81st posts.
  SetView(0, 0, 9 * 128 - 1, 9 * 128 - 1, 19);
  Frame();
  EXPECT_EQ(layer->TextureCount(), 81u);
  Frame();
  Deliver();
  // The two frames over budget produce only one post, addressed to the owner with code 0.
  ASSERT_EQ(log.posts.size(), 1u);
  EXPECT_EQ(log.posts[0].first, static_cast<void*>(static_cast<IVMapbaseInterface*>(&owner)));
  EXPECT_EQ(log.posts[0].second, 0);

  // What the map view does on the message; the next frames fill up again.
  const size_t deleted = gl.deletedTextures.size();
  layer->ClearTextures();
  // All 81 textures are deleted at once. Refilling past the budget then posts a second time.
  EXPECT_EQ(gl.deletedTextures.size(), deleted + 81);
  Frame();
  Deliver();
  EXPECT_EQ(log.posts.size(), 2u);
}

TEST_F(SDKHeatMapLayerTest, ClearTexturesWithoutGLLeavesTheDeletionToTheNextFrame) {
  Frame();
  ASSERT_EQ(gl.quads.size(), 4u);
  // Without a context, ClearTextures drops its count to 0 but deletes nothing. The next frame with
  // a context deletes the 4 textures and fetches every tile again.
  gl.hasContext = false;
  layer->ClearTextures();
  EXPECT_TRUE(gl.deletedTextures.empty());
  EXPECT_EQ(layer->TextureCount(), 0u);
  gl.hasContext = true;
  Frame();
  EXPECT_EQ(gl.deletedTextures.size(), 4u);
  EXPECT_EQ(gl.quads.size(), 4u);
  EXPECT_EQ(asked["1_1_19"], 2);
}

TEST_F(SDKHeatMapLayerTest, ViewsAndClearData) {
  // A pass lists the tiles of the rounded level; hidden draws nothing.
  SetView(0, 0, 2048, 2048, 18.5f);  // rounds to 19
  CMapStatus s = status;
  layer->SetUpdateCode(kUpdateForced);
  EXPECT_EQ(layer->Update(s), 1);
  int wait = 0;
  auto* data = static_cast<CSDKHeatMapLayerData*>(layer->DataControl().GetDrawData(s, &wait));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->m_models.size(), 256u);

  // ClearData sets the update code back to forced. A hidden layer's Draw returns 0 and makes no GL
  // calls.
  layer->ClearData();
  EXPECT_EQ(layer->GetUpdateCode(), kUpdateForced);
  layer->SetShow(0);
  gl.calls.clear();
  EXPECT_EQ(layer->Draw(s, 0), 0);
  EXPECT_TRUE(gl.calls.empty());

  // Without a callback nothing is fetched.
  layer->SetShow(1);
  // With no callback, tiles are still listed, but nothing is fetched or drawn.
  layer->SetDataCallback(nullptr);
  Frame();
  EXPECT_TRUE(gl.quads.empty());
}

}  // namespace
