// The input-bindings screen: a terminal panel on which the user rebinds the cartridge's actions for the
// keyboard and mouse of each player or for each pad profile, and assigns pads to players. Every change is
// saved to the bindings file at once.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "actions_state.h"
#include "qvn.h"
#include "runtime_state.h"
#include "terminal_state.h"

namespace qvn {
namespace {

constexpr uint32_t kPads = QVN_PAD_SLOTS;
constexpr float kCaptureSeconds = 5.0f;
constexpr int32_t kRowDevice = 0;
constexpr int32_t kRowPlayer = 1;
constexpr int32_t kRowActions = 2;

constexpr const char* kPadLong[] = {"ESC/B: Back", "ENTER/A: Rebind", "DEL/X: Unbind", "UP/DOWN: Row",
                                    "LEFT/RIGHT: Change", "LB/RB: Page"};
constexpr const char* kPadShort[] = {"B Back", "A Bind", "X Clear", "D-pad Move", "LB/RB Page"};
constexpr const char* kKeysLong[] = {"ESC: Back", "ENTER/SPACE: Rebind", "DEL/BKSP: Unbind", "UP/DOWN: Row",
                                     "LEFT/RIGHT: Change"};
constexpr const char* kKeysShort[] = {"ESC Back", "ENTER Bind", "DEL Clear", "Arrows Move"};
// Said when a change could not be saved, as the game's saves say it: the bindings keep the change, and
// the next change saves them all.
constexpr char kNotSaved[] = "qvn_binds.dat was not saved; the change is kept and tried again at the next save.";

enum class WaitKind : uint8_t { kNone, kKey, kPadButton };

struct BindUiState {
  int32_t device = 0;  // 0 keyboard and mouse, p >= 1 pad profile p
  int32_t player = 0;
  int32_t row = kRowActions;
  int32_t cursor = 0;
  int32_t column = 0;
  bool capturing = false;
  float countdown = 0.0f;
  int32_t opened_for = -1;
  WaitKind wait = WaitKind::kNone;
  uint32_t wait_code = 0;
  uint32_t wait_pad = 0;
  bool owns_terminal = false;
  // A save of the screen's failed: the footer says so until any save of the bindings lands, the
  // screen's own or another caller's, which moves the file's save generation past the one noted here.
  bool save_failed = false;
  uint32_t failed_generation = 0;
};
BindUiState g_ui;

const TextStyle& style(int i) { return terminal().config.styles[i]; }

bool notice_shown() { return g_ui.save_failed && action_tables().saved_generation == g_ui.failed_generation; }

// The pad behind the shown profile: the one the screen was opened for when it uses it, else the first
// connected pad that does; -1 for none and for the keyboard.
int32_t device_pad() {
  if (g_ui.device < 1) return -1;
  const int32_t p = g_ui.opened_for;
  if (p >= 0 && p < int32_t(kPads) && qvn_pad_connected(uint32_t(p)) && qvn_pad_profile(uint32_t(p)) == g_ui.device)
    return p;
  return qvn_profile_pad(g_ui.device);
}

InputBinding slot_binding(int32_t action, int32_t slot) {
  return *qvn_binding_slot(g_ui.device, g_ui.player, action, slot);
}

struct Layout {
  int32_t usable = 1;
  int32_t blank = 0;
  int32_t row_height = 0;
  int32_t header = 0;
  int32_t footer = 0;  // from its separator line to the panel's bottom
  const char* const* hints = nullptr;
  int32_t hint_count = 0;  // 0 while the notice needs their room
  int32_t hint_lines = 0;
  // The "not saved" notice above the hints: its style (S4's font in the error colour, at S4's size or
  // smaller), its lines and their step. No lines while it is not shown.
  TextStyle notice{};
  int32_t notice_lines = 0;
  int32_t notice_step = 0;
  int32_t rows = 1;
  int32_t label_width = 0;
  int32_t binding_width = 0;
  int32_t name_width = 0;
  int32_t columns = 1;
  int32_t column_width = 0;
  int32_t gap = 0;
  int32_t per_page = 1;
  int32_t pages = 1;
};

// The first row below the title bar, from the panel's top.
int32_t below_title_bar() { return style(1).size + 21; }

// Lays out the footer between the title bar and the panel's bottom, so nothing in it reaches the title:
// the hints, and after a failed save the notice above them. The notice is shown whole on the usable
// width: at the hints' size with the hints, else smaller down the font's own sizes, and only when no size
// leaves room for the hints too, without them. Lines at the hints' size keep the hints' step; smaller
// ones, taken only on a short screen, lie one pixel apart. Hints with no room are left out. On a screen
// too small for the notice in any size it starts right under the title bar, in the smallest, and is cut
// at the panel's edge.
void fit_footer(Layout& l, int32_t h) {
  const TextStyle& s4 = style(4);
  const int32_t room = std::max(0, h - below_title_bar());
  const int32_t hint_room = (s4.size + 4) * l.hint_lines;
  if (!notice_shown()) {
    if (hint_room + 4 > room) l.hint_count = l.hint_lines = 0;
    l.footer = std::min((s4.size + 4) * l.hint_lines + 4, room);
    return;
  }
  TextStyle error;
  qvn_terminal_style(&error, QVN_TERM_ERROR);
  l.notice = s4;
  l.notice.colour = error.colour;
  uint8_t sizes[256];  // S4's size, then the font's smaller ones, each below the last
  int32_t count = 0;
  for (uint8_t size = s4.size; count == 0 || size > 0; size = text_size_below(s4.font, size)) sizes[count++] = size;
  int32_t footer = 0;
  for (const bool hints : {true, false}) {
    for (int32_t i = 0; i < count; ++i) {
      l.notice.size = sizes[i];
      const TextCell cell = text_cell(s4.font, l.notice.size);
      l.notice_step = i == 0 ? std::max(s4.size + 4, cell.height + 1) : cell.height + 1;
      l.notice_lines = qvn_text_wrap(kNotSaved, &l.notice, l.usable, nullptr, nullptr);
      footer = l.notice_step * l.notice_lines + (hints ? hint_room : 0) + 4;
      if (cell.width <= l.usable && footer <= room) {
        if (!hints) l.hint_count = l.hint_lines = 0;
        l.footer = footer;
        return;
      }
    }
  }
  l.hint_count = l.hint_lines = 0;
  l.footer = std::min(footer, room);
}

Layout lay_out(int32_t w, int32_t h) {
  const TextStyle& s0 = style(0);
  const TextStyle& s1 = style(1);
  const TextStyle& s4 = style(4);
  Layout l;
  l.usable = w < 26 ? 1 : w - 24;
  l.blank = qvn_text_measure("  ", &s0);
  l.row_height = s0.size + 4;
  l.header = s1.size + 2 * s0.size + 44;
  const HintList list = qvn_pad_count() > 0 ? HintList{kPadLong, 6, kPadShort, 5} : HintList{kKeysLong, 5, kKeysShort, 4};
  l.hints = choose_hints(list, s4, l.usable, &l.hint_count, &l.hint_lines);
  fit_footer(l, h);
  l.rows = std::max(1, (h - l.footer - l.header) / std::max(1, l.row_height));
  l.label_width = std::max(qvn_text_measure("DEVICE", &s4), qvn_text_measure("PLAYER", &s4)) + l.blank;
  char press[32];
  snprintf(press, sizeof press, "Press... %d", 5);
  l.binding_width = qvn_text_measure(press, &s0);
  const int32_t actions = qvn_action_count();
  for (int32_t a = 0; a < actions; ++a) {
    for (int32_t s = 0; s < 2; ++s) {
      l.binding_width = std::max(l.binding_width, qvn_text_measure(qvn_binding_name(slot_binding(a, s)), &s0));
    }
    l.name_width = std::max(l.name_width, qvn_text_measure(qvn_action_name(a), &s0));
  }
  l.columns = l.usable / std::max(1, 2 * l.binding_width + l.name_width + 3 * l.blank);
  l.columns = std::clamp(std::min(l.columns, actions), 1, 3);
  l.column_width = l.usable / l.columns;
  l.gap = std::max(0, (l.column_width - 2 * l.binding_width - l.name_width) / 3);
  l.per_page = l.columns * l.rows;
  l.pages = std::max(1, (actions + l.per_page - 1) / l.per_page);
  return l;
}

// A panel edge further than 2^24 pixels out lies off any screen (a page holds at most 0x2000000 / 3
// pixels); cutting the edges there keeps every sum of the layout inside i32.
void fit_panel_span(int32_t& start, int32_t& length) {
  constexpr int64_t kLimit = int64_t{1} << 24;
  const int64_t lo = std::clamp<int64_t>(start, -kLimit, kLimit);
  const int64_t hi = std::clamp<int64_t>(int64_t{start} + length, -kLimit, kLimit);
  start = int32_t(lo);
  length = int32_t(hi - lo);
}

Layout current_layout() {
  int32_t w = 0;
  int32_t h = 0;
  qvn_terminal_layout(nullptr, nullptr, &w, &h);
  return lay_out(w, h);
}

int32_t wrap(int32_t value, int32_t n) { return n <= 0 ? 0 : ((value % n) + n) % n; }

bool release_wait_hook() {
  BindUiState& u = g_ui;
  bool waiting = false;
  if (u.wait == WaitKind::kKey) {
    waiting = qvn_key_held(u.wait_code) || qvn_key_released(u.wait_code);
  } else if (u.wait == WaitKind::kPadButton) {
    waiting = qvn_pad_held(u.wait_pad, u.wait_code) || qvn_pad_released(u.wait_pad, u.wait_code);
  }
  if (!waiting) u.wait = WaitKind::kNone;
  return waiting;
}

bool leave(WaitKind wait, uint32_t code, uint32_t pad) {
  BindUiState& u = g_ui;
  u.capturing = false;
  if (u.owns_terminal) qvn_terminal_close();
  u.wait = wait;
  u.wait_code = code;
  u.wait_pad = pad;
  if (wait != WaitKind::kNone) terminal_set_input_hook(release_wait_hook);
  return false;
}

bool pad_pressed_any(uint32_t button) {
  for (uint32_t p = 0; p < kPads; ++p)
    if (qvn_pad_connected(p) && qvn_pad_pressed(p, button)) return true;
  return false;
}

bool stick_pressed_any(uint32_t axis, int32_t direction) {
  for (uint32_t p = 0; p < kPads; ++p)
    if (qvn_pad_connected(p) && qvn_pad_axis_pressed(p, axis, direction)) return true;
  return false;
}

void move_row(int32_t d) {
  BindUiState& u = g_ui;
  const int32_t last = qvn_action_count() - 1;
  if (u.row == kRowActions) {
    const int32_t next = u.cursor + d;
    if (next < 0) {
      u.row = kRowPlayer;
    } else if (next > last) {
      u.row = kRowDevice;
    } else {
      u.cursor = next;
    }
    return;
  }
  const int32_t next = u.row + d;
  if (next < 0) {
    u.row = kRowActions;
    u.cursor = last;
  } else if (next < kRowActions) {
    u.row = next;
  } else {
    u.row = kRowActions;
    u.cursor = 0;
  }
}

// Saves the bindings; a failure is said on standard output and in the terminal, and shown on the screen.
void save_bindings() {
  if (qvn_binds_save()) return;
  g_ui.save_failed = true;
  g_ui.failed_generation = action_tables().saved_generation;
  std::printf("[WARN] %s\n", kNotSaved);
  std::fflush(stdout);
  qvn_terminal_print(kNotSaved, QVN_TERM_ERROR);
}

void change(int32_t d) {
  BindUiState& u = g_ui;
  if (u.row == kRowActions) {
    u.column = wrap(u.column + d, 2);
  } else if (u.row == kRowPlayer) {
    if (u.device == 0) {
      u.player = wrap(u.player + d, 4);
    } else if (const int32_t pad = device_pad(); pad >= 0) {
      qvn_pad_set_player(uint32_t(pad), uint32_t(wrap(int32_t(qvn_pad_player(uint32_t(pad))) + d + 4, 4)));
      save_bindings();
    }
  } else {
    u.device = wrap(u.device + d, qvn_profile_count());
  }
}

void turn_page(int32_t d) {
  BindUiState& u = g_ui;
  const Layout l = current_layout();
  const int32_t page = u.cursor / l.per_page;
  const int32_t next = wrap(page + d, l.pages);
  u.cursor = std::min(next * l.per_page + u.cursor % l.per_page, qvn_action_count() - 1);
}

void store(InputBinding b) {
  BindUiState& u = g_ui;
  qvn_binding_set(u.device, u.player, u.cursor, u.column, b);
  u.capturing = false;
  save_bindings();
}

// The first input of the device being bound, or kind 0 while there is none yet.
InputBinding captured_input() {
  if (g_ui.device == 0) {
    for (uint32_t k = 1; k < QVN_KEY_COUNT; ++k) {
      if (k == QVN_KEY_ESCAPE || k == QVN_KEY_GRAVE || k == QVN_KEY_TILDE) continue;
      if (qvn_key_pressed(k)) return InputBinding{QVN_BIND_KEY, k, 0};
    }
    for (uint32_t b : {QVN_MOUSE_LEFT, QVN_MOUSE_RIGHT, QVN_MOUSE_MIDDLE, QVN_MOUSE_BUTTON_4, QVN_MOUSE_BUTTON_5,
                       QVN_MOUSE_WHEEL_UP, QVN_MOUSE_WHEEL_DOWN}) {
      if (qvn_mouse_pressed(b)) return InputBinding{QVN_BIND_MOUSE, b, 0};
    }
    return InputBinding{};
  }
  const int32_t pad = device_pad();
  if (pad < 0) return InputBinding{};
  for (uint32_t b = 0; b < QUARN_PAD_BUTTON_COUNT; ++b) {
    if (qvn_pad_pressed(uint32_t(pad), b)) return InputBinding{QVN_BIND_PAD_BUTTON, b, 0};
  }
  for (uint32_t a = 0; a < QUARN_PAD_AXIS_COUNT; ++a) {
    for (int32_t dir : {-1, 1}) {
      if (qvn_pad_axis_pressed(uint32_t(pad), a, dir)) return InputBinding{QVN_BIND_PAD_AXIS, a, dir};
    }
  }
  return InputBinding{};
}

void update_capture(float dt) {
  BindUiState& u = g_ui;
  if (std::isfinite(dt)) u.countdown -= dt;
  if (qvn_key_pressed(QVN_KEY_ESCAPE) || !(u.countdown > 0.0f)) {
    u.capturing = false;
    return;
  }
  if (qvn_key_pressed(QVN_KEY_BACKSPACE) || qvn_key_pressed(QVN_KEY_DELETE)) return store(InputBinding{});
  const int32_t own = device_pad();
  for (uint32_t p = 0; p < kPads; ++p) {
    if (!qvn_pad_connected(p) || int32_t(p) == own) continue;
    if (qvn_pad_pressed(p, QVN_PAD_B)) {
      u.capturing = false;
      return;
    }
    if (qvn_pad_pressed(p, QVN_PAD_X)) return store(InputBinding{});
  }
  const InputBinding b = captured_input();
  if (b.kind != QVN_BIND_NONE) store(b);
}

// Draws a row value or binding, over the selection bar when it is selected.
void draw_item(const char* text, int32_t x, int32_t y, int32_t bar_width, bool selected) {
  TextStyle s = style(0);
  if (selected) {
    qvn_gfx_fill_rect(x - 4, y - 2, bar_width, s.size + 4 - 2, terminal().config.title_colour);
    s.colour = terminal().config.fill_colour;
  }
  qvn_terminal_draw_text(text, x, y, &s);
}

}  // namespace

void reset_bindui_state() { g_ui = BindUiState{}; }

}  // namespace qvn

using qvn::g_ui;

extern "C" {

void qvn_bindui_open(int32_t pad) {
  using namespace qvn;
  qvn_action_init();
  qvn_binds_refresh();
  BindUiState& u = g_ui;
  if (pad == -1) {
    u.device = 0;
  } else {
    const int32_t profile = pad >= 0 ? qvn_pad_profile(uint32_t(pad)) : 0;
    u.device = profile < qvn_profile_count() ? profile : 0;
  }
  u.opened_for = pad;
  u.capturing = false;
  if (terminal().input_hook == release_wait_hook) terminal_set_input_hook(nullptr);
  u.wait = WaitKind::kNone;
  u.owns_terminal = !qvn_terminal_is_open();
  qvn_terminal_open();
  qvn_terminal_set_panel(qvn_bindui_update, qvn_bindui_draw);

  // As tall as the actions need, when that is less than the whole screen.
  const int32_t H = qvn_screen_height;
  int32_t w = 0;
  qvn_terminal_layout(nullptr, nullptr, &w, nullptr);
  const Layout l = lay_out(w, H);
  const int32_t lines = std::max(1, (qvn_action_count() + l.columns - 1) / l.columns);
  const int32_t need = l.header + lines * l.row_height + l.footer;
  terminal_set_panel_height(need < H ? need : H);
}

void qvn_bindui_open_all(void) { qvn_bindui_open(-1); }

bool qvn_bindui_update(float dt) {
  using namespace qvn;
  BindUiState& u = g_ui;
  if (u.capturing) {
    update_capture(dt);
    return true;
  }
  if (qvn_key_pressed(QVN_KEY_ESCAPE)) return leave(WaitKind::kKey, QVN_KEY_ESCAPE, 0);
  for (uint32_t p = 0; p < kPads; ++p) {
    if (qvn_pad_connected(p) && qvn_pad_pressed(p, QVN_PAD_B)) return leave(WaitKind::kPadButton, QVN_PAD_B, p);
  }
  if (qvn_key_pressed(QVN_KEY_GRAVE) || qvn_key_pressed(QVN_KEY_TILDE)) return leave(WaitKind::kNone, 0, 0);

  const int32_t count = qvn_action_count();
  if (count < 1) return true;
  u.cursor = std::min(u.cursor, count - 1);
  if (u.device >= qvn_profile_count()) u.device = 0;

  if (qvn_key_pressed(QVN_KEY_DOWN) || qvn_mouse_pressed(QVN_MOUSE_WHEEL_DOWN) || pad_pressed_any(QVN_PAD_DOWN) ||
      stick_pressed_any(QVN_PAD_AXIS_LEFT_Y, 1))
    move_row(1);
  if (qvn_key_pressed(QVN_KEY_UP) || qvn_mouse_pressed(QVN_MOUSE_WHEEL_UP) || pad_pressed_any(QVN_PAD_UP) || stick_pressed_any(QVN_PAD_AXIS_LEFT_Y, -1))
    move_row(-1);
  if (qvn_key_pressed(QVN_KEY_RIGHT) || pad_pressed_any(QVN_PAD_RIGHT) || stick_pressed_any(QVN_PAD_AXIS_LEFT_X, 1)) change(1);
  if (qvn_key_pressed(QVN_KEY_LEFT) || pad_pressed_any(QVN_PAD_LEFT) || stick_pressed_any(QVN_PAD_AXIS_LEFT_X, -1)) change(-1);
  if (u.row != kRowActions) return true;
  if (qvn_key_pressed(QVN_KEY_PAGE_DOWN) || pad_pressed_any(QVN_PAD_RB)) turn_page(1);
  if (qvn_key_pressed(QVN_KEY_PAGE_UP) || pad_pressed_any(QVN_PAD_LB)) turn_page(-1);
  if (qvn_key_pressed(QVN_KEY_ENTER) || qvn_key_pressed(QVN_KEY_SPACE) || pad_pressed_any(QVN_PAD_A)) {
    u.capturing = true;
    u.countdown = kCaptureSeconds;
  } else if (qvn_key_pressed(QVN_KEY_BACKSPACE) || qvn_key_pressed(QVN_KEY_DELETE) || pad_pressed_any(QVN_PAD_X)) {
    store(InputBinding{});
  }
  return true;
}

void qvn_bindui_draw(int32_t x, int32_t y, int32_t w, int32_t h) {
  using namespace qvn;
  if (qvn_framebuffer == nullptr) return;
  fit_panel_span(x, w);
  fit_panel_span(y, h);
  const BindUiState& u = g_ui;
  const TerminalConfig& c = terminal().config;
  const TextStyle& s0 = style(0);
  const TextStyle& s1 = style(1);
  const TextStyle& s4 = style(4);
  const Layout l = lay_out(w, h);
  const int32_t count = qvn_action_count();
  const int32_t page = std::min(u.cursor, std::max(0, count - 1)) / l.per_page;

  set_terminal_clip(x + 1, y + 1, x + w - 1, y + h - 1);
  qvn_gfx_fill_rect(x + 1, y + 1, w - 2, s1.size + 20, c.title_colour);
  qvn_terminal_draw_text("INPUT BINDINGS", x + 12, y + 10, &s1);
  if (l.pages > 1) {
    char text[32];
    snprintf(text, sizeof text, "Page %d / %d", page + 1, l.pages);
    qvn_terminal_draw_text(text, x + w - 12 - qvn_text_measure(text, &s4), y + 10, &s4);
  }

  // The notice covers no row: while it shows, a row that does not end above the footer is left out.
  const int32_t footer_y = y + h - l.footer;
  const auto row_shown = [&](int32_t row_y) { return l.notice_lines == 0 || row_y + l.row_height - 4 <= footer_y; };

  const int32_t pad = device_pad();
  const int32_t value_x = x + 12 + l.label_width;
  const int32_t bar = x + w - 12 - (value_x - 4);
  const int32_t device_y = y + s1.size + 28;
  char text[qvn::kTerminalLineChars + 1];
  if (row_shown(device_y)) {
    qvn_terminal_draw_text("DEVICE", x + 12, device_y, &s4);
    if (u.device == 0) {
      snprintf(text, sizeof text, "KEYBOARD & MOUSE");
    } else if (pad >= 0) {
      snprintf(text, sizeof text, "%s  (PAD %d)", qvn_profile_name(u.device), pad + 1);
    } else {
      snprintf(text, sizeof text, "%s  (not connected)", qvn_profile_name(u.device));
    }
    draw_item(text, value_x, device_y, bar, u.row == kRowDevice);
  }

  const int32_t player_y = device_y + l.row_height;
  if (row_shown(player_y)) {
    qvn_terminal_draw_text("PLAYER", x + 12, player_y, &s4);
    if (u.device == 0) {
      snprintf(text, sizeof text, "PLAYER %d", u.player + 1);
    } else if (pad >= 0) {
      snprintf(text, sizeof text, "PLAYER %u  (drives this pad's slot)", qvn_pad_player(uint32_t(pad)) + 1);
    } else {
      snprintf(text, sizeof text, "---  (plug the controller in to set this)");
    }
    draw_item(text, value_x, player_y, bar, u.row == kRowPlayer);
  }

  if (count == 0 && row_shown(y + l.header)) {
    qvn_terminal_draw_text("No input bindings registered by this cartridge.", x + 12, y + l.header, &s0);
  }
  const int32_t first = page * l.per_page;
  for (int32_t i = 0; i < l.per_page && first + i < count; ++i) {
    const int32_t a = first + i;
    const int32_t name_x = x + 12 + (i / l.rows) * l.column_width;
    const int32_t row_y = y + l.header + (i % l.rows) * l.row_height;
    if (!row_shown(row_y)) continue;
    qvn_terminal_draw_text(qvn_action_name(a), name_x, row_y, &s0);
    int32_t slot_x = name_x + l.name_width + l.gap;
    for (int32_t s = 0; s < 2; ++s) {
      const bool selected = u.row == kRowActions && a == u.cursor && s == u.column;
      if (selected && u.capturing) {
        snprintf(text, sizeof text, "Press... %d", int(std::ceil(std::max(u.countdown, 0.0f))));
      } else {
        snprintf(text, sizeof text, "%s", qvn_binding_name(slot_binding(a, s)));
      }
      draw_item(text, slot_x, row_y, l.binding_width + 8, selected);
      slot_x += l.binding_width + l.gap;
    }
  }

  qvn_gfx_line(x + 1, footer_y, x + w - 2, footer_y, c.footer_colour);
  struct Pen {
    int32_t x, y, step;
    const TextStyle* style;
  } pen{x + 12, footer_y + 4, l.notice_step, &l.notice};
  if (l.notice_lines > 0) {
    qvn_text_wrap(kNotSaved, &l.notice, l.usable, [](const char* line, void* ctx) {
      auto* p = static_cast<Pen*>(ctx);
      qvn_terminal_draw_text(line, p->x, p->y, p->style);
      p->y += p->step;
    }, &pen);
  }
  draw_hints(l.hints, l.hint_count, s4, l.usable, x + 12, pen.y, s4.size + 4);
  set_terminal_clip(0, 0, qvn_screen_width - 1, qvn_screen_height - 1);
}

}  // extern "C"
