// Pickups: their effects, announcements and the pickup banner.
#pragma once

#include <cstdint>

namespace szorbix {

struct GameState;
struct InputFrame;

struct PickupBanner {
  uint8_t active;
};

void pickup_banner_reset(PickupBanner& banner);

}  // namespace szorbix
