// The engine's heat map over central Beijing at level 13, switched on as the
// map view does it and fed by the local map service's heat tiles (POI
// density), drawn by the real engine on llvmpipe against its expected
// picture in tests/fixtures/render/.
//
// ZERVA_UPDATE_EXPECTED=1 rewrites the expected picture (look at it before
// committing); a failure writes NAME.actual.png and NAME.diff.png next to it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "engine/map/core/MapDataEngine.h"
#include "engine/map/core/VMapControl.h"
#include "engine/map/layers/HeatmapLayer.h"
#include "tests/support/ImageCompare.h"
#include "tests/support/RenderHarness.h"

namespace {

using namespace _zerva_framework;

// Frames until the heat layer draws every tile of the view.
bool SettleHeat(RenderHarness& h, CHeatmapLayer* heat, std::string* state) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    if (!h.Settle()) {
      *state = h.error();
      return false;
    }
    CHeatmapData* data = heat->GetCurrentData();
    *state = "tiles " + std::to_string(data ? data->m_tiles.GetSize() : 0) + ", missing " +
             std::to_string(data ? data->m_missing.GetSize() : 0) + ", pending " +
             std::to_string(heat->DataControl().IsSwapPending());
    if (data && data->m_tiles.GetSize() > 0 && data->m_missing.GetSize() == 0 &&
        !heat->DataControl().IsSwapPending())
      return true;
  }
  return false;
}

TEST(HeatmapRenderTest, CentralBeijingAtLevel13ShowsTheHeatOverTheMap) {
  RenderHarness::Options options;
  options.layers = {u"map", u"heatmap"};
  options.liveRoutes = true;
  RenderHarness harness(options);
  ASSERT_TRUE(harness.ok()) << harness.error();
  CVMapControl* control = harness.control();
  auto* heat = dynamic_cast<CHeatmapLayer*>(control->FindLayer(_zerva_vi::CVString(u"heatmap")));
  ASSERT_NE(heat, nullptr);

  RenderView view;
  view.level = 13;
  // The base map alone first: the picture under the heat.
  control->ShowHotMap(0, 0, _zerva_vi::CVString());
  const PixelImage plain = harness.Render(view);
  ASSERT_EQ(plain.width, harness.width()) << harness.error();

  control->ShowHotMap(1, 0, _zerva_vi::CVString());
  std::string state;
  ASSERT_TRUE(SettleHeat(harness, heat, &state)) << state;
  const int tiles = heat->GetCurrentData()->m_tiles.GetSize();
  EXPECT_GT(tiles, 20);
  // A due pass (the 180-second refresh) finds every tile in the cache,
  // although the store stamps its tiles with version and expiry.
  control->UpdateLayers(heat);
  ASSERT_TRUE(SettleHeat(harness, heat, &state)) << state;
  EXPECT_EQ(heat->GetCache().GetSize(), tiles);
  harness.DrawFrame();
  const PixelImage shot = harness.ReadFrame();

  // Tiananmen square, among the densest places of the data set: heat
  // colours the map there.
  int px = 0, py = 0;
  ASSERT_TRUE(harness.Project(12958162, 4825907, &px, &py));
  const uint8_t* under = plain.at(px, py);
  const uint8_t* over = shot.at(px, py);
  int change = 0;
  for (int k = 0; k < 3; ++k) change = std::max(change, std::abs(int(over[k]) - int(under[k])));
  EXPECT_GT(change, 40) << "probe " << px << "," << py;

  const std::string expected = std::string(ZERVA_FIXTURES) + "/render/heatmap_beijing_13.png";
  const ImageTolerance tolerance{kRenderChannelTolerance, kRenderDifferingShare};
  ImageMatch m = CompareWithExpectedPNG(shot, expected, tolerance);
  EXPECT_TRUE(m.matches) << m.message;

  // A new data version empties the layer at once; it fills again.
  EXPECT_EQ(control->Update(nullptr, kMapDataMsgId, kDataEventHeatMap, 1), 1);
  EXPECT_EQ(heat->GetCache().GetSize(), 0);
  EXPECT_EQ(heat->GetCurrentData()->m_tiles.GetSize(), 0);
  ASSERT_TRUE(SettleHeat(harness, heat, &state)) << state;
  harness.DrawFrame();
  m = CompareWithExpectedPNG(harness.ReadFrame(), expected, tolerance);
  EXPECT_TRUE(m.matches) << "refilled: " << m.message;
}

}  // namespace
