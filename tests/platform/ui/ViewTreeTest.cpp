/*
 * Exercises a view tree through hit testing, point and rect conversion between nested transformed
 * views, the frame that follows from centre, bounds and transform, subview ordering, and the
 * window and layout callbacks. Each test builds its own views with makeView, changes them and
 * checks what the tree reports, so no state passes between tests or between cases.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/ui/UIWindow.h"

namespace {

// The tag is how each test names the view it reached or expects; the root always gets tag 0.
UIViewRef makeView(double x, double y, double w, double h, int tag) {
  auto v = std::make_shared<UIView>(CGRectMake(x, y, w, h));
  v->setTag(tag);
  return v;
}

// Lists the direct subviews' tags in the order subviews() gives them; the order test shows that
// appended and brought-to-front views come last, so the list reads back to front.
std::vector<int> tags(const UIView& v) {
  std::vector<int> out;
  for (auto& s : v.subviews()) out.push_back(s->tag());
  return out;
}

// Geometry in root coordinates: back covers 10..70, front 40..100 and inner 20..40 on both axes,
// so (55,55) is in the back/front overlap, (25,25) is inside inner and (150,150) is covered by the
// root alone.
TEST(ViewTree, HitTestingRespectsOrderVisibilityAndInteraction) {
  // Two overlapping children of a root; the back one has a child of its own.
  struct Case {
    const char* name;
    std::function<void(UIView& back, UIView& front, UIView& inner)> change;
    CGPoint point;
    // A hit on nothing maps to -1 at the check below, so a test can tell no hit from the root.
    int expectedTag;  // 0: the root, -1: nothing
  };
  // In the last case the front turns about its centre (70,70); (42,42) lies about 39.6 along one
  // rotated axis from it, beyond the half-width of 30, so only back covers it.
  const Case cases[] = {
      {"front wins the overlap", nullptr, {55, 55}, 2},
      {"back view outside the overlap", nullptr, {15, 15}, 1},
      {"inner child of the back view", nullptr, {25, 25}, 3},
      {"empty area is the root", nullptr, {150, 150}, 0},
      {"outside the root", nullptr, {250, 10}, -1},
      {"hidden front lets the back take it", [](UIView&, UIView& f, UIView&) { f.setHidden(true); }, {55, 55}, 1},
      {"alpha 0 front lets the back take it", [](UIView&, UIView& f, UIView&) { f.setAlpha(0); }, {55, 55}, 1},
      {"alpha just visible still takes it", [](UIView&, UIView& f, UIView&) { f.setAlpha(0.02); }, {55, 55}, 2},
      {"no interaction on the front", [](UIView&, UIView& f, UIView&) { f.setUserInteractionEnabled(false); },
       {55, 55}, 1},
      {"no interaction on the back hides its child too",
       [](UIView& b, UIView&, UIView&) { b.setUserInteractionEnabled(false); }, {25, 25}, 0},
      {"brought to front", [](UIView& b, UIView&, UIView&) { b.superview()->bringSubviewToFront(&b); }, {55, 55}, 1},
      {"child outside its parent's bounds is not reached",
       [](UIView&, UIView&, UIView& i) { i.setFrame(CGRectMake(70, 5, 10, 10)); }, {80, 15}, 0},
      {"rotated front: corner area no longer covered",
       [](UIView&, UIView& f, UIView&) { f.setTransform(CGAffineTransformMakeRotation(M_PI / 4)); }, {42, 42}, 1},
  };
  // The tree is rebuilt for every case so one case's change cannot leak into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto root = makeView(0, 0, 200, 200, 0);
    auto back = makeView(10, 10, 60, 60, 1);
    auto front = makeView(40, 40, 60, 60, 2);
    auto inner = makeView(10, 10, 20, 20, 3);
    back->addSubview(inner);
    root->addSubview(back);
    // Added last, front is above back and wins the overlap when nothing is changed.
    root->addSubview(front);
    if (c.change) c.change(*back, *front, *inner);
    // The point is in root coordinates and no event is passed.
    UIView* hit = root->hitTest(c.point, nullptr);
    EXPECT_EQ(hit ? hit->tag() : -1, c.expectedTag);
  }
}

// Every ordered pair of views, with nullptr standing for the window, is checked on several points:
// converting there and back must return the point, and converting from the other end must agree.
TEST(ViewTree, ConversionsThroughNestedTransformedViewsRoundTrip) {
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
  auto a = makeView(20, 30, 200, 150, 1);
  a->setTransform(CGAffineTransformMakeRotation(0.4));
  auto b = makeView(15, 25, 100, 80, 2);
  b->setTransform(CGAffineTransformScale(CGAffineTransformMakeRotation(-1.1), 1.5, 0.5));
  // A bounds origin of (-10,5) moves where b's own coordinates place c, on top of b's rotation and
  // scale.
  b->setBounds(CGRectMake(-10, 5, 100, 80));  // scrolled content
  auto c = makeView(5, 5, 40, 30, 3);
  c->setTransform(CGAffineTransformMakeTranslation(3, -7));
  a->addSubview(b);
  b->addSubview(c);
  window->addSubview(a);
  auto side = makeView(100, 200, 50, 50, 4);
  side->setTransform(CGAffineTransformMakeRotation(2.0));
  window->addSubview(side);

  const UIView* views[] = {nullptr, a.get(), b.get(), c.get(), side.get()};
  const CGPoint points[] = {{0, 0}, {12.5, -3}, {40, 30}, {-100, 250}};
  for (const UIView* from : views)
    for (const UIView* to : views)
      for (CGPoint p : points) {
        // A null source means the window, matching how a null target is read by the conversions.
        const UIView* src = from ? from : window.get();
        const CGPoint there = src->convertPointToView(p, to);
        const CGPoint back = src->convertPointFromView(there, to);
        EXPECT_NEAR(back.x, p.x, 1e-9);
        EXPECT_NEAR(back.y, p.y, 1e-9);
        // The other direction agrees.
        const UIView* dst = to ? to : window.get();
        const CGPoint same = dst->convertPointFromView(p, from);
        EXPECT_NEAR(same.x, there.x, 1e-9);
        EXPECT_NEAR(same.y, there.y, 1e-9);
      }

  // Known values: the centre of c in the window, through every transform.
  const CGPoint centre = c->convertPointToView(CGPointMake(20, 15), nullptr);
  // c's centre (20,15) is (25,20) in b through its frame origin (5,5), then (28,13) after its
  // (3,-7) translation; converting that step by step must match the one-call result.
  const CGPoint direct = a->convertPointToView(b->convertPointToView(CGPointMake(5 + 20 + 3, 5 + 15 - 7), a.get()), nullptr);
  EXPECT_NEAR(centre.x, direct.x, 1e-9);
  EXPECT_NEAR(centre.y, direct.y, 1e-9);
  // An untransformed child: plain offsets.
  auto plain = makeView(7, 9, 10, 10, 5);
  window->addSubview(plain);
  // With no transform the conversion is a plain offset by the frame origin: (1,2)+(7,9) gives
  // (8,11).
  const CGPoint p = plain->convertPointToView(CGPointMake(1, 2), nullptr);
  EXPECT_DOUBLE_EQ(p.x, 8);
  EXPECT_DOUBLE_EQ(p.y, 11);
  const CGRect r = plain->convertRectToView(plain->bounds(), nullptr);
  EXPECT_EQ(r, CGRectMake(7, 9, 10, 10));
}

// A 40x20 frame at (10,20) has its centre at (30,30); a quarter turn about that centre gives a
// 20x40 frame at (20,10).
TEST(ViewTree, FrameFollowsCentreBoundsAndTransform) {
  auto v = makeView(10, 20, 40, 20, 0);
  EXPECT_EQ(v->center(), CGPointMake(30, 30));
  v->setTransform(CGAffineTransformMakeRotation(M_PI / 2));
  const CGRect f = v->frame();
  EXPECT_NEAR(f.origin.x, 20, 1e-9);
  EXPECT_NEAR(f.origin.y, 10, 1e-9);
  EXPECT_NEAR(f.size.width, 20, 1e-9);
  EXPECT_NEAR(f.size.height, 40, 1e-9);
  // The 3D transform's 2D part is the view's transform.
  v->setTransform3D(CATransform3DMakeRotation(M_PI / 3, 1, 0, 0));
  EXPECT_NEAR(v->transform().d, 0.5, 1e-12);
  EXPECT_NEAR(v->frame().size.height, 10, 1e-9);
}

TEST(ViewTree, SubviewOrderOperations) {
  auto root = makeView(0, 0, 100, 100, 0);
  auto v1 = makeView(0, 0, 1, 1, 1), v2 = makeView(0, 0, 1, 1, 2), v3 = makeView(0, 0, 1, 1, 3);
  auto v4 = makeView(0, 0, 1, 1, 4);
  root->addSubview(v1);
  root->addSubview(v2);
  root->addSubview(v3);
  EXPECT_EQ(tags(*root), (std::vector<int>{1, 2, 3}));
  // Index 1 puts v4 between v1 and v2; inserting a view that is already a subview first takes it
  // out, which the next step shows by moving v4 rather than duplicating it.
  root->insertSubview(v4, 1);
  EXPECT_EQ(tags(*root), (std::vector<int>{1, 4, 2, 3}));
  root->insertSubview(v4, 99);  // beyond the end: on top
  EXPECT_EQ(tags(*root), (std::vector<int>{1, 2, 3, 4}));
  // v3 is taken out of the list and put just below v1, which is now first.
  root->insertSubviewBelowSubview(v3, v1.get());
  EXPECT_EQ(tags(*root), (std::vector<int>{3, 1, 2, 4}));
  root->insertSubviewAboveSubview(v3, v2.get());
  EXPECT_EQ(tags(*root), (std::vector<int>{1, 2, 3, 4}));
  root->sendSubviewToBack(v4.get());
  EXPECT_EQ(tags(*root), (std::vector<int>{4, 1, 2, 3}));
  root->bringSubviewToFront(v1.get());
  EXPECT_EQ(tags(*root), (std::vector<int>{4, 2, 3, 1}));
  v2->removeFromSuperview();
  EXPECT_EQ(tags(*root), (std::vector<int>{4, 3, 1}));
  EXPECT_EQ(v2->superview(), nullptr);
  // Adding to another parent moves the view.
  v1->addSubview(v3);
  EXPECT_EQ(tags(*root), (std::vector<int>{4, 1}));
  EXPECT_EQ(v3->superview(), v1.get());
  EXPECT_EQ(root->viewWithTag(3), v3.get());
  EXPECT_EQ(root->viewWithTag(7), nullptr);
  EXPECT_TRUE(v3->isDescendantOfView(root.get()));
  // A view cannot be its own subview.
  v1->addSubview(v1);
  EXPECT_EQ(v1->superview(), root.get());
}

TEST(ViewTree, WindowAndLayoutHooks) {
  // Counts the two callbacks so the test can check how often the tree calls them.
  struct Probe : UIView {
    using UIView::UIView;
    int windowMoves = 0, layouts = 0;
    void didMoveToWindow() override { ++windowMoves; }
    void layoutSubviews() override { ++layouts; }
  };
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 100, 100));
  auto holder = makeView(0, 0, 50, 50, 0);
  auto probe = std::make_shared<Probe>(CGRectMake(0, 0, 10, 10));
  holder->addSubview(probe);
  EXPECT_EQ(probe->window(), nullptr);
  // Attaching an ancestor to the window is enough to give the probe its window and one move
  // callback.
  window->addSubview(holder);
  EXPECT_EQ(probe->window(), window.get());
  EXPECT_EQ(probe->windowMoves, 1);
  window->layoutIfNeeded();
  EXPECT_EQ(probe->layouts, 1);
  // A second pass with nothing changed lays out nothing; the bounds change below marks the probe
  // again.
  window->layoutIfNeeded();
  EXPECT_EQ(probe->layouts, 1);
  probe->setBounds(CGRectMake(0, 0, 20, 20));
  window->layoutIfNeeded();
  EXPECT_EQ(probe->layouts, 2);
  // Detaching the ancestor clears the window and counts as a second move.
  holder->removeFromSuperview();
  EXPECT_EQ(probe->windowMoves, 2);
  EXPECT_EQ(probe->window(), nullptr);
  // Deep in a laid-out tree, a view that asks and a view put in with a
  // subview of its own that awaits layout are both reached.
  auto deep = std::make_shared<Probe>(CGRectMake(0, 0, 10, 10));
  auto mid = makeView(0, 0, 20, 20, 0);
  mid->addSubview(deep);
  window->addSubview(mid);
  window->layoutIfNeeded();
  EXPECT_EQ(deep->layouts, 1);
  // The request from a view deep in an already laid-out tree must still reach it.
  deep->setNeedsLayout();
  window->layoutIfNeeded();
  EXPECT_EQ(deep->layouts, 2);
  auto inner = std::make_shared<Probe>(CGRectMake(0, 0, 5, 5));
  auto outer = std::make_shared<Probe>(CGRectMake(0, 0, 10, 10));
  outer->addSubview(inner);
  // outer and its own pending subview inner are both laid out once, and a later pass leaves inner
  // alone.
  deep->addSubview(outer);
  window->layoutIfNeeded();
  EXPECT_EQ(outer->layouts, 1);
  EXPECT_EQ(inner->layouts, 1);
  window->layoutIfNeeded();
  EXPECT_EQ(inner->layouts, 1);
}

}  // namespace
