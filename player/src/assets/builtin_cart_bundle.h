// The built-in cartridge's bundle, packed from the cartridge's data folder at build time and built into the
// player library (cmake/CartBundle.cmake).
#pragma once

#include <cstdint>
#include <span>

namespace quarn {

std::span<const uint8_t> builtin_cart_bundle();

}  // namespace quarn
