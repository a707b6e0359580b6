/*
 * Keeps a fixed array of pad slots in step with a gamepad library. Events claim and free slots,
 * count button presses and clear the buttons a pad was found holding when it connected. Each poll
 * then refreshes every connected slot's held buttons and axes, and fills in its identity and name
 * once. GamepadService holds what the slots do not: the library's pad id for each slot, the flags
 * held at connect, and the library itself with its shut-down step. poll_gamepads drains the
 * library's events before it reads any state, so a slot that an event connects is filled in during
 * the same poll.
 */
#include "platform/gamepad.h"

#include <SDL_gamecontroller.h>

#include <algorithm>
#include <utility>

namespace quarn::platform {

// The index is the slot's button number and the value is SDL's button; pad_button_of searches this
// table to map back, so the order here fixes the slot's button order.
const std::array<int, kPadSourceCount> kPadButtonSource = {
    SDL_CONTROLLER_BUTTON_DPAD_UP,      SDL_CONTROLLER_BUTTON_DPAD_DOWN,    SDL_CONTROLLER_BUTTON_DPAD_LEFT,
    SDL_CONTROLLER_BUTTON_DPAD_RIGHT,   SDL_CONTROLLER_BUTTON_A,            SDL_CONTROLLER_BUTTON_B,
    SDL_CONTROLLER_BUTTON_X,            SDL_CONTROLLER_BUTTON_Y,            SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
    SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, SDL_CONTROLLER_BUTTON_LEFTSTICK,   SDL_CONTROLLER_BUTTON_RIGHTSTICK,
    SDL_CONTROLLER_BUTTON_START,        SDL_CONTROLLER_BUTTON_BACK,         SDL_CONTROLLER_BUTTON_GUIDE,
};

namespace {

// SDL's y axes already grow downwards, as the slot's do, so no axis is negated.
constexpr int kAxisSource[QUARN_PAD_AXIS_COUNT] = {
    SDL_CONTROLLER_AXIS_LEFTX,  SDL_CONTROLLER_AXIS_LEFTY,       SDL_CONTROLLER_AXIS_RIGHTX,
    SDL_CONTROLLER_AXIS_RIGHTY, SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_CONTROLLER_AXIS_TRIGGERRIGHT,
};

// The press counters are left as they are.
void empty_slot(PadSlot& slot) {
  slot.connected = 0;
  slot.held.fill(0);
  slot.axes.fill(0.0f);
  slot.identity = 0;
  slot.name.fill(0);
}

// A zero identity with an all-zero name marks a slot that poll_gamepads has not filled in yet;
// pad_identity never returns 0, so the fill happens once per connection.
bool identity_missing(const PadSlot& slot) {
  return slot.identity == 0 && std::all_of(slot.name.begin(), slot.name.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace

// The moved-from service keeps no library and no shut-down step, so its destructor shuts nothing
// down a second time.
GamepadService::GamepadService(GamepadService&& other) noexcept
    : pad_ids(other.pad_ids),
      held_at_connect(std::move(other.held_at_connect)),
      library(std::exchange(other.library, std::nullopt)),
      shut_down(std::exchange(other.shut_down, nullptr)) {}

GamepadService& GamepadService::operator=(GamepadService&& other) noexcept {
  if (this != &other) {
    // As in the destructor, the held library is dropped before the shut-down step runs, and only
    // then is the other's taken.
    library.reset();
    if (shut_down) shut_down();
    pad_ids = other.pad_ids;
    held_at_connect = std::move(other.held_at_connect);
    library = std::exchange(other.library, std::nullopt);
    shut_down = std::exchange(other.shut_down, nullptr);
  }
  return *this;
}

GamepadService::~GamepadService() {
  library.reset();
  if (shut_down) shut_down();
}

std::optional<uint8_t> pad_button_of(int library_button) {
  for (size_t i = 0; i < kPadButtonSource.size(); ++i) {
    if (kPadButtonSource[i] == library_button) return static_cast<uint8_t>(i);
  }
  return std::nullopt;
}

uint32_t pad_identity(uint16_t vendor, uint16_t product, std::string_view name) {
  // FNV-1a over 32 bits: vendor, then product, each low byte first, then the name's bytes.
  uint32_t hash = 2166136261u;
  auto mix = [&hash](uint8_t byte) { hash = (hash ^ byte) * 16777619u; };
  mix(static_cast<uint8_t>(vendor));
  mix(static_cast<uint8_t>(vendor >> 8));
  mix(static_cast<uint8_t>(product));
  mix(static_cast<uint8_t>(product >> 8));
  for (char c : name) mix(static_cast<uint8_t>(c));
  return hash == 0 ? 1 : hash;  // 0 means "not computed"
}

std::array<uint8_t, QUARN_PAD_NAME_SIZE> pad_slot_name(std::string_view name) {
  std::array<uint8_t, QUARN_PAD_NAME_SIZE> out{};
  // At most size-1 bytes are copied, so the name always ends in at least one zero; bytes outside
  // printable ASCII become '?', so "Pad\t" gives "Pad?".
  const size_t n = std::min(name.size(), out.size() - 1);
  for (size_t i = 0; i < n; ++i) {
    const auto byte = static_cast<uint8_t>(name[i]);
    out[i] = byte >= 32 && byte <= 126 ? byte : '?';
  }
  return out;
}

// A pad keeps the connected slot that already has its id, or else takes the lowest free slot; with
// every slot held by other pads it gets nullopt and is ignored.
std::optional<size_t> slot_for_pad(const GamepadService& service, const GamepadState& pads, uint64_t pad) {
  for (size_t i = 0; i < pads.pads.size(); ++i) {
    if (pads.pads[i].connected && service.pad_ids[i] == pad) return i;
  }
  for (size_t i = 0; i < pads.pads.size(); ++i) {
    if (!pads.pads[i].connected) return i;
  }
  return std::nullopt;
}

void attach_pad_library(GamepadService& service, GamepadState& pads, PadLibrary library,
                        const std::vector<uint64_t>& connected) {
  // Every slot is emptied and the held-at-connect flags are dropped before the pads the new
  // library reports connect in order, each taking the lowest free slot.
  for (PadSlot& slot : pads.pads) empty_slot(slot);
  service.held_at_connect.clear();
  service.library = std::move(library);
  for (uint64_t pad : connected) on_pad_connected(service, pads, pad);
}

void on_pad_connected(GamepadService& service, GamepadState& pads, uint64_t pad) {
  const std::optional<size_t> slot = slot_for_pad(service, pads, pad);
  if (!slot) return;
  pads.pads[*slot].connected = 1;
  service.pad_ids[*slot] = pad;
  if (!service.library || !service.library->probe_held) return;
  const std::optional<HeldFlags> held = service.library->probe_held(pad);
  // Only a pad found holding some button gets an entry; poll_gamepads reports those buttons held
  // until the library reports each one going down or up.
  if (held && std::any_of(held->begin(), held->end(), [](uint8_t f) { return f != 0; })) {
    service.held_at_connect[pad] = *held;
  }
}

void clear_held_at_connect(GamepadService& service, uint64_t pad, int library_button) {
  const std::optional<uint8_t> button = pad_button_of(library_button);
  auto entry = service.held_at_connect.find(pad);
  if (button && entry != service.held_at_connect.end()) entry->second[*button] = 0;
}

void handle_pad_event(GamepadService& service, GamepadState& pads, const PadEvent& event) {
  switch (event.kind) {
    case PadEvent::Kind::ButtonDown: {
      clear_held_at_connect(service, event.pad, event.button);
      // A press from a pad that no slot knows claims a slot as a connect would, but without
      // probing its held buttons.
      const std::optional<size_t> slot = slot_for_pad(service, pads, event.pad);
      if (!slot) break;
      PadSlot& pad = pads.pads[*slot];
      pad.connected = 1;
      service.pad_ids[*slot] = event.pad;
      if (const std::optional<uint8_t> button = pad_button_of(event.button)) {
        // The counter keeps 7 bits and wraps: 127 plus one gives 0.
        pad.counter[*button] = static_cast<uint8_t>((pad.counter[*button] + 1) & 0x7F);
      }
      break;
    }
    case PadEvent::Kind::ButtonUp:
      clear_held_at_connect(service, event.pad, event.button);
      break;
    case PadEvent::Kind::Connected:
      on_pad_connected(service, pads, event.pad);
      break;
    case PadEvent::Kind::Disconnected:
      // pad_ids stays as it was; the cleared connected flag is what stops slot_for_pad from
      // matching it.
      for (size_t i = 0; i < pads.pads.size(); ++i) {
        if (pads.pads[i].connected && service.pad_ids[i] == event.pad) empty_slot(pads.pads[i]);
      }
      service.held_at_connect.erase(event.pad);
      break;
    case PadEvent::Kind::Other:
      break;
  }
}

void poll_gamepads(GamepadService& service, GamepadState& pads) {
  if (!service.library) return;
  PadLibrary& library = *service.library;
  while (std::optional<PadEvent> event = library.next_event()) handle_pad_event(service, pads, *event);

  for (size_t i = 0; i < pads.pads.size(); ++i) {
    PadSlot& slot = pads.pads[i];
    if (!slot.connected) continue;
    const uint64_t pad = service.pad_ids[i];
    if (identity_missing(slot)) {
      const PadInfo info = library.info(pad);
      slot.identity = pad_identity(info.vendor, info.product, info.name);
      slot.name = pad_slot_name(info.name);
    }
    const auto held = service.held_at_connect.find(pad);
    for (size_t b = 0; b < kPadSourceCount; ++b) {
      // A button held since connect counts as down even when the library does not report it
      // pressed.
      const bool down = library.pressed(pad, kPadButtonSource[b]) ||
                        (held != service.held_at_connect.end() && held->second[b] != 0);
      slot.held[b] = down ? 1 : 0;
    }
    for (size_t a = 0; a < QUARN_PAD_AXIS_COUNT; ++a) {
      slot.axes[a] = library.axis(pad, kAxisSource[a]);
    }
  }
}

}  // namespace quarn::platform
