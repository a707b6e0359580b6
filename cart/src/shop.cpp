#include "shop.h"

// The shop arrives with its own system.
namespace szorbix {

void shop_reset_tables() {}
void shop_init(ShopState& shop) { shop = ShopState{}; }
void shop_configure(ShopState& shop, bool armour, bool enhanced) { shop = {uint8_t(armour), uint8_t(enhanced)}; }

}  // namespace szorbix
