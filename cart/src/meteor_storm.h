// The meteor storm and the homing missiles.
#pragma once

#include <cstdint>

namespace szorbix {

struct GameState;
struct InputFrame;

struct MissilePool {
  uint8_t active;
};
struct MeteorStorm {
  uint8_t active;
};

void missiles_reset(MissilePool& pool);
void meteor_storm_reset(MeteorStorm& storm);

}  // namespace szorbix
