#include "display/window_port.h"

#include "quarn/picture_scale.h"

namespace quarn::display {

WindowPort shell_window_port(WindowShell& shell) {
  WindowShell* s = &shell;
  return WindowPort{
      [s] { return drawable_size(*s); },
      [s] { return display_scale_factor(*s); },
      [s] { return window_position(*s); },
      [s](uint32_t w, uint32_t h) { set_window_size(*s, w, h); },
      [s](int32_t x, int32_t y) { set_window_position(*s, x, y); },
      [s](bool on) { set_window_fullscreen(*s, on); },
      // Asked on the window's own connection: a new one would read the X authority file on every change of
      // the window, and a frame would wait on that file's disk.
      [s]() -> MonitorList {
        const std::optional<X11Connection> x = window_x11_connection(*s);
        return x ? x11_monitors_on(x->connection, x->root) : std::nullopt;
      },
      [s] { return window_fullscreen(*s); },
      [s] { return window_fullscreen_supported(*s); },
      [s] { return take_window_state_changes(*s); },
  };
}

SizeF window_units(const WindowPort& port) {
  const SizeF drawable = port.drawable_size();
  const WindowUnits units = window_units_of(drawable.w, drawable.h, port.scale_factor());
  return {units.w, units.h};
}

}  // namespace quarn::display
