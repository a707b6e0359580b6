// The host's gamepad state: four pad slots that the gamepad service fills from pad events and the input
// registers copy every tick. Button and axis order are the slot's own and pass through unchanged.
#pragma once

#include <array>
#include <cstdint>

#include "quarn/console_memory.h"

namespace quarn {

struct PadSlot {
  uint8_t connected = 0;
  std::array<uint8_t, QUARN_PAD_BUTTON_COUNT> held{};     // 0 or 1
  std::array<uint8_t, QUARN_PAD_BUTTON_COUNT> counter{};  // 7-bit press counters, wrapping
  std::array<float, QUARN_PAD_AXIS_COUNT> axes{};
  uint32_t identity = 0;  // 0 when no pad; never 0 for a connected pad
  std::array<uint8_t, QUARN_PAD_NAME_SIZE> name{};
};

// Until the gamepad service starts, every slot is empty: no pads.
struct GamepadState {
  std::array<PadSlot, QUARN_PAD_SLOT_COUNT> pads{};
};

}  // namespace quarn
