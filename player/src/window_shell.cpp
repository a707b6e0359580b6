#include "window_shell.h"

#include <SDL_opengl.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <vector>

#include "display/keys_down.h"
#include "display/vanished_window.h"
#include "platform/end_request.h"
#include "platform/test_hold.h"
#include "quarn/utf8.h"

namespace quarn {

namespace {

struct ContextAttempt {
  GlFlavour flavour;
  int profile;
  int major, minor;
};

constexpr ContextAttempt kContextAttempts[] = {
    {GlFlavour::Gles2, SDL_GL_CONTEXT_PROFILE_ES, 2, 0},
    {GlFlavour::Gl21, 0, 2, 1},
};

void set_context_attributes(const ContextAttempt& attempt) {
  SDL_GL_ResetAttributes();
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, attempt.profile);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, attempt.major);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, attempt.minor);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
}

// Drops what is known of the window's geometry on every window event (defined with that knowledge below).
int SDLCALL watch_window_events(void*, SDL_Event* e);
void forget_geometry();

std::string sdl_error() {
  const char* e = SDL_GetError();
  return e && *e ? e : "unknown SDL error";
}

}  // namespace

void set_window_class(const std::string& class_name) {
  const char* set = SDL_getenv("SDL_VIDEO_X11_WMCLASS");
  if (!class_name.empty() && (set == nullptr || class_name != set)) {
    SDL_setenv("SDL_VIDEO_X11_WMCLASS", class_name.c_str(), 1);
  }
}

std::optional<std::string> start_window_system(const std::string& class_name) {
  if (SDL_WasInit(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == (SDL_INIT_VIDEO | SDL_INIT_EVENTS)) return std::nullopt;
  // X11 only; the window class groups the player's windows for the desktop.
  // At override priority: SDL_VIDEODRIVER in the environment would otherwise win.
  SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
  set_window_class(class_name);
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  // The desktop may blank and lock the screen as usual: only the cartridge's display-awake request holds
  // it awake, and SDL would otherwise inhibit the screen saver for the window's whole life.
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  // The GL context is made through EGL, and through GLX only when EGL does not serve (open_window_shell).
  if (SDL_GetHint(SDL_HINT_VIDEO_X11_FORCE_EGL) == nullptr) SDL_SetHint(SDL_HINT_VIDEO_X11_FORCE_EGL, "1");
  // A display lost from the first request on is the player's to answer, not Xlib's (which ends the process).
  display::watch_for_lost_display();
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return sdl_error();
  platform::hold_for_test("window_system");
  return std::nullopt;
}

namespace {

// Whether preload_gl_library holds a reference on SDL's GL library.
bool gl_library_preloaded = false;

// A connection of the player's own to the X server while the window system starts again: a server whose
// only client the player is would otherwise reset as the window system's connection closes, and refuse the
// new one while it does.
struct ServerHold {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  ServerHold() = default;
  ServerHold(const ServerHold&) = delete;
  ServerHold& operator=(const ServerHold&) = delete;
  ~ServerHold() { xcb_disconnect(connection); }
};

}  // namespace

void preload_gl_library() {
  if (gl_library_preloaded) return;
  // With the first attempt's attributes, SDL picks the library that attempt would load.
  set_context_attributes(kContextAttempts[0]);
  gl_library_preloaded = SDL_GL_LoadLibrary(nullptr) == 0;
}

std::optional<std::string> open_window_shell(WindowShell& shell, const WindowConf& conf) {
  if (std::optional<std::string> error = start_window_system(conf.class_name)) return error;

  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN;
  if (conf.resizable) flags |= SDL_WINDOW_RESIZABLE;
  if (conf.high_dpi) flags |= SDL_WINDOW_ALLOW_HIGHDPI;
  int w = conf.width > INT_MAX ? INT_MAX : static_cast<int>(conf.width);
  int h = conf.height > INT_MAX ? INT_MAX : static_cast<int>(conf.height);

  std::string last_error;
  // Through EGL first, whose driver asks nothing of the window that a vanished window would answer wrongly;
  // when no attempt succeeds there, the window system starts again and GLX makes the context.
  for (const bool egl : {true, false}) {
    if (!egl) {
      if (!SDL_GetHintBoolean(SDL_HINT_VIDEO_X11_FORCE_EGL, SDL_FALSE)) break;  // that was GLX already
      if (gl_library_preloaded) SDL_GL_UnloadLibrary();
      gl_library_preloaded = false;
      const ServerHold hold;
      SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
      SDL_SetHint(SDL_HINT_VIDEO_X11_FORCE_EGL, "0");
      if (std::optional<std::string> error = start_window_system(conf.class_name)) return error;
    }
    for (const ContextAttempt& attempt : kContextAttempts) {
      set_context_attributes(attempt);
      SDL_Window* window = SDL_CreateWindow(conf.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w,
                                            h, flags);
      if (window == nullptr) {
        last_error = sdl_error();
        continue;
      }
      SDL_GLContext context = SDL_GL_CreateContext(window);
      if (context == nullptr) {
        last_error = sdl_error();
        SDL_DestroyWindow(window);
        continue;
      }
      SDL_GL_MakeCurrent(window, context);
      SDL_GL_SetSwapInterval(1);
      // The window holds the library from here on.
      if (gl_library_preloaded) SDL_GL_UnloadLibrary();
      gl_library_preloaded = false;
      shell.window = window;
      shell.context = context;
      SDL_DelEventWatch(watch_window_events, nullptr);
      SDL_AddEventWatch(watch_window_events, nullptr);
      display::guard_glx_geometry(!SDL_GetHintBoolean(SDL_HINT_VIDEO_X11_FORCE_EGL, SDL_FALSE));
      display::watch_for_vanished_window(window);
      shell.flavour = attempt.flavour;
      // Typed text arrives as text events; the host decides what the cartridge sees.
      SDL_StartTextInput();
      SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
      // The window system's own events, for the window manager's changes of the window's state.
      SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
      return std::nullopt;
    }
  }
  SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  return last_error;
}

void close_window_shell(WindowShell& shell) {
  forget_geometry();
  if (shell.context != nullptr) SDL_GL_DeleteContext(shell.context);
  if (shell.window != nullptr) SDL_DestroyWindow(shell.window);
  display::stop_watching_for_vanished_window();
  shell.context = nullptr;
  shell.window = nullptr;
  SDL_Quit();
}

void poll_window_events(WindowShell& shell) {
  platform::hold_for_test("poll");
  shell.events = ShellEvents{};
  shell.mouse.wheel_x = shell.mouse.wheel_y = 0;
  shell.mouse.motion_x = shell.mouse.motion_y = 0;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT:
        shell.quit_latched = true;
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) shell.quit_latched = true;
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
          input::focus_lost(shell.focus, shell.events.keys, display::keys_down_now(shell.window));
        }
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) input::focus_gained(shell.focus);
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        ShellKeyEvent key{e.key.keysym.scancode, e.type == SDL_KEYDOWN, e.key.repeat != 0,
                          static_cast<uint32_t>(shell.events.text.size()), e.key.keysym.mod};
        input::note_key_event(shell.focus, key);
        shell.events.keys.push_back(key);
        break;
      }
      case SDL_TEXTINPUT:
        for (char32_t c : utf8_code_points(e.text.text)) shell.events.text.push_back(c);
        break;
      case SDL_DROPFILE:
        if (e.drop.file != nullptr) {
          shell.events.dropped_files.emplace_back(e.drop.file);
          SDL_free(e.drop.file);
        }
        break;
      case SDL_MOUSEMOTION:
        shell.mouse.x = static_cast<float>(e.motion.x);
        shell.mouse.y = static_cast<float>(e.motion.y);
        shell.mouse.motion_x += static_cast<float>(e.motion.xrel);
        shell.mouse.motion_y += static_cast<float>(e.motion.yrel);
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        shell.mouse.x = static_cast<float>(e.button.x);
        shell.mouse.y = static_cast<float>(e.button.y);
        shell.events.mouse_events.push_back(e);
        break;
      case SDL_MOUSEWHEEL:
        shell.mouse.wheel_x += e.wheel.preciseX;
        shell.mouse.wheel_y += e.wheel.preciseY;
        break;
      default:
        break;
    }
  }
  // Keys held through a loss of the focus and let go meanwhile are let go now, by the keyboard's own state,
  // also while the focus is still away.
  if (!shell.focus.carried.empty()) {
    input::let_go_of_released(shell.focus, shell.events.keys, display::keys_down_now(shell.window));
  }
  shell.mouse.buttons = SDL_GetMouseState(nullptr, nullptr);
  // An ending signal, another client destroying the window, or the display's loss closes the game as the
  // close button does.
  if (platform::end_requested() || display::window_vanished() || display::connection_lost()) {
    shell.quit_latched = true;
  }
  shell.events.quit_requested = shell.quit_latched;
}

void swap_window(WindowShell& shell) {
  platform::hold_for_test("present");
  // Nothing is presented on a lost connection: the software driver's presentation would never return.
  if (display::connection_lost()) return;
  SDL_GL_SwapWindow(shell.window);
}

bool quit_requested(const WindowShell& shell) { return shell.quit_latched; }

void set_cursor_grab(WindowShell& shell, bool on) { SDL_SetWindowGrab(shell.window, on ? SDL_TRUE : SDL_FALSE); }

void show_cursor(bool on) { SDL_ShowCursor(on ? SDL_ENABLE : SDL_DISABLE); }

bool key_pressed_this_frame(std::span<const ShellKeyEvent> keys, SDL_Scancode scancode) {
  for (const ShellKeyEvent& k : keys) {
    if (k.scancode == scancode && k.down && !k.repeat && !k.focus_return) return true;
  }
  return false;
}

bool chord_pressed_this_frame(std::span<const ShellKeyEvent> keys, SDL_Scancode scancode) {
  for (const ShellKeyEvent& k : keys) {
    if (k.scancode == scancode && k.down && !k.repeat && !k.focus_return && (k.modifiers & (KMOD_CTRL | KMOD_GUI)) != 0 &&
        (k.modifiers & KMOD_SHIFT) != 0) {
      return true;
    }
  }
  return false;
}

namespace {

struct X11Window {
  Display* display;
  Window window;
};

std::optional<X11Window> x11_window(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || display::connection_lost() || !SDL_GetWindowWMInfo(window, &info) ||
      info.subsystem != SDL_SYSWM_X11) {
    return std::nullopt;
  }
  return X11Window{info.info.x11.display, info.info.x11.window};
}

// A resizable window that is not fullscreen is moved and sized by asking the X server directly. SDL would
// then wait, up to a tenth of a second each time, for a window manager to carry the request out (or to
// refuse it, as tiling ones do); the fitting checks the size itself over the next frames, and the position
// is read from the server.
std::optional<X11Window> plain_x11_window(SDL_Window* window) {
  const Uint32 flags = window != nullptr ? SDL_GetWindowFlags(window) : 0;
  if ((flags & SDL_WINDOW_RESIZABLE) == 0 || (flags & SDL_WINDOW_FULLSCREEN) != 0) return std::nullopt;
  return x11_window(window);
}

}  // namespace

namespace {

// The window's size and position as the X server last told them. They are asked of the server again only
// after the window system reported a change of the window (any window event) or the player asked for one:
// each question is a round trip, which a remote display makes long.
struct KnownGeometry {
  Uint32 window = 0;  // SDL's id: a new window may take a closed one's address, never its id
  std::optional<SizeF> size;
  std::optional<PointI> position;
};
KnownGeometry known_geometry;

void forget_geometry() {
  known_geometry.size.reset();
  known_geometry.position.reset();
}

KnownGeometry& geometry_of(SDL_Window* window) {
  const Uint32 id = window != nullptr ? SDL_GetWindowID(window) : 0;
  if (known_geometry.window != id || id == 0) {
    known_geometry.window = id;
    forget_geometry();
  }
  return known_geometry;
}

// Counts the window manager's changes of the window's _NET_WM_STATE, and the window's changes of window
// manager (it is reparented when one takes it or lets it go, also by dying); the frame loop takes them.
std::atomic<unsigned> window_state_changes{0};

void note_window_state_change(const SDL_SysWMmsg* message) {
  if (message == nullptr || message->subsystem != SDL_SYSWM_X11) return;
  const XEvent& x = message->msg.x11.event;
  if (x.type == ReparentNotify) {
    window_state_changes.fetch_add(1);
    return;
  }
  if (x.type != PropertyNotify) return;
  // Atoms are the server's, the same on every connection: the name is asked once.
  static const Atom state = XInternAtom(x.xproperty.display, "_NET_WM_STATE", False);
  if (x.xproperty.atom == state) window_state_changes.fetch_add(1);
}

int SDLCALL watch_window_events(void*, SDL_Event* e) {
  if (e->type == SDL_WINDOWEVENT) forget_geometry();
  if (e->type == SDL_SYSWMEVENT) note_window_state_change(e->syswm.msg);
  return 1;
}

SizeF server_drawable_size(SDL_Window* window) {
  // The X server's size of the window: without a window manager nobody carries out a fullscreen switch,
  // yet SDL then reports the display's size as the window's.
  XWindowAttributes attributes{};
  if (std::optional<X11Window> x = x11_window(window);
      x && XGetWindowAttributes(x->display, x->window, &attributes) != 0) {
    return {static_cast<float>(attributes.width), static_cast<float>(attributes.height)};
  }
  int w = 0, h = 0;
  if (window != nullptr) SDL_GL_GetDrawableSize(window, &w, &h);
  return {static_cast<float>(w), static_cast<float>(h)};
}

PointI server_window_position(SDL_Window* window) {
  // The server's: SDL hears of a move only with the events that follow it.
  if (std::optional<X11Window> x = x11_window(window)) {
    int rx = 0, ry = 0;
    Window child = 0;
    if (XTranslateCoordinates(x->display, x->window, DefaultRootWindow(x->display), 0, 0, &rx, &ry, &child)) {
      return {rx, ry};
    }
  }
  int x = 0, y = 0;
  SDL_GetWindowPosition(window, &x, &y);
  return {x, y};
}

}  // namespace

SizeF window_drawable_size(SDL_Window* window) {
  KnownGeometry& known = geometry_of(window);
  if (!known.size) known.size = server_drawable_size(window);
  return *known.size;
}

SizeF drawable_size(const WindowShell& shell) { return window_drawable_size(shell.window); }

float display_scale_factor(const WindowShell&) { return 1.0f; }

PointI window_position(const WindowShell& shell) {
  KnownGeometry& known = geometry_of(shell.window);
  if (!known.position) known.position = server_window_position(shell.window);
  return *known.position;
}

void set_window_size(WindowShell& shell, uint32_t w, uint32_t h) {
  forget_geometry();
  const int iw = w > INT_MAX ? INT_MAX : static_cast<int>(w);
  const int ih = h > INT_MAX ? INT_MAX : static_cast<int>(h);
  if (std::optional<X11Window> x = plain_x11_window(shell.window)) {
    // The protocol carries sizes of 1 to 65535.
    XResizeWindow(x->display, x->window, static_cast<unsigned>(std::clamp(iw, 1, 65535)),
                  static_cast<unsigned>(std::clamp(ih, 1, 65535)));
    XFlush(x->display);
    return;
  }
  SDL_SetWindowSize(shell.window, iw, ih);
}

void set_window_position(WindowShell& shell, int32_t x, int32_t y) {
  forget_geometry();
  if (std::optional<X11Window> xw = plain_x11_window(shell.window)) {
    // The position is the inside of the window's frame, as SDL places it: the frame goes above and left.
    int top = 0, left = 0;
    if (SDL_GetWindowBordersSize(shell.window, &top, &left, nullptr, nullptr) != 0) top = left = 0;
    XMoveWindow(xw->display, xw->window, static_cast<int>(std::max<int64_t>(int64_t{x} - left, INT_MIN)),
                static_cast<int>(std::max<int64_t>(int64_t{y} - top, INT_MIN)));
    XFlush(xw->display);
    return;
  }
  SDL_SetWindowPosition(shell.window, x, y);
}

namespace {

// Counts the X errors met while it is installed (see trapped_x_errors).
int trapped_errors = 0;
int count_x_error(Display*, XErrorEvent*) {
  ++trapped_errors;
  return 0;
}

// Runs `requests` with the X errors they meet counted instead of handled: they may name a window of another
// client that is gone. The number of errors met.
template <typename Requests>
int trapped_x_errors(Display* display, Requests requests) {
  XSync(display, False);  // what went before meets the handler it was made under
  trapped_errors = 0;
  const XErrorHandler before = XSetErrorHandler(count_x_error);
  requests();
  XSync(display, False);
  XSetErrorHandler(before);
  return trapped_errors;
}

// The 32-bit items (atoms, windows) of a property of `window` into `items`, empty when it has none of that
// type; false when the server did not answer the question.
bool read_long_items(Display* display, Window window, const char* property, Atom type,
                     std::vector<unsigned long>& items) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  items.clear();
  // A connection that failed (a write that raised SIGPIPE, a server gone) takes no further request: Xlib
  // would build it in a buffer it no longer has. Looking notes the loss.
  if (display::connection_lost()) return false;
  const bool answered = XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 1024, False,
                                           type, &actual, &format, &count, &after, &data) == Success;
  if (answered && data != nullptr && actual == type && format == 32) {
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    items.assign(values, values + count);
  }
  if (data != nullptr) XFree(data);
  return answered;
}

std::vector<unsigned long> long_items(Display* display, Window window, const char* property, Atom type) {
  std::vector<unsigned long> items;
  read_long_items(display, window, property, type, items);
  return items;
}

}  // namespace

void set_window_fullscreen(WindowShell& shell, bool on) {
  forget_geometry();
  const std::optional<X11Window> x = x11_window(shell.window);
  if (!x) {
    SDL_SetWindowFullscreen(shell.window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    return;
  }
  // Asked of the window manager directly (EWMH): the window system would take the switch as made at once,
  // and would then drop a later one that looks to it like no change, after the window manager made a
  // switch of its own or has not carried this one out yet.
  const Atom state = XInternAtom(x->display, "_NET_WM_STATE", False);
  const Atom fullscreen = XInternAtom(x->display, "_NET_WM_STATE_FULLSCREEN", False);
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(x->display, x->window, &attributes) != 0 && attributes.map_state == IsUnmapped) {
    // A window not yet mapped says it in its own property, which the window manager reads when it maps it.
    std::vector<unsigned long> atoms = long_items(x->display, x->window, "_NET_WM_STATE", XA_ATOM);
    atoms.erase(std::remove(atoms.begin(), atoms.end(), fullscreen), atoms.end());
    if (on) atoms.push_back(fullscreen);
    XChangeProperty(x->display, x->window, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
  } else {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = x->window;
    e.xclient.message_type = state;
    e.xclient.format = 32;
    e.xclient.data.l[0] = on ? 1 : 0;  // _NET_WM_STATE_ADD, _NET_WM_STATE_REMOVE
    e.xclient.data.l[1] = static_cast<long>(fullscreen);
    e.xclient.data.l[3] = 1;  // asked by an application
    XSendEvent(x->display, DefaultRootWindow(x->display), False,
               SubstructureNotifyMask | SubstructureRedirectMask, &e);
  }
  XFlush(x->display);
}

namespace {

// The running window manager's check window (EWMH), 0 when none runs: a window manager that ended leaves its
// properties on the root, but its check window is gone with it.
unsigned long live_window_manager(Display* d) {
  const std::vector<unsigned long> check =
      long_items(d, DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  if (check.size() != 1) return 0;
  std::vector<unsigned long> own;
  if (trapped_x_errors(d, [&] { own = long_items(d, check[0], "_NET_SUPPORTING_WM_CHECK", XA_WINDOW); }) != 0 ||
      own != check) {
    return 0;
  }
  return check[0];
}

}  // namespace

bool window_fullscreen_supported(const WindowShell& shell) {
  const std::optional<X11Window> x = x11_window(shell.window);
  if (!x) return false;
  Display* d = x->display;
  if (live_window_manager(d) == 0) return false;
  const Window root = DefaultRootWindow(d);
  const std::vector<unsigned long> supported = long_items(d, root, "_NET_SUPPORTED", XA_ATOM);
  const Atom fullscreen = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
  return std::find(supported.begin(), supported.end(), fullscreen) != supported.end();
}

unsigned take_window_state_changes(const WindowShell& shell) {
  unsigned changes = window_state_changes.exchange(0);
  // A window manager that ends or comes need not tell the window anything the window system passes on, and
  // what it does tell may come before its end (it lets the window go, then exits): who manages the display
  // is looked at every so often, and a different one (or none) counts as a change of the window's state.
  static std::optional<unsigned long> manager_seen;
  static unsigned calls = 0;
  if (calls++ % kManagerLookEvery == 0) {
    if (const std::optional<X11Window> x = x11_window(shell.window)) {
      const unsigned long manager = live_window_manager(x->display);
      if (manager_seen && *manager_seen != manager) ++changes;
      manager_seen = manager;
    }
  }
  return changes;
}

std::optional<bool> window_fullscreen(const WindowShell& shell) {
  const std::optional<X11Window> x = x11_window(shell.window);
  if (!x) return std::nullopt;
  std::vector<unsigned long> atoms;
  if (!read_long_items(x->display, x->window, "_NET_WM_STATE", XA_ATOM, atoms)) return std::nullopt;
  const Atom fullscreen = XInternAtom(x->display, "_NET_WM_STATE_FULLSCREEN", False);
  // A window manager that ended leaves the state on the window (for the next one to take up), and the
  // window as it was before fullscreen: without one, it is windowed.
  return std::find(atoms.begin(), atoms.end(), fullscreen) != atoms.end() && window_fullscreen_supported(shell);
}

std::optional<X11Connection> window_x11_connection(const WindowShell& shell) {
  const std::optional<X11Window> x = x11_window(shell.window);
  if (!x) return std::nullopt;
  return X11Connection{XGetXCBConnection(x->display), static_cast<uint32_t>(DefaultRootWindow(x->display))};
}

void clear_window_black(const WindowShell& shell) {
  SizeF size = drawable_size(shell);
  glViewport(0, 0, static_cast<GLsizei>(size.w), static_cast<GLsizei>(size.h));
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
}

double shell_time() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

int window_connection_fd(const WindowShell& shell) {
  const std::optional<X11Window> x = x11_window(shell.window);
  return x ? ConnectionNumber(x->display) : -1;
}

}  // namespace quarn
