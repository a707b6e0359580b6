// The formation's looks: where its aliens, beasts, explosions, popups and shots sit on the sheet.
#pragma once

#include <algorithm>
#include <cstdint>

#include "collision.h"
#include "formation.h"
#include "sprite_looks.h"
#include "szorbix/sheet_registry.h"

namespace szorbix {
namespace formation_data {

// ---- Looks: strips of 32 rows in bank 1 of the sheet ---------------------------------------------

struct SheetRect {
  int32_t x, y, w, h;
};
// A look's pictures, from the sprite looks (every strip's places come from the sheet registry).
inline SheetRect rect_of(const LookRect& r) { return {r.sheet_x, r.sheet_y, r.width, r.height}; }
inline bool alien_frame_rect(uint8_t look, int frame, SheetRect& out) {
  LookRect r;
  if (!szorbix::alien_frame_rect(int(look), frame, 0, 0, r)) return false;
  out = rect_of(r);
  return true;
}
inline SheetRect bolt_rect(int look) {
  LookRect r{};
  look_bolt_rect(look, r);
  return rect_of(r);
}
inline SheetRect beast_rect(int look, int frame) {
  LookRect r{};
  look_beast_rect(look, frame, r);
  return rect_of(r);
}

// Explosion frames (row 0 plain, row 1 smart bomb); the hit frames are the first 18.
constexpr SheetRect frame_of(const sheet::SheetRect& r) { return {r.x, r.sheet_y(), r.w, r.h}; }
constexpr SheetRect kExplosionFrames[2][9] = {
    {frame_of(sheet::kEnemyBoomPlain0), frame_of(sheet::kEnemyBoomPlain1), frame_of(sheet::kEnemyBoomPlain2),
     frame_of(sheet::kEnemyBoomPlain3), frame_of(sheet::kEnemyBoomPlain4), frame_of(sheet::kEnemyBoomPlain5),
     frame_of(sheet::kEnemyBoomPlain6), frame_of(sheet::kEnemyBoomPlain7), frame_of(sheet::kEnemyBoomPlain8)},
    {frame_of(sheet::kEnemyBoomBomb0), frame_of(sheet::kEnemyBoomBomb1), frame_of(sheet::kEnemyBoomBomb2),
     frame_of(sheet::kEnemyBoomBomb3), frame_of(sheet::kEnemyBoomBomb4), frame_of(sheet::kEnemyBoomBomb5),
     frame_of(sheet::kEnemyBoomBomb6), frame_of(sheet::kEnemyBoomBomb7), frame_of(sheet::kEnemyBoomBomb8)},
};
constexpr SheetRect kBombFrame = frame_of(sheet::kEnemyBombHeavy);

// The playfield's visible band for the clipped blits.
constexpr int kClipLeft = 16;
constexpr int kClipRight = 304;
constexpr int kPlayfieldHeight = 272;

inline bool on_playfield(int x, int y, int w, int h) { return enemy_on_playfield(x, y, w, h); }
inline void draw_frame(const SheetRect& r, int x, int y, bool silhouette) {
  enemy_draw_frame(r.x, r.y, r.w, r.h, x, y, silhouette);
}

inline HitBox box_of(const SheetRect& r, int x, int y) { return HitBox{r.x, r.y, x, y, (r.w + 15) & ~15, r.h, r.w}; }

// A variant without a look of its own is drawn (and tested) in variant 0's, so no alien is invisible.
inline uint8_t variant_look(const Formation& f, uint8_t variant) {
  const uint8_t look = f.looks[std::min<uint8_t>(variant, 2)];
  return look < 50 ? look : f.looks[0];
}

inline bool shot_frame(const Formation& f, const EnemyShot& s, SheetRect& out) {
  switch (s.kind) {
    case SHOT_HEAVY_BOMB:
      out = kBombFrame;
      return true;
    case SHOT_BEAST_BOLT:
      if (f.looks[0] >= 50) return false;
      out = bolt_rect(f.looks[0]);
      return true;
    default:
      return alien_frame_rect(variant_look(f, s.shot_class), 19, out);
  }
}

}  // namespace formation_data
}  // namespace szorbix
