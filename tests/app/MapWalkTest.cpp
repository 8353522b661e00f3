// The map screens walked as a user would, over the local map service with
// the Beijing data set and its traffic model on the test clock: 办证地图
// with its pins, " 定位 " following a scripted drive along 长安街, traffic
// on, 续证地址, then 标注地图 with its group sheet. Each screenshot is
// compared with its expected picture, and probes check what it shows.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/MapViewController.h"
#include "app/PinMapScreen.h"
#include "engine/map/core/VMapControl.h"
#include "engine/map/core/geometry/CoordSystems.h"
#include "engine/map/layers/GridLayer.h"
#include "engine/map/layers/PoiMarkLayer.h"
#include "engine/map/layers/TrafficLayer.h"
#include "sdk/map/LocationView.h"
#include "sdk/map/MapController.h"
#include "sdk/map/MapView.h"
#include "tests/app/AppTestEnv.h"
#include "tests/app/ScreenProbes.h"
#include "tests/support/ImageCompare.h"
#include "tests/support/TrafficView.h"
#include "tools/mapdata/dataset/Dataset.h"
#include "tools/mapdata/live/Grid.h"
#include "tools/mapdata/live/TrafficTiles.h"
#include "tools/testserver/TestServer.h"
#include "tools/testserver/liveroutes/LiveRoutes.h"
#include "tools/testserver/mapservice/Handlers.h"
#include "tools/testserver/mapservice/MapService.h"

namespace {

using _zerva_framework::CVMapControl;
using _zerva_vi::CVString;

// Tuesday 6 January 2026, 8:30 in Beijing: the morning rush.
constexpr int64_t kTrafficTime = 1767659400;

// The WGS84 fix whose offset lands on `want` (GCJ-02 degrees).
CLLocationCoordinate2D WgsFor(const _zerva_vi::_VDPoint& want) {
  double lon = want.x, lat = want.y;
  for (int i = 0; i < 50; ++i) {
    const _zerva_vi::_VDPoint got = _zerva_vi::MercatorToLL(
        _zerva_vi::CoordTypeToMercator(CVString(u"wgs84"), float(lon), float(lat)));
    const double dx = want.x - got.x, dy = want.y - got.y;
    lon += dx;
    lat += dy;
    if (std::fabs(dx) < 1e-7 && std::fabs(dy) < 1e-7) break;
  }
  return CLLocationCoordinate2DMake(lat, lon);
}

bool LineYAt(const mapdata::Feature& line, double x, double* y) {
  for (const auto& ring : line.lines)
    for (size_t i = 1; i < ring.size(); ++i) {
      const mapdata::MapPoint a = ring[i - 1], b = ring[i];
      if ((x - a.x) * (x - b.x) > 0 || a.x == b.x) continue;
      *y = a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x);
      return true;
    }
  return false;
}

double SegmentDistance(CGPoint p, CGPoint a, CGPoint b) {
  const double dx = b.x - a.x, dy = b.y - a.y, len = dx * dx + dy * dy;
  const double t = len > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len, 0.0, 1.0) : 0;
  return std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy);
}

// The traffic state a pixel's colour shows (the traffic style's green, amber
// and red: 1 smooth, 2 slow, 3 congested), 0 for none.
int TrafficClass(const uint8_t* p) {
  const int r = p[0], g = p[1], b = p[2];
  if (g > r + 40 && g > b + 40) return 1;
  if (r > 180 && g > 120 && b < 110 && r > g + 30) return 2;
  if (r > 150 && g < 100 && b < 100) return 3;
  return 0;
}

// The class most pixels within radius of (x, y) show, 0 when none shows one.
int TrafficClassNear(const PixelImage& shot, int x, int y, int radius) {
  int count[4] = {0, 0, 0, 0};
  for (int dy = -radius; dy <= radius; ++dy)
    for (int dx = -radius; dx <= radius; ++dx)
      if (x + dx >= 0 && y + dy >= 0 && x + dx < shot.width && y + dy < shot.height)
        ++count[TrafficClass(shot.at(x + dx, y + dy))];
  int best = 0;
  for (int c = 1; c <= 3; ++c)
    if (count[c] > count[best] || (best == 0 && count[c] > 0)) best = c;
  return best;
}

class MapWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LocationSimulator::shared().reset();
    std::string why;
    ASSERT_TRUE(service.Load(ZERVA_MAP_DATA_DIR, &why)) << why;
    ASSERT_TRUE(beijing.Load(ZERVA_BEIJING_DATA_DIR, &why)) << why;
    testserver::LiveOptions live;
    live.unixNow = [] { return kTrafficTime; };
    mapservice::RegisterLiveHandlers(service, std::make_shared<testserver::LiveRoutes>(beijing, live));
    service.Attach(server);
    ASSERT_TRUE(server.Start());
    PlatformSettings s = Settings::Get();
    s.mapServiceHost = "http://" + server.HostPort();
    s.rangeProxyHost = s.mapServiceHost;
    s.trafficHost = s.mapServiceHost;
    s.locationScript = env.dir.path() + "/drive.loc";
    Settings::Set(s);
    ASSERT_TRUE(WriteDrive(s.locationScript, &why)) << why;
    AddVerbs();
  }
  void TearDown() override {
    env.clock.SetAutoAdvance(true);
    keeper.reset();
    env.Quit();
    server.Stop();
    LocationSimulator::shared().reset();
  }

  const mapdata::Feature* Named(const std::string& name) const {
    for (const mapdata::Feature& f : beijing.features())
      if (f.name == name) return &f;
    return nullptr;
  }

  // East along 长安街 from 天安门: a fix a second, 40 m apart, heading east.
  bool WriteDrive(const std::string& path, std::string* error) {
    const mapdata::Feature* from = Named("天安门");
    const mapdata::Feature* road = Named("长安街");
    if (!from || !road) return (*error = "no 天安门 or 长安街", false);
    std::ostringstream script;
    script.precision(10);
    for (int i = 0; i < 8; ++i) {
      mapdata::MapPoint p = from->point;
      _zerva_vi::_VDPoint want{from->lon, from->lat};
      if (i > 0) {
        p.x += i * 40.0;
        if (!LineYAt(*road, p.x, &p.y)) return (*error = "长安街 ends", false);
        want = _zerva_vi::MercatorToLL({p.x, p.y});
      }
      const CLLocationCoordinate2D fix = WgsFor(want);
      if (i > 0) script << (i == 1 ? "wait 2500\n" : "wait 1000\n");
      script << "fix " << fix.latitude << " " << fix.longitude << " accuracy=20 course=90 speed=40\n";
      script << "heading 88 true=90\n";
    }
    std::ofstream(path) << script.str();
    return true;
  }

  PinMapScreen* Top() const { return dynamic_cast<PinMapScreen*>(env.nav->topViewController()); }

  // Real time passes while the data thread and the service work.
  bool Complete(PinMapScreen& s) {
    auto* control = static_cast<CVMapControl*>(s.mapViewUI()->engineHost()->controller()->getCMapControl());
    if (!control) return false;
    auto* grid = dynamic_cast<_zerva_framework::CGridLayer*>(control->FindLayer(CVString(u"map")));
    if (!grid || !grid->ShowsWholeView()) return false;
    auto* poi = dynamic_cast<_zerva_framework::CPoiMarkLayer*>(control->FindLayer(CVString(u"mappoi")));
    // Marks whose textures the last frame made count as coming only while
    // another frame is due: an idle map draws no more, and that frame
    // showed them.
    const bool frameDue = s.mapViewUI()->engineHost()->controller()->drawFlag() == 1;
    if (poi && (poi->DataControl().IsSwapPending() || (frameDue && poi->GetTexturesMadeThisFrame() != 0))) return false;
    if (!s.mapViewUI()->isTrafficEnabled()) return true;
    auto* its = dynamic_cast<_zerva_framework::CTrafficLayer*>(control->FindLayer(CVString(u"its")));
    if (!its || its->DataControl().IsSwapPending()) return false;
    auto* data = static_cast<_zerva_framework::CTrafficData*>(its->DataControl().GetBufferData(0));
    return data && data->m_tiles.GetSize() > 0 && TrafficShowsWholeView(control);
  }

  // What Complete still waits for, for a failure's message.
  std::string State(PinMapScreen& s) {
    auto* control = static_cast<CVMapControl*>(s.mapViewUI()->engineHost()->controller()->getCMapControl());
    if (!control) return "no control";
    std::string out;
    if (auto* grid = dynamic_cast<_zerva_framework::CGridLayer*>(control->FindLayer(CVString(u"map")))) {
      _zerva_framework::CGridData* data = grid->GetCurrentData();
      out = data ? std::to_string(data->m_tiles.GetSize()) + " tiles, " + std::to_string(data->m_missing.GetSize()) +
                       " missing, " + std::to_string(data->m_substitutes.GetSize()) + " stand-ins"
                 : std::string("no tiles");
      if (grid->DataControl().IsSwapPending()) out += ", swap pending";
    }
    if (auto* poi = dynamic_cast<_zerva_framework::CPoiMarkLayer*>(control->FindLayer(CVString(u"mappoi"))))
      out += std::string("; marks") + (poi->DataControl().IsSwapPending() ? " swap pending" : "") + ", textures made " +
             std::to_string(poi->GetTexturesMadeThisFrame()) +
             (s.mapViewUI()->engineHost()->controller()->drawFlag() == 1 ? ", frame due" : ", idle");
    if (auto* its = dynamic_cast<_zerva_framework::CTrafficLayer*>(control->FindLayer(CVString(u"its")))) {
      auto* data = static_cast<_zerva_framework::CTrafficData*>(its->DataControl().GetBufferData(0));
      if (s.mapViewUI()->isTrafficEnabled() && data)
        out += "; traffic " + std::to_string(data->m_tiles.GetSize()) + " tiles, " +
               std::to_string(data->m_waiting.GetSize()) + " waiting";
    }
    return out;
  }

  void AddVerbs() {
    ScreenScript::addVerb("settle", [this](const ScriptCommand&, std::string* error) {
      PinMapScreen* s = Top();
      if (!s) return (*error = "no map screen on top", false);
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (!Complete(*s)) {
        if (std::chrono::steady_clock::now() > end) return (*error = "the map did not load (" + State(*s) + ")", false);
        env.host->advance(0.05);
      }
      env.host->advance(0.5);
      return true;
    });
    // Purple inside each pin in view (its frame's centre) in the shot, and
    // each pin that no other overlaps standing with its tip on its point.
    ScreenScript::addVerb("expectpurple", [this](const ScriptCommand& c, std::string* error) {
      PinMapScreen* s = Top();
      const PixelImage shot = env.host->screenshot();
      std::vector<CGPoint> feet;
      for (const auto& a : s->mapViewUI()->annotations())
        feet.push_back(s->mapViewUI()->convertCoordinateToPoint(a->coordinate(), s->mapViewUI().get()));
      int probed = 0, standing = 0;
      // Every pin whose middle shows: on the map (the probe's 3 points in
      // from its edge) and not under the strip of buttons.
      const CGSize size = s->mapViewUI()->bounds().size;
      const CGRect strip = s->strip()->convertRectToView(s->strip()->bounds(), s->mapViewUI().get());
      for (const auto& a : s->mapViewUI()->annotations()) {
        auto v = s->mapViewUI()->viewForAnnotation(a);
        if (!v) continue;
        const CGPoint at = s->mapViewUI()->convertCoordinateToPoint(a->coordinate(), s->mapViewUI().get());
        const CGPoint mid = CGPointMake(at.x + v->centerOffset().x, at.y + v->centerOffset().y);
        if (mid.x < 3 || mid.y < 3 || mid.x > size.width - 3 || mid.y > size.height - 3) continue;
        if (mid.x > CGRectGetMinX(strip) - 3 && mid.x < CGRectGetMaxX(strip) + 3 && mid.y > CGRectGetMinY(strip) - 3 &&
            mid.y < CGRectGetMaxY(strip) + 3)
          continue;
        const int px = int(2 * mid.x), py = int(2 * (60 + mid.y));
        if (!probe::Near(shot, px, py, 6, probe::PinPurple))
          return (*error = "no purple in the pin of " + a->title().value_or("?"), false);
        ++probed;
        int overlapping = 0;
        for (const CGPoint& f : feet) overlapping += std::fabs(f.x - at.x) < 34 && std::fabs(f.y - at.y) < 42;
        if (overlapping > 1 || at.y < 40) continue;
        const std::string why = probe::PinStandsOn(shot, CGPointMake(at.x, 60 + at.y), 2);
        if (!why.empty()) return (*error = "the pin of " + a->title().value_or("?") + ": " + why, false);
        ++standing;
      }
      if (probed < int(c.numbers.empty() ? 1 : c.numbers[0]))
        return (*error = "only " + std::to_string(probed) + " pins probed", false);
      if (standing == 0) return (*error = "no pin stands apart to probe its shape", false);
      return true;
    });
    // 长安街 where it shows, stretch by stretch, in the colour of the state
    // that the service's feed gives that stretch at its time.
    ScreenScript::addVerb("expecttraffic", [this](const ScriptCommand&, std::string* error) {
      PinMapScreen* s = Top();
      const PixelImage shot = env.host->screenshot();
      auto* control = static_cast<CVMapControl*>(s->mapViewUI()->engineHost()->controller()->getCMapControl());
      auto* its = control ? dynamic_cast<_zerva_framework::CTrafficLayer*>(control->FindLayer(CVString(u"its"))) : nullptr;
      auto* data = its ? static_cast<_zerva_framework::CTrafficData*>(its->DataControl().GetBufferData(0)) : nullptr;
      if (!data) return (*error = "no traffic data", false);
      const mapdata::Feature* road = Named("长安街");
      const std::vector<const mapdata::Feature*> roads = beijing.roads();
      const size_t index = size_t(std::find(roads.begin(), roads.end(), road) - roads.begin());
      if (index == roads.size()) return (*error = "长安街 is no traffic road", false);
      const mapdata::live::TrafficModel model(beijing);
      int inView = 0, coloured = 0, matching = 0;
      int ofState[4] = {0, 0, 0, 0}, showing[4] = {0, 0, 0, 0};  // coloured stretches by state, and those right
      std::string wrong;
      for (int h = 0; h < data->m_tiles.GetSize(); ++h) {
        const _zerva_framework::CZVDBID& id = data->m_tiles[h]->m_id;
        const mapdata::live::TrafficRow* row = mapdata::live::TrafficRowOfBase(id.m_nBaseLevel);
        if (!row) continue;
        const mapdata::live::TileBound b = mapdata::live::TileAt(id.m_nTileX, id.m_nTileY, row->step);
        const double unit = double(int64_t(1) << (18 - row->coordLevel));
        for (const auto& element : model.Geometry(*row, id.m_nTileX, id.m_nTileY))
          for (const auto& piece : element.pieces) {
            if (piece.road != index) continue;
            const int want = int(model.State(piece.road, piece.line, piece.chunk, kTrafficTime));
            for (size_t i = 0; i + 3 < piece.xy.size(); i += 2) {
              const double mx = double(b.left) + unit * (piece.xy[i] + piece.xy[i + 2]) / 2.0;
              const double my = double(b.bottom) + unit * (piece.xy[i + 1] + piece.xy[i + 3]) / 2.0;
              const CGPoint p = s->mapViewUI()->engineHost()->geoPointToScrpt(ZMPoint{mx, my});
              if (p.x < 10 || p.x > 365 || p.y < 10 || p.y > 480) continue;
              ++inView;
              const int shown = TrafficClassNear(shot, int(2 * p.x), int(2 * (60 + p.y)), 2);
              if (shown == 0) continue;
              ++coloured;
              ++ofState[want];
              if (shown == want) {
                ++matching;
                ++showing[want];
              } else if (wrong.empty()) {
                wrong = "; state " + std::to_string(want) + " shown as " + std::to_string(shown) + " at " +
                        std::to_string(int(p.x)) + "," + std::to_string(int(p.y));
              }
            }
          }
      }
      // Pins, names and the user's mark cover some stretches; a crossing
      // road's colour may show at another. Each state the feed gives to a
      // few stretches must show in its own colour on most of them.
      bool byState = true;
      for (int st = 1; st <= 3; ++st) byState = byState && (ofState[st] < 3 || showing[st] * 10 >= ofState[st] * 6);
      if (inView < 5 || coloured * 10 < inView * 6 || matching * 10 < coloured * 8 || !byState)
        return (*error = std::to_string(coloured) + " of " + std::to_string(inView) + " stretches of 长安街 in traffic colours, " +
                         std::to_string(matching) + " in their state's" + wrong, false);
      return true;
    });
    // The position mark on 长安街, and its blue dot drawn there.
    ScreenScript::addVerb("expectmarkonroad", [this](const ScriptCommand&, std::string* error) {
      PinMapScreen* s = Top();
      const std::shared_ptr<LocationView> mark = s->mapViewUI()->locationView();
      if (!mark || mark->isHidden() || !mark->superview()) return (*error = "no position mark shows", false);
      const CGPoint at = mark->center();
      const CGPoint shown = mark->superview()->convertPointToView(at, nullptr);
      const PixelImage shot = env.host->screenshot();
      const int blue = probe::Count(shot, CGRectMake(shown.x - 8, shown.y - 8, 16, 16), 2, probe::MarkBlue);
      if (blue < 100) return (*error = "the mark's dot is not drawn (" + std::to_string(blue) + " blue pixels)", false);
      double best = 1e9;
      for (const mapdata::Ring& line : Named("长安街")->lines)
        for (size_t i = 1; i < line.size(); ++i)
          best = std::min(best, SegmentDistance(at, s->mapViewUI()->engineHost()->geoPointToScrpt(ZMPoint{line[i - 1].x, line[i - 1].y}),
                                                s->mapViewUI()->engineHost()->geoPointToScrpt(ZMPoint{line[i].x, line[i].y})));
      if (best <= 6) return true;
      return (*error = "the mark stands " + std::to_string(best) + " pt from 长安街", false);
    });
    // Where the data set has a lake in view, the shot shows water (but for
    // pins and names over it, and the shapes drawn simplified).
    ScreenScript::addVerb("expectwater", [this](const ScriptCommand&, std::string* error) {
      PinMapScreen* s = Top();
      const PixelImage shot = env.host->screenshot();
      int inside = 0, water = 0;
      for (const mapdata::Feature& f : beijing.features()) {
        if (f.cls != "water_lake") continue;
        for (const std::vector<mapdata::Ring>& polygon : f.polygons) {
          std::vector<CGPoint> ring;
          for (const mapdata::MapPoint& p : polygon.front())
            ring.push_back(s->mapViewUI()->engineHost()->geoPointToScrpt(ZMPoint{p.x, p.y}));
          for (double y = 10; y < 480; y += 5)
            for (double x = 10; x < 365; x += 5) {
              // Well inside: 4 points from every edge (edges are smoothed).
              bool in = false, nearEdge = false;
              for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
                const CGPoint a = ring[i], b = ring[j];
                if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) in = !in;
                nearEdge = nearEdge || SegmentDistance(CGPointMake(x, y), a, b) < 4;
              }
              if (!in || nearEdge) continue;
              ++inside;
              water += probe::Water(shot.at(int(2 * x), int(2 * (60 + y))));
            }
        }
      }
      if (inside < 10 || water * 10 < inside * 6)
        return (*error = std::to_string(water) + " of " + std::to_string(inside) + " points inside lakes show water", false);
      return true;
    });
    // The five buttons of the strip, each with its title.
    ScreenScript::addVerb("expectbuttons", [this](const ScriptCommand&, std::string* error) {
      PinMapScreen* s = Top();
      const PixelImage shot = env.host->screenshot();
      for (UIButton* b : {s->lukuangBtn(), s->startBtn(), s->stopBtn(), s->followingBtn(), s->followHeadBtn()}) {
        const CGRect r = b->convertRectToView(b->bounds(), nullptr);
        const std::string why = probe::ButtonShows(shot, r, 2);
        if (!why.empty()) return (*error = "the button at " + std::to_string(r.origin.x) + ": " + why, false);
      }
      return true;
    });
    // The screen's title in the navigation bar.
    ScreenScript::addVerb("expecttitle", [this](const ScriptCommand&, std::string* error) {
      const std::string why = probe::TitleShows(env.host->screenshot(), CGRectMake(110, 24, 155, 36), 2);
      return why.empty() || (*error = why, false);
    });
    // A tap on the group sheet's button of that title.
    ScreenScript::addVerb("choosegroup", [this](const ScriptCommand& c, std::string* error) {
      auto* s = dynamic_cast<MapViewController*>(Top());
      UIActionSheet* sheet = s ? s->typeSheet() : nullptr;
      if (!sheet || !sheet->isVisible()) return (*error = "no group sheet", false);
      for (int i = 0; i < sheet->numberOfButtons(); ++i)
        if (sheet->buttonTitleAtIndex(i) == c.text) {
          sheet->tapButtonAtIndex(i);
          return true;
        }
      return (*error = "no button " + c.text, false);
    });
  }

  AppTestEnv env;
  // Outlives the screens: a popped screen's map is then never the last,
  // whose end waits for the data thread on the test clock.
  std::shared_ptr<ZMKMapView> keeper;
  mapdata::Dataset beijing;
  mapservice::MapService service;
  testserver::TestServer server;
};

}  // namespace

TEST_F(MapWalkTest, OfficesLocatingTrafficAndGroups) {
  env.Launch();
  keeper = ZMKMapView::create(CGRectMake(0, 0, 10, 10));
  const std::string shots = std::string(ZERVA_WALK_SHOTS) + "/maps";
  std::filesystem::remove_all(shots);
  std::filesystem::create_directories(shots);
  std::vector<ScriptCommand> commands;
  std::string error;
  ASSERT_TRUE(ScreenScript::parseFile(std::string(ZERVA_WALKS) + "/maps.walk", &commands, &error)) << error;
  ScreenScript runner(*env.host, shots);
  EXPECT_TRUE(runner.run(commands, &error)) << error;

  for (const char* name : {"banzheng", "locate", "traffic", "xuzheng", "marks", "sheet", "group"}) {
    SCOPED_TRACE(name);
    const std::optional<PixelImage> shot = ReadImageFile(shots + "/" + name + ".png", &error);
    ASSERT_TRUE(shot) << error;
    // Which names and shields the marks layer keeps depends on the order the
    // tiles came in; the probes above check what matters.
    const ImageMatch m =
        CompareWithExpectedPNG(*shot, std::string(ZERVA_FIXTURES) + "/app/" + name + ".png", {24, 0.06});
    EXPECT_TRUE(m.matches) << m.message;
  }
}
