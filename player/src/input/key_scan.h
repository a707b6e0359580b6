// The host's keyboard fold: the window shell's key events become console key codes with a held state and a
// 7-bit press counter per code. A key's code is fixed when it goes down (Shift at that moment picks the
// shifted character) and stays held until that key comes up, whatever Shift does meanwhile.
#pragma once

#include <SDL.h>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "input/typed_text.h"
#include "qvn.h"
#include "window_shell.h"

namespace quarn::input {

inline constexpr size_t kHostKeyCount = 100;
inline constexpr size_t kKeyCodeCount = 256;

// Console key codes the host itself tests.
inline constexpr uint8_t kKeyEnter = QVN_KEY_ENTER;
inline constexpr uint8_t kKeyEscape = QVN_KEY_ESCAPE;
inline constexpr uint8_t kKeySpace = QVN_KEY_SPACE;
inline constexpr uint8_t kKeyUp = QVN_KEY_UP;
inline constexpr uint8_t kKeyDown = QVN_KEY_DOWN;
inline constexpr uint8_t kKeyLeft = QVN_KEY_LEFT;
inline constexpr uint8_t kKeyRight = QVN_KEY_RIGHT;
inline constexpr uint8_t kKeyLeftShift = QVN_KEY_LEFT_SHIFT;
inline constexpr uint8_t kKeyRightShift = QVN_KEY_RIGHT_SHIFT;

struct HostKey {
  SDL_Scancode scancode;
  uint8_t code;
};

// The keyboard table, in scan order: US key positions and their console codes.
extern const std::array<HostKey, kHostKeyCount> kHostKeys;

// The code a key with table code `code` produces when Shift is held at its press (codes from 128 up and
// letters map to themselves).
uint8_t shifted_code(uint8_t code);

struct KeyLatch {
  uint8_t active = 0;
  uint8_t code = 0;
};

struct KeyScanState {
  std::array<uint8_t, kKeyCodeCount> held{};        // by produced code; rebuilt at every scan
  std::array<uint8_t, kKeyCodeCount> pressed{};     // by produced code; since the previous tick
  std::array<uint8_t, kKeyCodeCount> suppressed{};  // by table code; set by release-all
  std::array<KeyLatch, kKeyCodeCount> latch{};      // by table code
  std::array<uint8_t, kKeyCodeCount> counter{};     // by produced code; 7-bit, wrapping
  // Whether each table key is down, followed from the shell's events (SDL sends the ups of held keys
  // when the window loses focus, so this agrees with the shell's own state).
  std::array<uint8_t, kHostKeyCount> down{};
  // The produced code of every key that went down, in the order the shell saw them (repeats not counted),
  // waiting for the key press ring.
  TextQueue presses;
  // Table keys that went down since the previous tick (cleared by write_input_registers).
  std::array<uint8_t, kHostKeyCount> pressed_keys{};
  // The key events and typed text that earlier frames left for later ones (take_frame_keys; the events'
  // text indices count in `waiting_text`), and this frame's share.
  std::vector<ShellKeyEvent> waiting;
  std::vector<char32_t> waiting_text;
  ShellEvents frame_share;
};

// This frame's share of the keys and typed text, in the order the shell saw them: what earlier frames left,
// then the frame's own, up to the next press of a key that went down since the previous tick; that press
// and everything typed from it on wait for a later frame. So each press reaches a tick of its own, and a
// switch one press asks for (F, the host's chords) is carried out before the next press of that key is
// read: two quick presses read in one long frame are still two, and the text typed with them keeps its
// place among them. Auto repeats are not presses and never wait on their own account. The share holds keys
// and text only.
const ShellEvents& take_frame_keys(KeyScanState& state, const ShellEvents& events);

// Folds one frame of key events (in the order the shell saw them) into the state.
void scan_keys(KeyScanState& state, std::span<const ShellKeyEvent> events);

// Lets go of every key now down; each stays released until the shell reports its release or a new press.
// Press counters are left as they are.
void release_all_keys(KeyScanState& state);

}  // namespace quarn::input
