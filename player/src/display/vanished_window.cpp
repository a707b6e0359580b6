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
std::atomic<XErrorHandler> handler_before{nullptr};

int note_vanished_window(Display* display, XErrorEvent* error) {
  const XID window = watched_window.load();
  if (window != 0 && display == watched_display.load() && error->resourceid == window &&
      (error->error_code == BadWindow || error->error_code == BadDrawable)) {
    vanished.store(true);
    return 0;
  }
  const XErrorHandler before = handler_before.load();
  return before != nullptr ? before(display, error) : 0;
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
}

void stop_watching_for_vanished_window() {
  Display* display = watched_display.load();
  if (display == nullptr) return;
  XSync(display, False);
  watched_window.store(0);
  watched_display.store(nullptr);
}

bool window_vanished() { return vanished.load(); }

}  // namespace quarn::display

// The software GL driver asks the X server for the window's size after every presented frame and uses the
// answer without looking whether one came: once another client destroyed the window, it would size its
// buffers from whatever lay on its stack, and crash. The player is loaded ahead of Xlib, so the driver calls
// this definition, which answers a failed question with an empty geometry, as the driver's EGL path does.
extern "C" __attribute__((visibility("default"))) Status XGetGeometry(Display* display, Drawable drawable,
                                                                      Window* root, int* x, int* y,
                                                                      unsigned* width, unsigned* height,
                                                                      unsigned* border, unsigned* depth) {
  using Query = Status (*)(Display*, Drawable, Window*, int*, int*, unsigned*, unsigned*, unsigned*, unsigned*);
  static const Query xlib = reinterpret_cast<Query>(::dlsym(RTLD_NEXT, "XGetGeometry"));
  const Status answered = xlib != nullptr ? xlib(display, drawable, root, x, y, width, height, border, depth) : 0;
  if (answered == 0) {
    *root = 0;
    *x = *y = 0;
    *width = *height = *border = *depth = 0;
  }
  return answered;
}
