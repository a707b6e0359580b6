// The gamepad library on SDL game controllers: the mapping database, SDL_GAMECONTROLLERCONFIG, hot-plug and
// the pads' events, with axis buttons and the held-button probe of a connecting pad.
#pragma once

#include "platform/gamepad.h"

namespace quarn::platform {

// Starts the library and seats the pads present. When it cannot start, prints
// "Gamepad support unavailable: <error>" on standard error and the service has no library: no pads.
GamepadService init_gamepads(GamepadState& pads);

}  // namespace quarn::platform
