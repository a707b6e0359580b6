#include "pickups.h"

// The pickups arrive with their own system.
namespace szorbix {

void pickup_banner_reset(PickupBanner& banner) { banner = PickupBanner{}; }

}  // namespace szorbix
