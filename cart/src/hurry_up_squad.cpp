#include "hurry_up_squad.h"

// The squad arrives with its own system.
namespace szorbix {

void hurry_up_squad_reset(HurryUpSquad& squad) { squad = HurryUpSquad{}; }

}  // namespace szorbix
