// Named input actions: per action two keyboard-or-mouse bindings for each of four players, and per
// controller model a pad profile keyed by its pad identity, so a controller keeps its layout whichever
// slot it is plugged into. Bindings the user saved (the bindings file) win over the cartridge's defaults
// by action name, not by position. Also the sticks read as buttons, with per-tick and per-frame edges.
#include <cstring>
#include <initializer_list>

#include "actions_state.h"
#include "qvn.h"
#include "runtime_state.h"

namespace qvn {
namespace {

// The one table every function here reads and writes; reset_actions_state replaces it whole with a
// default-constructed one.
ActionTables g_actions;

// The empty binding that every lookup returns for an out-of-range player, pad, slot or action, and
// that clearing a slot writes.
constexpr InputBinding kNoBinding{QVN_BIND_NONE, 0, 0};
constexpr uint32_t kKindKey = QVN_BIND_KEY, kKindMouse = QVN_BIND_MOUSE, kKindPadButton = QVN_BIND_PAD_BUTTON,
                   kKindPadAxis = QVN_BIND_PAD_AXIS;

bool is_key_or_mouse(InputBinding b) { return b.kind == kKindKey || b.kind == kKindMouse; }
bool is_pad(InputBinding b) { return b.kind == kKindPadButton || b.kind == kKindPadAxis; }
bool is_empty(InputBinding b) { return b.kind == QVN_BIND_NONE; }

// A pad binding as profiles keep it: a button carries no value, an axis only its direction.
InputBinding normalise_pad(InputBinding b) {
  // Any negative axis value becomes -1 and anything else, zero included, becomes 1. So an axis
  // stored with value 0 counts as the positive direction. Every other kind, keys and mice too,
  // comes back with value 0.
  b.value = b.kind == kKindPadAxis ? (b.value < 0 ? -1 : 1) : 0;
  return b;
}

InputBinding key(uint32_t code) { return {kKindKey, code, 0}; }
InputBinding pad_button(uint32_t code) { return {kKindPadButton, code, 0}; }
InputBinding pad_axis(uint32_t axis, int32_t direction) { return {kKindPadAxis, axis, direction}; }

// The eight actions every cartridge starts with, and their defaults.
struct BuiltInAction {
  const char* name;
  InputBinding keys[2];
  InputBinding pads[2];
};
// Registered in this order by init_once: first the key pair through qvn_action_register, then the
// pad pair through qvn_action_bind_pad.
const BuiltInAction kBuiltInActions[] = {
    {"UP", {key(QVN_KEY_UP), key(QVN_KEY_W)}, {pad_button(QVN_PAD_UP), pad_axis(QVN_PAD_AXIS_LEFT_Y, -1)}},
    {"DOWN", {key(QVN_KEY_DOWN), key(QVN_KEY_S)}, {pad_button(QVN_PAD_DOWN), pad_axis(QVN_PAD_AXIS_LEFT_Y, 1)}},
    {"LEFT", {key(QVN_KEY_LEFT), key(QVN_KEY_A)}, {pad_button(QVN_PAD_LEFT), pad_axis(QVN_PAD_AXIS_LEFT_X, -1)}},
    {"RIGHT", {key(QVN_KEY_RIGHT), key(QVN_KEY_D)}, {pad_button(QVN_PAD_RIGHT), pad_axis(QVN_PAD_AXIS_LEFT_X, 1)}},
    {"A", {key(QVN_KEY_Z), key(QVN_KEY_J)}, {pad_button(QVN_PAD_A), kNoBinding}},
    {"B", {key(QVN_KEY_X), key(QVN_KEY_K)}, {pad_button(QVN_PAD_B), kNoBinding}},
    {"START", {key(QVN_KEY_ENTER), kNoBinding}, {pad_button(QVN_PAD_START), kNoBinding}},
    {"SELECT", {key(QVN_KEY_RIGHT_SHIFT), key(QVN_KEY_SPACE)}, {pad_button(QVN_PAD_SELECT), kNoBinding}},
};

// Linear search by exact string match that returns the first index found; a null name or a count
// of 0 gives -1.
int32_t find_named(const InputAction* list, int32_t count, const char* name) {
  if (name == nullptr) return -1;
  for (int32_t i = 0; i < count; ++i) {
    if (strcmp(list[i].name, name) == 0) return i;
  }
  return -1;
}

int32_t file_action_named(const char* name) {
  return find_named(g_actions.file_actions, g_actions.file_action_count, name);
}

// Returns the first saved profile with this identity, or null when the bindings file holds none
// for this controller model.
const PadProfile* file_profile_with(uint32_t identity) {
  for (int32_t i = 0; i < g_actions.file_profile_count; ++i) {
    if (g_actions.file_profiles[i].identity == identity) return &g_actions.file_profiles[i];
  }
  return nullptr;
}

// Live profile with that identity, searched from `first`; -1 when none.
int32_t live_profile_with(uint32_t identity, int32_t first) {
  for (int32_t i = first; i < g_actions.profile_count; ++i) {
    if (g_actions.profiles[i].identity == identity) return i;
  }
  return -1;
}

// Valid indices run from 0 to action_count - 1, so no action is valid before any is registered.
bool action_in_range(int32_t a) { return a >= 0 && a < g_actions.action_count; }

// The profile's slots of action a follow the built-in profile, unless the file saved this controller
// model's layout for an action of the same name.
void apply_action(int32_t a, PadProfile& profile) {
  // The built-in slots are copied first, so a model with no saved layout, or whose saved layout
  // lacks this action, follows the defaults. Identity 0 always keeps them.
  memcpy(profile.slots[a], g_actions.profiles[0].slots[a], sizeof profile.slots[a]);
  if (profile.identity == 0) return;
  const PadProfile* saved = file_profile_with(profile.identity);
  // Saved profile slots are indexed by the file's action order, so the live action is matched to
  // the file by name. For example, live action 3 "RIGHT" may be saved as file action 5.
  const int32_t fa = file_action_named(g_actions.actions[a].name);
  if (saved != nullptr && fa >= 0) memcpy(profile.slots[a], saved->slots[fa], sizeof profile.slots[a]);
}

void apply_to_live_profiles(int32_t a) {
  // Starts at 1 because profile 0 is the built-in profile that apply_action copies from.
  for (int32_t p = 1; p < g_actions.profile_count; ++p) apply_action(a, g_actions.profiles[p]);
}

// Appends a live profile for a controller model; false when all nine are taken.
bool append_profile(uint32_t identity, const char* name) {
  if (g_actions.profile_count >= kMaxLiveProfiles) return false;
  PadProfile& profile = g_actions.profiles[g_actions.profile_count++];
  // Zeroing the entry first means strncpy's size - 1 limit leaves a terminating zero, so longer
  // names are cut short.
  profile = PadProfile{};
  profile.identity = identity;
  strncpy(profile.name, name, sizeof profile.name - 1);
  // Covers only the actions registered so far; actions registered later reach this profile through
  // apply_to_live_profiles.
  for (int32_t a = 0; a < g_actions.action_count; ++a) apply_action(a, profile);
  return true;
}

void init_once() {
  if (g_actions.initialised) return;
  // Set before the calls below because qvn_action_register and qvn_action_bind_pad call init_once
  // themselves, and would otherwise re-enter it.
  g_actions.initialised = true;
  for (uint32_t k = 0; k < kActionPads; ++k) {
    g_actions.pad_profile[k] = 0;
    // Each pad starts on the built-in profile and drives the player with its own number.
    g_actions.pad_player[k] = static_cast<uint8_t>(k);
  }
  // The bindings file is loaded before the built-ins are registered, so registering can find each
  // saved action by name.
  qvn_binds_load();
  for (const BuiltInAction& b : kBuiltInActions) qvn_action_register(b.name, b.keys[0], b.keys[1]);
  // This is a second pass because qvn_action_bind_pad does nothing for a name that is not yet
  // registered.
  for (const BuiltInAction& b : kBuiltInActions) qvn_action_bind_pad(b.name, b.pads[0], b.pads[1]);
}

// The bit for a negative direction is 1; 0 and positive give 2. Pressed and released masks combine
// these bits.
uint8_t direction_bit(int32_t direction) { return direction < 0 ? 1 : 2; }

void update_stick(StickState& stick, bool connected, float value) {
  // Thresholds are at ±0.5: -0.7 gives -1, 0.3 gives 0. A disconnected pad reads 0, so a stick
  // held when it is unplugged reports a release.
  const int8_t s = connected && value <= -0.5f ? -1 : connected && value >= 0.5f ? 1 : 0;
  // Per-tick edges last only one call. A jump from -1 to 1 in one tick sets released to 1 and
  // pressed to 2 together.
  stick.pressed = stick.released = 0;
  if (s != stick.state) {
    if (stick.state != 0) stick.released = direction_bit(stick.state);
    if (s != 0) stick.pressed = direction_bit(s);
    stick.state = s;
  }
  // The frame masks collect every tick's edges until qvn_action_end_frame moves them out.
  stick.pressed_frame |= stick.pressed;
  stick.released_frame |= stick.released;
}

// What `qvn_binding_slot` hands out for numbers that name no slot: a write there is lost, a read finds
// the empty binding.
InputBinding g_no_slot;

}  // namespace

ActionTables& action_tables() { return g_actions; }

// Unknown kinds become the empty binding, and only axes keep a value, as a direction.
InputBinding normalise_file_binding(InputBinding b) {
  if (b.kind == kKindKey || b.kind == kKindMouse || b.kind == kKindPadButton) return {b.kind, b.code, 0};
  if (b.kind == kKindPadAxis) return normalise_pad(b);
  return kNoBinding;
}

// player_count is one more than the highest player known to have a binding, so player 2 raises it
// to 3. It never shrinks, and numbers outside the player range are ignored.
void cover_player(uint32_t player) {
  if (player < kActionPlayers && g_actions.player_count < static_cast<int32_t>(player) + 1) {
    g_actions.player_count = static_cast<int32_t>(player) + 1;
  }
}

void merge_file_profiles() {
  // Set before the loop so the lazy call in qvn_action_update_pads does not run it again.
  g_actions.profiles_merged = true;
  for (int32_t i = 0; i < g_actions.file_profile_count; ++i) {
    const PadProfile& saved = g_actions.file_profiles[i];
    // Adds a live profile for each saved model not yet live, and stops at the first append that
    // fails because the table is full.
    if (live_profile_with(saved.identity, 0) < 0 && !append_profile(saved.identity, saved.name)) return;
  }
}

const StickState& stick_state(uint32_t pad, uint32_t axis) { return g_actions.sticks[pad][axis]; }

void reset_actions_state() {
  g_actions = ActionTables{};
  g_no_slot = kNoBinding;
}

}  // namespace qvn

using qvn::g_actions;

extern "C" {

void qvn_action_init(void) { qvn::init_once(); }

void qvn_action_register(const char* name, InputBinding first, InputBinding second) {
  // Runs init so the built-ins and the bindings file are in place before any cartridge action. A
  // null name or a full table returns silently.
  qvn::init_once();
  if (name == nullptr || g_actions.action_count >= qvn::kMaxActions) return;
  InputAction fresh{};
  strncpy(fresh.name, name, sizeof fresh.name - 1);
  // The duplicate check uses the cut-short name, so two long names that match after truncation
  // count as the same action.
  if (qvn::find_named(g_actions.actions, g_actions.action_count, fresh.name) >= 0) return;

  const int32_t a = g_actions.action_count++;
  InputAction& action = g_actions.actions[a];
  action = fresh;
  InputBinding(&builtin)[2] = g_actions.profiles[0].slots[a];
  // The action's row in the built-in profile is cleared, so only pad bindings from this call end
  // up there.
  builtin[0] = builtin[1] = qvn::kNoBinding;
  bool key_taken = false, pad_taken = false;
  // Each argument goes by kind: keys and mice go to player 0's key slots, pads go to the built-in
  // profile, and each kind fills slot 0 before slot 1. A key first and an axis second both land in
  // slot 0 of their tables.
  if (qvn::is_key_or_mouse(first)) {
    action.players[0][0] = first;
    key_taken = true;
  } else if (qvn::is_pad(first)) {
    builtin[0] = qvn::normalise_pad(first);
    pad_taken = true;
  }
  if (qvn::is_key_or_mouse(second)) {
    action.players[0][key_taken ? 1 : 0] = second;
  } else if (qvn::is_pad(second)) {
    builtin[pad_taken ? 1 : 0] = qvn::normalise_pad(second);
  }

  const int32_t fa = qvn::file_action_named(action.name);
  if (fa >= 0) {
    // A saved action replaces every player's key slots, including emptying defaults the file left
    // blank. Every player with a saved binding is then counted.
    memcpy(action.players, g_actions.file_actions[fa].players, sizeof action.players);
    for (uint32_t p = 0; p < qvn::kActionPlayers; ++p) {
      for (uint32_t s = 0; s < qvn::kBindingSlots; ++s) {
        if (!qvn::is_empty(action.players[p][s])) qvn::cover_player(p);
      }
    }
  }
  // Lets each live profile take this action's row, from a saved layout or from the defaults.
  qvn::apply_to_live_profiles(a);
}

void qvn_action_bind_player(uint32_t player, const char* name, InputBinding first, InputBinding second) {
  qvn::init_once();
  const int32_t a = qvn_action_find(name);
  // Does nothing for an action named in the bindings file, so the user's saved keys win over the
  // cartridge's call.
  if (player >= qvn::kActionPlayers || a < 0 || qvn::file_action_named(name) >= 0) return;
  InputBinding(&keys)[2] = g_actions.actions[a].players[player];
  InputBinding(&builtin)[2] = g_actions.profiles[0].slots[a];
  // Both key slots are cleared even when neither argument is a key; pad slots are written only for
  // the pad arguments given.
  keys[0] = keys[1] = qvn::kNoBinding;
  uint32_t next_key = 0, next_pad = 0;
  for (InputBinding b : {first, second}) {
    if (qvn::is_key_or_mouse(b)) keys[next_key++] = b;
    else if (qvn::is_pad(b)) builtin[next_pad++] = qvn::normalise_pad(b);
  }
  if (next_key > 0) qvn::cover_player(player);
}

void qvn_action_bind_pad(const char* name, InputBinding first, InputBinding second) {
  qvn::init_once();
  const int32_t a = qvn_action_find(name);
  if (a < 0) return;
  InputBinding(&builtin)[2] = g_actions.profiles[0].slots[a];
  // The built-in pair is always replaced. Live profiles with a saved layout for this action keep
  // it through apply_action, and non-pad arguments are ignored.
  builtin[0] = builtin[1] = qvn::kNoBinding;
  uint32_t next = 0;
  for (InputBinding b : {first, second}) {
    if (qvn::is_pad(b)) builtin[next++] = qvn::normalise_pad(b);
  }
  qvn::apply_to_live_profiles(a);
}

int32_t qvn_action_find(const char* name) {
  return qvn::find_named(g_actions.actions, g_actions.action_count, name);
}

int32_t qvn_action_count(void) { return g_actions.action_count; }

const char* qvn_action_name(int32_t action) {
  return qvn::action_in_range(action) ? g_actions.actions[action].name : "";
}

InputBinding qvn_action_key_binding(uint32_t player, int32_t action, uint32_t slot) {
  if (player >= qvn::kActionPlayers || slot >= qvn::kBindingSlots || !qvn::action_in_range(action)) {
    return qvn::kNoBinding;
  }
  return g_actions.actions[action].players[player][slot];
}

InputBinding qvn_action_pad_binding(uint32_t pad, int32_t action, uint32_t slot) {
  if (pad >= qvn::kActionPads || slot >= qvn::kBindingSlots || !qvn::action_in_range(action)) {
    return qvn::kNoBinding;
  }
  // Reads the profile the pad is currently assigned, which is the built-in profile 0 for pads
  // without an identity.
  return g_actions.profiles[g_actions.pad_profile[pad]].slots[action][slot];
}

bool qvn_action_probe(int32_t player, int32_t action, BindingProbe probe) {
  // Player -1 probes the key slots of players 0 to player_count - 1 and every connected pad; any
  // other player probes only its own keys and the pads assigned to it. Key bindings are probed
  // with pad 0.
  if (probe == nullptr || !qvn::action_in_range(action) || player < -1 || player > 3) return false;
  const int32_t first = player < 0 ? 0 : player;
  const int32_t last = player < 0 ? g_actions.player_count - 1 : player;
  for (int32_t p = first; p <= last; ++p) {
    for (const InputBinding& b : g_actions.actions[action].players[p]) {
      if (probe(b, 0)) return true;
    }
  }
  for (uint32_t k = 0; k < qvn::kActionPads; ++k) {
    if (!qvn_pad_connected(k) || (player >= 0 && g_actions.pad_player[k] != player)) continue;
    for (const InputBinding& b : g_actions.profiles[g_actions.pad_profile[k]].slots[action]) {
      if (probe(b, k)) return true;
    }
  }
  return false;
}

bool qvn_action_held_any(int32_t action) { return qvn_action_probe(-1, action, qvn_binding_held); }

bool qvn_binding_held(InputBinding binding, uint32_t pad) {
  switch (binding.kind) {
    case qvn::kKindKey:
      return qvn_key_held(binding.code);
    case qvn::kKindMouse:
      return qvn_mouse_held(binding.code);
    case qvn::kKindPadButton:
      return qvn_pad_held(pad, binding.code);
    case qvn::kKindPadAxis:
      // Compared as the direction the binding is named after, so an axis binding stored with a value
      // of 0 does not read as held while the stick rests.
      return pad < qvn::kActionPads && binding.code < qvn::kStickAxes &&
             g_actions.sticks[pad][binding.code].state == qvn::normalise_pad(binding).value;
    default:
      return false;
  }
}

const char* qvn_binding_name(InputBinding binding) {
  switch (binding.kind) {
    case qvn::kKindKey:
      return qvn_key_name(binding.code);
    case qvn::kKindMouse:
      return qvn_mouse_button_name(binding.code);
    case qvn::kKindPadButton:
      return qvn_pad_button_name(binding.code);
    case qvn::kKindPadAxis:
      return qvn_pad_axis_name(binding.code, binding.value);
    default:
      return "---";
  }
}

// Out-of-range pads read as player 0.
uint32_t qvn_pad_player(uint32_t pad) { return pad < qvn::kActionPads ? g_actions.pad_player[pad] : 0; }

void qvn_pad_set_player(uint32_t pad, uint32_t player) {
  if (pad >= qvn::kActionPads || player >= qvn::kActionPlayers) return;
  g_actions.pad_player[pad] = static_cast<uint8_t>(player);
  // Counting the player makes qvn_action_probe(-1, ...) include its key slots.
  qvn::cover_player(player);
}

int32_t qvn_pad_profile(uint32_t pad) { return pad < qvn::kActionPads ? g_actions.pad_profile[pad] : 0; }

bool qvn_pad_axis_pressed(uint32_t pad, uint32_t axis, int32_t direction) {
  if (pad >= qvn::kActionPads || axis >= qvn::kStickAxes) return false;
  return (g_actions.sticks[pad][axis].pressed & qvn::direction_bit(direction)) != 0;
}

int32_t qvn_profile_count(void) { return g_actions.profile_count; }

const char* qvn_profile_name(int32_t profile) {
  return profile >= 0 && profile < g_actions.profile_count ? g_actions.profiles[profile].name : "";
}

// Returns the first connected pad using this profile, or -1. Several pads can share profile 0.
int32_t qvn_profile_pad(int32_t profile) {
  for (uint32_t k = 0; k < qvn::kActionPads; ++k) {
    if (qvn_pad_connected(k) && g_actions.pad_profile[k] == profile) return static_cast<int32_t>(k);
  }
  return -1;
}

InputBinding* qvn_binding_slot(int32_t profile, int32_t player, int32_t action, int32_t slot) {
  const bool slot_ok = qvn::action_in_range(action) && slot >= 0 && slot < 2;
  // Only profiles 1 and up address pad slots. Profile 0 or an unknown profile falls through to the
  // player's key slots, so profile 0 with player 1 writes player 1's keys.
  if (profile > 0 && profile < g_actions.profile_count) {
    if (slot_ok) return &g_actions.profiles[profile].slots[action][slot];
  } else if (slot_ok && player >= 0 && player < 4) {
    return &g_actions.actions[action].players[player][slot];
  }
  // Callers are meant to pass valid numbers; any others reach a harmless spare slot, not other memory.
  qvn::g_no_slot = qvn::kNoBinding;
  // The spare slot is cleared on every fallback, so a write made through it earlier is never read
  // back.
  return &qvn::g_no_slot;
}

void qvn_binding_set(int32_t profile, int32_t player, int32_t action, int32_t slot, InputBinding binding) {
  InputBinding* target = qvn_binding_slot(profile, player, action, slot);
  *target = binding;
  // Only a non-empty binding written into a player's key slot counts that player; profile writes
  // and lost writes do not.
  const bool player_slot = target != &qvn::g_no_slot && !(profile > 0 && profile < g_actions.profile_count);
  if (player_slot && !qvn::is_empty(binding)) qvn::cover_player(static_cast<uint32_t>(player));
}

void qvn_binds_refresh(void) { qvn::merge_file_profiles(); }

void qvn_action_update_pads(void) {
  qvn::init_once();
  // File profiles are merged on the first call unless qvn_binds_refresh already did it.
  if (!g_actions.profiles_merged) qvn::merge_file_profiles();
  for (uint32_t k = 0; k < qvn::kActionPads; ++k) {
    const uint32_t identity = qvn_pad_identity(k);
    int32_t& current = g_actions.pad_profile[k];
    if (identity == 0) {
      current = 0;
    } else if (g_actions.profiles[current].identity != identity) {
      const int32_t found = qvn::live_profile_with(identity, 1);
      if (found >= 0) current = found;
      else current = qvn::append_profile(identity, qvn_pad_name(k)) ? g_actions.profile_count - 1 : 0;
    }
    const bool connected = qvn_pad_connected(k);
    for (uint32_t axis = 0; axis < qvn::kStickAxes; ++axis) {
      qvn::update_stick(g_actions.sticks[k][axis], connected, qvn_pad_axis(k, axis));
    }
  }
}

void qvn_action_end_frame(void) {
  for (auto& pad : g_actions.sticks) {
    for (qvn::StickState& stick : pad) {
      // After this, pressed and released hold the whole frame's edges for qvn_pad_axis_pressed
      // until the next qvn_action_update_pads clears them.
      stick.pressed = stick.pressed_frame;
      stick.released = stick.released_frame;
      stick.pressed_frame = stick.released_frame = 0;
    }
  }
}

}  // extern "C"
