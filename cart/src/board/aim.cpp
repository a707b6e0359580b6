#include "aim.h"

namespace szorbix {

int32_t aim_player(const AimPlayers& players, uint8_t& turn, AbsentAim absent) {
  if (!players.two_at_once) {
    // The one on the board: player two in his turn as much as player one in his.
    const int32_t p = players.current & 1;
    return absent == AbsentAim::hold && players.absent[p] ? -1 : p;
  }
  if (absent == AbsentAim::other) {
    if (players.absent[1]) return 0;
    if (players.absent[0]) return 1;
  }
  const int32_t p = turn & 1;
  turn ^= 1;
  return absent == AbsentAim::hold && players.absent[p] ? -1 : p;
}

}  // namespace szorbix
