// Drawing of the developer terminal: a bordered panel along the bottom of the screen with its title bar
// and status, the scroll-back, the input line with a blinking cursor and the footer hints; with a panel
// installed, only the frame, the inside being the panel's.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "qvn.h"
#include "runtime_state.h"
#include "terminal_state.h"
#include "text_controls.h"

namespace qvn {
namespace {

// Gap in pixels between the panel and the left, right and bottom screen edges; the layout anchors
// the panel's bottom this far above the screen bottom.
constexpr int32_t kMargin = 14;
// X where every text line starts; 26 is also the inset on each side taken off the text width in
// qvn_terminal_text_width.
constexpr int32_t kTextLeft = 26;
// Height of one footer hint line; the footer takes kHintStep * n pixels at the panel bottom.
constexpr int32_t kHintStep = 18;
constexpr int32_t kMinWidth = 28;
// Longest run buffered by qvn_terminal_draw_text before it is drawn; longer uncoloured text is
// drawn in several consecutive runs.
constexpr int32_t kRunChars = 159;
constexpr uint8_t kSetColour = QVN_TEXT_COLOUR;
constexpr uint8_t kResetColour = QVN_TEXT_COLOUR_RESET;

constexpr const char* kUnlockedLong[] = {"TILDE (~) close", "TAB or CTRL+SPACE complete", "UP/DOWN history",
                                         "PAGE scroll", "help"};
constexpr const char* kUnlockedShort[] = {"~ close", "TAB/CTRL+SPACE complete", "UP/DN history", "PAGE scroll",
                                          "help"};
constexpr const char* kLockedLong[] = {"TAB or CTRL+SPACE complete", "UP/DOWN history", "PAGE scroll", "help"};
constexpr const char* kLockedShort[] = {"TAB/CTRL+SPACE complete", "UP/DN history", "PAGE scroll", "help"};

// Style slots as used here: 0 sets the scroll-back line step, 1 the title, 3 the input line, 4 the
// status and footer hints.
const TextStyle& style(int i) { return terminal().config.styles[i]; }

int32_t screen_w() { return std::max(qvn_screen_width, kMinWidth); }

// A size plus gap below 1 falls back to 12, so qvn_terminal_visible_lines never divides by zero or
// a negative step.
int32_t line_step() {
  const int32_t s = style(0).size + style(0).line_gap;
  return s < 1 ? 12 : s;
}

// A locked terminal drops the close hint; the counts must match the array lengths.
HintList footer_hints() {
  if (terminal().locked) return HintList{kLockedLong, 4, kLockedShort, 4};
  return HintList{kUnlockedLong, 5, kUnlockedShort, 5};
}

// Uses the same width and style as qvn_terminal_draw, so the layout reserves exactly the footer
// lines that are later drawn.
int32_t hint_line_count() {
  int32_t count = 0;
  int32_t lines = 0;
  choose_hints(footer_hints(), style(4), qvn_terminal_text_width(), &count, &lines);
  return lines;
}

// Joins fps, resolution and history fill with " | ", right-aligned at kTextLeft + tw. Items are
// added in order until one would overlap the title plus a two-space gap, and later items are then
// dropped even if shorter. If even the first does not fit, nothing is drawn.
void draw_status(int32_t y0, int32_t tw) {
  const TextStyle& s4 = style(4);
  const QuarnSystemBlock* sys = attached() ? views().system : nullptr;
  char items[3][48];
  snprintf(items[0], sizeof items[0], "fps %u", sys != nullptr ? sys->fps_uncapped : 0u);
  snprintf(items[1], sizeof items[1], "%dx%d", qvn_screen_width, qvn_screen_height);
  snprintf(items[2], sizeof items[2], "history %d/%d", terminal().line_count, kScrollbackLines);
  const int64_t room = int64_t{tw} - qvn_text_measure("QUARN TERMINAL", &style(1)) - qvn_text_measure("  ", &s4);
  char text[160] = {};
  char trial[160];
  for (const char* item : items) {
    snprintf(trial, sizeof trial, "%s%s%s", text, text[0] != '\0' ? " | " : "", item);
    if (qvn_text_measure(trial, &s4) > room) break;
    memcpy(text, trial, sizeof text);
  }
  if (text[0] == '\0') return;
  qvn_terminal_draw_text(text, fit_i32(int64_t{kTextLeft} + tw - qvn_text_measure(text, &s4)), y0 + 13, &s4);
}

// The newest line sits at the bottom and older lines go upward, skipping `scroll` lines back from
// the newest.
void draw_scrollback(int32_t y0, int32_t h, int32_t n, int32_t s, int32_t tw) {
  const TerminalState& t = terminal();
  // Clips between the title bar and the input separator (at u = y0 + h - 18n - 30); the right
  // edge, tw + 25, is kTextLeft + tw - 1.
  set_terminal_clip(kTextLeft, y0 + 48, tw + 25, y0 + h - kHintStep * n - 31);
  const int32_t v = qvn_terminal_visible_lines(h);
  for (int32_t i = 0; i < v && t.scroll + i < t.line_count; ++i) {
    // line_write is the next slot to write, so the newest line is line_write - 1; the double
    // modulo keeps the index non-negative. Example: line_write 0, scroll 0, i 0 gives (-1 % 96 +
    // 96) % 96 = 95.
    const int32_t index = ((t.line_write - 1 - t.scroll - i) % kScrollbackLines + kScrollbackLines) % kScrollbackLines;
    TextStyle st;
    qvn_terminal_style(&st, t.kinds[index]);
    qvn_terminal_draw_text(t.lines[index], kTextLeft, y0 + h - kHintStep * n - 42 - s - i * s, &st);
  }
}

// Scrolls the input line sideways so the cursor stays in view, and stores the first shown
// character back in first_shown so the window persists across frames.
void draw_input(int32_t u, int32_t tw) {
  TerminalState& t = terminal();
  const TextStyle& s3 = style(3);
  qvn_terminal_draw_text(">", kTextLeft, u + 12, &s3);
  // 64-bit sums: a prompt measured with a style's own per-character spacing may be any width.
  const int64_t prompt = qvn_text_measure(">", &s3);
  const int64_t x1 = 32 + prompt;
  const int64_t a = int64_t{qvn_text_char_width(s3.font, s3.size)} + s3.letter_spacing;
  // Characters that fit; more than a whole line shows nothing more.
  const int32_t k = a <= 0 ? 1
                           : int32_t(std::clamp<int64_t>((int64_t{tw} + s3.letter_spacing - prompt - 6) / a, 1,
                                                         kTerminalLineChars + 1));
  // The window never starts after the cursor. A cursor beyond it moves the start so the cursor
  // lands in the last cell; the start is then held to at most length - k + 1 and at least 0.
  // Example: k 10, length 30, cursor 25, start 0 gives 16.
  int32_t f = std::min(t.first_shown, t.cursor);
  if (t.cursor >= f + k) f = t.cursor - k + 1;
  f = std::max(std::min(f, t.length - k + 1), 0);
  t.first_shown = f;
  char shown[kTerminalLineChars + 1];
  snprintf(shown, sizeof shown, "%.*s", int(std::min(k, t.length - f)), t.input + f);
  qvn_terminal_draw_text(shown, fit_i32(x1), u + 12, &s3);
  // The cursor underline shows only while blink is below 0.5.
  if (t.blink < 0.5f) {
    qvn_gfx_fill_rect(fit_i32(x1 + (t.cursor - f) * a), u + s3.size + 10, qvn_text_char_width(s3.font, s3.size), 2,
                      t.config.title_colour);
  }
}

}  // namespace

// Each time adding the next item would exceed `width`, the line built so far is emitted and the
// item starts a new line. No items give 0 lines. With a null `line`, it only counts lines, which
// choose_hints uses to measure.
int32_t lay_out_hints(const char* const* items, int32_t count, const TextStyle& style, int32_t width,
                      void (*line)(const char* text, void* ctx), void* ctx) {
  int32_t lines = 0;
  char text[kHintLineChars + 1] = {};
  char trial[kHintLineChars + 1];
  auto emit = [&] {
    if (line != nullptr) line(text, ctx);
    ++lines;
  };
  for (int32_t i = 0; i < count; ++i) {
    if (text[0] != '\0') {
      snprintf(trial, sizeof trial, "%s  |  %s", text, items[i]);
      if (qvn_text_measure(trial, &style) <= width) {
        memcpy(text, trial, sizeof text);
        continue;
      }
      emit();
    }
    snprintf(text, sizeof text, "%s", items[i]);
  }
  if (text[0] != '\0') emit();
  return lines;
}

// Clamps only against the screen edges; a rectangle that is off screen or inverted passes through
// as given.
void set_terminal_clip(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  qvn_draw_state.clip_left = std::max(left, 0);
  qvn_draw_state.clip_top = std::max(top, 0);
  qvn_draw_state.clip_right = std::min(right, qvn_screen_width - 1);
  qvn_draw_state.clip_bottom = std::min(bottom, qvn_screen_height - 1);
}

void draw_hints(const char* const* items, int32_t count, const TextStyle& style, int32_t width, int32_t x,
                int32_t y, int32_t step) {
  // The pen travels through the void* context because the captureless lambda below has to convert
  // to a plain function pointer.
  struct Pen {
    int32_t x, y, step;
    const TextStyle* style;
  } pen{x, y, step, &style};
  lay_out_hints(items, count, style, width, [](const char* text, void* ctx) {
    auto* p = static_cast<Pen*>(ctx);
    qvn_terminal_draw_text(text, p->x, p->y, p->style);
    p->y += p->step;
  }, &pen);
}

// The long variant is taken only while it needs at most two lines. Otherwise the short variant is
// used, however many lines it needs, and its line count is reported.
const char* const* choose_hints(const HintList& list, const TextStyle& style, int32_t width, int32_t* count,
                                int32_t* lines) {
  const int32_t long_lines = lay_out_hints(list.long_items, list.long_count, style, width, nullptr, nullptr);
  if (long_lines <= 2) {
    *count = list.long_count;
    *lines = long_lines;
    return list.long_items;
  }
  *count = list.short_count;
  *lines = lay_out_hints(list.short_items, list.short_count, style, width, nullptr, nullptr);
  return list.short_items;
}

}  // namespace qvn

extern "C" {

int32_t qvn_terminal_text_width(void) { return qvn::screen_w() - 52; }

// The minimum height is one line step, the hint lines and 90 pixels of chrome. It grows to
// panel_height if one is set, otherwise to config.height of the screen height. It is then capped
// at the screen height less both margins. Example: H 480, step 14, one hint line, height 0.4 gives
// max(122, 192) = 192 and y = 274.
void qvn_terminal_layout(int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
  using namespace qvn;
  const TerminalState& t = terminal();
  const int32_t W = screen_w();
  const int32_t H = qvn_screen_height;
  int32_t height = line_step() + kHintStep * hint_line_count() + 90;
  if (t.panel_height > 0) {
    height = std::max(height, t.panel_height);
  } else {
    height = std::max(height, static_cast<int32_t>(float(H) * t.config.height));
  }
  height = std::min(height, std::max(0, H - 2 * kMargin));
  if (x != nullptr) *x = kMargin;
  if (y != nullptr) *y = H - height - kMargin;
  if (w != nullptr) *w = W - 2 * kMargin;
  if (h != nullptr) *h = height;
}

// Takes the same 90 pixels as the layout, so a panel at its minimum height shows exactly one line.
// Example: h 192, one hint line, step 14 gives (192 - 18 - 90) / 14 = 6.
int32_t qvn_terminal_visible_lines(int32_t h) {
  using namespace qvn;
  const int64_t lines = (int64_t{h} - kHintStep * hint_line_count() - 90) / line_step();
  return static_cast<int32_t>(std::clamp<int64_t>(lines, 1, kScrollbackLines));
}

// Splits text at colour control bytes into runs. Each run is drawn in the current colour, and the
// pen advances by the run's measured width. A reset byte restores the style's own colour. With
// upper_case set, only ASCII a to z are raised.
void qvn_terminal_draw_text(const char* text, int32_t x, int32_t y, const TextStyle* style) {
  using namespace qvn;
  if (text == nullptr || style == nullptr) return;
  TextStyle current = *style;
  int64_t pen = x;  // runs measured in a style's own spacing may be any width
  const bool upper = terminal().config.upper_case != 0;
  char run[kRunChars + 1];
  size_t n = 0;
  auto flush = [&] {
    if (n == 0) return;
    run[n] = '\0';
    qvn_text_draw(run, fit_i32(pen), y, &current);
    pen += qvn_text_measure(run, &current);
    n = 0;
  };
  for (size_t i = 0; text[i] != '\0';) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c == kSetColour) {
      flush();
      // The control reports how many bytes it spans, so the scan skips its argument bytes as well.
      const ColourControl control = read_colour_control(text + i);
      current.colour = control.colour;
      i += control.length;
      continue;
    }
    if (c == kResetColour) {
      flush();
      current.colour = style->colour;
      ++i;
      continue;
    }
    run[n++] = upper && c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : char(c);
    if (n == kRunChars) flush();
    ++i;
  }
  flush();
}

// Resets the origin and full-screen clip, then draws the fill and border. An installed panel then
// gets the inner rectangle under that full-screen clip and returns early. Otherwise the title,
// status, scroll-back, input and footer follow.
void qvn_terminal_draw(void) {
  using namespace qvn;
  TerminalState& t = terminal();
  if (!t.open || qvn_framebuffer == nullptr) return;
  const int32_t W = screen_w();
  const int32_t H = qvn_screen_height;
  const int32_t tw = qvn_terminal_text_width();
  const int32_t s = line_step();
  int32_t count = 0;
  int32_t n = 0;
  const char* const* hints = choose_hints(footer_hints(), style(4), tw, &count, &n);
  int32_t y0 = 0;
  int32_t h = 0;
  qvn_terminal_layout(nullptr, &y0, nullptr, &h);
  const TerminalConfig& c = t.config;

  qvn_draw_state.origin_x = 0;
  qvn_draw_state.origin_y = 0;
  set_terminal_clip(0, 0, qvn_screen_width - 1, qvn_screen_height - 1);
  qvn_gfx_fill_rect(kMargin, y0, W - 2 * kMargin, h, c.fill_colour);
  qvn_gfx_line(kMargin, y0, W - kMargin, y0, c.border_colour);
  qvn_gfx_line(kMargin, H - kMargin, W - kMargin, H - kMargin, c.border_colour);
  qvn_gfx_line(kMargin, y0, kMargin, H - kMargin, c.border_colour);
  qvn_gfx_line(W - kMargin, y0, W - kMargin, H - kMargin, c.border_colour);
  if (panel_installed(t)) {
    if (t.panel.draw != nullptr) t.panel.draw(kMargin, y0, W - 2 * kMargin, h);
    return;
  }

  // Clip to inside the border; it is reapplied after the scroll-back narrows the clip.
  auto clip_inside = [&] { set_terminal_clip(kMargin + 1, y0 + 1, W - kMargin - 1, H - kMargin - 1); };
  clip_inside();
  // The 35-pixel title bar, below which the scroll-back clip begins at y0 + 48.
  qvn_gfx_fill_rect(kMargin + 1, y0 + 1, W - 2 * kMargin - 1, 35, c.title_colour);
  qvn_terminal_draw_text("QUARN TERMINAL", kTextLeft, y0 + 12, &style(1));
  draw_status(y0, tw);

  draw_scrollback(y0, h, n, s, tw);
  clip_inside();
  const int32_t u = y0 + h - kHintStep * n - 30;
  qvn_gfx_line(kMargin + 1, u, W - kMargin - 1, u, c.border_colour);
  draw_input(u, tw);

  const int32_t footer = y0 + h - kHintStep * n;
  qvn_gfx_line(kMargin + 1, footer, W - kMargin - 1, footer, c.footer_colour);
  draw_hints(hints, count, style(4), tw, kTextLeft, footer + 2, kHintStep);
  // Restores the full-screen clip so later drawing is not confined to the terminal.
  set_terminal_clip(0, 0, qvn_screen_width - 1, qvn_screen_height - 1);
}

}  // extern "C"
