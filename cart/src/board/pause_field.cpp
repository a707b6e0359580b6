/*
 * Animates the pause screen's 15 drifting sprites in 16.16 fixed point. `pause_field_start` marks
 * the field active, gives each sprite launch speeds and a random frame from five.
 * `pause_field_step` adds acceleration to velocity and velocity to position. A sign change in one
 * axis's velocity flips the other axis's acceleration, which keeps the sprites looping, and
 * positions wrap past the screen edges. `pause_field_draw` blits each frame clipped to the
 * playfield columns, and `pause_field_clear` zeroes everything, including the active flag.
 */
#include <algorithm>

#include "game_state.h"
#include "motion_script.h"
#include "qvn.h"
#include "szorbix/sheet_registry.h"

namespace szorbix {

// ---- Pause field ---------------------------------------------------------------------------------

namespace {

// One pixel in 16.16 fixed point; shifting right by 16 gives back whole pixels.
constexpr int32_t kOne = 0x10000;
constexpr const sheet::SheetRect* kPauseFrames = sheet::kPause;

void pause_sprite_launch(PauseSprite& s, GameRandom& rng) {
  // vx is 1.0 up to just under 2.0 pixels per tick ((w & 0x7FFF) * 2 is at most 0xFFFE). ax is
  // -0x800..-0xFFF, so the sprite slows and reverses. ay is 0x800..0xFFF, because OR with 0x800
  // always sets bit 11.
  s.vx = (random_second_word(rng) & 0x7FFF) * 2 + kOne;
  s.vy = 0;
  s.ax = -(0x800 + (random_second_word(rng) & 0x7FF));
  s.ay = 0x800 | (random_second_word(rng) & 0x7FF);
}

// Moves by one whole span when v leaves [low, high] pixels. On the x axis (-30, 349, 380), a
// sprite reaching 350 pixels reappears at -30. A single step must stay smaller than the span.
int32_t wrap_axis(int32_t v, int low, int high, int span) {
  if (v < low * kOne) return v + span * kOne;
  if (v > high * kOne) return v - span * kOne;
  return v;
}

// Masked blit kept inside the playfield's columns 16..303 (board columns: the clip is on the screen, where
// the board starts at the draw origin's offset).
void draw_playfield_frame(int sx, int sy, int dx, int dy, int w, int h) {
  // The whole draw state is saved and restored, so the narrowed clip never leaks into later draws.
  const DrawState saved = qvn_draw_state;
  qvn_draw_state.clip_left = std::max(saved.clip_left, 16 - saved.origin_x);
  qvn_draw_state.clip_right = std::min(saved.clip_right, 303 - saved.origin_x);
  // When the caller's clip lies entirely outside columns 16..303, the range is empty and nothing
  // is drawn.
  if (qvn_draw_state.clip_left <= qvn_draw_state.clip_right) qvn_blit_masked(sx, sy, dx, dy, w, h);
  qvn_draw_state = saved;
}

}  // namespace

void pause_field_clear(PauseField& field) { field = PauseField{}; }

void pause_field_start(PauseField& field, GameRandom& rng) {
  field.active = 1;
  for (PauseSprite& s : field.sprites) {
    pause_sprite_launch(s, rng);
    s.frame = static_cast<uint8_t>(random_first_word(rng) % 5);
  }
}

void pause_field_step(PauseField& field, GameRandom& rng) {
  for (PauseSprite& s : field.sprites) {
    const int32_t old_vx = s.vx;
    s.vx += s.ax;
    // A sign change means vx has just crossed zero, so the vertical acceleration flips to match.
    if ((old_vx < 0) != (s.vx < 0)) {
      s.ay = -s.ay;
      // Only on a negative-to-positive crossing, and with a one-in-ten draw, the sprite gets fresh
      // launch values.
      if (old_vx < 0 && random_first_word(rng, 10) % 10 == 0) pause_sprite_launch(s, rng);
    }
    const int32_t old_vy = s.vy;
    s.vy += s.ay;
    if ((old_vy < 0) != (s.vy < 0)) s.ax = -s.ax;
    s.x = wrap_axis(s.x + s.vx, -30, 349, 380);
    s.y = wrap_axis(s.y + s.vy, -10, 284, 295);
  }
}

void pause_field_draw(const PauseField& field) {
  for (const PauseSprite& s : field.sprites) {
    const sheet::SheetRect& f = kPauseFrames[s.frame % 5];
    // The frame is taken modulo 5 so that it stays inside the five pause frames; s.x >> 16 and s.y
    // >> 16 give whole pixels.
    draw_playfield_frame(f.x, f.sheet_y(), s.x >> 16, s.y >> 16, f.w, f.h);
  }
}

}  // namespace szorbix
