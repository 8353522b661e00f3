// The layer components as the map control finds them by name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/map/layers/GridLayer.h"
#include "engine/map/layers/MapLayers.h"
#include "tests/engine/map/core/MapControlTestSupport.h"

namespace {

using namespace _zerva_framework;
using _zerva_vi::CVString;

// Adds nothing to the shared control environment; the test uses its registration and NewControl.
class MapLayersOnControl : public mapctl_test::MapControlEnv {};

TEST_F(MapLayersOnControl, AddLayerCreatesTheRegisteredLayersInTheirDrawOrder) {
  RegisterMapLayers();
  CVMapControl* c = NewControl();
  // One host call: layer name, update mask and update interval as passed to AddLayer.
  struct Add {
    const char16_t* name;
    unsigned mask;
    unsigned interval;
  };
  // The order the hosts add them in.
  for (const Add& a : {Add{u"map", 6, 500}, Add{u"its", 10, 180000}, Add{u"itsevent", 10, 180000},
                       Add{u"mappoi", 4, 100}, Add{u"heatmap", 10, 180000}, Add{u"ground", 0, 0},
                       Add{u"tile", 6, 500}})
    ASSERT_NE(c->AddLayer(nullptr, a.mask, a.interval, CVString(a.name)), nullptr);

  // Each draw-list entry becomes its layer name, with a nonzero arg in parentheses, so the one
  // mappoi layer shows twice as mappoi(1) and mappoi(2).
  std::vector<std::string> order;
  for (const CVMapControl::DrawElement& e : c->GetDrawList()) {
    std::string name = zerva_test::FakeDataEngine::Utf(e.layer->GetName());
    if (e.arg) name += "(" + std::to_string(e.arg) + ")";
    order.push_back(name);
  }
  // Draw order is not add order: ground and tile were added last yet draw before heatmap.
  EXPECT_EQ(order, (std::vector<std::string>{"map", "ground", "tile", "heatmap", "its", "itsevent", "mappoi(1)",
                                             "mappoi(2)"}));

  // The ASSERT stops the test before the checks below dereference a null cast.
  auto* map = dynamic_cast<CGridLayer*>(c->FindLayer(CVString(u"map")));
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->GetUpdateMask(), 6u);
  EXPECT_EQ(map->GetUpdateInterval(), 500u);
  EXPECT_EQ(map->GetCamera(), c->GetCamera());
  EXPECT_EQ(map->GetOwner(), static_cast<IVMapbaseInterface*>(c));

  // The control's switches reach the base-map layer.
  c->ShowSatelliteMap(1, 1);
  // The satellite switch changes the base layer's data type and leaves the forced update code set.
  EXPECT_EQ(map->GetDataType(), 257u);
  EXPECT_EQ(map->GetUpdateCode(), kUpdateForced);
  c->SetLayerMapMode(3);
  EXPECT_EQ(map->GetScene(), 3);
  EXPECT_EQ(map->GetStyleMode(), 11);
}

}  // namespace
