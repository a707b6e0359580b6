// Explosion fragments, blasts and sparks: they fly apart, fall and animate, and a board waits for them.
#pragma once

#include <cstdint>

#include "szorbix/sheet_registry.h"

namespace szorbix {

struct GameRandom;

inline constexpr int kFragments = 100;
inline constexpr int kVelocityEntries = 79;

enum FragmentKind : uint8_t { kFragmentFree = 0, kFragmentFlying = 16, kFragmentSpark = 18 };

struct Fragment {
  int32_t x, y;    // 16.16; the integer parts are the screen position
  int32_t vx, vy;  // 16.16 per tick
  uint8_t kind;
  uint8_t toggle;
  uint8_t drawn;
  uint8_t drawn_kind;
  uint8_t variant;
  uint8_t frame;
  uint8_t previous_frame;
  uint8_t frame_ticks;
  uint8_t countdown;
  uint8_t blast;
  uint8_t blast_style;
  uint8_t spark_life;
  uint8_t spark_plane;
  uint8_t wait;  // the end of a board waits for it
};

struct DebrisPool {
  Fragment fragments[kFragments];
  int32_t vx_table[kVelocityEntries];
  int32_t vy_table[kVelocityEntries];
  uint8_t vx_cursor;
  uint8_t vy_cursor;
  uint16_t live_count;
  uint16_t flagged_count;
};

void debris_init(DebrisPool& pool, GameRandom& random);
void debris_clear(DebrisPool& pool);
int32_t debris_burst(DebrisPool& pool, GameRandom& random, int32_t x, int32_t y, int32_t count, int32_t blasts,
                     int32_t style, bool wait);
void debris_ship(DebrisPool& pool, GameRandom& random, int32_t x, int32_t y);
void debris_enemy(DebrisPool& pool, GameRandom& random, int32_t x, int32_t y);
void debris_blast(DebrisPool& pool, GameRandom& random, int32_t x, int32_t y);
void debris_blast_quiet(DebrisPool& pool, GameRandom& random, int32_t x, int32_t y);
void debris_scatter(DebrisPool& pool, GameRandom& random, int32_t x, int32_t y, int32_t shift, int32_t blasts);
void sparks(DebrisPool& pool, GameRandom& random, int32_t x, int32_t y);
void sparks_scattered(DebrisPool& pool, GameRandom& random, int32_t x, int32_t y);
bool debris_offset(int32_t enemy_type, int32_t x, int32_t y, int32_t& out_x, int32_t& out_y);
// True when a fragment with the wait flag was alive.
bool debris_step(DebrisPool& pool);
void debris_draw(const DebrisPool& pool);
// The sheet pictures: a flying fragment's (variant 0..7, frame 0..6) and a blast's (style 0 or 1, frame
// 0..9); the last frame of each is the dot.
sheet::SheetRect fragment_picture(uint8_t variant, uint8_t frame);
sheet::SheetRect blast_picture(uint8_t style, uint8_t frame);

}  // namespace szorbix
