// Kind D: the warp sequence.
#pragma once

#include <cstdint>

namespace szorbix {

struct GameState;
struct InputFrame;

struct WarpSequence {
  uint8_t active;
};

void warp_reset(WarpSequence& warp);
bool warp_active(const WarpSequence& warp);

}  // namespace szorbix
