#pragma once
// Reads the palette source text: one line per entry, "index RRGGBB", with "#" starting a comment.
// Every index 0..255 must appear exactly once, so a forgotten or doubled entry cannot slip into the file.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace palette {

inline constexpr std::size_t kPaletteBytes = 1024;
using PaletteImage = std::array<uint8_t, kPaletteBytes>;  // 256 x {red, green, blue, alpha}

struct PaletteResult {
  PaletteImage image{};
  std::string error;  // empty on success; otherwise names the line and what is wrong
  bool ok() const { return error.empty(); }
};

// Alpha is written as 255 in every entry.
PaletteResult parse_palette_source(std::string_view text);

}  // namespace palette
