/*
 * Turns the console's keys, pads and mouse into per-tick InputFrames for two players, and prints
 * the controls help. Each host update samples a frame, ORs its one-shot presses into an
 * InputLatch, and input_latch_apply gives them to the first game tick, where a press also reads as
 * held. Presses that must act in order (music keys, PAUSE, QUIT, Y/N and a screen's own moves,
 * FIRE, START, PAL/NTSC) go into a PressQueue through press_queue_collect and leave it one command
 * a tick through press_queue_take. Screens report their delays through screen_waits into two
 * file-level masks, which input_keep_waiting reads and resets to requeue a kept command or record
 * let-go presses for input_let_go. Typed characters and stick moves reach name entry through a
 * TypedText stream.
 */
#include "player_input.h"

#include <cstdio>
#include <cstring>

#include "controls.h"
#include "house_settings.h"
#include "motion_script.h"
#include "qvn.h"
#include "title_menu.h"

namespace szorbix {
namespace {

// The console's function keys, F1 as 1.
constexpr uint32_t fkey(int n) { return QVN_KEY_F1 - 1u + uint32_t(n); }

// Pairs a console key with the code it stands for; tables of these are scanned front to back, so
// when several keys match, the earlier row decides.
struct KeyCodeRow {
  uint32_t key;
  int32_t code;
};

// Every music key press counts, in the order pressed; the game's music switches act on each code.
constexpr KeyCodeRow kMusicKeys[] = {
    {fkey(6), 1}, {fkey(7), 2}, {fkey(8), 3}, {fkey(9), 4}, {QVN_KEY_E, 5}, {fkey(10), 6},
    {QVN_KEY_KP_ADD, 7}, {'+', 7}, {QVN_KEY_EQUALS, 7}, {QVN_KEY_MINUS, 8}, {QVN_KEY_KP_SUBTRACT, 8},
    {QVN_KEY_KP_MULTIPLY, 9}, {'*', 9},
};

// Held attract-page keys as the Amiga raw key codes the title logic was written against.
constexpr KeyCodeRow kAttractHotkeys[] = {
    {fkey(1), 80}, {fkey(2), 81}, {fkey(3), 82}, {fkey(4), 83}, {fkey(5), 84},
    {QVN_KEY_J, 38}, {QVN_KEY_1, 1}, {QVN_KEY_2, 2}, {QVN_KEY_3, 3}, {QVN_KEY_H, 37}, {QVN_KEY_I, 23},
    {QVN_KEY_B, 53}, {QVN_KEY_C, 51}, {QVN_KEY_M, 55}, {QVN_KEY_A, 32},
};

// Read only while Ctrl is held on the workstation; the codes end up in frame->bench_key.
constexpr KeyCodeRow kBenchKeys[] = {{QVN_KEY_O, 80}, {QVN_KEY_T, 81}, {QVN_KEY_B, 82}};

// A key that types a character does nothing else while the player types.
bool key_acts(uint32_t key) { return !typing() || !key_types_character(key); }

// Returns the code of the first row, in table order, whose key went down this update, 0 when none
// did. If O and T both go down, O's row comes first and 80 is returned.
int32_t first_pressed(const KeyCodeRow* rows, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (key_went_down(rows[i].key)) return rows[i].code;
  }
  return 0;
}

// J counts only when the house edition setting passes edition_not_preservation, and F4 only while
// the enhanced menu is active; every other hotkey always counts.
bool hotkey_allowed(uint32_t key) {
  if (key == QVN_KEY_J) return edition_not_preservation(house_get(kHouseEdition));
  if (key == fkey(4)) return enhanced_menu_active();
  return true;
}

// Uses key_down, the held state, so a page stays up for as long as its key is held. The first
// allowed row wins: with F1 and 1 both held the result is 80.
int32_t attract_hotkey() {
  for (const KeyCodeRow& row : kAttractHotkeys) {
    if (hotkey_allowed(row.key) && key_down(row.key)) return row.code;
  }
  return 0;
}

// kAnyPlayer lets a binding of either player count.
bool pressed_by_either(int action) { return action_pressed(kAnyPlayer, action); }

// A name for the console help, cut to what the screen shows.
struct BindingLabel {
  char text[24];
};
// Returned by value, so each call inside one printf argument list has its own buffer and several
// labels can be printed together.
BindingLabel label(int action) {
  BindingLabel l{};
  binding_text(action, l.text);
  return l;
}

}  // namespace

// Either Control key counts.
bool ctrl_held() { return qvn_key_held(QVN_KEY_LEFT_CONTROL) || qvn_key_held(QVN_KEY_RIGHT_CONTROL); }
// The command modifier counts as Ctrl here.
bool ctrl_or_command_held() { return ctrl_held() || qvn_key_command_held(); }
bool controls_pressed_any() { return pressed_by_either(kActionControls); }

namespace {

// One player's movement from the directions held (DirectionBits).
void set_moves(InputFrame* frame, int player, uint8_t moves) {
  // Builds one player's dx/dy and left/right flags from a DirectionBits mask.
  const bool l = moves & kDirectionLeft, r = moves & kDirectionRight;
  const bool u = moves & kDirectionUp, d = moves & kDirectionDown;
  // Horizontal movement wins over vertical, and LEFT over RIGHT.
  const int32_t dx = (l || r) ? (l ? -1 : 1) : 0;
  // With Left|Up held the result is dx -1, dy 0; with Left|Right it is dx -1, and the right flag
  // below stays 0.
  const int32_t dy = (l || r) ? 0 : (u ? -1 : (d ? 1 : 0));
  const bool second = player == 1;
  (second ? frame->p2_dx : frame->p1_dx) = dx;
  (second ? frame->p2_dy : frame->p1_dy) = dy;
  (second ? frame->p2_left : frame->p1_left) = l;
  (second ? frame->p2_right : frame->p1_right) = r && !l;
}

// The directions a frame holds for one player, as far as its movement shows them.
uint8_t held_moves(const InputFrame* frame, int player) {
  // Works the mask back out of the movement fields; a vertical bit survives only when no
  // horizontal one was held, so Left|Up passed through set_moves returns as Left.
  const bool second = player == 1;
  const int32_t dy = second ? frame->p2_dy : frame->p1_dy;
  return uint8_t(((second ? frame->p2_left : frame->p1_left) ? kDirectionLeft : 0) |
                 ((second ? frame->p2_right : frame->p1_right) ? kDirectionRight : 0) |
                 (dy < 0 ? kDirectionUp : 0) | (dy > 0 ? kDirectionDown : 0));
}

// `of` is action_held or action_pressed; the mask gets one bit for each direction action that is
// true for `source`.
uint8_t moves_of(int source, bool (*of)(int, int)) {
  return uint8_t((of(source, kActionLeft) ? kDirectionLeft : 0) | (of(source, kActionRight) ? kDirectionRight : 0) |
                 (of(source, kActionUp) ? kDirectionUp : 0) | (of(source, kActionDown) ? kDirectionDown : 0));
}

// A press reads as held in the tick that takes it.
void hold_presses(InputFrame* frame, int player) {
  // A pressed direction replaces the movement only when the player is not already moving, so a
  // held direction beats a tapped one.
  const bool second = player == 1;
  const uint8_t pressed = second ? frame->p2_moves_pressed : frame->p1_moves_pressed;
  const bool moving = (second ? frame->p2_dx | frame->p2_dy : frame->p1_dx | frame->p1_dy) != 0;
  if (pressed != 0 && !moving) set_moves(frame, player, pressed);
  uint8_t& fire_held = second ? frame->p2_fire_held : frame->p1_fire_held;
  // Fire pressed is also marked held; nothing here clears a held fire that is already set.
  if (second ? frame->p2_fire_pressed : frame->p1_fire_pressed) fire_held = 1;
}

// What the screen on show keeps and lets go of in this tick (InputKinds).
uint8_t g_input_waits;
// Bits of the InputKinds a delay lets go of, kept and reset the same way.
uint8_t g_input_lets_go;

}  // namespace

// With separate each half reads only its own player's bindings; otherwise both halves read the
// bindings of either player and end up the same.
void sample_player_input(InputFrame* frame, int player, bool separate) {
  const int source = separate ? player : kAnyPlayer;
  set_moves(frame, player, moves_of(source, action_held));
  const bool second = player == 1;
  (second ? frame->p2_fire_held : frame->p1_fire_held) = action_held(source, kActionFire);
  (second ? frame->p2_fire_pressed : frame->p1_fire_pressed) = action_pressed(source, kActionFire);
  (second ? frame->p2_moves_pressed : frame->p1_moves_pressed) = moves_of(source, action_pressed);
}

void sample_input_frame(InputFrame* frame, bool separate) {
  *frame = InputFrame{};
  sample_player_input(frame, 0, separate);
  sample_player_input(frame, 1, separate);
  const bool ctrl = ctrl_held();
  frame->start_pressed = pressed_by_either(kActionStart);
  frame->pause_pressed = pressed_by_either(kActionPause);
  frame->quit_pressed = pressed_by_either(kActionQuit);
  frame->video_switch_pressed =
      pressed_by_either(kActionPalNtsc) || (qvn_sys_is_workstation() && ctrl && key_went_down(QVN_KEY_V));
  // Ignored while Ctrl or command is held, so a shortcut that includes the options key does not
  // open OPTIONS.
  frame->game_options_pressed = pressed_by_either(kActionGameOptions) && !ctrl_or_command_held();
  frame->any_key_pressed = key_any_went_down();
  frame->backspace_pressed = key_went_down(QVN_KEY_BACKSPACE);
  frame->bench_action = bench_key();
  // B appears both here and among the attract hotkeys; Ctrl decides which table reads it.
  if (qvn_sys_is_workstation() && ctrl) frame->bench_key = first_pressed(kBenchKeys, std::size(kBenchKeys));
  // Without Ctrl come the attract hotkeys and the Y/N answer, with Y winning when both are held.
  if (!ctrl) {
    frame->attract_hotkey = attract_hotkey();
    frame->answer_key = key_down(QVN_KEY_Y) ? 21 : (key_down(QVN_KEY_N) ? 54 : 0);
  }
}

// Value-initialises the latch, so every flag, count and code goes to 0.
void input_latch_clear(InputLatch* latch) { *latch = InputLatch{}; }

// Called once per update between ticks. The flags and direction masks are ORed, so a press from
// any update since the last apply survives until a tick takes it.
void input_latch_add(InputLatch* latch, const InputFrame* frame) {
  latch->start |= frame->start_pressed;
  latch->pause |= frame->pause_pressed;
  latch->video_switch |= frame->video_switch_pressed;
  latch->quit |= frame->quit_pressed;
  latch->game_options |= frame->game_options_pressed;
  latch->backspace |= frame->backspace_pressed;
  latch->any_key |= frame->any_key_pressed;
  latch->p1_fire_pressed |= frame->p1_fire_pressed;
  latch->p2_fire_pressed |= frame->p2_fire_pressed;
  latch->p1_moves_pressed |= frame->p1_moves_pressed;
  latch->p2_moves_pressed |= frame->p2_moves_pressed;
  // Music keys are appended in order and capped at kMusicKeysPerTick; any beyond that are dropped.
  for (int i = 0; i < frame->music_keys.count && latch->music_keys.count < kMusicKeysPerTick; ++i) {
    latch->music_keys.codes[latch->music_keys.count++] = frame->music_keys.codes[i];
  }
  // bench_action and bench_key keep the latest nonzero value, while typed keeps the first nonzero
  // one.
  if (frame->bench_action) latch->bench_action = frame->bench_action;
  if (frame->bench_key) latch->bench_key = frame->bench_key;
  if (!latch->typed) latch->typed = frame->typed;
}

// Only the pressed fields are overwritten; the frame's held movement from sampling stays as it is.
void input_latch_apply(InputLatch* latch, InputFrame* frame) {
  frame->start_pressed = latch->start;
  frame->pause_pressed = latch->pause;
  frame->video_switch_pressed = latch->video_switch;
  frame->quit_pressed = latch->quit;
  frame->game_options_pressed = latch->game_options;
  frame->backspace_pressed = latch->backspace;
  frame->any_key_pressed = latch->any_key;
  frame->p1_fire_pressed = latch->p1_fire_pressed;
  frame->p2_fire_pressed = latch->p2_fire_pressed;
  frame->music_keys = latch->music_keys;
  frame->bench_action = latch->bench_action;
  frame->bench_key = latch->bench_key;
  frame->typed = latch->typed;
  frame->p1_moves_pressed = latch->p1_moves_pressed;
  frame->p2_moves_pressed = latch->p2_moves_pressed;
  // Must follow the copy of the moves_pressed and fire_pressed fields, which hold_presses reads.
  hold_presses(frame, 0);
  hold_presses(frame, 1);
  input_latch_clear(latch);
  g_input_waits = g_input_lets_go = 0;  // the tick that takes them says anew what its screen waits for
}

// Looks up the delay's row: a kKept rule adds its presses to the waits, any other rule adds them
// to the let-go mask. Several calls in one tick accumulate.
void screen_waits(Delay delay) {
  const DelayRow& row = kDelays[int(delay)];
  (row.rule == InWait::kKept ? g_input_waits : g_input_lets_go) |= row.presses;
}

namespace {

// Codes from kPressLeft (20) up belong to a screen.
bool is_screen_press(uint8_t code) { return code >= kPressLeft; }

// Indexed by code - kPressLeft, so its order must follow kPressLeft..kPressDown: kPressUp (22)
// gives index 2, kDirectionUp.
constexpr uint8_t kMoveOf[] = {kDirectionLeft, kDirectionRight, kDirectionUp, kDirectionDown};

// The kind of a command of the press queue (InputKinds), 0 for those no screen keeps.
uint8_t command_kind(uint8_t code) {
  switch (code) {
    case kPressQuit: return kInputQuit;
    case kPressLeft:
    case kPressRight:
    case kPressUp:
    case kPressDown: return kInputMoves;
    case kPressFire: return kInputFire;
    case kPressStart: return kInputStart;
    case kPressVideoSwitch: return kInputVideoSwitch;
    default: return 0;
  }
}

// The direction of a move command (DirectionBits), 0 for any other.
uint8_t command_move(uint8_t code) { return command_kind(code) == kInputMoves ? kMoveOf[code - kPressLeft] : 0; }

// Compacts the queue in place, keeping the remaining codes in their order.
void drop_screen_presses(PressQueue* presses) {
  uint16_t kept = 0;
  for (uint16_t i = 0; i < presses->count; ++i) {
    if (!is_screen_press(presses->codes[i])) presses->codes[kept++] = presses->codes[i];
  }
  presses->count = kept;
}

}  // namespace

void input_keep_waiting(PressQueue* presses, const InputLatch* applied, uint8_t command, int reader,
                        bool screen_changed, LetGo* let_go) {
  // A press a delay lets go of is gone, whatever another wait of the same tick keeps.
  const uint8_t lets_go = g_input_lets_go;
  // A changed screen keeps nothing. Otherwise let-go bits are masked out: waits Fire|Moves with
  // lets_go Fire leaves Moves.
  const uint8_t waits = screen_changed ? 0 : uint8_t(g_input_waits & ~lets_go);
  // Reset here so the next tick's screen_waits calls start from nothing.
  g_input_waits = g_input_lets_go = 0;
  // The command came first among those the tick took: it goes back to the front, ahead of any made after it.
  if (waits & command_kind(command)) {
    // A full queue drops its last code to make room at the front.
    if (presses->count == sizeof presses->codes) --presses->count;
    // The codes are bytes, so count is also the length in bytes.
    std::memmove(presses->codes + 1, presses->codes, presses->count);
    presses->codes[0] = command;
    ++presses->count;
  }
  // What the tick took and let go of is not held for the rest of the update either: a tap that a long update
  // carries past the wait's end does not answer the screen.
  if (reader >= 0) {
    // In ordered mode only the reader's half is let go, and only for the command this tick took.
    const uint8_t gone = lets_go & command_kind(command);
    if (gone & kInputFire) let_go->fire[reader] = 1;
    if (gone & kInputMoves) let_go->moves[reader] |= command_move(command);
  } else {
    // With no ordered reader, whatever either player pressed in the applied latch is let go.
    if (lets_go & kInputFire) {
      let_go->fire[0] |= applied->p1_fire_pressed;
      let_go->fire[1] |= applied->p2_fire_pressed;
    }
    if (lets_go & kInputMoves) {
      let_go->moves[0] |= applied->p1_moves_pressed;
      let_go->moves[1] |= applied->p2_moves_pressed;
    }
  }
  // A screen's presses are its own: once another screen shows, what it did not take is let go.
  if (screen_changed) drop_screen_presses(presses);
}

// With Left and Up held and Left let go, set_moves gets Up and dy becomes -1. A let-go fire clears
// that player's held fire.
void input_let_go(InputFrame* frame, const LetGo* let_go) {
  for (int player = 0; player < 2; ++player) {
    const uint8_t moves = held_moves(frame, player);
    if (moves & let_go->moves[player]) set_moves(frame, player, uint8_t(moves & ~let_go->moves[player]));
    if (let_go->fire[player]) (player == 1 ? frame->p2_fire_held : frame->p1_fire_held) = 0;
  }
}

namespace {

// At 1024 codes a further press is dropped silently.
void press_push(PressQueue* q, uint8_t code) {
  if (q->count < sizeof q->codes) q->codes[q->count++] = code;
}

// Everything from PAUSE up is a command, and only the music codes (1 to 9) fall below it. A tick
// takes at most one command.
bool is_command(uint8_t code) { return code >= kPressPause; }

// A screen's presses: the moves and FIRE of the player it reads (his own when the two play separately),
// and on the title START and PAL / NTSC of either.
struct ScreenPressRow {
  int action;
  uint8_t code;
  bool readers;     // the reader's own
  bool title_only;  // the title alone takes it
};
// When one key is bound to several actions, their codes are pushed in this row order.
constexpr ScreenPressRow kScreenPresses[] = {
    {kActionLeft, kPressLeft, true, false},         {kActionRight, kPressRight, true, false},
    {kActionUp, kPressUp, true, false},             {kActionDown, kPressDown, true, false},
    {kActionFire, kPressFire, true, false},         {kActionStart, kPressStart, false, true},
    {kActionPalNtsc, kPressVideoSwitch, false, true},
};

}  // namespace

void press_queue_collect(PressQueue* presses, bool separate, int reader) {
  const bool ctrl = ctrl_held();
  const bool title = screen_shown() == Screen::kTitle;
  // None of these rows is taken without an ordered reader, and the title-only rows only while the
  // title shows.
  const auto takes = [reader, title](const ScreenPressRow& row) { return reader >= 0 && (title || !row.title_only); };
  const auto source = [separate, reader](const ScreenPressRow& row) {
    // Only rows marked as the reader's own, and only with separate play, read one player; START
    // and PAL/NTSC read either.
    return row.readers && separate ? reader : kAnyPlayer;
  };
  // Drains the ring until it returns 0.
  for (uint8_t key = qvn_key_next_press(); key != 0; key = qvn_key_next_press()) {
    // Keys that are typing characters are skipped entirely.
    if (!key_acts(key)) continue;
    // One key can push a music code and also screen or command codes, in the order of the checks
    // below.
    for (const KeyCodeRow& row : kMusicKeys) {
      if (row.key == key) press_push(presses, uint8_t(row.code));
    }
    for (const ScreenPressRow& row : kScreenPresses) {
      if (takes(row) && key_bound_to(key, row.action, source(row))) press_push(presses, row.code);
    }
    // The workstation's PAL / NTSC key, as `sample_input_frame` has it.
    if (title && reader >= 0 && ctrl && key == QVN_KEY_V && qvn_sys_is_workstation()) {
      press_push(presses, kPressVideoSwitch);
    }
    if (key_bound_to(key, kActionPause)) press_push(presses, kPressPause);
    if (key_bound_to(key, kActionQuit)) press_push(presses, kPressQuit);
    // Y and N count only without Ctrl, as in sample_input_frame.
    if (!ctrl && key == QVN_KEY_Y) press_push(presses, kPressYes);
    if (!ctrl && key == QVN_KEY_N) press_push(presses, kPressNo);
  }
  // A mouse button or a pad has no ring: its presses of this update come after the keys', each one.
  for (const ScreenPressRow& row : kScreenPresses) {
    if (!takes(row)) continue;
    // Each press counted this update is pushed once.
    for (int n = action_presses_off_keys(row.action, source(row)); n > 0; --n) press_push(presses, row.code);
  }
  for (int n = action_presses_off_keys(kActionPause); n > 0; --n) press_push(presses, kPressPause);
  for (int n = action_presses_off_keys(kActionQuit); n > 0; --n) press_push(presses, kPressQuit);
}

// Taking [5, Pause, 7, Pause] gives music keys 5 and 7 and the command Pause, and stops at the
// second Pause, which is left at the front. A full music buffer also stops the take.
uint8_t press_queue_take(PressQueue* presses, InputFrame* frame) {
  frame->music_keys.count = 0;
  // Cleared first so a tick without a command leaves them 0.
  frame->pause_pressed = frame->quit_pressed = 0;
  frame->answer_key = 0;
  uint8_t command = 0;
  int taken = 0;
  for (; taken < presses->count; ++taken) {
    const uint8_t code = presses->codes[taken];
    if (is_command(code)) {
      if (command != 0) break;
      command = code;
      frame->pause_pressed = code == kPressPause;
      frame->quit_pressed = code == kPressQuit;
      frame->answer_key = code == kPressYes ? 21 : code == kPressNo ? 54 : 0;
    } else {
      if (frame->music_keys.count == kMusicKeysPerTick) break;
      frame->music_keys.codes[frame->music_keys.count++] = code;
    }
  }
  // Shifts the untaken codes to the front.
  std::memmove(presses->codes, presses->codes + taken, size_t(presses->count - taken));
  presses->count = uint16_t(presses->count - taken);
  return command;
}

void screen_takes_input(InputFrame* frame, const InputFrame* fresh, const PressQueue* presses, uint8_t command,
                        int reader) {
  // What is held comes from the update's frame, the reader's less what is held of a press still waiting.
  uint8_t waiting_moves = 0;
  bool waiting_fire = false;
  // Collects the directions and FIRE of screen presses still queued.
  for (uint16_t i = 0; i < presses->count; ++i) {
    waiting_moves |= command_move(presses->codes[i]);
    waiting_fire = waiting_fire || presses->codes[i] == kPressFire;
  }
  frame->p1_dx = fresh->p1_dx;
  frame->p1_dy = fresh->p1_dy;
  frame->p1_left = fresh->p1_left;
  frame->p1_right = fresh->p1_right;
  frame->p1_fire_held = fresh->p1_fire_held;
  frame->p2_dx = fresh->p2_dx;
  frame->p2_dy = fresh->p2_dy;
  frame->p2_left = fresh->p2_left;
  frame->p2_right = fresh->p2_right;
  frame->p2_fire_held = fresh->p2_fire_held;
  // Released is judged on the update's own frame, before waiting presses are removed.
  frame->p1_released = held_moves(fresh, 0) == 0 && !fresh->p1_fire_held;
  frame->p2_released = held_moves(fresh, 1) == 0 && !fresh->p2_fire_held;
  const uint8_t moves = held_moves(fresh, reader);
  // If fresh holds Left while kPressLeft still waits in the queue, Left is dropped from held so it
  // acts only when its press comes out.
  if (moves & waiting_moves) set_moves(frame, reader, uint8_t(moves & ~waiting_moves));
  if (waiting_fire) (reader == 1 ? frame->p2_fire_held : frame->p1_fire_held) = 0;
  // Its presses come one a tick from the queue, none from the latch.
  frame->p1_fire_pressed = frame->p2_fire_pressed = 0;
  frame->p1_moves_pressed = frame->p2_moves_pressed = 0;
  frame->start_pressed = frame->video_switch_pressed = 0;
  // Pause, Yes, No and a zero command set no screen press.
  if (command_kind(command) == 0) return;
  // The press acts alone in its tick: what is held acts in the next tick the screen looks.
  const bool second = reader == 1;
  (second ? frame->p2_moves_pressed : frame->p1_moves_pressed) = command_move(command);
  // Replaces the held movement with the command's direction; for FIRE, START or PAL/NTSC that is
  // 0, so no direction stays held.
  set_moves(frame, reader, command_move(command));
  const bool fire = command == kPressFire;
  (second ? frame->p2_fire_pressed : frame->p1_fire_pressed) = fire;
  (second ? frame->p2_fire_held : frame->p1_fire_held) = fire;
  frame->start_pressed = command == kPressStart;
  frame->video_switch_pressed = command == kPressVideoSwitch;
}

namespace {

// Characters beyond the 64 slots are dropped.
void typed_text_push(TypedText* text, uint8_t c) {
  if (text->count < sizeof text->chars) text->chars[text->count++] = c;
}

}  // namespace

namespace {

// The keys that may have typed a character: its letter, itself (a shifted character is latched under its
// own code), or its keypad key. The character is the screen's unless one of them was held into it: held or
// already let go, a key's repeats belong to the screen it went down for.
bool typed_by_owned_key(uint8_t c) {
  // For 'a' the keys are {'A','A','a'}; for '5' they are {'5', keypad 5, '5'}; for '*' the third
  // becomes QVN_KEY_KP_DECIMAL + 2.
  uint32_t keys[3] = {c, c, c};
  if (c == kNameKeyEnter) keys[1] = QVN_KEY_KP_ENTER;
  if (c >= 'a' && c <= 'z') keys[0] = keys[1] = uint32_t(c - 'a' + 'A');
  if (c >= '0' && c <= '9') keys[1] = QVN_KEY_KP_0 + uint32_t(c - '0');
  constexpr const char* kKeypadChars = "./*-+";
  // The c != 0 guard is needed because strchr finds the terminating NUL when searched for 0.
  if (const char* at = c != 0 ? std::strchr(kKeypadChars, c) : nullptr) {
    // Treats the keypad keys for . / * - + as consecutive codes from QVN_KEY_KP_DECIMAL, in
    // kKeypadChars order.
    keys[2] = QVN_KEY_KP_DECIMAL + uint32_t(at - kKeypadChars);
  }
  for (uint32_t key : keys) {
    if (key_held_into_screen(key)) return false;
  }
  return true;
}

}  // namespace

// Control codes below 32 other than Backspace and Enter are dropped, as is every character whose
// key was held into the screen.
void typed_text_collect(TypedText* text) {
  for (uint8_t c = qvn_key_next_char(); c != 0; c = qvn_key_next_char()) {
    if (!typed_by_owned_key(c)) continue;
    if (c >= 32 || c == kNameKeyBackspace || c == kNameKeyEnter) typed_text_push(text, c);
  }
}

// Horizontal wins over vertical, as in set_moves.
uint8_t stick_move(const InputFrame* frame, int player) {
  const bool second = player == 1;
  const int32_t dx = second ? frame->p2_dx : frame->p1_dx;
  const int32_t dy = second ? frame->p2_dy : frame->p1_dy;
  if (dx != 0) return dx < 0 ? kNameKeyLeft : kNameKeyRight;
  if (dy != 0) return dy < 0 ? kNameKeyUp : kNameKeyDown;
  return 0;
}

void typed_text_add_moves(TypedText* text, InputFrame* frame, int player) {
  const bool second = player == 1;
  const int32_t dx = second ? frame->p2_dx : frame->p1_dx;
  const int32_t dy = second ? frame->p2_dy : frame->p1_dy;
  // A new direction is a move; holding it repeats when the entry is ready for the next key.
  if ((dx != text->last_dx || dy != text->last_dy) && (dx != 0 || dy != 0)) {
    // From (0,0) to (-1,0) pushes Left once; while it stays at (-1,0) nothing more is pushed, and
    // only a return to rest lets the same direction count again.
    typed_text_push(text, stick_move(frame, player));
  }
  // The stick values are -1, 0 or 1 as set_moves writes them, so int8_t holds them.
  text->last_dx = int8_t(dx);
  text->last_dy = int8_t(dy);
  if (second ? frame->p2_fire_pressed : frame->p1_fire_pressed) typed_text_push(text, kNameKeyFire);
  if (frame->start_pressed) typed_text_push(text, kNameKeyStart);
  // The presses now wait in the stream; Backspace comes through the typed text.
  frame->p1_fire_pressed = frame->p2_fire_pressed = frame->start_pressed = frame->backspace_pressed = 0;
  frame->p1_moves_pressed = frame->p2_moves_pressed = 0;
}

// The bulk mode returns the first character of code 32 or more and drops everything else, name
// keys included.
uint8_t typed_text_take(TypedText* text, bool one_at_a_time, bool ready, uint8_t held_move) {
  if (!one_at_a_time) {
    uint8_t c = 0;
    for (int i = 0; i < text->count && c == 0; ++i) {
      if (text->chars[i] >= 32) c = text->chars[i];
    }
    text->count = 0;
    return c;
  }
  // Not ready leaves the stream untouched.
  if (!ready) return 0;
  // With nothing waiting, the held stick's move repeats.
  if (text->count == 0) return held_move;
  const uint8_t c = text->chars[0];
  std::memmove(text->chars, text->chars + 1, size_t(text->count - 1));
  --text->count;
  return c;
}

bool input_fire_held(const InputFrame* frame) { return frame->p1_fire_held || frame->p2_fire_held; }
bool input_fire_pressed(const InputFrame* frame) { return frame->p1_fire_pressed || frame->p2_fire_pressed; }

// With swap only player one's movement, fire and moves fields are replaced; player two's fields
// and the shared fields keep src's values.
void input_from_player_two(InputFrame* dst, const InputFrame* src, bool swap) {
  *dst = *src;
  if (!swap) return;
  dst->p1_dx = src->p2_dx;
  dst->p1_dy = src->p2_dy;
  dst->p1_left = src->p2_left;
  dst->p1_right = src->p2_right;
  dst->p1_fire_held = src->p2_fire_held;
  dst->p1_fire_pressed = src->p2_fire_pressed;
  dst->p1_moves_pressed = src->p2_moves_pressed;
}

// Prints the legend to stdout with the current bindings; the leaving and music-file lines differ
// between the web build and the others.
void print_controls_help() {
  const bool web = qvn_sys_is_web();
  std::printf("[szorbix] Controls (press %s, or the pad's SELECT, to change any of them):\n",
              label(kActionControls).text);
  std::printf("            Player 1   %s / %s to move, %s to fire\n", label(kActionLeft).text,
              label(kActionRight).text, label(kActionFire).text);
  std::printf("            Session    %s starts, %s pauses, %s ends a game\n", label(kActionStart).text,
              label(kActionPause).text, label(kActionQuit).text);
  if (web) {
    std::printf("            Leaving    %s on the title leaves fullscreen.\n", label(kActionQuit).text);
  } else {
    std::printf("            Leaving    %s on the title asks QUIT GAME: Y or LEFT\n"
                "                       leaves, N or RIGHT stays.\n",
                label(kActionQuit).text);
  }
  std::printf("%s\n",
              "            A gamepad plays out of the box, and on the same screen\n"
              "            every d-pad direction, both sticks and every button can\n"
              "            be given any control. Each player keeps their own layout\n"
              "            for each kind of controller, so two identical pads can\n"
              "            still be held two ways. Pad 1 drives player one and pad 2\n"
              "            drives player two, and the screen can swap them.");
  std::printf("%s\n",
              "            Player 2 (2 PLAYERS AT ONCE only): gamepad 2, or J / L to\n"
              "            move and K to fire. A turn-taking pair share player 1's\n"
              "            controls, exactly as they share one joystick on the Amiga.");
  std::printf("            Options    %s on the title opens the OPTIONS screen,\n"
              "                       as holding fire while the game loads does.\n",
              label(kActionGameOptions).text);
  std::printf("            Readout    %s shows the frame rate: what this machine\n"
              "                       could reach with every limit taken off. It is\n"
              "                       off at every launch.\n",
              label(kActionFrameRate).text);
  std::printf("            Picture    %s switches fullscreen, %s steps the screen\n"
              "                       size; the same as Ctrl+Shift+F and\n"
              "                       Ctrl+Shift+S. The size you choose is\n"
              "                       remembered.\n",
              label(kActionFullscreen).text, label(kActionScreenSize).text);
  std::printf("%s\n",
              "            Music      F10 plays the next track; under RESTORATION,\n"
              "                       GAME CONTROL's F5 line chooses one. F6-F9\n"
              "                       each switch one sound channel on or off.");
  std::printf("%s\n",
              "            Your music ALL IN TURN and SHUFFLE play your own .mod,\n"
              "                       .xm, .s3m and .kzvm files too: drop them");
  if (web) {
    std::printf("%s\n", "                       onto the page.");
  } else {
    std::printf("%s\n",
                "                       onto the window, or put them in the music\n"
                "                       folder beside your saves.");
  }
  std::printf("%s\n",
              "                       The first ten, A to Z, can each be chosen\n"
              "                       on GAME CONTROL's F5 line, after SHUFFLE.");
}

// Prints nothing off the workstation; there each fixed paragraph is printed with a trailing
// newline.
void print_bench_keys_help() {
  if (!qvn_sys_is_workstation()) return;
  static constexpr const char* kLines[] = {
      "[szorbix] GAME CONTROL bench keys (workstation only; they reach the\n"
      "          GAME CONTROL lines whose own keys this machine shares —\n"
      "          F1/F2/F3 also open the IDE's tools, and TAB belongs to the\n"
      "          shell). Moving the cursor onto a line and firing still\n"
      "          works too.",
      "            Ctrl+O   SELECT 1 PLAYER GAME",
      "            Ctrl+T   SELECT 2 PLAYERS GAME     (they take turns)",
      "            Ctrl+B   2 PLAYERS AT ONCE GAME    (both on the board)",
      "            Ctrl+V   SELECT PAL OR NTSC        (the page says TAB,\n"
      "                     and TAB is right everywhere but here: the shell\n"
      "                     takes keyboard focus on it and the cart goes\n"
      "                     deaf until you click the picture again — or bind\n"
      "                     the line to a key this machine can hear)",
      "[szorbix] Orvald's own attract-screen hotkeys are the real keys: F1-F3\n"
      "          and 1-3 choose the players and the difficulty, F5 is the\n"
      "          music line under RESTORATION, H and M show the two\n"
      "          hall-of-fame tables, and I / B / C / A show the\n"
      "          INSTRUCTIONS / BONUSES / CREDITS / VERSION pages he honours\n"
      "          but never advertises. Hold one and the page stays up.",
      "[szorbix] Orvald's OPTIONS screen: hold FIRE (Space) as the cart boots,\n"
      "          exactly as you hold a fire button while the Amiga loads,\n"
      "          or press GAME OPTIONS on the title pages (the legend above\n"
      "          names its key). Left/right change a choice, up/down change\n"
      "          the row, fire jumps to SAVE PREFERENCES and fire there\n"
      "          leaves.",
  };
  for (const char* line : kLines) std::printf("%s\n", line);
}

}  // namespace szorbix
