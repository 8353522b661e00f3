// The map's GL view on the headless GL ES stand-in, with the recorder
// passing calls on to GL so that framebuffer creations can be counted.
#include "sdk/map/ZervaMapEAGLView.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/GLRecorder.h"

namespace {

// Creates an ES1 context and makes it current for each test, then clears the current context
// afterwards.
class EAGLViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES1);
    ASSERT_TRUE(context) << EAGLContext::lastError();
    ASSERT_TRUE(EAGLContext::setCurrentContext(context));
  }
  void TearDown() override { EAGLContext::setCurrentContext(nullptr); }
  // Counts framebuffer generations, so each test can tell whether a call rebuilt the framebuffer.
  size_t Creations() const { return gl.Count("GenFramebuffersOES"); }

  EAGLContextRef context;
  // The recorder passes calls on to GL. It is declared before the dispatch scope, so the dispatch
  // is set up after it and undone before the recorder goes.
  GLRecorder gl{true};
  ScopedGLDispatch use{&gl};
};

TEST_F(EAGLViewTest, WithoutContextNothingIsCreatedAndPresentingFails) {
  auto view = std::make_shared<ZervaMapEAGLView>(CGRectMake(0, 0, 40, 30));
  // With no context, the layer is still opaque and keeps retained backing. Rendering calls create
  // nothing, and presenting fails.
  EXPECT_TRUE(view->glLayer()->isOpaque());
  EXPECT_TRUE(view->glLayer()->retainedBacking());
  view->setFramebuffer();
  view->startRender();
  EXPECT_FALSE(view->presentFramebuffer());
  EXPECT_FALSE(view->isCreated());
  EXPECT_EQ(Creations(), 0u);
}

TEST_F(EAGLViewTest, ContextGivesAFramebufferOfTheLayerSizeThatPresents) {
  auto view = std::make_shared<ZervaMapEAGLView>(CGRectMake(0, 0, 40, 30));
  view->glLayer()->setContentsScale(2);
  view->setContext(context);
  ASSERT_TRUE(view->isCreated());
  // A 40 by 30 frame at contents scale 2 gives an 80 by 60 framebuffer, and the viewport is set to
  // cover all of it.
  EXPECT_EQ(view->framebufferWidth(), 80);
  EXPECT_EQ(view->framebufferHeight(), 60);
  EXPECT_EQ(GL().CheckFramebufferStatusOES(GL_FRAMEBUFFER_OES), GLenum(GL_FRAMEBUFFER_COMPLETE_OES));
  EXPECT_EQ((std::vector<int>(gl.viewport, gl.viewport + 4)), (std::vector<int>{0, 0, 80, 60}));

  view->setFramebuffer();
  GL().ClearColor(1, 0, 0, 1);
  GL().Clear(GL_COLOR_BUFFER_BIT);
  ASSERT_TRUE(view->presentFramebuffer());
  const PixelImage& shown = view->presentedImage();
  ASSERT_EQ(shown.width, 80);
  // The red clear must reach the presented image: red 255 and green 0.
  EXPECT_EQ((std::vector<int>{shown.at(3, 5)[0], shown.at(3, 5)[1]}), (std::vector<int>{255, 0}));
}

TEST_F(EAGLViewTest, FramebufferFollowsFrameChangesOnce) {
  auto view = std::make_shared<ZervaMapEAGLView>(CGRectMake(0, 0, 40, 30));
  view->glLayer()->setContentsScale(1);
  view->setContext(context);
  const size_t before = Creations();
  view->setFrame(CGRectMake(0, 0, 50, 20));
  view->setFrame(CGRectMake(0, 0, 50, 20));
  // Setting the same frame twice rebuilds the framebuffer only once.
  EXPECT_EQ(Creations(), before + 1);
  EXPECT_EQ(view->framebufferWidth(), 50);
  EXPECT_EQ(view->framebufferHeight(), 20);
  // Drawing frames on a sound framebuffer creates nothing.
  view->setFramebuffer();
  view->setFramebuffer();
  EXPECT_EQ(Creations(), before + 1);

  // Stopping the render drops the framebuffer; starting it again rebuilds at the current 50 by 20
  // frame.
  view->stopRender();
  EXPECT_FALSE(view->isCreated());
  EXPECT_FALSE(view->presentFramebuffer());
  view->startRender();
  EXPECT_TRUE(view->isCreated());
  EXPECT_EQ(view->framebufferWidth(), 50);
}

TEST_F(EAGLViewTest, ZeroSizedLayerIsRetriedEveryFrameUntilItHasASize) {
  auto view = std::make_shared<ZervaMapEAGLView>(CGRect());
  view->setContext(context);
  EXPECT_EQ(view->framebufferWidth(), 0);
  const size_t first = Creations();
  view->setFramebuffer();
  view->setFramebuffer();
  // A zero-sized layer makes each setFramebuffer call try one creation again.
  EXPECT_EQ(Creations(), first + 2);
  view->setFrame(CGRectMake(0, 0, 10, 10));
  view->setFramebuffer();
  EXPECT_GT(view->framebufferWidth(), 0);
  const size_t sized = Creations();
  view->setFramebuffer();
  // Once a sized framebuffer exists, further frames create nothing.
  EXPECT_EQ(Creations(), sized);
}

}  // namespace
