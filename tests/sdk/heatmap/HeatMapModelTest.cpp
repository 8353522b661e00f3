// The heat map's values, the gradient's check and colour map, and the point
// quad tree that indexes the nodes.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/foundation/Log.h"
#include "sdk/heatmap/ZMKHeatMap.h"
#include "tests/sdk/heatmap/HeatMapTestSupport.h"
#include "sdk/heatmap/ZMPointQuadTree.h"

namespace {

using heatmap_test::Bound;
using heatmap_test::Node;

// The log lines written while it lives.
class LogCapture {
 public:
  // SetSink returns the sink it replaces, which the destructor puts back, so captures can nest or
  // end in any scope.
  LogCapture() : previous_(SystemLog::SetSink([this](const std::string& l) { lines.push_back(l); })) {}
  ~LogCapture() { SystemLog::SetSink(previous_); }
  std::vector<std::string> lines;

 private:
  SystemLog::Sink previous_;
};

// Components 0 to 3 of an entry; the opacity tests below show component 3 is the alpha.
void ExpectEntry(const ZMColorMap& map, int i, ZMColorEntry want) {
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(map[i][c], want[c], 1e-4) << "entry " << i << " component " << c;
}

TEST(HeatMapModelTest, NewValuesHoldTheirDefaults) {
  ZMKHeatMapNode node;
  EXPECT_EQ(node.intensity(), 1.0);
  EXPECT_EQ(node.pt().latitude, 0);
  EXPECT_EQ(node.pt().longitude, 0);
  ZMKHeatMap h;
  EXPECT_EQ(h.mRadius(), 12);
  EXPECT_EQ(h.mOpacity(), 0.6);
  EXPECT_EQ(h.mData(), nullptr);
  ASSERT_NE(h.mGradient(), nullptr);
  EXPECT_EQ(h.mGradient()->mStartPoints(), (std::vector<double>{0.08, 0.4, 1.0}));
  EXPECT_TRUE(h.mGradient()->checkInputValid());
}

// Start points 0.08, 0.4 and 1.0 scaled by 1000 give interval keys 0, 80 and 400, each lasting up
// to the next key or to 1000.
TEST(HeatMapModelTest, DefaultColorMapFollowsItsThreeIntervals) {
  ZMKGradient g;
  const auto intervals = g.generateColorIntervals();
  ASSERT_EQ(intervals.size(), 3u);
  EXPECT_EQ(intervals.at(0).duration, 80);
  EXPECT_EQ(intervals.at(80).duration, 320);
  EXPECT_EQ(intervals.at(400).duration, 600);

  ZMColorMap map;
  // The first interval runs up from clear: entry 40, halfway to 80, has half the first colour's
  // channel and alpha 0.3, half of 0.6; entries 240 and 700 are likewise midway between their
  // interval's two colours.
  g.generateColorMap(0.6, &map);
  ExpectEntry(map, 0, {0, 0, 0, 0});
  ExpectEntry(map, 40, {0, 0, 0.3922f, 0.3f});
  ExpectEntry(map, 80, {0, 0, 0.7843f, 0.6f});
  ExpectEntry(map, 240, {0, 0.4412f, 0.3922f, 0.6f});
  ExpectEntry(map, 400, {0, 0.8824f, 0, 0.6f});
  ExpectEntry(map, 700, {0.5f, 0.4412f, 0, 0.6f});
  ExpectEntry(map, 999, {0.9983f, 0.0015f, 0, 0.6f});

  // Opacity scales alpha only.
  g.generateColorMap(0, &map);
  for (int i = 0; i < kZMColorMapSize; ++i) ASSERT_EQ(map[i][3], 0.0f);
  // At opacity 1 the same entry 40 has alpha 0.5, half of 1.
  g.generateColorMap(1, &map);
  ExpectEntry(map, 40, {0, 0, 0.3922f, 0.5f});
}

TEST(HeatMapModelTest, OneColorGradientsSplitTheMapWhereTheirPointSays) {
  const UIColor red(1, 0, 0, 1);
  struct Case {
    double start;
    std::vector<std::pair<int, int>> keysAndDurations;
  } cases[] = {
      {0.5, {{0, 500}, {500, 500}}},
      {0.0, {{0, 1000}}},
      {1.0, {{0, 1000}}},
  };
  for (const Case& c : cases) {
    // A start of 0.5 gives a ramp from clear over 0..500 and the colour held over 500..1000; at 0
    // or 1 there is a single interval of 1000.
    auto g = ZMKGradient::initWithColors(std::vector<UIColor>{red}, std::vector<double>{c.start});
    ASSERT_NE(g, nullptr);
    const auto intervals = g->generateColorIntervals();
    std::vector<std::pair<int, int>> got;
    for (const auto& kv : intervals) got.push_back({kv.first, kv.second.duration});
    EXPECT_EQ(got, c.keysAndDurations) << "start " << c.start;
  }
  auto half = ZMKGradient::initWithColors(std::vector<UIColor>{red}, std::vector<double>{0.5});
  ZMColorMap map;
  half->generateColorMap(0.5, &map);
  // Entry 250, halfway up the ramp: red 0.5 and alpha 0.25, half of the 0.5 opacity.
  ExpectEntry(map, 250, {0.5f, 0, 0, 0.25f});
  for (int i = 500; i < kZMColorMapSize; ++i) ExpectEntry(map, i, {1, 0, 0, 0.5f});
  // Transparent black towards the colour at 1: entry 0 is clear.
  auto top = ZMKGradient::initWithColors(std::vector<UIColor>{red}, std::vector<double>{1.0});
  top->generateColorMap(1, &map);
  ExpectEntry(map, 0, {0, 0, 0, 0});
}

TEST(HeatMapModelTest, InvalidGradientsAreRefusedWithTheirReason) {
  const UIColor red(1, 0, 0, 1), blue(0, 0, 1, 1);
  struct Case {
    ZMKGradient::Colors colors;
    ZMKGradient::StartPoints starts;
    const char* message;
  } cases[] = {
      {std::vector<UIColor>{red, blue}, std::vector<double>{0.2, 0.2}, "startPoints should be in increasing order"},
      {std::vector<UIColor>{red, blue}, std::vector<double>{0.5, 1.2}, "startPoints should be in [0,1]"},
      {std::vector<UIColor>{red, blue}, std::vector<double>{-0.1, 0.5}, "startPoints should be in [0,1]"},
      {std::vector<UIColor>{red, blue}, std::vector<double>{NAN, 0.5}, "startPoints should be in [0,1]"},
      {std::vector<UIColor>{red, blue}, std::vector<double>{0.5}, "colors and startPoints should be same length"},
      {std::vector<UIColor>{}, std::vector<double>{}, "No colors have been defined"},
      {std::nullopt, std::vector<double>{0.5}, "colors and startPoints should not be null"},
  };
  for (const Case& c : cases) {
    // A fresh capture per case, so each case must log exactly its own message and nothing else.
    LogCapture log;
    // NaN fails the range check, and an absent colour list is refused with its own message, unlike
    // an empty one.
    EXPECT_EQ(ZMKGradient::initWithColors(c.colors, c.starts), nullptr) << c.message;
    EXPECT_EQ(log.lines, std::vector<std::string>{c.message});
  }
}

TEST(HeatMapModelTest, AGradientThatTurnsInvalidBecomesTheDefaultAtExpansion) {
  ZMKGradient g;
  // This setter is not checked here; the check happens when the map is generated.
  g.setMStartPoints(std::vector<double>{0.9, 0.1, 0.5});
  ZMColorMap map;
  {
    LogCapture log;
    // The invalid points are logged, replaced by the defaults, and the map built from those, so
    // entry 999 matches the default map.
    g.generateColorMap(0.6, &map);
    EXPECT_EQ(log.lines, std::vector<std::string>{"startPoints should be in increasing order"});
  }
  EXPECT_EQ(g.mStartPoints(), (std::vector<double>{0.08, 0.4, 1.0}));
  ExpectEntry(map, 999, {0.9983f, 0.0015f, 0, 0.6f});
}

TEST(HeatMapModelTest, AnIntervalShorterThanOneEntryTakesItsFirstColor) {
  // 0.2009 and 0.2011 are closer than a thousandth but fall in different
  // ones: the red-to-green interval at entry 200 spans no entry.
  auto g = ZMKGradient::initWithColors(
      std::vector<UIColor>{UIColor(0, 0, 1, 1), UIColor(1, 0, 0, 1), UIColor(0, 1, 0, 1), UIColor(1, 1, 1, 1)},
      std::vector<double>{0.1, 0.2009, 0.2011, 0.5});
  ASSERT_NE(g, nullptr);
  // Per its comment, the interval keyed at 200 spans no entry; the map must still hold only finite
  // values, with entry 200 taking that interval's first colour and 201 the next interval's.
  EXPECT_EQ(g->generateColorIntervals().at(200).duration, 0);
  ZMColorMap map;
  g->generateColorMap(1, &map);
  for (const ZMColorEntry& e : map)
    for (float c : e) ASSERT_TRUE(std::isfinite(c));
  ExpectEntry(map, 200, {1, 0, 0, 1});
  ExpectEntry(map, 201, {0, 1, 0, 1});
}

// ---- the quad tree ----

TEST(PointQuadTreeTest, TheFortyFirstPointSplitsTheRootAndGoesToTheFirstChildHoldingIt) {
  ZMPointQuadTree tree;
  tree.setBound(Bound(0, 0, 100, 100));
  // Points (10,10) to (49,49) fill the root to its capacity of 40 without a split.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(tree.insert(Node(10 + i, 10 + i)));
  EXPECT_EQ(tree.northEast(), nullptr);
  // On the middle lines: north-east is offered first and takes it.
  auto middle = Node(50, 50);
  // The 41st point splits the root; the root keeps its 40 and the new point goes to a child, and
  // (50,50) on both middle lines is offered to north-east first.
  ASSERT_TRUE(tree.insert(middle));
  ASSERT_NE(tree.northEast(), nullptr);
  EXPECT_EQ(tree.points().size(), 40u);
  EXPECT_EQ(tree.northEast()->points(), ZMKHeatMapNodes{middle});
  // West of the middle on the middle latitude: north-west.
  auto west = Node(50, 20);
  ASSERT_TRUE(tree.insert(west));
  EXPECT_EQ(tree.northWest()->points(), ZMKHeatMapNodes{west});
  auto south = Node(10, 90);
  ASSERT_TRUE(tree.insert(south));
  EXPECT_EQ(tree.southEast()->points(), ZMKHeatMapNodes{south});
  EXPECT_EQ(tree.southWest()->bound().northEast.latitude, 50);

  // Edges are inside, a hair beyond is not, NaN is nowhere.
  EXPECT_TRUE(tree.insert(Node(100, 30)));
  EXPECT_FALSE(tree.insert(Node(100.0001, 30)));
  EXPECT_FALSE(tree.insert(Node(NAN, 30)));

  // A node's own points first, then the children north-east first.
  auto all = tree.pointsInBound(Bound(-1, -1, 101, 101));
  ASSERT_NE(all, nullptr);
  ASSERT_EQ(all->size(), 44u);
  EXPECT_EQ((*all)[40], middle);
  EXPECT_EQ((*all)[41], west);  // then the edge point, also north-west
  EXPECT_EQ((*all)[43], south);
}

TEST(PointQuadTreeTest, QueriesOverlapStrictlyAndFilterInclusively) {
  ZMPointQuadTree tree;
  tree.setBound(Bound(0, 0, 100, 100));
  for (int i = 0; i <= 100; ++i) tree.insert(Node(i, i));
  // Sharing an edge is no overlap.
  EXPECT_EQ(tree.pointsInBound(Bound(100, 0, 200, 100)), nullptr);
  EXPECT_EQ(tree.pointsInBound(Bound(0, 100, 100, 200)), nullptr);
  // Overlapping but empty: an empty list, not null.
  auto none = tree.pointsInBound(Bound(60, 0, 70, 10));
  ASSERT_NE(none, nullptr);
  EXPECT_TRUE(none->empty());
  // The inclusive filter keeps i = 20 to 30, eleven points.
  auto some = tree.pointsInBound(Bound(20, 20, 30, 30));
  ASSERT_NE(some, nullptr);
  EXPECT_EQ(some->size(), 11u);
}

TEST(PointQuadTreeTest, AZeroSizeBoundHoldsItsPointWhichOnlyAStrictlySurroundingQueryFinds) {
  ZMPointQuadTree tree;
  tree.setBound(Bound(5, 5, 5, 5));
  // Each full node splits into children that are still the single point, so the points chain down
  // through levels 40 at a time.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(tree.insert(Node(5, 5)));
  auto around = tree.pointsInBound(Bound(4, 4, 6, 6));
  ASSERT_NE(around, nullptr);
  EXPECT_EQ(around->size(), 100u);
  // A query edge at exactly 5 only touches the zero-size bound, which is not an overlap, so the
  // result is null.
  EXPECT_EQ(tree.pointsInBound(Bound(5, 4, 6, 6)), nullptr);
  EXPECT_EQ(tree.pointsInBound(Bound(4, 4, 6, 5)), nullptr);
}

// Deep chains at two places taken in turn, with spread points and a
// point on the chains' shared edge between them: the tree stays a quad
// tree (at most 40 points a node, each inside its node's bound, children
// only under full nodes) and a query finds what a scan finds, each place's
// points in the order they came.
TEST(PointQuadTreeTest, InterleavedChainsStayAQuadTree) {
  ZMPointQuadTree tree;
  tree.setBound(Bound(0, 0, 64, 64));
  ZMKHeatMapNodes all;
  // -0.0 compares equal to 0, so the third place is the south-west corner, inside the bound since
  // edges are inclusive.
  const double places[][2] = {{32, 32}, {16.25, 48.5}, {-0.0, 0}};
  for (int i = 0; i < 6000; ++i) {
    const double* at = places[i % 3];
    all.push_back(Node(at[0], at[1]));
    // Every seventh step adds one spread point, scattering them over the bound among the repeated
    // ones.
    if (i % 7 == 0) all.push_back(Node((i * 37) % 64, (i * 53) % 64));
  }
  for (const auto& n : all) ASSERT_TRUE(tree.insert(n));

  // An explicit stack walks every node and checks the invariants named above: at most kCapacity
  // points, each inside its bound, and children only under a node that is full.
  std::vector<const ZMPointQuadTree*> stack{&tree};
  while (!stack.empty()) {
    const ZMPointQuadTree* t = stack.back();
    stack.pop_back();
    ASSERT_LE(t->points().size(), ZMPointQuadTree::kCapacity);
    for (const auto& n : t->points()) ASSERT_TRUE(ZMPointQuadTree::contains(t->bound(), n->pt()));
    if (!t->northEast()) continue;
    ASSERT_EQ(t->points().size(), ZMPointQuadTree::kCapacity);
    // Once north-east exists the walk takes all four children as present.
    for (const auto* c : {t->northEast().get(), t->northWest().get(), t->southEast().get(), t->southWest().get()})
      stack.push_back(c);
  }

  const ZMHeatMapBound queries[] = {Bound(-1, -1, 65, 65), Bound(31, 31, 33, 33), Bound(16, 48, 17, 49),
                                    Bound(-1, -1, 1, 1), Bound(10, 10, 40, 40)};
  for (const ZMHeatMapBound& q : queries) {
    auto found = tree.pointsInBound(q);
    ASSERT_NE(found, nullptr);
    ZMKHeatMapNodes want;
    for (const auto& n : all)
      if (ZMPointQuadTree::contains(q, n->pt())) want.push_back(n);
    // Both lists are sorted by address, since the tree's order differs from insertion order; only
    // membership is compared here.
    ZMKHeatMapNodes got = *found;
    auto byAddress = [](const auto& a, const auto& b) { return a.get() < b.get(); };
    std::sort(got.begin(), got.end(), byAddress);
    std::sort(want.begin(), want.end(), byAddress);
    EXPECT_EQ(got, want);
  }
  for (const auto& at : places) {
    // The ±0.1 box around a place, whose points must come back in the order they were inserted.
    auto found = tree.pointsInBound(Bound(at[0] - 0.1, at[1] - 0.1, at[0] + 0.1, at[1] + 0.1));
    ZMKHeatMapNodes here, inOrder;
    for (const auto& n : *found)
      if (n->pt().latitude == at[0] && n->pt().longitude == at[1]) here.push_back(n);
    for (const auto& n : all)
      if (n->pt().latitude == at[0] && n->pt().longitude == at[1]) inOrder.push_back(n);
    EXPECT_EQ(here, inOrder);
  }
}

// 10^5 equal points chain 2500 levels deep: insert, query and destruction
// must not recurse that deep.
TEST(PointQuadTreeTest, HundredThousandEqualPointsFitInASmallStack) {
  struct Result {
    bool inserted = true;
    size_t found = 0;
  } result;
  auto body = [](void* arg) -> void* {
    auto* r = static_cast<Result*>(arg);
    {
      // The tree lives in this block so its destruction also runs on the small-stack thread.
      ZMPointQuadTree tree;
      tree.setBound(Bound(39.9, 116.4, 39.9, 116.4));
      // The && keeps a single failed insert visible after all later ones.
      for (int i = 0; i < 100000; ++i) r->inserted = tree.insert(Node(39.9, 116.4)) && r->inserted;
      auto all = tree.pointsInBound(Bound(39, 116, 40, 117));
      r->found = all ? all->size() : 0;
    }
    return nullptr;
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // A 64 KiB stack cannot hold the 2500 levels (100000 / 40) if insert, query or destruction
  // recursed per level.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 64 * 1024), 0);
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, &attr, body, &result), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(result.inserted);
  EXPECT_EQ(result.found, 100000u);
}

}  // namespace
