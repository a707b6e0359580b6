#include "title_pages.h"

#include "blitter_text.h"
#include "drops.h"
#include "front_text.h"
#include "house_settings.h"
#include "prefs.h"
#include "qvn.h"
#include "szorbix/sheet_registry.h"
#include "sprite_looks.h"
#include "title.h"
#include "title_menu.h"
#include "video_mode.h"

namespace szorbix {
namespace {

// Text pages: a heading and rows, each (x, y in PAL, y in NTSC, colour set, text).
struct PageText {
  int32_t page;
  const TitleTextRow* rows;
  int count;
};

constexpr TitleTextRow kInstructionRows[] = {
    {16, 40, 34, 0, "      I N S T R U C T I O N S       "},
    {24, 64, 54, 1, "GUIDE YOUR SHIP THROUGH WAVES OF "},
    {24, 76, 64, 1, "ALIEN ATTACKERS. SHOOT AND DESTROY "},
    {24, 88, 74, 1, "ALL ENEMIES, LOOK OUT FOR KAMIKAZE "},
    {24, 100, 84, 1, "ATTACKERS AND METEOR STORMS."},
    {24, 124, 104, 1, "GET EXTRA WEAPONS FOR A BETTER SHIP"},
    {24, 136, 114, 1, "AND A HIGHER SCORE."},
    {24, 160, 134, 1, "LOOK OUT FOR ENEMY SECRETS."},
    {24, 184, 154, 3, "HAVE FUN !!!!! "},
};

constexpr TitleTextRow kBonusRows[] = {
    {16, 18, 18, 0, "B O N U S E S  A N D  W E A P O N S"},
    {16, 36, 32, 1, "                 EXTRA LIFE"},
    {16, 50, 44, 1, "                 EXTRA BULLET"},
    {16, 64, 56, 1, "                 EXTRA SPEED"},
    {16, 78, 68, 1, "                 SHIELD"},
    {16, 92, 80, 1, "                 WEAPONS"},
    {16, 106, 92, 1, "                 ALIEN SCOPE"},
    {16, 120, 104, 1, "                 SMART BOMB"},
    {16, 134, 116, 1, "                 MULTIPLY SCORE"},
    {16, 148, 128, 1, "                 WARP FORWARD"},
    {16, 162, 140, 1, "                 METEOR STORM"},
    {16, 176, 152, 1, "                 RANDOM BONUS"},
    {16, 190, 164, 1, "                 DECREASE STRENGTH"},
    {16, 204, 176, 1, "                 EXTRA BONUS TIME"},
    {16, 218, 188, 1, "                 NEW RANK"},
};

constexpr TitleTextRow kCoinRows[] = {
    {16, 18, 18, 0, "  THE COINS HAVE THESE VALUES.."},
    {16, 40, 34, 1, "                 10 CREDITS"},
    {16, 58, 48, 1, "                 50 CREDITS"},
    {16, 76, 62, 1, "                100 CREDITS"},
    {16, 96, 78, 1, "  THERE MAY BE OTHER COINS TOO...."},
    {16, 122, 98, 0, "THE RANK MARKS HAVE THIS MEANING..."},
    {16, 142, 114, 1, "                 ADMIRAL"},
    {16, 158, 128, 1, "                 CAPTAIN"},
    {16, 174, 142, 1, "                 COMMANDER"},
    {16, 190, 156, 1, "                 LIEUTENANT"},
    {16, 206, 170, 1, "                 ENSIGN"},
};

constexpr TitleTextRow kCreditRows[] = {
    {16, 18, 18, 0, "           C R E D I T S"},
    {24, 48, 40, 3, "GAME DESIGN AND CODE"},
    {24, 60, 50, 1, "  THE SORVAN ZORBIX TEAM"},
    {24, 84, 70, 3, "GRAPHICS AND SOUND"},
    {24, 96, 80, 1, "  THE SORVAN ZORBIX TEAM"},
    {24, 120, 100, 3, "THANKS TO"},
    {24, 132, 110, 1, "  EVERY PLAYER OF THE HALL OF FAME"},
    {24, 144, 120, 1, "  AND ORVALD"},
};

// The VERSION page: the title line, then what the game is and who and what made it, down to the player's
// own figures, so the page reads as a whole for the 30 seconds it shows.
constexpr TitleTextRow kVersionRows[] = {
    {16, 40, 34, 3, "    SORVAN ZORBIX  2026  V1.0"},
    {16, 64, 54, 1, "  A SHOOT-EM-UP FOR ONE OR TWO"},
    {16, 76, 63, 1, "  PLAYERS ON THE QUARN CONSOLE"},
    {24, 102, 83, 3, "GAME DESIGN, CODE AND ART"},
    {24, 114, 92, 1, "  THE SORVAN ZORBIX TEAM"},
    {24, 134, 108, 3, "MUSIC AND SOUND"},
    {24, 146, 117, 1, "  EIGHT TRACKER SONGS, TWO JINGLES"},
    {24, 166, 133, 3, "VOICES"},
    {24, 178, 142, 1, "  FEMALE, MALE AND BRANN"},
    {16, 206, 166, 0, "      THANK YOU FOR PLAYING!"},
    {16, 236, 196, 0, "GAMES PLAYED "},
    {160, 236, 196, 0, "TIME "},
};

// Text-page sprites: a drop kind's capsule picture (kind >= 0) or a fixed sheet rectangle, at x and the
// y of its text row in PAL and in NTSC.
struct PageSprite {
  int16_t kind;
  int16_t sx, sy, w, h;
  int16_t x, y_pal, y_ntsc;
};

// Capsules stand in 16-pixel columns counted leftwards from x 128, so the nearest ends clear of the text
// at x 152; the 11-row picture is centred on the 6-row text.
constexpr PageSprite capsule(int16_t kind, int column, const TitleTextRow& row) {
  return {kind, 0, 0, 0, 0, int16_t(128 - 16 * column), int16_t(row.y_pal - 3), int16_t(row.y_ntsc - 3)};
}

// Pickups beside their names: the capsules a player meets on the board that do what the row says.
constexpr PageSprite kBonusSprites[] = {
    capsule(27, 0, kBonusRows[1]),                                    // EXTRA LIFE
    capsule(9, 0, kBonusRows[2]),                                     // EXTRA BULLET
    capsule(10, 0, kBonusRows[3]),                                    // EXTRA SPEED
    capsule(11, 0, kBonusRows[4]),                                    // SHIELD
    capsule(12, 6, kBonusRows[5]),  capsule(13, 5, kBonusRows[5]),   // WEAPONS: single, double,
    capsule(14, 4, kBonusRows[5]),  capsule(17, 3, kBonusRows[5]),   // triple, quadruple
    capsule(22, 2, kBonusRows[5]),  capsule(23, 1, kBonusRows[5]),   // and the three weapon parts
    capsule(24, 0, kBonusRows[5]),
    capsule(16, 0, kBonusRows[6]),                                    // ALIEN SCOPE
    capsule(26, 1, kBonusRows[7]),  capsule(19, 0, kBonusRows[7]),   // SMART BOMB: gems, coins
    capsule(7, 1, kBonusRows[8]),   capsule(8, 0, kBonusRows[8]),    // MULTIPLY SCORE: two, five
    capsule(15, 0, kBonusRows[9]),                                    // WARP FORWARD
    capsule(6, 0, kBonusRows[10]),                                    // METEOR STORM
    capsule(5, 0, kBonusRows[11]),                                    // RANDOM BONUS
    capsule(25, 0, kBonusRows[12]),                                   // DECREASE STRENGTH
    capsule(28, 0, kBonusRows[13]),                                   // EXTRA BONUS TIME
    capsule(35, 5, kBonusRows[14]), capsule(36, 4, kBonusRows[14]),  // NEW RANK: the six markings
    capsule(37, 3, kBonusRows[14]), capsule(38, 2, kBonusRows[14]),
    capsule(39, 1, kBonusRows[14]), capsule(40, 0, kBonusRows[14]),
};

// A 9 x 9 coin frame centred on its value's row.
constexpr PageSprite coin(const sheet::SheetRect& r, const TitleTextRow& row) {
  return {-1, r.x, r.sheet_y(), r.w, r.h, 128, int16_t(row.y_pal - 2), int16_t(row.y_ntsc - 2)};
}

// A rank's insignia: one diamond per rank step, six columns apart, drawn only as wide as its diamonds so
// that they end at the same column beside the rank's name.
constexpr PageSprite insignia(int rank, const TitleTextRow& row) {
  const sheet::SheetRect& r = sheet::kRank[rank];
  return {-1, r.x, r.sheet_y(), int16_t(6 * rank + 5), r.h, int16_t(136 - 6 * rank), row.y_pal, row.y_ntsc};
}

// The coins as they fall (the broadest frame of each value's spin: drop.credit.29.5, 30.0, 31.0) and the
// rank insignia (rank.4 down to rank.0).
constexpr PageSprite kCoinSprites[] = {
    coin(sheet::kDropCredit29[5], kCoinRows[1]), coin(sheet::kDropCredit30[0], kCoinRows[2]),
    coin(sheet::kDropCredit31[0], kCoinRows[3]),
    insignia(4, kCoinRows[6]),    insignia(3, kCoinRows[7]),   insignia(2, kCoinRows[8]),
    insignia(1, kCoinRows[9]),    insignia(0, kCoinRows[10]),
};

struct PageSprites {
  int32_t page;
  const PageSprite* sprites;
  int count;
};

template <int N>
constexpr PageSprites page_sprites(int32_t page, const PageSprite (&sprites)[N]) {
  return {page, sprites, N};
}
const PageSprites kPageSprites[] = {page_sprites(16, kBonusSprites), page_sprites(20, kCoinSprites)};

template <int N>
constexpr PageText page_text(int32_t page, const TitleTextRow (&rows)[N]) {
  return {page, rows, N};
}
const PageText kPageTexts[] = {page_text(4, kVersionRows), page_text(8, kInstructionRows),
                               page_text(16, kBonusRows), page_text(20, kCoinRows), page_text(32, kCreditRows)};

void draw_rows(const TitleTextRow* rows, int count) {
  const bool ntsc = video_standard() != 0;
  for (int i = 0; i < count; ++i) front_draw_text(rows[i].x, ntsc ? rows[i].y_ntsc : rows[i].y_pal, rows[i].set, rows[i].text);
}

void draw_sprites(int32_t page) {
  TitleSprite sprites[kTitlePageSpritesMax];
  const int n = title_page_sprites(page, sprites, kTitlePageSpritesMax);
  for (int i = 0; i < n; ++i) {
    const TitleSprite& s = sprites[i];
    blit_words(s.sx, s.sy, s.x, s.y, s.w, s.h);
  }
}

void draw_version_page(const PrefsImage& prefs) {
  char games[6];
  format_number_left(games, 5, prefs_get_u32(prefs, 18));
  games[5] = 0;
  char clock[9];
  format_clock(prefs_get_u32(prefs, 22), clock);
  const int32_t y = by_standard(236, 196);
  front_draw_text(120, y, 3, games);
  front_draw_text(200, y, 3, clock);
  // Two of the game's aliens flank the title line, the first two stages' looks in their formation pose.
  constexpr int kFormationFrame = 16;
  const int32_t alien_y = by_standard(40, 34) - 5;
  alien_frame_blit(stage_look(1, 0), kFormationFrame, 24, alien_y);
  alien_frame_blit(stage_look(2, 0), kFormationFrame, 256, alien_y);
}

}  // namespace

int title_page_sprites(int32_t page, TitleSprite* out, int max) {
  const bool ntsc = video_standard() != 0;
  int n = 0;
  for (const PageSprites& p : kPageSprites) {
    if (p.page != page) continue;
    for (int i = 0; i < p.count && n < max; ++i) {
      const PageSprite& s = p.sprites[i];
      TitleSprite& o = out[n];
      o = {s.sx, s.sy, s.w, s.h, s.x, ntsc ? s.y_ntsc : s.y_pal};
      if (s.kind >= 0 && !drop_kind_rect(s.kind, o.sx, o.sy, o.w, o.h)) continue;
      ++n;
    }
  }
  return n;
}

// The text pages: their sprites, their rows and, on the version page, the player's own figures.
void title_page_draw(int32_t page, const PrefsImage& prefs) {
  draw_sprites(page);
  for (const PageText& p : kPageTexts) {
    if (p.page == page) draw_rows(p.rows, p.count);
  }
  if (page == 4) draw_version_page(prefs);
}

}  // namespace szorbix
