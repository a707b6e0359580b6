// The inline colour control of terminal text, read the same way by the wrapper, which keeps it with its
// line, and by the terminal's drawing, which applies it. Not part of the cartridge interface.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvn {

struct ColourControl {
  size_t length;   // bytes: the control byte and the hex digits that follow it (at most two)
  uint8_t colour;  // the digits' value, a missing second digit counting as 0
};

// Reads the control that starts at `text` (whose first byte is QVN_TEXT_COLOUR); never reads past the
// text's NUL.
ColourControl read_colour_control(const char* text);

}  // namespace qvn
