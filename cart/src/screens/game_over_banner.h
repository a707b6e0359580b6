// The GAME OVER lettering of the game-over phase: it flies in turning toward the viewer, then straight
// out again, in a drifting colour.
#pragma once

#include <cstdint>

#include "vector_shapes.h"

namespace szorbix {

struct GameOverBanner {
  int32_t distance;
  int32_t speed;
  int32_t angle;  // half-degrees, 0..720
  int32_t angle_speed;
  ColourDrift drift;
  uint32_t counter;
  int32_t drawn_distance;
  int32_t drawn_angle;
  uint32_t colour;  // 0xRRGGBB
  uint8_t done;
};

void game_over_banner_reset(GameOverBanner& banner);
void game_over_banner_start(GameOverBanner& banner, uint32_t seed);
// True while the banner still flies.
bool game_over_banner_step(GameOverBanner& banner);
uint32_t game_over_banner_colour(const GameOverBanner& banner);
void game_over_banner_draw(const GameOverBanner& banner, uint8_t pen);

}  // namespace szorbix
