#include "formation.h"

// The formation arrives with its own system.
namespace szorbix {

void formation_reset(Formation& formation, uint32_t&, int32_t) { formation = Formation{}; }

}  // namespace szorbix
