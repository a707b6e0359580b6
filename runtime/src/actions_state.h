// The tables behind named actions, pad profiles and stick edges, shared by the actions area and the
// bindings file. Not part of the cartridge interface.
#pragma once

#include <cstdint>

#include "qvn.h"

namespace qvn {

constexpr int32_t kMaxActions = 64;
constexpr int32_t kMaxLiveProfiles = 9;  // the built-in profile and eight controller models
constexpr int32_t kMaxFileProfiles = 8;
constexpr uint32_t kActionPlayers = 4;
constexpr uint32_t kBindingSlots = 2;
constexpr uint32_t kActionPads = 4;
constexpr uint32_t kStickAxes = 6;

// One axis of one pad read as a three-way switch. Direction bits: bit 0 negative, bit 1 positive.
struct StickState {
  int8_t state = 0;  // -1, 0 or +1
  uint8_t pressed = 0;
  uint8_t released = 0;
  uint8_t pressed_frame = 0;
  uint8_t released_frame = 0;
};

struct ActionTables {
  bool initialised = false;
  bool profiles_merged = false;
  InputAction actions[kMaxActions] = {};
  int32_t action_count = 0;
  PadProfile profiles[kMaxLiveProfiles] = {};  // index 0: the built-in profile, identity 0
  int32_t profile_count = 1;
  int32_t pad_profile[kActionPads] = {};
  uint8_t pad_player[kActionPads] = {0, 1, 2, 3};
  int32_t player_count = 1;
  // What the bindings file held, bindings already normalised; names are always NUL-terminated.
  InputAction file_actions[kMaxActions] = {};
  int32_t file_action_count = 0;
  PadProfile file_profiles[kMaxFileProfiles] = {};
  int32_t file_profile_count = 0;
  StickState sticks[kActionPads][kStickAxes] = {};
  // Raised by every save of the bindings file that lands, whoever asked for it: what a failed save left
  // unsaved is on disk once this moves.
  uint32_t saved_generation = 0;
};
ActionTables& action_tables();

// A binding as the file may hold it, made sound: keys, mouse and pad buttons carry no value, an axis
// carries -1 or +1, any other kind is the empty binding.
InputBinding normalise_file_binding(InputBinding b);

// Raises the player count to cover `player` (0..3).
void cover_player(uint32_t player);

// Appends each file profile whose identity is not live yet, while there is room, with every registered
// action applied, so the layouts of pads that are not plugged in survive a save.
void merge_file_profiles();

// The stick state of one pad axis; pad and axis must be in range.
const StickState& stick_state(uint32_t pad, uint32_t axis);

}  // namespace qvn
