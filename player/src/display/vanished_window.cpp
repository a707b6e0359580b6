#include "display/vanished_window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <atomic>

namespace quarn::display {
namespace {

// Xlib calls the handler on whichever thread met the error.
std::atomic<Display*> watched_display{nullptr};
std::atomic<XID> watched_window{0};
std::atomic<bool> vanished{false};
std::atomic<bool> lost{false};
std::atomic<XErrorHandler> handler_before{nullptr};
std::atomic<XIOErrorHandler> io_handler_before{nullptr};
std::atomic<bool> glx_geometry_guard{false};

// Whatever the error (the core protocol's, or an extension's such as GLX's own), one about the watched
// window means it is gone: the game closes.
int note_vanished_window(Display* display, XErrorEvent* error) {
  const XID window = watched_window.load();
  if (window != 0 && display == watched_display.load() && error->resourceid == window) {
    vanished.store(true);
    return 0;
  }
  const XErrorHandler before = handler_before.load();
  return before != nullptr ? before(display, error) : 0;
}

// Called once a connection to the X server is lost (the server ended, or a client was killed). For the
// watched window's display both this handler and the exit handler after it return, instead of ending the
// process as Xlib's would: the display stays dead, every later call on it fails at once, and the game closes
// as through its close button. Any other display's loss goes on to the handler installed before.
int note_lost_connection(Display* display) {
  if (display != nullptr && display == watched_display.load()) {
    lost.store(true);
    vanished.store(true);
    return 0;
  }
  const XIOErrorHandler before = io_handler_before.load();
  return before != nullptr ? before(display) : 0;
}

void note_lost_display(Display*, void*) {
  lost.store(true);
  vanished.store(true);
}

}  // namespace

void watch_for_vanished_window(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  vanished.store(false);
  watched_display.store(info.info.x11.display);
  watched_window.store(info.info.x11.window);
  // A second window finds this handler installed already: the one before it stays the one to call.
  const XErrorHandler before = XSetErrorHandler(note_vanished_window);
  if (before != note_vanished_window) handler_before.store(before);
  const XIOErrorHandler io_before = XSetIOErrorHandler(note_lost_connection);
  if (io_before != note_lost_connection) io_handler_before.store(io_before);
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
