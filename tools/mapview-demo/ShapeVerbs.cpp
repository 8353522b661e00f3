/*
 * Registers screen-script verbs that place map overlays built from named features of a data set,
 * and verbs that check the rendered screenshots. A shape verb stores the shape in a single shared
 * State and takes a "before" screenshot just ahead of adding the overlay; the expect verbs then
 * compare fresh screenshots against the stored shape, the chosen colour, or that before image.
 * ShapeViews, handed back to the caller as the map's delegate, builds a styled view for each
 * overlay and counts how often it is asked. Because each shape verb overwrites its part of State,
 * an expect verb checks the last shape of its kind.
 */
#include "tools/mapview-demo/ShapeVerbs.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/map/core/geometry/CoordSystems.h"
#include "platform/graphics/CGContext.h"
#include "platform/ui/UIImage.h"
#include "sdk/overlays/ZMKOverlayViews.h"

namespace {

using mapdata::MapPoint;

// A colour with zero alpha leaves the view's own colour in place; see viewForOverlay.
struct Style {
  UIColor stroke;
  UIColor fill;
  double width = 0;
  bool dash = false;
};

// Makes the overlays' views and counts the asks.
class ShapeViews : public ZMKMapViewDelegate {
 public:
  bool responds(Selector s) const override { return s == kViewForOverlay; }
  // Tries the polyline, polygon and circle views in turn; any other overlay gets a ground overlay
  // view that is left unstyled. An overlay without a registered style gets Style(), so its line
  // width is set to 0.
  std::shared_ptr<ZMKOverlayView> viewForOverlay(ZMKMapView*, const std::shared_ptr<ZMKOverlay>& o) override {
    ++asked;
    auto it = styles.find(o.get());
    const Style style = it != styles.end() ? it->second : Style();
    std::shared_ptr<ZMKOverlayGLBasicView> gl;
    if (auto v = ZMKPolylineView::initWithOverlay(o)) gl = v;
    else if (auto v = ZMKPolygonView::initWithOverlay(o)) gl = v;
    else if (auto v = ZMKCircleView::initWithOverlay(o)) gl = v;
    else return ZMKGroundOverlayView::initWithOverlay(o);
    if (style.stroke.a > 0) gl->strokeColor = style.stroke;
    if (style.fill.a > 0) gl->fillColor = style.fill;
    gl->lineWidth = style.width;
    gl->lineDash = style.dash;
    return gl;
  }
  std::map<const ZMKOverlay*, Style> styles;
  int asked = 0;
};

struct State {
  // Pointers to the caller's owning handles, dereferenced at each use, so verbs see whatever they
  // hold at the time.
  const std::unique_ptr<ScreenHost>* host;
  const std::shared_ptr<ZMKMapView>* map;
  const mapdata::Dataset* beijing;
  std::shared_ptr<ShapeViews> views = std::make_shared<ShapeViews>();
  PixelImage before;
  std::vector<MapPoint> line;
  UIColor lineColour;
  mapdata::Ring ring;
  UIColor fillColour;
  MapPoint circleCentre{0, 0};
  double metres = 0;
  UIColor circleColour;
  mapdata::MapRect picture;
};

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// Example: "FF8000" gives red 1, green 128/255 and blue 0. Text that is not hex reads as 0, which
// is black.
UIColor Hex(const std::string& rgb, double alpha = 1) {
  const unsigned long v = std::strtoul(rgb.c_str(), nullptr, 16);
  return UIColor(double((v >> 16) & 255) / 255, double((v >> 8) & 255) / 255, double(v & 255) / 255, alpha);
}

CLLocationCoordinate2D Coordinate(MapPoint m) {
  const _zerva_vi::_VDPoint ll = _zerva_vi::MercatorToLL({m.x, m.y});
  // The Mercator conversion's y is taken as latitude and x as longitude.
  return CLLocationCoordinate2DMake(ll.y, ll.x);
}

ZMKMapPoint ToMapPoint(MapPoint m) {
  // Moves the origin to the world's half width and height and flips y, so map point (0,0) becomes
  // (WorldHalfWidth, WorldHalfHeight).
  return ZMKMapPoint{double(WorldHalfWidth()) + m.x, double(WorldHalfHeight()) - m.y};
}

const mapdata::Feature* Find(const State& s, const std::string& name, std::string* error) {
  // Takes the first feature whose name matches exactly; on a miss error is set.
  for (const mapdata::Feature& f : s.beijing->features())
    if (f.name == name) return &f;
  *error = "no feature named " + name;
  return nullptr;
}

mapdata::MapRect Extent(const mapdata::Feature& f) {
  mapdata::MapRect r{1e18, 1e18, -1e18, -1e18};
  auto add = [&r](const MapPoint& p) {
    r.left = std::min(r.left, p.x), r.right = std::max(r.right, p.x);
    r.bottom = std::min(r.bottom, p.y), r.top = std::max(r.top, p.y);
  };
  for (const auto& l : f.lines)
    for (const auto& p : l) add(p);
  for (const auto& polygon : f.polygons)
    if (!polygon.empty())
      for (const auto& p : polygon[0]) add(p);
  // With no line or ring points the rect is still inverted, and it becomes the feature's point
  // alone.
  if (r.left > r.right) add(f.point);
  return r;
}

// Pixels of the screen per point.
double Scale(const State& s) {
  const PixelImage shot = (*s.host)->screenshot();
  // An empty screenshot gives a factor of 1.
  return shot.width > 0 ? double(shot.width) / (*s.host)->points().width : 1;
}

CGPoint Pixel(const State& s, MapPoint m, double k) {
  const CGPoint p = (*s.map)->convertCoordinateToPoint(Coordinate(m), nullptr);
  return CGPointMake(p.x * k, p.y * k);
}

PixelImage Shot(const State& s) {
  (*s.host)->frame(true);
  return (*s.host)->screenshot();
}

// The largest difference over the red, green and blue channels, alpha ignored: a pixel (250,10,0)
// against pure red gives max(5, 10, 0) = 10.
int Distance(const PixelImage& img, int x, int y, const UIColor& c) {
  const uint8_t* p = img.at(x, y);
  const int r = int(std::lround(c.r * 255)), g = int(std::lround(c.g * 255)), b = int(std::lround(c.b * 255));
  return std::max({std::abs(p[0] - r), std::abs(p[1] - g), std::abs(p[2] - b)});
}

int Difference(const PixelImage& a, const PixelImage& b, int x, int y) {
  const uint8_t *p = a.at(x, y), *q = b.at(x, y);
  return std::max({std::abs(p[0] - q[0]), std::abs(p[1] - q[1]), std::abs(p[2] - q[2])});
}

bool Inside(const PixelImage& img, int x, int y) { return x >= 0 && y >= 0 && x < img.width && y < img.height; }

// The centre of the pixels within r of p whose colour is within tol of c.
bool Centroid(const PixelImage& img, CGPoint p, int r, const UIColor& c, int tol, CGPoint* out) {
  double sx = 0, sy = 0;
  int n = 0;
  for (int y = int(p.y) - r; y <= int(p.y) + r; ++y)
    for (int x = int(p.x) - r; x <= int(p.x) + r; ++x) {
      // Only pixels inside the image and within the circle of radius r count; fewer than four
      // matches gives false.
      if (!Inside(img, x, y) || std::hypot(x - p.x, y - p.y) > r || Distance(img, x, y, c) > tol) continue;
      sx += x, sy += y, ++n;
    }
  if (n < 4) return false;
  *out = CGPointMake(sx / n, sy / n);
  return true;
}

UIColor ColourAt(const PixelImage& img, CGPoint p) {
  const uint8_t* px = img.at(int(p.x), int(p.y));
  return UIColor(px[0] / 255.0, px[1] / 255.0, px[2] / 255.0, 1);
}

std::string Where(CGPoint p) {
  std::ostringstream o;
  o << "(" << int(p.x) << ", " << int(p.y) << ")";
  return o.str();
}

void Add(State& s, const std::shared_ptr<ZMKOverlay>& o, const Style& style) {
  // The before image is taken first so that it lacks the new overlay. The style is registered
  // before addOverlay so the delegate finds it when asked for the view.
  s.before = Shot(s);
  s.views->styles[o.get()] = style;
  (*s.map)->addOverlay(o);
  (*s.host)->advance(0.3);
}

void AddVerbs(State& s) {
  ScreenScript::addVerb("centerextent", [&s](const ScriptCommand& c, std::string* error) {
    const std::vector<std::string> w = Words(c.text);
    // The target is the middle of the feature's extent at the given level, with rotation and
    // overlooking reset to 0.
    if (w.size() != 2) return (*error = "centerextent NAME LEVEL", false);
    const mapdata::Feature* f = Find(s, w[0], error);
    if (!f) return false;
    const mapdata::MapRect r = Extent(*f);
    auto status = std::make_shared<ZMKMapStatus>();
    status->setTargetGeoPt(Coordinate({(r.left + r.right) / 2, (r.bottom + r.top) / 2}));
    status->setFLevel(float(std::stod(w[1])));
    status->setFRotation(0);
    status->setFOverlooking(0);
    (*s.map)->setMapStatus(status);
    return true;
  });
  ScreenScript::addVerb("polyline", [&s](const ScriptCommand& c, std::string* error) {
    const std::vector<std::string> w = Words(c.text);
    if (w.size() < 5) return (*error = "polyline NAME FIRST N RRGGBB W [dash]", false);
    const mapdata::Feature* f = Find(s, w[0], error);
    if (!f) return false;
    // The line with the most points is used, the first one on a tie; FIRST and N pick a run of its
    // points, and that run is kept in State for the checks.
    const mapdata::Ring* longest = nullptr;
    for (const auto& l : f->lines)
      if (!longest || l.size() > longest->size()) longest = &l;
    const size_t first = size_t(std::stoul(w[1])), n = size_t(std::stoul(w[2]));
    if (!longest || first + n > longest->size()) return (*error = w[0] + " has no such points", false);
    s.line.assign(longest->begin() + std::ptrdiff_t(first), longest->begin() + std::ptrdiff_t(first + n));
    std::vector<ZMKMapPoint> pts;
    for (const MapPoint& p : s.line) pts.push_back(ToMapPoint(p));
    s.lineColour = Hex(w[3]);
    Style style;
    style.stroke = s.lineColour;
    style.width = std::stod(w[4]);
    style.dash = w.size() > 5 && w[5] == "dash";
    Add(s, ZMKPolyline::polylineWithPoints(pts.data(), pts.size()), style);
    return true;
  });
  ScreenScript::addVerb("polygon", [&s](const ScriptCommand& c, std::string* error) {
    const std::vector<std::string> w = Words(c.text);
    if (w.size() != 3) return (*error = "polygon NAME RRGGBB ALPHA", false);
    const mapdata::Feature* f = Find(s, w[0], error);
    if (!f) return false;
    // The outer ring of the first polygon is kept for expecttint; ALPHA becomes the fill colour's
    // alpha.
    if (f->polygons.empty() || f->polygons[0].empty()) return (*error = w[0] + " has no area", false);
    s.ring = f->polygons[0][0];
    std::vector<ZMKMapPoint> pts;
    for (const MapPoint& p : s.ring) pts.push_back(ToMapPoint(p));
    s.fillColour = Hex(w[1], std::stod(w[2]));
    Style style;
    style.fill = s.fillColour;
    Add(s, ZMKPolygon::polygonWithPoints(pts.data(), pts.size()), style);
    return true;
  });
  ScreenScript::addVerb("circle", [&s](const ScriptCommand& c, std::string* error) {
    const std::vector<std::string> w = Words(c.text);
    if (w.size() != 4) return (*error = "circle NAME METRES RRGGBB W", false);
    const mapdata::Feature* f = Find(s, w[0], error);
    if (!f) return false;
    // The circle is centred on the feature's point even for line or area features.
    s.circleCentre = f->point;
    s.metres = std::stod(w[1]);
    s.circleColour = Hex(w[2]);
    Style style;
    style.stroke = s.circleColour;
    style.width = std::stod(w[3]);
    Add(s, ZMKCircle::circleWithCenterCoordinate(Coordinate(f->point), s.metres), style);
    return true;
  });
  ScreenScript::addVerb("ground", [&s](const ScriptCommand& c, std::string* error) {
    const mapdata::Feature* f = Find(s, c.text, error);
    if (!f) return false;
    s.picture = Extent(*f);
    // An opaque magenta picture, so expectcorners can find the covered pixels by colour alone.
    PixelImage magenta(64, 64);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        uint8_t* p = magenta.at(x, y);
        p[0] = 255, p[1] = 0, p[2] = 255, p[3] = 255;
      }
    // The first corner is built from the right and top of the extent, the second from the left and
    // bottom.
    const ZMKCoordinateBounds bound{Coordinate({s.picture.right, s.picture.top}),
                                    Coordinate({s.picture.left, s.picture.bottom})};
    Add(s, ZMKGroundOverlay::groundOverlayWithBounds(bound, UIImage::imageWithCGImage(CGImage::fromPixels(magenta), 1)),
        Style());
    return true;
  });
  ScreenScript::addVerb("clearshapes", [&s](const ScriptCommand&, std::string*) {
    (*s.map)->removeOverlays((*s.map)->overlays());
    s.views->styles.clear();
    s.views->asked = 0;
    (*s.host)->advance(0.3);
    return true;
  });
  ScreenScript::addVerb("expectalongroad", [&s](const ScriptCommand& c, std::string* error) {
    // For each vertex, the centre of the road is taken from the before image in the colour found
    // at that vertex, and the centre of the drawn line from the current image in the line's
    // colour. Only their distance across the local direction counts: with a horizontal segment,
    // road (100,50) against line (103,50) gives 0 and passes.
    if (c.numbers.size() != 1 || s.line.empty()) return (*error = "expectalongroad PX after polyline", false);
    const double k = Scale(s);
    const PixelImage now = Shot(s);
    for (size_t i = 0; i < s.line.size(); ++i) {
      const CGPoint p = Pixel(s, s.line[i], k);
      // Across the line: side streets and caps move centres along it.
      const CGPoint from = Pixel(s, s.line[i > 0 ? i - 1 : i], k);
      const CGPoint to = Pixel(s, s.line[i + 1 < s.line.size() ? i + 1 : i], k);
      const double len = std::hypot(to.x - from.x, to.y - from.y);
      if (len == 0) return (*error = "the line has no length on screen", false);
      const double nx = -(to.y - from.y) / len, ny = (to.x - from.x) / len;
      if (!Inside(now, int(p.x), int(p.y))) return (*error = "a vertex lies off screen at " + Where(p), false);
      CGPoint road, line;
      if (!Centroid(s.before, p, 10, ColourAt(s.before, p), 24, &road))
        return (*error = "no road drawn at " + Where(p), false);
      if (!Centroid(now, p, 10, s.lineColour, 30, &line)) return (*error = "no line drawn at " + Where(p), false);
      const double d = std::fabs((road.x - line.x) * nx + (road.y - line.y) * ny);
      if (d > c.numbers[0]) {
        std::ostringstream o;
        o << "at " << Where(p) << " the line's centre is " << d << " px from the road's";
        return (*error = o.str(), false);
      }
    }
    return true;
  });
  ScreenScript::addVerb("expectgaps", [&s](const ScriptCommand&, std::string* error) {
    if (s.line.size() < 2) return (*error = "expectgaps after polyline", false);
    const double k = Scale(s);
    const PixelImage now = Shot(s);
    int on = 0, off = 0;
    for (size_t i = 0; i + 1 < s.line.size(); ++i) {
      const CGPoint a = Pixel(s, s.line[i], k), b = Pixel(s, s.line[i + 1], k);
      const int steps = int(std::hypot(b.x - a.x, b.y - a.y));
      // The middle of each segment: away from the joints and caps.
      for (int t = steps / 8; t < steps - steps / 8; ++t) {
        const int x = int(a.x + (b.x - a.x) * t / steps), y = int(a.y + (b.y - a.y) * t / steps);
        if (!Inside(now, x, y)) continue;
        (Distance(now, x, y, s.lineColour) <= 30 ? on : off)++;
      }
    }
    const int total = on + off;
    // A dashed line passes: it needs more than 40 samples with more than a tenth both on and off
    // the colour. 50 on and 50 off passes; 95 on and 5 off fails.
    if (total > 40 && on > total / 10 && off > total / 10) return true;
    return (*error = "along the line " + std::to_string(on) + " of " + std::to_string(total) + " samples in its colour",
            false);
  });
  ScreenScript::addVerb("expecttint", [&s](const ScriptCommand&, std::string* error) {
    if (s.ring.empty()) return (*error = "expecttint after polygon", false);
    const double k = Scale(s);
    const PixelImage now = Shot(s);
    auto inside = [&](double x, double y) {
      // Probes are in pixels, so they are divided by the scale to get screen points before being
      // mapped back to Mercator for the ring test.
      const CLLocationCoordinate2D c = (*s.map)->convertPointToCoordinate(CGPointMake(x / k, y / k), nullptr);
      const _zerva_vi::_VDPoint m = _zerva_vi::LLToMercator({c.longitude, c.latitude});
      return mapdata::RingContains(s.ring, MapPoint{m.x, m.y});
    };
    int in = 0, inTinted = 0, out = 0, outSame = 0;
    // Probes lie on a 24-pixel grid starting 12 pixels in from each edge.
    for (int y = 12; y < now.height - 12; y += 24)
      for (int x = 12; x < now.width - 12; x += 24) {
        const bool here = inside(x, y);
        // Probes near the outline are left out.
        if (inside(x - 8, y) != here || inside(x + 8, y) != here || inside(x, y - 8) != here || inside(x, y + 8) != here)
          continue;
        const int d = Difference(now, s.before, x, y);
        // Inside, a probe must differ from the before image by at least 10; outside, by no more
        // than 4.
        if (here) ++in, inTinted += d >= 10;
        else ++out, outSame += d <= 4;
      }
    std::ostringstream o;
    o << inTinted << " of " << in << " probes inside tinted, " << outSame << " of " << out << " outside unchanged";
    // At least 20 probes are needed on each side, and 98% must pass: with 50 inside probes, 49
    // must be tinted.
    if (in < 20 || out < 20 || inTinted < in * 98 / 100 || outSame < out * 98 / 100) return (*error = o.str(), false);
    return true;
  });
  ScreenScript::addVerb("expectradius", [&s](const ScriptCommand& c, std::string* error) {
    if (c.numbers.size() != 1 || s.metres <= 0) return (*error = "expectradius PX after circle", false);
    const double k = Scale(s);
    const PixelImage now = Shot(s);
    const CGPoint centre = Pixel(s, s.circleCentre, k);
    const CLLocationCoordinate2D a = (*s.map)->convertPointToCoordinate(CGPointMake(centre.x / k, centre.y / k), nullptr);
    const CLLocationCoordinate2D b =
        (*s.map)->convertPointToCoordinate(CGPointMake(centre.x / k + 50, centre.y / k), nullptr);
    // Metres per pixel come from the distance across 50 screen points, which is 50 * k pixels.
    const double metresPerPixel = _zerva_vi::GetDistanceByLL(a.longitude, a.latitude, b.longitude, b.latitude) / (50 * k);
    const double want = s.metres / metresPerPixel;
    const int dirs[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (const auto& dir : dirs) {
      double sum = 0;
      int n = 0;
      // Example: 1000 m at 2 m per pixel wants 500 px, so pixels 350 to 650 from the centre are
      // searched. The matches are averaged; with none the result is 0, which fails unless the
      // wanted radius is within tolerance.
      for (int t = int(want * 0.7); t <= int(want * 1.3); ++t) {
        const int x = int(centre.x) + dir[0] * t, y = int(centre.y) + dir[1] * t;
        if (Inside(now, x, y) && Distance(now, x, y, s.circleColour) <= 30) sum += t, ++n;
      }
      const double got = n ? sum / n : 0;
      if (std::fabs(got - want) > c.numbers[0]) {
        std::ostringstream o;
        o << "ring at " << got << " px towards (" << dir[0] << ", " << dir[1] << "), want " << want;
        return (*error = o.str(), false);
      }
    }
    return true;
  });
  ScreenScript::addVerb("expectcorners", [&s](const ScriptCommand& c, std::string* error) {
    if (c.numbers.size() != 1) return (*error = "expectcorners PX", false);
    const double k = Scale(s);
    const PixelImage now = Shot(s);
    const UIColor magenta(1, 0, 1, 1);
    int left = now.width, right = -1, top = now.height, bottom = -1;
    // The bounding box of every near-magenta pixel on screen, tolerance 40, is compared with the
    // projected corners of the extent.
    for (int y = 0; y < now.height; ++y)
      for (int x = 0; x < now.width; ++x)
        if (Distance(now, x, y, magenta) <= 40) {
          left = std::min(left, x), right = std::max(right, x);
          top = std::min(top, y), bottom = std::max(bottom, y);
        }
    if (right < 0) return (*error = "no picture drawn", false);
    const CGPoint sw = Pixel(s, {s.picture.left, s.picture.bottom}, k), ne = Pixel(s, {s.picture.right, s.picture.top}, k);
    const double px = c.numbers[0];
    // Pixel edges: the last covered pixel is one short of the far edge.
    if (std::fabs(left - sw.x) > px || std::fabs(right + 1 - ne.x) > px || std::fabs(top - ne.y) > px ||
        std::fabs(bottom + 1 - sw.y) > px) {
      std::ostringstream o;
      o << "picture spans x " << left << ".." << right + 1 << ", y " << top << ".." << bottom + 1 << "; bound x "
        << sw.x << ".." << ne.x << ", y " << ne.y << ".." << sw.y;
      return (*error = o.str(), false);
    }
    return true;
  });
  ScreenScript::addVerb("expectasked", [&s](const ScriptCommand& c, std::string* error) {
    if (c.numbers.size() != 1) return (*error = "expectasked N", false);
    // The count is read and reset, so each check covers the views asked since the previous check
    // or clearshapes.
    const int asked = std::exchange(s.views->asked, 0);
    if (asked == int(c.numbers[0])) return true;
    return (*error = std::to_string(asked) + " views asked", false);
  });
}

}  // namespace

std::shared_ptr<ZMKMapViewDelegate> AddShapeVerbs(const std::unique_ptr<ScreenHost>* host,
                                                  const std::shared_ptr<ZMKMapView>* map,
                                                  const mapdata::Dataset* beijing) {
  // One static State serves every call: a later call points it at new handles, and the registered
  // verbs hold a reference to it. Styles and ask counts reach the map only through the returned
  // delegate.
  static State state;
  state.host = host;
  state.map = map;
  state.beijing = beijing;
  AddVerbs(state);
  return state.views;
}
