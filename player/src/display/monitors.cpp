/*
 * Finds monitors through the X RandR extension and picks one from a list. x11_monitors opens its
 * own connection to the default display, steps to the screen that display names and calls
 * x11_monitors_on. x11_monitors_on requires RandR 1.5 and turns each reported monitor into a
 * Monitor named by its atom. Replies are released with free, and the connection is closed when
 * x11_monitors returns.
 */
#include "display/monitors.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace quarn::display {

std::optional<Monitor> primary_display(const MonitorList& monitors) {
  if (!monitors || monitors->empty()) return std::nullopt;
  for (const Monitor& m : *monitors) {
    if (m.primary) return m;
  }
  // When no monitor is flagged primary, the first one listed is used.
  return monitors->front();
}

std::optional<Monitor> monitor_at(const MonitorList& monitors, int64_t x, int64_t y) {
  if (!monitors) return std::nullopt;
  for (const Monitor& m : *monitors) {
    // The edges are computed in int64 so that x plus width cannot overflow; the right and bottom
    // edges are excluded, so a monitor at x 0 and width 1920 holds x 1919 but not 1920.
    if (x >= m.x && y >= m.y && x < int64_t{m.x} + m.w && y < int64_t{m.y} + m.h) return m;
  }
  return std::nullopt;
}

namespace {

struct Disconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
struct FreeReply {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

std::string atom_name(xcb_connection_t* c, xcb_atom_t atom) {
  Reply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr));
  if (!reply) return {};
  return std::string(xcb_get_atom_name_name(reply.get()),
                     static_cast<size_t>(xcb_get_atom_name_name_length(reply.get())));
}

}  // namespace

MonitorList x11_monitors() {
  int screen_number = 0;
  std::unique_ptr<xcb_connection_t, Disconnect> connection(xcb_connect(nullptr, &screen_number));
  xcb_connection_t* c = connection.get();
  // xcb_connect returns a connection object even when it fails, so failure shows in its error
  // state, and the deleter still disconnects it.
  if (xcb_connection_has_error(c)) return std::nullopt;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  // screen_number is the screen the display name chose; stepping past the last screen leaves rem
  // at 0, which fails below.
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return std::nullopt;
  return x11_monitors_on(c, screens.data->root);
}

MonitorList x11_monitors_on(xcb_connection_t* c, uint32_t root) {
  if (c == nullptr || xcb_connection_has_error(c)) return std::nullopt;
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_randr_id);
  if (extension == nullptr || !extension->present) return std::nullopt;

  // Monitors arrived in RandR 1.5; the server answers with the version both sides know.
  Reply<xcb_randr_query_version_reply_t> version(
      xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
  if (!version || version->major_version < 1 || (version->major_version == 1 && version->minor_version < 5)) {
    return std::nullopt;
  }

  // The final 1 asks for active monitors only.
  Reply<xcb_randr_get_monitors_reply_t> reply(
      xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr));
  if (!reply) return std::nullopt;
  std::vector<Monitor> monitors;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
       xcb_randr_monitor_info_next(&it)) {
    const xcb_randr_monitor_info_t& info = *it.data;
    // Each name takes its own atom request; a failed lookup leaves the name empty.
    monitors.push_back({atom_name(c, info.name), info.x, info.y, info.width, info.height, 1.0f, info.primary != 0});
  }
  return monitors;
}

}  // namespace quarn::display
