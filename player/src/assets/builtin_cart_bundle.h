// The cartridge bundle built into the executable (see cmake/CartBundle.cmake); defined only in targets
// that embed it, such as the player executable.
#pragma once

#include <cstdint>
#include <span>

namespace quarn {

std::span<const uint8_t> builtin_cart_bundle();

}  // namespace quarn
