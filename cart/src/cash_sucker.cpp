#include "cash_sucker.h"

// Both kinds arrive with their own system.
namespace szorbix {

void cash_sucker_init(CashSucker& sucker) { sucker = CashSucker{}; }
void cash_sucker_reset(CashSucker& sucker) { sucker = CashSucker{}; }
void crossing_targets_init(CrossingTargets& targets) { targets = CrossingTargets{}; }

}  // namespace szorbix
