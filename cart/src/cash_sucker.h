// Kinds B and C: the cash sucker and the crossing targets.
#pragma once

#include <cstdint>

namespace szorbix {

struct GameState;
struct InputFrame;

struct CashSucker {
  uint8_t active;
};
struct CrossingTargets {
  uint8_t active;
};

void cash_sucker_init(CashSucker& sucker);
void cash_sucker_reset(CashSucker& sucker);
void crossing_targets_init(CrossingTargets& targets);

}  // namespace szorbix
