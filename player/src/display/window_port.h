// What the window-sizing logic needs of the window and the desktop, as plain callbacks: the real port is
// bound to the SDL window shell and the X11 monitors, and tests bind a made-up window and monitor list.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "display/monitors.h"
#include "window_shell.h"

namespace quarn::display {

struct WindowPort {
  std::function<SizeF()> drawable_size;   // device pixels
  std::function<float()> scale_factor;    // device pixels per window unit
  std::function<PointI()> position;       // top-left corner, desktop device pixels
  std::function<void(uint32_t w, uint32_t h)> set_size;  // device pixels
  std::function<void(int32_t x, int32_t y)> set_position;
  std::function<void(bool on)> set_fullscreen;
  MonitorEnumeration monitors;
  // Whether the window really is fullscreen, as the desktop says; nothing when it cannot tell (or unset).
  std::function<std::optional<bool>()> fullscreen;
  // Whether a window manager runs that carries a fullscreen switch out (unset: one does).
  std::function<bool()> fullscreen_supported;
  // How often the window manager changed the window's state (fullscreen among it) since the last call,
  // whoever asked for the change (unset: never).
  std::function<unsigned()> fullscreen_changed;
};

// The port of the player's window; the shell must outlive it.
WindowPort shell_window_port(WindowShell& shell);

// The window's size in window units: the drawable size divided by the (sane) scale factor.
SizeF window_units(const WindowPort& port);

}  // namespace quarn::display
