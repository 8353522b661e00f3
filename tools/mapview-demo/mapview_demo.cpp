// The public map view full screen on the local map service, started in this
// process over the Beijing data set, in a window or driven by a script. The
// script driver gets the map's own verbs (features are named as in the data
// set; points go from GCJ-02 through Gcj02LLToZv09LL, as the app's do):
//
//   center NAME LEVEL          the map centred on a point feature at a level
//   region NAME                the map fitted to a line feature's extent
//   settle [SECONDS=60]        frames until every tile of the view is drawn
//   tapat NAME                 a tap where the feature's point shows
//   expectshot FILE.png        the screen against FILE beside the script
//                              (the screen goes to the shots folder)
//   expectat NAME X Y PX       the feature's point shows within PX of (X, Y)
//   expectevents E...          the delegate's events since the last check
//                              ("will0", "did1", "poi", "blank", "double")
//   expectpoi NAME PX          the last tapped mark is NAME and its point
//                              shows within PX of the tap
//   expectblank PX             the last blank tap's coordinate shows within
//                              PX of the tap
//   spread CX CY R1 R2 [S]     two fingers on a diagonal through (CX, CY),
//                              from R1 to R2 apart from it (a phone's pinch;
//                              the driver's own pinch is level)
//   disappear, appear          the host screen's disappear and appear
//   expectstats N              N usage-statistics requests since the last
//                              check, each with a 32-hex-digit cuid
//   expectlevel MIN MAX        the zoom level lies in [MIN, MAX]
//   expectrotation MIN MAX     the rotation (degrees) lies in [MIN, MAX]
//   walk FROM LINE N METRES    the location feed: a fix at FROM's point, then
//                              from 2.5 s on N - 1 fixes a second apart, METRES apart
//                              eastwards along LINE (WGS84 fixes whose
//                              offset lands on the data set's points)
//   track MODE                 the location service started (once) and its
//                              fixes handed to the map view; display off,
//                              tracking mode MODE, display on
//   expectmark NAME PX         the position mark shows within PX of NAME's point
//   expectcentered PX          frames until the user's fix has moved since the
//                              last check and the map has stopped moving; then
//                              the fix shows within PX of the view's centre
//   expectoverlook MIN MAX     the overlook (degrees) lies in [MIN, MAX]
//   awaitoverlook MIN MAX      frames until the overlook lies in [MIN, MAX]
//   expectmode N               the tracking mode is N
//   expectheadingmark          the heading mark shows
//   scalebar [off]             the scale bar switched on (off)
//   expectscalebar PX          the bar's length times metres per point is
//                              its text's distance within PX points, and
//                              the bar shows in black on the screen
//   expectcompass              the compass shows, its needle turned by minus
//                              the map's rotation
//   tapcompass                 a tap on the compass
//   expectcompassfade          the map turns back to north-up and flat, then
//                              the compass fades out over a second
//   expectsnapshot             the map view's snapshot is the screen's
//   naviat NAME                hands the feature's point to the map app:
//                              the opened URL carries it
//   expectnavi NAME            the last URL opened (by a bubble tap) hands
//                              the feature's point to the map app
//
// Pins (purple, dropping; titled with the feature's name, subtitled with its
// address; "pin" events are "select", "bubble" and "drag4from2"):
//   pins NAME...               a pin on each point feature (NAME* draggable)
//   nopins                     every pin off the map, the event log emptied
//   expectpin NAME PX          the pin's foot within PX screen pixels of its
//                              mark's icon (the centroid of the icon's
//                              pixels in shots without pins)
//   expectrawoff NAME PX       the raw GCJ-02 point is more than PX pixels
//                              from the icon (what expectpin tells apart)
//   tappin NAME                a tap on the pin's middle
//   expectbubble NAME          the pin is selected and its bubble, with name
//                              and address, stands on the pin's top
//   tapbubble                  a tap on the middle of the shown bubble
//   turn DEGREES               the map turned to DEGREES (animated)
//   dragpin NAME DX DY         a drag of the pin by (DX, DY) points
//   expectpincoordinate NAME PX  the annotation's coordinate shows within
//                              PX points of the pin's foot
//   (and the shape verbs of ShapeVerbs.h)
//   heatmap RADIUS             a heat map of the data set's POIs (weight 1)
//   settleheat [SECONDS=60]    frames until the heat map's tiles are all in
//   expectheat PX              a reddest pixel lies within PX of the
//                              densest spot of the POIs (a kernel sum of
//                              the heat map's own radius)
//   removeheatmap              the heat map taken off the map
//
//   mapview_demo                          a window
//   mapview_demo --headless --script FILE [--shots DIR]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/map/core/VMapControl.h"
#include "engine/map/core/geometry/CoordSystems.h"
#include "engine/map/data/ZVDEQuery.h"
#include "engine/map/layers/GridLayer.h"
#include "engine/map/layers/MapLayers.h"
#include "engine/map/layers/PoiMarkLayer.h"
#include "engine/map/layers/SDKHeatMapLayer.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"
#include "platform/ui/ScreenHost.h"
#include "platform/ui/UIImage.h"
#include "platform/location/CLLocationManager.h"
#include "sdk/location/ZMKLocationService.h"
#include "sdk/map/LocationView.h"
#include "platform/share/UIApplication.h"
#include "sdk/map/BaseMapScaleView.h"
#include "sdk/map/CompassView.h"
#include "sdk/heatmap/ZMHeatMapOverlay.h"
#include "sdk/map/MapController.h"
#include "sdk/map/ZMKMapManager.h"
#include "sdk/map/ZMKMapView.h"
#include "sdk/map/ZMMapViewManager.h"
#include "sdk/util/ZMKNavigation.h"
#include "tests/support/ImageCompare.h"
#include "tools/mapview-demo/ShapeVerbs.h"
#include "tools/mapdata/dataset/Dataset.h"
#include "tools/testserver/TestServer.h"
#include "tools/testserver/mapservice/MapService.h"

namespace {

// Seconds a settle may take before it counts as a hang: each ends as soon as
// the view is complete, and a loaded two-core machine under a sanitizer can
// take minutes where an idle one takes seconds.
constexpr double kSettleLimit = 300;
// Seconds for the next fix to reach the map view and the map to follow it:
// fixes come a second apart.
constexpr double kFollowLimit = 30;

namespace fs = std::filesystem;
using _zerva_framework::CVMapControl;

// The delegate's events as the script checks them.
class EventLog : public ZMKMapViewDelegate {
 public:
  bool responds(Selector s) const override {
    if (s == kViewForOverlay) return overlayViews != nullptr;
    return s == kRegionWillChangeAnimated || s == kRegionDidChangeAnimated || s == kOnClickedMapPoi ||
           s == kOnClickedMapBlank || s == kOnDoubleClick || s == kViewForAnnotation ||
           s == kDidSelectAnnotationView || s == kAnnotationViewForBubble || s == kDidChangeDragState ||
           s == kOnDrawMapFrame;
  }
  // Counted, not logged: a probe waits for the map to draw.
  void onDrawMapFrame(ZMKMapView*, const std::shared_ptr<ZMKMapStatus>&) override { ++framesDrawn; }
  uint64_t framesDrawn = 0;
  std::shared_ptr<ZMKAnnotationView> viewForAnnotation(ZMKMapView*, const std::shared_ptr<ZMKAnnotation>& a) override {
    auto pin = ZMKPinAnnotationView::create(a, std::string("pin"));
    pin->setPinColor(ZMKPinAnnotationView::kPinColorPurple);
    pin->setAnimatesDrop(true);
    pin->setDraggable(draggable.count(a.get()) > 0);
    return pin;
  }
  void didSelectAnnotationView(ZMKMapView*, const std::shared_ptr<ZMKAnnotationView>&) override {
    events.push_back("select");
  }
  // A tap on a bubble hands its pin's place to the map app, as the app's
  // screens do.
  void annotationViewForBubble(ZMKMapView*, const std::shared_ptr<ZMKAnnotationView>& v) override {
    events.push_back("bubble");
    if (!v || !v->annotation()) return;
    auto end = std::make_shared<ZMKPlanNode>();
    end->pt = v->annotation()->coordinate();
    auto para = std::make_shared<ZMKNaviPara>();
    para->setEndPoint(end);
    para->setNaviType(0);
    para->setAppScheme(std::string("permitmap"));
    ZMKNavigation::openZervaMapNavigation(para);
  }
  void annotationViewDidChangeDragState(ZMKMapView*, const std::shared_ptr<ZMKAnnotationView>&, int n, int o) override {
    events.push_back("drag" + std::to_string(n) + "from" + std::to_string(o));
  }
  std::set<const ZMKAnnotation*> draggable;
  // The shape verbs' overlay views.
  std::shared_ptr<ZMKOverlayView> viewForOverlay(ZMKMapView* m, const std::shared_ptr<ZMKOverlay>& o) override {
    return overlayViews ? overlayViews->viewForOverlay(m, o) : nullptr;
  }
  std::shared_ptr<ZMKMapViewDelegate> overlayViews;
  void regionWillChangeAnimated(ZMKMapView*, bool a) override { events.push_back(a ? "will1" : "will0"); }
  void regionDidChangeAnimated(ZMKMapView*, bool a) override { events.push_back(a ? "did1" : "did0"); }
  void onClickedMapPoi(ZMKMapView*, const std::shared_ptr<ZMKMapPoi>& p) override {
    events.push_back("poi");
    poi = p;
  }
  void onClickedMapBlank(ZMKMapView*, CLLocationCoordinate2D c) override {
    events.push_back("blank");
    blank = c;
  }
  void mapviewOnDoubleClick(ZMKMapView*, CLLocationCoordinate2D) override { events.push_back("double"); }

  std::vector<std::string> events;
  std::shared_ptr<ZMKMapPoi> poi;
  CLLocationCoordinate2D blank{0, 0};
};

// Hands every location and heading of the service to the map view, as the
// app's map screens do.
class LocationRelay : public ZMKLocationServiceDelegate {
 public:
  void didUpdateZMKUserLocation(const std::shared_ptr<ZMKUserLocation>& u) override {
    if (auto m = map.lock()) m->updateLocationData(u);
  }
  void didUpdateUserHeading(const std::shared_ptr<ZMKUserLocation>& u) override {
    if (auto m = map.lock()) m->updateLocationData(u);
  }
  std::weak_ptr<ZMKMapView> map;
};

// WGS84 degrees whose device fix the engine's offset puts on the point
// (the map's own degrees): the offset inverted by iteration.
CLLocationCoordinate2D WgsFor(const _zerva_vi::_VDPoint& want) {
  double lon = want.x, lat = want.y;
  for (int i = 0; i < 50; ++i) {
    const _zerva_vi::_VDPoint got = _zerva_vi::MercatorToLL(
        _zerva_vi::CoordTypeToMercator(_zerva_vi::CVString(u"wgs84"), float(lon), float(lat)));
    const double dx = want.x - got.x, dy = want.y - got.y;
    lon += dx;
    lat += dy;
    if (std::fabs(dx) < 1e-7 && std::fabs(dy) < 1e-7) break;
  }
  return CLLocationCoordinate2DMake(lat, lon);
}

// The line's y at x (map units), when a segment spans x.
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

struct Demo {
  mapdata::Dataset beijing;
  mapservice::MapService service;
  testserver::TestServer server;
  std::unique_ptr<ScreenHost> host;
  std::shared_ptr<ZMKMapView> map;
  std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
  std::string scriptDir, shotsDir;
  CGPoint lastTap;
  std::unique_ptr<ZMKLocationService> location;
  std::shared_ptr<LocationRelay> relay = std::make_shared<LocationRelay>();
  CLLocationCoordinate2D lastCentered{0, 0};
  std::map<std::string, std::shared_ptr<ZMKPointAnnotation>> pins;
  int heatRadius = 0;

  const mapdata::Feature* feature(const std::string& name, std::string* error) const {
    for (const mapdata::Feature& f : beijing.features())
      if (f.name == name) return &f;
    *error = "no feature named " + name;
    return nullptr;
  }
  // A point feature's coordinate in the map view's system.
  static CLLocationCoordinate2D Coordinate(const mapdata::Feature& f) {
    _zerva_vi::_VDPoint out{0, 0};
    _zerva_vi::Gcj02LLToZv09LL({f.lon, f.lat}, &out);
    return CLLocationCoordinate2DMake(out.y, out.x);
  }
  CGPoint screenPoint(const mapdata::Feature& f) const { return map->convertCoordinateToPoint(Coordinate(f), nullptr); }

  // The base map's tiles all in and, with the marks, the marks laid out for
  // this view with every texture made.
  bool complete(bool withMarks = true) const {
    auto* control = static_cast<CVMapControl*>(map->engineHost()->controller()->getCMapControl());
    auto* grid = control ? dynamic_cast<_zerva_framework::CGridLayer*>(control->FindLayer(_zerva_vi::CVString(u"map")))
                         : nullptr;
    if (!grid || !grid->ShowsWholeView()) return false;
    if (!withMarks) return true;
    auto* poi = dynamic_cast<_zerva_framework::CPoiMarkLayer*>(control->FindLayer(_zerva_vi::CVString(u"mappoi")));
    if (!poi) return true;
    // A shown layer cleared by a settle has level 0 until its next layout is
    // taken: with nothing pending yet it would otherwise count as laid out.
    const _zerva_framework::CPOIData* marks = poi->GetCurrentData();
    const bool laidOut = !poi->IsShow() || (marks && marks->GetLevel() != 0);
    return laidOut && !poi->DataControl().IsSwapPending() && poi->GetTexturesMadeThisFrame() == 0;
  }
  CVMapControl* control() const {
    return static_cast<CVMapControl*>(map->engineHost()->controller()->getCMapControl());
  }
  std::string state() const {
    auto* control = static_cast<CVMapControl*>(map->engineHost()->controller()->getCMapControl());
    auto* grid = control ? dynamic_cast<_zerva_framework::CGridLayer*>(control->FindLayer(_zerva_vi::CVString(u"map")))
                         : nullptr;
    if (!grid) return "no base map";
    _zerva_framework::CGridData* data = grid->GetCurrentData();
    if (!data) return "no data";
    return std::to_string(data->m_tiles.GetSize()) + " tiles, " + std::to_string(data->m_missing.GetSize()) +
           " missing, " + std::to_string(data->m_substitutes.GetSize()) + " stand-ins" +
           (grid->DataControl().IsSwapPending() ? ", swap pending" : "") + poiState();
  }
  std::string poiState() const {
    auto* poi = dynamic_cast<_zerva_framework::CPoiMarkLayer*>(control()->FindLayer(_zerva_vi::CVString(u"mappoi")));
    if (!poi) return "";
    return std::string("; marks ") + (poi->GetCurrentData() ? "laid out" : "none") +
           (poi->DataControl().IsSwapPending() ? ", swap pending" : "") + ", textures made " +
           std::to_string(poi->GetTexturesMadeThisFrame()) + (poi->IsShow() ? "" : ", hidden");
  }
  // Frames until the map has drawn one that started after this call: a
  // stopped map restarts on the engine's render message, which a busy
  // machine may deliver long after a fixed wait.
  bool drawMapFrame(double seconds) {
    using Steady = std::chrono::steady_clock;
    const auto end = Steady::now() + std::chrono::duration<double>(seconds);
    const uint64_t before = log->framesDrawn;
    while (log->framesDrawn == before) {
      if (Steady::now() >= end) return false;
      map->engineHost()->controller()->setDrawFlag(1);
      ZMMapViewManager::sharedInstance()->drawStart();
      host->advance(0.02);
    }
    return true;
  }
  // The marks' layout keeps the marks of earlier layouts, so which marks a
  // view shows depends on the order its tiles came in. Settling lays the
  // marks out afresh once every tile is there, as a view opened on a full
  // cache would.
  bool settle(double seconds) {
    using Steady = std::chrono::steady_clock;
    const auto end = Steady::now() + std::chrono::duration<double>(seconds);
    _zerva_framework::CBaseLayer* poi = control() ? control()->FindLayer(_zerva_vi::CVString(u"mappoi")) : nullptr;
    if (poi) control()->ShowLayers(poi, 0);
    // The view first takes the status, then its tiles come. Only the tiles:
    // a layout that was on its way when the marks were hidden is published
    // to the hidden layer, which takes it only once it is shown again.
    host->advance(0.2);
    while (!complete(false) && Steady::now() < end) host->advance(0.05);
    if (poi) {
      control()->ClearLayerData(poi);
      control()->ShowLayers(poi, 1);
    }
    host->advance(0.2);
    // Complete twice, half a second apart: a pass may still be on its way.
    // Frames go on meanwhile, so that a finished layout is taken.
    // The answer is the check that ended the wait: the marks' layout thread
    // may publish again right after it, and a second look would then fail a
    // settle that had come.
    auto wait = [&] {
      for (;;) {
        if (complete()) return true;
        if (Steady::now() >= end) return false;
        map->engineHost()->controller()->setDrawFlag(1);
        ZMMapViewManager::sharedInstance()->drawStart();
        host->advance(0.05);
      }
    };
    for (int round = 0; round < 2; ++round) {
      if (!wait()) return false;
      host->advance(0.5);
    }
    return wait();
  }
  // The heat map built, every job done and the layer's tiles the same over
  // half a second of frames.
  bool settleHeat(double seconds) {
    using Steady = std::chrono::steady_clock;
    const auto end = Steady::now() + std::chrono::duration<double>(seconds);
    const std::shared_ptr<ZMHeatMapService> service = map->heatMapOverlay()->heatMapService();
    auto* layer = dynamic_cast<_zerva_framework::CSDKHeatMapLayer*>(control()->FindLayer(_zerva_vi::CVString(u"tile")));
    if (!layer) return false;
    size_t last = 0;
    int same = 0;
    while (Steady::now() < end) {
      map->engineHost()->controller()->setDrawFlag(1);
      ZMMapViewManager::sharedInstance()->drawStart();
      host->advance(0.05);
      const size_t now = layer->TextureCount();
      const bool idle = service->isDataBuildSuccess() && service->serilQueue().pending() == 0;
      same = idle && now > 0 && now == last ? same + 1 : 0;
      last = now;
      if (same >= 10) return true;
    }
    return false;
  }
};

// Pixels of the compass needle's red inside the compass's square.
int RedPixels(const PixelImage& shot, CGRect points, double scale) {
  int n = 0;
  for (int y = int(points.origin.y * scale); y < int((points.origin.y + points.size.height) * scale); ++y)
    for (int x = int(points.origin.x * scale); x < int((points.origin.x + points.size.width) * scale); ++x) {
      if (x < 0 || y < 0 || x >= shot.width || y >= shot.height) continue;
      const uint8_t* p = shot.at(x, y);
      n += p[0] > 180 && p[1] < 100 && p[2] < 100;
    }
  return n;
}

double Distance(CGPoint a, CGPoint b) { return std::hypot(a.x - b.x, a.y - b.y); }

std::string Words(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& w : v) s += (s.empty() ? "" : " ") + w;
  return s;
}

// The words of a command's text.
std::vector<std::string> Split(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

void AddVerbs(Demo& d) {
  ScreenScript::addVerb("center", [&d](const ScriptCommand& c, std::string* error) {
    const std::vector<std::string> w = Split(c.text);
    if (w.size() != 2) return (*error = "center NAME LEVEL", false);
    const mapdata::Feature* f = d.feature(w[0], error);
    if (!f) return false;
    auto status = std::make_shared<ZMKMapStatus>();
    status->setTargetGeoPt(Demo::Coordinate(*f));
    status->setFLevel(float(std::stod(w[1])));
    status->setFRotation(0);
    status->setFOverlooking(0);
    d.map->setMapStatus(status);
    return true;
  });
  ScreenScript::addVerb("region", [&d](const ScriptCommand& c, std::string* error) {
    const mapdata::Feature* f = d.feature(c.text, error);
    if (!f) return false;
    double l = 1e18, r = -1e18, b = 1e18, t = -1e18;
    for (const auto& line : f->lines)
      for (const auto& p : line) l = std::min(l, p.x), r = std::max(r, p.x), b = std::min(b, p.y), t = std::max(t, p.y);
    if (l > r) return (*error = c.text + " has no line", false);
    const _zerva_vi::_VDPoint sw = _zerva_vi::MercatorToLL({l, b}), ne = _zerva_vi::MercatorToLL({r, t});
    ZMKRegion region;
    region.center = CLLocationCoordinate2DMake((sw.y + ne.y) / 2, (sw.x + ne.x) / 2);
    region.span = ZMKRegionSpanMake(ne.y - sw.y, ne.x - sw.x);
    d.map->setRegion(region);
    return true;
  });
  ScreenScript::addVerb("settle", [&d](const ScriptCommand& c, std::string* error) {
    const auto start = std::chrono::steady_clock::now();
    if (d.settle(c.numbers.empty() ? kSettleLimit : c.numbers[0])) return true;
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return (*error = "the view did not complete in " + std::to_string(waited) + " s (" + d.state() + ")", false);
  });
  ScreenScript::addVerb("tapat", [&d](const ScriptCommand& c, std::string* error) {
    const mapdata::Feature* f = d.feature(c.text, error);
    if (!f) return false;
    d.lastTap = d.screenPoint(*f);
    ScreenScript(*d.host, d.shotsDir).tap(d.lastTap);
    d.host->advance(0.5);
    return true;
  });
  ScreenScript::addVerb("expectshot", [&d](const ScriptCommand& c, std::string* error) {
    d.host->frame(true);
    const PixelImage shot = d.host->screenshot();
    std::string why;
    if (!d.shotsDir.empty()) WritePNG(d.shotsDir + "/" + c.text, shot, &why);
    // Which labels win their places still varies a little between runs (the
    // marks' layout keeps what earlier layouts placed): up to about 0.7 % of
    // a picture. A blank, shifted or unstyled map differs by far more.
    const ImageMatch m =
        CompareWithExpectedPNG(shot, d.scriptDir + "/" + c.text, {16, 0.012});
    if (!m.matches) *error = c.text + ": " + m.message;
    return m.matches;
  });
  ScreenScript::addVerb("expectat", [&d](const ScriptCommand& c, std::string* error) {
    const std::vector<std::string> w = Split(c.text);
    if (w.size() != 4) return (*error = "expectat NAME X Y PX", false);
    const mapdata::Feature* f = d.feature(w[0], error);
    if (!f) return false;
    const CGPoint at = d.screenPoint(*f), want = CGPointMake(std::stod(w[1]), std::stod(w[2]));
    if (Distance(at, want) <= std::stod(w[3])) return true;
    std::ostringstream s;
    s << w[0] << " shows at " << at.x << "," << at.y << ", not within " << w[3] << " of " << want.x << "," << want.y;
    return (*error = s.str(), false);
  });
  ScreenScript::addVerb("expectevents", [&d](const ScriptCommand& c, std::string* error) {
    const std::vector<std::string> want = Split(c.text), got = std::exchange(d.log->events, {});
    if (want == got) return true;
    return (*error = "got \"" + Words(got) + "\"", false);
  });
  ScreenScript::addVerb("expectpoi", [&d](const ScriptCommand& c, std::string* error) {
    const std::vector<std::string> w = Split(c.text);
    if (w.size() != 2) return (*error = "expectpoi NAME PX", false);
    if (!d.log->poi) return (*error = "no mark was tapped", false);
    if (d.log->poi->text != w[0]) return (*error = "tapped " + d.log->poi->text, false);
    const CGPoint at = d.map->convertCoordinateToPoint(d.log->poi->pt, nullptr);
    if (Distance(at, d.lastTap) <= std::stod(w[1])) return true;
    return (*error = "the mark's point is " + std::to_string(Distance(at, d.lastTap)) + " px from the tap", false);
  });
  ScreenScript::addVerb("expectblank", [&d](const ScriptCommand& c, std::string* error) {
    if (c.numbers.size() != 1) return (*error = "expectblank PX", false);
    const CGPoint at = d.map->convertCoordinateToPoint(d.log->blank, nullptr);
    if (Distance(at, d.lastTap) <= c.numbers[0]) return true;
    return (*error = "the blank coordinate is " + std::to_string(Distance(at, d.lastTap)) + " px from the tap", false);
  });
  ScreenScript::addVerb("tapblank", [&d](const ScriptCommand& c, std::string* error) {
    if (c.numbers.size() != 2) return (*error = "tapblank X Y", false);
    d.lastTap = CGPointMake(c.numbers[0], c.numbers[1]);
    ScreenScript(*d.host, d.shotsDir).tap(d.lastTap);
    d.host->advance(0.5);
    return true;
  });
  ScreenScript::addVerb("spread", [&d](const ScriptCommand& c, std::string* error) {
    const std::vector<double>& n = c.numbers;
    if (n.size() < 4) return (*error = "spread CX CY R1 R2 [SECONDS]", false);
    const double k = std::sqrt(0.5);
    ScreenScript(*d.host, d.shotsDir)
        .twoFingers(
            [&](double f) {
              const double r = (n[2] + (n[3] - n[2]) * f) * k;
              return std::make_pair(CGPointMake(n[0] - r, n[1] - r), CGPointMake(n[0] + r, n[1] + r));
            },
            n.size() > 4 ? n[4] : 0.5);
    return true;
  });
  ScreenScript::addVerb("appear", [&d](const ScriptCommand&, std::string*) {
    d.map->viewWillAppear();
    d.host->advance(0.5);
    return true;
  });
  ScreenScript::addVerb("disappear", [&d](const ScriptCommand&, std::string*) {
    d.map->viewWillDisappear();
    d.host->advance(0.1);
    return true;
  });
  ScreenScript::addVerb("expectstats", [&d](const ScriptCommand& c, std::string* error) {
    if (c.numbers.size() != 1) return (*error = "expectstats N", false);
    // The request goes out on the socket thread.
    std::vector<testserver::Request> got;
    for (int i = 0; i < 100; ++i) {
      got.clear();
      for (const testserver::Request& r : d.server.Requests())
        if (r.path == "/imap/sdk/tj" && r.QueryParam("qt") == "vmap") got.push_back(r);
      if (got.size() >= size_t(c.numbers[0])) break;
      d.host->advance(0.05);
    }
    d.server.ClearLog();
    if (got.size() != size_t(c.numbers[0])) return (*error = std::to_string(got.size()) + " requests", false);
    for (const testserver::Request& r : got) {
      const std::string cuid = r.QueryParam("cuid");
      if (cuid.size() != 32 || cuid.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return (*error = "cuid \"" + cuid + "\"", false);
    }
    return true;
  });
  ScreenScript::addVerb("scalebar", [&d](const ScriptCommand& c, std::string*) {
    d.map->setShowMapScaleBar(c.text != "off");
    d.host->advance(0.2);
    return true;
  });
  ScreenScript::addVerb("expectscalebar", [&d](const ScriptCommand& c, std::string* error) {
    if (c.numbers.size() != 1) return (*error = "expectscalebar PX", false);
    const std::shared_ptr<BaseMapScaleView>& bar = d.map->scaleView();
    if (!bar || !d.map->showMapScaleBar()) return (*error = "no scale bar", false);
    int metres = 0;
    for (int i = 1; i <= 19; ++i)
      if (BaseMapScaleView::getScaleText(i) == bar->scaleText()) metres = BaseMapScaleView::getScaleDistance(i);
    double m = 0;
    bar->GetScaleData(&m);
    if (metres == 0 || !(m > 0)) return (*error = "text \"" + bar->scaleText() + "\"", false);
    const double length = bar->scaleFrame().size.width;
    if (std::fabs(length * m - metres) > c.numbers[0] * m) {
      std::ostringstream s;
      s << "a bar of " << length << " pt at " << m << " m/pt for " << bar->scaleText();
      return (*error = s.str(), false);
    }
    d.host->frame(true);
    const PixelImage shot = d.host->screenshot();
    const CGRect f = bar->frame();
    const double scale = d.host->scale();
    const uint8_t* p = shot.at(int((f.origin.x + f.size.width / 2) * scale), int((f.origin.y + f.size.height - 2) * scale));
    if (p[0] > 60 || p[1] > 60 || p[2] > 60) return (*error = "the bar's line is not black on the screen", false);
    return true;
  });
  ScreenScript::addVerb("expectcompass", [&d](const ScriptCommand&, std::string* error) {
    const std::shared_ptr<CompassOverlay>& compass = d.map->compassOverlay();
    if (!compass) return (*error = "no compass", false);
    const std::shared_ptr<UIImageView>& needle = compass->compass()->needle();
    const double r = d.map->getIntenalMapStatus().fRotation, o = d.map->getIntenalMapStatus().fOverlooking;
    const CATransform3D want =
        CATransform3DRotate(CATransform3DMakeRotation(-r * M_PI / 180, 0, 0, 1), -o * M_PI / 180, 1, 0, 0);
    const double* a = &needle->layer().transform().m11;
    const double* b = &want.m11;
    for (int i = 0; i < 16; ++i)
      if (std::fabs(a[i] - b[i]) > 1e-6) return (*error = "the needle is not turned by minus the rotation", false);
    if (needle->layer().presentation().opacity < 1) return (*error = "the compass is not shown", false);
    d.host->frame(true);
    if (RedPixels(d.host->screenshot(), compass->compass()->frame(), d.host->scale()) < 10)
      return (*error = "no needle red on the screen", false);
    return true;
  });
  ScreenScript::addVerb("tapcompass", [&d](const ScriptCommand&, std::string* error) {
    const std::shared_ptr<CompassOverlay>& compass = d.map->compassOverlay();
    if (!compass) return (*error = "no compass", false);
    const CGRect f = compass->compass()->frame();
    ScreenScript(*d.host, d.shotsDir).tap(CGPointMake(f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2));
    return true;
  });
  ScreenScript::addVerb("expectcompassfade", [&d](const ScriptCommand&, std::string* error) {
    const std::shared_ptr<CompassOverlay>& compass = d.map->compassOverlay();
    if (!compass) return (*error = "no compass", false);
    auto flat = [&] {
      const ZMMapStatus s = d.map->getIntenalMapStatus();
      return std::fabs(s.fRotation) < 1e-3 && std::fabs(s.fOverlooking) < 1e-3;
    };
    for (int i = 0; i < 100 && !flat(); ++i) d.host->advance(0.05);
    if (!flat()) return (*error = "the map is not back to north-up and flat", false);
    const CALayer& needle = compass->compass()->needle()->layer();
    d.host->advance(0.5);
    const double half = needle.presentation().opacity;
    if (half <= 0.05 || half >= 0.95) return (*error = "half way the compass shows " + std::to_string(half), false);
    d.host->advance(0.7);
    d.host->frame(true);
    if (needle.presentation().opacity != 0 ||
        RedPixels(d.host->screenshot(), compass->compass()->frame(), d.host->scale()) != 0)
      return (*error = "the compass still shows after a second", false);
    return true;
  });
  ScreenScript::addVerb("expectsnapshot", [&d](const ScriptCommand&, std::string* error) {
    d.host->frame(true);
    const PixelImage shot = d.host->screenshot();
    std::shared_ptr<UIImage> snap = d.map->takeSnapshot();
    if (!snap) return (*error = "no snapshot", false);
    const PixelImage pixels = snap->CGImage()->toPixels();
    if (!d.shotsDir.empty()) WritePNG(d.shotsDir + "/snapshot.png", pixels);
    const ImageMatch m = ComparePixels(pixels, shot, {16, 0.005});
    if (!m.matches) *error = "snapshot: " + m.message;
    return m.matches;
  });
  ScreenScript::addVerb("expectnavi", [&d](const ScriptCommand& c, std::string* error) {
    const mapdata::Feature* f = d.feature(c.text, error);
    if (!f) return false;
    const CLLocationCoordinate2D at = Demo::Coordinate(*f);
    char want[200];
    std::snprintf(want, sizeof want, "zervamap://map/navi?location=%f,%f&type=TIME&rsp=permitmap", at.latitude,
                  at.longitude);
    const std::vector<std::string>& opened = UIApplication::sharedApplication().openedURLs();
    if (!opened.empty() && opened.back() == want) return true;
    return (*error = "opened " + (opened.empty() ? std::string("nothing") : opened.back()), false);
  });
  ScreenScript::addVerb("naviat", [&d](const ScriptCommand& c, std::string* error) {
    const mapdata::Feature* f = d.feature(c.text, error);
    if (!f) return false;
    const CLLocationCoordinate2D at = Demo::Coordinate(*f);
    auto end = std::make_shared<ZMKPlanNode>();
    end->name = f->name;
    end->pt = at;
    auto para = std::make_shared<ZMKNaviPara>();
    para->setEndPoint(end);
    para->setNaviType(0);
    para->setAppScheme(std::string("permitmap"));
    UIApplication& app = UIApplication::sharedApplication();
    app.clearOpenedURLs();
    ZMKNavigation::openZervaMapNavigation(para);
    char want[200];
    std::snprintf(want, sizeof want, "zervamap://map/navi?location=%f,%f&type=TIME&rsp=permitmap", at.latitude,
                  at.longitude);
    if (app.openedURLs() == std::vector<std::string>{want}) return true;
    return (*error = "opened " + (app.openedURLs().empty() ? std::string("nothing") : app.openedURLs().back()), false);
  });
  ScreenScript::addVerb("heatmap", [&d](const ScriptCommand& c, std::string* error) {
    if (c.numbers.size() != 1) return (*error = "heatmap RADIUS", false);
    auto nodes = std::make_shared<ZMKHeatMapNodes>();
    for (const mapdata::Feature* f : d.beijing.pois()) {
      auto n = std::make_shared<ZMKHeatMapNode>();
      n->setPt(Demo::Coordinate(*f));
      nodes->push_back(std::move(n));
    }
    auto heat = std::make_shared<ZMKHeatMap>();
    heat->setMRadius(int(c.numbers[0]));
    heat->setMData(nodes);
    d.heatRadius = heat->mRadius();
    d.map->addHeatMap(heat);
    const auto& given = d.map->heatMapOverlay()->heatMapService()->heatMapDataInfo();
    if (!given || given->mData()->empty()) return (*error = "the heat map was refused or empty", false);
    return true;
  });
  ScreenScript::addVerb("settleheat", [&d](const ScriptCommand& c, std::string* error) {
    if (d.settleHeat(c.numbers.empty() ? kSettleLimit : c.numbers[0])) return true;
    return (*error = "the heat map's tiles did not settle", false);
  });
  ScreenScript::addVerb("removeheatmap", [&d](const ScriptCommand&, std::string*) {
    d.map->removeHeatMap();
    d.host->advance(0.2);
    return true;
  });
  ScreenScript::addVerb("expectheat", [&d](const ScriptCommand& c, std::string* error) {
    if (c.numbers.size() != 1 || d.heatRadius <= 0) return (*error = "expectheat PX, after heatmap", false);
    d.host->frame(true);
    const PixelImage shot = d.host->screenshot();
    const double scale = shot.width / d.host->points().width;
    // The densest spot: the POIs' kernel sum per pixel, the heat map's own
    // radius and spread (one tile pixel is one screen pixel at a whole level).
    const int r = d.heatRadius;
    const double sd = r / 3.0;
    std::vector<double> sum(size_t(shot.width) * shot.height, 0.0);
    for (const mapdata::Feature* f : d.beijing.pois()) {
      const CGPoint p = d.screenPoint(*f);
      const int px = int(std::lround(p.x * scale)), py = int(std::lround(p.y * scale));
      for (int y = std::max(0, py - r); y <= std::min(shot.height - 1, py + r); ++y)
        for (int x = std::max(0, px - r); x <= std::min(shot.width - 1, px + r); ++x)
          sum[size_t(y) * shot.width + x] += std::exp(-((x - px) * (x - px) + (y - py) * (y - py)) / (2 * sd * sd));
    }
    const size_t densest = size_t(std::max_element(sum.begin(), sum.end()) - sum.begin());
    const CGPoint spot = CGPointMake(double(densest % shot.width), double(densest / shot.width));
    // The reddest pixels: red far above green and blue. The heat saturates
    // over its densest stretch, where the map beneath shifts the blend a
    // little (the top colour over an orange road is redder than over the
    // ground): the reddest pixel nearest the spot, within that shift, is
    // judged.
    auto redness = [&](int x, int y) {
      const uint8_t* px = shot.at(x, y);
      return int(px[0]) - std::max(int(px[1]), int(px[2]));
    };
    int best = -256;
    for (int y = 0; y < shot.height; ++y)
      for (int x = 0; x < shot.width; ++x) best = std::max(best, redness(x, y));
    CGPoint reddest = CGPointMake(-1e9, -1e9);
    int n = 0;
    for (int y = 0; y < shot.height; ++y)
      for (int x = 0; x < shot.width; ++x)
        if (redness(x, y) >= best - 40) {
          ++n;
          if (Distance(CGPointMake(x, y), spot) < Distance(reddest, spot)) reddest = CGPointMake(x, y);
        }
    std::ostringstream s;
    const uint8_t* at = shot.at(int(spot.x), int(spot.y));
    s << "the spot shows " << int(at[0]) << "," << int(at[1]) << "," << int(at[2]) << "; reddest " << reddest.x << "," << reddest.y << " (of " << n << " px, redness " << best << "), densest "
      << spot.x << "," << spot.y;
    if (best > 60 && Distance(reddest, spot) <= c.numbers[0]) return true;
    return (*error = s.str(), false);
  });
  auto range = [&d](const char* what, double value, const ScriptCommand& c, std::string* error) {
    if (c.numbers.size() != 2) return (*error = std::string(what) + " MIN MAX", false);
    if (value >= c.numbers[0] && value <= c.numbers[1]) return true;
    return (*error = std::string(what) + " is " + std::to_string(value), false);
  };
  ScreenScript::addVerb("expectlevel", [&d, range](const ScriptCommand& c, std::string* error) {
    return range("level", d.map->zoomLevel(), c, error);
  });
  ScreenScript::addVerb("expectrotation", [&d, range](const ScriptCommand& c, std::string* error) {
    return range("rotation", d.map->getIntenalMapStatus().fRotation, c, error);
  });
  ScreenScript::addVerb("expectoverlook", [&d, range](const ScriptCommand& c, std::string* error) {
    return range("overlook", d.map->getIntenalMapStatus().fOverlooking, c, error);
  });
  // A tilt is animated frame by frame, so a loaded machine takes longer to
  // reach it: wait for it rather than for a time.
  ScreenScript::addVerb("awaitoverlook", [&d, range](const ScriptCommand& c, std::string* error) {
    using Steady = std::chrono::steady_clock;
    const auto end = Steady::now() + std::chrono::duration<double>(kSettleLimit);
    for (;;) {
      if (range("overlook", d.map->getIntenalMapStatus().fOverlooking, c, error)) return true;
      if (c.numbers.size() != 2 || Steady::now() >= end) return false;
      d.host->advance(0.05);
    }
  });
  ScreenScript::addVerb("walk", [&d](const ScriptCommand& c, std::string* error) {
    const std::vector<std::string> w = Split(c.text);
    if (w.size() != 4) return (*error = "walk FROM LINE N METRES", false);
    const mapdata::Feature* from = d.feature(w[0], error);
    const mapdata::Feature* line = from ? d.feature(w[1], error) : nullptr;
    if (!line) return false;
    const int n = std::stoi(w[2]);
    const double step = std::stod(w[3]);
    std::ostringstream script;
    script.precision(10);
    for (int i = 0; i < n; ++i) {
      const CLLocationCoordinate2D at = Demo::Coordinate(*from);
      _zerva_vi::_VDPoint want{at.longitude, at.latitude};
      if (i > 0) {
        mapdata::MapPoint p = from->point;
        p.x += i * step;
        if (!LineYAt(*line, p.x, &p.y)) return (*error = w[1] + " ends before fix " + std::to_string(i), false);
        want = _zerva_vi::MercatorToLL({p.x, p.y});
      }
      const CLLocationCoordinate2D fix = WgsFor(want);
      // Half a second off the scan ticks, so that a tick never races a fix.
      if (i > 0) script << (i == 1 ? "wait 2500\n" : "wait 1000\n");
      script << "fix " << fix.latitude << " " << fix.longitude << " accuracy=20 course=90 speed=" << step << "\n";
    }
    return LocationSimulator::shared().loadScriptText(script.str(), error);
  });
  ScreenScript::addVerb("track", [&d](const ScriptCommand& c, std::string* error) {
    if (c.numbers.size() != 1) return (*error = "track MODE", false);
    if (!d.location) {
      d.relay->map = d.map;
      d.location = std::make_unique<ZMKLocationService>();
      d.location->setDelegate(d.relay);
      d.location->startUserLocationService();
      if (!d.location->isLocationing()) return (*error = "the location service does not start", false);
    }
    d.map->setShowsUserLocation(false);
    d.map->setUserTrackingMode(int(c.numbers[0]));
    d.map->setShowsUserLocation(true);
    return true;
  });
  ScreenScript::addVerb("expectmark", [&d](const ScriptCommand& c, std::string* error) {
    const std::vector<std::string> w = Split(c.text);
    if (w.size() != 2) return (*error = "expectmark NAME PX", false);
    const mapdata::Feature* f = d.feature(w[0], error);
    if (!f) return false;
    const std::shared_ptr<LocationView> mark = d.map->locationView();
    if (!mark || mark->isHidden() || !mark->superview()) return (*error = "no position mark shows", false);
    const CGPoint at = mark->center(), want = d.screenPoint(*f);
    if (Distance(at, want) <= std::stod(w[1])) return true;
    std::ostringstream s;
    s << "the mark shows at " << at.x << "," << at.y << ", not within " << w[1] << " of " << want.x << "," << want.y;
    return (*error = s.str(), false);
  });
  ScreenScript::addVerb("expectcentered", [&d](const ScriptCommand& c, std::string* error) {
    if (c.numbers.size() != 1) return (*error = "expectcentered PX", false);
    // A fix reaches the view on the location service's scan tick, and the map
    // follows it in a short animation. On a loaded machine the tick, or the
    // frames that end the animation, may come after the script's wait: a look
    // then finds the map on its way. Wait for both, and look where it stops.
    using Steady = std::chrono::steady_clock;
    const auto end = Steady::now() + std::chrono::duration<double>(kFollowLimit);
    for (;;) {
      const auto& user = d.map->userLocationAnnotation();
      const bool located = user && user->location();
      const CLLocationCoordinate2D now = located ? user->coordinate() : CLLocationCoordinate2D{0, 0};
      const bool moved = located && (now.latitude != d.lastCentered.latitude ||
                                     now.longitude != d.lastCentered.longitude);
      const bool moving = d.map->engineHost()->animationIsRunning();
      if (moved && !moving) break;
      if (Steady::now() >= end) {
        *error = !located ? "no location reached the map view"
                 : !moved ? "the location did not move"
                          : "the map still moves";
        return false;
      }
      d.host->advance(0.02);
    }
    const CLLocationCoordinate2D now = d.map->userLocationAnnotation()->coordinate();
    d.lastCentered = now;
    const CGPoint at = d.map->convertCoordinateToPoint(now, nullptr);
    const CGRect b = d.map->bounds();
    const CGPoint mid = CGPointMake(b.size.width / 2, b.size.height / 2);
    if (Distance(at, mid) <= c.numbers[0]) return true;
    std::ostringstream s;
    s << "the user shows at " << at.x << "," << at.y << ", not at the centre " << mid.x << "," << mid.y;
    return (*error = s.str(), false);
  });
  ScreenScript::addVerb("expectmode", [&d](const ScriptCommand& c, std::string* error) {
    if (c.numbers.size() == 1 && d.map->userTrackingMode() == int(c.numbers[0])) return true;
    return (*error = "tracking mode is " + std::to_string(d.map->userTrackingMode()), false);
  });
  ScreenScript::addVerb("expectheadingmark", [&d](const ScriptCommand&, std::string* error) {
    const auto& mark = d.map->headingView();
    if (mark && !mark->isHidden() && mark->superview() && mark->isAnimating()) return true;
    return (*error = "no heading mark shows", false);
  });
}

// ---- pins ----

// A screen point of the window in pixels.
CGPoint Pixels(const Demo& d, CGPoint p) { return CGPointMake(p.x * d.host->scale(), p.y * d.host->scale()); }

// The foot of a pin: the middle of its frame's bottom edge, in window points.
CGPoint Foot(const ZMKAnnotationView& v) {
  const CGRect f = v.frame();
  return CGPointMake(f.origin.x + f.size.width / 2, f.origin.y + f.size.height);
}

// The centroid (pixels) of the mark icon nearest to `near` (pixels): the
// saturated pixels that the marks add to the map, in shots without pins,
// grouped into connected blobs. False when no blob lies within 40 pixels.
bool IconCentroid(Demo& d, CGPoint near, CGPoint* out, std::string* error) {
  d.map->tapDectectView()->setHidden(true);
  d.host->frame(true);
  const PixelImage withMarks = d.host->screenshot();
  _zerva_framework::CBaseLayer* poi = d.control()->FindLayer(_zerva_vi::CVString(u"mappoi"));
  d.control()->ShowLayers(poi, 0);
  const bool drawn = d.drawMapFrame(kSettleLimit);
  d.host->frame(true);
  const PixelImage bare = d.host->screenshot();
  d.control()->ShowLayers(poi, 1);
  d.map->tapDectectView()->setHidden(false);
  const bool settled = d.settle(kSettleLimit);
  if (!drawn) return (*error = "the map drew no frame without its marks", false);
  if (!settled) return (*error = "the marks did not come back (" + d.state() + ")", false);
  const int w = withMarks.width, h = withMarks.height;
  std::vector<uint8_t> mask(size_t(w) * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* a = withMarks.at(x, y);
      const uint8_t* b = bare.at(x, y);
      const int diff = std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
      const int chroma = std::max({a[0], a[1], a[2]}) - std::min({a[0], a[1], a[2]});
      mask[size_t(y) * w + x] = diff > 60 && chroma > 60;
    }
  double best = 1e9;
  std::vector<int> stack;
  for (int y0 = std::max(0, int(near.y) - 40); y0 < std::min(h, int(near.y) + 40); ++y0)
    for (int x0 = std::max(0, int(near.x) - 40); x0 < std::min(w, int(near.x) + 40); ++x0) {
      if (mask[size_t(y0) * w + x0] != 1) continue;
      // One blob: flood fill, marking it done.
      double sx = 0, sy = 0;
      int n = 0;
      stack.assign(1, y0 * w + x0);
      mask[size_t(y0) * w + x0] = 2;
      while (!stack.empty()) {
        const int i = stack.back();
        stack.pop_back();
        const int x = i % w, y = i / w;
        sx += x + 0.5, sy += y + 0.5, ++n;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= w || ny >= h || mask[size_t(ny) * w + nx] != 1) continue;
            mask[size_t(ny) * w + nx] = 2;
            stack.push_back(ny * w + nx);
          }
      }
      if (n < 30) continue;  // specks, not an icon
      const CGPoint c = CGPointMake(sx / n, sy / n);
      const double dist = Distance(c, near);
      if (dist < best && dist <= 40) best = dist, *out = c;
    }
  if (best > 40) return (*error = "no mark icon within 40 pixels", false);
  return true;
}

void AddPinVerbs(Demo& d) {
  ScreenScript::addVerb("pins", [&d](const ScriptCommand& c, std::string* error) {
    std::vector<std::shared_ptr<ZMKAnnotation>> all;
    for (std::string name : Split(c.text)) {
      const bool drag = !name.empty() && name.back() == '*';
      if (drag) name.pop_back();
      const mapdata::Feature* f = d.feature(name, error);
      if (!f) return false;
      auto a = std::make_shared<ZMKPointAnnotation>();
      a->setCoordinate(Demo::Coordinate(*f));
      a->setTitle(f->name);
      if (!f->address.empty()) a->setSubtitle(f->address);
      if (drag) d.log->draggable.insert(a.get());
      d.pins[name] = a;
      all.push_back(a);
    }
    d.map->addAnnotations(all);
    return true;
  });
  // Takes every pin off the map (and forgets the demo's events so far), so
  // that the next section starts on a bare map.
  ScreenScript::addVerb("nopins", [&d](const ScriptCommand&, std::string*) {
    std::vector<std::shared_ptr<ZMKAnnotation>> all;
    for (auto& [name, a] : d.pins) all.push_back(a);
    d.map->removeAnnotations(all);
    d.pins.clear();
    d.log->events.clear();
    return true;
  });
  auto pinView = [&d](const std::string& name, std::string* error) -> std::shared_ptr<ZMKAnnotationView> {
    auto it = d.pins.find(name);
    std::shared_ptr<ZMKAnnotationView> v = it == d.pins.end() ? nullptr : d.map->viewForAnnotation(it->second);
    if (!v) *error = "no pin on " + name;
    return v;
  };
  ScreenScript::addVerb("expectpin", [&d, pinView](const ScriptCommand& c, std::string* error) {
    const std::vector<std::string> w = Split(c.text);
    if (w.size() != 2) return (*error = "expectpin NAME PX", false);
    std::shared_ptr<ZMKAnnotationView> v = pinView(w[0], error);
    if (!v) return false;
    CGPoint icon;
    if (!IconCentroid(d, Pixels(d, Foot(*v)), &icon, error)) return false;
    const CGPoint foot = Pixels(d, Foot(*v));
    const double off = Distance(foot, icon);
    if (off <= std::stod(w[1])) return true;
    std::ostringstream s;
    s << w[0] << "'s pin stands at " << foot.x << "," << foot.y << " px, " << off << " px from its icon at " << icon.x
      << "," << icon.y;
    return (*error = s.str(), false);
  });
  ScreenScript::addVerb("expectrawoff", [&d](const ScriptCommand& c, std::string* error) {
    const std::vector<std::string> w = Split(c.text);
    if (w.size() != 2) return (*error = "expectrawoff NAME PX", false);
    const mapdata::Feature* f = d.feature(w[0], error);
    if (!f) return false;
    CGPoint icon;
    if (!IconCentroid(d, Pixels(d, d.screenPoint(*f)), &icon, error)) return false;
    const CGPoint raw = Pixels(d, d.map->convertCoordinateToPoint(CLLocationCoordinate2DMake(f->lat, f->lon), nullptr));
    const double off = Distance(raw, icon);
    if (off > std::stod(w[1])) return true;
    return (*error = "the raw point is only " + std::to_string(off) + " px from the icon", false);
  });
  ScreenScript::addVerb("tappin", [&d, pinView](const ScriptCommand& c, std::string* error) {
    std::shared_ptr<ZMKAnnotationView> v = pinView(c.text, error);
    if (!v) return false;
    const CGRect f = v->frame();
    d.lastTap = CGPointMake(f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2);
    ScreenScript(*d.host, d.shotsDir).tap(d.lastTap);
    d.host->advance(0.5);
    return true;
  });
  ScreenScript::addVerb("expectbubble", [&d, pinView](const ScriptCommand& c, std::string* error) {
    std::shared_ptr<ZMKAnnotationView> v = pinView(c.text, error);
    if (!v) return false;
    if (!v->isSelected()) return (*error = c.text + "'s pin is not selected", false);
    std::shared_ptr<ZMKActionPaopaoView> bubble = v->paopaoView();
    if (!bubble || bubble->superview() != d.map->tapDectectView().get())
      return (*error = c.text + "'s pin shows no bubble", false);
    const auto& body = bubble->getPaopaoButton();
    const std::shared_ptr<ZMKAnnotation> a = v->annotation();
    if (body->labelText() != a->title() || body->detailLabelText() != a->subtitle())
      return (*error = "the bubble says " + body->labelText().value_or("-") + " / " +
                       body->detailLabelText().value_or("-"), false);
    const CGRect b = bubble->frame(), p = v->frame();
    const CGPoint bottom = CGPointMake(b.origin.x + b.size.width / 2, b.origin.y + b.size.height);
    const CGPoint top = CGPointMake(p.origin.x + p.size.width / 2, p.origin.y);
    if (Distance(bottom, top) <= 1) return true;
    return (*error = "the bubble stands " + std::to_string(Distance(bottom, top)) + " pt from the pin's top", false);
  });
  ScreenScript::addVerb("tapbubble", [&d](const ScriptCommand&, std::string* error) {
    for (const auto& [name, a] : d.pins) {
      std::shared_ptr<ZMKAnnotationView> v = d.map->viewForAnnotation(a);
      if (!v || !v->isSelected() || !v->paopaoView()) continue;
      const CGRect b = v->paopaoView()->frame();
      ScreenScript(*d.host, d.shotsDir).tap(CGPointMake(b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2));
      d.host->advance(0.5);
      return true;
    }
    return (*error = "no bubble is shown", false);
  });
  ScreenScript::addVerb("turn", [&d](const ScriptCommand& c, std::string* error) {
    if (c.numbers.size() != 1) return (*error = "turn DEGREES", false);
    d.map->setRotation(int(c.numbers[0]));
    return true;
  });
  ScreenScript::addVerb("dragpin", [&d, pinView](const ScriptCommand& c, std::string* error) {
    const std::vector<std::string> w = Split(c.text);
    if (w.size() != 3) return (*error = "dragpin NAME DX DY", false);
    std::shared_ptr<ZMKAnnotationView> v = pinView(w[0], error);
    if (!v) return false;
    const CGRect f = v->frame();
    const CGPoint from = CGPointMake(f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2);
    ScreenScript(*d.host, d.shotsDir)
        .drag(from, CGPointMake(from.x + std::stod(w[1]), from.y + std::stod(w[2])), 0.6);
    d.host->advance(0.5);
    return true;
  });
  ScreenScript::addVerb("expectpincoordinate", [&d, pinView](const ScriptCommand& c, std::string* error) {
    const std::vector<std::string> w = Split(c.text);
    if (w.size() != 2) return (*error = "expectpincoordinate NAME PX", false);
    std::shared_ptr<ZMKAnnotationView> v = pinView(w[0], error);
    if (!v) return false;
    const CGPoint at = d.map->convertCoordinateToPoint(v->annotation()->coordinate(), nullptr);
    const double off = Distance(at, Foot(*v));
    if (off <= std::stod(w[1])) return true;
    return (*error = "the coordinate shows " + std::to_string(off) + " pt from the foot", false);
  });
}

}  // namespace

int main(int argc, char** argv) {
  bool headless = false;
  std::string script, shots;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--headless") == 0) {
      headless = true;
    } else if (std::strcmp(argv[i], "--script") == 0 && i + 1 < argc) {
      script = argv[++i];
    } else if (std::strcmp(argv[i], "--shots") == 0 && i + 1 < argc) {
      shots = argv[++i];
    } else {
      std::cerr << "usage: mapview_demo [--headless] [--script FILE [--shots DIR]]\n";
      return 2;
    }
  }
  Demo d;
  std::string error;
  if (!d.beijing.Load(ZERVA_BEIJING_DATA_DIR, &error) || !d.service.Load(ZERVA_MAP_DATA_DIR, &error)) {
    std::cerr << "mapview_demo: " << error << "\n";
    return 1;
  }
  d.service.Attach(d.server);
  if (!d.server.Start()) {
    std::cerr << "mapview_demo: the map service does not start\n";
    return 1;
  }
  // The app's folders in a fresh place unless the settings name them.
  PlatformSettings settings = Settings::Get();
  const fs::path root = fs::temp_directory_path() / ("mapview-demo-" + std::to_string(d.server.Port()));
  if (!std::getenv("PERMITMAP_DATA_ROOT")) {
    settings.dataRoot = root.string();
    settings.documentsPath = settings.cachesPath = settings.privatePath = settings.bundlePath = "";
  }
  settings.mapBundlePath = ZERVA_MAP_BUNDLE;
  settings.mapServiceHost = "http://" + d.server.HostPort();
  settings.rangeProxyHost = settings.mapServiceHost;
  Settings::Set(settings);
  UIImage::setMainBundlePath(Settings::Get().bundlePath);

  CVMapControl::SetDataEngineCreator(&_zerva_framework::CZVDEQuery::CreateComponent);
  _zerva_framework::RegisterMapLayers();
  std::shared_ptr<ZMKMapManager> manager = ZMKMapManager::create();
  manager->start("demo", nullptr);

  std::vector<ScriptCommand> commands;
  if (!script.empty()) {
    AddVerbs(d);
    AddPinVerbs(d);
    d.log->overlayViews = AddShapeVerbs(&d.host, &d.map, &d.beijing);
    if (!ScreenScript::parseFile(script, &commands, &error)) {
      std::cerr << script << ": " << error << "\n";
      return 2;
    }
    d.scriptDir = fs::path(script).parent_path().string();
    d.shotsDir = shots.empty() ? d.scriptDir : shots;
    fs::create_directories(d.shotsDir);
  }
  ScreenHost::Options options;
  options.window = !headless && script.empty();
  options.title = "mapview_demo";
  d.host = ScreenHost::create(options, &error);
  if (!d.host) {
    std::cerr << "mapview_demo: " << error << "\n";
    return 1;
  }
  const CGSize size = d.host->points();
  d.map = ZMKMapView::create(CGRectMake(0, 0, size.width, size.height));
  d.map->setDelegate(d.log);
  d.host->window().addSubview(d.map);
  d.host->window().makeKeyAndVisible();
  d.map->viewWillAppear();
  // The map app is installed.
  UIApplication::sharedApplication().setOpenableSchemes({"http", "https", "zervamap"});
  d.host->start();

  int status = 0;
  if (!script.empty()) {
    ScreenScript runner(*d.host, d.shotsDir);
    if (!runner.run(commands, &error)) {
      std::cerr << script << ": " << error << "\n";
      status = 1;
    }
  } else {
    RunLoop::Main().Run();
  }
  d.location.reset();
  d.map->viewWillDisappear();
  d.map.reset();
  d.host->stop();
  manager->stop();
  d.server.Stop();
  std::error_code ec;
  if (!std::getenv("PERMITMAP_DATA_ROOT")) fs::remove_all(root, ec);
  return status;
}
