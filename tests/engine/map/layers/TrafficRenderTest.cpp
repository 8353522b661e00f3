// Traffic over central Beijing at level 14, end to end: the map control's
// traffic switch, the local map service's traffic tiles and events (at the
// harness's fixed traffic time), the traffic line and event layers drawn by
// the real engine on llvmpipe, a ring-road probe in the colour of its
// state, a tap on an event icon, and the picture against
// tests/fixtures/render/traffic_beijing_14.png.
//
// ZERVA_UPDATE_EXPECTED=1 rewrites the expected picture (look at it before
// committing); a failure writes NAME.actual.png and NAME.diff.png next to it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <set>
#include <string>
#include <utility>

#include "engine/map/core/VMapControl.h"
#include "engine/map/layers/TrafficEventLayer.h"
#include "engine/map/layers/TrafficLayer.h"
#include "tests/support/ImageCompare.h"
#include "tests/support/RenderHarness.h"
#include "tools/mapdata/live/Grid.h"
#include "tools/mapdata/live/KeyLists.h"
#include "tools/mapdata/live/TrafficTiles.h"
#include "tools/testserver/TestServer.h"

namespace {

using namespace _zerva_framework;
using _zerva_vi::CVString;

constexpr double kCx = 12958175, kCy = 4825924;

// The traffic style's line colours by state (tools/style/src/trafficstyle.json).
uint32_t StateColour(int state) {
  switch (state) {
    case 1: return 0x4CAF50;
    case 2: return 0xF5B400;
    default: return 0xE53935;
  }
}

struct Probe {
  double x = 0, y = 0;
  int state = 0;
  double away = 1e300;  // from the view centre
};

// The middle of the ring-road segment nearest the centre among the level-14
// traffic tiles around it, with its state at the service's time.
Probe RingRoadProbe(const mapdata::Dataset& beijing) {
  using namespace mapdata::live;
  TrafficModel model(beijing);
  const TrafficRow* row = TrafficRowOfBase(14);
  Probe best;
  if (!row) return best;
  const double unit = double(int64_t(1) << (18 - row->coordLevel));
  const int64_t tx = FloorDiv(int64_t(kCx), row->step), ty = FloorDiv(int64_t(kCy), row->step);
  for (int64_t y = ty - 1; y <= ty + 1; ++y) {
    for (int64_t x = tx - 1; x <= tx + 1; ++x) {
      const TileBound b = TileAt(int(x), int(y), row->step);
      for (const TrafficModel::Element& e : model.Geometry(*row, int(x), int(y))) {
        if (e.cls != "road_ring") continue;
        for (const TrafficModel::Piece& p : e.pieces) {
          for (size_t i = 0; i + 3 < p.xy.size(); i += 2) {
            const double mx = double(b.left) + unit * (p.xy[i] + p.xy[i + 2]) / 2.0;
            const double my = double(b.bottom) + unit * (p.xy[i + 1] + p.xy[i + 3]) / 2.0;
            const double away = std::hypot(mx - kCx, my - kCy);
            if (away >= best.away) continue;
            best = {mx, my, int(model.State(p.road, p.line, p.chunk, RenderHarness::kTrafficTime)), away};
          }
        }
      }
    }
  }
  return best;
}

TEST(TrafficRenderTest, CentralBeijingAtLevel14WithTrafficAndEvents) {
  RenderHarness::Options options;
  options.layers = {u"map", u"its", u"itsevent"};
  options.traffic = true;
  RenderHarness harness(options);
  ASSERT_TRUE(harness.ok()) << harness.error();
  CVMapControl* control = harness.control();
  auto* lines = dynamic_cast<CTrafficLayer*>(control->FindLayer(CVString(u"its")));
  auto* events = dynamic_cast<CTrafficEventLayer*>(control->FindLayer(CVString(u"itsevent")));
  ASSERT_NE(lines, nullptr);
  ASSERT_NE(events, nullptr);

  RenderView view;
  view.x = kCx;
  view.y = kCy;
  view.level = 14;
  harness.SetView(view);
  control->ShowTrafficMap(1);
  ASSERT_EQ(lines->IsShow(), 1);

  // The base map first, then frames until both traffic layers show data
  // with nothing waiting.
  auto currentLines = [&] { return static_cast<CTrafficData*>(lines->DataControl().GetBufferData(0)); };
  auto currentEvents = [&] { return static_cast<CTrafficEventData*>(events->DataControl().GetBufferData(0)); };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  bool ready = false;
  std::string state;
  // Settled over two looks in a row with the same tiles: the lines publish
  // the tiles that came first before the rest of the view is asked for.
  int steady = 0, lastTiles = -1;
  while (!ready && std::chrono::steady_clock::now() < end) {
    ASSERT_TRUE(harness.Settle()) << harness.error();
    harness.DrawFrame();
    CTrafficData* l = currentLines();
    CTrafficEventData* e = currentEvents();
    const bool settled = l && e && !lines->DataControl().IsSwapPending() && !events->DataControl().IsSwapPending() &&
                         l->m_tiles.GetSize() > 0 && l->m_waiting.GetSize() == 0 &&
                         e->m_elements.elements.GetSize() > 0;
    const int tiles = l ? l->m_tiles.GetSize() : -1;
    steady = settled && tiles == lastTiles ? steady + 1 : 0;
    lastTiles = settled ? tiles : -1;
    ready = steady >= 2;
    state = "traffic tiles " + std::to_string(l ? l->m_tiles.GetSize() : 0) + ", waiting " +
            std::to_string(l ? l->m_waiting.GetSize() : 0) + ", events " +
            std::to_string(e ? e->m_elements.elements.GetSize() : 0);
  }
  ASSERT_TRUE(ready) << "traffic did not settle: " << state;

  // The view's tiles were asked for ("vtra"), the city's events once
  // ("etra").
  std::set<std::pair<int, int>> asked;
  int etra = 0;
  for (const testserver::Request& r : harness.server().Requests()) {
    if (r.QueryParam("qt") == "etra") {
      ++etra;
      EXPECT_EQ(r.QueryParam("c"), "131");
    }
    if (r.QueryParam("qt") != "vtra") continue;
    std::vector<mapdata::live::TrafficKey> keys;
    ASSERT_TRUE(mapdata::live::ParseTrafficKeys(r.QueryParam("idv"), &keys)) << r.target;
    for (const auto& k : keys) asked.insert({k.x, k.y});
  }
  EXPECT_EQ(etra, 1);
  CTrafficData* data = currentLines();
  for (int i = 0; i < data->m_tiles.GetSize(); ++i) {
    const CZVDBID& id = data->m_tiles[i]->m_id;
    EXPECT_EQ(asked.count({id.m_nTileX, id.m_nTileY}), 1u) << id.m_nTileX << "_" << id.m_nTileY;
  }

  harness.DrawFrame();
  const PixelImage shot = harness.ReadFrame();
  ASSERT_EQ(shot.width, harness.width());

  // A ring road in the colour of its state.
  ASSERT_NE(harness.beijing(), nullptr);
  const Probe probe = RingRoadProbe(*harness.beijing());
  ASSERT_GE(probe.state, 1);
  int px = 0, py = 0;
  ASSERT_TRUE(harness.Project(probe.x, probe.y, &px, &py)) << probe.x << "," << probe.y;
  EXPECT_LE(NearestColourDistance(shot, px, py, StateColour(probe.state), 2), 40)
      << "state " << probe.state << " at " << px << "," << py;

  // A tap on an event icon: a traffic-event click with its times.
  const CGeoElement3D& icon = currentEvents()->m_elements.elements[0];
  const _zerva_vi::_VPoint3 at = (*icon.geometry.GetPart(0))[0];
  int sx = 0, sy = 0;
  ASSERT_TRUE(harness.Project(at.x, at.y, &sx, &sy));
  _zerva_vi::CVBundle click;
  const _zerva_vi::CVPoint screen(sx, sy);
  ASSERT_EQ(control->HitTest(AllLayersHandle(), &screen, &click, 200), 1);
  const _zerva_vi::CVBundleArray* set = click.GetBundleArray(CVString(u"dataset"));
  ASSERT_TRUE(set && set->GetSize() == 1);
  EXPECT_EQ((*set)[0].GetInt(CVString(u"ty")), 22);
  EXPECT_TRUE((*set)[0].ContainsKey(CVString(u"iest")));
  EXPECT_TRUE((*set)[0].ContainsKey(CVString(u"ieend")));
  EXPECT_GT((*set)[0].GetInt(CVString(u"ieend")), (*set)[0].GetInt(CVString(u"iest")));

  const std::string expected = std::string(ZERVA_FIXTURES) + "/render/traffic_beijing_14.png";
  const ImageMatch m =
      CompareWithExpectedPNG(shot, expected, ImageTolerance{kRenderChannelTolerance, kRenderDifferingShare});
  EXPECT_TRUE(m.matches) << m.message;
}

}  // namespace
