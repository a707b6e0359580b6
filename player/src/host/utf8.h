// Small UTF-8 helpers for names and texts that come from the cartridge or the command line.
#pragma once

#include <string>
#include <string_view>

namespace quarn {

bool valid_utf8(std::string_view text);

// The text with every invalid sequence (its longest invalid prefix) replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

}  // namespace quarn
