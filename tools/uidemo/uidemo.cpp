// A small screen for trying the platform's view layer by hand or by script
// until the app exists: coloured views, a box to drag, a button that fades a
// view, a spinning tile and the debug log panel's button.
//
//   uidemo                      an SDL2 window (Alt-drag: pinch and rotate)
//   uidemo --headless
//   uidemo --script FILE        headless, driven by FILE (see ScreenHost.h)
#include <cmath>

#include "platform/ui/ScreenHost.h"
#include "platform/ui/UIGestureRecognizer.h"
#include "sdk/util/ZMLogService.h"

int main(int argc, char** argv) {
  ZMLogPanel log;
  return RunScreenApp(argc, argv, [&](UIWindow& w) {
    w.setBackgroundColor(UIColor(0.93, 0.93, 0.93, 1));
    auto box = std::make_shared<UIView>(CGRectMake(40, 120, 80, 80));
    box->setBackgroundColor(UIColor(0.9, 0.2, 0.2, 1));
    box->layer().setCornerRadius(12);
    // Weak: the box owns its recogniser, which would otherwise own the box.
    std::weak_ptr<UIView> weakBox = box;
    auto pan = std::make_shared<UIPanGestureRecognizer>(nullptr, [weakBox](UIGestureRecognizer& r) {
      std::shared_ptr<UIView> box = weakBox.lock();
      if (!box) return;
      auto& p = static_cast<UIPanGestureRecognizer&>(r);
      const CGPoint t = p.translationInView(box->superview());
      box->setCenter(CGPointMake(box->center().x + t.x, box->center().y + t.y));
      p.setTranslation(CGPoint(), box->superview());
    });
    box->addGestureRecognizer(pan);
    w.addSubview(box);

    auto tile = std::make_shared<UIView>(CGRectMake(220, 140, 60, 60));
    tile->setBackgroundColor(UIColor(0.1, 0.5, 0.9, 1));
    auto spin = CABasicAnimation::animationWithKeyPath("transform.rotation");
    spin->setFromValue(0.0);
    spin->setToValue(2 * M_PI);
    spin->setDuration(3);
    spin->setRepeatCount(HUGE_VAL);
    tile->layer().addAnimation(spin, "spin");
    w.addSubview(tile);

    auto fade = std::make_shared<UIButton>(CGRectMake(40, 300, 140, 40), UIButtonTypeCustom);
    fade->setBackgroundColor(UIColor(0.2, 0.6, 0.3, 1));
    fade->setTitle("淡入淡出", UIControlStateNormal);
    fade->addTarget(nullptr, [box](UIControl&) {
      UIView::animateWithDuration(0.3, [box] { box->setAlpha(box->alpha() > 0.5 ? 0.2 : 1); });
    }, UIControlEventTouchUpInside);
    w.addSubview(fade);

    w.makeKeyAndVisible();
    log.addShowButton();
    log.log("uidemo started");
  });
}
