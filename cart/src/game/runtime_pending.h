// Runtime areas the game already calls but the runtime does not provide yet (none at present).
// They are referenced weakly so that the game links and runs headless meanwhile; `runtime_has` tells
// whether one is there, and a missing one is skipped.
// Take a name off this list as soon as its area lands: a weak reference does not pull an archive member
// into the link, so a name left here can stay missing even after the runtime defines it.
#pragma once

#include "qvn.h"


namespace szorbix {

template <typename Fn>
inline bool runtime_has(Fn* fn) {
  return fn != nullptr;
}

}  // namespace szorbix
