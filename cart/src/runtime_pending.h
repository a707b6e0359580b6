// Runtime areas the game already calls but the runtime does not provide yet: the developer terminal.
// They are referenced weakly so that the game links and runs headless meanwhile; `runtime_has` tells
// whether one is there, and a missing one is skipped.
// Take a name off this list as soon as its area lands: a weak reference does not pull an archive member
// into the link, so a name left here can stay missing even after the runtime defines it.
#pragma once

#include "qvn.h"

#pragma weak qvn_terminal_init
#pragma weak qvn_terminal_lock
#pragma weak qvn_terminal_close
#pragma weak qvn_terminal_is_open
#pragma weak qvn_terminal_update
#pragma weak qvn_terminal_draw

namespace szorbix {

template <typename Fn>
inline bool runtime_has(Fn* fn) {
  return fn != nullptr;
}

}  // namespace szorbix
