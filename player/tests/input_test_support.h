// A fake window shell for the host's input fold: tests script a frame's key, text and mouse events as the
// SDL shell would report them, then run the frame's input steps and the ticks' register writes into a real
// console-memory block.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "input/gamepad_state.h"
#include "input/input_registers.h"
#include "input/key_scan.h"
#include "input/mouse.h"
#include "input/typed_text.h"
#include "quarn/console_memory_block.h"

#include "input/focus_keys.h"
#include "window_shell.h"

namespace quarn::input::test {

struct FakeShell {
  ShellEvents events;
  ShellMouse mouse;
  FocusKeys focus;

  void key(SDL_Scancode scancode, bool down, bool repeat = false) {
    ShellKeyEvent e{scancode, down, repeat, static_cast<uint32_t>(events.text.size())};
    note_key_event(focus, e);
    events.keys.push_back(e);
  }
  // The window loses the keyboard focus: SDL lets go of the keys it holds, then says so; the keyboard holds
  // them still.
  void lose_focus(const std::vector<SDL_Scancode>& held) {
    for (SDL_Scancode s : held) events.keys.push_back({s, false, false, static_cast<uint32_t>(events.text.size())});
    focus_lost(focus, events.keys, [held](SDL_Scancode s) { return std::find(held.begin(), held.end(), s) != held.end(); });
  }
  // The focus goes right after the user let go of keys (their key-ups come last): the keyboard holds none.
  void lose_focus_after_release() {
    focus_lost(focus, events.keys, [](SDL_Scancode) { return false; });
  }
  // The end of a poll, the focus away or back: `down` is the keyboard's own state, looked at then.
  void end_poll(const std::function<bool(SDL_Scancode)>& down) { let_go_of_released(focus, events.keys, down); }
  // The focus comes back; `down` is the keyboard's own state, looked at after the poll.
  void gain_focus(const std::function<bool(SDL_Scancode)>& down) {
    focus_gained(focus);
    end_poll(down);
  }
  void press(SDL_Scancode s) { key(s, true); }
  void release(SDL_Scancode s) { key(s, false); }
  void tap(SDL_Scancode s) {
    press(s);
    release(s);
  }
  void type(const std::u32string& text) { events.text.insert(events.text.end(), text.begin(), text.end()); }

  void mouse_button(uint8_t button, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = button;
    events.mouse_events.push_back(e);
    if (down) mouse.buttons |= SDL_BUTTON(button);
    else mouse.buttons &= ~SDL_BUTTON(button);
  }
  void move_to(float x, float y) {
    mouse.motion_x += x - mouse.x;
    mouse.motion_y += y - mouse.y;
    mouse.x = x;
    mouse.y = y;
  }

  // What the shell clears at the start of each poll.
  void next_frame() {
    events = ShellEvents{};
    mouse.wheel_x = mouse.wheel_y = 0;
    mouse.motion_x = mouse.motion_y = 0;
  }
};

// The host's input state and a console-memory block, stepped frame by frame as the frame loop does.
struct InputRig {
  ConsoleMemoryBlock block = allocate_console_memory();
  uint8_t* memory = block.get();
  KeyScanState keys;
  MouseState mouse;
  TextQueue text;
  GamepadState pads;
  FakeShell shell;
  // The picture rectangle's origin and scale for map_mouse.
  float rect_x = 0, rect_y = 0, scale_x = 1, scale_y = 1;

  // Folds the shell's frame and then runs `ticks` register writes; the shell starts a new frame.
  CursorChange frame(int ticks = 1) {
    const ShellEvents& taken = take_frame_keys(keys, shell.events);
    scan_keys(keys, taken.keys);
    append_typed_text(text, taken);
    const CursorChange change =
        follow_cursor_requests(memory, mouse, key_pressed_this_frame(taken.keys, SDL_SCANCODE_ESCAPE));
    map_mouse(mouse, shell.mouse, shell.events, rect_x, rect_y, scale_x, scale_y);
    for (int i = 0; i < ticks; ++i) write_input_registers({mouse, keys, pads, text}, memory);
    shell.next_frame();
    return change;
  }

  uint8_t key_register(uint32_t code) const { return memory[QUARN_KEY_REGISTERS_OFFSET + code]; }
  bool key_held(uint32_t code) const { return key_register(code) & 1; }
  uint32_t key_counter(uint32_t code) const { return key_register(code) >> 1; }
  uint8_t simple(uint32_t offset) const { return memory[QUARN_SIMPLE_INPUT_OFFSET + offset]; }
  uint8_t mouse_register(uint32_t offset) const { return memory[QUARN_MOUSE_REGISTERS_OFFSET + offset]; }
  float f32_at(uint32_t offset) const {
    float v;
    memcpy(&v, memory + offset, sizeof v);
    return v;
  }
  uint8_t text_head() const { return memory[QUARN_TEXT_RING_OFFSET + QUARN_TEXT_RING_HEAD]; }
  uint8_t ring(uint32_t i) const { return memory[QUARN_TEXT_RING_OFFSET + QUARN_TEXT_RING_BYTES + i]; }
};

}  // namespace quarn::input::test
