// The memory station.
#pragma once

#include <cstdint>

namespace szorbix {

struct GameState;
struct InputFrame;

struct MemoryStation {
  uint8_t active;
  uint8_t partner_parked;
};

void memory_station_reset(MemoryStation& station);
// Puts a partner parked by the station back in play.
void memory_station_unpark(GameState& game);

}  // namespace szorbix
