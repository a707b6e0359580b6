#include "debris.h"

// The fragments arrive with their own system.
namespace szorbix {

void debris_init(DebrisPool& pool, uint32_t&) { pool = DebrisPool{}; }

}  // namespace szorbix
