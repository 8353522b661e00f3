// A render of central Beijing at level 16 with the POI mark layer over the
// base map, drawn by the real engine from the local map service on
// llvmpipe, against its expected picture in tests/fixtures/render/.
//
// ZERVA_UPDATE_EXPECTED=1 rewrites the expected picture (look at it before
// committing); a failure writes NAME.actual.png and NAME.diff.png next to it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "engine/map/core/VMapControl.h"
#include "engine/map/layers/PoiMarkLayer.h"
#include "tests/support/ImageCompare.h"
#include "tests/support/RenderHarness.h"

namespace {

using namespace _zerva_framework;

bool HasChinese(const _zerva_vi::CVString& s) {
  for (int i = 0; i < s.GetLength(); ++i)
    if (s.GetAt(i) >= 0x4E00 && s.GetAt(i) <= 0x9FFF) return true;
  return false;
}

TEST(PoiRenderTest, CentralBeijingAtLevel16WithChineseNames) {
  RenderHarness::Options options;
  options.layers = {u"map", u"mappoi"};
  RenderHarness harness(options);
  ASSERT_TRUE(harness.ok()) << harness.error();
  auto* poi = dynamic_cast<CPoiMarkLayer*>(harness.control()->FindLayer(_zerva_vi::CVString(u"mappoi")));
  ASSERT_NE(poi, nullptr);

  RenderView view;
  view.level = 16;
  harness.SetView(view);
  // The base map first, then frames until a layout with road names (the
  // view at rest) is drawn with every texture made.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool ready = false;
  std::string state;
  while (!ready && std::chrono::steady_clock::now() < end) {
    ASSERT_TRUE(harness.Settle()) << harness.error();
    harness.DrawFrame();
    CPOIData* data = poi->GetCurrentData();
    ready = data && !poi->DataControl().IsSwapPending() && data->LineLabels().size() > 0 &&
            poi->GetTexturesMadeThisFrame() == 0;
    state = "marks " + std::to_string(data ? data->PointMarks().size() : 0) + ", road labels " +
            std::to_string(data ? data->LineLabels().size() : 0) + ", pending " +
            std::to_string(poi->DataControl().IsSwapPending()) + ", textures made " +
            std::to_string(poi->GetTexturesMadeThisFrame());
  }
  ASSERT_TRUE(ready) << "no settled layout with road names: " << state;
  // Road names along their roads, and the places of the view with their
  // names (Tiananmen among them), so a regenerated picture cannot hide a
  // map without marks.
  CPOIData* data = poi->GetCurrentData();
  int roadNames = 0;
  for (const PoiLineLabel* l : data->LineLabels()) roadNames += HasChinese(l->text) && l->iconKey.IsEmpty();
  EXPECT_GT(roadNames, 0);
  bool tiananmen = false;
  for (const PoiPointMark* p : data->PointMarks()) tiananmen |= p->text == _zerva_vi::CVString(u"天安门");
  EXPECT_GT(data->PointMarks().size(), 10u);
  EXPECT_TRUE(tiananmen);

  harness.DrawFrame();
  const PixelImage shot = harness.ReadFrame();
  ASSERT_EQ(shot.width, harness.width());
  const std::string expected = std::string(ZERVA_FIXTURES) + "/render/poi_beijing_16.png";
  const ImageMatch m =
      CompareWithExpectedPNG(shot, expected, ImageTolerance{kRenderChannelTolerance, kRenderDifferingShare});
  EXPECT_TRUE(m.matches) << m.message;
}

}  // namespace
