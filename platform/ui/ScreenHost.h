#pragma once
// The screen: one window, the compositor that draws it on every display-link
// tick where something changed, and the front end that feeds it fingers and
// keys. Two front ends:
//
// - An SDL2 window of the screen's pixel size (scaled down to fit a smaller
//   display; the mouse is mapped back to the screen). The mouse is one finger. With
//   Alt (or Ctrl) held when the button goes down, the drag is two fingers:
//   one under the mouse, one mirrored through the window's centre, so moving
//   towards or away from the centre pinches and moving round it rotates.
//   Typed text arrives through SDL text input (IME composition as marked
//   text), Backspace deletes, Return types a line feed; text input is on
//   while the first responder takes keys.
// - Headless: the compositor's off-screen frames only, driven by a script
//   (ScreenScript below) or by a test.
//
// Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gl/DisplayLink.h"
#include "platform/gl/GLWindow.h"
#include "platform/ui/UICompositor.h"
#include "platform/ui/UIWindow.h"

class ScreenHost {
 public:
  struct Options {
    bool window = false;  // SDL2 window; else headless
    std::string title = "permitmap";
    CGSize points;        // 0: the main screen's bounds
    double scale = 0;     // 0: the main screen's scale
    // Windowed: read back what the window shows after every frame, for
    // screenshot() (costs a read of the whole window per frame).
    bool captureWindow = false;
  };
  // Null on failure (no GL; no display for a window), *error says why.
  static std::unique_ptr<ScreenHost> create(const Options& options, std::string* error = nullptr);
  ~ScreenHost();

  UIWindow& window() { return *window_; }
  const std::shared_ptr<UIWindow>& windowRef() const { return window_; }
  UICompositor& compositor() { return *compositor_; }
  // Null headless.
  GLWindow* glWindow() const { return glWindow_.get(); }
  CGSize points() const { return points_; }
  double scale() const { return scale_; }

  // Draws a frame when something changed (or when forced).
  bool frame(bool force = false);
  // Frames on a display link of the main run loop, and (windowed) polls SDL.
  void start();
  void stop();
  // Handles the SDL events queued now (the poll hook calls it).
  void pollEvents();

  // What the screen shows: the compositor's frame, or with captureWindow
  // what the window shows (read back after the last frame).
  PixelImage screenshot() const;

  // Moves time forward by `seconds`, running the main loop meanwhile: a
  // ManualClock in place is advanced frame by frame; otherwise real time
  // passes.
  void advance(double seconds);

 private:
  ScreenHost() = default;
  void mouse(int phase, double x, double y, bool twoFingers);

  std::shared_ptr<UIWindow> window_;
  std::unique_ptr<UICompositor> compositor_;
  std::shared_ptr<GLWindow> glWindow_;
  std::shared_ptr<CADisplayLink> link_;
  int pollHook_ = 0;
  CGSize points_;
  double scale_ = 1;
  bool mouseDown_ = false;
  bool twoFingers_ = false;
  bool textInput_ = false;
};

// The script language of the headless driver, one command per line ('#'
// starts a comment; coordinates in window points, times in seconds):
//
//   tap X Y
//   doubletap X Y
//   longpress X Y [SECONDS=1.2]
//   drag X1 Y1 X2 Y2 [SECONDS=0.3]
//   pinch CX CY R1 R2 [SECONDS=0.5]      two fingers at CX +- R, R1 to R2
//   rotate CX CY R DEGREES [SECONDS=0.5] two fingers at distance R, turning
//   type TEXT                            the rest of the line, "\n" a line feed
//   wait SECONDS
//   screenshot FILE.png                  relative to the script's folder
//
// A program adds verbs of its own with addVerb: the rest of such a line is
// its text, and the words of it that are numbers are its numbers.
//
// Touches move once per frame (1/60 s). Touch events carry the script's
// times, not the times frames happened to take: a tap is held 0.05 s, the
// taps of a double tap lift and land 0.1 s apart, a drag's moves are 1/60 s
// apart, however slow the frames between them.
struct ScriptCommand {
  std::string verb;
  std::vector<double> numbers;
  std::string text;
  int line = 0;
};

class ScreenScript {
 public:
  // A program's own verb; false (with *error) stops the script.
  using VerbHandler = std::function<bool(const ScriptCommand& command, std::string* error)>;
  // Main thread; a verb of the same name is replaced.
  static void addVerb(const std::string& verb, VerbHandler handler);
  static void removeVerb(const std::string& verb);

  // False with "line N: reason" in *error for an unknown verb or bad arguments.
  static bool parse(const std::string& source, std::vector<ScriptCommand>* out, std::string* error);
  static bool parseFile(const std::string& path, std::vector<ScriptCommand>* out, std::string* error);

  // baseDir: where relative screenshot paths go.
  ScreenScript(ScreenHost& host, std::string baseDir) : host_(host), baseDir_(std::move(baseDir)) {}
  // Stops at the first failing command (a screenshot that cannot be written).
  bool run(const std::vector<ScriptCommand>& commands, std::string* error);

  // The gestures, also for tests.
  void tap(CGPoint p, int count = 1);
  void longPress(CGPoint p, double seconds);
  void drag(CGPoint from, CGPoint to, double seconds);
  // Two fingers placed by path(f) for f from 0 (down) to 1 (lifted).
  void twoFingers(const std::function<std::pair<CGPoint, CGPoint>(double f)>& path, double seconds);
  void type(const std::string& utf8);

 private:
  static constexpr double kFrame = 1.0 / 60;
  static constexpr double kTapHold = 0.05;
  static constexpr double kTapGap = 0.1;
  double gestureStart() const;
  // Runs the loop a frame, and on until the clock has reached lastEvent.
  void finish(double lastEvent);
  ScreenHost& host_;
  std::string baseDir_;
};

// The entry of a program that shows a view tree: opens the window (or runs
// headless with --headless), calls setup with the window, then runs the main
// loop; with --script FILE it runs the script headless and returns 0 when it
// succeeded. Other arguments are left to the caller.
int RunScreenApp(int argc, char** argv, const std::function<void(UIWindow&)>& setup);
