// The window shell: one SDL2 window on X11 with an OpenGL ES 2.0 context (desktop GL 2.1 as second choice),
// polled once per frame. It gathers the frame's key, text, mouse and dropped-file events for the host and
// turns the close button into a quit request.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "input/focus_keys.h"

struct xcb_connection_t;

namespace quarn {

struct WindowConf {
  std::string title;
  uint32_t width = 1280;
  uint32_t height = 720;
  bool resizable = true;
  bool high_dpi = true;
  std::string class_name;  // the X11 window class
};

struct ShellKeyEvent {
  SDL_Scancode scancode = SDL_SCANCODE_UNKNOWN;
  bool down = false;
  bool repeat = false;
  uint32_t text_index = 0;  // characters of this frame's text that came before the event
  uint16_t modifiers = 0;   // SDL's KMOD_ bits as they stood when this key went down or up
  bool focus_release = false;  // SDL's own key-up as the window lost the focus: the key may still be down
  bool focus_return = false;   // the key, held through a loss of the focus, seen down again: not a new press
};

struct ShellMouse {
  float x = 0, y = 0;      // last position in window units
  uint32_t buttons = 0;    // SDL button mask of held buttons
  float wheel_x = 0, wheel_y = 0;  // wheel movement this frame
  float motion_x = 0, motion_y = 0;  // pointer movement this frame in window units, also while grabbed
};

// What the shell gathered since the previous poll.
struct ShellEvents {
  bool quit_requested = false;
  std::vector<ShellKeyEvent> keys;
  std::vector<char32_t> text;
  std::vector<std::string> dropped_files;
  std::vector<SDL_Event> mouse_events;  // button presses and releases, in order
};

enum class GlFlavour { Gles2, Gl21 };

struct WindowShell {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  GlFlavour flavour = GlFlavour::Gles2;
  ShellEvents events;
  ShellMouse mouse;
  bool quit_latched = false;  // a quit request stays until the host acts on it
  input::FocusKeys focus;
};

// Names the class of the windows to come in the environment, where SDL reads it (unless it is named so
// already). The player calls it before it starts any thread; start_window_system does otherwise.
void set_window_class(const std::string& class_name);

// Starts the window system (SDL's video and events on X11, windows of the given class); the error text when it
// cannot. open_window_shell does this itself when it was not done before. The start reads the input method's
// compose table, which goes several times faster while the process has only one thread.
std::optional<std::string> start_window_system(const std::string& class_name);

// Opens the window and its GL context. Returns the error text when the X11 window cannot be made.
// Loads SDL's GL library, and with it the graphics driver, ahead of the window: open_window_shell then finds
// it loaded. Failing here changes nothing; the window's own load reports the error.
void preload_gl_library();
std::optional<std::string> open_window_shell(WindowShell& shell, const WindowConf& conf);
void close_window_shell(WindowShell& shell);
// The descriptor of the window's connection to the X server; -1 without one.
int window_connection_fd(const WindowShell& shell);

// Drains the window system's events into shell.events (replacing the previous frame's).
void poll_window_events(WindowShell& shell);
void swap_window(WindowShell& shell);

bool quit_requested(const WindowShell& shell);
// Confines the pointer to the window, or lets it go.
void set_cursor_grab(WindowShell& shell, bool on);
void show_cursor(bool on);
// True when the key went down among a frame's key events (auto-repeat does not count).
bool key_pressed_this_frame(std::span<const ShellKeyEvent> keys, SDL_Scancode scancode);
// True when the key went down among a frame's key events with Control or Super and Shift held at that
// press: the modifiers come with the press, so a chord typed whole during a long frame (press and release
// before the frame looks) still counts.
bool chord_pressed_this_frame(std::span<const ShellKeyEvent> keys, SDL_Scancode scancode);

struct SizeF {
  float w = 0, h = 0;
};
// Desktop coordinates: a window may sit partly off the left or top edge, or on a monitor left of or above
// the primary one.
struct PointI {
  int32_t x = 0, y = 0;
};

SizeF drawable_size(const WindowShell& shell);  // device pixels
// The same for any window, the current GL context's for instance.
SizeF window_drawable_size(SDL_Window* window);
float display_scale_factor(const WindowShell& shell);  // device pixels per window unit; 1 on X11
PointI window_position(const WindowShell& shell);
void set_window_size(WindowShell& shell, uint32_t w, uint32_t h);
void set_window_position(WindowShell& shell, int32_t x, int32_t y);
// Asks the window manager to make the window fullscreen, or to leave fullscreen. The switch is the window
// manager's to carry out, when it will; the window system's own idea of the window stays the windowed one.
void set_window_fullscreen(WindowShell& shell, bool on);
// Whether the window manager made the window fullscreen (its _NET_WM_STATE says so); nothing when the X
// server cannot be asked. Without a window manager (none yet, or the one that made it fullscreen ended) the
// window is windowed: false.
std::optional<bool> window_fullscreen(const WindowShell& shell);
// Whether a window manager runs that says it carries fullscreen out (EWMH: a live supporting window, and
// _NET_WM_STATE_FULLSCREEN among what it supports).
bool window_fullscreen_supported(const WindowShell& shell);
// How often the window's _NET_WM_STATE changed (the window manager carried out a switch, or made one of its
// own), or the window was taken up or let go by a window manager, or the window manager ended or another
// came, since the last call. Called every frame: every kManagerLookEvery calls it asks who manages the
// display (nothing reaches the window when a window manager ends, or not after what it tells the window).
inline constexpr unsigned kManagerLookEvery = 30;
unsigned take_window_state_changes(const WindowShell& shell);
void clear_window_black(const WindowShell& shell);

// The window's own connection to the X server (as XCB sees it) and its screen's root window, for the
// questions the player asks the server about the desktop; nothing without a window or once the connection
// is lost. Main thread only, like every use of the window's connection.
struct X11Connection {
  xcb_connection_t* connection = nullptr;
  uint32_t root = 0;
};
std::optional<X11Connection> window_x11_connection(const WindowShell& shell);

// Seconds on a monotonic clock.
double shell_time();

}  // namespace quarn
