// The in-game phase machine: how a game starts, runs its phases from board to board and ends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "motion_script.h"
#include "players.h"

namespace szorbix {

struct GameState;
struct InputFrame;
struct WeaponParts;

enum Phase : int32_t {
  PHASE_GET_READY = 0,
  PHASE_PLAYING = 1,
  PHASE_DYING = 2,
  PHASE_CONTINUE = 3,
  PHASE_RANK_LIST = 4,
  PHASE_GAME_OVER = 5,
  PHASE_BOARD_CLEAR = 6,
  PHASE_SHOP = 7,
  PHASE_WARP = 8,
  PHASE_METEOR_STORM = 9,
  PHASE_MEMORY_STATION = 10,
  PHASE_BONUS_RESULT = 11,
  PHASE_INTERLUDE = 12,
  PHASE_PROMOTION = 13,
};

// What `after_fade` does when the fade started with it ends.
enum FadeCode : int32_t {
  kFadeNone = 0,
  kFadeStormOpen = 1,
  kFadeStormDone = 2,
  kFadeStormLeft = 3,
  kFadeStationReset = 4,
  kFadeStation = 5,
  kFadeBonusDone = 6,
  kFadeShopClosed = 7,
  kFadeRankListDone = 8,
  kFadePromotionLeft = 9,
  kFadeInterlude = 10,
};

// Where the game goes once a screen that left the board hands it back (`back_to_board`).
enum BoardReturn : int32_t {
  kBoardResume = 0,        // the board as it was: after a death, a continue or a rank list
  kBoardBegin = 1,         // the next regular board begins (`begin_stage` 1)
  kBoardNextSubstage = 2,  // whatever the stage holds next (`next_substage`)
  kBoardAdvance = 3,       // the stage moves on first (`advance_stage`)
  kBoardGetReady = 4,      // the board begun before the promotion screens opened
};

// The three text lines that fly in at GET READY.
struct IntroLines {
  uint8_t active[3];
  uint8_t landed_sound;
  MotionScript scripts[3];
  int16_t x[3];
  int16_t y[3];
};

// The phase machine's own per-game flags.
struct PhaseFlow {
  uint8_t turn_changed;
  uint8_t finish_board_now;
  uint8_t transition_started;
  uint8_t interlude_pending;
  // A special board's wait for the shots in flight when it began: those up to this serial.
  uint8_t clear_wait_started;
  uint64_t clear_wait_serial;
  uint16_t deaths_pending;
  int32_t shared_continues;
  // The continue screen.
  int32_t continue_remaining;
  uint8_t continue_wait;
  uint8_t continue_choice_timer;
  uint8_t continue_blink_timer;
  uint8_t continue_blink;
  uint8_t continue_yes;
  uint8_t continue_first_tick;
  int32_t continue_shown;
  int32_t continue_parked;
  // What a pause parks, and the showing it covers (input_screens.h).
  ParkedPlayer paused_players[2];
  uint32_t paused_over;
  uint32_t ticks;
  // Each player's best meteor-storm gain of the game, for the METEOR STORM hiscore table.
  uint32_t storm_best[2];
  // Both players' scores when the meteor storm started.
  int32_t storm_saved_score[2];
};

void setup_players(GameState& game);
void game_start(GameState& game);
void ingame_update(GameState& game, const InputFrame& input);
// The board comes on show after a screen (`input` read for it): the screen's presses stay its own, so a FIRE
// held into the board counts as already down.
void board_takes_input(GameState& game, const InputFrame& input);
void begin_stage(GameState& game, int32_t kind);
void advance_stage(GameState& game);
void next_substage(GameState& game);
void finish_board(GameState& game);
// Every screen that leaves the board comes back through here: the next step runs, then the game's base
// colours come back unless that step started a fade of its own.
void back_to_board(GameState& game, BoardReturn next);
void after_fade(GameState& game);
bool open_shop_sequence(GameState& game);
void enter_game_over(GameState& game);
void start_game_over_banner(GameState& game);
void rank_list_next(GameState& game);
void resume_after_death(GameState& game);
void give_extra_life(GameState& game, int32_t player);
void enter_hiscores(GameState& game);
void end_special_stages(GameState& game);
// The warped arena. A malfunctioning warp lands in it (`enter_arena`); every way out of it (the warp on once
// its board is cleared, a death that rebuilds the board for the next player, a bench jump, the game's end)
// goes through `leave_arena`. Its mark, the warp's malfunction and the beasts' warped sound pair come and
// go together, so no ordinary board hears the arena's sounds.
void enter_arena(GameState& game);
void leave_arena(GameState& game);
bool board_clear_done(GameState& game);
// Draws the current phase; returns the scene flags the ships are drawn with.
uint32_t draw_phase(GameState& game);
void draw_get_ready(GameState& game);
// The continue screen's line of what a player's weapon parts keep (at most 36 characters).
void format_prize_text(const WeaponParts& parts, char* out, size_t size);

}  // namespace szorbix
