// Kind E: the formation.
#pragma once

#include <cstdint>

namespace szorbix {

struct GameState;
struct InputFrame;

struct Formation {
  uint8_t active;
};

void formation_reset(Formation& formation, uint32_t& random_counter, int32_t level);

}  // namespace szorbix
