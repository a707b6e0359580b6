// The desktop's monitors: the primary display and the monitor under a desktop point. The X11 enumeration
// (RandR) sits behind a plain function so the window logic is tested with made-up monitor lists.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace quarn::display {

struct Monitor {
  std::string name;
  int32_t x = 0, y = 0;       // origin in desktop device pixels
  uint32_t w = 0, h = 0;
  float scale_factor = 1.0f;  // device pixels per window unit
  bool primary = false;
};

// Absent when the enumeration fails.
using MonitorList = std::optional<std::vector<Monitor>>;
using MonitorEnumeration = std::function<MonitorList()>;

// The first monitor flagged primary, else the first; nothing for a failed or empty enumeration.
std::optional<Monitor> primary_display(const MonitorList& monitors);

// The first monitor whose area holds the desktop point.
std::optional<Monitor> monitor_at(const MonitorList& monitors, int64_t x, int64_t y);

// The X server's monitors through RandR 1.5 on the display named by $DISPLAY; scale factor 1 (X11 has
// none). Absent when there is no X server or it does not answer. A connection of its own, which reads the
// user's X authority file: for the window configuration, before the window opens.
MonitorList x11_monitors();
// The same asked on an open connection about the screen whose root window is `root` (the window's
// connection and screen, once it is open: no file is read and no new connection made, so a frame never
// waits on the authority file's disk).
MonitorList x11_monitors_on(xcb_connection_t* connection, uint32_t root);

}  // namespace quarn::display
