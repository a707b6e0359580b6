// Once per tick: every OPL channel of an S3M song reprogrammed from its tracker channel, notes keyed on
// and off.
#pragma once

#include "chip.h"
#include "trevmor/player_state.h"
#include "trevmor/song.h"

namespace trevmor {

// Runs over `player.opl`'s keyed flags and rhythm shadow; does nothing for a player without them.
void opl_pass(const Song& song, PlayerState& player, OplChip& chip);

}  // namespace trevmor
