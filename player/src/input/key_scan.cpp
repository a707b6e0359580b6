#include "input/key_scan.h"

namespace quarn::input {

namespace {

constexpr std::array<HostKey, kHostKeyCount> make_host_keys() {
  std::array<HostKey, kHostKeyCount> keys{};
  size_t n = 0;
  auto add = [&](SDL_Scancode scancode, int code) { keys[n++] = {scancode, static_cast<uint8_t>(code)}; };
  for (int i = 0; i < 26; ++i) add(static_cast<SDL_Scancode>(SDL_SCANCODE_A + i), 'A' + i);
  add(SDL_SCANCODE_0, '0');
  for (int i = 0; i < 9; ++i) add(static_cast<SDL_Scancode>(SDL_SCANCODE_1 + i), '1' + i);
  add(SDL_SCANCODE_SPACE, 32);
  add(SDL_SCANCODE_RETURN, 10);
  add(SDL_SCANCODE_BACKSPACE, 8);
  add(SDL_SCANCODE_TAB, 9);
  add(SDL_SCANCODE_ESCAPE, 27);
  add(SDL_SCANCODE_MINUS, '-');
  add(SDL_SCANCODE_EQUALS, '=');
  add(SDL_SCANCODE_LEFTBRACKET, '[');
  add(SDL_SCANCODE_RIGHTBRACKET, ']');
  add(SDL_SCANCODE_SEMICOLON, ';');
  add(SDL_SCANCODE_APOSTROPHE, '\'');
  add(SDL_SCANCODE_GRAVE, '`');
  add(SDL_SCANCODE_BACKSLASH, '\\');
  add(SDL_SCANCODE_COMMA, ',');
  add(SDL_SCANCODE_PERIOD, '.');
  add(SDL_SCANCODE_SLASH, '/');
  add(SDL_SCANCODE_UP, 128);
  add(SDL_SCANCODE_DOWN, 129);
  add(SDL_SCANCODE_LEFT, 130);
  add(SDL_SCANCODE_RIGHT, 131);
  add(SDL_SCANCODE_LSHIFT, 132);
  add(SDL_SCANCODE_RSHIFT, 133);
  add(SDL_SCANCODE_LCTRL, 134);
  add(SDL_SCANCODE_RCTRL, 135);
  add(SDL_SCANCODE_LALT, 136);
  add(SDL_SCANCODE_RALT, 137);
  add(SDL_SCANCODE_DELETE, 138);
  add(SDL_SCANCODE_INSERT, 139);
  add(SDL_SCANCODE_HOME, 140);
  add(SDL_SCANCODE_END, 141);
  add(SDL_SCANCODE_PAGEUP, 142);
  add(SDL_SCANCODE_PAGEDOWN, 143);
  add(SDL_SCANCODE_KP_0, 144);
  for (int i = 0; i < 9; ++i) add(static_cast<SDL_Scancode>(SDL_SCANCODE_KP_1 + i), 145 + i);
  add(SDL_SCANCODE_KP_PERIOD, 154);
  add(SDL_SCANCODE_KP_DIVIDE, 155);
  add(SDL_SCANCODE_KP_MULTIPLY, 156);
  add(SDL_SCANCODE_KP_MINUS, 157);
  add(SDL_SCANCODE_KP_PLUS, 158);
  add(SDL_SCANCODE_KP_ENTER, 159);
  add(SDL_SCANCODE_KP_EQUALS, 160);
  add(SDL_SCANCODE_NUMLOCKCLEAR, 161);
  for (int i = 0; i < 12; ++i) add(static_cast<SDL_Scancode>(SDL_SCANCODE_F1 + i), 162 + i);
  add(SDL_SCANCODE_LGUI, 174);
  add(SDL_SCANCODE_RGUI, 175);
  return n == kHostKeyCount ? keys : throw "the keyboard table has 100 keys";
}

constexpr std::array<uint8_t, 128> make_shift_table() {
  std::array<uint8_t, 128> t{};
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

void scan_keys(KeyScanState& state, std::span<const ShellKeyEvent> events) {
  std::array<uint8_t, kHostKeyCount> went_down{};
  std::array<uint8_t, kHostKeyCount> went_up{};
  for (const ShellKeyEvent& e : events) {
    const int row = row_of(e.scancode);
    if (row < 0) continue;
    if (e.down && !e.repeat) went_down[row] = 1;
    if (!e.down) went_up[row] = 1;
    state.down[row] = e.down ? 1 : 0;
  }

  const bool shift = state.down[row_of(SDL_SCANCODE_LSHIFT)] || state.down[row_of(SDL_SCANCODE_RSHIFT)];
  state.held.fill(0);
  for (size_t row = 0; row < kHostKeyCount; ++row) {
    const uint8_t c = kHostKeys[row].code;
    KeyLatch& latch = state.latch[c];
    if (went_down[row]) {
      state.suppressed[c] = 0;
      const uint8_t s = shift ? shifted_code(c) : c;
      latch = {1, s};
      state.counter[s] = static_cast<uint8_t>((state.counter[s] + 1) & 0x7F);
      state.pressed[s] = 1;
    }
    if (went_up[row]) {
      state.suppressed[c] = 0;
    } else if (state.suppressed[c]) {
      latch.active = 0;
      continue;
    }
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
    state.suppressed[key.code] = 1;
  }
  state.held.fill(0);
}

}  // namespace quarn::input
