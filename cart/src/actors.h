// Actor slots, the screen hit mask and drawing the players' ships.
#pragma once

#include <cstdint>

namespace szorbix {

struct GameState;
struct InputFrame;

inline constexpr int kScreenMaskBytes = 10920;

struct ScreenHitMask {
  uint8_t bits[kScreenMaskBytes];
  uint8_t valid;
  uint32_t scene_flags;
  uint8_t hit;
  uint8_t alternation[4];
};

inline constexpr int kMaxEnemyShotsLogged = 80;
inline constexpr int kGridColumns = 18;
inline constexpr int kGridRows = 36;
inline constexpr uint8_t kGridEmpty = 0xFF;

// Every shot fired takes the next serial; the enemy shots that flew this tick are kept by serial.
struct ShotLog {
  uint64_t serial_counter;
  uint64_t enemy_serials[kMaxEnemyShotsLogged];
  int32_t enemy_count;
  int32_t last_pass_count;
  uint16_t grid_stamp;
};
struct OccupancyGrid {
  uint8_t cells[kGridRows][kGridColumns];
};

void occupancy_grid_clear(OccupancyGrid& grid);
void capture_scene(GameState& game);
void draw_players(GameState& game, uint32_t scene_flags);
// A player taking part has a live shot, or an enemy kind still has something moving.
bool board_has_movement(const GameState& game);
// 1: box tests against the screen mask; 0: sprite masks.
void set_collision_mode(int mode);
int collision_mode();

}  // namespace szorbix
