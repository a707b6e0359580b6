#include "input/mouse.h"

#include "quarn/console_memory.h"

namespace quarn::input {

namespace {

// A scale below this (or not a number) would blow the pointer up; the smallest float step above 0 of 1.0.
constexpr float kMinScale = 1.1920929e-7f;

float usable_scale(float s) { return s >= kMinScale ? s : kMinScale; }

// The SDL buttons behind each of the first four indices; both side buttons count as "other".
constexpr uint32_t kButtonMasks[4] = {SDL_BUTTON_LMASK, SDL_BUTTON_RMASK, SDL_BUTTON_MMASK,
                                      SDL_BUTTON_X1MASK | SDL_BUTTON_X2MASK};

}  // namespace

CursorChange follow_cursor_requests(uint8_t* memory, MouseState& mouse, bool escape_pressed) {
  SystemBlock& sys = system_block(memory);
  CursorChange change;
  if (escape_pressed) {
    sys.mouse_trap = 0;
    if (mouse.grabbed) {
      change.change_grab = true;
      change.grab = false;
      mouse.grabbed = 0;
    }
  } else if ((sys.mouse_trap != 0) != (mouse.grabbed != 0)) {
    change.change_grab = true;
    change.grab = sys.mouse_trap != 0;
    mouse.grabbed = change.grab ? 1 : 0;
  }
  if ((sys.cursor_visible != 0) != (mouse.cursor_shown != 0)) {
    change.change_shown = true;
    change.shown = sys.cursor_visible != 0;
    mouse.cursor_shown = change.shown ? 1 : 0;
  }
  return change;
}

void update_cursor(uint8_t* memory, MouseState& mouse, bool escape_pressed, WindowShell& shell) {
  const CursorChange change = follow_cursor_requests(memory, mouse, escape_pressed);
  if (change.change_grab) set_cursor_grab(shell, change.grab);
  if (change.change_shown) show_cursor(change.shown);
}

void map_mouse(MouseState& mouse, const ShellMouse& pointer, const ShellEvents& events, float x, float y, float sx,
               float sy) {
  sx = usable_scale(sx);
  sy = usable_scale(sy);
  if (mouse.grabbed) {
    // A grabbed pointer may sit at the window's edge, so follow its movement rather than its place.
    mouse.x += pointer.motion_x / sx;
    mouse.y += pointer.motion_y / sy;
  } else {
    mouse.x = (pointer.x - x) / sx;
    mouse.y = (pointer.y - y) / sy;
  }

  // Every press counts, two clicks within one frame too.
  for (const SDL_Event& e : events.mouse_events) {
    if (e.type != SDL_MOUSEBUTTONDOWN || e.button.button < 1 || e.button.button > 32) continue;
    for (size_t i = 0; i < 4; ++i) {
      if (SDL_BUTTON(uint32_t{e.button.button}) & kButtonMasks[i]) {
        mouse.counter[i] = static_cast<uint8_t>((mouse.counter[i] + 1) & 0x7F);
      }
    }
  }
  for (size_t i = 0; i < 4; ++i) mouse.held[i] = (pointer.buttons & kButtonMasks[i]) != 0 ? 1 : 0;
  mouse.wheel_x += pointer.wheel_x;
  mouse.wheel_y += pointer.wheel_y;
}

}  // namespace quarn::input
