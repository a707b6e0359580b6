// The memory station: a bonus stage between boards. Twenty-five cards lie face down in a 5 x 5 grid; the
// player turns two at a time and collects the prize of every pair found before the clock runs out, and
// the time left is then counted into bonus points. Each tick fills a report that the phase machine turns
// into score, prizes, sounds and fades.
#pragma once

#include <cstdint>

#include "blitter_text.h"
#include "players.h"
#include "sound.h"

namespace szorbix {

struct GameState;
struct GameRandom;
struct InputFrame;

inline constexpr int kStationCards = 25;
inline constexpr int kStationColumns = 5;
inline constexpr int kStationFaces = 30;
inline constexpr int kStationSparkles = 3;
inline constexpr int kStationTwinkles = 105;
inline constexpr int32_t kStationNoScore = 255;

enum StationState : int32_t {
  kStationStep = 0,          // waits out its countdown, then goes where `next` says
  kStationInstructions = 1,  // the instruction page
  kStationPlaying = 2,
  kStationFadeWait = 3,      // waits for the phase machine's fade, then resumes
  kStationBonusCount = 4,    // the time left becomes bonus points
  kStationFinalPause = 5,
  kStationFinished = 6,      // nothing running
};

// What the report's result code says happened this tick.
enum StationResult : uint8_t {
  kStationResultNone = 0,
  kStationResultAllFound = 1,   // every pair was found: fade out of the play field
  kStationResultBonusShown = 2, // the result page is up: fade it in
  kStationResultFinished = 3,   // the final pause is over: fade out
};

struct MemoryCard {
  uint8_t face;  // 0..29
  uint8_t face_up;
  uint8_t turn_step;  // 0..14 while turning
  uint8_t turning;
  uint8_t target_up;  // face-up state the turn ends in
  uint8_t removed;
};

struct StationSparkle {
  int16_t x, y;
  int16_t life;    // animation steps before it shows again
  int16_t step;    // animation steps on the current frame
  int16_t period;  // animation steps per frame
  int16_t frame;   // -1 hidden, else 0..7
  int16_t drawn_x, drawn_y;
  int16_t shown;
};

struct StationPrize {
  int32_t kind;         // pickup kind, 0 for none
  int32_t amount;
  int32_t score_class;  // kStationNoScore for none
};

struct StationInput {
  int32_t dx, dy;
  uint8_t fire;  // held
};

struct StationReport {
  uint8_t prize;  // 1 a pair was matched, 2 a special card paid
  StationPrize prize_record;
  int32_t score;
  uint8_t round_bonus;
  uint8_t result;  // StationResult
  uint8_t finished;
  uint8_t mismatch;
  uint8_t cards_turned;
  Sound sound;  // Sound::none for none
  Sound clock_sound;
};

// The partner a two-at-once game takes off the board while the other player visits the station.
struct StationPartner : ParkedPlayer {
  uint8_t player;
};

struct MemoryStation {
  int32_t state;
  int32_t resume_state;
  int32_t next;
  int32_t countdown;
  int32_t page;  // 1 instructions, 2 play field, 3 result page
  MemoryCard cards[kStationCards];
  int32_t cursor;
  int32_t first_pick, second_pick;
  int32_t resolve_wait;
  int32_t special_card;
  int32_t special_pending;
  int32_t special_wait;
  int32_t extra_wait;
  int32_t time_left;
  int32_t cursor_delay;
  int32_t step_divider;
  int32_t draw_countdown;
  int32_t frames;
  int32_t blink_card, blink_count;
  int32_t last_warned;
  uint8_t started;
  StationSparkle sparkles[kStationSparkles];
  int32_t pairs_found;
  uint8_t all_found;
  int32_t bonus_time, bonus_points;
  int32_t count_step;
  int32_t final_wait;
  uint8_t instructions_shown;
  HashRandomState twinkle_random;
  uint8_t twinkles[kStationTwinkles];
  uint8_t jingle_toggle;  // the round bonus alternates two jingles
  StationPartner partner;
};

// Nothing running; a parked partner is kept.
void memory_station_init(MemoryStation& station);
// Deals the cards and sets the clock from `time` (the player's shield maximum).
void memory_station_open(MemoryStation& station, GameRandom& rng, int32_t time);
void memory_station_update(StationReport& report, MemoryStation& station, GameRandom& rng,
                           const StationInput& input, int32_t multiplier);
// A fade the station asked for has ended.
void memory_station_resume(MemoryStation& station);
bool memory_station_playing(const MemoryStation& station);
bool memory_station_in_instructions(const MemoryStation& station);
bool memory_station_showing(const MemoryStation& station);
void memory_station_draw(const MemoryStation& station);
// Masked blit clipped to the playfield band.
void memory_station_blit(int32_t sheet_x, int32_t sheet_y, int32_t w, int32_t h, int32_t x, int32_t y);
// Back to the state at load: the instruction page is due again for the first openings.
void memory_station_reset_process_state();

// The phase machine's side.
StationInput station_input_for(const GameState& game, const InputFrame& input);
// Two at once: the station's player becomes current and the partner leaves the board until the end.
void memory_station_park_partner(GameState& game);
// Puts a partner parked by the station back in play.
void memory_station_unpark(GameState& game);
// One tick of the station phase: the station steps and its report is paid; the phase ends when it is done.
void memory_station_phase_step(GameState& game, const InputFrame& input);

}  // namespace szorbix
