// The title starfield (four scrolling layers behind the title pages and the board), the wide screen's
// board starfield with its twinkling stars and decorative falling capsules, the falling capsule itself
// and the dotted play-area borders.
#pragma once

#include <cstdint>

namespace szorbix {

inline constexpr int kTitleStars = 93;
inline constexpr int kBoardStars = 67;
inline constexpr int kTwinkleStars = 11;

struct StarPoint {
  int16_t x;
  int16_t y;
};

struct TitleStarfield {
  StarPoint stars[kTitleStars];
  uint8_t countdowns[3];  // layers 1..3
  uint8_t parity;
  uint8_t flash_mask;     // one bit per layer
  uint8_t random_byte;
  uint8_t column_toggle;
  uint32_t counter;
};

struct FallingCapsule {
  uint8_t active;
  int16_t x;             // board column of the streak
  int32_t y_tenths;      // bottom row times 10
  int16_t speed_tenths;  // 10 at start, at most 90
  uint8_t opening;       // twinkles while below 6, falls at 6
};

// One streak picture: width, height and up to ten rows of three colours (0 = nothing).
struct StreakShape {
  uint8_t width;
  uint8_t height;
  uint8_t rows[10][3];
};

struct TwinkleStar {
  int16_t x;
  int16_t y;
  int16_t timer;
  uint8_t kind;  // 0 or 1
};

struct BoardStarfield {
  StarPoint stars[kBoardStars];
  uint8_t row_counts[4];
  TwinkleStar twinkle_stars[kTwinkleStars];
  FallingCapsule capsules[2];
  int16_t spawn_timer;
  uint32_t seed;
};

void title_starfield_init(TitleStarfield& field);
// Returns the mask of the layers that moved (bit i for layer i).
uint8_t title_starfield_step(TitleStarfield& field);
uint8_t title_starfield_colour(const TitleStarfield& field, int layer);
void title_starfield_draw(const TitleStarfield& field);

void falling_capsule_start(FallingCapsule& capsule, int32_t x, int32_t y);
bool falling_capsule_visible(const FallingCapsule& capsule);
int32_t falling_capsule_bottom(const FallingCapsule& capsule);
const StreakShape& falling_capsule_shape(const FallingCapsule& capsule);
void falling_capsule_step(FallingCapsule& capsule);
void falling_capsule_draw(const FallingCapsule& capsule, bool fixed);
// Twinkle picture `frame` (0 small, 1 medium, 2 large) of `set` with its top left at (x - 3, y - 3).
void draw_star_twinkle(int set, int frame, int32_t x, int32_t y, bool fixed);

void board_starfield_init(BoardStarfield& field);
void board_starfield_step(BoardStarfield& field, uint8_t row_mask, int variant, int spawn_mode);
void draw_starfields(const BoardStarfield& field, const TitleStarfield& title, int variant);
void set_board_band(int variant);
void draw_play_area_borders(bool on);

}  // namespace szorbix
