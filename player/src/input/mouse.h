// The host's mouse fold: the pointer in picture pixels, press counters and held states of the buttons, the
// wheel totals, and the cursor's grab and visibility as the cartridge asks for them.
#pragma once

#include <array>
#include <cstdint>

#include "window_shell.h"

namespace quarn::input {

// Button order of the counters and held bytes. The fifth button is never reported by this host.
enum MouseButtonIndex : uint8_t { kMouseLeft, kMouseRight, kMouseMiddle, kMouseOther, kMouseFifth };
inline constexpr size_t kMouseButtonCount = 5;

struct MouseState {
  float x = 0, y = 0;  // picture pixels, not clamped to the picture
  float wheel_x = 0, wheel_y = 0;  // running totals since start-up
  std::array<uint8_t, kMouseButtonCount> counter{};  // 7-bit, wrapping
  std::array<uint8_t, kMouseButtonCount> held{};
  uint8_t grabbed = 0;
  uint8_t cursor_shown = 1;
};

// What the window's cursor must do this frame.
struct CursorChange {
  bool change_grab = false;
  bool grab = false;
  bool change_shown = false;
  bool shown = false;
};

// Brings the cursor's grab in line with the system block's mouse_trap and its visibility in line with
// cursor_visible. Escape pressed this frame clears mouse_trap and lets a grabbed cursor go.
CursorChange follow_cursor_requests(uint8_t* memory, MouseState& mouse, bool escape_pressed);

// follow_cursor_requests, applied to the shell's window.
void update_cursor(uint8_t* memory, MouseState& mouse, bool escape_pressed, WindowShell& shell);

// Folds one frame of the shell's mouse into the state. (x, y) is the picture rectangle's origin in the
// window and (sx, sy) its size divided by the picture's, both in window units.
void map_mouse(MouseState& mouse, const ShellMouse& pointer, const ShellEvents& events, float x, float y, float sx,
               float sy);

}  // namespace quarn::input
