// The wide screen's side panels and the classic score rail: the framed score row at the top of the
// normal screen and its two margin columns.
#pragma once

#include <cstdint>

namespace szorbix {

struct GameState;
struct InputFrame;

// What the rail shows of one player, refreshed from the player's record every tick.
struct RailPlayer {
  uint32_t score;
  uint32_t credits;
  int32_t lives;
  int32_t armour;
  uint8_t rank_marks;
  uint8_t extra_letters;
  uint8_t extra_blink;
  uint8_t extra_blink_phase;
  int32_t multiplier;  // 0, 2 or 5
  uint8_t awaiting_continue;
  uint8_t continue_blink;
  uint8_t counted;
};

struct SidePanel {
  RailPlayer players[2];
  uint32_t best_score;
  int32_t continues;
  uint32_t channel_mask;  // bit c: effect channel c carries effects
  uint8_t shows_clock;
  int16_t clock_countdown;
  uint8_t clock_hour;
  uint8_t clock_minute;
  uint16_t clock_picture[7];  // bit 15 the leftmost pixel
  uint8_t two_players;
  uint8_t two_at_once;
};

inline constexpr uint8_t kRailBlank = 17;
inline constexpr uint32_t kCreditsShownMax = 99995;

void side_panel_init(SidePanel& panel);
void side_panel_reset(SidePanel& panel);
void set_clock_shown(SidePanel& panel, bool on);
void side_panel_step(GameState& game);
// The rail's clock: read the time every 3,000 ticks while it is shown.
void rail_clock_step(SidePanel& panel);
void side_panel_draw(const SidePanel& panel);
// `sides`: bit value 1 the left column, 8 the right one.
void side_panel_draw_margins(const SidePanel& panel, int sides);
void side_panel_install_pens();
void continue_glyphs(bool blink, uint8_t out[8]);
int rail_gradient_pen(int player, int row);

// Copies both players' records into the rail (every game tick).
void side_panel_snapshot(GameState& game);

// The rail's 8 x 6 glyph `code` (0..19), one byte a row with bit 7 leftmost; null for other codes.
const uint8_t* rail_glyph_bits(uint8_t code);

// The wide screen: the panels' pens before the board is drawn, then both panels after it. `split` is
// the curtain wipe's progress (1..98 slides the panels outward, 99 and above hides them), or -1.
void draw_wide_frame(GameState& game);
void draw_side_panels(GameState& game, int split);
// Panel helpers the NEW HI SCORE banner shares: the fixed panel pen of game colour c, a sparkle
// picture, and centred 5 x 7 text with one pen per row.
uint8_t panel_fixed(int c);
void draw_sparkle(int n, int32_t x, int32_t y);
void panel_small_text_rows(int32_t centre_x, int32_t y, const char* text, const uint8_t rows[7]);

}  // namespace szorbix
