/*
 * Takes a snapshot of which keys the X server reports down, indexed by SDL scancode. keys_down_now
 * reads the server's key bitmap with XQueryKeymap and fetches the keyboard's key names through
 * XKB. It maps each pressed keycode's name to a scancode through kNamedKeys and returns a lambda
 * that holds a copy of the resulting table. Keys whose names are not in the table are left out,
 * and every failure gives a query that reports all keys up.
 */
#include "display/keys_down.h"

#include <SDL_syswm.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <array>
#include <cstring>

#include "display/vanished_window.h"

namespace quarn::display {

namespace {

// The keys by their XKB names, which name a key by its place on the keyboard as SDL's scancodes do.
struct NamedKey {
  // Room for a full XKB name plus a null; shorter names such as TAB are padded with nulls, which
  // the comparison below relies on.
  char name[5];
  SDL_Scancode scancode;
};
constexpr NamedKey kNamedKeys[] = {
    {"AC01", SDL_SCANCODE_A}, {"AB05", SDL_SCANCODE_B}, {"AB03", SDL_SCANCODE_C}, {"AC03", SDL_SCANCODE_D},
    {"AD03", SDL_SCANCODE_E}, {"AC04", SDL_SCANCODE_F}, {"AC05", SDL_SCANCODE_G}, {"AC06", SDL_SCANCODE_H},
    {"AD08", SDL_SCANCODE_I}, {"AC07", SDL_SCANCODE_J}, {"AC08", SDL_SCANCODE_K}, {"AC09", SDL_SCANCODE_L},
    {"AB07", SDL_SCANCODE_M}, {"AB06", SDL_SCANCODE_N}, {"AD09", SDL_SCANCODE_O}, {"AD10", SDL_SCANCODE_P},
    {"AD01", SDL_SCANCODE_Q}, {"AD04", SDL_SCANCODE_R}, {"AC02", SDL_SCANCODE_S}, {"AD05", SDL_SCANCODE_T},
    {"AD07", SDL_SCANCODE_U}, {"AB04", SDL_SCANCODE_V}, {"AD02", SDL_SCANCODE_W}, {"AB02", SDL_SCANCODE_X},
    {"AD06", SDL_SCANCODE_Y}, {"AB01", SDL_SCANCODE_Z}, {"AE01", SDL_SCANCODE_1}, {"AE02", SDL_SCANCODE_2},
    {"AE03", SDL_SCANCODE_3}, {"AE04", SDL_SCANCODE_4}, {"AE05", SDL_SCANCODE_5}, {"AE06", SDL_SCANCODE_6},
    {"AE07", SDL_SCANCODE_7}, {"AE08", SDL_SCANCODE_8}, {"AE09", SDL_SCANCODE_9}, {"AE10", SDL_SCANCODE_0},
    {"SPCE", SDL_SCANCODE_SPACE}, {"RTRN", SDL_SCANCODE_RETURN}, {"BKSP", SDL_SCANCODE_BACKSPACE},
    {"TAB", SDL_SCANCODE_TAB}, {"ESC", SDL_SCANCODE_ESCAPE}, {"AE11", SDL_SCANCODE_MINUS},
    {"AE12", SDL_SCANCODE_EQUALS}, {"AD11", SDL_SCANCODE_LEFTBRACKET}, {"AD12", SDL_SCANCODE_RIGHTBRACKET},
    {"AC10", SDL_SCANCODE_SEMICOLON}, {"AC11", SDL_SCANCODE_APOSTROPHE}, {"TLDE", SDL_SCANCODE_GRAVE},
    {"BKSL", SDL_SCANCODE_BACKSLASH}, {"AB08", SDL_SCANCODE_COMMA}, {"AB09", SDL_SCANCODE_PERIOD},
    {"AB10", SDL_SCANCODE_SLASH}, {"UP", SDL_SCANCODE_UP}, {"DOWN", SDL_SCANCODE_DOWN},
    {"LEFT", SDL_SCANCODE_LEFT}, {"RGHT", SDL_SCANCODE_RIGHT}, {"LFSH", SDL_SCANCODE_LSHIFT},
    {"RTSH", SDL_SCANCODE_RSHIFT}, {"LCTL", SDL_SCANCODE_LCTRL}, {"RCTL", SDL_SCANCODE_RCTRL},
    {"LALT", SDL_SCANCODE_LALT}, {"RALT", SDL_SCANCODE_RALT}, {"DELE", SDL_SCANCODE_DELETE},
    {"INS", SDL_SCANCODE_INSERT}, {"HOME", SDL_SCANCODE_HOME}, {"END", SDL_SCANCODE_END},
    {"PGUP", SDL_SCANCODE_PAGEUP}, {"PGDN", SDL_SCANCODE_PAGEDOWN}, {"KP0", SDL_SCANCODE_KP_0},
    {"KP1", SDL_SCANCODE_KP_1}, {"KP2", SDL_SCANCODE_KP_2}, {"KP3", SDL_SCANCODE_KP_3},
    {"KP4", SDL_SCANCODE_KP_4}, {"KP5", SDL_SCANCODE_KP_5}, {"KP6", SDL_SCANCODE_KP_6},
    {"KP7", SDL_SCANCODE_KP_7}, {"KP8", SDL_SCANCODE_KP_8}, {"KP9", SDL_SCANCODE_KP_9},
    {"KPDL", SDL_SCANCODE_KP_PERIOD}, {"KPDV", SDL_SCANCODE_KP_DIVIDE}, {"KPMU", SDL_SCANCODE_KP_MULTIPLY},
    {"KPSU", SDL_SCANCODE_KP_MINUS}, {"KPAD", SDL_SCANCODE_KP_PLUS}, {"KPEN", SDL_SCANCODE_KP_ENTER},
    {"KPEQ", SDL_SCANCODE_KP_EQUALS}, {"NMLK", SDL_SCANCODE_NUMLOCKCLEAR}, {"FK01", SDL_SCANCODE_F1},
    {"FK02", SDL_SCANCODE_F2}, {"FK03", SDL_SCANCODE_F3}, {"FK04", SDL_SCANCODE_F4}, {"FK05", SDL_SCANCODE_F5},
    {"FK06", SDL_SCANCODE_F6}, {"FK07", SDL_SCANCODE_F7}, {"FK08", SDL_SCANCODE_F8}, {"FK09", SDL_SCANCODE_F9},
    {"FK10", SDL_SCANCODE_F10}, {"FK11", SDL_SCANCODE_F11}, {"FK12", SDL_SCANCODE_F12},
    {"LWIN", SDL_SCANCODE_LGUI}, {"RWIN", SDL_SCANCODE_RGUI},
};

// XKB names use all XkbKeyNameLength bytes and carry no terminator when full, so at most that many
// bytes are compared; a shorter XKB name ends in nulls and so matches the padded table entry. The
// search is linear, and an unlisted name gives SDL_SCANCODE_UNKNOWN.
SDL_Scancode scancode_named(const char (&name)[XkbKeyNameLength]) {
  for (const NamedKey& key : kNamedKeys) {
    if (std::strncmp(key.name, name, XkbKeyNameLength) == 0) return key.scancode;
  }
  return SDL_SCANCODE_UNKNOWN;
}

}  // namespace

std::function<bool(SDL_Scancode)> keys_down_now(SDL_Window* window) {
  const auto none = [](SDL_Scancode) { return false; };
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  // A lost display gives the all-up query before any call is made on its connection.
  if (window == nullptr || display_lost() || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
    return none;
  }
  Display* display = info.info.x11.display;
  char keymap[32] = {};
  // The bitmap holds one bit per keycode from 0 to 255: keycode k is bit k%8 of byte k/8.
  XQueryKeymap(display, keymap);
  // The keys' names come with the map's names component, which a keyboard fetched with names alone lacks.
  XkbDescPtr keyboard = XkbGetMap(display, 0, XkbUseCoreKbd);
  if (keyboard == nullptr) return none;
  if (XkbGetNames(display, XkbKeyNamesMask, keyboard) != Success) {
    // The description is freed on this early return as well.
    XkbFreeKeyboard(keyboard, 0, True);
    return none;
  }
  std::array<bool, SDL_NUM_SCANCODES> down{};
  // When the server supplied no names or no key array, no key is marked down.
  if (keyboard->names != nullptr && keyboard->names->keys != nullptr) {
    // Keycodes above 255 are skipped, because the 32-byte bitmap covers only 256 keycodes.
    for (int code = keyboard->min_key_code; code <= keyboard->max_key_code && code < 256; ++code) {
      // For example, keycode 38 is tested as bit 6 of byte 4.
      if ((keymap[code / 8] & (1 << (code % 8))) == 0) continue;
      const SDL_Scancode scancode = scancode_named(keyboard->names->keys[code].name);
      // Two keycodes carrying the same name both set the same entry.
      if (scancode != SDL_SCANCODE_UNKNOWN) down[scancode] = true;
    }
  }
  // The description can be freed here because the table below holds copied values only.
  XkbFreeKeyboard(keyboard, 0, True);
  // The table is captured by value, so the answers stay those of this moment; a scancode out of
  // range answers false.
  return [down](SDL_Scancode scancode) { return scancode >= 0 && scancode < SDL_NUM_SCANCODES && down[scancode]; };
}

}  // namespace quarn::display
