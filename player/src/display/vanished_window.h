// Another client may destroy the player's window (a desktop's "force close", a script's "windowclose"). The
// player's own X requests on it (its geometry, the minimised probe, the GL driver's presentation) then fail
// with BadWindow or BadDrawable, which Xlib's default handler answers by ending the process. Those errors
// are taken as the window's close button instead: the game saves and ends as usual.
#pragma once

struct SDL_Window;

namespace quarn::display {

// From now on, the X errors that say `window` is gone are noted instead of ending the process; every other
// error goes on to the handler that was installed before.
void watch_for_vanished_window(SDL_Window* window);

// Hears the errors of every request made so far, then stops watching; for just before the window system
// closes its display, which would otherwise hear them with Xlib's default handler.
void stop_watching_for_vanished_window();

// True once the X server said that the watched window is gone.
bool window_vanished();

}  // namespace quarn::display
