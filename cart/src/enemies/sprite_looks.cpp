#include "sprite_looks.h"

#include <array>

#include "blitter_text.h"
#include "qvn.h"
#include "szorbix/sheet_registry.h"
#include "video_mode.h"

namespace szorbix {
namespace {

constexpr int8_t kLookMap[kLookCount] = {0,  1,  2,  3,  5,  6,  7,  8,  11, 12, 16, 15, 9,  10, 13, 14, 17,
                                         18, 19, 20, 21, 22, 23, 24, 25, 4,  27, 28, 29, 30, 31, 32, 33, 34,
                                         35, 37, 36, 38, 39, 42, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49};

// Look indexes whose strips hold other art: the meteor storm's rocks (strips 4 and 24) and the guardian's
// halves (strips 17, 25, 41 and 49). Only the guardian boards (every 25th stage) field the guardian's.
constexpr bool look_holds_other_art(int n) {
  return n == 16 || n == 23 || n == 24 || n == 25 || n == 41 || n == 49;
}

// Which looks each stage fields, per formation variant. Early stages keep to one look; the other
// variants join as the stages rise, and the table cycles every 50 looks. Away from the guardian boards a
// look whose strip holds other art gives way to the next one.
constexpr std::array<std::array<uint16_t, 3>, kStageCount> build_stage_looks() {
  std::array<std::array<uint16_t, 3>, kStageCount> t{};
  for (int s = 1; s <= kStageCount; ++s) {
    const bool guardian_board = s % 25 == 0;
    auto alien_look = [&](int n) {
      while (!guardian_board && look_holds_other_art(n)) n = (n + 1) % kLookCount;
      return static_cast<uint16_t>(n);
    };
    t[s - 1][0] = alien_look((s - 1) % kLookCount);
    t[s - 1][1] = s < 4 ? kNoLook : alien_look((s + 16) % kLookCount);
    t[s - 1][2] = s < 11 ? kNoLook : alien_look((s + 33) % kLookCount);
  }
  return t;
}
constexpr auto kStageLooks = build_stage_looks();

constexpr int32_t kStripRows = 32;
constexpr int32_t kStripColumnRows = 927;  // strip rows from here on lie in the right-hand column
constexpr int32_t kStripColumnShift = 320;
constexpr uint8_t kSilhouetteColour = 63;

// Strip 0 (look 0) lies at the top of bank 1, so its registry rectangles give every strip's frame places.
constexpr int32_t kBankOneTop = 1024 * sheet::kEnemyLook0Head0.bank;
static_assert(sheet::kEnemyLook0Head0.y == 0, "strip 0 starts the bank");
// The heading area: frame f of look n at (x + 16 f, y + 16 n); frame 3 of look 0 is its first picture.
constexpr int32_t kHeadingAreaX = sheet::kEnemyLook0Head3.x - 16 * 3;
constexpr int32_t kHeadingAreaY = sheet::kEnemyLook0Head3.y;
static_assert(sheet::kEnemyLook1Head3.y - sheet::kEnemyLook0Head3.y == 16, "one heading row per look");

struct AlienFrame {
  uint16_t x;
  uint8_t y;
  uint8_t width;
  uint8_t height;
};
constexpr AlienFrame frame_of(const sheet::SheetRect& r) {
  return {uint16_t(r.x), uint8_t(r.y), uint8_t(r.w), uint8_t(r.h)};
}
// Frames 3..15 come from the heading area; their rows here are unused.
constexpr AlienFrame kAlienFrameTable[kAlienFrames] = {
    frame_of(sheet::kEnemyLook0Head0),   frame_of(sheet::kEnemyLook0Head1),   frame_of(sheet::kEnemyLook0Head2),
    {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
    frame_of(sheet::kEnemyLook0Form0),   frame_of(sheet::kEnemyLook0Form1),   frame_of(sheet::kEnemyLook0Form2),
    frame_of(sheet::kEnemyLook0Bullet0), frame_of(sheet::kEnemyLook0Bullet1), frame_of(sheet::kEnemyLook0Boom0),
    frame_of(sheet::kEnemyLook0Boom1),   frame_of(sheet::kEnemyLook0Boom2),   frame_of(sheet::kEnemyLook0Boom3),
    frame_of(sheet::kEnemyLook0Boom4),   frame_of(sheet::kEnemyLook0Boom5),
};

bool heading_area_frame(int frame) { return frame >= 3 && frame <= 15; }

int32_t words(int32_t w) { return (w + 15) & ~15; }

template <typename Blit>
void blit_look_rect(const LookRect& r, Blit&& blit) {
  const bool inside = r.dest_x >= kBandLeft && r.dest_x + r.width - 1 <= kBandRight && r.dest_y >= 0 &&
                      r.dest_y + r.height <= geometry_bottom();
  if (inside) {
    blit(r.sheet_x, r.sheet_y, r.dest_x, r.dest_y, r.blit_width, r.height);
    return;
  }
  ClippedBlit c;
  if (clip_blit_rect(r.sheet_x, r.sheet_y, r.dest_x, r.dest_y, r.width, r.height, c)) {
    blit(c.sx, c.sy, c.dx, c.dy, c.w, c.h);
  }
}

void blit_masked(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) {
  qvn_blit_masked(sx, sy, dx, dy, w, h);
}

void blit_silhouette(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) {
  qvn_blit_silhouette(sx, sy, dx, dy, w, h, kSilhouetteColour);
}

}  // namespace

int look_of_set(int n) { return n >= 0 && n < kLookCount ? kLookMap[n] : -1; }

int stage_look(int stage, int variant) {
  if (variant < 0 || variant >= 3) return -1;
  if (stage < 1) stage = 1;
  if (stage > kStageCount) stage = (stage - 1) % kStageCount + 1;
  return look_of_set(kStageLooks[stage - 1][variant]);
}

bool look_frame_rect(int look, int32_t x, int32_t y, int32_t dest_x, int32_t dest_y, int32_t width,
                     int32_t height, LookRect& out) {
  if (look < 0 || look >= kLookCount || width < 1 || height < 1) return false;
  int32_t row = kStripRows * look + y;
  int32_t column = x;
  if (row >= kStripColumnRows) {
    row -= kStripColumnRows;
    column += kStripColumnShift;
  }
  out = {column, row + kBankOneTop, dest_x, dest_y, words(width), height, width};
  return true;
}

void look_blit(int look, int32_t x, int32_t y, int32_t dest_x, int32_t dest_y, int32_t width, int32_t height) {
  LookRect r;
  if (look_frame_rect(look, x, y, dest_x, dest_y, width, height, r)) blit_look_rect(r, blit_masked);
}

void look_blit_silhouette(int look, int32_t x, int32_t y, int32_t dest_x, int32_t dest_y, int32_t width,
                          int32_t height) {
  LookRect r;
  if (look_frame_rect(look, x, y, dest_x, dest_y, width, height, r)) blit_look_rect(r, blit_silhouette);
}

bool alien_frame_rect(int look, int frame, int32_t dest_x, int32_t dest_y, LookRect& out) {
  if (frame < 0 || frame >= kAlienFrames || look < 0 || look >= kLookCount) return false;
  if (heading_area_frame(frame)) {
    out = {kHeadingAreaX + 16 * frame, kBankOneTop + kHeadingAreaY + 16 * look, dest_x, dest_y, 16, 16, 16};
    return true;
  }
  const AlienFrame& f = kAlienFrameTable[frame];
  return look_frame_rect(look, f.x, f.y, dest_x, dest_y, f.width, f.height, out);
}

bool look_bolt_rect(int look, LookRect& out) {
  const sheet::SheetRect& b = sheet::kEnemyLook0Bolt;
  return look_frame_rect(look, b.x, b.y, 0, 0, b.w, b.h, out);
}

bool look_beast_rect(int look, int frame, LookRect& out) {
  static constexpr sheet::SheetRect kBeast[5] = {sheet::kEnemyLook0Beast0, sheet::kEnemyLook0Beast1,
                                                 sheet::kEnemyLook0Beast2, sheet::kEnemyLook0Beast3,
                                                 sheet::kEnemyLook0Beast4};
  const sheet::SheetRect& b = kBeast[((frame % 5) + 5) % 5];
  return look_frame_rect(look, b.x, b.y, 0, 0, b.w, b.h, out);
}

void alien_frame_blit(int look, int frame, int32_t dest_x, int32_t dest_y) {
  LookRect r;
  if (alien_frame_rect(look, frame, dest_x, dest_y, r)) blit_look_rect(r, blit_masked);
}

}  // namespace szorbix
