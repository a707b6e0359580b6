// Another client may destroy the player's window (a desktop's "force close", a script's "windowclose"). The
// player's own X requests on it (its geometry, the minimised probe, the GL driver's presentation) then fail
// (BadWindow, BadDrawable, or an extension's own error such as GLX's), which Xlib's default handler answers
// by ending the process; and when the connection itself is lost (the server ends, or "xkill" kills the
// player's client) Xlib ends the process too. Both are taken as the window's close button instead: the game
// saves and ends as usual.
#pragma once

struct SDL_Window;

namespace quarn::display {

// From now on, the X errors about `window`, whatever their code, are noted instead of ending the process;
// every other error goes on to the handler that was installed before. A lost connection to its display is
// noted too.
void watch_for_vanished_window(SDL_Window* window);

// Hears the errors of every request made so far, then stops watching; for just before the window system
// closes its display, which would otherwise hear them with Xlib's default handler.
void stop_watching_for_vanished_window();

// True once the X server said that the watched window is gone, or its display was lost.
bool window_vanished();

// True once the connection to the watched window's display is lost. No Xlib call may be made on that
// display any more: Xlib's request buffer is gone with it.
bool display_lost();

// Whether the context is made through GLX, whose software driver needs a failed geometry question answered
// with zeros (see XGetGeometry in vanished_window.cpp); off for EGL, which asks nothing of the kind.
void guard_glx_geometry(bool on);

}  // namespace quarn::display
