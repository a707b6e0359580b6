// The probe of a connecting pad's Linux input node for the buttons it already holds: find the node by its
// ids and name, map the pad's buttons to the node's key codes, read the key state.
#pragma once

#include <SDL_gamecontroller.h>
#include <dirent.h>
#include <linux/input.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/gamepad.h"

namespace quarn::platform {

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

// Opens the input node at `path`, maps the pad's buttons through `binds` to its key codes and probes it as
// probe_held_buttons does. Nothing when the node cannot be opened or named.
std::optional<HeldFlags> probe_pad_node(const char* path,
                                        const std::array<SDL_GameControllerButtonBind, kPadSourceCount>& binds,
                                        uint16_t vendor, uint16_t product, const EvdevAccess& evdev = linux_evdev());

}  // namespace quarn::platform
