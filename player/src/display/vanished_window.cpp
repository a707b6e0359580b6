#include "display/vanished_window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/end_watch.h"
#include "platform/player_module_check.h"
#include "platform/run_end.h"
#include "platform/stage_log.h"
#include "platform/supervisor.h"
#include "platform/terminal.h"

namespace quarn::display {
namespace {

// Xlib calls the handlers on whichever thread met the error.
std::atomic<Display*> watched_display{nullptr};
std::atomic<XID> watched_window{0};
std::atomic<bool> vanished{false};
std::atomic<bool> lost{false};
std::atomic<bool> game_started{false};
std::atomic<bool> loss_said{false};
std::atomic<bool> glx_geometry_guard{false};

[[noreturn]] void end_without_the_game(std::string_view line) {
  platform::say_on_terminal_without_waiting(line);
  platform::report_to_supervisor(platform::kReportDisplayLost);
  platform::end_process_now(platform::kFailedRunStatus);
}

// The game may be stuck in a driver that waits on the dead connection, and nothing it could still do would
// reach the screen: its end is watched as every end is.
void note_loss() {
  lost.store(true);
  vanished.store(true);
  if (!game_started.load()) {
    end_without_the_game("Quarn: the connection to the display was lost before the game started; it ends.\n");
  }
  if (loss_said.exchange(true)) return;
  // Watched before it is said: the line's own write may be what waits.
  platform::begin_end(platform::EndCause::DisplayLost);
  {
    std::lock_guard guard(platform::stderr_lock());
    platform::write_stderr("[QVN] The connection to the display was lost; the game saves and ends.\n");
  }
}

// The error's text and the request's name as Xlib's own report gives them.
void note_refused_request(Display* display, const XErrorEvent& error) {
  char text[256] = "";
  XGetErrorText(display, error.error_code, text, sizeof text);
  std::string request = "request " + std::to_string(error.request_code) + "." + std::to_string(error.minor_code);
  if (error.request_code < 128) {  // a core request: the error database names it
    char name[128] = "";
    const std::string code = std::to_string(error.request_code);
    XGetErrorDatabaseText(display, "XRequest", code.c_str(), "", name, sizeof name);
    if (name[0] != '\0') request = name;
  }
  char line[512];
  std::snprintf(line, sizeof line,
                "[QVN] The X server refused a request: %s on %s (resource 0x%lx); the game goes on.\n", text,
                request.c_str(), static_cast<unsigned long>(error.resourceid));
  std::lock_guard guard(platform::stderr_lock());
  platform::write_stderr(line);
}

// Whatever the error (the core protocol's, or an extension's such as GLX's own), one about the watched
// window means it is gone: the game closes. One about anything else (another client's window named in a
// drag, gone by the time the player asks about it) failed that request only.
int note_x_error(Display* display, XErrorEvent* error) {
  const XID window = watched_window.load();
  if (window != 0 && display == watched_display.load() && error->resourceid == window) {
    vanished.store(true);
    return 0;
  }
  note_refused_request(display, *error);
  return 0;
}

// Called once a connection to the X server is lost (the server ended, or a client was killed). Xlib then
// calls the display's exit handler, which ends the process unless it was replaced: only the watched window's
// display has this file's, which returns; the display stays dead, every later call on it fails at once, and
// the game closes as through its close button. Any other display's loss cannot be survived.
int note_lost_connection(Display* display) {
  const bool survivable = display != nullptr && display == watched_display.load();
  if (!survivable && game_started.load()) {
    lost.store(true);
    end_without_the_game("Quarn: the connection to the display was lost; the game ends without saving.\n");
  }
  note_loss();
  return 0;
}

void note_lost_display(Display*, void*) { note_loss(); }

}  // namespace

void watch_for_lost_display() {
  XSetErrorHandler(note_x_error);
  XSetIOErrorHandler(note_lost_connection);
}

void watch_for_vanished_window(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  watch_for_lost_display();
  vanished.store(false);
  watched_display.store(info.info.x11.display);
  watched_window.store(info.info.x11.window);
  XSetIOErrorExitHandler(info.info.x11.display, note_lost_display, nullptr);
}

void stop_watching_for_vanished_window() {
  Display* display = watched_display.load();
  if (display == nullptr) return;
  if (!lost.load()) XSync(display, False);
  watched_window.store(0);
  watched_display.store(nullptr);
}

bool window_vanished() { return vanished.load(); }

bool display_lost() { return lost.load(); }

bool connection_lost() {
  if (lost.load()) return true;
  Display* display = watched_display.load();
  if (display == nullptr) return false;
  xcb_connection_t* connection = XGetXCBConnection(display);
  bool gone = xcb_connection_has_error(connection) != 0;
  if (!gone) {
    pollfd end{xcb_get_file_descriptor(connection), POLLRDHUP, 0};
    gone = ::poll(&end, 1, 0) == 1 && (end.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
  }
  if (!gone) return false;
  // Xlib meets the loss as it reads, and its handlers note it.
  XEventsQueued(display, QueuedAfterReading);
  note_loss();
  return true;
}

void note_game_started() {
  (void)connection_lost();
  game_started.store(true);
}

void guard_glx_geometry(bool on) { glx_geometry_guard.store(on); }

}  // namespace quarn::display

// The software GL driver's GLX path asks the X server for the window's size after every presented frame and
// uses the answer without looking whether one came: once another client destroyed the window, it would size
// its buffers from whatever lay on its stack, and crash. The module exports this definition ahead of
// Xlib's; while a context made through GLX is guarded it answers a failed question with an empty geometry,
// as the driver's EGL path does. Otherwise it is Xlib's own, outputs untouched on failure.
extern "C" __attribute__((visibility("default"))) Status XGetGeometry(Display* display, Drawable drawable,
                                                                      Window* root, int* x, int* y,
                                                                      unsigned* width, unsigned* height,
                                                                      unsigned* border, unsigned* depth) {
  using Query = Status (*)(Display*, Drawable, Window*, int*, int*, unsigned*, unsigned*, unsigned*, unsigned*);
  static const Query xlib = reinterpret_cast<Query>(::dlsym(RTLD_NEXT, "XGetGeometry"));
  const Status answered = xlib != nullptr ? xlib(display, drawable, root, x, y, width, height, border, depth) : 0;
  if (answered == 0 && quarn::display::glx_geometry_guard.load()) {
    *root = 0;
    *x = *y = 0;
    *width = *height = *border = *depth = 0;
  }
  return answered;
}
