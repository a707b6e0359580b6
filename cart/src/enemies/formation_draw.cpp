/*
 * Draws the formation inside the playfield band. Every blit goes through enemy_draw_frame, which
 * narrows the current clip to the band, draws the frame masked or as a silhouette, and then
 * restores the saved draw state. formation_draw paints slots, then beasts, then the bonus popup,
 * then shots, so each later layer covers the earlier ones.
 */
#include <algorithm>

#include "formation.h"
#include "formation_looks.h"
#include "qvn.h"
#include "szorbix/sheet_registry.h"

namespace szorbix {

using namespace formation_data;

// ---- Drawing ---------------------------------------------------------------------------------------

bool enemy_on_playfield(int x, int y, int w, int h) {
  // Rectangle overlap test: x 10 with width 8 still passes, because 18 is greater than kClipLeft
  // 16.
  return x + w > kClipLeft && x < kClipRight && y + h > 0 && y < kPlayfieldHeight;
}

void enemy_draw_frame(int sheet_x, int sheet_y, int w, int h, int x, int y, bool silhouette) {
  if (!enemy_on_playfield(x, y, w, h)) return;
  // The band is in board columns; the clip is on the screen, where the board sits at the draw origin.
  const DrawState saved = qvn_draw_state;
  // The band is turned into origin-relative coordinates; e.g. origin_x 16 puts the band's left
  // edge at 0 and its right edge at 287, and an existing tighter clip wins.
  qvn_draw_state.clip_left = std::max(saved.clip_left, kClipLeft - saved.origin_x);
  qvn_draw_state.clip_right = std::min(saved.clip_right, kClipRight - 1 - saved.origin_x);
  qvn_draw_state.clip_bottom = std::min(saved.clip_bottom, kPlayfieldHeight - 1 - saved.origin_y);
  if (silhouette) {
    qvn_blit_silhouette(sheet_x, sheet_y, x, y, w, h, 63);
  } else {
    qvn_blit_masked(sheet_x, sheet_y, x, y, w, h);
  }
  // The whole draw state is put back, so later drawing keeps its own clip.
  qvn_draw_state = saved;
}


void formation_draw(const Formation& f) {
  for (const FormationSlot& s : f.slots) {
    if (s.animated.animated) {
      // The frame is clamped to 8, the last of the nine, and the kind's low bit picks the plain or
      // the smart-bomb row.
      if (s.animated.visible) draw_frame(kExplosionFrames[s.animated.kind & 1][std::min<int>(s.animated.frame, 8)], s.x, s.y, false);
      continue;
    }
    // Placed aliens are still waiting above the field, and draw_mode 0 hides a slot.
    if (s.state == ALIEN_EMPTY || s.state == ALIEN_PLACED || s.draw_mode == 0) continue;
    SheetRect r{};
    if (s.draw_mode == 3) {
      // Mode 3 cycles the nine explosion frames on the hit countdown; mode 2 draws the alien as a
      // silhouette.
      draw_frame(kExplosionFrames[s.hit_frame_set & 1][s.hit_countdown % 9], s.x, s.y, false);
    } else if (alien_frame_rect(variant_look(f, s.variant), s.drawn_frame, r)) {
      draw_frame(r, s.x, s.y, s.draw_mode == 2);
    }
  }
  // Beasts use look 0's strip, so none are drawn without one.
  if (f.looks[0] < 50) {
    for (const FormationBeast& b : f.beasts) {
      if (b.live && b.explosion.animated && b.explosion.visible) {
        draw_frame(kExplosionFrames[b.explosion.kind & 1][std::min<int>(b.explosion.frame, 8)], b.x, b.y, false);
        continue;
      }
      if (!b.live || !b.drawn) continue;
      draw_frame(beast_rect(f.looks[0], b.frame), b.x, b.y, b.flashing);
    }
  }
  const BonusPopup& p = f.bonus_popup;
  if (p.active && p.visible) {
    static constexpr const sheet::SheetRect* kPopups[6] = {sheet::kPopup0, sheet::kPopup1, sheet::kPopup2,
                                                           sheet::kPopup3, sheet::kPopup4, sheet::kPopup5};
    // Index and frame are capped at 5 and 4 to stay inside the popup tables.
    draw_frame(frame_of(kPopups[std::min<int>(p.index, 5)][std::min<int>(p.frame, 4)]), p.x, p.y, false);
  }
  for (const EnemyShot& s : f.shots) {
    SheetRect r{};
    if (s.state && shot_frame(f, s, r)) draw_frame(r, s.x, s.y, false);
  }
}

}  // namespace szorbix
