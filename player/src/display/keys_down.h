// Which keys the X server's keyboard holds down now, by SDL's scancodes (key positions). Asked when the window
// gets the keyboard focus back, where SDL's own state has let go of every key.
#pragma once

#include <SDL.h>

#include <functional>

namespace quarn::display {

// A query of the keys down now (one look at the keyboard); a query that says every key is up when the window
// is not an X11 one or the display is lost.
std::function<bool(SDL_Scancode)> keys_down_now(SDL_Window* window);

}  // namespace quarn::display
