#include <gtest/gtest.h>

#include <chrono>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/gl/GLES.h"
#include "platform/ui/ScreenHost.h"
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
