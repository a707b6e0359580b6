/*
 * Runs the controls screen as a panel inside the terminal. open_controls_screen picks a start
 * page, records whether the terminal was already open, and registers controls_screen_update and
 * controls_screen_draw as the panel's callbacks. All screen state lives in the single g_screen
 * record: update changes it and draw reads it. Each page is a list of rows: a header row that
 * cycles pages, then pad inputs, keyboard actions or plain text, then a restore row. Update turns
 * keys and pad buttons into row moves, and row_step makes the edits. close_screen saves the
 * controls file and closes the terminal only if opening the screen had opened it.
 */
#include "controls_screen.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "controls.h"
#include "qvn.h"
#include "terminal_theme.h"

namespace szorbix {
namespace {

// Pad inputs the screen itself answers to, on the controls' pad-input numbering.
constexpr int kPadA = 12;
constexpr int kPadB = 13;
constexpr int kPadLB = 16;
constexpr int kPadRB = 17;

// Key and pad repeat timing in seconds, and how long a message holds the footer line.
constexpr float kRepeatDelay = 0.4f;
constexpr float kRepeatEvery = 0.08f;
constexpr float kMessageSeconds = 2.0f;
// build_pages writes at most kPadSlots + 3 entries into arrays of this size.
constexpr int kMaxPages = 7;
// Pad page rows: 0 is the page header and 1 the player row. Then comes one row per pad input, and
// the restore row is last.
constexpr int kPadRowPlayer = 1;
constexpr int kPadRowFirstInput = 2;
constexpr int kPadRowRestore = kPadRowFirstInput + kPadInputCount;

enum RowKind { kRowHeader, kRowPlayer, kRowPadInput, kRowAction, kRowRestore, kRowNone };

// The one screen record shared by every function here; controls_overlay_reset zeroes it.
ControlsScreen g_screen;

bool pad_connected(int pad) { return qvn_pad_identity(uint32_t(pad)) != 0; }

// Lists the pages in cycle order: one per connected pad in slot order, then the controllers notice
// only when no pad is connected, then both keyboard players, then about. With pads 0 and 2
// connected this gives five pages.
int build_pages(ControlsPage* pages) {
  int n = 0;
  for (int pad = 0; pad < kPadSlots; ++pad) {
    if (pad_connected(pad)) pages[n++] = {kPagePad, pad};
  }
  if (n == 0) pages[n++] = {kPageControllers, 0};
  pages[n++] = {kPageKeyboard, 0};
  pages[n++] = {kPageKeyboard, 1};
  pages[n++] = {kPageAbout, 0};
  return n;
}

// Returns -1 when the page is not in the list, as happens after its pad is unplugged.
int page_index(const ControlsPage* pages, int n, ControlsPage page) {
  for (int i = 0; i < n; ++i) {
    if (pages[i].kind == page.kind && pages[i].number == page.number) return i;
  }
  return -1;
}

// The actions a keyboard page lists, in display order.
int page_actions(int player, int* actions) {
  int n = 0;
  for (int pos = 0; pos < kGameActionCount; ++pos) {
    const int a = action_display_order(pos);
    if (action_allowed(player, a)) actions[n++] = a;
  }
  return n;
}

// Pad pages have header, player, inputs and restore rows. Keyboard pages have header, actions and
// restore. Controllers and about pages have only the header row.
int row_count(ControlsPage page) {
  int actions[kGameActionCount];
  switch (page.kind) {
    case kPagePad: return kPadRowRestore + 1;
    case kPageKeyboard: return page_actions(page.number, actions) + 2;
    default: return 1;
  }
}

// The row the cursor lands on when a page opens: the first pad input, the first action, or the
// header on text pages.
int first_item_row(ControlsPage page) {
  if (page.kind == kPagePad) return kPadRowFirstInput;
  return page.kind == kPageKeyboard ? 1 : 0;
}

// On pages with more than one row, the last row is restore. On one-row pages, row 0 is caught
// first as the header.
RowKind row_kind(ControlsPage page, int row) {
  if (row == 0) return kRowHeader;
  if (row == row_count(page) - 1) return kRowRestore;
  if (page.kind == kPagePad) return row == kPadRowPlayer ? kRowPlayer : kRowPadInput;
  return page.kind == kPageKeyboard ? kRowAction : kRowNone;
}

// Keyboard rows start at 1, so row 1 names actions[0]. The header, the restore row or any row past
// the list gives kUnboundAction.
int row_action(ControlsPage page, int row) {
  int actions[kGameActionCount];
  const int n = page_actions(page.number, actions);
  return row >= 1 && row <= n ? actions[row - 1] : kUnboundAction;
}

// Text longer than the message buffer is cut by snprintf; the timer counts down in
// controls_screen_update.
void show_message(const char* text) {
  std::snprintf(g_screen.message, sizeof g_screen.message, "%s", text);
  g_screen.message_time = kMessageSeconds;
}

// Only results 2 and 3 of set_binding show a message; any other result shows nothing.
void show_binding_result(int result) {
  if (result == 3) show_message("KEEP ONE KEY ON CONTROLS");
  if (result == 2) show_message("THAT CANNOT BE USED HERE");
}

// Every pad slot is checked, so any pad can drive the screen, not only the pad whose page is
// shown.
bool any_pad_input_pressed(int input) {
  for (int pad = 0; pad < kPadSlots; ++pad) {
    if (pad_input_pressed(pad, input)) return true;
  }
  return false;
}

bool any_pad_input_held(int input) {
  for (int pad = 0; pad < kPadSlots; ++pad) {
    if (pad_input_held(pad, input)) return true;
  }
  return false;
}

// A direction acts when it goes down, then after 0.4 s held every 0.08 s.
bool direction_step(int dir, uint32_t key, float dt) {
  // A direction counts from its key or from either of the pad inputs dir and dir + 4 on any pad.
  const bool held = qvn_key_held(key) || any_pad_input_held(dir) || any_pad_input_held(dir + 4);
  float& t = g_screen.repeat[dir];
  // Releasing sets the timer below 0, so the next press acts at once.
  if (!held) {
    t = -1.0f;
    return false;
  }
  if (t < 0.0f) {
    t = kRepeatDelay;
    return true;
  }
  // The timer keeps its leftover through the refill below (t += rather than t =). With frames
  // longer than 0.08 s the timer stays at or below zero after each refill, so the repeat fires
  // every frame.
  t -= dt;
  if (t > 0.0f) return false;
  t += kRepeatEvery;
  return true;
}

// Falls back to "unknown" when the host gives no publish info or an empty version. The text is cut
// to the size of the about buffer.
void fill_about_text() {
  const PublishInfo* info = qvn_sys_publish_info();
  const char* version = info != nullptr && info->version[0] != 0 ? info->version : "unknown";
  std::snprintf(g_screen.about, sizeof g_screen.about,
                "SORVAN ZORBIX, a shoot-'em-up for one or two players, with shops between waves, bonus "
                "stages and hiscore tables. Every control here is kept in SZORBIX.CONTROLS beside your "
                "saves. Version: %s",
                version);
}

// The column resets to slot 0 on every page change, and one-row pages keep the cursor on the
// header.
void go_to_page(ControlsPage page) {
  g_screen.page = page;
  g_screen.row = row_count(page) > 1 ? first_item_row(page) : 0;
  g_screen.column = 0;
}

// Moves d pages around the cycle, wrapping: with four pages at index 0, d = -1 gives (0 - 1 + 4) %
// 4 = 3. A current page that is no longer listed counts as index 0.
void step_page(int d) {
  ControlsPage pages[kMaxPages];
  const int n = build_pages(pages);
  const int i = std::max(0, page_index(pages, n, g_screen.page));
  go_to_page(pages[(i + d + n) % n]);
}

// Saves, then calls suppress_held_actions. The terminal is closed only when opening the screen had
// opened it. Returns false so controls_screen_update can return this result directly.
bool close_screen() {
  g_screen.open = 0;
  g_screen.capturing = 0;
  save_controls_file();
  suppress_held_actions();
  if (g_screen.terminal_was_closed) qvn_terminal_close();
  return false;
}

// While capturing: the next key or mouse button pressed becomes the selected slot's binding.
void capture_step() {
  const int player = g_screen.page.number;
  const int action = row_action(g_screen.page, g_screen.row);
  // Escape or pad B cancels without changing the binding, so Escape can never be captured as a
  // key.
  if (qvn_key_pressed(QVN_KEY_ESCAPE) || any_pad_input_pressed(kPadB)) {
    g_screen.capturing = 0;
    return;
  }
  InputBinding binding{QVN_BIND_NONE, 0, 0};
  // Delete or Backspace sets got with the empty binding, which clears the slot instead of binding
  // those keys.
  bool got = qvn_key_pressed(QVN_KEY_DELETE) || qvn_key_pressed(QVN_KEY_BACKSPACE);
  // Keys are tried from 1 upward, so the lowest pressed key wins when several go down in the same
  // frame.
  for (uint32_t k = 1; !got && k <= 255; ++k) {
    if (k == QVN_KEY_ESCAPE || !qvn_key_pressed(k)) continue;
    binding = InputBinding{QVN_BIND_KEY, k, 0};
    // controls_screen_update returns early while this key stays held, so the captured key drives
    // nothing else on the screen until it is up.
    g_screen.key_to_release = k;
    got = true;
  }
  // Mouse buttons 1..4: right, middle, 4 and 5; the left button stays the pointer's.
  for (uint32_t b = QVN_MOUSE_RIGHT; !got && b <= QVN_MOUSE_BUTTON_5; ++b) {
    if (!qvn_mouse_pressed(b)) continue;
    binding = InputBinding{QVN_BIND_MOUSE, b, 0};
    got = true;
  }
  // With nothing pressed this frame, capture stays on and the next update tries again.
  if (!got) return;
  g_screen.capturing = 0;
  show_binding_result(set_binding(player, action, g_screen.column, binding));
}

// The bound action of a pad input as one of 15 states: none, then the actions in display order.
int action_state(int action) {
  for (int pos = 0; pos < kGameActionCount; ++pos) {
    if (action_display_order(pos) == action) return pos + 1;
  }
  return 0;
}
// State 0 maps back to kUnboundAction, and state s maps to the action at display position s - 1.
int state_action(int state) { return state == 0 ? kUnboundAction : action_display_order(state - 1); }

// Only results 2 and 3 of the pad-layout setters show a message.
void pad_result(int result) {
  if (result == 3) show_message("KEEP ONE BUTTON ON CONTROLS");
  if (result == 2) show_message("THIS CONTROLLER CANNOT BE SET UP");
}

// d is -1, 0 or 1 from left and right; confirm and clear are this frame's presses. Each row kind
// reads only the inputs it uses.
void row_step(int d, bool confirm, bool clear) {
  const ControlsPage page = g_screen.page;
  switch (row_kind(page, g_screen.row)) {
    case kRowHeader:
      // Right or confirm moves forward a page, and left moves back.
      if (d != 0 || confirm) step_page(d == -1 ? -1 : 1);
      break;
    case kRowPlayer:
      // Any left, right or confirm toggles the pad between player 0 and player 1.
      if (d != 0 || confirm) set_pad_player(page.number, 1 - pad_player(page.number));
      break;
    case kRowPadInput: {
      const int input = g_screen.row - kPadRowFirstInput;
      if (clear) {
        pad_result(set_pad_layout_entry(page.number, input, kUnboundAction));
      } else if (d != 0 || confirm) {
        const int step = d == -1 ? -1 : 1;
        // Cycles through the 15 states with wrapping. From none (0), left gives (0 - 1 + 15) % 15
        // = 14, the last action in display order.
        const int state = (action_state(pad_layout_entry(page.number, input)) + step + 15) % 15;
        pad_result(set_pad_layout_entry(page.number, input, state_action(state)));
      }
      break;
    }
    case kRowAction:
      // The slot toggle runs before clear, so left plus Delete in one frame clears the newly
      // selected slot.
      if (d != 0) g_screen.column ^= 1;
      if (clear) {
        show_binding_result(
            set_binding(page.number, row_action(page, g_screen.row), g_screen.column, InputBinding{QVN_BIND_NONE, 0, 0}));
      } else if (confirm) {
        g_screen.capturing = 1;
      }
      break;
    case kRowRestore:
      if (!confirm) break;
      // Keyboard pages reset the player's bindings; pad pages reset the pad's layout.
      if (page.kind == kPageKeyboard) {
        reset_player_bindings(page.number);
      } else {
        reset_pad_layout(page.number);
      }
      show_message("DEFAULTS RESTORED");
      break;
    case kRowNone: break;
  }
}

// ---- Drawing -------------------------------------------------------------------------------------

struct Styles {
  // Filled from terminal_theme on every draw, so the panel follows the terminal's colours.
  TerminalConfig theme;
  const TextStyle& text() const { return theme.styles[0]; }
  const TextStyle& title() const { return theme.styles[1]; }
  const TextStyle& label() const { return theme.styles[4]; }
};

int measure(const char* text, const TextStyle& style) { return qvn_text_measure(text, &style); }

void text(const char* t, int32_t x, int32_t y, const TextStyle& style) { qvn_terminal_draw_text(t, x, y, &style); }

// A selected cell gets a border-colour box 2 px wider on each side and one row tall. The box is
// drawn before the text, so the text stays on top.
void boxed_text(const Styles& s, const char* t, int32_t x, int32_t y, int32_t row_h, bool selected) {
  if (selected) qvn_gfx_fill_rect(x - 2, y - 1, measure(t, s.text()) + 4, row_h, s.theme.border_colour);
  text(t, x, y, s.text());
}

// Pad pages show the slot number counting from 1, plus the pad's name when the host gives one.
void page_name(ControlsPage page, char* out, size_t size) {
  switch (page.kind) {
    case kPagePad: {
      const char* name = qvn_pad_name(uint32_t(page.number));
      if (name != nullptr && name[0] != 0) {
        std::snprintf(out, size, "< PAD %d (%s) >", page.number + 1, name);
      } else {
        std::snprintf(out, size, "< PAD %d >", page.number + 1);
      }
      break;
    }
    case kPageControllers: std::snprintf(out, size, "< CONTROLLERS >"); break;
    case kPageKeyboard: std::snprintf(out, size, "< KEYBOARD: PLAYER %d >", page.number + 1); break;
    default: std::snprintf(out, size, "< ABOUT >"); break;
  }
}

// Names the layout the pad uses: its own layout, the shipped one when every entry matches the
// shipped entry, or otherwise the player that 2 - p names (player 0 reads PLAYER 2).
void player_text(int pad, char* out, size_t size) {
  const int p = pad_player(pad);
  if (pad_has_own_layout(pad)) {
    std::snprintf(out, size, "PLAYER %d, OWN LAYOUT", p + 1);
    return;
  }
  const uint8_t* layout = effective_pad_layout(pad);
  bool shipped = true;
  for (int i = 0; i < kPadInputCount; ++i) shipped = shipped && layout[i] == shipped_layout_entry(i);
  if (shipped) {
    std::snprintf(out, size, "PLAYER %d, SHIPPED LAYOUT", p + 1);
  } else {
    std::snprintf(out, size, "PLAYER %d, PLAYER %d'S LAYOUT", p + 1, 2 - p);
  }
}

const char* pad_value(int pad, int input) {
  const int a = pad_layout_entry(pad, input);
  return a == kUnboundAction ? "---" : pad_action_label(a);
}

// The slot being captured shows PRESS... instead of its binding; empty slots show ---.
const char* key_value(int player, int action, int slot, bool capture_here) {
  if (capture_here) return "PRESS...";
  const InputBinding b = get_binding(player, action, slot);
  return b.kind == QVN_BIND_NONE ? "---" : qvn_binding_name(b);
}

// Picks one of seven hints: 0 while capturing, 1 on text pages, otherwise 2 to 6 by row kind. The
// long form is used when it fits in width, else the short one.
const char* footer_hint(const Styles& s, int32_t width) {
  static constexpr const char* kHints[][2] = {
      {"PRESS A KEY  DEL: CLEAR  ESC/B: CANCEL", "PRESS A KEY  B CANCEL"},
      {"LB/RB: ANOTHER PAGE  ESC/B: BACK", "LB/RB PAGE  B BACK"},
      {"LEFT/RIGHT: ANOTHER PAGE  ESC/B: BACK", "<> PAGE  ESC/B BACK"},
      {"LEFT/RIGHT: WHICH PLAYER  ESC/B: BACK", "<> PLAYER  ESC/B BACK"},
      {"LEFT/RIGHT: CHANGE  LB/RB: PAGE  ESC/B: BACK", "L/R: CHANGE  LB/RB: PAGE  ESC/B: BACK"},
      {"ENTER/A: SET  DEL: CLEAR  ESC/B: BACK", "A SET  DEL CLEAR  B BACK"},
      {"ENTER/A: RESTORE  ESC/B: BACK", "A RESTORE  B BACK"},
  };
  int which = 0;
  if (!g_screen.capturing) {
    const ControlsPage page = g_screen.page;
    if (page.kind == kPageControllers || page.kind == kPageAbout) {
      which = 1;
    } else {
      // Indexed by RowKind. On pad and keyboard pages, row_kind returns only the first five kinds:
      // header, player, pad input, action or restore.
      constexpr int kByRow[] = {2, 3, 4, 5, 6};
      which = kByRow[row_kind(page, g_screen.row)];
    }
  }
  return measure(kHints[which][0], s.label()) <= width ? kHints[which][0] : kHints[which][1];
}

struct WrapTarget {
  const Styles* styles;
  int32_t x;
  int32_t y;
  int32_t step;
};

// The wrap callback is a lambda without captures, so it converts to a plain function pointer. The
// target carries the position and moves down by step for each line drawn.
void draw_wrapped(const Styles& s, const char* t, int32_t x, int32_t y, int32_t width, int32_t step) {
  WrapTarget target{&s, x, y, step};
  qvn_text_wrap(t, &s.text(), width,
                [](const char* line, void* ctx) {
                  auto* w = static_cast<WrapTarget*>(ctx);
                  text(line, w->x, w->y, w->styles->text());
                  w->y += w->step;
                },
                &target);
}

// "PRESSING: " and the held inputs of a pad, at most 95 characters.
void pressing_text(int pad, char* out, size_t size) {
  std::string t;
  for (int i = 0; i < kPadInputCount; ++i) {
    if (!pad_input_held(pad, i)) continue;
    if (!t.empty()) t += " + ";
    t += pad_input_name(i);
  }
  if (t.empty()) {
    std::snprintf(out, size, "PRESS A BUTTON TO SEE ITS NAME");
    return;
  }
  // The prefix is added after the empty test, so a pad with nothing held shows the hint instead.
  t = "PRESSING: " + t;
  if (t.size() > 95) t.resize(95);
  std::snprintf(out, size, "%s", t.c_str());
}

// Lays out the panel top down: title bar, page row, the player row on pad pages, then the item
// grid or text. The footer is placed from the bottom up so the grid knows how far it may reach.
void draw_panel(int32_t x, int32_t y, int32_t w, int32_t h) {
  Styles s;
  terminal_theme(&s.theme);
  const ControlsPage page = g_screen.page;
  const TextStyle& st = s.text();
  // Row height is the text size plus its line gap plus 2 px.
  const int32_t row_h = st.size + st.line_gap + 2;
  const int32_t left = x + 8;
  const int32_t right = x + w - 8;
  const int32_t width = right - left;

  qvn_gfx_fill_rect(x, y, w, h, s.theme.fill_colour);
  // A title bar as the terminal draws its own, so the title style reads on it.
  qvn_gfx_fill_rect(x + 1, y + 1, w - 2, row_h + 8, s.theme.title_colour);
  text("CONTROLS", left, y + 6, s.title());

  // Header row, with the labels' column as wide as "PLAYER".
  const int32_t value_x = left + measure("PLAYER ", s.label()) + 4;
  int32_t row_y = y + 6 + row_h + 6;
  char buf[160];
  text("PAGE", left, row_y, s.label());
  page_name(page, buf, sizeof buf);
  boxed_text(s, buf, value_x, row_y, row_h, g_screen.row == 0);
  row_y += row_h;

  // Footer from the bottom up: hint, message or pressing line, separator, restore row.
  const int32_t hint_y = y + h - row_h - 2;
  const int32_t message_y = hint_y - row_h;
  const int32_t line_y = message_y - 4;
  const int32_t restore_y = line_y - row_h - 2;

  if (page.kind == kPagePad) {
    text("PLAYER", left, row_y, s.label());
    player_text(page.number, buf, sizeof buf);
    boxed_text(s, buf, value_x, row_y, row_h, g_screen.row == kPadRowPlayer);
    row_y += row_h;
  }
  row_y += 4;

  if (page.kind == kPagePad || page.kind == kPageKeyboard) {
    const bool pad = page.kind == kPagePad;
    int actions[kGameActionCount];
    const int items = pad ? kPadInputCount : page_actions(page.number, actions);
    // Column widths from every name and value this page can show.
    int32_t name_w = 0;
    // The value column is at least as wide as the --- and PRESS... placeholders, so starting a
    // capture does not shift the layout.
    int32_t value_w = std::max(measure("---", st), measure("PRESS...", st));
    for (int i = 0; i < items; ++i) {
      if (pad) {
        name_w = std::max(name_w, measure(pad_input_name(i), st));
        value_w = std::max(value_w, measure(pad_value(page.number, i), st));
      } else {
        name_w = std::max(name_w, measure(action_name(actions[i]), st));
        for (int slot = 0; slot < 2; ++slot) {
          value_w = std::max(value_w, measure(key_value(page.number, actions[i], slot, false), st));
        }
      }
    }
    // Pad pages also size the name column to "START / PAUSE" and to every action name.
    if (pad) {
      name_w = std::max(name_w, measure("START / PAUSE", st));
      for (int a = 0; a < kGameActionCount; ++a) name_w = std::max(name_w, measure(action_name(a), st));
    }
    const int32_t star_w = measure("* ", st);
    const int32_t gap = 8;
    // One column holds the held marker, the name, a gap and one value. Keyboard pages add a second
    // gap and value for the two slots.
    const int32_t col_w = star_w + name_w + gap + value_w + (pad ? 0 : gap + value_w);
    // Columns side by side, from 1 to 3. For example, width 400 and col_w 150 with gap 8 give (400
    // + 16) / (150 + 16) = 2.
    const int cols = std::clamp((width + 2 * gap) / (col_w + 2 * gap), 1, 3);
    // Rows that fit above the restore row, at least 1. Each subpage shows cols × fit items.
    const int fit = std::max(1, (restore_y - 2 - row_y) / row_h);
    const int per = cols * fit;
    const int subpages = (items + per - 1) / per;
    const int first_row = first_item_row(page);
    const int selected = g_screen.row - first_row;
    // Shows the subpage that holds the selected item, so the selection stays visible; header,
    // player and restore rows show subpage 0. Example: with 20 items and per 12, item 14 is on
    // subpage 1, shown as "2 / 2".
    const int sub = selected >= 0 && selected < items ? selected / per : 0;
    if (subpages > 1) {
      std::snprintf(buf, sizeof buf, "%d / %d", sub + 1, subpages);
      text(buf, right - measure(buf, s.title()), y + 6, s.title());
    }
    for (int k = sub * per; k < std::min(items, (sub + 1) * per); ++k) {
      const int slot = k - sub * per;
      // Items fill a column top to bottom before moving to the next column.
      const int32_t cx = left + (slot / fit) * (col_w + 2 * gap);
      const int32_t cy = row_y + (slot % fit) * row_h;
      const int32_t vx = cx + star_w + name_w + gap;
      const bool here = g_screen.row == first_row + k;
      if (pad) {
        if (pad_input_held(page.number, k)) text("*", cx, cy, st);
        text(pad_input_name(k), cx + star_w, cy, st);
        boxed_text(s, pad_value(page.number, k), vx, cy, row_h, here);
      } else {
        text(action_name(actions[k]), cx + star_w, cy, st);
        for (int c = 0; c < 2; ++c) {
          const bool cell = here && g_screen.column == c;
          // Only the selected cell shows PRESS... while capturing.
          boxed_text(s, key_value(page.number, actions[k], c, cell && g_screen.capturing),
                     vx + c * (value_w + gap), cy, row_h, cell);
        }
      }
    }
    // The restore row sits at restore_y on both kinds of page, wherever the grid ends.
    boxed_text(s, "RESTORE DEFAULTS", left, restore_y, row_h, row_kind(page, g_screen.row) == kRowRestore);
  } else if (page.kind == kPageControllers) {
    draw_wrapped(s,
                 "No controller is plugged in. Plug one in and its page appears here, where every d-pad "
                 "direction, both sticks and every button can be given any control.",
                 left, row_y, width, row_h);
  } else {
    draw_wrapped(s, g_screen.about, left, row_y, width, row_h);
  }

  qvn_gfx_line(x, line_y, x + w - 1, line_y, s.theme.border_colour);
  // A live message takes the footer line; otherwise pad pages show the held inputs there.
  if (g_screen.message_time > 0.0f) {
    text(g_screen.message, left, message_y, st);
  } else if (page.kind == kPagePad) {
    pressing_text(page.number, buf, sizeof buf);
    text(buf, left, message_y, s.label());
  }
  text(footer_hint(s, width), left, hint_y, s.label());
}

}  // namespace

const ControlsScreen& controls_screen() { return g_screen; }

// Clears all state, including open, without touching the terminal.
void controls_overlay_reset() { g_screen = ControlsScreen{}; }

void open_controls_screen(int pad) {
  // The about text is refilled on every open.
  fill_about_text();
  const ControlsPage page =
      pad >= 0 && pad < kPadSlots && pad_connected(pad) ? ControlsPage{kPagePad, pad} : ControlsPage{kPageKeyboard, 0};
  go_to_page(page);
  g_screen.capturing = 0;
  g_screen.key_to_release = 0;
  g_screen.message[0] = 0;
  g_screen.message_time = 0.0f;
  // All repeat timers start below 0, so a direction already held when the screen opens acts at
  // once.
  std::fill(std::begin(g_screen.repeat), std::end(g_screen.repeat), -1.0f);
  // Recorded before the qvn_terminal_open call below, so it reflects the terminal as the screen
  // found it.
  g_screen.terminal_was_closed = qvn_terminal_is_open() ? 0 : 1;
  g_screen.open = 1;
  qvn_terminal_open();
  qvn_terminal_set_panel(controls_screen_update, controls_screen_draw);
}

// Acts only while the screen is open and the terminal has closed. It saves and suppresses held
// actions but leaves the terminal alone.
void close_controls_screen(bool terminal_open) {
  if (!g_screen.open || terminal_open) return;
  g_screen.open = 0;
  g_screen.capturing = 0;
  save_controls_file();
  suppress_held_actions();
}

// Returns false when the screen is not open or closes this frame, and true otherwise.
bool controls_screen_update(float dt) {
  if (!g_screen.open) return false;
  ControlsPage pages[kMaxPages];
  const int n = build_pages(pages);
  // The current page disappears when its pad is unplugged. The screen then falls back to the first
  // page and drops any capture.
  if (page_index(pages, n, g_screen.page) < 0) {
    g_screen.page = pages[0];
    g_screen.row = 0;
    g_screen.capturing = 0;
  }
  // Keeps the row valid after a page change has shrunk the row count.
  g_screen.row = std::clamp(g_screen.row, 0, row_count(g_screen.page) - 1);
  g_screen.message_time = std::max(0.0f, g_screen.message_time - dt);

  // While the last captured key is still held, no other input is read.
  if (g_screen.key_to_release != 0) {
    if (qvn_key_held(g_screen.key_to_release)) return true;
    g_screen.key_to_release = 0;
  }
  if (g_screen.capturing) {
    capture_step();
    return true;
  }

  const bool up = direction_step(0, QVN_KEY_UP, dt);
  const bool down = direction_step(1, QVN_KEY_DOWN, dt);
  const bool left = direction_step(2, QVN_KEY_LEFT, dt);
  const bool right = direction_step(3, QVN_KEY_RIGHT, dt);
  const bool confirm = qvn_key_pressed(QVN_KEY_ENTER) || qvn_key_pressed(QVN_KEY_SPACE) || any_pad_input_pressed(kPadA);
  const bool back = qvn_key_pressed(QVN_KEY_ESCAPE) || any_pad_input_pressed(kPadB);
  const bool clear = qvn_key_pressed(QVN_KEY_DELETE) || qvn_key_pressed(QVN_KEY_BACKSPACE);
  const bool previous = qvn_key_pressed(QVN_KEY_PAGE_UP) || any_pad_input_pressed(kPadLB);
  const bool next = qvn_key_pressed(QVN_KEY_PAGE_DOWN) || any_pad_input_pressed(kPadRB);

  // Back or the bound controls action closes the screen before any movement is handled, so the
  // closing press edits nothing.
  if (back || action_pressed(kAnyPlayer, kActionControls)) return close_screen();
  // A page step runs before up and down, which then move within the new page's rows.
  if (previous || next) step_page(previous ? -1 : 1);
  const int rows = row_count(g_screen.page);
  // Up and down wrap, so going up from row 0 lands on the restore row.
  if (up) g_screen.row = (g_screen.row - 1 + rows) % rows;
  if (down) g_screen.row = (g_screen.row + 1) % rows;
  // Right minus left gives d, which is 0 when both or neither are pressed.
  row_step(int(right) - int(left), confirm, clear);
  return true;
}

void controls_screen_draw(int32_t x, int32_t y, int32_t w, int32_t h) {
  // Saves the host draw state, zeroes the origin so panel coordinates are absolute, and narrows
  // the clip to its overlap with the panel. The restore must come after draw_panel.
  const DrawState saved = qvn_draw_state;
  qvn_draw_state.origin_x = 0;
  qvn_draw_state.origin_y = 0;
  qvn_draw_state.clip_left = std::max(saved.clip_left, x);
  qvn_draw_state.clip_top = std::max(saved.clip_top, y);
  qvn_draw_state.clip_right = std::min(saved.clip_right, x + w - 1);
  qvn_draw_state.clip_bottom = std::min(saved.clip_bottom, y + h - 1);
  draw_panel(x, y, w, h);
  qvn_draw_state = saved;
}

}  // namespace szorbix
