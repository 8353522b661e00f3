/*
 * Runs the app's screen: a UIWindow, the UICompositor that draws it and, when windowed, an
 * SDL-backed GLWindow that the compositor's screen layer presents into. start() frames on a
 * display link and polls SDL through a main run loop poll hook, and stop() removes both. SDL
 * mouse, text and key events become fingers and text calls on the UIWindow. ScreenScript parses a
 * line-based command language, made of built-in verbs plus verbs kept in a process-wide map, and
 * replays it as finger events with set timestamps, advancing the host between them. RunScreenApp
 * parses any script, creates a host (retrying headless when no window opens), runs setup, then
 * runs either the script or the main loop.
 */
#include "platform/ui/ScreenHost.h"

#include <SDL2/SDL.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"

// ---- host ----

std::unique_ptr<ScreenHost> ScreenHost::create(const Options& options, std::string* error) {
  // The default constructor is private, so std::make_unique cannot reach it and plain new is used.
  std::unique_ptr<ScreenHost> h(new ScreenHost());
  const CGRect screen = UIScreen::mainScreen().bounds();
  // Both sides must be positive for the requested size to be used; a request of 320x0 falls back
  // to the main screen's bounds.
  h->points_ = options.points.width > 0 && options.points.height > 0 ? options.points : screen.size;
  h->scale_ = options.scale > 0 ? options.scale : UIScreen::mainScreen().scale();
  h->compositor_ = UICompositor::create(h->points_, h->scale_, error);
  // An early return destroys the partly built host, so the destructor has to cope with a null
  // window_ and glWindow_.
  if (!h->compositor_) return nullptr;
  if (options.window) {
    // The window's size is in pixels: 320x480 points at scale 2 open a 640x960 window.
    h->glWindow_ = GLWindow::open(options.title, int(std::lround(h->points_.width * h->scale_)),
                                  int(std::lround(h->points_.height * h->scale_)), error);
    if (!h->glWindow_) return nullptr;
    h->glWindow_->setCaptureShown(options.captureWindow);
    // The screen layer now presents into this window; the destructor clears this link again.
    h->compositor_->screenLayer()->setPresenter(h->glWindow_);
  }
  // The UIWindow is created last and covers the whole screen in points, starting at the origin.
  h->window_ = std::make_shared<UIWindow>(CGRectMake(0, 0, h->points_.width, h->points_.height));
  return h;
}

ScreenHost::~ScreenHost() {
  // Stopping first means no display-link tick or poll hook can call into the host while it is torn
  // down.
  stop();
  if (compositor_) compositor_->screenLayer()->setPresenter(nullptr);
  // Text input is started only by pollEvents, which needs a GL window, and textInput_ records
  // whether it is on.
  if (glWindow_ && textInput_) SDL_StopTextInput();
}

bool ScreenHost::frame(bool force) { return compositor_->composite(*window_, force); }

void ScreenHost::start() {
  // A second start while the link exists does nothing.
  if (link_) return;
  // Each tick calls frame() unforced, so the compositor draws only when something changed.
  link_ = CADisplayLink::displayLinkWithTarget([this](CADisplayLink&) { frame(); });
  link_->addToRunLoop(RunLoop::Main());
  // Headless hosts have no SDL events, so no poll hook is added for them.
  if (glWindow_) pollHook_ = RunLoop::Main().AddPollHook([this] { pollEvents(); });
}

// Can be called repeatedly: each part is reset once it is removed, and pollHook_ 0 means no hook.
void ScreenHost::stop() {
  if (link_) {
    link_->invalidate();
    link_.reset();
  }
  if (pollHook_) {
    RunLoop::Main().RemovePollHook(pollHook_);
    pollHook_ = 0;
  }
}

PixelImage ScreenHost::screenshot() const {
  // A captured window image is used only once one exists (nonzero width); otherwise the
  // compositor's off-screen frame is returned.
  if (glWindow_ && glWindow_->shownImage().width > 0) return glWindow_->shownImage();
  return compositor_->screenshot();
}

void ScreenHost::advance(double seconds) {
  RunLoop& loop = RunLoop::Main();
  if (auto* manual = dynamic_cast<ManualClock*>(&Clock::Current())) {
    // The time becomes a tick count at 1e9 per second, and negative times become zero.
    auto left = Clock::Duration(int64_t(std::llround(std::max(0.0, seconds) * 1e9)));
    // Queued work runs even for a zero advance, before any time passes.
    loop.RunPending();
    while (left.count() > 0) {
      // Time moves in steps of at most one refresh period: 2.5 periods become steps of 1, 1 and
      // 0.5, with pending work run after each.
      const Clock::Duration step = std::min(left, Clock::Duration(CADisplayLink::kRefreshPeriod));
      manual->Advance(step);
      left -= step;
      loop.RunPending();
    }
    return;
  }
  const double deadline = Clock::Current().NowSeconds() + seconds;
  // The timeout is the wait plus one second: 0.3 s allows at most 1300 ms.
  loop.RunUntil([&] { return Clock::Current().NowSeconds() >= deadline; },
                std::chrono::milliseconds(int64_t(seconds * 1000) + 1000));
}

void ScreenHost::mouse(int phase, double x, double y, bool two) {
  // The window may be smaller than the screen it shows (a small display).
  const CGPoint px = glWindow_ ? glWindow_->framePoint(x, y) : CGPointMake(x, y);
  // Frame pixels are divided by the scale to give points.
  const CGPoint p = CGPointMake(px.x / scale_, px.y / scale_);
  // The second finger is the first mirrored through the screen's centre: on a 320x480-point
  // screen, (100, 100) gives (220, 380).
  const CGPoint mirror = CGPointMake(points_.width - p.x, points_.height - p.y);
  std::vector<UIWindow::Finger> fingers{{0, UITouchPhase(phase), p}};
  if (two) fingers.push_back({1, UITouchPhase(phase), mirror});
  window_->sendFingers(fingers);
}

void ScreenHost::pollEvents() {
  if (!glWindow_) return;
  // Text input is wanted while the window has a key-input responder, and SDL is told only when
  // that changes.
  const bool wantText = window_->keyInput() != nullptr;
  if (wantText != textInput_) {
    textInput_ = wantText;
    if (wantText)
      SDL_StartTextInput();
    else
      SDL_StopTextInput();
  }
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT:
        // Stopping the main loop makes RunLoop::Main().Run() in RunScreenApp return.
        RunLoop::Main().Stop();
        break;
      case SDL_MOUSEBUTTONDOWN:
        // Only the left button touches; a second press while one is held is ignored.
        if (e.button.button != SDL_BUTTON_LEFT || mouseDown_) break;
        mouseDown_ = true;
        // The modifiers are read once at press, so the moves and the lift use the same number of
        // fingers as the touch that began.
        twoFingers_ = (SDL_GetModState() & (KMOD_ALT | KMOD_CTRL)) != 0;
        mouse(UITouchPhaseBegan, e.button.x, e.button.y, twoFingers_);
        break;
      case SDL_MOUSEMOTION:
        if (mouseDown_) mouse(UITouchPhaseMoved, e.motion.x, e.motion.y, twoFingers_);
        break;
      case SDL_MOUSEBUTTONUP:
        if (e.button.button != SDL_BUTTON_LEFT || !mouseDown_) break;
        mouseDown_ = false;
        mouse(UITouchPhaseEnded, e.button.x, e.button.y, twoFingers_);
        break;
      case SDL_TEXTINPUT:
        // Committed text replaces any marked composition before it is inserted.
        window_->unmarkText();
        window_->insertText(e.text.text);
        break;
      case SDL_TEXTEDITING: {
        const std::string text = e.edit.text;
        // The cursor comes in characters; marked text wants bytes.
        size_t bytes = 0;
        // Each step skips one lead byte and then its continuation bytes (10xxxxxx): for "éa" with
        // start 1 the offset becomes 2. The offset never passes the text's end.
        for (int chars = 0; bytes < text.size() && chars < e.edit.start; ++chars) {
          ++bytes;
          while (bytes < text.size() && (uint8_t(text[bytes]) & 0xC0) == 0x80) ++bytes;
        }
        window_->setMarkedText(text, bytes);
        break;
      }
      case SDL_KEYDOWN:
        // Backspace and Return are handled as key downs; other typed characters arrive as
        // SDL_TEXTINPUT.
        if (e.key.keysym.sym == SDLK_BACKSPACE) window_->deleteBackward();
        if (e.key.keysym.sym == SDLK_RETURN || e.key.keysym.sym == SDLK_KP_ENTER) window_->insertText("\n");
        break;
      default:
        break;
    }
  }
}

// ---- script ----

namespace {

// The range of numbers a built-in verb takes; with text set, the rest of the line is kept as text
// and no numbers are read.
struct VerbSpec {
  const char* verb;
  size_t minArgs, maxArgs;
  bool text;
};

const VerbSpec kVerbs[] = {
    {"tap", 2, 2, false},       {"doubletap", 2, 2, false}, {"longpress", 2, 3, false},
    {"drag", 4, 5, false},      {"pinch", 4, 5, false},     {"rotate", 4, 5, false},
    {"type", 0, 0, true},       {"wait", 1, 1, false},      {"screenshot", 0, 0, true},
};

// A backslash followed by n or t becomes a line feed or tab, any other escaped character stands
// for itself (so a doubled backslash gives one), and a lone trailing backslash is kept.
std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      const char n = s[++i];
      out += n == 'n' ? '\n' : n == 't' ? '\t' : n;
    } else {
      out += s[i];
    }
  }
  return out;
}

// f = 0 gives a and f = 1 gives b.
CGPoint lerp(CGPoint a, CGPoint b, double f) { return CGPointMake(a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f); }

}  // namespace

namespace {

std::map<std::string, ScreenScript::VerbHandler>& AddedVerbs() {
  // Function-local static, built on first use and shared by every script in the process.
  static std::map<std::string, ScreenScript::VerbHandler> verbs;
  return verbs;
}

}  // namespace

void ScreenScript::addVerb(const std::string& verb, VerbHandler handler) { AddedVerbs()[verb] = std::move(handler); }

// Erasing a name that was never added does nothing.
void ScreenScript::removeVerb(const std::string& verb) { AddedVerbs().erase(verb); }

bool ScreenScript::parse(const std::string& source, std::vector<ScriptCommand>* out, std::string* error) {
  // On failure out keeps the commands of the lines before the failing one.
  out->clear();
  std::istringstream in(source);
  std::string line;
  int number = 0;
  auto fail = [&](const std::string& why) {
    if (error) *error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++number;
    // Removes the carriage return of CRLF files.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t start = line.find_first_not_of(" \t");
    // Blank lines are skipped, and so are lines whose first non-blank character is '#'; a later
    // '#' is part of the arguments.
    if (start == std::string::npos || line[start] == '#') continue;
    size_t end = line.find_first_of(" \t", start);
    ScriptCommand c;
    c.line = number;
    c.verb = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const VerbSpec* spec = nullptr;
    for (const VerbSpec& v : kVerbs)
      if (c.verb == v.verb) spec = &v;
    // Built-in verbs win: a verb added under a built-in name is never chosen by parse.
    const bool added = !spec && AddedVerbs().count(c.verb) != 0;
    if (!spec && !added) return fail("unknown command \"" + c.verb + "\"");
    std::string rest = end == std::string::npos ? std::string() : line.substr(end);
    const size_t r0 = rest.find_first_not_of(" \t");
    rest = r0 == std::string::npos ? std::string() : rest.substr(r0);
    if (added) {
      while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.pop_back();
      c.text = rest;
      std::istringstream args(rest);
      std::string word;
      while (args >> word) {
        char* stop = nullptr;
        const double v = std::strtod(word.c_str(), &stop);
        if (stop && !*stop && std::isfinite(v)) c.numbers.push_back(v);
      }
    } else if (spec->text) {
      if (c.verb == "screenshot") {
        while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.pop_back();
        // Only screenshot trims trailing blanks; type keeps them as part of the text.
        if (rest.empty()) return fail("screenshot needs a file name");
      }
      // Only type's text is unescaped; a screenshot file name is taken literally.
      c.text = c.verb == "type" ? unescape(rest) : rest;
    } else {
      std::istringstream args(rest);
      std::string word;
      while (args >> word) {
        char* stop = nullptr;
        const double v = std::strtod(word.c_str(), &stop);
        // The whole word must be a finite number: "12px", "nan" and "inf" are rejected.
        if (!stop || *stop || !std::isfinite(v)) return fail("not a number: \"" + word + "\"");
        c.numbers.push_back(v);
      }
      // The message reads, for example, "longpress takes 2 or 3 numbers".
      if (c.numbers.size() < spec->minArgs || c.numbers.size() > spec->maxArgs)
        return fail(c.verb + " takes " + std::to_string(spec->minArgs) +
                    (spec->maxArgs > spec->minArgs ? " or " + std::to_string(spec->maxArgs) : std::string()) +
                    " numbers");
      // The optional last number, and wait's only one, is a time.
      const bool timed = c.verb == "wait" || (spec->maxArgs > spec->minArgs && c.numbers.size() == spec->maxArgs);
      // drag with five numbers is timed by its fifth, drag with four is not, and wait is always
      // timed.
      if (timed && c.numbers.back() < 0) return fail("negative time");
    }
    out->push_back(std::move(c));
  }
  return true;
}

bool ScreenScript::parseFile(const std::string& path, std::vector<ScriptCommand>* out, std::string* error) {
  // Binary mode hands carriage returns to parse, which strips them.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  return parse(ss.str(), out, error);
}

double ScreenScript::gestureStart() const {
  // Each gesture ends with the clock caught up with its last event, so the
  // times stay in order from one gesture (and one runner) to the next.
  return CACurrentMediaTime();
}

void ScreenScript::finish(double lastEvent) {
  // Advances at least one frame, or the time still left to the last event plus a frame: a tap
  // stamped from now ends 0.05 s later, so about 0.067 s pass.
  host_.advance(std::max(kFrame, lastEvent - CACurrentMediaTime() + kFrame));
}

void ScreenScript::tap(CGPoint p, int count) {
  // Down and up with no frame between them, stamped kTapHold apart: a slow
  // frame can neither turn the tap into a press nor let a press timer fire.
  UIWindow& w = host_.window();
  double t = gestureStart();
  for (int i = 0; i < count; ++i) {
    // A double tap stamped from t goes down at t, up at t+0.05, down at t+0.15 and up at t+0.2.
    if (i > 0) t += kTapGap;
    w.sendFingers({{0, UITouchPhaseBegan, p}}, t);
    t += kTapHold;
    w.sendFingers({{0, UITouchPhaseEnded, p}}, t);
  }
  finish(t);
}

void ScreenScript::longPress(CGPoint p, double seconds) {
  // The press timers run on the loop, so here the loop runs while held.
  const double t = gestureStart();
  host_.window().sendFingers({{0, UITouchPhaseBegan, p}}, t);
  // The lift is stamped t+seconds whatever time the loop actually took.
  host_.advance(seconds);
  host_.window().sendFingers({{0, UITouchPhaseEnded, p}}, t + seconds);
  finish(t + seconds);
}

void ScreenScript::drag(CGPoint from, CGPoint to, double seconds) {
  UIWindow& w = host_.window();
  // One move per frame, at least one: 0.3 s gives 18 moves, and 0 s gives one.
  const int steps = std::max(1, int(std::lround(seconds / kFrame)));
  const double t = gestureStart();
  w.sendFingers({{0, UITouchPhaseBegan, from}}, t);
  for (int i = 1; i <= steps; ++i) {
    host_.advance(kFrame);
    w.sendFingers({{0, UITouchPhaseMoved, lerp(from, to, double(i) / steps)}}, t + i * kFrame);
  }
  // The lift lands at the destination with the same stamp as the last move.
  w.sendFingers({{0, UITouchPhaseEnded, to}}, t + steps * kFrame);
  finish(t + steps * kFrame);
}

void ScreenScript::twoFingers(const std::function<std::pair<CGPoint, CGPoint>(double)>& path, double seconds) {
  UIWindow& w = host_.window();
  const int steps = std::max(1, int(std::lround(seconds / kFrame)));
  const double t = gestureStart();
  auto send = [&](UITouchPhase phase, double f, double at) {
    // Both fingers share the phase; finger 0 is path's first point and finger 1 its second.
    const auto [a, b] = path(f);
    w.sendFingers({{0, phase, a}, {1, phase, b}}, at);
  };
  send(UITouchPhaseBegan, 0, t);
  for (int i = 1; i <= steps; ++i) {
    host_.advance(kFrame);
    send(UITouchPhaseMoved, double(i) / steps, t + i * kFrame);
  }
  send(UITouchPhaseEnded, 1, t + steps * kFrame);
  finish(t + steps * kFrame);
}

void ScreenScript::type(const std::string& utf8) {
  // One character at a time, as keys come.
  for (size_t i = 0; i < utf8.size();) {
    size_t n = 1;
    while (i + n < utf8.size() && (uint8_t(utf8[i + n]) & 0xC0) == 0x80) ++n;
    host_.window().insertText(utf8.substr(i, n));
    i += n;
  }
  // A single frame passes after all the characters, not one per character.
  host_.advance(kFrame);
}

bool ScreenScript::run(const std::vector<ScriptCommand>& commands, std::string* error) {
  // The script starts on the first screen as the user first sees it: the
  // launch's queued work done and a frame drawn (which lays the views out),
  // so that a first tap finds the rows and buttons it is aimed at.
  if (host_.compositor().stats().frames == 0) {
    RunLoop::Main().RunPending();
    host_.frame(true);
  }
  for (const ScriptCommand& c : commands) {
    const std::vector<double>& n = c.numbers;
    // Supplies the default for an optional trailing time.
    auto arg = [&](size_t i, double fallback) { return i < n.size() ? n[i] : fallback; };
    if (c.verb == "tap") {
      // Numbers are indexed unchecked; commands must have the counts parse enforces for built-in
      // verbs.
      tap(CGPointMake(n[0], n[1]), 1);
    } else if (c.verb == "doubletap") {
      tap(CGPointMake(n[0], n[1]), 2);
    } else if (c.verb == "longpress") {
      longPress(CGPointMake(n[0], n[1]), arg(2, 1.2));
    } else if (c.verb == "drag") {
      drag(CGPointMake(n[0], n[1]), CGPointMake(n[2], n[3]), arg(4, 0.3));
    } else if (c.verb == "pinch") {
      const CGPoint centre = CGPointMake(n[0], n[1]);
      const double r0 = n[2], r1 = n[3];
      twoFingers(
          [&](double f) {
            // Both fingers sit on a horizontal line through the centre: with R1 20 and R2 60,
            // halfway they are 40 points either side.
            const double r = r0 + (r1 - r0) * f;
            return std::make_pair(CGPointMake(centre.x - r, centre.y), CGPointMake(centre.x + r, centre.y));
          },
          arg(4, 0.5));
    } else if (c.verb == "rotate") {
      const CGPoint centre = CGPointMake(n[0], n[1]);
      // The fingers are the ends of a diameter of length 2R, starting horizontal and turned by
      // DEGREES converted to radians: 90 degrees ends them vertical.
      const double r = n[2], turn = n[3] * M_PI / 180;
      twoFingers(
          [&](double f) {
            const double a = turn * f;
            const CGPoint d = CGPointMake(r * std::cos(a), r * std::sin(a));
            return std::make_pair(CGPointMake(centre.x - d.x, centre.y - d.y), CGPointMake(centre.x + d.x, centre.y + d.y));
          },
          arg(4, 0.5));
    } else if (c.verb == "type") {
      type(c.text);
    } else if (c.verb == "wait") {
      host_.advance(n[0]);
    } else if (c.verb == "screenshot") {
      // A frame is forced only if none has been drawn; otherwise it is drawn only when something
      // changed.
      host_.frame(host_.compositor().stats().frames == 0);
      std::filesystem::path path(c.text);
      // Absolute paths are kept; with an empty baseDir a relative path is taken from the working
      // directory.
      if (path.is_relative() && !baseDir_.empty()) path = std::filesystem::path(baseDir_) / path;
      std::string why;
      if (!WritePNG(path.string(), host_.screenshot(), &why)) {
        if (error) *error = "line " + std::to_string(c.line) + ": " + why;
        return false;
      }
    } else {
      auto it = AddedVerbs().find(c.verb);
      std::string why = "unknown command";
      // A verb removed after parsing fails here as "unknown command"; the handler can put its own
      // reason in why.
      if (it == AddedVerbs().end() || !it->second(c, &why)) {
        if (error) *error = "line " + std::to_string(c.line) + ": " + c.verb + ": " + why;
        return false;
      }
    }
  }
  return true;
}

// ---- program entry ----

int RunScreenApp(int argc, char** argv, const std::function<void(UIWindow&)>& setup) {
  bool headless = false;
  std::string script;
  // A trailing --script without a file is ignored, and a repeated --script keeps the last file.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--headless") == 0) headless = true;
    if (std::strcmp(argv[i], "--script") == 0 && i + 1 < argc) script = argv[++i];
  }
  std::vector<ScriptCommand> commands;
  std::string error;
  if (!script.empty() && !ScreenScript::parseFile(script, &commands, &error)) {
    std::cerr << script << ": " << error << "\n";
    // Exit code 2 means the script could not be read or parsed; 1 means no host or a failed
    // script.
    return 2;
  }
  ScreenHost::Options options;
  // A script forces a headless run.
  options.window = !headless && script.empty();
  std::unique_ptr<ScreenHost> host = ScreenHost::create(options, &error);
  if (!host && options.window) {
    std::cerr << "no window (" << error << "), running headless\n";
    options.window = false;
    host = ScreenHost::create(options, &error);
  }
  if (!host) {
    std::cerr << error << "\n";
    return 1;
  }
  // setup runs before makeKeyAndVisible and start, so the views exist before the first frame.
  setup(host->window());
  host->window().makeKeyAndVisible();
  host->start();
  if (!script.empty()) {
    // The script's folder is the base for screenshots; for a bare file name it is empty.
    ScreenScript runner(*host, std::filesystem::path(script).parent_path().string());
    const bool ok = runner.run(commands, &error);
    if (!ok) std::cerr << script << ": " << error << "\n";
    host->stop();
    return ok ? 0 : 1;
  }
  // Returns when the loop stops, for example on SDL_QUIT.
  RunLoop::Main().Run();
  host->stop();
  return 0;
}
