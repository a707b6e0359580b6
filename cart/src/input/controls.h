// The game's fourteen actions, their key, mouse and pad bindings for two players, and their file
// "SZORBIX.CONTROLS".
#pragma once

#include <cstdint>

#include "game_files.h"
#include "input_screens.h"
#include "qvn.h"

namespace szorbix {

enum GameAction : int {
  kActionLeft = 0,
  kActionRight,
  kActionUp,
  kActionDown,
  kActionStart,
  kActionFire,
  kActionPause,
  kActionQuit,
  kActionPalNtsc,
  kActionControls,
  kActionGameOptions,
  kActionFrameRate,
  kActionFullscreen,
  kActionScreenSize,
};
inline constexpr int kGameActionCount = 14;
inline constexpr int kAnyPlayer = -1;
inline constexpr int kPadInputCount = 24;
inline constexpr int kPadSlots = 4;
inline constexpr int kPadLayoutSlots = 8;
inline constexpr int kUnboundAction = 14;
inline constexpr int kControlsFileSize = 357;

void controls_init();
void poll_controls();
bool action_held(int player, int action);
bool action_pressed(int player, int action);
int action_pad(int action);
void suppress_held_actions();
// The presses of the action by mouse buttons and pads in this update that the screen on show owns, each
// press one (two clicks between two ticks count two), by either player or by `player` alone; keys come in
// the order pressed through their ring.
int action_presses_off_keys(int action, int player = kAnyPlayer);
// Whether the held or pressed key belongs to the screen on show (input_screens.h).
bool key_owned(uint32_t key);
// Whether the key went down before the screen on show opened and has not gone down since. What it types
// (its auto-repeats) is not for this screen, also when read in the frame that lets it go.
bool key_held_into_screen(uint32_t key);
// The one rule for every key the game reads: held or pressed, and the screen on show's (and not a key that
// only types while a name is typed).
bool key_down(uint32_t key);
bool key_went_down(uint32_t key);
// Any key pressed for the screen on show (the Super keys never count).
bool key_any_went_down();
// Whether a key binding of either player (or of `player` alone) gives the action (and the key acts: see
// `set_typing`).
bool key_bound_to(uint32_t key, int action, int player = kAnyPlayer);
// While a name is typed (`set_typing(true)`), keys that type a character are typing only: their bindings,
// the music keys and the hot keys do not act. Enter and Backspace reach the name through the typed text,
// in their place among the letters. Arrow keys, the mouse and pads still act.
void set_typing(bool on);
bool typing();
// Whether the key puts a byte in the typed text: the printable keys, the keypad's, Enter and Backspace.
bool key_types_character(uint32_t key);

const char* action_name(int n);
bool action_player_one_only(int n);
int action_display_order(int pos);
bool action_allowed(int player, int action);
uint32_t action_mask(int action);
const char* pad_action_label(int action);
void binding_text(int action, char* buf);

InputBinding get_binding(int player, int action, int slot);
// 0 changed, 1 unchanged, 2 invalid, 3 refused (the last key of CONTROLS).
int set_binding(int player, int action, int slot, InputBinding binding);
void reset_player_bindings(int player);

int pad_player(int pad);
void set_pad_player(int pad, int player);
bool pad_input_held(int pad, int input);
bool pad_input_pressed(int pad, int input);
int pad_layout_entry(int pad, int input);
int shipped_layout_entry(int input);
const uint8_t* effective_pad_layout(int pad);
bool pad_has_own_layout(int pad);
int set_pad_layout_entry(int pad, int input, int action);
int set_pad_layout(int pad, const uint8_t actions[kPadInputCount]);
void reset_pad_layout(int pad);

const char* pad_input_name(int input);
bool pad_input_is_button(int input);
int pad_input_index(int input);
bool pad_input_down(int pad, int input);
InputBinding pad_input_binding(int input);
int pad_input_of_binding(InputBinding binding);

bool load_controls_file();
bool save_controls_file();
bool import_console_bindings();
bool import_console_pad_layout(int pad);
// Whether the bindings came from the runtime's bindings file at this start.
bool controls_imported();

void print_controls_help();

}  // namespace szorbix
