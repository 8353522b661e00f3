#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/gl/GLES.h"
#include "platform/ui/ScreenHost.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIControl.h"
#include "tests/platform/ui/SampleTree.h"
#include "tests/platform/ui/ScreenHostFixture.h"
#include "tests/support/ImageCompare.h"

using namespace std::chrono_literals;

namespace {

std::string fixture(const std::string& name) { return std::string(ZERVA_FIXTURES) + "/" + name; }

std::vector<int> pixel(const PixelImage& img, double xPt, double yPt, double scale) {
  const uint8_t* p = img.at(int(xPt * scale), int(yPt * scale));
  return {p[0], p[1], p[2], p[3]};
}

bool near(const std::vector<int>& got, const std::vector<int>& want, int tol = 3) {
  for (size_t i = 0; i < 4; ++i)
    if (std::abs(got[i] - want[i]) > tol) return false;
  return true;
}

// The largest difference of one channel between two frames of one size.
int largestDifference(const PixelImage& a, const PixelImage& b) {
  if (a.width != b.width || a.height != b.height) return 256;
  int worst = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      for (int k = 0; k < 4; ++k) worst = std::max(worst, std::abs(int(a.at(x, y)[k]) - int(b.at(x, y)[k])));
  return worst;
}

class CompositorTest : public ScreenHostTest {
 protected:
  void SetUp() override {
    ScreenHost::Options options;
    options.points = CGSizeMake(kSampleWidth, kSampleHeight);
    options.scale = 2;
    ASSERT_NO_FATAL_FAILURE(StartHost(options));
  }
  ManualClock clock;
  ScopedClock use{clock};
};

TEST_F(CompositorTest, SampleTreeMatchesTheExpectedScreenshot) {
  BuildSampleTree(host->window());
  ASSERT_TRUE(host->frame());
  const PixelImage shot = host->screenshot();
  ASSERT_EQ(shot.width, 400);
  ASSERT_EQ(shot.height, 300);
  // Probes by meaning, so a wrong expected picture cannot hide a fault.
  struct Probe {
    const char* what;
    CGPoint at;
    std::vector<int> rgba;
  };
  const Probe probes[] = {
      {"red view", {30, 30}, {255, 0, 0, 255}},
      {"window background", {5, 5}, {230, 230, 230, 255}},
      {"half-transparent blue over red", {80, 60}, {128, 0, 128, 255}},
      {"clipped child inside the rounded view", {100, 125}, {204, 0, 204, 255}},
      {"clipped child outside the rounded view", {130, 125}, {230, 230, 230, 255}},
      {"rounded corner cut away", {21, 81}, {230, 230, 230, 255}},
      {"border", {21, 110}, {0, 0, 0, 255}},
      {"rotated view's child", {136, 36}, {0, 0, 255, 255}},
      {"rotated view's corner outside its frame", {112, 22}, {230, 230, 230, 255}},
  };
  for (const Probe& p : probes)
    EXPECT_TRUE(near(pixel(shot, p.at.x, p.at.y, 2), p.rgba, 4))
        << p.what << ": " << ::testing::PrintToString(pixel(shot, p.at.x, p.at.y, 2));
  const ImageMatch m = CompareWithExpectedPNG(shot, fixture("ui/sample_tree.png"), {8, 0.002});
  EXPECT_TRUE(m.matches) << m.message;
}

// Counts its drawing.
class Painter : public UIView {
 public:
  using UIView::UIView;
  int draws = 0;
  UIColor colour = UIColor::greenColor();
  void drawRect(const CGRect& r) override {
    ++draws;
    CGContextRef ctx = UIGraphicsGetCurrentContext();
    ctx->setFillColor(colour);
    ctx->fillRect(CGRectInset(r, 5, 5));
  }
};

TEST_F(CompositorTest, PicturesAreCachedUntilMarkedDirty) {
  auto painter = std::make_shared<Painter>(CGRectMake(10, 10, 40, 40));
  auto plain = std::make_shared<UIView>(CGRectMake(60, 10, 40, 40));
  plain->setBackgroundColor(UIColor::redColor());
  auto label = std::make_shared<UIButton>(CGRectMake(110, 10, 80, 30), UIButtonTypeCustom);
  label->setTitle("OK", UIControlStateNormal);
  host->window().addSubview(painter);
  host->window().addSubview(plain);
  host->window().addSubview(label);
  ASSERT_TRUE(host->frame());
  const UICompositor::Stats first = host->compositor().stats();
  EXPECT_EQ(painter->draws, 1);
  EXPECT_TRUE(near(pixel(host->screenshot(), 30, 30, 2), {0, 255, 0, 255}));

  // Idle: nothing drawn, nothing uploaded, nothing presented.
  const uint64_t presents = host->compositor().screenLayer()->presentCount();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(host->frame());
  EXPECT_EQ(host->compositor().stats().uploads, first.uploads);
  EXPECT_EQ(host->compositor().screenLayer()->presentCount(), presents);

  // Moving views redraws the frame but no picture.
  plain->setCenter(CGPointMake(80, 80));
  painter->setAlpha(0.5);
  EXPECT_TRUE(host->frame());
  EXPECT_EQ(host->compositor().stats().uploads, first.uploads);
  EXPECT_EQ(painter->draws, 1);

  // Marking one view dirty draws and uploads that one alone.
  painter->colour = UIColor::blueColor();
  painter->setNeedsDisplay();
  EXPECT_TRUE(host->frame());
  EXPECT_EQ(host->compositor().stats().uploads, first.uploads + 1);
  EXPECT_EQ(painter->draws, 2);

  // A running animation draws every frame without uploads.
  UIView::animateWithDuration(0.5, [&] { plain->setCenter(CGPointMake(150, 100)); });
  const uint64_t before = host->compositor().stats().frames;
  host->start();
  host->advance(0.25);
  EXPECT_GE(host->compositor().stats().frames, before + 10);
  EXPECT_EQ(host->compositor().stats().uploads, first.uploads + 1);
  host->advance(0.5);
  const uint64_t settled = host->compositor().stats().frames;
  host->advance(0.5);
  EXPECT_EQ(host->compositor().stats().frames, settled);
  host->stop();
}

// A view with nothing to draw at its size (0 wide, as an accuracy circle far
// out) has its picture again once it has a size, whether it was made at 0
// or shrunk to it.
TEST_F(CompositorTest, AViewWhoseSizeWentToZeroDrawsAgainWhenItGrows) {
  auto madeEmpty = std::make_shared<Painter>(CGRectMake(10, 10, 0, 0));
  auto shrunk = std::make_shared<Painter>(CGRectMake(60, 10, 40, 40));
  host->window().addSubview(madeEmpty);
  host->window().addSubview(shrunk);
  ASSERT_TRUE(host->frame());
  EXPECT_TRUE(near(pixel(host->screenshot(), 80, 30, 2), {0, 255, 0, 255}));
  shrunk->setFrame(CGRectMake(60, 10, 0, 0));
  ASSERT_TRUE(host->frame());
  EXPECT_FALSE(near(pixel(host->screenshot(), 80, 30, 2), {0, 255, 0, 255}));
  for (int round = 0; round < 2; ++round) {
    madeEmpty->setFrame(CGRectMake(10, 10, 40, 40));
    shrunk->setFrame(CGRectMake(60, 10, 40, 40));
    ASSERT_TRUE(host->frame());
    EXPECT_TRUE(near(pixel(host->screenshot(), 30, 30, 2), {0, 255, 0, 255})) << "made at 0, round " << round;
    EXPECT_TRUE(near(pixel(host->screenshot(), 80, 30, 2), {0, 255, 0, 255})) << "shrunk to 0, round " << round;
    madeEmpty->setFrame(CGRectMake(10, 10, 0, 0));
    shrunk->setFrame(CGRectMake(60, 10, 0, 0));
    ASSERT_TRUE(host->frame());
  }
}

// Draws a ring of its source's colour; shares its picture when asked to.
class Stamp : public UIView {
 public:
  Stamp(const CGRect& frame, std::shared_ptr<const UIColor> colour, bool share)
      : UIView(frame), colour_(std::move(colour)), share_(share) {}
  static int draws;
  void drawRect(const CGRect& r) override {
    ++draws;
    CGContextRef ctx = UIGraphicsGetCurrentContext();
    ctx->setFillColor(*colour_);
    ctx->fillRect(r);
    ctx->setFillColor(UIColor(0, 0, 0, 0.5));
    ctx->fillRect(CGRectInset(r, 4, 4));
  }
  std::shared_ptr<const void> sharedPictureSource() const override { return share_ ? colour_ : nullptr; }

 private:
  std::shared_ptr<const UIColor> colour_;
  bool share_;
};
int Stamp::draws = 0;

// Views of one source, overlapping, faded, turned, clipped, of another size
// and with views of another source between them: drawn once per source and
// size, batched, and the screen the same as when each view draws its own.
TEST_F(CompositorTest, SharedPicturesAreDrawnOnceAndLookTheSame) {
  auto build = [&](bool share) {
    for (const auto& v : std::vector<std::shared_ptr<UIView>>(host->window().subviews())) v->removeFromSuperview();
    auto red = std::make_shared<const UIColor>(1, 0, 0, 1);
    auto green = std::make_shared<const UIColor>(0, 0.6, 0, 1);
    auto clipper = std::make_shared<UIView>(CGRectMake(120, 100, 60, 50));
    clipper->layer().setCornerRadius(12);
    clipper->setClipsToBounds(true);
    for (int i = 0; i < 12; ++i) {
      auto v = std::make_shared<Stamp>(CGRectMake(10 + i * 13, 10 + (i % 3) * 9, 24, 30), red, share);
      if (i == 4) v->setAlpha(0.5);
      if (i == 7) v->setTransform(CGAffineTransformMakeRotation(0.4));
      host->window().addSubview(v);
      if (i % 5 == 2) host->window().addSubview(std::make_shared<Stamp>(CGRectMake(20 + i * 13, 30, 24, 30), green, share));
    }
    host->window().addSubview(std::make_shared<Stamp>(CGRectMake(10, 80, 48, 20), red, share));
    host->window().addSubview(clipper);
    for (int i = 0; i < 3; ++i) clipper->addSubview(std::make_shared<Stamp>(CGRectMake(-10 + i * 20, -5, 24, 30), red, share));
    Stamp::draws = 0;
    const uint64_t uploads = host->compositor().stats().uploads;
    EXPECT_TRUE(host->frame());
    return std::make_pair(host->screenshot(), host->compositor().stats().uploads - uploads);
  };
  const auto own = build(false);
  EXPECT_EQ(Stamp::draws, 18);
  const auto shared = build(true);
  EXPECT_EQ(Stamp::draws, 3);  // red at two sizes, green
  EXPECT_EQ(shared.second + 15, own.second);
  EXPECT_TRUE(near(pixel(shared.first, 11, 11, 2), {255, 0, 0, 255}));
  const ImageMatch m = ComparePixels(shared.first, own.first, {0, 0});
  EXPECT_TRUE(m.matches) << m.message;
}

// A shared picture: a translucent rim one point wide round an opaque inside.
class Tile : public UIView {
 public:
  Tile(const CGRect& frame, std::shared_ptr<const UIColor> colour) : UIView(frame), colour_(std::move(colour)) {}
  void drawRect(const CGRect& r) override {
    CGContextRef ctx = UIGraphicsGetCurrentContext();
    ctx->setFillColor(UIColor(colour_->r, colour_->g, colour_->b, 0.5));
    ctx->fillRect(r);
    ctx->clearRect(CGRectInset(r, 1, 1));
    ctx->setFillColor(*colour_);
    ctx->fillRect(CGRectInset(r, 1, 1));
  }
  std::shared_ptr<const void> sharedPictureSource() const override { return colour_; }

 private:
  std::shared_ptr<const UIColor> colour_;
};

// Draws the window with and without leaving out hidden quads: how many
// were left out, and whether the two screens are the same.
std::pair<uint64_t, ImageMatch> CullAndCompare(ScreenHost& host) {
  UICompositor& c = host.compositor();
  const uint64_t before = c.stats().culled;
  EXPECT_TRUE(host.frame(true));
  const PixelImage culled = host.screenshot();
  const uint64_t left = c.stats().culled - before;
  c.setCulling(false);
  EXPECT_TRUE(host.frame(true));
  c.setCulling(true);
  return {left, ComparePixels(culled, host.screenshot(), {0, 0})};
}

// A tile drawn before others (10 x 10 points at 2 px a point) is left out
// only when their opaque insides cover every pixel it could touch.
TEST_F(CompositorTest, HiddenSharedPicturesAreLeftOutWithoutChangingTheScreen) {
  auto back = std::make_shared<const UIColor>(0, 0, 1, 1);
  auto front = std::make_shared<const UIColor>(1, 0, 0, 1);
  struct Case {
    const char* what;
    CGPoint backAt;                          // the hidden tile's origin
    std::vector<CGRect> fronts;              // drawn after it
    std::function<void(UIView&)> change;     // done to the first front
    uint64_t left;
  };
  const CGRect cover = CGRectMake(40, 40, 30, 30);  // opaque pixels 82..137
  const Case cases[] = {
      {"inside an opaque inside", {50, 50}, {cover}, nullptr, 1},
      {"two pixels from its edge", {58, 50}, {cover}, nullptr, 1},
      {"out by a pixel", {59.5, 50}, {cover}, nullptr, 0},
      {"covered by two together", {50, 50}, {CGRectMake(40, 40, 15, 30), CGRectMake(52, 40, 15, 30)}, nullptr, 1},
      {"a gap between two", {50, 50}, {CGRectMake(40, 40, 15, 30), CGRectMake(54, 40, 15, 30)}, nullptr, 0},
      {"behind a faded one", {50, 50}, {cover}, [](UIView& v) { v.setAlpha(0.99); }, 0},
      {"behind a scaled one", {50, 50}, {cover}, [](UIView& v) { v.setTransform(CGAffineTransformMakeScale(1.2, 1.2)); }, 0},
      // Where it stands this frame: a moving picture covers as a still one does.
      {"behind a moving one", {50, 50}, {cover},
       [](UIView& v) { UIView::animateWithDuration(10, [&] { v.setCenter(CGPointMake(v.center().x + 1, v.center().y)); }); },
       1},
  };
  for (const Case& c : cases) {
    for (const auto& v : std::vector<std::shared_ptr<UIView>>(host->window().subviews())) v->removeFromSuperview();
    host->window().addSubview(std::make_shared<Tile>(CGRectMake(c.backAt.x, c.backAt.y, 10, 10), back));
    for (const CGRect& f : c.fronts) host->window().addSubview(std::make_shared<Tile>(f, front));
    if (c.change) c.change(*host->window().subviews()[1]);
    const auto [left, same] = CullAndCompare(*host);
    EXPECT_EQ(left, c.left) << c.what;
    EXPECT_TRUE(same.matches) << c.what << ": " << same.message;
  }
}

// A shared picture of one colour opaque to its edges.
class Square : public UIView {
 public:
  Square(const CGRect& frame, std::shared_ptr<const UIColor> colour) : UIView(frame), colour_(std::move(colour)) {}
  void drawRect(const CGRect& r) override {
    UIGraphicsGetCurrentContext()->setFillColor(*colour_);
    UIGraphicsGetCurrentContext()->fillRect(r);
  }
  std::shared_ptr<const void> sharedPictureSource() const override { return colour_; }

 private:
  std::shared_ptr<const UIColor> colour_;
};

// Dense overlapping squares of two sources at each scale, on whole and part
// points, still and sliding: each frame (several of a slide) against the
// same frame drawn with nothing left out or cut. A pixel left out as
// covered that nothing covers shows the background, 128 or more away.
// Squares of 16 points have as many pixels as their texture at scales 1 and
// 2, so that their last rows read clamped texels as their first do.
// Sliding, a square may differ by one in a channel, no more, soft-edged or
// not: at a slide's arbitrary positions a square's last row and column read
// the transparent texels past its edge in part (translucent, as a soft rim
// is), and one drawn through a cut piece takes its texture coordinate from
// the piece's corners, which can round a step away from the whole quad's.
TEST_F(CompositorTest, OverlappingSquaresLookTheSameCulledAtAnyPositionAndScale) {
  struct Case {
    const char* what;
    bool soft, partPoints, sliding;
    int channel;  // largest difference of a channel allowed
  };
  const Case cases[] = {
      {"opaque, whole points, still", false, false, false, 0},
      {"opaque, part points, still", false, true, false, 0},
      {"opaque, whole points, sliding", false, false, true, 1},
      {"opaque, part points, sliding", false, true, true, 1},
      {"soft, whole points, still", true, false, false, 0},
      {"soft, part points, still", true, true, false, 0},
      {"soft, whole points, sliding", true, false, true, 1},
      {"soft, part points, sliding", true, true, true, 1},
  };
  const double parts[] = {0, 0.25, 0.5, 0.75, 1.0 / 3, 2.0 / 3, 0.125, 0.875};
  for (double scale : {1.0, 2.0, 3.0}) {
    ScreenHost::Options options;
    options.points = CGSizeMake(kSampleWidth, kSampleHeight);
    options.scale = scale;
    ASSERT_NO_FATAL_FAILURE(StartHost(options));
    host->window().setBackgroundColor(UIColor(0.5, 0.5, 0.5, 1));
    UICompositor& c = host->compositor();
    for (const Case& k : cases) {
      const std::string what = std::string(k.what) + " at scale " + std::to_string(int(scale));
      for (const auto& v : std::vector<std::shared_ptr<UIView>>(host->window().subviews())) v->removeFromSuperview();
      auto red = std::make_shared<const UIColor>(1, 0, 0, 1);
      auto blue = std::make_shared<const UIColor>(0, 0, 1, 1);
      std::vector<std::shared_ptr<UIView>> squares;
      for (int i = 0; i < 60; ++i) {
        // A grid five points apart, filled in a scattered order.
        const int j = i * 37 % 60;
        CGRect r = CGRectMake(20 + j % 10 * 5, 10 + j / 10 * 5, 16, 16);
        if (i % 3 == 2) r.size = CGSizeMake(10, 13);
        if (k.partPoints) r.origin.x += parts[i % 8], r.origin.y += parts[(i / 8 + i) % 8];
        const auto& colour = i % 2 ? red : blue;
        squares.push_back(k.soft ? std::shared_ptr<UIView>(std::make_shared<Tile>(r, colour))
                                 : std::make_shared<Square>(r, colour));
        host->window().addSubview(squares.back());
      }
      if (k.sliding)
        for (size_t i = 0; i < squares.size(); ++i) {
          UIView& v = *squares[i];
          const CGPoint to = CGPointMake(v.center().x + 40 + double(i % 5), v.center().y + 17 - double(i % 7));
          UIView::animateWithDuration(1, [&] { v.setCenter(to); });
        }
      const uint64_t culled = c.stats().culled;
      int differing = 0, worst = 0;
      const int frames = k.sliding ? 12 : 1;
      for (int f = 0; f < frames; ++f) {
        if (k.sliding) clock.Advance(70ms);
        ASSERT_TRUE(host->frame(true));
        const PixelImage shown = host->screenshot();
        c.setCulling(false);
        ASSERT_TRUE(host->frame(true));
        c.setCulling(true);
        const int d = largestDifference(shown, host->screenshot());
        if (d > k.channel) ++differing;
        worst = std::max(worst, d);
      }
      EXPECT_EQ(differing, 0) << what << ": of " << frames << " frames, by up to " << worst;
      EXPECT_GT(c.stats().culled, culled) << what << ": nothing was left out";
    }
  }
}

TEST_F(CompositorTest, PictureRowsKnowTheirInkAndLongestOpaqueRun) {
  // Alpha by row; the longest opaque run wins, translucent pixels are ink.
  const std::vector<std::vector<uint8_t>> alpha = {
      {0, 0, 0, 0, 0, 0},
      {0, 9, 255, 255, 9, 0},
      {255, 0, 255, 255, 255, 0},
      {255, 255, 255, 0, 0, 255},
  };
  std::vector<uint8_t> px;
  for (const auto& row : alpha)
    for (uint8_t a : row) px.insert(px.end(), {a, a, a, a});
  const UICompositor::RowShape rows = UICompositor::measureRows(px.data(), 6, 4);
  const std::vector<std::array<int, 4>> want = {{0, 0, 0, 0}, {1, 5, 2, 4}, {0, 5, 2, 5}, {0, 6, 0, 3}};
  for (size_t y = 0; y < want.size(); ++y) {
    const auto& ink = rows.ink[y];
    const auto& op = rows.opaque[y];
    EXPECT_EQ((std::array<int, 4>{ink.r > ink.l ? ink.l : 0, ink.r > ink.l ? ink.r : 0, op.r > op.l ? op.l : 0,
                                  op.r > op.l ? op.r : 0}),
              want[y])
        << "row " << y;
  }
}

// A pin: a round head with a soft edge, a needle and a faint shadow.
class PinPicture : public UIView {
 public:
  PinPicture(const CGRect& frame, std::shared_ptr<const UIColor> colour) : UIView(frame), colour_(std::move(colour)) {}
  void drawRect(const CGRect& r) override {
    CGContextRef ctx = UIGraphicsGetCurrentContext();
    const double w = r.size.width, h = r.size.height;
    ctx->setFillColor(UIColor(0, 0, 0, 0.25));
    ctx->fillEllipseInRect(CGRectMake(w * 0.45, h * 0.8, w * 0.5, h * 0.15));
    ctx->setFillColor(UIColor(0.3, 0.3, 0.3, 1));
    ctx->fillRect(CGRectMake(w * 0.46, h * 0.5, w * 0.08, h * 0.45));
    ctx->setFillColor(*colour_);
    ctx->fillEllipseInRect(CGRectMake(w * 0.1, 0.5, w * 0.8, w * 0.8));
  }
  std::shared_ptr<const void> sharedPictureSource() const override { return colour_; }
  // The source alone says the picture changed: no setNeedsDisplay.
  void recolour(std::shared_ptr<const UIColor> colour) { colour_ = std::move(colour); }

 private:
  std::shared_ptr<const UIColor> colour_;
};

// Hundreds of overlapping pins of two colours, on whole and part pixels,
// some faded, turned or of another size: many are left out and the screen
// is the same to the last bit.
TEST_F(CompositorTest, ManyOverlappingPinsLookTheSameWithHiddenOnesLeftOut) {
  host->window().setBackgroundColor(UIColor(0.9, 0.9, 0.8, 1));
  auto red = std::make_shared<const UIColor>(0.9, 0.1, 0.1, 1);
  auto green = std::make_shared<const UIColor>(0.1, 0.7, 0.2, 1);
  const int n = 1200;
  for (int i = 0; i < n; ++i) {
    const double x = (i * 37) % 190 - 10 + (i % 4) * 0.25, y = (i * 53) % 150 - 20 + (i % 3) * 0.5;
    auto pin = std::make_shared<PinPicture>(CGRectMake(x, y, i % 50 == 7 ? 24 : 16, i % 50 == 7 ? 30 : 20),
                                            i % 7 == 3 ? green : red);
    if (i % 61 == 5) pin->setAlpha(0.7);
    if (i % 83 == 9) pin->setTransform(CGAffineTransformMakeRotation(0.3));
    host->window().addSubview(pin);
  }
  const auto [left, same] = CullAndCompare(*host);
  EXPECT_GT(left, uint64_t(n / 4));
  EXPECT_TRUE(same.matches) << same.message;
}

// A picture of its own, repainted in another colour on demand.
class Swatch : public UIView {
 public:
  explicit Swatch(const CGRect& frame) : UIView(frame) {}
  void drawRect(const CGRect& r) override {
    UIGraphicsGetCurrentContext()->setFillColor(colour);
    UIGraphicsGetCurrentContext()->fillRect(r);
  }
  UIColor colour{0, 0, 1, 1};
};

// A screen of pins handed over again unchanged is drawn as it was cut last
// time, bit for bit; a picture repainted under the same texture still
// shows, and a pin moved is cut anew.
TEST_F(CompositorTest, AScreenOfPinsHandedOverUnchangedIsDrawnAsCutAndEveryChangeShows) {
  host->window().setBackgroundColor(UIColor(0.9, 0.9, 0.8, 1));
  auto red = std::make_shared<const UIColor>(0.9, 0.1, 0.1, 1);
  std::vector<std::shared_ptr<UIView>> pins;
  for (int i = 0; i < 300; ++i) {
    const double x = (i * 37) % 190 - 10 + (i % 4) * 0.25, y = (i * 53) % 150 - 20 + (i % 3) * 0.5;
    pins.push_back(std::make_shared<PinPicture>(CGRectMake(x, y, 16, 20), red));
    host->window().addSubview(pins.back());
  }
  auto swatch = std::make_shared<Swatch>(CGRectMake(150, 100, 20, 20));
  host->window().addSubview(swatch);
  UICompositor& c = host->compositor();
  auto takenAfterFrame = [&] {
    const uint64_t before = c.stats().cutsTaken;
    EXPECT_TRUE(host->frame(true));
    return c.stats().cutsTaken - before;
  };
  EXPECT_EQ(takenAfterFrame(), 0u);
  const PixelImage first = host->screenshot();
  EXPECT_EQ(takenAfterFrame(), 1u);
  EXPECT_EQ(takenAfterFrame(), 1u);
  EXPECT_TRUE(ComparePixels(host->screenshot(), first, {0, 0}).matches);
  EXPECT_TRUE(near(pixel(first, 160, 110, 2), {0, 0, 255, 255}));

  swatch->colour = UIColor(0, 1, 0, 1);
  swatch->setNeedsDisplay();
  EXPECT_EQ(takenAfterFrame(), 1u);  // the same quads: only the texture's pixels changed
  EXPECT_TRUE(near(pixel(host->screenshot(), 160, 110, 2), {0, 255, 0, 255}));

  EXPECT_FALSE(near(pixel(host->screenshot(), 185, 131, 2), {230, 26, 26, 255}, 6));
  pins.back()->setCenter(CGPointMake(185, 135));
  EXPECT_EQ(takenAfterFrame(), 0u);
  EXPECT_TRUE(near(pixel(host->screenshot(), 185, 131, 2), {230, 26, 26, 255}, 6));
  const PixelImage moved = host->screenshot();
  c.setCulling(false);
  EXPECT_TRUE(host->frame(true));
  c.setCulling(true);
  const ImageMatch m = ComparePixels(moved, host->screenshot(), {2, 0});
  EXPECT_TRUE(m.matches) << m.message;
}

// Pins in a view drawn again unchanged are taken as they were drawn last;
// after any change the screen is the one drawn view by view, and from the
// next frame alike on they are taken again. A value set again is no change;
// an animation is never taken.
TEST_F(CompositorTest, AnUnchangedSubtreeIsTakenAsItWasAndEveryChangeShows) {
  host->window().setBackgroundColor(UIColor(0.9, 0.9, 0.8, 1));
  // The pins' layer in a view of its own, whose changes leave the layer's
  // stamp as it was.
  auto above = std::make_shared<UIView>(CGRectMake(0, 0, kSampleWidth, kSampleHeight));
  host->window().addSubview(above);
  auto layer = std::make_shared<UIView>(CGRectMake(0, 0, kSampleWidth, kSampleHeight));
  above->addSubview(layer);
  auto red = std::make_shared<const UIColor>(0.9, 0.1, 0.1, 1);
  auto blue = std::make_shared<const UIColor>(0.1, 0.2, 0.9, 1);
  std::vector<std::shared_ptr<PinPicture>> pins;
  for (int i = 0; i < 200; ++i) {
    pins.push_back(std::make_shared<PinPicture>(CGRectMake((i * 37) % 190 - 10, (i * 53) % 150 - 20, 16, 20), red));
    layer->addSubview(pins.back());
  }
  auto swatch = std::make_shared<Swatch>(CGRectMake(150, 100, 20, 20));
  UICompositor& c = host->compositor();
  auto retakenAfter = [&](int frames) {
    const uint64_t before = c.stats().retaken;
    for (int i = 0; i < frames; ++i) EXPECT_TRUE(host->frame(true));
    return c.stats().retaken - before;
  };
  EXPECT_GT(retakenAfter(3), 0u);
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"a pin moved", [&] { pins.back()->setCenter(CGPointMake(185, 135)); }},
      {"a pin hidden", [&] { pins[10]->setHidden(true); }},
      {"the layer faded", [&] { layer->setAlpha(0.5); }},
      {"a view added", [&] { layer->addSubview(swatch); }},
      {"a picture repainted", [&] {
         swatch->colour = UIColor(0, 1, 0, 1);
         swatch->setNeedsDisplay();
       }},
      {"a shared picture's source changed alone", [&] { pins.back()->recolour(blue); }},
      {"a view above faded", [&] { above->setAlpha(0.6); }},
      {"a view above shown again", [&] { above->setAlpha(1); }},
      {"a pin turned", [&] { pins[20]->setTransform(CGAffineTransformMakeRotation(0.5)); }},
      {"two pins swapped", [&] { layer->exchangeSubviewAtIndex(0, 199); }},
      {"a pin removed", [&] { pins[30]->removeFromSuperview(); }},
      {"the layer moved", [&] { layer->setCenter(CGPointMake(kSampleWidth / 2 + 3, kSampleHeight / 2)); }},
  };
  for (const Case& k : cases) {
    k.change();
    EXPECT_EQ(retakenAfter(1), 0u) << k.what;
    const PixelImage shown = host->screenshot();
    c.setSubtreeReuse(false);
    EXPECT_TRUE(host->frame(true));
    c.setSubtreeReuse(true);
    const ImageMatch m = ComparePixels(shown, host->screenshot(), {0, 0});
    EXPECT_TRUE(m.matches) << k.what << ": " << m.message;
    EXPECT_GT(retakenAfter(2), 0u) << k.what;
  }
  // The swatch, repainted green and moved with its faded layer, over a pin.
  EXPECT_TRUE(near(pixel(host->screenshot(), 163, 110, 2), {115, 166, 35, 255}, 4));
  // The same values again: still taken.
  pins[40]->setCenter(pins[40]->center());
  layer->setAlpha(0.5);
  EXPECT_EQ(retakenAfter(1), 1u);
  // Animating: drawn view by view until it ends.
  layer->setAlpha(1);
  layer->bringSubviewToFront(pins[50].get());
  UIView::animateWithDuration(1.0, [&] { pins[50]->setCenter(CGPointMake(20, 20)); });
  EXPECT_EQ(retakenAfter(2), 0u);
  auto pump = [&](std::chrono::milliseconds d) {
    for (int i = 0; i < d.count() / 16; ++i) {
      clock.Advance(std::chrono::milliseconds(16));
      RunLoop::Main().RunPending();
    }
  };
  pump(std::chrono::milliseconds(500));
  EXPECT_EQ(retakenAfter(1), 0u);
  pump(std::chrono::milliseconds(700));
  EXPECT_GT(retakenAfter(3), 0u);
  EXPECT_TRUE(near(pixel(host->screenshot(), 20, 18, 2), {230, 26, 26, 255}, 6)) << "the pin, where it went";
}

TEST_F(CompositorTest, GLViewShowsWhatItsLayerPresented) {
  auto glView = std::make_shared<EAGLView>(CGRectMake(0, 0, 100, 100));
  auto overlay = std::make_shared<UIView>(CGRectMake(40, 40, 20, 20));
  overlay->setBackgroundColor(UIColor::whiteColor());
  host->window().addSubview(glView);
  host->window().addSubview(overlay);
  host->window().layoutIfNeeded();

  // The map's own context draws into the view's layer and presents.
  auto ctx = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES1);
  ASSERT_TRUE(ctx);
  ASSERT_TRUE(EAGLContext::setCurrentContext(ctx));
  GLuint fb = 0, rb = 0;
  glGenFramebuffersOES(1, &fb);
  glGenRenderbuffersOES(1, &rb);
  glBindFramebufferOES(GL_FRAMEBUFFER_OES, fb);
  glBindRenderbufferOES(GL_RENDERBUFFER_OES, rb);
  ASSERT_TRUE(ctx->renderbufferStorage(GL_RENDERBUFFER_OES, glView->glLayer()));
  glFramebufferRenderbufferOES(GL_FRAMEBUFFER_OES, GL_COLOR_ATTACHMENT0_OES, GL_RENDERBUFFER_OES, rb);
  auto present = [&](float r, float g, float b) {
    glViewport(0, 0, 200, 200);
    glClearColor(r, g, b, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_TRUE(ctx->presentRenderbuffer(GL_RENDERBUFFER_OES));
  };
  present(1, 0, 0);
  ASSERT_TRUE(host->frame());
  // The compositor left the map's context current.
  EXPECT_EQ(EAGLContext::currentContext(), ctx);
  EXPECT_TRUE(near(pixel(host->screenshot(), 10, 10, 2), {255, 0, 0, 255}));
  EXPECT_TRUE(near(pixel(host->screenshot(), 50, 50, 2), {255, 255, 255, 255}));
  EXPECT_FALSE(host->frame());
  const uint64_t uploads = host->compositor().stats().uploads;
  present(0, 0, 1);
  ASSERT_TRUE(host->frame());
  EXPECT_EQ(host->compositor().stats().uploads, uploads + 1);
  EXPECT_TRUE(near(pixel(host->screenshot(), 10, 10, 2), {0, 0, 255, 255}));
  // An opaque layer shows the colour of pixels that drawing left translucent.
  glView->glLayer()->setOpaque(true);
  glViewport(0, 0, 200, 200);
  glClearColor(0, 1, 0, 0.5f);
  glClear(GL_COLOR_BUFFER_BIT);
  ASSERT_TRUE(ctx->presentRenderbuffer(GL_RENDERBUFFER_OES));
  ASSERT_TRUE(host->frame());
  EXPECT_TRUE(near(pixel(host->screenshot(), 10, 10, 2), {0, 255, 0, 255}));
  // The frame stands upright (GL's top rows at the view's top), and a
  // half-transparent view lets half of what lies under it through.
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 150, 200, 50);
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  ASSERT_TRUE(ctx->presentRenderbuffer(GL_RENDERBUFFER_OES));
  ASSERT_TRUE(host->frame());
  EXPECT_TRUE(near(pixel(host->screenshot(), 10, 10, 2), {255, 0, 0, 255}));
  EXPECT_TRUE(near(pixel(host->screenshot(), 10, 90, 2), {0, 255, 0, 255}));
  host->window().setBackgroundColor(UIColor::whiteColor());
  glView->setAlpha(0.5);
  ASSERT_TRUE(host->frame());
  EXPECT_TRUE(near(pixel(host->screenshot(), 10, 10, 2), {255, 128, 128, 255}));
  EXPECT_TRUE(near(pixel(host->screenshot(), 10, 90, 2), {128, 255, 128, 255}));
  glDeleteFramebuffersOES(1, &fb);
  glDeleteRenderbuffersOES(1, &rb);
  EAGLContext::setCurrentContext(nullptr);
}

}  // namespace

namespace {

// A screen draws a frame only when what it shows may have changed: an
// animation counts while a view the window shows runs it, not while it runs
// on a view hidden or off the window (a closed notice's spinner).
TEST_F(CompositorTest, FramesAreDrawnOnlyWhileAViewShownAnimates) {
  host->window().setBackgroundColor(UIColor(0.9, 0.9, 0.8, 1));
  host->start();
  auto framesOver = [&](double seconds) {
    const uint64_t before = host->compositor().stats().frames;
    host->advance(seconds);
    return host->compositor().stats().frames - before;
  };
  auto spinner = [] {
    auto s = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyleGray);
    s->setCenter(CGPointMake(100, 75));
    s->startAnimating();
    return s;
  };
  struct Case {
    const char* what;
    // Puts a spinner (or its holder) on the window, or not; returns what
    // must stay alive.
    std::function<std::shared_ptr<UIView>(UIWindow&)> place;
    bool draws;
  };
  const Case cases[] = {
      {"spinning on the window", [&](UIWindow& w) { auto s = spinner(); w.addSubview(s); return s; }, true},
      {"spinning, never on the window", [&](UIWindow&) { return spinner(); }, false},
      {"spinning, taken off the window",
       [&](UIWindow& w) {
         auto s = spinner();
         w.addSubview(s);
         s->removeFromSuperview();
         return s;
       },
       false},
      {"spinning in a dismissed alert",
       [&](UIWindow& w) {
         w.makeKeyAndVisible();
         auto a = std::make_shared<UIAlertView>("", "数据加载中", nullptr, "");
         a->addSubview(spinner());
         a->show();
         a->dismissWithClickedButtonIndex(0, true);
         return std::shared_ptr<UIView>(a);
       },
       false},
      {"spinning, hidden",
       [&](UIWindow& w) {
         auto s = spinner();
         w.addSubview(s);
         s->setHidden(true);
         return s;
       },
       false},
      {"spinning under a hidden view",
       [&](UIWindow& w) {
         auto holder = std::make_shared<UIView>(CGRectMake(0, 0, 200, 150));
         holder->addSubview(spinner());
         holder->setHidden(true);
         w.addSubview(holder);
         return holder;
       },
       false},
      {"spinning under a transparent view",
       [&](UIWindow& w) {
         auto holder = std::make_shared<UIView>(CGRectMake(0, 0, 200, 150));
         holder->addSubview(spinner());
         holder->setAlpha(0);
         w.addSubview(holder);
         return holder;
       },
       false},
      {"stopped on the window",
       [&](UIWindow& w) {
         auto s = spinner();
         s->setHidesWhenStopped(false);
         w.addSubview(s);
         s->stopAnimating();
         return s;
       },
       false},
      {"held at the end of a turn",
       [&](UIWindow& w) {
         auto v = std::make_shared<UIView>(CGRectMake(90, 65, 20, 20));
         v->setBackgroundColor(UIColor::blueColor());
         auto turn = CABasicAnimation::animationWithKeyPath("transform.rotation");
         turn->setToValue(0.5);
         turn->setDuration(0.2);
         turn->setFillMode(kCAFillModeForwards);
         turn->setRemovedOnCompletion(false);
         v->layer().addAnimation(turn, "turn");
         w.addSubview(v);
         return v;
       },
       false},
  };
  for (const Case& c : cases) {
    for (const auto& v : std::vector<std::shared_ptr<UIView>>(host->window().subviews())) v->removeFromSuperview();
    const std::shared_ptr<UIView> kept = c.place(host->window());
    host->advance(0.5);  // the change, and any fade of it, drawn
    const uint64_t drawn = framesOver(1);
    if (c.draws)
      EXPECT_GE(drawn, 50u) << c.what;
    else
      EXPECT_EQ(drawn, 0u) << c.what;
  }
  // A fade draws up to its end, shows where it ended and stops.
  for (const auto& v : std::vector<std::shared_ptr<UIView>>(host->window().subviews())) v->removeFromSuperview();
  auto square = std::make_shared<UIView>(CGRectMake(50, 50, 40, 40));
  square->setBackgroundColor(UIColor::blueColor());
  host->window().addSubview(square);
  host->advance(0.1);
  UIView::animateWithDuration(0.5, [&] { square->setAlpha(0); });
  EXPECT_GE(framesOver(0.4), 20u);
  EXPECT_FALSE(near(pixel(host->screenshot(), 70, 70, 2), {230, 230, 204, 255}));
  framesOver(0.2);
  EXPECT_TRUE(near(pixel(host->screenshot(), 70, 70, 2), {230, 230, 204, 255}));
  EXPECT_EQ(framesOver(1), 0u);
  host->stop();
}

}  // namespace

namespace {

// A screen of pins whose quads are handed over as in the frame before but
// for their colour or opacity is not the screen as it was cut: each such
// change shows, the screen as drawn with nothing left out or cut, and from
// the next frame alike on it is taken as cut again.
TEST_F(CompositorTest, PinsChangedOnlyInColourOrOpacityAreNotDrawnAsLastCut) {
  host->window().setBackgroundColor(UIColor(0.9, 0.9, 0.8, 1));
  auto red = std::make_shared<const UIColor>(0.9, 0.1, 0.1, 1);
  auto blue = std::make_shared<const UIColor>(0.1, 0.2, 0.9, 1);
  auto green = std::make_shared<const UIColor>(0.1, 0.7, 0.2, 1);
  std::vector<std::shared_ptr<PinPicture>> pins;
  for (int i = 0; i < 300; ++i) {
    const double x = (i * 37) % 190 - 10 + (i % 4) * 0.25, y = (i * 53) % 150 - 20 + (i % 3) * 0.5;
    pins.push_back(std::make_shared<PinPicture>(CGRectMake(x, y, 16, 20), red));
    host->window().addSubview(pins.back());
  }
  // Over them: an opaque pin and a translucent one, apart.
  auto opaque = std::make_shared<PinPicture>(CGRectMake(40, 40, 16, 20), red);
  auto faint = std::make_shared<PinPicture>(CGRectMake(120, 80, 16, 20), red);
  faint->setAlpha(0.6);
  host->window().addSubview(opaque);
  host->window().addSubview(faint);
  pins.push_back(opaque);
  pins.push_back(faint);
  UICompositor& c = host->compositor();
  auto takenAfterFrame = [&] {
    const uint64_t before = c.stats().cutsTaken;
    EXPECT_TRUE(host->frame(true));
    return c.stats().cutsTaken - before;
  };
  struct Case {
    const char* what;
    std::function<void()> change;
    CGPoint probe;  // a point the change shows at
  };
  const Case cases[] = {
      {"the translucent pin fading", [&] { faint->setAlpha(0.3); }, CGPointMake(128, 86)},
      {"the translucent pin fading on", [&] { faint->setAlpha(0.1); }, CGPointMake(128, 86)},
      {"the translucent pin recoloured", [&] { faint->recolour(blue); }, CGPointMake(128, 86)},
      {"the opaque pin recoloured", [&] { opaque->recolour(blue); }, CGPointMake(48, 46)},
      {"the opaque pin faded", [&] { opaque->setAlpha(0.5); }, CGPointMake(48, 46)},
      {"the translucent pin fading as it animates",
       [&] {
         UIView::animateWithDuration(1, [&] { faint->setAlpha(0.8); });
         clock.Advance(500ms);
       },
       CGPointMake(128, 86)},
      {"every pin recoloured", [&] { for (auto& p : pins) p->recolour(green); }, CGPointMake(100, 30)},
      {"every pin faded", [&] { for (auto& p : pins) p->setAlpha(0.8); }, CGPointMake(100, 30)},
  };
  for (const Case& k : cases) {
    takenAfterFrame();
    EXPECT_EQ(takenAfterFrame(), 1u) << k.what << ": the screen before is drawn as cut";
    const PixelImage before = host->screenshot();
    k.change();
    EXPECT_TRUE(host->frame(true));
    const PixelImage shown = host->screenshot();
    EXPECT_NE(pixel(shown, k.probe.x, k.probe.y, 2), pixel(before, k.probe.x, k.probe.y, 2)) << k.what;
    c.setCulling(false);
    EXPECT_TRUE(host->frame(true));
    c.setCulling(true);
    const ImageMatch m = ComparePixels(shown, host->screenshot(), {0, 0});
    EXPECT_TRUE(m.matches) << k.what << ": " << m.message;
  }
}

// A subtree taken as it was inside one walked anew still counts in what the
// walked one keeps: its pins' picture sources are checked when the walked
// one is taken in turn, so a pin recoloured alone afterwards shows.
TEST_F(CompositorTest, APinRecolouredAloneShowsAfterItsSubtreeWasTakenInsideAWalkedOne) {
  host->window().setBackgroundColor(UIColor(0.9, 0.9, 0.8, 1));
  auto red = std::make_shared<const UIColor>(0.9, 0.1, 0.1, 1);
  auto blue = std::make_shared<const UIColor>(0.1, 0.2, 0.9, 1);
  struct Case {
    const char* what;
    int depth;  // views between the top one walked and the pins' layer's parent
    // Walks the layer's parent and the views above it again, not the layer.
    std::function<void(UIView& parent, UIView& beside)> change;
  };
  // Views beside the layer put only quads into the batch, as pins do, so
  // that the views above them keep what they drew.
  const Case cases[] = {
      {"a view beside the layer moved", 0, [](UIView&, UIView& beside) { beside.setCenter(CGPointMake(30, 120)); }},
      {"a view beside the layer repainted", 0,
       [](UIView&, UIView& beside) {
         static_cast<Swatch&>(beside).colour = UIColor(0, 0.6, 0, 1);
         beside.setNeedsDisplay();
       }},
      {"a view added beside the layer", 0,
       [](UIView& parent, UIView&) { parent.addSubview(std::make_shared<Swatch>(CGRectMake(180, 0, 5, 5))); }},
      {"a view beside the layer moved, two views down", 2,
       [](UIView&, UIView& beside) { beside.setCenter(CGPointMake(30, 120)); }},
  };
  for (const Case& k : cases) {
    for (const auto& v : std::vector<std::shared_ptr<UIView>>(host->window().subviews())) v->removeFromSuperview();
    auto walked = std::make_shared<UIView>(CGRectMake(0, 0, kSampleWidth, kSampleHeight));
    host->window().addSubview(walked);
    UIView* parent = walked.get();
    for (int d = 0; d < k.depth; ++d) {
      auto between = std::make_shared<UIView>(CGRectMake(0, 0, kSampleWidth, kSampleHeight));
      parent->addSubview(between);
      parent = between.get();
    }
    auto beside = std::make_shared<Swatch>(CGRectMake(10, 110, 20, 20));
    parent->addSubview(beside);
    auto layer = std::make_shared<UIView>(CGRectMake(0, 0, kSampleWidth, kSampleHeight));
    parent->addSubview(layer);
    std::vector<std::shared_ptr<PinPicture>> pins;
    for (int i = 0; i < 100; ++i) {
      pins.push_back(std::make_shared<PinPicture>(CGRectMake((i * 37) % 190 - 10, (i * 53) % 150 - 20, 16, 20), red));
      layer->addSubview(pins.back());
    }
    UICompositor& c = host->compositor();
    auto retakenAfter = [&](int frames) {
      const uint64_t before = c.stats().retaken;
      for (int i = 0; i < frames; ++i) EXPECT_TRUE(host->frame(true));
      return c.stats().retaken - before;
    };
    EXPECT_GT(retakenAfter(3), 0u) << k.what;
    k.change(*parent, *beside);
    // The layer is taken while the views above it are walked, twice: the
    // second time they keep what they drew.
    EXPECT_GT(retakenAfter(2), 0u) << k.what;
    EXPECT_GT(retakenAfter(1), 0u) << k.what;
    const CGPoint top = pins.back()->center();
    pins.back()->recolour(blue);
    EXPECT_TRUE(host->frame(true));
    const PixelImage shown = host->screenshot();
    EXPECT_TRUE(near(pixel(shown, top.x, top.y - 4, 2), {26, 51, 230, 255}, 6)) << k.what;
    c.setSubtreeReuse(false);
    EXPECT_TRUE(host->frame(true));
    c.setSubtreeReuse(true);
    const ImageMatch m = ComparePixels(shown, host->screenshot(), {0, 0});
    EXPECT_TRUE(m.matches) << k.what << ": " << m.message;
  }
}

}  // namespace
