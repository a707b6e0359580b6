// Explosion fragments and sparks.
#pragma once

#include <cstdint>

namespace szorbix {

struct GameState;
struct InputFrame;

struct DebrisPool {
  uint8_t active;
};

void debris_init(DebrisPool& pool, uint32_t& random_counter);

}  // namespace szorbix
