#include "memory_station.h"

// The station arrives with its own system.
namespace szorbix {

void memory_station_reset(MemoryStation& station) { station = MemoryStation{}; }
void memory_station_unpark(GameState&) {}

}  // namespace szorbix
