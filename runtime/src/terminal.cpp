// The developer terminal's core: theme, opening and locking, the scroll-back, the line editor with its
// history and completion, and dispatch of the typed line to the built-in commands.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cctype>
#include <cstring>

#include "qvn.h"
#include "runtime_state.h"
#include "terminal_state.h"

namespace qvn {
namespace {

// Caps the words that qvn_terminal_exec splits into argv. Once ten are taken the rest of the line
// is not split, but a command can still read the whole unmodified line through ctx.line.
constexpr int32_t kMaxWords = 10;
constexpr int32_t kSubmitCooldown = 3;  // updates: the Enter key and the newline it types submit once
constexpr float kMinHeight = 0.1f;
constexpr float kMaxHeight = 1.0f;
// Spacing, line gap and shadow offset of a theme's styles are cut to this many pixels either way: far past
// any screen, and small enough that the layout's sums of them cannot overflow.
constexpr int32_t kStyleOffsetLimit = 1 << 16;

TerminalState g_terminal;

// NaN fails the comparison and so gives the minimum. For example, 0.05 becomes 0.1, 2.0 becomes
// 1.0, and 0.5 is kept.
float clamp_height(float f) {
  if (!(f >= kMinHeight)) return kMinHeight;  // NaN too
  return std::min(f, kMaxHeight);
}

// A zero field counts as unset and is taken from the built-in theme. The height is always clamped,
// even when it is set.
void fill_defaults(TerminalConfig& c) {
  c.height = clamp_height(c.height);
  const TerminalConfig b = builtin_terminal_theme();
  auto fill = [](uint8_t& field, uint8_t value) {
    if (field == 0) field = value;
  };
  fill(c.fill_colour, b.fill_colour);
  fill(c.border_colour, b.border_colour);
  fill(c.title_colour, b.title_colour);
  fill(c.footer_colour, b.footer_colour);
  fill(c.error_colour, b.error_colour);
  fill(c.success_colour, b.success_colour);
  // Font and shadow offset are taken as given; the other style fields default to the built-in style's.
  for (int i = 0; i < 5; ++i) {
    TextStyle& s = c.styles[i];
    const TextStyle& d = b.styles[i];
    if (s.size == 0) s.size = d.size;
    // Written as "not above zero" so that negative and NaN opacities also fall back to the
    // built-in value.
    if (!(s.opacity > 0.0f)) s.opacity = d.opacity;
    if (s.letter_spacing == 0) s.letter_spacing = d.letter_spacing;
    if (s.line_gap == 0) s.line_gap = d.line_gap;
    if (s.colour == 0) s.colour = d.colour;
    // The shadow colour is defaulted only when the offset is also zero, so a style that gives an
    // offset with colour 0 keeps colour 0.
    if (s.shadow_colour == 0 && s.shadow_offset == 0) s.shadow_colour = d.shadow_colour;
    for (int32_t* v : {&s.letter_spacing, &s.line_gap, &s.shadow_offset}) {
      *v = std::clamp(*v, -kStyleOffsetLimit, kStyleOffsetLimit);
    }
  }
}

bool alt_held() { return qvn_key_held(QVN_KEY_LEFT_ALT) || qvn_key_held(QVN_KEY_RIGHT_ALT); }
bool control_held() { return qvn_key_held(QVN_KEY_LEFT_CONTROL) || qvn_key_held(QVN_KEY_RIGHT_CONTROL); }

// Copies at most kTerminalLineChars bytes, so longer text is cut, and puts the cursor at the end.
// The input buffer must hold kTerminalLineChars + 1 bytes. first_shown is left as it was.
void set_input(const char* text) {
  TerminalState& t = g_terminal;
  const size_t n = strnlen(text, kTerminalLineChars);
  memcpy(t.input, text, n);
  t.input[n] = '\0';
  t.length = t.cursor = int32_t(n);
}

void clear_input() {
  TerminalState& t = g_terminal;
  t.input[0] = '\0';
  t.length = t.cursor = t.first_shown = 0;
}

// History is a ring of kHistoryLines slots, and history_write is the next slot to fill. If the
// ring held 8 slots with history_write 2 and history_count 8, the oldest entry would be slot 2 and
// entry 7 would be slot 1.
const char* history_entry(int32_t i) {  // 0 = oldest
  const TerminalState& t = g_terminal;
  const int32_t oldest = (t.history_write - t.history_count + kHistoryLines) % kHistoryLines;
  return t.history[(oldest + i) % kHistoryLines];
}

void add_history(const char* line) {
  TerminalState& t = g_terminal;
  // An empty line, or one equal to the newest entry, is not stored. Once the ring is full the
  // oldest entry is overwritten.
  if (line[0] != '\0' && !(t.history_count > 0 && strcmp(history_entry(t.history_count - 1), line) == 0)) {
    snprintf(t.history[t.history_write], sizeof t.history[0], "%s", line);
    t.history_write = (t.history_write + 1) % kHistoryLines;
    t.history_count = std::min(t.history_count + 1, kHistoryLines);
  }
  // browse is reset to one past the newest entry on every call, even when nothing was stored, so
  // the next Up shows the newest line.
  t.browse = t.history_count;
}

// Callback for qvn_text_wrap, whose ctx points at the stored kind byte. Each wrapped piece takes
// one scroll-back slot and is cut to 158 characters.
void append_line(const char* line, void* ctx) {
  TerminalState& t = g_terminal;
  snprintf(t.lines[t.line_write], sizeof t.lines[0], "%.158s", line);
  t.kinds[t.line_write] = *static_cast<const uint8_t*>(ctx);
  t.line_write = (t.line_write + 1) % kScrollbackLines;
  t.line_count = std::min(t.line_count + 1, kScrollbackLines);
  // Any output jumps the view back to the newest lines.
  t.scroll = 0;
}

// Candidates of completion are the command names extended by the fixed words of their usage; a usage
// word in brackets ends a candidate with one blank, and a lone "|" separates alternatives.
bool complete(const char* prefix, char* out, size_t out_size) {
  if (prefix[0] == '\0') return false;
  const size_t prefix_len = strlen(prefix);
  int32_t count = 0;
  const TerminalCommand* commands = terminal_commands(&count);
  for (int32_t c = 0; c < count; ++c) {
    char candidate[kTerminalLineChars + 1];
    int n = snprintf(candidate, sizeof candidate, "%s", commands[c].name);
    bool open = true;  // the candidate still takes fixed words
    const char* u = commands[c].usage;
    for (;;) {
      while (*u == ' ') ++u;
      const char* end = u;
      while (*end != '\0' && *end != ' ') ++end;
      const int len = int(end - u);
      const bool last = len == 0;
      if (last || (len == 1 && *u == '|')) {
        if (strncmp(candidate, prefix, prefix_len) == 0) {
          snprintf(out, out_size, "%s", candidate);
          return true;
        }
        if (last) break;
        n = snprintf(candidate, sizeof candidate, "%s", commands[c].name);
        open = true;
      } else if (open && (*u == '[' || *u == '<')) {
        n += snprintf(candidate + n, sizeof candidate - size_t(n), " ");
        open = false;
      } else if (open) {
        n += snprintf(candidate + n, sizeof candidate - size_t(n), " %.*s", len, u);
      }
      // snprintf returns the length it wanted, not what it wrote. Clamping keeps n inside the
      // buffer so the next size argument cannot wrap below zero.
      n = std::min(n, int(sizeof candidate) - 1);
      u = end;
    }
  }
  return false;
}

// The line is copied first because clear_input runs after the command. The cooldown blocks a
// second submit from the Enter key in the same update and the two updates after it: 3 is counted
// down to 2, 1 and then 0 by edit_line.
void submit() {
  TerminalState& t = g_terminal;
  if (t.cooldown > 0) return;
  char line[kTerminalLineChars + 1];
  memcpy(line, t.input, sizeof line);
  add_history(line);
  qvn_terminal_exec(line);
  clear_input();
  t.cooldown = kSubmitCooldown;
}

// Shifts the tail, terminator included, one place right. A character typed into a full line is
// dropped.
void insert_char(char c) {
  TerminalState& t = g_terminal;
  if (t.length >= kTerminalLineChars) return;
  memmove(t.input + t.cursor + 1, t.input + t.cursor, size_t(t.length - t.cursor) + 1);
  t.input[t.cursor++] = c;
  ++t.length;
}

// Moves length - i bytes, which includes the terminator. The cursor is not touched, so Backspace
// moves it first.
void erase_at(int32_t i) {
  TerminalState& t = g_terminal;
  if (i < 0 || i >= t.length) return;
  memmove(t.input + i, t.input + i + 1, size_t(t.length - i));
  --t.length;
}

// Each wheel notch scrolls three lines, and the fraction is carried over. For example, 0.5 notches
// give 1.5, so the view scrolls 1 with 0.5 kept; the next 0.5 notches give 2.0. A non-finite total
// is dropped, and the clamp keeps the integer cast defined.
void scroll_by_input() {
  TerminalState& t = g_terminal;
  const float total = qvn_mouse_wheel() * 3.0f + t.wheel_remainder;
  const float whole = std::trunc(total);
  t.wheel_remainder = std::isfinite(total) ? total - whole : 0.0f;
  const int32_t n = std::isfinite(whole) ? int32_t(std::clamp(whole, -1e6f, 1e6f)) : 0;
  const bool up = qvn_key_pressed(QVN_KEY_PAGE_UP);
  const bool down = qvn_key_pressed(QVN_KEY_PAGE_DOWN);
  if (n == 0 && !up && !down) return;
  int32_t h = 0;
  // The layout is asked only when there is something to scroll.
  qvn_terminal_layout(nullptr, nullptr, nullptr, &h);
  const int32_t v = qvn_terminal_visible_lines(h);
  const int32_t offset = t.scroll + n + (up ? v : 0) - (down ? v : 0);
  // Scroll 0 shows the newest lines. With 50 lines and 20 visible, the view can go back at most
  // 30.
  t.scroll = std::clamp(offset, 0, std::max(0, t.line_count - v));
}

void browse_history() {
  TerminalState& t = g_terminal;
  if (t.history_count == 0) return;
  if (qvn_key_pressed(QVN_KEY_UP)) {
    // Up from the oldest entry, or from before any browsing, wraps to the newest.
    t.browse = (t.browse < 1 ? t.history_count : t.browse) - 1;
    set_input(history_entry(t.browse));
  }
  if (qvn_key_pressed(QVN_KEY_DOWN)) {
    t.browse = std::min(t.browse + 1, t.history_count);
    // Going past the newest entry leaves an empty line, as after a submit.
    if (t.browse < t.history_count) {
      set_input(history_entry(t.browse));
    } else {
      clear_input();
    }
  }
}

// Runs once per open update in a fixed order: cursor keys, scrolling, history, completion,
// deletion, typed characters, then Enter.
void edit_line() {
  TerminalState& t = g_terminal;
  if (t.cooldown > 0) --t.cooldown;
  if (qvn_key_pressed(QVN_KEY_LEFT)) t.cursor = std::max(0, t.cursor - 1);
  if (qvn_key_pressed(QVN_KEY_RIGHT)) t.cursor = std::min(t.length, t.cursor + 1);
  if (qvn_key_pressed(QVN_KEY_HOME)) t.cursor = 0;
  if (qvn_key_pressed(QVN_KEY_END)) t.cursor = t.length;
  scroll_by_input();
  browse_history();

  const bool ctrl_space = qvn_key_pressed(QVN_KEY_SPACE) && control_held() && !alt_held();
  if (qvn_key_pressed(QVN_KEY_TAB) || ctrl_space) {
    char completed[kTerminalLineChars + 2];
    if (complete(t.input, completed, sizeof completed)) {
      const size_t n = strlen(completed);
      // A blank is added unless the candidate already ends with one, as bracketed usages do. The
      // buffer has two spare bytes for it, and set_input then cuts the result back to a line.
      if (n == 0 || completed[n - 1] != ' ') snprintf(completed + n, sizeof completed - n, " ");
      set_input(completed);
    }
  }
  if (qvn_key_pressed(QVN_KEY_BACKSPACE) && t.cursor > 0) erase_at(--t.cursor);
  if (qvn_key_pressed(QVN_KEY_DELETE)) erase_at(t.cursor);

  // Control alone keeps shortcuts such as Ctrl+Space from typing, while Control together with Alt
  // still types.
  const bool typing = alt_held() || !control_held();
  // Takes at most 256 characters each update. A zero ends the queue.
  for (int i = 0; i < 256; ++i) {
    const uint8_t c = qvn_key_next_char();
    if (c == 0) break;
    if (c == '\n') {
      submit();
      continue;
    }
    // Unless the terminal is locked, characters equal to QVN_KEY_GRAVE or QVN_KEY_TILDE are
    // dropped, since those keys toggle the terminal in qvn_terminal_update.
    if (!t.locked && (c == QVN_KEY_GRAVE || c == QVN_KEY_TILDE)) continue;
    if (c >= 32 && c <= 126 && typing) insert_char(char(c));
  }
  // Either the typed newline above or the Enter key can submit the line; the cooldown lets only
  // the first of them through.
  if (qvn_key_pressed(QVN_KEY_ENTER) || qvn_key_pressed(QVN_KEY_KP_ENTER)) submit();
}

}  // namespace

TerminalState& terminal() { return g_terminal; }

TerminalConfig builtin_terminal_theme() { return QVN_TERMINAL_THEME; }

// Negative heights are stored as 0.
void terminal_set_panel_height(int32_t height) { g_terminal.panel_height = std::max(0, height); }
void terminal_set_input_hook(TerminalInputHook hook) { g_terminal.input_hook = hook; }

void terminal_drop_typed_text() {
  // The queue holds at most 255 bytes; a zero byte in it must not stop the draining early.
  for (int i = 0; i < 256; ++i) qvn_key_next_char();
}

void reset_terminal_state() { g_terminal = TerminalState{}; }

}  // namespace qvn

using qvn::g_terminal;

extern "C" {

// Without a config the previous t.config is kept and only its zero fields are filled. Every
// scroll-back, history and input field is reset, and then the banner is printed into the empty
// scroll-back.
void qvn_terminal_init(const TerminalConfig* config) {
  using namespace qvn;
  TerminalState& t = g_terminal;
  if (config != nullptr) t.config = *config;
  fill_defaults(t.config);
  t.working_dir[0] = '\0';
  t.open = t.config.open_at_start != 0;
  t.locked = false;
  t.input_hook = nullptr;
  t.line_write = t.line_count = t.scroll = 0;
  clear_input();
  t.cooldown = 0;
  t.history_write = t.history_count = t.browse = 0;
  t.blink = 0.0f;
  t.wheel_remainder = 0.0f;
  qvn_terminal_print("Quarn Developer Terminal", QVN_TERM_HEADING);
  qvn_terminal_print("Type help for commands.", QVN_TERM_HINT);
  qvn_terminal_print("Try: ls, bind, cat my_file.txt, palette 15, peek wram 0 16", QVN_TERM_HINT);
}

// Opening twice keeps the line that is being typed. A fresh open starts with an empty line and
// history browsing past the newest entry.
void qvn_terminal_open(void) {
  using namespace qvn;
  TerminalState& t = g_terminal;
  if (t.open) return;
  t.open = true;
  clear_input();
  t.browse = t.history_count;
}

// Closing always removes any installed panel and its height.
void qvn_terminal_close(void) {
  qvn::TerminalState& t = g_terminal;
  t.open = false;
  t.panel = TerminalPanel{};
  t.panel_height = 0;
}

bool qvn_terminal_is_open(void) { return g_terminal.open; }

// While locked, the toggle keys neither close the terminal nor are dropped from typing. Locking
// also opens the terminal; unlocking leaves it open.
void qvn_terminal_lock(int32_t locked) {
  g_terminal.locked = locked != 0;
  if (locked != 0) qvn_terminal_open();
}

void qvn_terminal_set_height(float fraction) { g_terminal.config.height = qvn::clamp_height(fraction); }

void qvn_terminal_set_panel(TerminalPanelUpdate update, TerminalPanelDraw draw) {
  g_terminal.panel = TerminalPanel{update, draw};
}

// The kind's style is used to measure the wrap at the terminal's text width. Kinds above 255 are
// stored as 255.
void qvn_terminal_print(const char* text, uint32_t kind) {
  if (text == nullptr) return;
  TextStyle style;
  qvn_terminal_style(&style, kind);
  uint8_t stored_kind = uint8_t(std::min<uint32_t>(kind, 255));
  qvn_text_wrap(text, &style, qvn_terminal_text_width(), qvn::append_line, &stored_kind);
}

// Formatted text longer than kTerminalLineChars is cut before it is wrapped.
void qvn_terminal_printf(uint32_t kind, const char* fmt, ...) {
  if (fmt == nullptr) return;
  char text[qvn::kTerminalLineChars + 1];
  va_list args;
  va_start(args, fmt);
  vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  qvn_terminal_print(text, kind);
}

// Only the scroll-back is emptied; history and the input line stay.
void qvn_terminal_clear(void) {
  qvn::TerminalState& t = g_terminal;
  t.line_count = t.line_write = t.scroll = 0;
}

void qvn_terminal_style(TextStyle* out, uint32_t kind) {
  if (out == nullptr) return;
  const TerminalConfig& c = g_terminal.config;
  switch (kind) {
    case QVN_TERM_COMMAND: *out = c.styles[3]; break;
    case QVN_TERM_HEADING: *out = c.styles[2]; break;
    case QVN_TERM_HINT: *out = c.styles[4]; break;
    case QVN_TERM_ERROR:
      *out = c.styles[3];
      out->colour = c.error_colour;
      break;
    case QVN_TERM_SUCCESS:
      *out = c.styles[3];
      out->colour = c.success_colour;
      break;
    default: *out = c.styles[0]; break;
  }
}

// Returns true when the terminal takes this update's input. An input hook goes first and is
// removed as soon as it returns false, and normal handling then continues in the same update.
bool qvn_terminal_update(float dt) {
  using namespace qvn;
  TerminalState& t = g_terminal;
  if (t.input_hook != nullptr) {
    if (t.input_hook()) {
      terminal_drop_typed_text();
      return true;
    }
    t.input_hook = nullptr;
  }
  if (!t.locked && (qvn_key_pressed(QVN_KEY_GRAVE) || qvn_key_pressed(QVN_KEY_TILDE))) {
    if (t.open) {
      qvn_terminal_close();
    } else {
      qvn_terminal_open();
    }
  }
  if (!t.open) {
    // Typed text is drained while the terminal is closed, so it does not appear in the line when
    // the terminal next opens.
    terminal_drop_typed_text();
    return false;
  }
  if (panel_installed(t)) {
    // A panel whose update returns false is removed; while a panel is up, typed text goes nowhere.
    if (t.panel.update != nullptr && !t.panel.update(dt)) {
      t.panel = TerminalPanel{};
      t.panel_height = 0;
    }
    terminal_drop_typed_text();
    return true;
  }
  if (std::isfinite(dt)) t.blink += dt;
  // Keeps blink in [0, 1). For example, 0.9 plus a dt of 0.25 gives 1.15, which becomes 0.15; a
  // non-finite blink restarts at 0.
  if (!(t.blink < 1.0f)) t.blink = std::isfinite(t.blink) ? std::fmod(t.blink, 1.0f) : 0.0f;
  edit_line();
  return true;
}

void qvn_terminal_exec(const char* line) {
  using namespace qvn;
  if (line == nullptr) line = "";
  char echo[163];
  // The echo is cut to 162 characters.
  snprintf(echo, sizeof echo, "%s %s", ">", line);
  qvn_terminal_print(echo, QVN_TERM_COMMAND);

  char typed[kTerminalLineChars + 1];
  // typed keeps the line unsplit for commands that need its spacing, while words is split in place
  // into argv.
  snprintf(typed, sizeof typed, "%s", line);
  char words[kTerminalLineChars + 1];
  memcpy(words, typed, sizeof words);
  const char* argv[kMaxWords + 1] = {};
  int32_t argc = 0;
  char* p = words;
  // Words are separated by whitespace and each one ends with a written terminator; a blank line
  // runs nothing.
  while (argc < kMaxWords) {
    while (*p != '\0' && isspace(static_cast<unsigned char>(*p))) ++p;
    if (*p == '\0') break;
    argv[argc++] = p;
    while (*p != '\0' && !isspace(static_cast<unsigned char>(*p))) ++p;
    if (*p != '\0') *p++ = '\0';
  }
  if (argc == 0) return;
  int32_t count = 0;
  const TerminalCommand* commands = terminal_commands(&count);
  for (int32_t i = 0; i < count; ++i) {
    const TerminalCommand& c = commands[i];
    // The first command whose name or alias matches argv[0] exactly runs.
    if (strcmp(argv[0], c.name) == 0 || (c.alias != nullptr && strcmp(argv[0], c.alias) == 0)) {
      c.run(CommandContext{&c, argc, argv, typed});
      return;
    }
  }
  qvn_terminal_printf(QVN_TERM_ERROR, "Unknown command '%s'. Type help.", argv[0]);
}

}  // extern "C"
