/*
 * Maps keys, mouse buttons and pad inputs onto the game's actions for two players, and decides
 * which of them the screen on show may act on. poll_controls stamps fresh presses with the current
 * owner serial, reads each pad and builds the held and pressed action masks that action_held and
 * action_pressed read. During a tick, screens report themselves through screen_on_show;
 * screens_settle then picks the showing and, on a change, hands out a new serial so earlier
 * presses stop acting there. Bindings and per-pad layouts live in g_controls and persist in a
 * checked controls file: controls_init loads it, else imports the console binds, else keeps the
 * shipped defaults.
 */
#include "controls.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "quarn/console_memory.h"
#include "save_files.h"

namespace szorbix {
namespace {

// A binding to nothing, with code and value 0 as valid_binding requires.
constexpr InputBinding kNone{QVN_BIND_NONE, 0, 0};
constexpr InputBinding key(uint32_t code) { return InputBinding{QVN_BIND_KEY, code, 0}; }
constexpr InputBinding mouse(uint32_t button) { return InputBinding{QVN_BIND_MOUSE, button, 0}; }

// player_one_only actions are never allowed for player two: action_allowed refuses them, and a
// saved file that binds one for player two is rejected.
struct ActionInfo {
  const char* name;
  bool player_one_only;
  InputBinding p1[2];
  InputBinding p2[2];
};

// Indexed by action number; p1 and p2 hold each player's two shipped slots, which shipped_bindings
// copies out.
constexpr ActionInfo kActions[kGameActionCount] = {
    {"LEFT", false, {key(QVN_KEY_LEFT), key(QVN_KEY_A)}, {key(QVN_KEY_J), kNone}},
    {"RIGHT", false, {key(QVN_KEY_RIGHT), key(QVN_KEY_D)}, {key(QVN_KEY_L), kNone}},
    {"UP", false, {key(QVN_KEY_UP), key(QVN_KEY_W)}, {kNone, kNone}},
    {"DOWN", false, {key(QVN_KEY_DOWN), key(QVN_KEY_S)}, {kNone, kNone}},
    {"START", true, {key(QVN_KEY_ENTER), kNone}, {kNone, kNone}},
    {"FIRE", false, {key(QVN_KEY_SPACE), key(QVN_KEY_Z)}, {key(QVN_KEY_K), kNone}},
    {"PAUSE", true, {key(QVN_KEY_P), mouse(QVN_MOUSE_RIGHT)}, {kNone, kNone}},
    {"QUIT", true, {key(QVN_KEY_ESCAPE), kNone}, {kNone, kNone}},
    {"PAL / NTSC", true, {key(QVN_KEY_TAB), kNone}, {kNone, kNone}},
    {"CONTROLS", true, {key(QVN_KEY_O), kNone}, {kNone, kNone}},
    {"GAME OPTIONS", true, {key(QVN_KEY_G), kNone}, {kNone, kNone}},
    {"FRAME RATE", true, {key(QVN_KEY_R), kNone}, {kNone, kNone}},
    {"FULLSCREEN", true, {key(QVN_KEY_F), kNone}, {kNone, kNone}},
    {"SCREEN SIZE", true, {key(QVN_KEY_V), kNone}, {kNone, kNone}},
};

// Index order, except that positions 4 and 5 swap so FIRE is listed before START.
constexpr int kDisplayOrder[kGameActionCount] = {0, 1, 2, 3, 5, 4, 6, 7, 8, 9, 10, 11, 12, 13};

// A button reads index as a pad button; otherwise index is an axis and direction is the sign that
// counts as down. shipped is the input's action in the shipped layout, kUnboundAction for none.
struct PadInputInfo {
  const char* name;
  bool button;
  uint8_t index;  // pad button, or pad axis
  int8_t direction;
  uint8_t shipped;
};

// The pad START ships as kActionStart, which action_mask widens to pause as well.
constexpr PadInputInfo kPadInputs[kPadInputCount] = {
    {"D-PAD UP", true, QVN_PAD_UP, 0, kActionUp},
    {"D-PAD DOWN", true, QVN_PAD_DOWN, 0, kActionDown},
    {"D-PAD LEFT", true, QVN_PAD_LEFT, 0, kActionLeft},
    {"D-PAD RIGHT", true, QVN_PAD_RIGHT, 0, kActionRight},
    {"L-STICK UP", false, QVN_PAD_AXIS_LEFT_Y, -1, kActionUp},
    {"L-STICK DOWN", false, QVN_PAD_AXIS_LEFT_Y, 1, kActionDown},
    {"L-STICK LEFT", false, QVN_PAD_AXIS_LEFT_X, -1, kActionLeft},
    {"L-STICK RIGHT", false, QVN_PAD_AXIS_LEFT_X, 1, kActionRight},
    {"R-STICK UP", false, QVN_PAD_AXIS_RIGHT_Y, -1, kUnboundAction},
    {"R-STICK DOWN", false, QVN_PAD_AXIS_RIGHT_Y, 1, kUnboundAction},
    {"R-STICK LEFT", false, QVN_PAD_AXIS_RIGHT_X, -1, kUnboundAction},
    {"R-STICK RIGHT", false, QVN_PAD_AXIS_RIGHT_X, 1, kUnboundAction},
    {"A", true, QVN_PAD_A, 0, kActionFire},
    {"B", true, QVN_PAD_B, 0, kActionFire},
    {"X", true, QVN_PAD_X, 0, kUnboundAction},
    {"Y", true, QVN_PAD_Y, 0, kUnboundAction},
    {"LB", true, QVN_PAD_LB, 0, kUnboundAction},
    {"RB", true, QVN_PAD_RB, 0, kUnboundAction},
    {"LT", false, QVN_PAD_AXIS_LEFT_TRIGGER, 1, kUnboundAction},
    {"RT", false, QVN_PAD_AXIS_RIGHT_TRIGGER, 1, kUnboundAction},
    {"L3", true, QVN_PAD_L3, 0, kUnboundAction},
    {"R3", true, QVN_PAD_R3, 0, kUnboundAction},
    {"START", true, QVN_PAD_START, 0, kActionStart},
    {"SELECT", true, QVN_PAD_SELECT, 0, kActionControls},
};

// actions gives, for each pad input, an action number or kUnboundAction; a slot belongs to one pad
// identity and one player.
struct PadLayout {
  uint32_t identity;  // 0 = free slot
  uint8_t player;
  uint8_t actions[kPadInputCount];
};

// Which inputs act on the screen on show (input_screens.h). Every key, mouse button and pad input belongs to
// the showing that was on show when it went down. Its press acts only there; held, it acts there and on the
// board, whatever showing it went down on.
constexpr uint32_t kMouseButtons = QVN_MOUSE_BUTTON_5 + 1;
// The owner value before the first settle; current_showing and screen_shown report the board then.
constexpr uint32_t kNoShowing = 0xFFFFFFFFu;
struct InputOwners {
  // A showing packs the screen number into the top 8 bits and the instance into the low 24.
  uint32_t shown = kNoShowing;  // the screen on show and its instance
  // Changes with every change of showing; each input records the serial current when it went down,
  // and owned compares against this one.
  uint32_t serial = 0;          // the owner number of the showing on show
  uint32_t serials = 0;         // owner numbers given out
  // What the game tick under way said.
  bool said = false;
  // keep without said leaves the showing as it is at the next settle; said_depth lets a deeper
  // screen's report win over a shallower one in the same tick.
  bool keep = false;
  uint8_t said_depth = 0;
  uint32_t said_showing = 0;
  uint32_t keys[256] = {};
  // Keys down when a showing began and not pressed since: what they type is not the showing's.
  uint8_t keys_held_into[256] = {};
  uint32_t mouse[kMouseButtons] = {};
  uint32_t pads[kPadSlots][kPadInputCount] = {};
};

using Bindings = std::array<std::array<std::array<InputBinding, 2>, kGameActionCount>, 2>;
using ControlsImage = std::array<uint8_t, kControlsFileSize>;

struct ControlsState {
  // held and pressed are per-player bit masks by action number; suppressed marks actions that must
  // be released before they act again.
  uint32_t held[2];
  uint32_t pressed[2];
  uint32_t suppressed[2];
  // The identity each pad had last, to notice a pad arriving or changing.
  uint32_t last_identity[kPadSlots];
  bool imported;
  // Per pad, the actions its owned presses gave in this update, read by action_pad.
  uint32_t pad_pressed_mask[kPadSlots];
  uint8_t pad_input_held[kPadSlots][kPadInputCount];
  uint8_t pad_input_pressed[kPadSlots][kPadInputCount];
  Bindings bindings;
  uint8_t pad_player[kPadSlots];
  uint8_t shipped_layout[kPadInputCount];
  PadLayout layouts[kPadLayoutSlots];
  // The image the defaults build and the image last loaded or saved; save_controls_file skips the
  // write when the new image equals the one it compares with.
  ControlsImage shipped_image;
  ControlsImage last_image;
  size_t last_image_length;
  // While set, keys that type characters act only as typing.
  bool typing;
  InputOwners owners;
};
ControlsState g_controls;

bool valid_player(int player) { return player == 0 || player == 1; }
bool valid_action(int action) { return action >= 0 && action < kGameActionCount; }
bool valid_pad(int pad) { return pad >= 0 && pad < kPadSlots; }
bool valid_input(int input) { return input >= 0 && input < kPadInputCount; }

bool same_binding(InputBinding a, InputBinding b) {
  return a.kind == b.kind && a.code == b.code && a.value == b.value;
}

// The bindings the game keeps: nothing, a key 1..255 or a mouse button 1..4 (right, middle, 4, 5).
bool valid_binding(InputBinding b) {
  if (b.value != 0) return false;
  switch (b.kind) {
    case QVN_BIND_NONE: return b.code == 0;
    case QVN_BIND_KEY: return b.code >= 1 && b.code <= 255;
    case QVN_BIND_MOUSE: return b.code >= QVN_MOUSE_RIGHT && b.code <= QVN_MOUSE_BUTTON_5;
    default: return false;
  }
}

Bindings shipped_bindings() {
  Bindings b{};
  for (int a = 0; a < kGameActionCount; ++a) {
    for (int s = 0; s < 2; ++s) {
      b[0][a][s] = kActions[a].p1[s];
      b[1][a][s] = kActions[a].p2[s];
    }
  }
  return b;
}


// Byte sum modulo 256, XORed with a fixed value: bytes summing to 0x1FF give 0xFF ^ 0xA5 = 0x5A.
uint8_t check_byte(const uint8_t* bytes, size_t n) {
  unsigned sum = 0;
  for (size_t i = 0; i < n; ++i) sum += bytes[i];
  return uint8_t((sum & 0xFF) ^ 0xA5);
}

// Tag and version 1, the action, pad input and layout slot counts, one player byte per pad slot;
// then per player, action and slot a kind byte (0 for anything but key or mouse) and a code byte;
// then per layout slot a little-endian identity, its player and one byte per input, 255 for
// unbound or a free slot; last the check byte over everything before it.
ControlsImage build_image() {
  ControlsImage img{};
  std::memcpy(img.data(), "SZCT", 4);
  img[4] = 1;
  img[5] = kGameActionCount;
  img[6] = kPadInputCount;
  img[7] = kPadLayoutSlots;
  size_t at = 8;
  for (int p = 0; p < kPadSlots; ++p) img[at++] = g_controls.pad_player[p];
  for (int pl = 0; pl < 2; ++pl) {
    for (int a = 0; a < kGameActionCount; ++a) {
      for (int s = 0; s < 2; ++s) {
        const InputBinding b = g_controls.bindings[pl][a][s];
        const bool kept = b.kind == QVN_BIND_KEY || b.kind == QVN_BIND_MOUSE;
        img[at++] = kept ? uint8_t(b.kind) : 0;
        img[at++] = uint8_t(b.code);
      }
    }
  }
  for (const PadLayout& layout : g_controls.layouts) {
    quarn_store_u32le(&img[at], layout.identity);
    at += 4;
    img[at++] = layout.identity ? layout.player : 0;
    for (int i = 0; i < kPadInputCount; ++i) {
      const uint8_t action = layout.actions[i];
      img[at++] = (layout.identity == 0 || action >= kUnboundAction) ? 255 : action;
    }
  }
  img[at] = check_byte(img.data(), at);
  return img;
}

void controls_defaults() {
  g_controls = ControlsState{};
  g_controls.bindings = shipped_bindings();
  // Pad 1 starts as player two's; every other pad is player one's.
  g_controls.pad_player[1] = 1;
  for (int i = 0; i < kPadInputCount; ++i) g_controls.shipped_layout[i] = kPadInputs[i].shipped;
  // Built once the defaults are in place, so save_controls_file can recognise an untouched setup.
  g_controls.shipped_image = build_image();
}

// Identity 0 marks a free slot and never matches.
int find_layout(uint32_t identity, int player) {
  for (int i = 0; i < kPadLayoutSlots; ++i) {
    const PadLayout& l = g_controls.layouts[i];
    if (l.identity != 0 && l.identity == identity && l.player == player) return i;
  }
  return -1;
}

uint32_t pad_identity(int pad) { return qvn_pad_identity(uint32_t(pad)); }
// A pad counts as connected when the runtime reports a non-zero identity for it.
bool pad_connected(int pad) { return valid_pad(pad) && pad_identity(pad) != 0; }

// The layout a pad edits: its own, else a free slot, else one no connected pad uses, else slot 0.
PadLayout& layout_for_write(int pad) {
  const uint32_t id = pad_identity(pad);
  const int p = g_controls.pad_player[pad];
  const int own = find_layout(id, p);
  if (own >= 0) return g_controls.layouts[own];
  int slot = -1;
  for (int i = 0; i < kPadLayoutSlots && slot < 0; ++i) {
    if (g_controls.layouts[i].identity == 0) slot = i;
  }
  for (int i = 0; i < kPadLayoutSlots && slot < 0; ++i) {
    bool used = false;
    for (int q = 0; q < kPadSlots; ++q) used = used || pad_identity(q) == g_controls.layouts[i].identity;
    if (!used) slot = i;
  }
  if (slot < 0) slot = 0;
  // A new slot is seeded from what the pad uses now, so an edit changes only the entries written.
  // fresh is filled before the slot is overwritten, so seeding from a layout held in that same
  // slot still reads its old actions.
  PadLayout fresh{id, uint8_t(p), {}};
  std::memcpy(fresh.actions, effective_pad_layout(pad), kPadInputCount);
  g_controls.layouts[slot] = fresh;
  return g_controls.layouts[slot];
}

bool binds_controls(const uint8_t* actions) {
  for (int i = 0; i < kPadInputCount; ++i) {
    if (actions[i] == kActionControls) return true;
  }
  return false;
}

// While the player types, a key that types a character acts only as typing.
bool key_acts(uint32_t key) { return !g_controls.typing || !key_types_character(key); }

// A press acts on the showing it was made on; a held input also on the board.
bool owned(uint32_t owner) { return owner == g_controls.owners.serial; }
bool board_on_show() { return screen_shown() == Screen::kBoard; }
bool held_acts(uint32_t owner) { return owned(owner) || board_on_show(); }
uint32_t mouse_owner(uint32_t button) { return button < kMouseButtons ? g_controls.owners.mouse[button] : ~0u; }

// Keys go through key_down, which applies typing and ownership; mouse buttons check ownership
// here; any other kind is never down.
bool binding_down(InputBinding b) {
  if (b.kind == QVN_BIND_KEY) return key_down(b.code);
  if (b.kind == QVN_BIND_MOUSE) return qvn_mouse_held(b.code) && held_acts(mouse_owner(b.code));
  return false;
}
bool binding_went_down(InputBinding b) {
  if (b.kind == QVN_BIND_KEY) return key_went_down(b.code);
  if (b.kind == QVN_BIND_MOUSE) return qvn_mouse_pressed(b.code) && owned(mouse_owner(b.code));
  return false;
}

// kAnyPlayer combines both players' masks; any other invalid player gives an empty mask.
uint32_t player_mask(int player, const uint32_t masks[2]) {
  if (player == kAnyPlayer) return masks[0] | masks[1];
  if (!valid_player(player)) return 0;
  return masks[player];
}

}  // namespace

// ---- Actions ----------------------------------------------------------------------------------

const char* action_name(int n) { return valid_action(n) ? kActions[n].name : ""; }
// Unknown action numbers report true.
bool action_player_one_only(int n) { return !valid_action(n) || kActions[n].player_one_only; }
int action_display_order(int pos) {
  // Positions out of range return kGameActionCount, one past the last action.
  return (pos >= 0 && pos < kGameActionCount) ? kDisplayOrder[pos] : kGameActionCount;
}
bool action_allowed(int player, int action) {
  return valid_player(player) && valid_action(action) && (player == 0 || !kActions[action].player_one_only);
}
uint32_t action_mask(int action) {
  // A pad's START also pauses.
  if (action == kActionStart) return (1u << kActionStart) | (1u << kActionPause);
  // Invalid action numbers give an empty mask.
  return valid_action(action) ? 1u << action : 0;
}
const char* pad_action_label(int action) {
  return action == kActionStart ? "START / PAUSE" : action_name(action);
}
void binding_text(int action, char* buf) {
  buf[0] = 0;
  if (!valid_action(action)) return;
  // Shows player one's first slot only; buf must hold at least 24 bytes.
  std::snprintf(buf, 24, "%s", qvn_binding_name(g_controls.bindings[0][action][0]));
}

bool action_held(int player, int action) {
  return valid_action(action) && (player_mask(player, g_controls.held) >> action & 1u);
}
bool action_pressed(int player, int action) {
  return valid_action(action) && (player_mask(player, g_controls.pressed) >> action & 1u);
}
int action_pad(int action) {
  // The lowest pad whose owned presses in this update gave the action, or -1 when no pad did.
  if (!valid_action(action)) return -1;
  for (int pad = 0; pad < kPadSlots; ++pad) {
    if (g_controls.pad_pressed_mask[pad] >> action & 1u) return pad;
  }
  return -1;
}
// Counts presses from mouse buttons and pad inputs, not keys: a button adds the runtime's press
// count, so two clicks in one update count 2, while an axis adds 1. A given player limits the
// count to that player's bindings and pads.
int action_presses_off_keys(int action, int player) {
  if (!valid_action(action)) return 0;
  int n = 0;
  for (int pl = 0; pl < 2; ++pl) {
    if (!action_allowed(pl, action) || (player != kAnyPlayer && pl != player)) continue;
    for (const InputBinding& b : g_controls.bindings[pl][action]) {
      if (b.kind == QVN_BIND_MOUSE && binding_went_down(b)) n += int(qvn_mouse_presses(b.code));
    }
  }
  for (int pad = 0; pad < kPadSlots; ++pad) {
    const uint8_t* layout = effective_pad_layout(pad);
    if (player != kAnyPlayer && g_controls.pad_player[pad] != player) continue;
    for (int i = 0; i < kPadInputCount; ++i) {
      if (!(action_mask(layout[i]) >> action & 1u) || !g_controls.pad_input_pressed[pad][i]) continue;
      if (!owned(g_controls.owners.pads[pad][i])) continue;
      n += kPadInputs[i].button ? int(qvn_pad_presses(uint32_t(pad), kPadInputs[i].index)) : 1;
    }
  }
  return n;
}

void suppress_held_actions() {
  // Actions held now stay silent until released: build_action_masks keeps a suppressed bit only
  // while its action is still held.
  for (int p = 0; p < 2; ++p) g_controls.suppressed[p] |= g_controls.held[p];
}
bool controls_imported() { return g_controls.imported; }

bool key_types_character(uint32_t key) {
  // Printable ASCII from space to 126, the keypad keys, Enter and Backspace.
  const bool printable = key >= QVN_KEY_SPACE && key < 127;
  const bool keypad = key >= QVN_KEY_KP_0 && key <= QVN_KEY_KP_EQUALS;
  return printable || keypad || key == QVN_KEY_ENTER || key == QVN_KEY_BACKSPACE;
}
void set_typing(bool on) { g_controls.typing = on; }
bool typing() { return g_controls.typing; }

// ---- Bindings ---------------------------------------------------------------------------------

InputBinding get_binding(int player, int action, int slot) {
  if (!valid_player(player) || !valid_action(action) || slot < 0 || slot > 1) return kNone;
  return g_controls.bindings[player][action][slot];
}

int set_binding(int player, int action, int slot, InputBinding binding) {
  // Returns 2 for a refused player, action, slot or binding, 1 when the slot already holds it, 3
  // when the change would leave CONTROLS with no binding for that player, and 0 when set. Clearing
  // player one's CONTROLS slot 0 while slot 1 is empty gives 3 and puts slot 0 back.
  if (!action_allowed(player, action) || slot < 0 || slot > 1 || !valid_binding(binding)) return 2;
  auto& slots = g_controls.bindings[player][action];
  const InputBinding old = slots[slot];
  if (same_binding(old, binding)) return 1;
  slots[slot] = binding;
  // Someone must always be able to open the controls again.
  if (action == kActionControls && slots[0].kind == QVN_BIND_NONE && slots[1].kind == QVN_BIND_NONE) {
    slots[slot] = old;
    return 3;
  }
  return 0;
}

void reset_player_bindings(int player) {
  if (!valid_player(player)) return;
  // Restores the shipped bindings of one player only.
  g_controls.bindings[player] = shipped_bindings()[player];
}

// ---- Pads -------------------------------------------------------------------------------------

int pad_player(int pad) { return valid_pad(pad) ? g_controls.pad_player[pad] : 0; }
void set_pad_player(int pad, int player) {
  // Pads or players out of range are ignored.
  if (valid_pad(pad) && valid_player(player)) g_controls.pad_player[pad] = uint8_t(player);
}
bool pad_input_held(int pad, int input) {
  return valid_pad(pad) && valid_input(input) && g_controls.pad_input_held[pad][input];
}
bool pad_input_pressed(int pad, int input) {
  return valid_pad(pad) && valid_input(input) && g_controls.pad_input_pressed[pad][input];
}
int shipped_layout_entry(int input) { return valid_input(input) ? kPadInputs[input].shipped : kUnboundAction; }

const uint8_t* effective_pad_layout(int pad) {
  // Lookup order: the pad's own layout for its player, then the other player's layout for the same
  // identity, then the shipped layout; a disconnected pad always gets the shipped one.
  if (!pad_connected(pad)) return g_controls.shipped_layout;
  const uint32_t id = pad_identity(pad);
  const int p = g_controls.pad_player[pad];
  int i = find_layout(id, p);
  if (i < 0) i = find_layout(id, 1 - p);
  return i < 0 ? g_controls.shipped_layout : g_controls.layouts[i].actions;
}
int pad_layout_entry(int pad, int input) {
  return valid_input(input) ? effective_pad_layout(pad)[input] : kUnboundAction;
}
bool pad_has_own_layout(int pad) {
  return pad_connected(pad) && find_layout(pad_identity(pad), g_controls.pad_player[pad]) >= 0;
}

int set_pad_layout_entry(int pad, int input, int action) {
  // Returns 2 for a bad pad, input or action or a pad not connected, 1 when unchanged, 3 when the
  // edit would drop the last CONTROLS entry from a layout that had one, and 0 when written; a
  // layout with no CONTROLS entry may be edited freely.
  if (!valid_pad(pad) || !valid_input(input) || action < 0 || action > kUnboundAction || !pad_connected(pad)) {
    return 2;
  }
  const uint8_t* current = effective_pad_layout(pad);
  if (current[input] == action) return 1;
  uint8_t copy[kPadInputCount];
  std::memcpy(copy, current, kPadInputCount);
  copy[input] = uint8_t(action);
  if (binds_controls(current) && !binds_controls(copy)) return 3;
  std::memcpy(layout_for_write(pad).actions, copy, kPadInputCount);
  return 0;
}

int set_pad_layout(int pad, const uint8_t actions[kPadInputCount]) {
  // Only the action range is checked here; a whole layout may leave CONTROLS unbound.
  if (!pad_connected(pad)) return 2;
  for (int i = 0; i < kPadInputCount; ++i) {
    if (actions[i] > kUnboundAction) return 2;
  }
  // Copied first, since actions may point into the layout table that layout_for_write rewrites.
  uint8_t copy[kPadInputCount];
  std::memcpy(copy, actions, kPadInputCount);
  std::memcpy(layout_for_write(pad).actions, copy, kPadInputCount);
  return 0;
}

void reset_pad_layout(int pad) {
  if (!pad_connected(pad)) return;
  const uint32_t id = pad_identity(pad);
  const int p = g_controls.pad_player[pad];
  // With no other player's layout for this identity, freeing the pad's own slot is enough for the
  // shipped layout to show.
  if (find_layout(id, 1 - p) < 0) {
    const int own = find_layout(id, p);
    if (own >= 0) g_controls.layouts[own] = PadLayout{};
    return;
  }
  // The other player's layout for this kind of pad would otherwise show through.
  std::memcpy(layout_for_write(pad).actions, g_controls.shipped_layout, kPadInputCount);
}

const char* pad_input_name(int input) { return valid_input(input) ? kPadInputs[input].name : ""; }
bool pad_input_is_button(int input) { return valid_input(input) && kPadInputs[input].button; }
int pad_input_index(int input) { return valid_input(input) ? kPadInputs[input].index : -1; }

bool pad_input_down(int pad, int input) {
  if (!valid_pad(pad) || !valid_input(input)) return false;
  const PadInputInfo& in = kPadInputs[input];
  if (in.button) return qvn_pad_held(uint32_t(pad), in.index);
  // An axis counts as down once its value in the input's direction reaches 0.5: left stick Y at
  // -0.7 is down for L-STICK UP (direction -1) and not for L-STICK DOWN.
  return qvn_pad_axis(uint32_t(pad), in.index) * float(in.direction) >= 0.5f;
}

InputBinding pad_input_binding(int input) {
  if (!valid_input(input)) return kNone;
  const PadInputInfo& in = kPadInputs[input];
  if (in.button) return InputBinding{QVN_BIND_PAD_BUTTON, in.index, 0};
  return InputBinding{QVN_BIND_PAD_AXIS, in.index, in.direction};
}

int pad_input_of_binding(InputBinding binding) {
  for (int i = 0; i < kPadInputCount; ++i) {
    if (same_binding(pad_input_binding(i), binding)) return i;
  }
  // kPadInputCount when no pad input matches.
  return kPadInputCount;
}

// ---- Poll -------------------------------------------------------------------------------------

namespace {

// The inputs that went down in this update belong to the screen on show.
void take_owners() {
  InputOwners& o = g_controls.owners;
  for (uint32_t k = 0; k < 256; ++k) {
    if (!qvn_key_pressed(k)) continue;
    o.keys[k] = o.serial;
    // A key pressed again under the new showing no longer counts as held into it.
    o.keys_held_into[k] = 0;
  }
  for (uint32_t b = 0; b < kMouseButtons; ++b) {
    if (qvn_mouse_pressed(b)) o.mouse[b] = o.serial;
  }
}

// Each pad's inputs as they stand, and the layout of a pad that came.
void read_pads() {
  for (int pad = 0; pad < kPadSlots; ++pad) {
    const uint32_t id = pad_identity(pad);
    // On a new or changed identity, and only when the controls came from the console, the pad's
    // console layout is imported and the file saved if that changed anything.
    if (id != g_controls.last_identity[pad]) {
      g_controls.last_identity[pad] = id;
      if (id != 0 && g_controls.imported && import_console_pad_layout(pad)) save_controls_file();
    }
    for (int i = 0; i < kPadInputCount; ++i) {
      const bool down = pad_input_down(pad, i);
      // Axes have no press from the runtime, so an axis press is the update where down follows
      // not-down; held is stored after, because this comparison needs the previous update's value.
      const bool pressed = kPadInputs[i].button ? qvn_pad_pressed(uint32_t(pad), kPadInputs[i].index)
                                                : (down && !g_controls.pad_input_held[pad][i]);
      g_controls.pad_input_held[pad][i] = down;
      g_controls.pad_input_pressed[pad][i] = pressed;
      if (pressed) g_controls.owners.pads[pad][i] = g_controls.owners.serial;
    }
  }
}

// The players' action masks from the inputs read, less what the screen on show does not own and what a
// screen change suppressed.
void build_action_masks() {
  for (int pl = 0; pl < 2; ++pl) {
    uint32_t held = 0;
    uint32_t pressed = 0;
    for (int a = 0; a < kGameActionCount; ++a) {
      // Player-one-only actions are never built for player two.
      if (!action_allowed(pl, a)) continue;
      for (const InputBinding& b : g_controls.bindings[pl][a]) {
        if (binding_down(b)) held |= 1u << a;
        if (binding_went_down(b)) pressed |= 1u << a;
      }
    }
    g_controls.held[pl] = held;
    g_controls.pressed[pl] = pressed;
  }
  // Pads add to the masks of the player they are assigned to; a held pad input acts on its own
  // showing or the board, a press only on its own.
  for (int pad = 0; pad < kPadSlots; ++pad) {
    const uint8_t* layout = effective_pad_layout(pad);
    const int pl = g_controls.pad_player[pad];
    g_controls.pad_pressed_mask[pad] = 0;
    for (int i = 0; i < kPadInputCount; ++i) {
      const uint32_t owner = g_controls.owners.pads[pad][i];
      const uint32_t mask = action_mask(layout[i]);
      if (g_controls.pad_input_held[pad][i] && held_acts(owner)) g_controls.held[pl] |= mask;
      if (g_controls.pad_input_pressed[pad][i] && owned(owner)) {
        g_controls.pressed[pl] |= mask;
        g_controls.pad_pressed_mask[pad] |= mask;
      }
    }
  }
  // Suppression lasts only while held: the bit of an action no longer held is cleared here, so its
  // next press acts. Example: FIRE held at suppress, released in one update and pressed in the
  // next; the bit drops at the release and the new press stands.
  for (int pl = 0; pl < 2; ++pl) {
    g_controls.suppressed[pl] &= g_controls.held[pl];
    g_controls.pressed[pl] &= ~g_controls.suppressed[pl];
    g_controls.held[pl] &= ~g_controls.suppressed[pl];
  }
}

}  // namespace

void poll_controls() {
  // Owners are stamped first, so this update's presses belong to the showing on show by the time
  // the masks are built.
  take_owners();
  read_pads();
  build_action_masks();
}

void screen_on_show(Screen screen, uint32_t instance) {
  InputOwners& o = g_controls.owners;
  const uint8_t depth = kScreens[int(screen)].depth;
  // Within one tick the deepest screen wins: a shallower report after a deeper one is ignored, and
  // an equal or deeper one replaces it.
  if (o.said && depth < o.said_depth) return;
  o.said = true;
  o.said_depth = depth;
  o.said_showing = uint32_t(screen) << 24 | (instance & 0xFFFFFFu);
}

void screens_keep() { g_controls.owners.keep = true; }

bool screens_settle() {
  InputOwners& o = g_controls.owners;
  const bool said = o.said;
  const bool keep = o.keep;
  o.said = o.keep = false;
  // keep with no report leaves the showing and its serial as they were; no report and no keep
  // means the board.
  if (keep && !said) return false;
  const uint32_t showing = said ? o.said_showing : uint32_t(Screen::kBoard) << 24;
  if (showing == o.shown) return false;
  o.shown = showing;
  // A new serial stops every earlier press from acting on this showing. Keys still down but not
  // pressed under it are marked held into it, and masks are rebuilt so reads in this update follow
  // the new owner; true comes back only when the showing changed.
  o.serial = ++o.serials;
  for (uint32_t k = 0; k < 256; ++k) o.keys_held_into[k] |= qvn_key_held(k) && !owned(o.keys[k]) ? 1 : 0;
  build_action_masks();
  return true;
}

void screens_settle_opened() {
  // Settles only when a screen has reported in this tick.
  if (g_controls.owners.said) screens_settle();
}

uint32_t current_showing() {
  const uint32_t shown = g_controls.owners.shown;
  // Before any settle the board is reported.
  return shown == kNoShowing ? uint32_t(Screen::kBoard) << 24 : shown;
}

// Unpacks a value from current_showing and reports it again for this tick.
void screen_on_show_again(uint32_t showing) { screen_on_show(Screen(showing >> 24), showing & 0xFFFFFFu); }

Screen screen_shown() {
  const uint32_t shown = g_controls.owners.shown;
  return shown == kNoShowing ? Screen::kBoard : Screen(shown >> 24);
}

bool key_owned(uint32_t key) { return key < 256 && owned(g_controls.owners.keys[key]); }

bool key_held_into_screen(uint32_t key) { return key < 256 && g_controls.owners.keys_held_into[key] != 0; }

bool key_down(uint32_t key) {
  // Typing first, then the runtime's held state, then ownership: a held key acts on its own
  // showing or the board.
  return key_acts(key) && qvn_key_held(key) && key < 256 && held_acts(g_controls.owners.keys[key]);
}
// A press acts only when it went down under the current serial.
bool key_went_down(uint32_t key) { return key_acts(key) && qvn_key_pressed(key) && key_owned(key); }

bool key_any_went_down() {
  for (uint32_t k = 0; k < 256; ++k) {
    // The Super keys open desktop menus; they do not count as "any key".
    if (k != QVN_KEY_LEFT_SUPER && k != QVN_KEY_RIGHT_SUPER && qvn_key_pressed(k) && key_owned(k)) return true;
  }
  return false;
}

bool key_bound_to(uint32_t key, int action, int player) {
  // Only key bindings of allowed actions are checked, and while typing a key that types a
  // character is never bound.
  if (!valid_action(action) || !key_acts(key)) return false;
  for (int pl = 0; pl < 2; ++pl) {
    if (!action_allowed(pl, action) || (player != kAnyPlayer && pl != player)) continue;
    for (const InputBinding& b : g_controls.bindings[pl][action]) {
      if (b.kind == QVN_BIND_KEY && b.code == key) return true;
    }
  }
  return false;
}

// ---- File -------------------------------------------------------------------------------------

bool load_controls_file() {
  g_controls.last_image_length = 0;
  uint8_t bytes[kControlsFileSize + 1];
  // One byte more than the largest image shows a file that is too long.
  const std::optional<size_t> got = read_save_file(kControlsFileName, bytes, sizeof bytes);
  if (!got) return false;
  const size_t n = *got;
  // The file must be longer than its 12 header bytes and carry the tag and version 1.
  if (n <= 12 || std::memcmp(bytes, "SZCT", 4) != 0 || bytes[4] != 1) return false;
  const int A = bytes[5], I = bytes[6], P = bytes[7];
  if (A < 1 || A > kGameActionCount || I < 1 || I > kPadInputCount || P > kPadLayoutSlots) return false;
  // Bindings start at byte 12, with 8 bytes per action (2 players, 2 slots, kind and code), then 5
  // bytes plus one per input for each layout, then the check byte. With A 14, I 24 and 2 layouts:
  // 13 + 112 + 58 = 183.
  const size_t size = 13 + 8 * size_t(A) + (5 + size_t(I)) * size_t(P);
  if (n != size || bytes[size - 1] != check_byte(bytes, size - 1)) return false;

  uint8_t pads[kPadSlots];
  for (int p = 0; p < kPadSlots; ++p) {
    pads[p] = bytes[8 + p];
    // A pad's player byte must be 0 or 1.
    if (pads[p] > 1) return false;
  }
  Bindings bindings = shipped_bindings();
  size_t at = 12;
  for (int pl = 0; pl < 2; ++pl) {
    for (int a = 0; a < A; ++a) {
      for (int s = 0; s < 2; ++s) {
        const InputBinding b{bytes[at], bytes[at + 1], 0};
        at += 2;
        if (!valid_binding(b)) return false;
        // A player-two binding on a player-one-only action rejects the whole file.
        if (pl == 1 && b.kind != QVN_BIND_NONE && kActions[a].player_one_only) return false;
        bindings[pl][a][s] = b;
      }
    }
  }
  PadLayout layouts[kPadLayoutSlots]{};
  for (int l = 0; l < P; ++l) {
    PadLayout& layout = layouts[l];
    layout.identity = quarn_load_u32le(&bytes[at]);
    layout.player = bytes[at + 4];
    at += 5;
    if (layout.identity != 0 && layout.player > 1) return false;
    std::memcpy(layout.actions, g_controls.shipped_layout, kPadInputCount);
    for (int i = 0; i < I; ++i) {
      const uint8_t v = bytes[at++];
      // 255 means unbound; any other value must be an action this file knows.
      if (v != 255 && v >= A) return false;
      layout.actions[i] = v == 255 ? kUnboundAction : v;
    }
    // Two layouts for the same identity and player reject the file.
    for (int k = 0; k < l; ++k) {
      if (layout.identity != 0 && layouts[k].identity == layout.identity && layouts[k].player == layout.player) {
        return false;
      }
    }
    if (layout.identity == 0) layout.player = 0;
  }
  // Nothing is committed until the whole file has checked out, so a rejected file leaves the
  // controls as they were.
  g_controls.bindings = bindings;
  std::memcpy(g_controls.pad_player, pads, sizeof pads);
  std::memcpy(g_controls.layouts, layouts, sizeof layouts);
  // The file becomes the last image only in today's full format; otherwise save_controls_file
  // compares against the shipped image.
  if (A == kGameActionCount && I == kPadInputCount && size == kControlsFileSize) {
    std::memcpy(g_controls.last_image.data(), bytes, kControlsFileSize);
    g_controls.last_image_length = kControlsFileSize;
  }
  return true;
}

bool save_controls_file() {
  const ControlsImage img = build_image();
  // No write when the image matches the last one loaded or saved, or the shipped one when there is
  // none; false only when the write fails.
  if (g_controls.last_image_length == kControlsFileSize ? img == g_controls.last_image
                                                        : img == g_controls.shipped_image) {
    return true;
  }
  if (!write_save_file(kControlsFileName, img.data(), img.size())) return false;
  g_controls.last_image = img;
  g_controls.last_image_length = kControlsFileSize;
  return true;
}

bool import_console_bindings() {
  FILE* f = qvn_file_open("qvn_binds.dat", "rb");
  // The import runs only when the console binds file can be opened.
  if (!f) return false;
  qvn_file_close(f);
  qvn_action_init();
  for (int a = 0; a < kGameActionCount; ++a) {
    const auto& p1 = g_controls.bindings[0][a];
    const auto& p2 = g_controls.bindings[1][a];
    // Each action is registered with the current bindings, with player two's only when its first
    // slot is set, and with the first two pad inputs whose shipped action covers it; a pad START
    // therefore also lands on PAUSE.
    qvn_action_register(kActions[a].name, p1[0], p1[1]);
    if (p2[0].kind != QVN_BIND_NONE) qvn_action_bind_player(1, kActions[a].name, p2[0], p2[1]);
    InputBinding pad[2] = {kNone, kNone};
    int found = 0;
    for (int i = 0; i < kPadInputCount && found < 2; ++i) {
      if (action_mask(kPadInputs[i].shipped) >> a & 1u) pad[found++] = pad_input_binding(i);
    }
    qvn_action_bind_pad(kActions[a].name, pad[0], pad[1]);
  }
  for (int pl = 0; pl < 2; ++pl) {
    for (int a = 0; a < kGameActionCount; ++a) {
      if (!action_allowed(pl, a)) continue;
      const int32_t id = qvn_action_find(kActions[a].name);
      if (id < 0) continue;
      const InputBinding s0 = qvn_action_key_binding(uint32_t(pl), id, 0);
      const InputBinding s1 = qvn_action_key_binding(uint32_t(pl), id, 1);
      // Actions the console leaves wholly unbound keep their bindings; the rest go through
      // set_binding, so invalid or CONTROLS-clearing values are refused.
      if (s0.kind == QVN_BIND_NONE && s1.kind == QVN_BIND_NONE) continue;
      set_binding(pl, a, 0, s0);
      set_binding(pl, a, 1, s1);
    }
  }
  for (int pad = 0; pad < kPadSlots; ++pad) {
    // Any console player other than 1 becomes player one.
    g_controls.pad_player[pad] = qvn_pad_player(uint32_t(pad)) == 1 ? 1 : 0;
  }
  return true;
}

bool import_console_pad_layout(int pad) {
  if (!valid_pad(pad)) return false;
  uint8_t actions[kPadInputCount];
  std::fill(actions, actions + kPadInputCount, uint8_t(kUnboundAction));
  for (int a = 0; a < kGameActionCount; ++a) {
    const int32_t id = qvn_action_find(kActions[a].name);
    if (id < 0) continue;
    for (uint32_t s = 0; s < 2; ++s) {
      const int input = pad_input_of_binding(qvn_action_pad_binding(uint32_t(pad), id, s));
      // When two actions claim one input, the lower action number keeps it.
      if (input < kPadInputCount && actions[input] == kUnboundAction) actions[input] = uint8_t(a);
    }
  }
  // False when the console layout changes nothing or cannot be set.
  if (std::memcmp(actions, effective_pad_layout(pad), kPadInputCount) == 0) return false;
  return set_pad_layout(pad, actions) == 0;
}

void controls_init() {
  // Defaults come first: the loader seeds layouts from shipped_layout and the saver compares with
  // shipped_image.
  controls_defaults();
  if (load_controls_file()) return;
  if (import_console_bindings()) {
    // imported turns on the per-pad console import in read_pads.
    g_controls.imported = true;
    save_controls_file();
  }
}

}  // namespace szorbix
