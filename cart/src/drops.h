// The drop system: capsules, coins and gems.
#pragma once

#include <cstdint>

namespace szorbix {

struct GameState;
struct InputFrame;

struct DropSystem {
  uint8_t armour_items;
  uint8_t enhanced;
};

void drops_init(DropSystem& drops);
void drops_configure(DropSystem& drops, bool armour, bool enhanced);

}  // namespace szorbix
