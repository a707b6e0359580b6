// Console fonts and text: the font slots the host streamed in from the font ROM, measuring and drawing
// text in them with a TextStyle, and wrapping text to a width for the developer terminal.
#include <algorithm>
#include <cstring>

#include "qvn.h"
#include "runtime_state.h"
#include "text_controls.h"

namespace qvn {
namespace {

constexpr char kFontMagic[8] = {'K', 'Z', 'V', 'F', 'N', 'T', '0', '4'};
constexpr uint32_t kSizeTableOffset = 16;
constexpr uint32_t kSizeEntryBytes = 8;
constexpr uint32_t kGlyphCount = 96;  // characters 32..127
constexpr uint8_t kFirstChar = 32;
constexpr uint8_t kQuestionGlyph = '?' - kFirstChar;
constexpr int32_t kDefaultCell = 8;
constexpr uint8_t kFirstCartFont = 4;  // 4..7: installed by a cartridge, which nothing here does
constexpr uint8_t kLastCartFont = 7;

// 4 x 4 ordered-dither thresholds: a pixel is inked when its threshold is below the opacity byte.
constexpr uint8_t kDither[16] = {0, 128, 32, 160, 192, 64, 224, 96, 48, 176, 16, 144, 240, 112, 208, 80};

ScannedFont g_fonts[QUARN_FONT_SLOT_COUNT];

// The cell of a style's font and size, and its glyphs when it has any it can draw.
struct Metrics {
  int32_t width = kDefaultCell;
  int32_t height = kDefaultCell;
  const uint8_t* glyphs = nullptr;  // kGlyphCount glyphs, or null: draws nothing
  uint32_t row_bytes = 0;
};

Metrics metrics_of(uint8_t font, uint8_t size) {
  if (font >= kFirstCartFont && font <= kLastCartFont) return Metrics{0, 0, nullptr, 0};
  if (font >= QUARN_FONT_SLOT_COUNT) return Metrics{};
  const ScannedFont& f = g_fonts[font];
  if (f.header == nullptr || f.size_count == 0) return Metrics{};

  // Sizes are stored largest first: the first not larger than the one asked for, else the smallest.
  const uint8_t* entry = f.sizes + size_t{f.size_count - 1} * kSizeEntryBytes;
  for (uint32_t i = 0; i < f.size_count; ++i) {
    const uint8_t* e = f.sizes + size_t{i} * kSizeEntryBytes;
    if (e[4] <= size) {
      entry = e;
      break;
    }
  }
  Metrics m;
  m.width = entry[5];
  m.height = entry[6];
  m.row_bytes = (uint32_t(m.width) + 7) / 8;
  // The offset comes from the ROM: a size whose glyphs would run past its slot keeps its cell but draws
  // nothing.
  const uint64_t offset = quarn_load_u32le(entry);
  const uint64_t bytes = uint64_t{kGlyphCount} * m.row_bytes * uint64_t(m.height);
  if (offset + bytes <= QUARN_FONT_SLOT_SIZE) m.glyphs = f.header + offset;
  return m;
}

// Glyph number of one text byte: the printable ASCII range as itself, everything else as '?'.
inline uint32_t glyph_of(uint8_t c) {
  return c >= kFirstChar && c < kFirstChar + kGlyphCount ? c - kFirstChar : kQuestionGlyph;
}

// Walks the glyphs of a text as measure and draw lay them out: `visit(index, byte, pen_x, pen_y)` for
// each glyph, with the byte index counting every byte read, newlines too. Pens are 64-bit so no spacing
// the cartridge gives can wrap them.
template <typename Visit>
void lay_out(const char* text, const TextStyle& style, const Metrics& m, int64_t x, int64_t y, Visit&& visit) {
  int64_t pen_x = x;
  int64_t pen_y = y;
  for (size_t i = 0; text[i] != '\0'; ++i) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c == '\n') {
      pen_x = x;
      pen_y += int64_t{m.height} + style.line_gap;
      continue;
    }
    visit(i, c, pen_x, pen_y);
    const int32_t spacing = style.spacing != nullptr ? style.spacing[i] : style.letter_spacing;
    pen_x += int64_t{m.width} + spacing;
  }
}

// Draws one glyph with its top-left at target pixel (gx, gy), cut to the clip rectangle.
void draw_glyph(const DrawState& d, const Metrics& m, uint32_t glyph, int64_t gx, int64_t gy, uint8_t colour,
                int32_t alpha) {
  const uint8_t* rows = m.glyphs + size_t{glyph} * m.row_bytes * size_t(m.height);
  const int64_t first_row = std::max<int64_t>(0, d.clip_top - gy);
  const int64_t end_row = std::min<int64_t>(m.height, int64_t{d.clip_bottom} - gy + 1);
  for (int64_t r = first_row; r < end_row; ++r) {
    const int64_t ty = gy + r;
    uint8_t* line = qvn_framebuffer + ty * int64_t{qvn_screen_width};
    const uint8_t* bits = rows + size_t(r) * m.row_bytes;
    for (uint32_t b = 0; b < m.row_bytes; ++b) {
      const uint8_t byte = bits[b];
      if (byte == 0) continue;
      for (int32_t k = 0; k < 8; ++k) {
        const int64_t col = int64_t{b} * 8 + k;
        if (col >= m.width) break;
        if ((byte & (0x80u >> k)) == 0) continue;
        const int64_t tx = gx + col;
        if (tx < d.clip_left || tx > d.clip_right) continue;
        if (alpha < 255 && kDither[(ty & 3) * 4 + (tx & 3)] >= alpha) continue;
        line[tx] = colour;
      }
    }
  }
}

// --- Wrapping -------------------------------------------------------------------------------------------

constexpr uint8_t kSetColour = QVN_TEXT_COLOUR;  // followed by up to two hex digits
constexpr uint8_t kResetColour = QVN_TEXT_COLOUR_RESET;
constexpr size_t kLineCapacity = 158;  // characters of one wrapped line, the terminal's line store

int32_t hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Wrapper {
 public:
  Wrapper(int32_t cell, int32_t spacing, int32_t width, TextLineCallback callback, void* ctx)
      : cell_(cell), spacing_(spacing), width_(width), callback_(callback), ctx_(ctx) {}

  int32_t run(const char* text) {
    size_t i = 0;
    begin_line(false);
    while (text[i] != '\0') {
      const char c = text[i];
      if (c == '\n') {
        emit();
        begin_line(false);
        ++i;
        continue;
      }
      if (c == ' ' && after_wrap_ && chars_ == 0) {
        ++i;
        continue;
      }
      const bool control = c == kSetColour || c == kResetColour;
      // A colour control goes into the line with both its digits: a shorter one would take the byte that
      // comes to follow it there (a character after a dropped blank, or the next line's first, when the
      // colour goes on) for its missing digit, and that character would be lost.
      const char* bytes = text + i;
      size_t used = 1;  // bytes read
      size_t n = 1;     // bytes written into the line
      char full_control[3];
      if (c == kSetColour) {
        const ColourControl read = read_colour_control(text + i);
        used = read.length;
        n = 3;
        if (used < 3) {
          full_control[0] = char(kSetColour);
          full_control[1] = "0123456789ABCDEF"[read.colour >> 4];
          full_control[2] = "0123456789ABCDEF"[read.colour & 15];
          bytes = full_control;
        }
      }
      const int64_t wider = chars_ == 0 ? cell_ : width_px_ + cell_ + spacing_;
      const bool overflow = len_ + n > kLineCapacity || (!control && chars_ > 0 && wider > width_);
      if (overflow && (len_ > prefix_len_ || chars_ > 0)) {
        i = wrap(i);
        continue;
      }
      // A space that follows a word is a break: the line may end before it and go on after it.
      if (c == ' ' && chars_ > 0 && line_[len_ - 1] != ' ') mark_break(len_, i + 1);
      memcpy(line_ + len_, bytes, n);
      len_ += n;
      i += used;
      if (control) {
        set_colour(line_ + len_ - n, c == kSetColour ? n : 0);
        continue;
      }
      width_px_ = wider;
      ++chars_;
      // A hyphen stays on its line and the line may end right after it.
      if (c == '-') mark_break(len_, i);
    }
    // The rest, unless it is nothing or only the colour carried over.
    if (len_ > 0 && !(chars_ == 0 && is_lone_colour())) emit();
    return lines_;
  }

 private:
  void begin_line(bool after_wrap) {
    len_ = 0;
    chars_ = 0;
    width_px_ = 0;
    has_break_ = false;
    after_wrap_ = after_wrap;
    // A colour set on the line before goes on in this one.
    memcpy(line_, colour_, colour_len_);
    len_ = prefix_len_ = colour_len_;
  }

  // Keeps the colour a control set (n 0: a reset) for the lines that follow.
  void set_colour(const char* control, size_t n) {
    memcpy(colour_, control, n);
    colour_len_ = n;
  }

  void mark_break(size_t cut, size_t resume) {
    has_break_ = true;
    break_cut_ = cut;
    break_resume_ = resume;
    memcpy(break_colour_, colour_, colour_len_);
    break_colour_len_ = colour_len_;
  }

  // Ends the line at its last break, or before the byte at `next` when it has none; returns where to read on.
  size_t wrap(size_t next) {
    if (has_break_) {
      len_ = break_cut_;
      next = break_resume_;
      memcpy(colour_, break_colour_, break_colour_len_);
      colour_len_ = break_colour_len_;
    }
    emit();
    begin_line(true);
    return next;
  }

  // The line is one colour control and nothing else.
  bool is_lone_colour() const {
    if (len_ < 1 || len_ > 3 || line_[0] != kSetColour) return false;
    for (size_t k = 1; k < len_; ++k) {
      if (hex_value(line_[k]) < 0) return false;
    }
    return true;
  }

  void emit() {
    line_[len_] = '\0';
    if (callback_ != nullptr) callback_(line_, ctx_);
    ++lines_;
  }

  const int64_t cell_;
  const int64_t spacing_;
  const int64_t width_;
  const TextLineCallback callback_;
  void* const ctx_;

  char line_[kLineCapacity + 1] = {};
  size_t len_ = 0;
  size_t prefix_len_ = 0;
  size_t chars_ = 0;
  int64_t width_px_ = 0;
  bool after_wrap_ = false;
  char colour_[3] = {};
  size_t colour_len_ = 0;
  bool has_break_ = false;
  size_t break_cut_ = 0;
  size_t break_resume_ = 0;
  char break_colour_[3] = {};
  size_t break_colour_len_ = 0;
  int32_t lines_ = 0;
};

}  // namespace

ColourControl read_colour_control(const char* text) {
  // The second digit is read only after a first one, so the NUL ends the control.
  const int32_t high = hex_value(text[1]);
  const int32_t low = high >= 0 ? hex_value(text[2]) : -1;
  const size_t length = 1 + (high >= 0 ? 1 : 0) + (low >= 0 ? 1 : 0);
  return {length, uint8_t(std::max(high, 0) * 16 + std::max(low, 0))};
}

const ScannedFont& scanned_font(uint32_t slot) { return g_fonts[slot % QUARN_FONT_SLOT_COUNT]; }

TextCell text_cell(uint8_t font, uint8_t size) {
  const Metrics m = metrics_of(font, size);
  return {m.width, m.height};
}

uint8_t text_size_below(uint8_t font, uint8_t size) {
  if (font >= QUARN_FONT_SLOT_COUNT) return 0;
  const ScannedFont& f = g_fonts[font];
  // The nominal size `size` is drawn at: the first entry not above it; below every entry nothing is smaller.
  int32_t drawn = -1;
  for (uint32_t i = 0; i < f.size_count && drawn < 0; ++i) {
    if (f.sizes[size_t{i} * kSizeEntryBytes + 4] <= size) drawn = f.sizes[size_t{i} * kSizeEntryBytes + 4];
  }
  // The table comes from the ROM: the largest smaller entry is searched, not assumed to be the next one.
  uint8_t below = 0;
  for (uint32_t i = 0; i < f.size_count; ++i) {
    const uint8_t nominal = f.sizes[size_t{i} * kSizeEntryBytes + 4];
    if (nominal < drawn && nominal > below) below = nominal;
  }
  return below;
}
void reset_text_state() {
  for (ScannedFont& f : g_fonts) f = ScannedFont{};
}

}  // namespace qvn

extern "C" {

void qvn_text_scan_fonts(void) {
  using namespace qvn;
  if (!attached()) return;
  for (uint32_t s = 0; s < QUARN_FONT_SLOT_COUNT; ++s) {
    const uint8_t* header = views().fonts + size_t{s} * QUARN_FONT_SLOT_SIZE;
    if (memcmp(header, kFontMagic, sizeof kFontMagic) != 0) {
      g_fonts[s] = ScannedFont{};
      continue;
    }
    // The count comes from the ROM: keep the size table inside the slot.
    const uint64_t fits = (QUARN_FONT_SLOT_SIZE - kSizeTableOffset) / kSizeEntryBytes;
    const uint64_t count = std::min<uint64_t>(quarn_load_u32le(header + 8), fits);
    g_fonts[s] = ScannedFont{header, header + kSizeTableOffset, uint32_t(count)};
  }
}

int32_t qvn_text_char_width(uint8_t font, uint8_t size) {
  if (font >= QUARN_FONT_SLOT_COUNT) return qvn::kDefaultCell;
  return qvn::metrics_of(font, size).width;
}

int32_t qvn_text_measure(const char* text, const TextStyle* style) {
  using namespace qvn;
  if (text == nullptr || style == nullptr) return 0;
  const Metrics m = metrics_of(style->font, style->size);
  int64_t right = 0;
  lay_out(text, *style, m, 0, 0, [&](size_t, uint8_t, int64_t pen_x, int64_t) {
    right = std::max(right, pen_x + m.width);
  });
  return fit_i32(right);
}

void qvn_text_draw(const char* text, int32_t x, int32_t y, const TextStyle* style) {
  using namespace qvn;
  // NaN opacity draws nothing, like any opacity not above 0.
  if (text == nullptr || style == nullptr || !(style->opacity > 0.0f)) return;
  const Metrics m = metrics_of(style->font, style->size);
  if (m.glyphs == nullptr || m.width <= 0 || m.height <= 0) return;
  const auto alpha = static_cast<int32_t>(std::min(style->opacity, 1.0f) * 255.0f);
  const DrawState d = drawing_state();

  auto pass = [&](int64_t shift, const uint8_t* colours, uint8_t colour) {
    lay_out(text, *style, m, x, y, [&](size_t i, uint8_t c, int64_t pen_x, int64_t pen_y) {
      const int64_t top = pen_y + shift + (style->offsets_y != nullptr ? style->offsets_y[i] : 0);
      draw_glyph(d, m, glyph_of(c), pen_x + shift - d.origin_x, top - d.origin_y,
                 colours != nullptr ? colours[i] : colour, alpha);
    });
  };
  // The shadow goes down first so the text covers it.
  if (style->shadow_offset != 0) pass(style->shadow_offset, nullptr, style->shadow_colour);
  pass(0, style->colours, style->colour);
}

int32_t qvn_text_wrap(const char* text, const TextStyle* style, int32_t width, TextLineCallback callback,
                      void* ctx) {
  if (text == nullptr || style == nullptr) return 0;
  qvn::Wrapper wrapper(qvn_text_char_width(style->font, style->size), style->letter_spacing, width, callback, ctx);
  return wrapper.run(text);
}

}  // extern "C"
