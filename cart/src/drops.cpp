#include "drops.h"

// The drops arrive with their own system.
namespace szorbix {

void drops_init(DropSystem& drops) { drops = DropSystem{}; }
void drops_configure(DropSystem& drops, bool armour, bool enhanced) { drops = {uint8_t(armour), uint8_t(enhanced)}; }

}  // namespace szorbix
