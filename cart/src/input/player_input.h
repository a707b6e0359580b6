// Per-tick input of both players: one InputFrame per host update, and the latch that carries its
// presses to the first game tick that runs.
#pragma once

#include <cstdint>

namespace szorbix {

struct InputFrame {
  int32_t p1_dx;
  int32_t p1_dy;
  uint8_t p1_left;
  uint8_t p1_right;
  uint8_t p1_fire_held;
  uint8_t p1_fire_pressed;
  uint8_t start_pressed;
  uint8_t pause_pressed;
  uint8_t video_switch_pressed;
  uint8_t quit_pressed;
  uint8_t game_options_pressed;
  uint8_t any_key_pressed;
  uint8_t typed;
  uint8_t backspace_pressed;
  uint32_t music_keys;  // bit n for each music key code n pressed (MusicKey)
  int32_t bench_action;
  int32_t bench_key;
  int32_t attract_hotkey;
  int32_t answer_key;
  int32_t p2_dx;
  int32_t p2_dy;
  uint8_t p2_left;
  uint8_t p2_right;
  uint8_t p2_fire_held;
  uint8_t p2_fire_pressed;
};

struct InputLatch {
  uint8_t start;
  uint8_t pause;
  uint8_t video_switch;
  uint8_t quit;
  uint8_t game_options;
  uint8_t backspace;
  uint8_t any_key;
  uint8_t p1_fire_pressed;
  uint8_t p2_fire_pressed;
  uint32_t music_keys;
  int32_t bench_action;
  int32_t bench_key;
  uint8_t typed;
};

void sample_input_frame(InputFrame* frame, bool separate);
// One player's movement and fire; with separate false either player's bindings count.
void sample_player_input(InputFrame* frame, int player, bool separate);
void input_latch_clear(InputLatch* latch);
void input_latch_add(InputLatch* latch, const InputFrame* frame);
void input_latch_apply(InputLatch* latch, InputFrame* frame);
// Typed characters (code 32 or more) waiting for the game's ticks. A name entry takes them one at a time,
// each when it is ready for one, so a name typed quickly arrives whole; anything else takes a tick's first
// character and drops the rest.
struct TypedText {
  uint8_t chars[32];
  uint8_t count;
};
// Drains the console's typed characters into `text` (those beyond its room are dropped).
void typed_text_collect(TypedText* text);
// The character for one tick, 0 for none: one at a time only when `ready`, else the first, emptying `text`.
uint8_t typed_text_take(TypedText* text, bool one_at_a_time, bool ready);
bool input_fire_held(const InputFrame* frame);
bool input_fire_pressed(const InputFrame* frame);
// A copy of src; with swap, player one's movement and flags take player two's.
void input_from_player_two(InputFrame* dst, const InputFrame* src, bool swap);
bool controls_pressed_any();
bool ctrl_held();
bool ctrl_or_command_held();
void print_bench_keys_help();

}  // namespace szorbix
