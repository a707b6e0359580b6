// The guardian.
#pragma once

#include <cstdint>

namespace szorbix {

struct GameState;
struct InputFrame;

struct Guardian {
  uint8_t active;
};

void guardian_reset(Guardian& guardian);

}  // namespace szorbix
