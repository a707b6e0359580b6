// The game's four entry points. The game runs its own ticks at the Amiga PAL or NTSC rate inside the
// host's 1/120 s updates; everything it keeps between ticks is the one GameState plus the statics here.
#include "szorbix/entry.h"

#include <cstdio>

#include "autopilot.h"
#include "bench.h"
#include "controls.h"
#include "controls_screen.h"
#include "entry_internal.h"
#include "game_clock.h"
#include "game_state.h"
#include "game_tick.h"
#include "gameplay_helpers.h"
#include "hiscores.h"
#include "house_settings.h"
#include "info_screens.h"
#include "launch_options.h"
#include "playfield_params.h"
#include "player_input.h"
#include "qvn.h"
#include "save_files.h"
#include "sound.h"
#include "terminal_theme.h"
#include "video_mode.h"

namespace szorbix {
namespace {

constexpr const char* kVersion = "1.0";
constexpr float kAutohideSeconds = 5.0f;
constexpr float kAutohideMovePixels = 10.0f;

struct EntryState {
  float tick_accumulator = 0.0f;
  uint8_t fullscreen_seen = 0;
  TerminalPaletteSave terminal_palette{};
  InputLatch latch{};
  AutopilotState autopilot{};
  TypedText typed{};
  PressQueue presses{};
};
EntryState g_entry;
GameState g_game;

bool terminal_open() { return qvn_terminal_is_open(); }

void init_terminal() {
  TerminalConfig theme;
  terminal_theme(&theme);
  qvn_terminal_init(nullptr);
  qvn_terminal_init(&theme);
  // Only the game's own controls screen opens it.
  qvn_terminal_lock(1);
  qvn_terminal_close();
}

void print_start_notes() {
  print_controls_help();
  if (qvn_sys_is_workstation()) {
    print_bench_console_help();
    print_bench_keys_help();
  }
  print_autopilot_help();
}

}  // namespace

float game_tick_accumulator() { return g_entry.tick_accumulator; }
const GameState& game_state() { return g_game; }
GameState& mutable_game_state() { return g_game; }

void reset_game_process_state() {
  g_entry = EntryState{};
  g_game = GameState{};
  reset_video_mode_state();
  reset_house_state();
  reset_playfield_params();
  set_collision_mode(0);
  reset_sound_state();
  memory_station_reset_process_state();
  set_last_saves(false);
}

void start_game(const LaunchSource& launch) {
  // The game's files are read here, once: while it plays, no read of its own waits for the disk.
  hold_game_files();
  // The runtime reads its bindings file when its actions are first set up, which is done here rather than
  // in the first frame.
  qvn_action_init();
  qvn_gfx_set_resolution(kNormalWidth, 273);
  qvn_sys_set_vsync(1);
  controls_init();
  init_terminal();

  g_entry.terminal_palette.active = 0;
  controls_overlay_reset();
  input_latch_clear(&g_entry.latch);
  g_entry.tick_accumulator = 0.0f;
  g_entry.fullscreen_seen = 0;
  autopilot_reset(&g_entry.autopilot);

  qvn_random_seed();
  apply_launch_options(launch);

  game_init(g_game, static_cast<uint32_t>(qvn_random()));
  g_game.first_tick = 1;
  hand_off_saves();  // from here on the frame loop never waits for the disk

  std::printf("SZORBIX - Sorvan Zorbix (v%s) - ready. For Orvald.\n", kVersion);
  print_start_notes();
  std::fflush(stdout);
}

}  // namespace szorbix

using namespace szorbix;

extern "C" {

void cart_init(void) {
  set_last_saves(false);
  start_game(runtime_launch_source());
}

void cart_update(float dt) {
  const uint8_t fullscreen = qvn_sys_is_fullscreen() ? 1 : 0;
  if (fullscreen != g_entry.fullscreen_seen) {
    g_entry.fullscreen_seen = fullscreen;
    qvn_mouse_set_autohide(fullscreen, kAutohideSeconds, kAutohideMovePixels);
    qvn_sys_keep_display_awake(fullscreen);
  }

  const bool entry = name_entry_active(g_game);
  set_typing(entry);
  // A screen opened between updates (at start-up) shows before this update's input is read.
  screens_settle_opened();
  poll_controls();
  if (!terminal_open()) typed_text_collect(&g_entry.typed);
  InputFrame sampled{};
  sample_input_frame(&sampled, autopilot_separate_input(&g_entry.autopilot, g_game.players_mode));
  press_queue_collect(&g_entry.presses, autopilot_separate_input(&g_entry.autopilot, g_game.players_mode),
                      screen_reader(g_game));
  const bool taken = qvn_terminal_update(dt);

  if (!taken && !entry) {
    const bool pressed = action_pressed(kAnyPlayer, kActionControls);
    if (pressed || take_controls_request(g_game)) {
      g_entry.presses.count = 0;  // presses made while the game stands still are dropped
      open_controls_screen(pressed ? action_pad(kActionControls) : -1);
      close_controls_screen(terminal_open());
      terminal_palette_swap(&g_entry.terminal_palette, terminal_open());
      return;
    }
  }
  close_controls_screen(terminal_open());
  terminal_palette_swap(&g_entry.terminal_palette, terminal_open());
  // The game stands still while the terminal takes input.
  if (taken) {
    g_entry.presses.count = 0;
    return;
  }

  if (!entry) {
    if (action_pressed(kAnyPlayer, kActionFrameRate)) rate_overlay_toggle();
    display_hot_keys();
  }

  toggle_autopilot(&g_entry.autopilot, &g_game);
  // Sampled again: the toggle may have changed whose input player two's half is.
  LetGo let_go{};
  const auto sample = [&sampled, &let_go] {
    sample_input_frame(&sampled, autopilot_separate_input(&g_entry.autopilot, g_game.players_mode));
    // These come in the order pressed, from the press queue.
    sampled.pause_pressed = sampled.quit_pressed = 0;
    sampled.answer_key = 0;
    input_let_go(&sampled, &let_go);
  };
  sample();
  if (entry) typed_text_add_moves(&g_entry.typed, &sampled, name_entry_player(g_game));
  input_latch_add(&g_entry.latch, &sampled);

  run_game_ticks(
      g_entry.tick_accumulator, dt, [] { return preferred_standard(g_game); },
      [&sampled, &sample, &let_go] {
        InputFrame frame = sampled;
        const InputLatch applied = g_entry.latch;
        input_latch_apply(&g_entry.latch, &frame);
        const uint8_t command = press_queue_take(&g_entry.presses, &frame);
        const int reader = screen_reader(g_game);
        if (reader >= 0) screen_takes_input(&frame, &sampled, &g_entry.presses, command, reader);
        const bool entering = name_entry_active(g_game);
        frame.typed = typed_text_take(&g_entry.typed, entering, name_entry_ready(g_game),
                                      entering ? stick_move(&frame, name_entry_player(g_game)) : 0);
        autopilot_tick(&g_entry.autopilot, &g_game, &frame);
        const int32_t entry_before = name_entry_id(g_game);
        game_tick(g_game, frame);
        // What waits when a name entry ends belongs to it, not to the next entry or to play.
        if (name_entry_id(g_game) != entry_before) g_entry.typed = TypedText{};
        // A screen that opened takes only what is pressed for it: the update's later ticks read it so.
        const bool changed = screens_settle();
        input_keep_waiting(&g_entry.presses, &applied, command, reader, changed, &let_go);
        input_let_go(&sampled, &let_go);
        if (!changed) return;
        sample();
        if (screen_shown() == Screen::kBoard) board_takes_input(g_game, sampled);
      });

  if (take_quit_request(g_game)) {
    if (qvn_sys_is_web()) {
      if (qvn_sys_is_fullscreen()) qvn_sys_set_fullscreen(0);
    } else {
      qvn_sys_request_quit();
    }
  }
}

void cart_draw(void) {
  // The palette swap, not the terminal's own flag, decides: the terminal keeps the whole frame it opened in.
  if (g_entry.terminal_palette.active) {
    fill_terminal_background();
    qvn_terminal_draw();
  } else {
    game_draw(g_game);
  }
}

void cart_end(void) {
  set_last_saves(true);
  save_on_exit(g_game);
  std::printf("SZORBIX - shutting down. Thank you, Orvald.\n");
  std::fflush(stdout);
}
}
