// Palette files "data/palettes/<name>.pal" (256 x {r, g, b, a}; the alpha is always made 255) and the
// built-in Aurora palette.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "assets/cart_files.h"

namespace quarn {

inline constexpr size_t kPaletteBytes = 1024;
using PaletteImage = std::array<uint8_t, kPaletteBytes>;

struct PaletteError {
  enum class Kind : uint8_t { NotInCartridge, WrongSize };
  Kind kind = Kind::NotInCartridge;
  std::string path;
  size_t length = 0;  // WrongSize only

  // "<path> is not in the cartridge" or "<path> is <n> bytes, not 1024".
  std::string text() const;
};

struct PaletteResult {
  std::optional<PaletteImage> image;
  PaletteError error;  // meaningful only without an image
};

// The palette named `name` from the cartridge; the name is used as given (the lookup never reaches the
// file system). Does not touch the console memory.
PaletteResult load_palette(const CartFiles& files, std::string_view name);

// The built-in palette, alpha 255 everywhere.
const PaletteImage& aurora_palette();

}  // namespace quarn
