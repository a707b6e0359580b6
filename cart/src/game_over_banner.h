// Vector shapes, colour drifts and the game-over banner.
#pragma once

#include <cstdint>

namespace szorbix {

struct GameState;
struct InputFrame;

struct GameOverBanner {
  uint8_t active;
};

void game_over_banner_reset(GameOverBanner& banner);

}  // namespace szorbix
