// Random runs of a map view's annotation operations: adds (annotations
// with colliding keys and missing titles among them), removes, selections,
// taps and drags through the window, per-frame passes, offsets, reuse,
// fitting and map turns, under a delegate that adds and removes
// annotations from its callbacks. One engine host (headless GL ES, the
// real map control with stand-in data engine and layers) serves every
// input; each input starts from an empty list. Must always return.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"
#include "platform/ui/UIWindow.h"
#include "sdk/map/ZMKMapView.h"
#include "tests/engine/map/core/MapEngineStart.h"
#include "tests/support/TempDir.h"

using namespace mapctl_test;

namespace {

struct Bytes {
  const uint8_t* data;
  size_t size;
  bool empty() const { return size == 0; }
  uint8_t next() {
    if (!size) return 0;
    --size;
    return *data++;
  }
};

// An annotation whose hash may collide with another's low 32 bits.
class Keyed : public ZMKPointAnnotation {
 public:
  explicit Keyed(uint64_t h) : h_(h) {}
  uint64_t hash() const override { return h_; }

 private:
  uint64_t h_;
};

class Mischief;

struct Env {
  TempDir dir;
  std::shared_ptr<UIWindow> window;
  std::shared_ptr<ZMKMapView> map;
  Env() {
    PlatformSettings s;
    s.dataRoot = dir.path();
    s.mapBundlePath = ZERVA_MAP_BUNDLE;
    s.screenScale = 2;
    StartMapEngine(s);
    window = std::make_shared<UIWindow>(CGRectMake(0, 0, 200, 240));
    map = ZMKMapView::create(CGRectMake(0, 0, 200, 240));
    window->addSubview(map);
  }
};

// Kept to the end of the process: the GL stand-in's own statics go first
// at exit, and a map view torn down after them would touch them.
Env& TheEnv() {
  static Env* env = new Env;
  return *env;
}

// Every annotation made by this input, listed or not.
std::vector<std::shared_ptr<ZMKAnnotation>> g_made;

std::shared_ptr<ZMKAnnotation> MakeAnnotation(Bytes& in) {
  const uint8_t kind = in.next();
  std::shared_ptr<ZMKPointAnnotation> a;
  if (kind & 1)
    a = std::make_shared<Keyed>((uint64_t(in.next()) << 32) | (in.next() & 7));
  else
    a = std::make_shared<ZMKPointAnnotation>();
  const CGPoint p = CGPointMake(double(in.next()) - 28, double(in.next()) - 8);
  a->setCoordinate(TheEnv().map->convertPointToCoordinate(p, nullptr));
  if (!(kind & 2)) a->setTitle("t" + std::to_string(kind));
  if (kind & 4) a->setSubtitle(std::string(kind % 40, 'x'));
  g_made.push_back(a);
  return a;
}

std::shared_ptr<ZMKAnnotation> Pick(Bytes& in) {
  if (g_made.empty()) return nullptr;
  return g_made[in.next() % g_made.size()];
}

// Hands out pins (some draggable, some dropping, some from the reuse
// queue) and changes the list from its callbacks, within a budget.
class Mischief : public ZMKMapViewDelegate {
 public:
  bool responds(Selector) const override { return true; }
  std::shared_ptr<ZMKAnnotationView> viewForAnnotation(ZMKMapView* m, const std::shared_ptr<ZMKAnnotation>& a) override {
    act(m);
    const uint8_t how = in->next();
    if (how % 5 == 0) return nullptr;
    std::shared_ptr<ZMKAnnotationView> reused = m->dequeueReusableAnnotationViewWithIdentifier(std::string("pin"));
    auto pin = std::dynamic_pointer_cast<ZMKPinAnnotationView>(reused);
    if (!pin) pin = ZMKPinAnnotationView::create(a, std::string("pin"));
    pin->setAnnotation(a);
    pin->setDraggable(how & 1);
    pin->setAnimatesDrop(how & 2);
    pin->setPinColor(how % 4);
    pin->setEnabled3D(how & 8);
    if (how & 16) pin->setLeftCalloutAccessoryView(std::make_shared<UIView>(CGRectMake(0, 0, how % 50, 20)));
    return pin;
  }
  void didAddAnnotationViews(ZMKMapView* m, const std::vector<std::shared_ptr<ZMKAnnotationView>>&) override { act(m); }
  void didSelectAnnotationView(ZMKMapView* m, const std::shared_ptr<ZMKAnnotationView>&) override { act(m); }
  void didDeselectAnnotationView(ZMKMapView* m, const std::shared_ptr<ZMKAnnotationView>&) override { act(m); }
  void annotationViewDidChangeDragState(ZMKMapView* m, const std::shared_ptr<ZMKAnnotationView>&, int, int) override {
    act(m);
  }
  void annotationViewForBubble(ZMKMapView* m, const std::shared_ptr<ZMKAnnotationView>&) override { act(m); }

  void act(ZMKMapView* m) {
    if (budget <= 0 || !in) return;
    --budget;
    switch (in->next() % 4) {
      case 0: m->addAnnotation(MakeAnnotation(*in)); break;
      case 1: m->removeAnnotation(Pick(*in)); break;
      case 2: m->selectAnnotation(Pick(*in), true); break;
      default: break;
    }
  }
  Bytes* in = nullptr;
  int budget = 0;
};

CGPoint Mid(const CGRect& r) { return CGPointMake(r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Env& env = TheEnv();
  ZMKMapView& map = *env.map;
  Bytes in{data, size};
  auto mischief = std::make_shared<Mischief>();
  mischief->in = &in;
  map.setDelegate(mischief);
  int steps = 0;
  while (!in.empty() && steps++ < 200) {
    mischief->budget = 4;
    const uint8_t op = in.next();
    switch (op % 16) {
      case 0: map.addAnnotation(MakeAnnotation(in)); break;
      case 1: {
        std::vector<std::shared_ptr<ZMKAnnotation>> some;
        for (int i = in.next() % 6; i > 0; --i) some.push_back(in.next() & 1 ? MakeAnnotation(in) : Pick(in));
        map.addAnnotations(some);
        break;
      }
      case 2: map.removeAnnotation(Pick(in)); break;
      case 3: {
        std::vector<std::shared_ptr<ZMKAnnotation>> some;
        for (int i = in.next() % 6; i > 0; --i) some.push_back(Pick(in));
        map.removeAnnotations(some);
        break;
      }
      case 4: map.selectAnnotation(Pick(in), false); break;
      case 5: map.deselectAnnotation(Pick(in), false); break;
      case 6: map.checkAnnotationViews(); break;
      case 7:
      case 8: {
        std::shared_ptr<ZMKAnnotationView> v = map.viewForAnnotation(Pick(in));
        if (!v) break;
        const CGPoint at = Mid(v->frame());
        env.window->touchDown(1, at);
        if (op % 16 == 8) {
          const double dx = double(int8_t(in.next())), dy = double(int8_t(in.next()));
          env.window->touchMove(1, CGPointMake(at.x + dx / 2, at.y + dy / 2));
          env.window->touchMove(1, CGPointMake(at.x + dx, at.y + dy));
          if (in.next() & 1)
            env.window->sendFingers({{1, UITouchPhaseCancelled, CGPointMake(at.x + dx, at.y + dy)}});
          else
            env.window->touchUp(1, CGPointMake(at.x + dx, at.y + dy));
        } else {
          env.window->touchUp(1, at);
        }
        break;
      }
      case 9: map.clearPaopao(); break;
      case 10: {
        std::shared_ptr<ZMKAnnotationView> v = map.viewForAnnotation(Pick(in));
        if (!v) break;
        v->setCenterOffset(CGPointMake(int8_t(in.next()), int8_t(in.next())));
        v->setCalloutOffset(CGPointMake(int8_t(in.next()), int8_t(in.next())));
        break;
      }
      case 11: {
        std::shared_ptr<ZMKAnnotationView> v = map.viewForAnnotation(Pick(in));
        if (v && v->paopaoView()) v->paopaoView()->onClickContentButton();
        break;
      }
      case 12: {
        std::vector<std::shared_ptr<ZMKAnnotation>> some;
        for (int i = in.next() % 4; i > 0; --i) some.push_back(Pick(in));
        map.showAnnotations(some, false);
        break;
      }
      case 13: {
        ZMMapStatus s = map.engineHost()->getMapStatus();
        s.fRotation = in.next() * 360.0 / 256;
        s.fOverlooking = -double(in.next() % 46);
        map.engineHost()->setMapStatus(s);
        break;
      }
      case 14: {
        std::shared_ptr<ZMKAnnotationView> v = map.viewForAnnotation(Pick(in));
        if (!v) break;
        const uint8_t f = in.next();
        v->setEnabled(f & 1);
        v->setCanShowCallout(f & 2);
        v->setEnabled3D(f & 4);
        if (auto shape = std::dynamic_pointer_cast<ZMKShape>(v->annotation()))
          shape->setSubtitle(f & 8 ? std::optional<std::string>("s" + std::to_string(f)) : std::nullopt);
        break;
      }
      default: map.setIsSelectedAnnotationViewFront(op & 16); break;
    }
  }
  // The next input starts from an empty list and an unturned map.
  mischief->in = nullptr;
  map.setDelegate(nullptr);
  map.removeAnnotations(map.annotations());
  while (map.dequeueReusableAnnotationViewWithIdentifier(std::string("pin"))) {
  }
  for (const auto& a : g_made) map.dequeueReusableAnnotationViewWithIdentifier(ZMKAnnotationKey(*a));
  g_made.clear();
  ZMMapStatus s = map.engineHost()->getMapStatus();
  s.fRotation = 0, s.fOverlooking = 0;
  map.engineHost()->setMapStatus(s);
  RunLoop::Main().DiscardAll();
  return 0;
}
