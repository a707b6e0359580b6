// The game's own bitmap font on the graphics sheet, the clipping rules of its blits (the playfield
// band of columns 16 to 303), a few fixed-width number formatters and the small counter-hash random
// draw used for decoration.
#pragma once

#include <cstddef>
#include <cstdint>

namespace szorbix {

inline constexpr int32_t kBandLeft = 16;
inline constexpr int32_t kBandRight = 303;  // inclusive
inline constexpr int kGlyphCount = 54;
inline constexpr int kSmallFontSet = 6;

struct FontGlyph {
  uint8_t ch;
  uint8_t zero;
  int16_t sheet_x;
  int16_t sheet_y;  // colour set 0
  uint8_t width;
  uint8_t height;
  uint8_t drop;     // rows drawn above the given y
  uint8_t stride;   // sheet rows between two colour sets
};

struct ClippedBlit {
  int32_t sx, sy, dx, dy, w, h;
};

struct HashRandomState {
  uint32_t counter;
  uint16_t mix;
};

// lowbias32 without its first xorshift: the NEW HI SCORE sparkles and the fading skull banner mix their
// values with this shorter form.
constexpr uint32_t lowbias32_tail(uint32_t x) {
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

// The one mixing hash behind the game's randomness.
constexpr uint32_t lowbias32(uint32_t x) { return lowbias32_tail(x ^ (x >> 16)); }

const FontGlyph* glyph_for_char(uint8_t ch);
int32_t glyph_advance(int set);
int32_t glyph_sheet_y(int set, const FontGlyph& glyph);

// Rows of the current video mode that blits may reach.
int32_t blit_clip_height();

int blit_text(int set, const char* text, int32_t x, int32_t y);
void draw_text(int set, const char* text, int32_t x, int32_t y);
void draw_text_centred(int set, const char* text, int32_t centre_x, int32_t y);
void draw_text_boxed(int set, const char* text, int32_t x, int32_t y);
void draw_twinkle(int n, int32_t x, int32_t y);
int hash_random5(HashRandomState& state);

bool clip_word_blit(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h, bool glyph,
                    ClippedBlit& out);
bool clip_blit_rect(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h, ClippedBlit& out);
void blit_words(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h);
void blit_glyph(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h);

// Text-buffer helpers; none writes a terminator unless it says so.
size_t copy_text(char* dst, size_t size, const char* src);
void overlay_text(char* buf, size_t buf_len, size_t pos, const char* src, size_t src_len);
void format_number_right(char* buf, size_t len, uint64_t n);
void format_number_left(char* buf, size_t len, uint64_t n);
void format_digits(char* buf, int n, uint64_t value);
// Eight characters and a terminator ("hh.mm.ss", the hours with a blank for a leading zero) from 50 Hz ticks.
void format_clock(uint32_t ticks, char out[9]);

}  // namespace szorbix
