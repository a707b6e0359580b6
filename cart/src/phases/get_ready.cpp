// GET READY: the board is built and its three lines of text fly in before play starts.
#include "phases.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "game_state.h"
#include "phase_steps.h"
#include "sound.h"
#include "stage_table.h"

namespace szorbix {
using namespace phase_steps;

namespace {

// Loaded into game.board_clear_delay on the tick that GET READY hands the board over to play.
constexpr uint16_t kBoardClearDelay = 49;
// The middle line's index when the stage has no table row; it lies outside 1..8, so that line is
// not drawn.
constexpr int32_t kNoRow = -1;
// The enhancement switch the formation's build reads.
constexpr int kEnhanceFormation = 1;

// The middle line's text and the text set that draw_text gets for it.
struct IntroMessage {
  const char* text;
  int set;
};
// Indexed by a stage row's intro_message plus one, and only entries 1..8 are drawn, so entry 0 is
// never shown. A row whose intro_message is 0 shows entry 1.
constexpr IntroMessage kIntroMessages[9] = {
    {"                    ", 0}, {"  K A M I K A Z E   ", 0}, {"  JUST WARMING UP   ", 2},
    {" B O N U S  W A V E ", 0}, {" GETTING HARDER ?!  ", 1}, {"   DEJA VU  ??" "?!!   ", 1},
    {"B I G  T R O U B L E", 3}, {" GOING TO THE MOON  ", 2}, {"  WARP MALFUNCTION  ", 0},
};

// Where one of the three lines starts and which motion script carries it from there.
struct IntroStart {
  int16_t x, y;
  uint16_t script;
};
// Seven layouts, one of which intro_layout_row picks. Each holds three starts, in order: the LEVEL
// line, the message line and the PLAYER line, matching the intro_lines slots that draw_get_ready
// reads.
constexpr IntroStart kIntroLayouts[7][3] = {
    {{80, -55, 0}, {-160, 122, 1}, {80, 300, 2}},   {{80, -55, 0}, {80, -40, 0}, {80, -25, 0}},
    {{80, -55, 3}, {80, -40, 3}, {80, -25, 3}},     {{-160, 107, 1}, {-160, 122, 1}, {-160, 137, 1}},
    {{320, 107, 4}, {320, 122, 4}, {320, 137, 4}},  {{80, 270, 2}, {320, 122, 4}, {-160, 137, 1}},
    {{-160, 107, 1}, {80, -40, 3}, {80, 300, 2}},
};

// The first mixing word's draw that picks the intro layout: an end-around borrow, +7, rotate left by 1.
int32_t intro_layout_row(GameState& game) {
  const uint32_t r = game_random_next(game.random);
  const uint32_t m = game.random.mix_a;
  const uint32_t low = r & 0xFFFF;
  // Worked example with mix_a = 5 and a low half of 9: 5 - 9 gives 0xFFFC, the borrow adds 1 to
  // make 0xFFFD, adding 7 wraps to 0x0004, and the rotate gives 0x0008. The row is 8 % 7 = 1 and
  // mix_a becomes 5 ^ 8 = 13.
  uint32_t v = (m - low) & 0xFFFF;
  if (m < low) v = (v + 1) & 0xFFFF;
  v = (v + 7) & 0xFFFF;
  v = ((v << 1) | (v >> 15)) & 0xFFFF;
  // Feeding v back into mix_a changes the next call's result even when the generator's draw
  // repeats.
  game.random.mix_a = uint16_t(m ^ v);
  // v % 7 is always in 0..6, one index for each row of kIntroLayouts.
  return int32_t(v % 7);
}

void step_intro_lines(GameState& game) {
  for (int i = 0; i < 3; ++i) {
    if (!game.intro_lines.active[i]) continue;
    const int result =
        motion_script_step(game.intro_lines.scripts[i], game.intro_lines.x[i], game.intro_lines.y[i], nullptr,
                           game.random);
    // The voice starts on the first halt of any line. The flag keeps it to once per GET READY,
    // however many lines halt or however many ticks they stay halted.
    if (result == MOTION_HALTED && !game.intro_lines.landed_sound) {
      game.intro_lines.landed_sound = 1;
      start_sound(Sound::say_get_ready, SoundStart::now, 2);
    }
    // A line whose script is gone or has wrapped is no longer stepped and is no longer drawn.
    if (result == MOTION_GONE || result == MOTION_WRAPPED) game.intro_lines.active[i] = 0;
  }
}

// The board's enemies for the stage: the formation, or the guardian on a guardian board.
void build_board(GameState& game) {
  // The arena takes the formation's path even on a guardian board.
  const ActorKindId id = current_board_type(game) == kBoardGuardian && !game.arena ? kKindGuardian : kKindFormation;
  // A kind with its own board builder builds itself. Otherwise the arena spawns from the warp's
  // draw, or a normal stage spawns the formation.
  if (actor_kind(id).begin_board != nullptr) {
    actor_kind(id).begin_board(game);
  } else if (game.arena) {
    // The warped-beast arena takes what the malfunctioning warp drew.
    formation_spawn_arena(game.formation, game.random, game.current_level, game.difficulty, game.warp.arena_look,
                          game.warp.arena_beasts, int16_t(game.warp.arena_hit_points));
  } else if (id == kKindFormation) {
    formation_spawn_stage(game.formation, game.random, game.stage, game.current_level, game.difficulty,
                          game.enhancements[kEnhanceFormation], 0);
  }
}

}  // namespace

namespace phase_steps {

// begin_stage calls this. It puts all three lines at their chosen starts and clears landed_sound,
// so each GET READY plays the voice again.
void start_intro_lines(GameState& game) {
  const IntroStart* row = kIntroLayouts[intro_layout_row(game)];
  for (int i = 0; i < 3; ++i) {
    game.intro_lines.active[i] = 1;
    game.intro_lines.x[i] = row[i].x;
    game.intro_lines.y[i] = row[i].y;
    motion_script_start(game.intro_lines.scripts[i], row[i].script);
  }
  game.intro_lines.landed_sound = 0;
}

// While the countdown runs, fire, drops, shots and debris keep moving. The board itself is built
// only when the countdown reaches zero.
void handle_get_ready(GameState& game, const InputFrame& input) {
  players_fire_step(game);
  drops_step(game, input);
  ShotContext context;
  build_shot_context(game, context);
  resolve_shots(game, context);
  debris_step(game.debris);
  banner_clear_shown(game.pickup_banner);
  step_intro_lines(game);
  // When the countdown is already 0 on entry, for example when back_to_board only sets the phase,
  // play begins on this same tick. A countdown of 1 also ends here, after one decrement.
  if (game.countdown > 0) --game.countdown;
  if (game.countdown != 0) return;
  for (uint8_t& a : game.intro_lines.active) a = 0;
  game.phase = PHASE_PLAYING;
  build_board(game);
  game.board_clear_delay = kBoardClearDelay;
  // On a one-at-a-time turn, a current ship that is down and still waiting to respawn sends play
  // straight into dying. saved_phase is set to playing so that dying has a phase to return to.
  if (!two_at_once(game) && !game.players[game.current_player].ship.alive &&
      game.players[game.current_player].respawn_ticks > 0) {
    game.saved_phase = PHASE_PLAYING;
    game.phase = PHASE_DYING;
  }
  // Shots and debris from the GET READY ticks do not carry into the board.
  for (PlayerRecord& r : game.players) shots_reset(r.loadout);
  debris_clear(game.debris);
  // Clearing this flag lets the next start_transition empty the grid again.
  game.flow.transition_started = 0;
}

}  // namespace phase_steps

void draw_get_ready(GameState& game) {
  // Each line is 20 characters plus the terminator. The counter goes into columns 12..19, over the
  // "00".
  char line0[21] = "      LEVEL 00      ";
  char line2[21] = " GET READY PLAYER 1 ";
  // When both players play at once, the shared stage is shown; otherwise the current player's
  // level is shown.
  const int32_t counter = two_at_once(game) ? game.shared_stage : game.players[game.current_player].level;
  char digits[12];
  const int n = std::snprintf(digits, sizeof digits, "%d", counter);
  std::memset(line0 + 12, ' ', 8);
  // The counter is blanked, then at most 8 digits are copied in, and index 20 keeps the
  // terminator. For example, counter 123 fills columns 12..14 and leaves 15..19 as spaces.
  std::memcpy(line0 + 12, digits, size_t(std::min(n, 8)));
  if (two_at_once(game)) {
    // Index 17 becomes 'S' and the digit at 18 is blanked, so the line reads PLAYERS.
    line2[17] = 'S';
    line2[18] = ' ';
  } else {
    // Players are numbered from 0, so current_player 1 writes '2'.
    line2[18] = char('1' + game.current_player);
  }
  if (game.arena) {
    // In the arena, both lines are overwritten entirely with dashes.
    std::memset(line0, '-', 20);
    std::memset(line2, '-', 20);
  }
  const int set = game.arena ? 3 : 1;
  const IntroLines& lines = game.intro_lines;
  if (lines.active[0]) draw_text(set, line0, lines.x[0], lines.y[0]);
  const StageRow* row = game.arena ? &arena_row() : stage_row(game.stage);
  // A missing stage row gives kNoRow. Otherwise the row's message is shifted by one into
  // kIntroMessages.
  const int message = row != nullptr ? row->intro_message + 1 : kNoRow;
  if (lines.active[1] && message >= 1 && message <= 8) {
    draw_text(kIntroMessages[message].set, kIntroMessages[message].text, lines.x[1], lines.y[1]);
  }
  if (lines.active[2]) draw_text(set, line2, lines.x[2], lines.y[2]);
}

}  // namespace szorbix
