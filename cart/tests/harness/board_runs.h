// Whole games flown on the real cartridge data (its graphics banks loaded into the sheet and its mask),
// with no shield and nothing forced: by a seeded scripted pilot in a one-player game, or by the player-two
// autopilot flying alone in a two-at-once game whose player one never touches the stick. Each run keeps
// every board it flew: its stage, how long it took and whether it was cleared.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace szorbix {
struct GameState;
struct InputFrame;
}  // namespace szorbix

namespace szorbix_test {

enum class Pilot { kScripted, kAutopilot };

struct BoardRecord {
  int32_t stage = 0;
  int32_t ticks = 0;  // ticks on the board (playing and dying) until it was cleared or the game ended
  bool cleared = false;
};

struct GameRun {
  std::vector<BoardRecord> boards;
  int32_t boards_cleared = 0;
  int32_t highest_counter = 0;  // the stage counter reached (the shared one with two at once)
  int32_t longest_board = 0;
  bool game_over = false;
  bool banks_loaded = false;
  int32_t ticks = 0;
  std::vector<int32_t> trace;  // every change of (top mode, phase), as mode * 100 + phase
  std::string last_board;      // what was left on the board when the run ended
};

// The xorshift of the scripted pilot; its seed is the run's, so a run is one fixed script.
struct Script {
  uint32_t s;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  int32_t below(int32_t n) { return int32_t(next() % uint32_t(n)); }
};

// Fire comes in bursts with rests between, as a player's thumb gives it (a special board is only left
// once the players' shots are gone, so a trigger that is never let go holds its clear).
struct Trigger {
  int32_t left = 0;
  bool on = false;
};

// The scripted pilot: steers a ship under the nearest enemy most of the time, wanders now and then, fires
// in bursts and, with dodge_shots, steps away from shots, seekers and divers coming down close above it.
void fly(szorbix::GameState& game, Script& script, Trigger& trigger, int32_t player, bool dodge_shots, int32_t& dx,
         uint8_t& held, uint8_t& pressed);

// The built cartridge's data folder (graphics banks, font and palette).
std::string cart_data_dir();

// Plays from the title's FIRE key until the game is over, max_ticks pass or (when above 0) the stage
// counter reaches stop_at. The seed drives both the game's entropy and the scripted pilot.
GameRun play_game(const char* seed, Pilot pilot, int32_t max_ticks, int32_t stop_at = 0,
                  const std::function<void(const szorbix::GameState&, const szorbix::InputFrame&)>& watch = {});

}  // namespace szorbix_test
