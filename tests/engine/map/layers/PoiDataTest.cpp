// The POI layout: where point marks go and which are left out, what the
// keep pass carries over, and how road names and road icons are fitted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tests/engine/map/layers/PoiTestSupport.h"

namespace {

using namespace poi_test;

// Level 18 on a 1024 x 768 view centred on (0, 0): map unit = pixel, the
// screen point of (x, y) is (512 + x, 384 - y).
class PoiLayoutTest : public ::testing::Test, public PoiFixture {
 protected:
  // `before` claims cells for others before the layout.
  CPOIData* BuildWith(const CMapStatus& status, std::function<void()> before, int newLines = 1) {
    beforeBuild = std::move(before);
    return Build(status, newLines);
  }
  void Block(int x, int y) { grid.Fill(x, y, x + 1, y + 1); }
  PoiPointMark* Only(CPOIData* d) { return d->PointMarks().size() == 1 ? d->PointMarks()[0] : nullptr; }
};

TEST_F(PoiLayoutTest, CameraMapsMapUnitsToPixelsAtLevel18) {
  CMapStatus s = View(18);
  SetupCamera(owner.camera, s);
  float x = 0, y = 0;
  ASSERT_EQ(owner.camera.WorldToScreen(100, 50, 0, &x, &y), 1);
  EXPECT_NEAR(x, 612, 0.01);
  EXPECT_NEAR(y, 334, 0.01);
}

// Icon 20 x 20 and text 24 x 12 at (512, 384): below spans rows 394..406,
// above 362..394, right columns 522..546, left 478..502.
TEST_F(PoiLayoutTest, DirectionsByClassAndBlockedCells) {
  struct Case {
    uint8_t cls;
    std::vector<std::pair<int, int>> blocked;
    bool placed;
    uint32_t direction;
  } cases[] = {
      {0, {}, true, 0},
      {1, {}, true, 1},
      {2, {}, true, 2},
      {3, {}, true, 3},
      {4, {}, true, 4},
      {5, {}, true, 0},
      {6, {}, false, 0},
      {7, {}, false, 0},
      // A taken direction makes the mark look for another one.
      {0, {{512, 400}}, true, 2},
      {1, {{540, 384}}, true, 0},
      // Class 4 tests its icon box only.
      {4, {{512, 400}, {512, 368}, {540, 384}, {485, 384}}, true, 4},
      {5, {{512, 400}}, true, 2},
      {5, {{512, 400}, {512, 368}}, true, 1},
      {5, {{512, 400}, {512, 368}, {540, 384}}, true, 3},
      {5, {{512, 400}, {512, 368}, {540, 384}, {485, 384}}, false, 0},
      {0, {{512, 384}}, false, 0},
  };
  for (const Case& c : cases) {
    labels.Reset();
    labels.Point(1, 0, 0, u"AB", c.cls);
    previous.reset();
    CPOIData* d = BuildWith(View(18), [&] {
      for (auto& b : c.blocked) Block(b.first, b.second);
    });
    SCOPED_TRACE(int(c.cls));
    SCOPED_TRACE(c.blocked.size());
    ASSERT_EQ(d->PointMarks().size(), c.placed ? 1u : 0u);
    if (c.placed) {
      EXPECT_EQ(d->PointMarks()[0]->direction, c.direction);
    }
  }
  // Nothing leaks: only the last, unplaced mark's references are gone.
  previous.reset();
  EXPECT_EQ(layer->GetTexture(CVString(u"poi")), nullptr);
}

TEST_F(PoiLayoutTest, ThePlacedBoxIsClaimedWithAFourPixelMargin) {
  labels.Point(3, 0, 0, u"");  // icon only: 502..522 x 374..394
  BuildWith(View(18), nullptr);
  EXPECT_EQ(Occupied(498, 370), 1);
  EXPECT_EQ(Occupied(525, 397), 1);
  EXPECT_EQ(Occupied(497, 384), 0);
  EXPECT_EQ(Occupied(526, 384), 0);
  EXPECT_EQ(Occupied(512, 369), 0);
}

TEST_F(PoiLayoutTest, PointsOnTheRightOrBottomEdgeAreOutside) {
  struct Case {
    int x, y;
    bool placed;
  } cases[] = {{511, 0, true}, {512, 0, false}, {0, -383, true}, {0, -384, false}, {-512, 384, true}};
  for (const Case& c : cases) {
    labels.Reset();
    labels.Point(2, c.x, c.y, u"A");
    previous.reset();
    CPOIData* d = BuildWith(View(18), nullptr);
    EXPECT_EQ(d->PointMarks().size(), c.placed ? 1u : 0u) << c.x << "," << c.y;
  }
}

// Icons 20 x 20 at x 0 and 40 leave 20 pixels between the boxes: enough
// unless the view is large and every test box grows by 20.
TEST_F(PoiLayoutTest, LargeViewsKeepTwentyPixelsMoreAround) {
  struct Case {
    int w, h;
    size_t placed;
  } cases[] = {{1024, 768, 2}, {1025, 768, 1}, {1024, 769, 1}, {800, 600, 2}};
  for (const Case& c : cases) {
    labels.Reset();
    labels.Point(3, 0, 0, u"");
    labels.Point(3, 40, 0, u"");
    previous.reset();
    CPOIData* d = BuildWith(View(18, c.w, c.h), nullptr);
    EXPECT_EQ(d->PointMarks().size(), c.placed) << c.w << "x" << c.h;
  }
}

TEST_F(PoiLayoutTest, TiltedViewsLeaveTheTopBandEmpty) {
  EXPECT_EQ(CPOIData::CutView(CVRect(0, 0, 1024, 768), 0).top, 0);
  EXPECT_EQ(CPOIData::CutView(CVRect(0, 0, 1024, 768), -45).top, 112);  // 14.6 % of 768
  EXPECT_EQ(CPOIData::CutView(CVRect(0, 0, 1024, 768), -45).bottom, 768);

  for (int x = -480; x <= 480; x += 60)
    for (int y = -1200; y <= 1200; y += 40) labels.Point(2, x, y, u"A");
  CMapStatus s = View(18, 1024, 768, -45);
  CPOIData* d = BuildWith(s, nullptr);
  EXPECT_GT(d->PointMarks().size(), 20u);
  for (int y = 0; y < 112; ++y)
    for (int x = 0; x <= 1024; ++x) ASSERT_EQ(Occupied(x, y), 0) << x << "," << y;
  // The cut is the layout's own: the status handed in keeps its rectangle.
  EXPECT_EQ(s.winRound.top, 0);
}

TEST_F(PoiLayoutTest, KeptMarksHoldTheirDirectionWhileFree) {
  labels.Point(1, 0, 0, u"AB", 5);
  CPOIData* d = BuildWith(View(18), nullptr);
  ASSERT_NE(Only(d), nullptr);
  EXPECT_EQ(Only(d)->direction, 0u);
  EXPECT_EQ(Only(d)->alpha.load(), 0.0f);
  Only(d)->alpha.store(1.0f);  // drawn

  // Still free below: kept as it was, alpha included.
  d = BuildWith(View(18), nullptr);
  ASSERT_NE(Only(d), nullptr);
  EXPECT_EQ(Only(d)->direction, 0u);
  EXPECT_EQ(Only(d)->alpha.load(), 1.0f);

  // Below taken: the kept mark moves above and fades in again.
  d = BuildWith(View(18), [&] { Block(512, 400); });
  ASSERT_NE(Only(d), nullptr);
  EXPECT_EQ(Only(d)->direction, 2u);
  EXPECT_EQ(Only(d)->alpha.load(), 0.0f);
}

TEST_F(PoiLayoutTest, AfterALevelChangeOnlyMarksWithEqualKeysAreKept) {
  Icon(4, u"pin", 20, 20, 0, 0, 18, 22);  // no icon below level 18
  Text(4, 12);
  labels.Point(1, 0, 0, u"Same");
  labels.Point(4, 0, -200, u"Changes");
  CPOIData* d = BuildWith(View(18), nullptr);
  ASSERT_EQ(d->PointMarks().size(), 2u);

  d = BuildWith(View(17), nullptr);
  ASSERT_EQ(d->PointMarks().size(), 2u);
  const PoiPointMark* same = d->FindPointMark(CPOIData::PointMarkKey(0, 0, 0, CVString(u"Same")));
  const PoiPointMark* changed = d->FindPointMark(CPOIData::PointMarkKey(0, -200, 0, CVString(u"Changes")));
  ASSERT_TRUE(same && changed);
  EXPECT_EQ(same->level, 18);  // the copy made at 18
  EXPECT_EQ(changed->level, 17);  // made again
  EXPECT_TRUE(changed->iconKey.IsEmpty());
  // Kept marks come first.
  EXPECT_EQ(d->PointMarks()[0], same);
}

TEST_F(PoiLayoutTest, RecordsKeepInsertionOrderAndEqualKeysPlaceOnce) {
  labels.Point(2, -300, 0, u"First");
  labels.Point(2, 300, 0, u"Second");
  labels.Point(2, 0, 200, u"Third");
  labels.Point(1, 0, 200, u"Third");  // same point and name, other style: same key
  CPOIData* d = BuildWith(View(18), nullptr);
  ASSERT_EQ(d->PointMarks().size(), 3u);
  EXPECT_EQ(d->PointMarks()[0]->text, CVString(u"First"));
  EXPECT_EQ(d->PointMarks()[1]->text, CVString(u"Second"));
  EXPECT_EQ(d->PointMarks()[2]->styleId, 2u);
  // The refused duplicate took no lasting texture reference.
  previous.reset();
  EXPECT_EQ(layer->GetTexture(CVString(u"poi")), nullptr);
}

// The label query merges every tile's sets into one: each label keeps its
// own style there.
TEST_F(PoiLayoutTest, PointLabelsAreStyledByTheirOwnStyle) {
  labels.Point(2, 0, 0, u"Text only", 0, 0, 0, /*setStyle=*/3);
  CPOIData* d = BuildWith(View(18), nullptr);
  ASSERT_NE(Only(d), nullptr);
  EXPECT_EQ(Only(d)->styleId, 2u);
  EXPECT_TRUE(Only(d)->iconKey.IsEmpty());
  EXPECT_FALSE(Only(d)->textKey.IsEmpty());
}

// The same marks, seen through a view rectangle at (-100, 50) whose centre
// is moved by the same amount, are laid out the same, shifted.
TEST_F(PoiLayoutTest, AViewRectangleWithAnOffsetOriginLaysOutTheSameMarks) {
  for (int x = -500; x <= 500; x += 37)
    for (int y = -380; y <= 380; y += 29) labels.Point(x % 2 ? 1 : 2, x, y, u"AB", uint8_t(((x + y) & 7) % 6));
  CPOIData* a = BuildWith(View(18), nullptr);
  std::vector<uint8_t> first = cells;
  std::vector<std::pair<std::u16string, uint32_t>> placedA;
  for (auto* r : a->PointMarks()) placedA.push_back({PoiKey(r->text) + u"@" + std::u16string(1, char16_t(r->x)), r->direction});
  ASSERT_GT(placedA.size(), 30u);
  previous.reset();

  CPOIData* b = BuildWith(View(18, 1024, 768, 0, 100, 50, -100, 50), nullptr);
  std::vector<std::pair<std::u16string, uint32_t>> placedB;
  for (auto* r : b->PointMarks()) placedB.push_back({PoiKey(r->text) + u"@" + std::u16string(1, char16_t(r->x)), r->direction});
  EXPECT_EQ(placedA, placedB);
  // The claimed areas agree up to the pixel that float projections and
  // truncation toward zero may move an edge by.
  auto count = [](const std::vector<uint8_t>& v) { return std::count(v.begin(), v.end(), 1); };
  EXPECT_NEAR(double(count(cells)), double(count(first)), 0.03 * double(count(first)));}

// ------------------------------------------------------------ road names

// Level 16: 4 map units a pixel; a 3-character name of font 12 is 144 map
// units long, which a segment must match in pixels.
TEST_F(PoiLayoutTest, OneSegmentRoadsAreNamedAboveLevel15Only) {
  Text(5, 12);
  struct Case {
    float level;
    size_t named;
  } cases[] = {{15, 0}, {16, 1}};
  for (const Case& c : cases) {
    labels.Reset();
    const int u = int(Unit(c.level));
    labels.Road(5, {{-200 * u, 0}, {200 * u, 0}}, u"长安街");
    previous.reset();
    CPOIData* d = BuildWith(View(c.level), nullptr);
    ASSERT_EQ(d->LineLabels().size(), c.named) << c.level;
    if (!c.named) continue;
    const PoiLineLabel* r = d->LineLabels()[0];
    EXPECT_TRUE(r->iconKey.IsEmpty());
    ASSERT_EQ(r->positions.size(), 3u);
    // One advance (48 map units) apart, along the road, the first one
    // advance after the path start.
    EXPECT_NEAR(r->positions[1].x - r->positions[0].x, 48, 0.5);
    EXPECT_NEAR(r->positions[2].x - r->positions[1].x, 48, 0.5);
    EXPECT_NEAR(r->positions[0].x, 48, 1.0);
    EXPECT_NEAR(r->angles[0], 0, 0.01);
  }
  // Too short for the name at 16: 100 pixels against 144.
  labels.Reset();
  labels.Road(5, {{-200, 0}, {200, 0}}, u"长安街");
  previous.reset();
  EXPECT_EQ(BuildWith(View(16), nullptr)->LineLabels().size(), 0u);
}

// Level 15 (8 map units a pixel, name 288 units): a 20-pixel first leg, then
// a long second one turned by the bend. A gentle bend lets the name start
// at the road's start; a sharp one rejects every start before the bend.
TEST_F(PoiLayoutTest, BendsOverFifteenDegreesRejectThatStart) {
  Text(5, 12);
  struct Case {
    double bend;
    bool fromStart;
  } cases[] = {{10, true}, {30, false}};
  for (const Case& c : cases) {
    labels.Reset();
    const double r = c.bend * 3.14159265 / 180;
    const int bx = -100 * 8 + 20 * 8;
    labels.Road(5, {{-100 * 8, 0}, {bx, 0}, {bx + int(300 * 8 * std::cos(r)), int(300 * 8 * std::sin(r))}}, u"长安街");
    previous.reset();
    CPOIData* d = BuildWith(View(15), nullptr);
    ASSERT_EQ(d->LineLabels().size(), 1u) << c.bend;
    const PoiLineLabel* l = d->LineLabels()[0];
    if (c.fromStart) {
      EXPECT_NEAR(l->anchor[0], -800, 9);
      EXPECT_NEAR(l->angles[0], 0, 0.1);
      EXPECT_NEAR(l->angles[2], c.bend, 0.5);
    } else {
      EXPECT_GT(l->anchor[0], bx);
      EXPECT_NEAR(l->angles[0], c.bend, 0.5);
    }
  }
}

TEST_F(PoiLayoutTest, FramedRoadIconsTryTheTextSizeWithTheFrameFirst) {
  Text(6, 12);
  struct Case {
    uint8_t flag;
    int claimedWidth;
  } cases[] = {{1, 24 + 2 * 3 + 8}, {0, 10 + 8}};
  for (const Case& c : cases) {
    Icon(6, u"shield", 10, 10, c.flag, 3 | (3 << 8) | (2 << 16) | (2 << 24));
    labels.Reset();
    labels.Road(6, {{-400, 0}, {400, 0}}, u"G6");
    previous.reset();
    CPOIData* d = BuildWith(View(18), nullptr);
    ASSERT_EQ(d->LineLabels().size(), 1u);
    const PoiLineLabel* l = d->LineLabels()[0];
    EXPECT_EQ(l->iconKey, CVString(u"shield"));
    const int row = 384 - l->anchor[1];
    int width = 0;
    for (int x = 0; x < 1024; ++x) width += Occupied(x, row);
    EXPECT_EQ(width, c.claimedWidth) << int(c.flag);
  }
}

TEST_F(PoiLayoutTest, NamesAlongRoadsAreKeptOnPansButNotOnZooms) {
  Text(5, 12);
  labels.Road(5, {{-4000, 0}, {4000, 0}}, u"长安街");
  CPOIData* d = BuildWith(View(16), nullptr);
  ASSERT_EQ(d->LineLabels().size(), 1u);
  const std::vector<float> angles = d->LineLabels()[0]->angles;
  const int anchor = d->LineLabels()[0]->anchor[0];

  // Panned by 10 pixels, no new names: the stored layout is kept as it was.
  d = BuildWith(View(16, 1024, 768, 0, 40, 0), nullptr, 0);
  ASSERT_EQ(d->LineLabels().size(), 1u);
  EXPECT_EQ(d->LineLabels()[0]->anchor[0], anchor);
  EXPECT_EQ(d->LineLabels()[0]->angles, angles);

  // Zoomed to 16.1: not kept, and not made again without new names.
  EXPECT_EQ(BuildWith(View(16.1f), nullptr, 0)->LineLabels().size(), 0u);
  EXPECT_EQ(BuildWith(View(16.1f), nullptr, 1)->LineLabels().size(), 1u);
}

TEST_F(PoiLayoutTest, FontSizeZeroEnds) {
  Text(7, 0);
  labels.Road(7, {{-4000, 0}, {4000, 0}}, u"长安街");
  labels.Road(7, {{-4000, 100}, {0, 120}, {4000, 100}}, u"长安街二");
  EXPECT_EQ(BuildWith(View(16), nullptr)->LineLabels().size(), 0u);
  // A road icon with font size 0 steps one pixel at a time, and ends.
  Icon(7, u"shield", 10, 10);
  previous.reset();
  EXPECT_EQ(BuildWith(View(19), nullptr)->LineLabels().size(), 2u);
}

}  // namespace
