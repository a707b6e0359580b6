// Per-tick input of both players: one InputFrame per host update, and the latch that carries its
// presses to the first game tick that runs.
#pragma once

#include <cstdint>

#include "input_screens.h"

namespace szorbix {

// The music keys of one tick, in the order pressed: as many as the console's key press ring holds, so a
// tick can take every one of a frame's (more wait for the next tick).
inline constexpr int kMusicKeysPerTick = 255;
struct MusicKeys {
  uint8_t codes[kMusicKeysPerTick];  // music key codes (MusicKey)
  uint8_t count;
};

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
  MusicKeys music_keys;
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
  // The directions each player pressed (DirectionBits), beside the held ones the movement above is made of.
  uint8_t p1_moves_pressed;
  uint8_t p2_moves_pressed;
};

enum DirectionBits : uint8_t { kDirectionLeft = 1, kDirectionRight = 2, kDirectionUp = 4, kDirectionDown = 8 };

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
  MusicKeys music_keys;
  int32_t bench_action;
  int32_t bench_key;
  uint8_t typed;
  uint8_t p1_moves_pressed;
  uint8_t p2_moves_pressed;
};

void sample_input_frame(InputFrame* frame, bool separate);
// One player's movement and fire; with separate false either player's bindings count.
void sample_player_input(InputFrame* frame, int player, bool separate);
void input_latch_clear(InputLatch* latch);
void input_latch_add(InputLatch* latch, const InputFrame* frame);
// Writes the latched presses over the frame's and empties the latch. A direction or FIRE pressed reads as held
// in the tick that takes it, so a tap between two ticks acts as a short hold does.
void input_latch_apply(InputLatch* latch, InputFrame* frame);

// A screen waits in one of its delays (`screen_waits`, input_screens.h): in a tick in which it does not look
// (a delay, a step it paces), it says so, and what was pressed on it waits for the tick in which it looks, the
// moves and FIRE read as held, or is let go, as the delay's row says. Each press counts once.
struct PressQueue;
// After a game tick that took `applied` (the latch as it was before `input_latch_apply`) and `command` (what
// `press_queue_take` gave it): the presses its screen keeps go back, into the latch or to the front of the
// press queue, unless another screen came on show; then the title's presses left in the queue are let go.
void input_keep_waiting(InputLatch* latch, const InputLatch* applied, PressQueue* presses, uint8_t command,
                        bool screen_changed);
// The presses of the keys that toggle or confirm, in the order made: the music keys (by their codes, 1 to 9),
// PAUSE, QUIT and the quit prompt's Y and N; while the title is on show also its own presses, the moves and
// FIRE of the player it reads, START and PAL / NTSC. A frame may hold several of them, the same key twice
// too: each acts, in order, in the game's ticks. A tick takes the presses at the front up to its second
// command (any of them but a music key), which waits for the next tick, so "P, P" pauses and unpauses, "Esc,
// Y" opens the quit prompt and answers it, and the title acts on one press a tick.
enum OrderedPress : uint8_t {
  kPressPause = 16,
  kPressQuit = 17,
  kPressYes = 18,
  kPressNo = 19,
  kPressLeft = 20,  // the title's presses, from here on
  kPressRight = 21,
  kPressUp = 22,
  kPressDown = 23,
  kPressFire = 24,
  kPressStart = 25,
  kPressVideoSwitch = 26,
};
struct PressQueue {
  uint8_t codes[1024];
  uint16_t count;
};
// Drains the console's key press ring into the queue; then every press of PAUSE and QUIT (and, on the title,
// of its own presses) by a mouse button or a pad (which have no ring) joins it. Called once per update;
// `separate` as for `sample_input_frame`.
void press_queue_collect(PressQueue* presses, bool separate);
// One tick's share of the queue into the frame's music keys, PAUSE, QUIT and answer key; returns the command
// taken (0 for none).
uint8_t press_queue_take(PressQueue* presses, InputFrame* frame);
// The title's tick: what is held comes from `fresh` (the update's own frame); what is pressed is the one press
// of the title the tick took from the queue (`command`), read as held, and with it nothing else held.
void title_takes_input(InputFrame* frame, const InputFrame* fresh, uint8_t command);

// Typed text waiting for the game's ticks, in the order typed: characters of code 32 or more, Backspace (8)
// and Enter (10). While a name is entered its player's stick moves, FIRE and START presses join it as the
// codes below, so the entry takes every key in the order it came. A name entry takes one key a tick, each
// when it is ready for one (Enter and Backspace wait their turn behind the letters); anything else takes a
// tick's first character of code 32 or more and drops the rest.
enum NameKey : uint8_t {
  kNameKeyUp = 1,
  kNameKeyDown = 2,
  kNameKeyLeft = 3,
  kNameKeyRight = 4,
  kNameKeyFire = 5,
  kNameKeyStart = 6,
  kNameKeyBackspace = 8,
  kNameKeyEnter = 10,
};
struct TypedText {
  uint8_t chars[64];
  uint8_t count;
  int8_t last_dx, last_dy;  // the entering player's stick at the previous update
};
// Drains the console's typed text into `text` (what is beyond its room is dropped). A character whose key
// is held into the screen on show (an auto-repeat of a key pressed for another screen) is not its own.
void typed_text_collect(TypedText* text);
// Moves the entering player's new stick direction and the FIRE and START presses of this update's frame
// into the stream (the frame keeps none of them, nor Backspace's press).
void typed_text_add_moves(TypedText* text, InputFrame* frame, int player);
// The key for one tick, 0 for none: one at a time only when `ready` (with nothing waiting, `held_move`
// repeats the held stick), else the first character, emptying `text`.
uint8_t typed_text_take(TypedText* text, bool one_at_a_time, bool ready, uint8_t held_move = 0);
// The move of the player's stick in the frame, as a NameKey (0 when it is at rest).
uint8_t stick_move(const InputFrame* frame, int player);
bool input_fire_held(const InputFrame* frame);
bool input_fire_pressed(const InputFrame* frame);
// A copy of src; with swap, player one's movement and flags take player two's.
void input_from_player_two(InputFrame* dst, const InputFrame* src, bool swap);
bool controls_pressed_any();
bool ctrl_held();
bool ctrl_or_command_held();
void print_bench_keys_help();

}  // namespace szorbix
