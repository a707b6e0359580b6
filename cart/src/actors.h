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

void capture_scene(GameState& game);
void draw_players(GameState& game, uint32_t scene_flags);
// A player taking part has a live shot, or an enemy kind still has something moving.
bool board_has_movement(const GameState& game);
// 1: box tests against the screen mask; 0: sprite masks.
void set_collision_mode(int mode);
int collision_mode();
// A player in play has a score above this.
bool player_score_above(const GameState& game, uint32_t score);

}  // namespace szorbix
