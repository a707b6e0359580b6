#include "guardian.h"

// The guardian arrives with its own system.
namespace szorbix {

void guardian_reset(Guardian& guardian) { guardian = Guardian{}; }

}  // namespace szorbix
