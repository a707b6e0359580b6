// Kind A: the hurry-up squad and its seekers.
#pragma once

#include <cstdint>

namespace szorbix {

struct GameState;
struct InputFrame;

struct HurryUpSquad {
  uint8_t active;
};

void hurry_up_squad_reset(HurryUpSquad& squad);

}  // namespace szorbix
