#pragma once
// A desktop window that shows a layer's frames: an SDL2 window with a GL ES
// 1.1 context of its own (SDL over EGL). Every presented frame is copied into
// a texture and drawn over the whole window. The map's own context keeps
// drawing off-screen, so the same code runs with and without a window.
//
// A frame larger than the display's usable area is shown whole, scaled down
// to fit (its shape kept); framePoint maps the window's points back.

#include <memory>
#include <string>

#include "platform/gl/EAGL.h"

struct SDL_Window;

class GLWindow : public LayerPresenter {
 public:
  ~GLWindow() override;
  GLWindow(const GLWindow&) = delete;
  GLWindow& operator=(const GLWindow&) = delete;

  // Null when there is no display (or SDL cannot make a GL ES 1 context);
  // *error then says why.
  static std::shared_ptr<GLWindow> open(const std::string& title, int pixelWidth, int pixelHeight,
                                        std::string* error = nullptr);

  void present(const CAEAGLLayer& layer) override;

  // A point of the window (SDL's mouse coordinates) in the frame's pixels.
  CGPoint framePoint(double x, double y) const;

  // When on, every present also reads back what the window shows (before
  // the swap, at the window's size), for tests and screenshots.
  void setCaptureShown(bool on) { capture_ = on; }
  const PixelImage& shownImage() const { return shown_; }

  SDL_Window* window() const { return window_; }

 private:
  GLWindow() = default;
  SDL_Window* window_ = nullptr;
  void* glContext_ = nullptr;
  unsigned texture_ = 0;
  int textureWidth_ = 0;
  int textureHeight_ = 0;
  int frameWidth_ = 0;
  int frameHeight_ = 0;
  bool capture_ = false;
  PixelImage shown_;
};
