/*
 * Turns the window's minimised state into change events, checked at most every quarter second.
 * probe_window_iconic limits the rate and compares each answer with the last state it reported.
 * x11_iconic_query builds the query it calls, which reads WM_STATE through the window's X11
 * connection found via SDL.
 */
#include "display/iconic_probe.h"

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "display/vanished_window.h"

namespace quarn::display {

namespace {

constexpr double kProbeInterval = 0.25;
constexpr long kIconicState = 3;  // WM_STATE's IconicState

}  // namespace

uint8_t probe_window_iconic(IconicProbe& probe, double now, const IconicQuery& query) {
  // A probe that is off or not yet due reports no change without calling the query.
  if (probe.off || now < probe.next_time) return kIconicUnchanged;
  probe.next_time = now + kProbeInterval;
  const std::optional<bool> minimised = query ? query() : std::nullopt;
  // Unknown counts as not minimised, so a flag set earlier is cleared once.
  const uint8_t state = minimised.value_or(false) ? 1 : 0;
  // Only a change is reported: with last_state 0, a minimised answer gives 1 once, then 2 on each
  // later check until the window is restored.
  if (state == probe.last_state) return kIconicUnchanged;
  probe.last_state = state;
  return state;
}

IconicQuery x11_iconic_query(WindowShell& shell) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (shell.window == nullptr || !SDL_GetWindowWMInfo(shell.window, &info) || info.subsystem != SDL_SYSWM_X11) {
    return [] { return std::nullopt; };
  }
  Display* display = info.info.x11.display;
  const Window window = info.info.x11.window;
  // Only an atom the window manager made: interning must not create it.
  const Atom wm_state = XInternAtom(display, "WM_STATE", True);
  if (wm_state == None) return [] { return std::nullopt; };
  return [display, window, wm_state]() -> std::optional<bool> {
    if (display_lost()) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const int status =
        XGetWindowProperty(display, window, wm_state, 0, 1, False, wm_state, &type, &format, &items, &after, &data);
    if (status != Success || data == nullptr) return std::nullopt;
    const bool minimised =
        format == 32 && items >= 1 && *reinterpret_cast<const long*>(static_cast<void*>(data)) == kIconicState;
    XFree(data);
    return minimised;
  };
}

}  // namespace quarn::display
