// The shop between waves and the game's secrets.
#pragma once

#include <cstdint>

namespace szorbix {

struct GameState;
struct InputFrame;

struct ShopState {
  uint8_t armour_items;
  uint8_t enhanced;
};
struct ShopVisitQueue {
  uint8_t pending;  // bit 0 player one, bit 1 player two
  uint8_t resume_player;
  uint8_t active;
};
struct SecretChooser {
  uint8_t cursor;
};

void shop_reset_tables();
void shop_init(ShopState& shop);
void shop_configure(ShopState& shop, bool armour, bool enhanced);

}  // namespace szorbix
