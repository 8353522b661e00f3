// Runs under a virtual X display (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/ScreenHost.h"
#include "tests/platform/ui/SampleTree.h"
#include "tests/platform/ui/ScreenHostFixture.h"
#include "tests/support/ImageCompare.h"
#include "tests/support/SdlMouse.h"
#include "tests/support/XScreen.h"

// SDL's video start-up leaves a message-bus connection buffer behind that the
// library frees only at process exit; it is not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

class Fingers : public UIView, public UIKeyInput {
 public:
  using UIView::UIView;
  struct Call {
    UITouchPhase phase;
    std::vector<CGPoint> at;
  };
  std::vector<Call> calls;
  std::string text, marked;

  void record(UITouchPhase phase, const UITouchSet& t) {
    Call c{phase, {}};
    for (UITouch* touch : t) c.at.push_back(touch->locationInView(this));
    calls.push_back(c);
  }
  void touchesBegan(const UITouchSet& t, const UIEvent&) override { record(UITouchPhaseBegan, t); }
  void touchesMoved(const UITouchSet& t, const UIEvent&) override { record(UITouchPhaseMoved, t); }
  void touchesEnded(const UITouchSet& t, const UIEvent&) override { record(UITouchPhaseEnded, t); }
  bool canBecomeFirstResponder() const override { return true; }
  bool hasText() const override { return !text.empty(); }
  void insertText(const std::string& s) override { text += s; }
  void deleteBackward() override {
    if (!text.empty()) text.pop_back();
  }
  void setMarkedText(const std::string& s, size_t cursor) override {
    marked = s + "@" + std::to_string(cursor);
  }
};

constexpr const char* kWindowTitle = "screen window test";

class ScreenWindowTest : public ScreenHostTest {
 protected:
  void SetUp() override {
    ScreenHost::Options options;
    options.window = true;
    options.title = kWindowTitle;
    options.captureWindow = true;
    options.points = CGSizeMake(kSampleWidth, kSampleHeight);
    options.scale = 2;
    ASSERT_NO_FATAL_FAILURE(StartHost(options));
  }
};

TEST_F(ScreenWindowTest, SampleTreeShowsTheSameAsHeadless) {
  BuildSampleTree(host->window());
  ASSERT_TRUE(host->frame());
  const PixelImage shown = host->screenshot();
  ASSERT_EQ(shown.width, 400);
  ASSERT_EQ(shown.height, 300);
  const ImageMatch m =
      CompareWithExpectedPNG(shown, std::string(ZERVA_FIXTURES) + "/ui/sample_tree.png", {8, 0.002});
  EXPECT_TRUE(m.matches) << m.message;

  // What the X server shows in the window, not only what GL reads back: a
  // frame drawn but never presented leaves the window black there. The
  // server takes the swap in its own time; only a hang reaches the limit.
  XScreen x;
  ASSERT_TRUE(x.ok()) << "no X display (the test runs under xvfb-run)";
  ImageMatch onServer;
  onServer.message = "no window titled " + std::string(kWindowTitle);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    const Window w = x.find(kWindowTitle);
    const PixelImage grabbed = w ? x.grab(w) : PixelImage();
    if (grabbed.width > 0) {
      onServer = ComparePixels(grabbed, shown, {8, 0.002});
      if (onServer.matches) break;
    }
    host->frame(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(onServer.matches) << "on the X server: " << onServer.message;
}

TEST_F(ScreenWindowTest, MouseIsOneFingerAndAltDragIsTwo) {
  auto view = std::make_shared<Fingers>(CGRectMake(0, 0, kSampleWidth, kSampleHeight));
  host->window().addSubview(view);
  view->setMultipleTouchEnabled(true);
  host->pollEvents();  // whatever the window system sent first
  view->calls.clear();

  // Window pixels are points times the scale.
  zerva_test::PushMouse(SDL_MOUSEBUTTONDOWN, 40, 60);
  zerva_test::PushMouse(SDL_MOUSEMOTION, 50, 60);
  zerva_test::PushMouse(SDL_MOUSEBUTTONUP, 50, 60);
  host->pollEvents();
  ASSERT_EQ(view->calls.size(), 3u);
  EXPECT_EQ(view->calls[0].phase, UITouchPhaseBegan);
  EXPECT_EQ(view->calls[0].at, (std::vector<CGPoint>{{20, 30}}));
  EXPECT_EQ(view->calls[1].at, (std::vector<CGPoint>{{25, 30}}));
  EXPECT_EQ(view->calls[2].phase, UITouchPhaseEnded);

  // With Alt the second finger mirrors the first through the centre (100, 75).
  view->calls.clear();
  SDL_SetModState(KMOD_LALT);
  zerva_test::PushMouse(SDL_MOUSEBUTTONDOWN, 100, 100);
  host->pollEvents();
  SDL_SetModState(KMOD_NONE);
  zerva_test::PushMouse(SDL_MOUSEMOTION, 60, 100);
  zerva_test::PushMouse(SDL_MOUSEBUTTONUP, 60, 100);
  host->pollEvents();
  ASSERT_EQ(view->calls.size(), 3u);
  EXPECT_EQ(view->calls[0].at, (std::vector<CGPoint>{{50, 50}, {150, 100}}));
  EXPECT_EQ(view->calls[1].at, (std::vector<CGPoint>{{30, 50}, {170, 100}}));
  EXPECT_EQ(view->calls[2].at.size(), 2u);
  EXPECT_EQ(host->window().activeTouches(), 0u);
}

TEST_F(ScreenWindowTest, TextInputAndCompositionReachTheFirstResponder) {
  auto field = std::make_shared<Fingers>(CGRectMake(0, 0, 100, 30));
  host->window().addSubview(field);
  ASSERT_TRUE(field->becomeFirstResponder());
  host->pollEvents();
  EXPECT_TRUE(SDL_IsTextInputActive());

  SDL_Event e{};
  e.type = SDL_TEXTEDITING;
  std::strcpy(e.edit.text, "北j");
  e.edit.start = 1;
  SDL_PushEvent(&e);
  e = SDL_Event{};
  e.type = SDL_TEXTINPUT;
  std::strcpy(e.text.text, "北京");
  SDL_PushEvent(&e);
  e = SDL_Event{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = SDLK_RETURN;
  SDL_PushEvent(&e);
  host->pollEvents();
  EXPECT_EQ(field->marked, "北j@3");  // the cursor after one character: three bytes
  EXPECT_EQ(field->text, "北京\n");
  e = SDL_Event{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = SDLK_BACKSPACE;
  SDL_PushEvent(&e);
  host->pollEvents();
  EXPECT_EQ(field->text, "北京");

  field->resignFirstResponder();
  host->pollEvents();
  EXPECT_FALSE(SDL_IsTextInputActive());
}

// The phone's screen on a display lower than it: the window is scaled to
// fit, and a click lands on the point the window shows there.
class PhoneOnASmallDisplayTest : public ScreenHostTest {
 protected:
  void SetUp() override {
    ScreenHost::Options options;
    options.window = true;
    options.captureWindow = true;
    options.points = CGSizeMake(375, 667);
    options.scale = 2;
    ASSERT_NO_FATAL_FAILURE(StartHost(options));
  }
};

TEST_F(PhoneOnASmallDisplayTest, TheWindowFitsAndClicksMapBackToPoints) {
  int w = 0, h = 0;
  SDL_GetWindowSize(host->glWindow()->window(), &w, &h);
  SDL_Rect display{};
  ASSERT_EQ(SDL_GetDisplayBounds(0, &display), 0) << SDL_GetError();
  ASSERT_LT(display.h, 1334);
  EXPECT_LE(h, display.h);
  EXPECT_LE(w, display.w);

  auto view = std::make_shared<Fingers>(CGRectMake(0, 0, 375, 667));
  host->window().addSubview(view);
  host->pollEvents();
  view->calls.clear();
  // The bottom right of the window is the bottom right of the screen.
  zerva_test::PushMouse(SDL_MOUSEBUTTONDOWN, w / 2, h / 2);
  zerva_test::PushMouse(SDL_MOUSEBUTTONUP, w - 1, h - 1);
  host->pollEvents();
  ASSERT_EQ(view->calls.size(), 2u);
  ASSERT_EQ(view->calls[0].at.size(), 1u);
  EXPECT_NEAR(view->calls[0].at[0].x, 375.0 / 2, 375.0 / w);
  EXPECT_NEAR(view->calls[0].at[0].y, 667.0 / 2, 667.0 / h);
  EXPECT_NEAR(view->calls[1].at[0].x, 375, 2 * 375.0 / w);
  EXPECT_NEAR(view->calls[1].at[0].y, 667, 2 * 667.0 / h);
}

}  // namespace
