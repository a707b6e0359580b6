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
  // On a screen that takes presses in order: none of the player's directions and FIRE is held down, so what
  // the movement and FIRE above show is the press the tick took, alone.
  uint8_t p1_released;
  uint8_t p2_released;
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
// (a delay, a step it paces), it says so, and what was pressed on it waits for the tick in which it looks or
// is let go, as the delay's row says. The screens with a wait that keeps take their presses from the press
// queue below, one a tick in the order made, each read as held in the tick that takes it; each counts once.
struct PressQueue;
// What the let-go waits of an update let go of: the presses of each player (DirectionBits, and FIRE), which
// read as held no more in that update's later ticks, though the update's frame has them down.
struct LetGo {
  uint8_t moves[2];
  uint8_t fire[2];
};
// After a game tick that took `applied` (the latch as it was before `input_latch_apply`) and `command` (what
// `press_queue_take` gave it, for the half of player `reader` of a screen that takes presses in order, -1 on
// any other): the command goes back to the front of the press queue when its screen keeps it, unless another
// screen came on show, which lets go of every press of a screen left in the queue. What the tick's let-go
// waits let go of joins `let_go`.
void input_keep_waiting(PressQueue* presses, const InputLatch* applied, uint8_t command, int reader,
                        bool screen_changed, LetGo* let_go);
// The update's frame less what `let_go` holds.
void input_let_go(InputFrame* frame, const LetGo* let_go);
// The presses of the keys that toggle or confirm, in the order made: the music keys (by their codes, 1 to 9),
// PAUSE, QUIT and the quit prompt's Y and N; while a screen that takes presses in order is on show also its
// own presses, the moves and FIRE of the player it reads and, on the title, START and PAL / NTSC. A frame may
// hold several of them, the same key twice too: each acts, in order, in the game's ticks. A tick takes the
// presses at the front up to its second command (any of them but a music key), which waits for the next
// tick, so "P, P" pauses and unpauses, "Esc, Y" opens the quit prompt and answers it, and a screen acts on
// one press a tick.
enum OrderedPress : uint8_t {
  kPressPause = 16,
  kPressQuit = 17,
  kPressYes = 18,
  kPressNo = 19,
  kPressLeft = 20,  // a screen's own presses, from here on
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
// Drains the console's key press ring into the queue; then every press of PAUSE and QUIT (and, on a screen
// that takes presses in order, of its own presses) by a mouse button or a pad (which have no ring) joins it.
// Called once per update; `separate` as for `sample_input_frame`; `reader` the player whose presses the screen
// on show takes in order (the half of the frame it reads), -1 when it takes none so.
void press_queue_collect(PressQueue* presses, bool separate, int reader);
// One tick's share of the queue into the frame's music keys, PAUSE, QUIT and answer key; returns the command
// taken (0 for none).
uint8_t press_queue_take(PressQueue* presses, InputFrame* frame);
// The tick of a screen that takes presses in order, reading player `reader`'s half: what is held comes from
// `fresh` (the update's own frame) unless its press still waits in the queue; what is pressed is the one
// press of the screen the tick took from the queue (`command`), read as held, and with it nothing else held.
void screen_takes_input(InputFrame* frame, const InputFrame* fresh, const PressQueue* presses, uint8_t command,
                        int reader);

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
