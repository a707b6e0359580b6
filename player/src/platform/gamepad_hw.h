// The gamepad library (SDL game controllers: mapping database, SDL_GAMECONTROLLERCONFIG, hot-plug) and the
// probe of a connecting pad's Linux input node for the buttons it already holds.
#pragma once

#include <SDL_gamecontroller.h>
#include <dirent.h>
#include <linux/input.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gamepad.h"

namespace quarn::platform {

// Starts the library and seats the pads present. When it cannot start, prints
// "Gamepad support unavailable: <error>" on standard error and the service has no library: no pads.
GamepadService init_gamepads(GamepadState& pads);

// The mapping line added before the database and the environment's lines; its platform is not Linux, so
// here it changes nothing.
extern const char* const kXbox360MacMapping;

// Where an analog value read as a button presses it, and where it lets go again.
inline constexpr double kAxisButtonPress = 0.75;
inline constexpr double kAxisButtonRelease = 0.65;

// A library button that the pad's mapping reads from an axis, over the axis range from `min` (resting) to
// `max` (fully pressed), as the mapping's "+a", "-a", "a" and "~" forms give it.
struct AxisButton {
  int button = 0;  // SDL_GameControllerButton
  int axis = 0;    // the joystick's own axis
  int min = 0, max = 0;
  bool down = false;
};

// The axis buttons of one SDL mapping line ("guid,name,key:value,...").
std::vector<AxisButton> axis_buttons_of_mapping(std::string_view mapping);

// Takes the axis's raw value; true when the button went down or up.
bool update_axis_button(AxisButton& button, int value);

// The lines of a mapping list that name this system's platform or none.
std::string mappings_for_this_platform(std::string_view lines);

// A pad's own code for a PadButton: event type and code as the Linux input layer numbers them.
struct PadCode {
  uint8_t pad_button = 0;
  uint16_t type = 0;
  uint16_t code = 0;
};

// The Linux input-node calls the probe makes, so that the device matching and the code map are tested
// without devices. Every descriptor that open_node gives is handed back to close.
struct EvdevAccess {
  std::function<int(int dir_fd, const char* name)> open_node;  // read-only, non-blocking; -1 on failure
  std::function<bool(int fd, input_id& id)> id;                // EVIOCGID
  std::function<bool(int fd, char (&name)[128])> name;         // EVIOCGNAME into a cleared 128-byte buffer
  std::function<bool(int fd, uint8_t* bits, size_t size)> key_bits;  // EVIOCGBIT(EV_KEY)
  std::function<bool(int fd, uint8_t (&state)[96])> key_state;      // EVIOCGKEY into a cleared buffer
  std::function<void(int fd)> close;
};
// The real calls.
const EvdevAccess& linux_evdev();

// Key codes in the order SDL numbers a Linux pad's buttons: the keys the node has from BTN_JOYSTICK up to
// KEY_MAX, then from 0 up to BTN_JOYSTICK. `key_bits` holds KEY_MAX / 8 + 1 bytes.
std::vector<uint16_t> key_codes_in_sdl_order(const uint8_t* key_bits);

// The pad's own code for each PadButton through its bindings (one per PadButtonSource row): a button
// binding becomes its key code, a hat or axis binding an EV_ABS code; rows without one are left out.
std::vector<PadCode> pad_codes_of_binds(const std::array<SDL_GameControllerButtonBind, kPadSourceCount>& binds,
                                        const std::vector<uint16_t>& key_of_button);

// Flags of the listed buttons whose key code (type 1, below 768) is set in a 96-byte EVIOCGKEY state.
HeldFlags held_from_key_state(const std::vector<PadCode>& codes, const uint8_t (&key_state)[96]);

// Takes entries of the open listing until an "event*" node with these ids and exactly this name opens
// (read-only, non-blocking) and answers; its descriptor, or -1 when the listing runs out.
int find_pad_device(DIR* listing, uint16_t vendor, uint16_t product, const std::string& device_name,
                    const EvdevAccess& evdev = linux_evdev());

// Lists `input_dir`; when exactly one node matches, reads its key state into flags. Nothing on any failure
// or when two identical pads cannot be told apart.
std::optional<HeldFlags> probe_held_buttons(const std::vector<PadCode>& codes, uint16_t vendor, uint16_t product,
                                            const std::string& device_name, const char* input_dir = "/dev/input",
                                            const EvdevAccess& evdev = linux_evdev());

}  // namespace quarn::platform
