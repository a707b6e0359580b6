// The per-tick copy of the host's input into the console memory's input registers, where the runtime
// latches it. A fixed copy of about 1 KB plus the typed bytes; nothing is allocated.
#pragma once

#include <cstdint>

#include "input/gamepad_state.h"
#include "input/key_scan.h"
#include "input/mouse.h"
#include "input/typed_text.h"

namespace quarn::input {

struct InputSources {
  MouseState& mouse;
  KeyScanState& keys;
  const GamepadState& pads;
  TextQueue& text;
};

// Writes the simple input block, mouse, key, text and pad registers; clears the keys pressed since the
// previous tick and moves up to 254 queued text bytes into the text ring and as many queued key presses
// into the key press ring.
void write_input_registers(const InputSources& input, uint8_t* memory);

}  // namespace quarn::input
