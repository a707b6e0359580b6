#include "warp.h"

// The warp arrives with its own system.
namespace szorbix {

void warp_reset(WarpSequence& warp) { warp = WarpSequence{}; }
bool warp_active(const WarpSequence& warp) { return warp.active != 0; }

}  // namespace szorbix
