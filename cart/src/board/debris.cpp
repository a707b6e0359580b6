/*
 * Runs a fixed pool of 100 fragments, each a flying piece, a blast or a one-pixel spark.
 * debris_init fills two tables of signed 16.16 speeds from the game's random stream. Bursts and
 * sparks claim free fragments in index order and take speeds from these tables through cursors
 * that walk downward. Each tick debris_step moves the fragments, applies gravity, animates and
 * frees them, and recounts the live and waiting ones; debris_draw then shows those the step marked
 * as drawn. A board keeps waiting while any fragment with the wait flag is alive.
 */
#include "debris.h"

#include <algorithm>

#include "blitter_text.h"
#include "game_state.h"
#include "playfield_params.h"
#include "qvn.h"
#include "video_mode.h"
#include "weapons.h"

namespace szorbix {
namespace {

// Cursors run from entry 78 down to 1 and then start again at 78.
constexpr uint8_t kCursorStart = 78;
// Added to vy every tick in 16.16 units, about 0.07 pixel per tick per tick.
constexpr int32_t kGravity = 4626;
constexpr int32_t kFallTop = -1315346;
constexpr int32_t kFallBottom = 19394029;
// Planes 4 and 5 appear twice, so a spark lands on each of them twice as often as on planes 0..3.
constexpr uint8_t kSparkPlanes[8] = {0, 1, 2, 3, 4, 5, 4, 5};

uint16_t draw(GameRandom& r) { return hash_random_draw(r.counter, r.mix_b); }

int32_t next_entry(const int32_t* table, uint8_t& cursor) {
  const int32_t v = table[cursor];
  cursor = cursor <= 1 ? kCursorStart : uint8_t(cursor - 1);
  return v;
}

int32_t free_from(const DebrisPool& pool, int32_t from, int32_t limit) {
  for (int32_t i = std::max(from, 0); i < limit; ++i) {
    if (pool.fragments[i].kind == kFragmentFree) return i;
  }
  return -1;
}

// The first free fragment at or after `at` below the limit, cleared but for its toggle; null when none is.
Fragment* claim_fragment(DebrisPool& pool, int32_t& at, int32_t limit) {
  // The caller must set the fragment's kind before the next claim, or the same slot is found
  // again. Sparks never set toggle, so a spark keeps the phase its slot already had.
  at = free_from(pool, at, limit);
  if (at < 0) return nullptr;
  Fragment& f = pool.fragments[at];
  const uint8_t toggle = f.toggle;
  f = Fragment{};
  f.toggle = toggle;
  return &f;
}

// The params can lower the usable pool length but never raise it above the array.
int32_t fragment_limit() { return std::min<int32_t>(kFragments, playfield_params().fragment_limit); }

}  // namespace

sheet::SheetRect fragment_picture(uint8_t variant, uint8_t frame) {
  // Variant 7 shows variant 2's pictures.
  static constexpr const sheet::SheetRect* kVariants[8] = {
      sheet::kDebrisFrag0, sheet::kDebrisFrag1, sheet::kDebrisFrag2, sheet::kDebrisFrag3,
      sheet::kDebrisFrag4, sheet::kDebrisFrag5, sheet::kDebrisFrag6, sheet::kDebrisFrag2};
  if (frame >= 6) return sheet::kDebrisDot;
  return kVariants[variant & 7][frame];
}

sheet::SheetRect blast_picture(uint8_t style, uint8_t frame) {
  if (frame >= 9) return sheet::kDebrisDot;
  return style == 0 ? sheet::kDebrisBlast0[frame] : sheet::kDebrisBlast1[frame];
}

void debris_init(DebrisPool& pool, GameRandom& random) {
  pool = DebrisPool{};
  // vx[i] and vy[i] are filled in turn with three draws each, so this order decides which draws
  // land where. Each speed is a + b + 4096 with a random sign, ranging from 4096 (1/16 pixel per
  // tick) up to 135168 (just over 2).
  for (int32_t i = 0; i < kVelocityEntries; ++i) {
    for (int32_t* table : {pool.vx_table, pool.vy_table}) {
      int32_t a = draw(random);
      int32_t b = draw(random);
      // A draw whose value before its rotation was 65535 counts as 65536: that value rotates to 0xFFFF.
      if (a == 0xFFFF) a = 65536;
      if (b == 0xFFFF) b = 65536;
      const int32_t c = draw(random);
      const int32_t v = a + b + 4096;
      table[i] = (c & 1) ? -v : v;
    }
  }
  pool.vx_cursor = kCursorStart;
  pool.vy_cursor = kCursorStart;
}

// Frees every fragment but keeps the speed tables and cursors, so later bursts continue the same
// sequence.
void debris_clear(DebrisPool& pool) {
  for (Fragment& f : pool.fragments) {
    f.kind = kFragmentFree;
    f.drawn = 0;
  }
  pool.live_count = 0;
  pool.flagged_count = 0;
}

int32_t debris_burst(DebrisPool& pool, GameRandom& random, int32_t x, int32_t y, int32_t count, int32_t blasts,
                     int32_t style, bool wait) {
  // Raising the counts by 3 makes the next debris_step run even if nothing below gets claimed;
  // that step then recounts both values from the pool.
  pool.live_count = uint16_t(pool.live_count + 3);
  if (wait) pool.flagged_count = uint16_t(pool.flagged_count + 3);
  const int32_t limit = fragment_limit();
  int32_t at = 0, started = 0;
  uint8_t previous_variant = 0;
  for (int32_t n = 0; n < count; ++n) {
    Fragment* claimed = claim_fragment(pool, at, limit);
    if (claimed == nullptr) break;
    Fragment& f = *claimed;
    // The last `blasts` of the `count` pieces are blasts; for example, count 10 with 4 blasts
    // makes pieces 6..9 blasts.
    const bool blast = blasts > 0 && n >= count - blasts;
    const uint16_t mix = random.mix_b;
    if (!blast) {
      f.x = (x + 6) << 16;
      f.y = (y + 4) << 16;
      // Flying pieces take twice the table speed, while sparks take it unchanged.
      f.vx = 2 * next_entry(pool.vx_table, pool.vx_cursor);
      f.vy = 2 * next_entry(pool.vy_table, pool.vy_cursor);
      const uint32_t h = lowbias32(random.counter);
      // frame_ticks falls in 2..9 and variant in 0..7. Each flying piece uses two hash values and
      // advances the counter by 2.
      f.frame_ticks = uint8_t(((uint32_t(f.vy) + mix - h) & 7) + 2);
      f.toggle = f.frame_ticks & 3;
      const uint32_t h2 = lowbias32(random.counter + 1);
      f.variant = uint8_t(((f.frame_ticks & 3) - uint8_t(h2)) & 7);
      random.counter += 2;
      f.blast = 0;
    } else {
      const uint32_t h = lowbias32(random.counter);
      int32_t w = 0;
      // A lone blast sits exactly on (x, y) and uses one hash without advancing the counter. In a
      // group, each blast is spread over x - 7..x + 8 and y - 16..y + 15, with frame_ticks in
      // 2..5.
      if (blasts == 1) {
        f.x = x << 16;
        f.y = y << 16;
      } else {
        const int32_t v = int32_t((mix + previous_variant - h) & 15);
        const uint32_t h2 = lowbias32(random.counter + 1);
        w = int32_t((h2 + ((((uint32_t(mix) >> 8) + uint32_t(v) + 57) >> 1) & 127)) & 31);
        random.counter += 2;
        f.x = (x - 7 + v) << 16;
        f.y = (y - 16 + w) << 16;
      }
      f.frame_ticks = uint8_t((((h & 0xFF) + ((h >> 8) & 0xFF) + (mix & 0xFF) + uint32_t(w)) & 3) + 2);
      // Blasts start at rest because the claim cleared vx and vy, so only gravity moves them;
      // toggle 2 gets them drawn every tick.
      f.toggle = 2;
      f.variant = 0;
      f.blast = 1;
    }
    previous_variant = f.variant;
    f.kind = kFragmentFlying;
    f.blast_style = uint8_t(style);
    f.countdown = f.frame_ticks;
    f.frame = 0;
    f.previous_frame = 0;
    f.drawn = 0;
    f.wait = wait ? 1 : 0;
    ++started;
  }
  // This can be less than count when the pool, up to fragment_limit, runs out.
  return started;
}

void debris_ship(DebrisPool& pool, GameRandom& random, int32_t x, int32_t y) {
  // The ship and enemy versions differ only in blast style, 0 or 1.
  debris_burst(pool, random, x, y, playfield_params().fragments_per_burst, 4, 0, true);
}
void debris_enemy(DebrisPool& pool, GameRandom& random, int32_t x, int32_t y) {
  debris_burst(pool, random, x, y, playfield_params().fragments_per_burst, 4, 1, true);
}
void debris_blast(DebrisPool& pool, GameRandom& random, int32_t x, int32_t y) {
  debris_burst(pool, random, x, y, 1, 1, 0, true);
}
void debris_blast_quiet(DebrisPool& pool, GameRandom& random, int32_t x, int32_t y) {
  // Without the wait flag, this blast neither holds up the end of the board nor raises
  // flagged_count.
  debris_burst(pool, random, x, y, 1, 1, 0, false);
}

void debris_scatter(DebrisPool& pool, GameRandom& random, int32_t x, int32_t y, int32_t shift, int32_t blasts) {
  const int32_t a = draw(random);
  const int32_t b = draw(random);
  // Two draws place the burst 24..103 pixels right and -1..48 pixels down; shift thins out the
  // pieces but always leaves at least one.
  debris_burst(pool, random, x + (a % 80) + 24, y + (b % 50) - 1, (playfield_params().fragments_per_burst >> shift) + 1,
               blasts, 1, true);
}

void sparks(DebrisPool& pool, GameRandom& random, int32_t x, int32_t y) {
  pool.live_count = uint16_t(pool.live_count + 3);
  pool.flagged_count = uint16_t(pool.flagged_count + 3);
  // Sparks use their own limit and always carry the wait flag. Each takes one draw, which sets a
  // life of 5..20 ticks and picks its plane.
  const int32_t limit = std::min<int32_t>(kFragments, playfield_params().spark_limit);
  int32_t at = 0;
  for (int32_t n = 0; n < playfield_params().fragments_per_burst; ++n) {
    Fragment* claimed = claim_fragment(pool, at, limit);
    if (claimed == nullptr) break;
    Fragment& f = *claimed;
    f.x = (x + 6) << 16;
    f.y = (y + 4) << 16;
    f.vx = next_entry(pool.vx_table, pool.vx_cursor);
    f.vy = next_entry(pool.vy_table, pool.vy_cursor);
    const uint16_t v = draw(random);
    f.spark_life = uint8_t((((random.mix_b >> 8) + (v & 0xFF)) & 15) + 5);
    f.spark_plane = kSparkPlanes[v & 7];
    f.kind = kFragmentSpark;
    f.wait = 1;
  }
}

void sparks_scattered(DebrisPool& pool, GameRandom& random, int32_t x, int32_t y) {
  const int32_t a = draw(random);
  const int32_t b = draw(random);
  sparks(pool, random, x + (a % 80) + 24, y + (b % 50) - 1);
}

// Only enemy types 7, 21, 10 and 25 have an offset; for any other type the outputs stay untouched
// and false comes back.
bool debris_offset(int32_t enemy_type, int32_t x, int32_t y, int32_t& out_x, int32_t& out_y) {
  switch (enemy_type) {
    case 7: case 21: out_x = x + 2; out_y = y + 8; return true;
    case 10: out_x = x + 8; out_y = y + 5; return true;
    case 25: out_x = x + 26; out_y = y + 9; return true;
    default: return false;
  }
}

bool debris_step(DebrisPool& pool) {
  // With nothing live, the drawn flags keep their old values; debris_draw skips them anyway, since
  // every fragment is then free.
  if (pool.live_count == 0) return false;
  uint16_t live = 0, flagged = 0;
  for (Fragment& f : pool.fragments) {
    f.drawn = 0;
    if (f.kind == kFragmentFree) continue;
    // Toggles running 0, 1 draw every second tick; blasts (2, 3) every tick.
    f.drawn = f.toggle == 1 ? 0 : 1;
    f.toggle ^= 1;
    f.drawn_kind = f.kind;
    bool dies = false;
    if (f.kind == kFragmentSpark) {
      if (f.vx != 0) {
        f.x += f.vx;
        const int32_t sx = f.x >> 16;
        // Sparks die outside columns 16..304 or rows 0..274, or when spark_life counts down to 0.
        dies = sx < 16 || sx >= 305;
      }
      if (!dies) {
        f.vy += kGravity;
        f.y += f.vy;
        const int32_t sy = f.y >> 16;
        dies = sy < 0 || sy >= 275 || --f.spark_life == 0;
      }
    } else {
      // Blasts have vx 0, so they skip the side test.
      if (f.vx != 0) {
        f.x += f.vx;
        const int32_t sx = f.x >> 16;
        dies = sx < -4 || sx >= 325;
      }
      if (!dies) {
        // The fall limits are tested on y plus the speed before this tick's gravity, not on the
        // new y.
        const int64_t landing = int64_t(f.y) + f.vy;
        f.vy += kGravity;
        f.y += f.vy;
        dies = landing < kFallTop || landing > kFallBottom;
      }
      if (!dies) {
        // Drawing uses previous_frame, so the picture lags the frame count by one tick. A piece
        // dies once frame passes 6 (9 for blasts), after its dot frame has shown. With frame_ticks
        // 3, the frame advances on every third tick.
        f.previous_frame = f.frame;
        if (--f.countdown == 0) {
          f.countdown = f.frame_ticks;
          ++f.frame;
          const uint8_t last = f.blast ? 9 : 6;
          if (f.frame > last) dies = true;
        }
      }
    }
    if (dies) {
      f.kind = kFragmentFree;
      continue;
    }
    ++live;
    if (f.wait) ++flagged;
  }
  // Both counts are rebuilt from the pool, which replaces the +3 added by a burst.
  pool.live_count = live;
  pool.flagged_count = flagged;
  return flagged > 0;
}

void debris_draw(const DebrisPool& pool) {
  for (const Fragment& f : pool.fragments) {
    if (f.kind == kFragmentFree || !f.drawn) continue;
    const int32_t x = f.x >> 16;
    const int32_t y = f.y >> 16;
    if (f.kind == kFragmentSpark) {
      // A spark is one pixel: its plane bit is ORed into the framebuffer byte after the shift to
      // the draw origin and clipping, so overlapping sparks mix their planes.
      const DrawState& d = qvn_draw_state;
      const int32_t tx = x - d.origin_x, ty = y - d.origin_y;
      if (qvn_framebuffer == nullptr || tx < d.clip_left || tx > d.clip_right || ty < d.clip_top ||
          ty > d.clip_bottom) {
        continue;
      }
      qvn_framebuffer[size_t(ty) * size_t(qvn_screen_width) + size_t(tx)] |= uint8_t(1u << f.spark_plane);
      continue;
    }
    const sheet::SheetRect p = f.blast ? blast_picture(f.blast_style, f.previous_frame)
                                       : fragment_picture(f.variant, f.previous_frame);
    blit_in_band(p.x, p.sheet_y(), x, y, p.w, p.h);
  }
}

}  // namespace szorbix
