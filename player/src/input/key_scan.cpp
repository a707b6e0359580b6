/*
 * Turns SDL scancodes into console key codes through a fixed 100-key table built at compile time,
 * and keeps held, pressed and counter state for each code. take_frame_keys picks the events and
 * text a frame may handle, holding back a second new press of a key until pressed_keys is cleared.
 * scan_keys then folds that share into the state, and release_all_keys drops held keys until their
 * next up or press. Rows index down and pressed_keys, table codes index latch and suppressed, and
 * produced codes index held, pressed and counter.
 */
#include "input/key_scan.h"

#include <algorithm>

namespace quarn::input {

namespace {

constexpr std::array<HostKey, kHostKeyCount> make_host_keys() {
  std::array<HostKey, kHostKeyCount> keys{};
  size_t n = 0;
  auto add = [&](SDL_Scancode scancode, int code) { keys[n++] = {scancode, static_cast<uint8_t>(code)}; };
  for (int i = 0; i < 26; ++i) add(static_cast<SDL_Scancode>(SDL_SCANCODE_A + i), QVN_KEY_A + i);
  // SDL numbers the keys 1 to 9 one after another with 0 after 9, so 0 is added on its own ahead
  // of the 1 to 9 run.
  add(SDL_SCANCODE_0, QVN_KEY_0);
  for (int i = 0; i < 9; ++i) add(static_cast<SDL_Scancode>(SDL_SCANCODE_1 + i), QVN_KEY_1 + i);
  add(SDL_SCANCODE_SPACE, QVN_KEY_SPACE);
  add(SDL_SCANCODE_RETURN, QVN_KEY_ENTER);
  add(SDL_SCANCODE_BACKSPACE, QVN_KEY_BACKSPACE);
  add(SDL_SCANCODE_TAB, QVN_KEY_TAB);
  add(SDL_SCANCODE_ESCAPE, QVN_KEY_ESCAPE);
  add(SDL_SCANCODE_MINUS, QVN_KEY_MINUS);
  add(SDL_SCANCODE_EQUALS, QVN_KEY_EQUALS);
  add(SDL_SCANCODE_LEFTBRACKET, QVN_KEY_LEFT_BRACKET);
  add(SDL_SCANCODE_RIGHTBRACKET, QVN_KEY_RIGHT_BRACKET);
  add(SDL_SCANCODE_SEMICOLON, QVN_KEY_SEMICOLON);
  add(SDL_SCANCODE_APOSTROPHE, QVN_KEY_APOSTROPHE);
  add(SDL_SCANCODE_GRAVE, QVN_KEY_GRAVE);
  add(SDL_SCANCODE_BACKSLASH, QVN_KEY_BACKSLASH);
  add(SDL_SCANCODE_COMMA, QVN_KEY_COMMA);
  add(SDL_SCANCODE_PERIOD, QVN_KEY_PERIOD);
  add(SDL_SCANCODE_SLASH, QVN_KEY_SLASH);
  add(SDL_SCANCODE_UP, QVN_KEY_UP);
  add(SDL_SCANCODE_DOWN, QVN_KEY_DOWN);
  add(SDL_SCANCODE_LEFT, QVN_KEY_LEFT);
  add(SDL_SCANCODE_RIGHT, QVN_KEY_RIGHT);
  add(SDL_SCANCODE_LSHIFT, QVN_KEY_LEFT_SHIFT);
  add(SDL_SCANCODE_RSHIFT, QVN_KEY_RIGHT_SHIFT);
  add(SDL_SCANCODE_LCTRL, QVN_KEY_LEFT_CONTROL);
  add(SDL_SCANCODE_RCTRL, QVN_KEY_RIGHT_CONTROL);
  add(SDL_SCANCODE_LALT, QVN_KEY_LEFT_ALT);
  add(SDL_SCANCODE_RALT, QVN_KEY_RIGHT_ALT);
  add(SDL_SCANCODE_DELETE, QVN_KEY_DELETE);
  add(SDL_SCANCODE_INSERT, QVN_KEY_INSERT);
  add(SDL_SCANCODE_HOME, QVN_KEY_HOME);
  add(SDL_SCANCODE_END, QVN_KEY_END);
  add(SDL_SCANCODE_PAGEUP, QVN_KEY_PAGE_UP);
  add(SDL_SCANCODE_PAGEDOWN, QVN_KEY_PAGE_DOWN);
  add(SDL_SCANCODE_KP_0, QVN_KEY_KP_0);
  for (int i = 0; i < 9; ++i) add(static_cast<SDL_Scancode>(SDL_SCANCODE_KP_1 + i), QVN_KEY_KP_0 + 1 + i);
  add(SDL_SCANCODE_KP_PERIOD, QVN_KEY_KP_DECIMAL);
  add(SDL_SCANCODE_KP_DIVIDE, QVN_KEY_KP_DIVIDE);
  add(SDL_SCANCODE_KP_MULTIPLY, QVN_KEY_KP_MULTIPLY);
  add(SDL_SCANCODE_KP_MINUS, QVN_KEY_KP_SUBTRACT);
  add(SDL_SCANCODE_KP_PLUS, QVN_KEY_KP_ADD);
  add(SDL_SCANCODE_KP_ENTER, QVN_KEY_KP_ENTER);
  add(SDL_SCANCODE_KP_EQUALS, QVN_KEY_KP_EQUALS);
  add(SDL_SCANCODE_NUMLOCKCLEAR, QVN_KEY_NUM_LOCK);
  for (int i = 0; i < 12; ++i) add(static_cast<SDL_Scancode>(SDL_SCANCODE_F1 + i), QVN_KEY_F1 + i);
  add(SDL_SCANCODE_LGUI, QVN_KEY_LEFT_SUPER);
  add(SDL_SCANCODE_RGUI, QVN_KEY_RIGHT_SUPER);
  // kHostKeys and kRows are constexpr, so a count other than kHostKeyCount reaches the throw
  // during constant evaluation and stops the build.
  return n == kHostKeyCount ? keys : throw "the keyboard table has 100 keys";
}

constexpr std::array<uint8_t, 128> make_shift_table() {
  std::array<uint8_t, 128> t{};
  // Every code starts as itself, so letters and unlisted codes stay unchanged; the pairs then give
  // the US shifted characters, e.g. '1' (49) becomes '!' (33).
  for (int c = 0; c < 128; ++c) t[c] = static_cast<uint8_t>(c);
  constexpr char kPairs[][2] = {{'\'', '"'}, {',', '<'}, {'-', '_'}, {'.', '>'}, {'/', '?'}, {'0', ')'},
                                {'1', '!'},  {'2', '@'}, {'3', '#'}, {'4', '$'}, {'5', '%'}, {'6', '^'},
                                {'7', '&'},  {'8', '*'}, {'9', '('}, {';', ':'}, {'=', '+'}, {'[', '{'},
                                {'\\', '|'}, {']', '}'}, {'`', '~'}};
  for (const auto& p : kPairs) t[static_cast<uint8_t>(p[0])] = static_cast<uint8_t>(p[1]);
  return t;
}

constexpr std::array<uint8_t, 128> kShiftTable = make_shift_table();

// Table row + 1 of every scancode, 0 for keys outside the table.
constexpr std::array<uint8_t, SDL_NUM_SCANCODES> make_rows() {
  std::array<uint8_t, SDL_NUM_SCANCODES> rows{};
  const std::array<HostKey, kHostKeyCount> keys = make_host_keys();
  // Storing row + 1 leaves 0, the array's initial value, for scancodes outside the table;
  // SDL_SCANCODE_A, row 0, is stored as 1.
  for (size_t i = 0; i < keys.size(); ++i) rows[keys[i].scancode] = static_cast<uint8_t>(i + 1);
  return rows;
}

constexpr std::array<uint8_t, SDL_NUM_SCANCODES> kRows = make_rows();

int row_of(SDL_Scancode scancode) {
  return scancode >= 0 && scancode < SDL_NUM_SCANCODES ? kRows[scancode] - 1 : -1;
}

}  // namespace

constexpr std::array<HostKey, kHostKeyCount> kHostKeys = make_host_keys();

uint8_t shifted_code(uint8_t code) { return code < 128 ? kShiftTable[code] : code; }

const ShellEvents& take_frame_keys(KeyScanState& state, const ShellEvents& events) {
  const uint32_t text_before = static_cast<uint32_t>(state.waiting_text.size());
  for (ShellKeyEvent e : events.keys) {
    // An event's text index counts within its own frame's text; clamping it to that size and
    // adding what was already waiting makes it count within waiting_text.
    e.text_index = text_before + std::min<uint32_t>(e.text_index, static_cast<uint32_t>(events.text.size()));
    state.waiting.push_back(e);
  }
  state.waiting_text.insert(state.waiting_text.end(), events.text.begin(), events.text.end());

  size_t taken = 0;
  for (; taken < state.waiting.size(); ++taken) {
    const ShellKeyEvent& e = state.waiting[taken];
    const int row = row_of(e.scancode);
    // Only a fresh press can hold the share back: keys outside the table, key-ups, repeats and the
    // held-on down after the focus returns always pass.
    if (row < 0 || !e.down || e.repeat || e.focus_return) continue;
    // A second press of a key already pressed since the previous tick ends the share; it and
    // everything after it wait.
    if (state.pressed_keys[size_t(row)]) break;
    state.pressed_keys[size_t(row)] = 1;
  }
  // Text typed before the held-back press goes with this frame. Example with pressed_keys clear: A
  // down (index 0), A up, A down (index 1), text "aa" gives a share of two events and one "a"; the
  // second A down waits with index 0 beside the other "a".
  const size_t text_taken = taken < state.waiting.size() ? state.waiting[taken].text_index : state.waiting_text.size();

  ShellEvents& share = state.frame_share;
  const auto keys_end = state.waiting.begin() + static_cast<std::ptrdiff_t>(taken);
  const auto text_end = state.waiting_text.begin() + static_cast<std::ptrdiff_t>(text_taken);
  share.keys.assign(state.waiting.begin(), keys_end);
  share.text.assign(state.waiting_text.begin(), text_end);
  state.waiting.erase(state.waiting.begin(), keys_end);
  state.waiting_text.erase(state.waiting_text.begin(), text_end);
  // The waiting text lost its first text_taken characters, so each waiting index moves back by as
  // many.
  for (ShellKeyEvent& e : state.waiting) e.text_index -= static_cast<uint32_t>(text_taken);
  return share;
}

void scan_keys(KeyScanState& state, std::span<const ShellKeyEvent> events) {
  std::array<uint8_t, kHostKeyCount> went_down{};
  std::array<uint8_t, kHostKeyCount> went_up{};
  for (const ShellKeyEvent& e : events) {
    const int row = row_of(e.scancode);
    if (row < 0) continue;
    // SDL's own key-ups as the focus went: the key may still be down (the focus returning says).
    if (e.focus_release) continue;
    // The press ring gets the code with Shift as it stands at this event, since down is updated
    // event by event below.
    if (e.down && !e.repeat && !e.focus_return) {
      went_down[row] = 1;
      const bool shift_now = state.down[row_of(SDL_SCANCODE_LSHIFT)] || state.down[row_of(SDL_SCANCODE_RSHIFT)];
      const uint8_t c = kHostKeys[size_t(row)].code;
      state.presses.push(shift_now ? shifted_code(c) : c);
    }
    if (!e.down) went_up[row] = 1;
    state.down[row] = e.down ? 1 : 0;
  }

  // The latched code below uses Shift as it stands after all of the frame's events.
  const bool shift = state.down[row_of(SDL_SCANCODE_LSHIFT)] || state.down[row_of(SDL_SCANCODE_RSHIFT)];
  state.held.fill(0);
  for (size_t row = 0; row < kHostKeyCount; ++row) {
    const uint8_t c = kHostKeys[row].code;
    KeyLatch& latch = state.latch[c];
    if (went_down[row]) {
      state.suppressed[c] = 0;
      const uint8_t s = shift ? shifted_code(c) : c;
      latch = {1, s};
      // Counters wrap at 7 bits, 127 going to 0. A key pressed with Shift counts under its shifted
      // code, e.g. the 1 key under '!'.
      state.counter[s] = static_cast<uint8_t>((state.counter[s] + 1) & 0x7F);
      state.pressed[s] = 1;
    }
    if (went_up[row]) {
      state.suppressed[c] = 0;
    } else if (state.suppressed[c]) {
      latch.active = 0;
      continue;
    }
    // A key that went down and up in one frame ends here not held, but its pressed flag and
    // counter step remain.
    if (state.down[row]) {
      if (latch.active) state.held[latch.code] = 1;
    } else {
      latch.active = 0;
    }
  }
}

void release_all_keys(KeyScanState& state) {
  for (const HostKey& key : kHostKeys) {
    KeyLatch& latch = state.latch[key.code];
    if (!latch.active) continue;
    latch.active = 0;
    // Only keys with an active latch are suppressed; down is left as it is, so scan_keys keeps
    // them unheld while the key stays down.
    state.suppressed[key.code] = 1;
  }
  state.held.fill(0);
}

}  // namespace quarn::input
