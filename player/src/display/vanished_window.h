// Another client may destroy the player's window (a desktop's "force close", a script's "windowclose"). The
// player's own X requests on it (its geometry, the minimised probe, the GL driver's presentation) then fail
// (BadWindow, BadDrawable, or an extension's own error such as GLX's), which Xlib's default handler answers
// by ending the process; and when the connection itself is lost (the server ends, or "xkill" kills the
// player's client) Xlib ends the process too. Both are taken as the window's close button instead: the game
// saves and ends as usual. An error about any other resource (a drag whose source window has gone) is noted
// in the session log and the game goes on.
#pragma once

struct SDL_Window;

namespace quarn::display {

// Installs the process's X error and I/O error handlers; for before the window system opens its first
// connection. Until the game has started (note_game_started), a lost connection ends the process at once,
// quietly, with one line on the terminal: there is nothing of the game's to save yet.
void watch_for_lost_display();

// From now on, the X errors about `window`, whatever their code, are noted instead of ending the process,
// and a lost connection to its display is noted and left to the game's own end.
void watch_for_vanished_window(SDL_Window* window);

// Hears the errors of every request made so far, then stops watching; for just before the window system
// closes its display, which would otherwise hear them with Xlib's default handler.
void stop_watching_for_vanished_window();

// True once the X server said that the watched window is gone, or its display was lost.
bool window_vanished();

// True once the connection to the watched window's display is lost. No Xlib call may be made on that
// display any more: Xlib's request buffer is gone with it.
bool display_lost();

// Looks at the connection itself: its error state, and whether the server has closed its end (which the
// connection learns only at its next read). A loss found is noted as the I/O error handler notes one, and
// Xlib is made to meet it, so that every later call on the display returns at once. For before anything is
// drawn or presented: the GL driver's software presentation never returns on a connection in error.
bool connection_lost();

// The game has started (its init entry comes next): from here on a lost display ends the game through its
// own end, which saves, under the watch on every end (platform/end_watch.h). A loss already noted ends the
// process here, quietly.
void note_game_started();

// Whether the context is made through GLX, whose software driver needs a failed geometry question answered
// with zeros (see XGetGeometry in vanished_window.cpp); off for EGL, which asks nothing of the kind.
void guard_glx_geometry(bool on);

}  // namespace quarn::display
