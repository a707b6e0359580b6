// Whom the enemies aim at. Alone or taking turns it is the player whose turn it is, whichever of the two
// records is his; two at once the two take the aims in turn. Every kind that aims at "the player" asks here.
#pragma once

#include <cstdint>

namespace szorbix {

// The players as the enemies see them this tick (built once per board tick by the slot loop).
struct AimPlayers {
  uint8_t two_at_once;  // both on the board: the aims alternate between them
  uint8_t current;      // the player whose turn it is
  uint8_t absent[2];    // the ship is down or out of play
  float x[2];           // ship centres on the playfield screen
  float y[2];
};

// What an aim meant for a player marked absent does when both are on the board: it is held back (a beast's
// bolt), or it goes to the other player (a seeker).
enum class AbsentAim : uint8_t { hold, other };

// The player the next aim goes to, -1 when it is held back. `turn` is the aiming kind's own alternation, which
// every aim at one of two players flips.
int32_t aim_player(const AimPlayers& players, uint8_t& turn, AbsentAim absent);

}  // namespace szorbix
