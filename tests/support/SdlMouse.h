#pragma once
// Left-button mouse events queued on SDL as a person's hand would make
// them, in window pixels.
#include <SDL2/SDL.h>

namespace zerva_test {

// SDL_MOUSEBUTTONDOWN / SDL_MOUSEBUTTONUP of the left button, or a motion
// with it held.
inline void PushMouse(Uint32 type, int x, int y) {
  SDL_Event e{};
  e.type = type;
  if (type == SDL_MOUSEMOTION) {
    e.motion.x = x, e.motion.y = y;
    e.motion.state = SDL_BUTTON_LMASK;
  } else {
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = x, e.button.y = y;
  }
  SDL_PushEvent(&e);
}

}  // namespace zerva_test
