#pragma once
// What the X server shows: finds a top-level window by its title, reads its
// pixels with XGetImage and asks it to close as a window manager would.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>

#include "platform/graphics/ImageCodec.h"

class XScreen {
 public:
  XScreen() : display_(XOpenDisplay(nullptr)) {}
  ~XScreen() {
    if (display_) XCloseDisplay(display_);
  }
  XScreen(const XScreen&) = delete;
  XScreen& operator=(const XScreen&) = delete;

  bool ok() const { return display_ != nullptr; }

  // A mapped window of that title below the root; 0 when there is none.
  Window find(const std::string& title) { return find(DefaultRootWindow(display_), title); }

  // The window's pixels as the server holds them (opaque RGBA, top row
  // first); empty when it cannot be read.
  PixelImage grab(Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(display_, w, &a) || a.map_state != IsViewable) return PixelImage();
    XImage* img = XGetImage(display_, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!img) return PixelImage();
    PixelImage out(a.width, a.height);
    const int rs = Shift(img->red_mask), gs = Shift(img->green_mask), bs = Shift(img->blue_mask);
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x) {
        const unsigned long p = XGetPixel(img, x, y);
        uint8_t* d = out.at(x, y);
        d[0] = uint8_t((p & img->red_mask) >> rs);
        d[1] = uint8_t((p & img->green_mask) >> gs);
        d[2] = uint8_t((p & img->blue_mask) >> bs);
        d[3] = 255;
      }
    XDestroyImage(img);
    return out;
  }

  // WM_DELETE_WINDOW, as when the user closes the window.
  void close(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, w, False, NoEventMask, &e);
    XFlush(display_);
  }

 private:
  static int Shift(unsigned long mask) {
    int s = 0;
    while (mask && !(mask & 1)) {
      mask >>= 1;
      ++s;
    }
    return s;
  }

  Window find(Window w, const std::string& title) {
    char* name = nullptr;
    if (XFetchName(display_, w, &name) && name) {
      const bool match = title == name;
      XFree(name);
      XWindowAttributes a;
      if (match && XGetWindowAttributes(display_, w, &a) && a.map_state == IsViewable) return w;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(display_, w, &root, &parent, &children, &n)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < n && !found; ++i) found = find(children[i], title);
    if (children) XFree(children);
    return found;
  }

  Display* display_;
};
