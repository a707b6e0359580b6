// Up to four gamepads in the host's pad slots: which pad sits in which slot, its buttons with press
// counters, its axes and a stable identity. The slot logic here is library-neutral; gamepad_sdl connects it
// to SDL's game controllers and to the pads' Linux input nodes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/gamepad_state.h"

namespace quarn::platform {

// PadButton 0..14 (Up, Down, Left, Right, A, B, X, Y, LB, RB, L3, R3, Start, Select, Guide); 15 has no source.
inline constexpr size_t kPadSourceCount = 15;
// PadAxis 0..5: left x, left y, right x, right y, left trigger, right trigger.

// The library's button behind each PadButton, as SDL_GameControllerButton numbers, in PadButton order.
extern const std::array<int, kPadSourceCount> kPadButtonSource;
// The PadButton of a library button; none for the buttons no PadButton has (C, Z, paddles, touchpad).
std::optional<uint8_t> pad_button_of(int library_button);

using HeldFlags = std::array<uint8_t, QUARN_PAD_BUTTON_COUNT>;

struct PadEvent {
  enum class Kind : uint8_t { ButtonDown, ButtonUp, Connected, Disconnected, Other };
  Kind kind = Kind::Other;
  uint64_t pad = 0;
  int button = -1;  // library button of button events
};

// What the slot logic asks of the gamepad library.
struct PadInfo {
  std::string name;  // the pad's mapping's name, else the device's
  uint16_t vendor = 0;
  uint16_t product = 0;
};
struct PadLibrary {
  std::function<std::optional<PadEvent>()> next_event;  // without waiting, in arrival order
  std::function<bool(uint64_t pad, int library_button)> pressed;
  // Library axis (SDL_GameControllerAxis) scaled to -1..1 with y growing downwards, triggers 0..1; 0 for an
  // axis the pad lacks.
  std::function<float(uint64_t pad, int library_axis)> axis;
  std::function<PadInfo(uint64_t pad)> info;
  // Buttons held right now as the pad's own input node reports them; nothing when that cannot be told.
  std::function<std::optional<HeldFlags>(uint64_t pad)> probe_held;
};

// What the host keeps of the pads beside the slots themselves.
struct GamepadService {
  std::array<uint64_t, QUARN_PAD_SLOT_COUNT> pad_ids{};  // the slot's pad; stale while the slot is empty
  std::map<uint64_t, HeldFlags> held_at_connect;          // buttons held when the pad connected
  std::optional<PadLibrary> library;                      // nothing when the library could not start
  std::function<void()> shut_down;                        // lets go of the library, when there is one
  GamepadService() = default;
  GamepadService(GamepadService&& other) noexcept;
  GamepadService& operator=(GamepadService&& other) noexcept;
  GamepadService(const GamepadService&) = delete;
  GamepadService& operator=(const GamepadService&) = delete;
  ~GamepadService();
};

// FNV-1a (32-bit) over vendor and product (each low byte first) and the name's bytes; 0 becomes 1.
uint32_t pad_identity(uint16_t vendor, uint16_t product, std::string_view name);
// The first 15 bytes of the name, bytes outside 32..126 as '?', zero-filled.
std::array<uint8_t, QUARN_PAD_NAME_SIZE> pad_slot_name(std::string_view name);

// The slot holding the pad, else the first empty one, else none.
std::optional<size_t> slot_for_pad(const GamepadService& service, const GamepadState& pads, uint64_t pad);

// Empties the slots, takes the library and seats the pads it already has (in its id order).
void attach_pad_library(GamepadService& service, GamepadState& pads, PadLibrary library,
                        const std::vector<uint64_t>& connected);
// Once per frame: drains the library's events, then refreshes down bytes, axes, identity and name.
void poll_gamepads(GamepadService& service, GamepadState& pads);
void handle_pad_event(GamepadService& service, GamepadState& pads, const PadEvent& event);
// Seats a pad that connected and records which buttons it already held.
void on_pad_connected(GamepadService& service, GamepadState& pads, uint64_t pad);
void clear_held_at_connect(GamepadService& service, uint64_t pad, int library_button);

}  // namespace quarn::platform
