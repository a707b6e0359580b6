#include "title.h"

#include <cstdio>
#include <cstring>

#include "blitter_text.h"
#include "drops.h"
#include "front_text.h"
#include "game_state.h"
#include "hiscores.h"
#include "house_settings.h"
#include "music.h"
#include "palette_fade.h"
#include "player_input.h"
#include "prefs.h"
#include "qvn.h"
#include "szorbix/sheet_registry.h"
#include "sound.h"
#include "sprite_looks.h"
#include "title_menu.h"
#include "title_picture_palette.h"
#include "vector_shapes.h"
#include "video_mode.h"

namespace szorbix {
namespace {

constexpr int32_t kInputDelay = 30;
constexpr int kMarkerLine = kMenuPressFireLine;

// Amiga raw key codes the title answers to.
enum AmigaKey : int32_t {
  kKeyI = 23,
  kKeyJ = 38,
  kKeyA = 32,
  kKeyH = 37,
  kKeyC = 51,
  kKeyB = 53,
  kKeyM = 55,
  kKeyN = 54,
  kKeyY = 21,
  kKeySpace = 64,
  kKeyTab = 66,
  kKeyEscape = 69,
  kKeyF1 = 80,
  kKeyF3 = 82,
  kKeyF4 = 83,
  kKeyF5 = 84,
};

struct PageTime {
  int32_t code;
  int32_t ticks;
};
constexpr PageTime kPageTimes[] = {{0, 1000}, {4, 1500}, {8, 500},  {12, 1000}, {16, 750},
                                   {20, 750}, {24, 750}, {28, 750}, {32, 750}};

struct PageKey {
  int32_t key;
  int32_t page;
};
constexpr PageKey kPageKeys[] = {{kKeyI, 8}, {kKeyA, 4}, {kKeyH, 24}, {kKeyC, 32}, {kKeyB, 16}, {kKeyM, 28}};

// Input delay after a hotkey, by the code it gave (4 to 10); 3 otherwise.
constexpr int32_t kDelayByCode[] = {40, 30, 30, 30, 3, 3, 30};

int32_t page_time(int32_t code) {
  for (const PageTime& p : kPageTimes) {
    if (p.code == code) return p.ticks;
  }
  return 1000;
}

int32_t page_of(int32_t code) { return code >= 4 && code <= 32 && code % 4 == 0 ? code : 0; }

int32_t pack(int32_t code, int32_t arg) { return code | (arg << 16); }

bool preservation() { return !edition_not_preservation(house_get(kHouseEdition)); }

void set_marks(char marks[3], int chosen) {
  for (int i = 0; i < 3; ++i) marks[i] = i == chosen ? '/' : ' ';
}

void blank_markers(TitleController& title) { std::memset(title.markers, ' ', sizeof title.markers); }

// Title picture colours: the picture's own pens, then these over them.
struct PaletteOverride {
  uint8_t index, r, g, b;
};
constexpr PaletteOverride kTitleColours[] = {
    {13, 92, 92, 121},  {14, 144, 144, 176}, {15, 208, 208, 240}, {59, 65, 65, 95},    {60, 119, 119, 153},
    {61, 170, 170, 212}, {62, 232, 232, 255}, {63, 255, 255, 255}, {72, 85, 2, 48},     {75, 84, 17, 51},
    {95, 102, 0, 0},    {113, 153, 34, 68},  {114, 150, 52, 70},  {124, 170, 17, 0},   {160, 170, 17, 17},
};

void install_title_palette(TitleController& title) {
  if (title.title_palette) return;
  qvn_palette_save(title.saved_palette);
  for (const title_picture::Pen& p : title_picture::kPens) qvn_palette_set(p.index, p.rgb.r, p.rgb.g, p.rgb.b);
  for (const PaletteOverride& o : kTitleColours) qvn_palette_set(o.index, o.r, o.g, o.b);
  title.title_palette = 1;
}

void take_down_title_palette(TitleController& title) {
  if (!title.title_palette) return;
  qvn_palette_restore(title.saved_palette);
  title.title_palette = 0;
}

// The ECS title's intro: entries 240..255 step through three colour sets.
Rgb intro_target(int step, int entry) {
  const int i = entry - 240;
  if (i == 0) return {0, 0, 0};
  if (i == 1) return {255, 255, 255};
  if (i == 2) return {170, 170, 170};
  if (i <= 7) {
    constexpr Rgb kReds[5] = {{255, 204, 204}, {238, 153, 153}, {238, 102, 102}, {221, 51, 51}, {153, 0, 0}};
    return step == 0 ? Rgb{255, 255, 255} : kReds[i - 3];
  }
  constexpr Rgb kBlues[8] = {{0, 221, 255}, {0, 153, 238}, {0, 102, 204}, {0, 85, 187},
                             {0, 51, 153},  {0, 34, 136},  {0, 17, 102},  {0, 0, 85}};
  return step < 2 ? Rgb{0, 0, 0} : kBlues[i - 8];
}

void intro_palette_step(TitleController& title) {
  if (title.intro_step >= 3) return;
  if (--title.intro_countdown > 0) return;
  bool changed = false;
  for (int e = 240; e < 256; ++e) changed |= fade_entry_step(e, intro_target(title.intro_step, e), 17);
  if (!changed) ++title.intro_step;
  if (title.intro_step < 3) title.intro_countdown = title.intro_step + 1;
}

// The vector show: the four outlines of the title logo (shapes 0..3 of the shape table) flying toward the
// viewer one after another.
constexpr int32_t kShowStartDepth = 1500;

void show_start_shape(VectorShow& show) {
  show.depth = kShowStartDepth;
  title_drift_start(show.drift, show.counter);
}

void show_start(VectorShow& show, int32_t attract_counter) {
  show = VectorShow{};
  show.counter = uint32_t(attract_counter) * 3u;
  show_start_shape(show);
}

void show_step(VectorShow& show) {
  if (show.ended) return;
  show.depth -= 8;
  colour_drift_step(show.drift);
  if (show.depth < 11) {
    if (show.shape == 3) {
      show.ended = 1;
    } else {
      ++show.shape;
      show_start_shape(show);
    }
  }
}

void show_draw(const VectorShow& show) {
  if (show.ended || show.depth < 1) return;
  draw_shape_outline(ShapeScale{show.shape, show.depth}, vector_pen(colour_drift_rgb(show.drift)));
}

bool any_input(const InputFrame& f) {
  return f.p1_dx != 0 || f.p1_dy != 0 || f.start_pressed || f.p1_fire_held || f.quit_pressed;
}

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
    {24, 102, 83, 3, "GAME DESIGN  CODE AND ART"},
    {24, 114, 92, 1, "  THE SORVAN ZORBIX TEAM"},
    {24, 134, 108, 3, "MUSIC AND SOUND"},
    {24, 146, 117, 1, "  EIGHT TRACKER SONGS  TWO JINGLES"},
    {24, 166, 133, 3, "VOICES"},
    {24, 178, 142, 1, "  FEMALE  MALE AND BRANN"},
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

void draw_picture(const TitleController&) {
  if (title_style() != 0) {
    const sheet::SheetRect& ecs = sheet::kTitleEcs;
    qvn_blit(ecs.x, ecs.sheet_y(), 0, 77 - geometry_top(), ecs.w, ecs.h);
    return;
  }
  const sheet::SheetRect& p = sheet::kTitlePicture;
  if (wide_screen()) {
    qvn_blit(sheet::kTitleWide.x, sheet::kTitleWide.sheet_y(), -kBoardLeft, 0, kWideWidth, sheet::kTitleWide.h);
  } else if (video_standard() == 0) {
    qvn_blit(p.x, p.sheet_y(), 0, 0, p.w, p.h);
  } else {
    // The shorter NTSC screen: the middle of the picture, its edge rows mirrored above and below.
    qvn_blit(p.x, p.sheet_y() - 1, 0, 5, p.w, 220);
    for (int r = 0; r < 5; ++r) {
      qvn_blit(p.x, p.sheet_y() + 4 - r, 0, r, p.w, 1);
      qvn_blit(p.x, p.sheet_y() + 217 - r, 0, 225 + r, p.w, 1);
    }
  }
}

void draw_quit_prompt(const TitleController& title) {
  const int32_t y_top = by_standard(120, 100);
  const int32_t y_bottom = by_standard(152, 132);
  const int32_t y_text = by_standard(136, 116);
  for (int i = 0; i < 29; ++i) {
    draw_twinkle(title.twinkles[i], 48 + 8 * i, y_top);
    draw_twinkle(title.twinkles[29 + i], 48 + 8 * i, y_bottom);
  }
  front_draw_text(48, y_text, 3, "QUIT GAME...      ");
  front_draw_text(192, y_text, 0, "Y");
  front_draw_text(200, y_text, 1, "ES  OR  ");
  front_draw_text(264, y_text, 0, "N");
  front_draw_text(272, y_text, 1, "O");
}

void draw_menu_marks(const TitleController& title) {
  MenuStatus status{};
  status.ntsc = video_standard() != 0;
  status.title_style = title_style_setting();
  status.voice_pack = house_get(kHouseVoicePack);
  const int edition = house_get(kHouseEdition);
  char song[kSongChoiceLabelSize] = {};
  if (edition_not_preservation(edition) && song_choice_enabled()) {
    song_choice_label(song);
    status.song_label = song;
  }
  if (!edition_not_preservation(edition)) {
    status.sound_status = effect_channel_mask() == 0xF ? "E" : "M";
  } else if (extended_sound_modes() && edition_is_enhanced(edition)) {
    status.sound_status = sound_mode_long_label(sound_mode_shown());
  } else {
    status.sound_status = sound_mode_short_label(sound_mode_shown());
  }
  status.music_volume = music_volume();
  status.effect_channels = effect_channel_mask();
  draw_game_control_page(status);
  char mark[2] = {0, 0};
  for (int line = 0; line < kMenuLines; ++line) {
    if (title.markers[line] == ' ') continue;
    mark[0] = title.markers[line];
    front_draw_text(16, menu_line_y(line), 3, mark);
  }
  constexpr int32_t kPlayersX[3] = {272, 272, 280};
  for (int i = 0; i < 3; ++i) {
    mark[0] = title.players_marks[i];
    front_draw_text(kPlayersX[i], menu_line_y(8 + i), 3, mark);
    mark[0] = title.difficulty_marks[i];
    front_draw_text(232, menu_line_y(11 + i), 3, mark);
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

void title_init(TitleController& title, int32_t difficulty, int32_t players) {
  title_restart(title, difficulty, players);
}

void title_restart(TitleController& title, int32_t difficulty, int32_t players) {
  const uint8_t installed = title.title_palette;
  uint8_t saved[1024];
  std::memcpy(saved, title.saved_palette, sizeof saved);
  title = TitleController{};
  title.title_palette = installed;
  std::memcpy(title.saved_palette, saved, sizeof saved);
  blank_markers(title);
  set_marks(title.difficulty_marks, difficulty);
  set_marks(title.players_marks, players);
  title.cursor_line = kMarkerLine;
  title.intro_step = 3;
  set_title_page(title, 0);
  title.input_delay = kInputDelay;
}

void title_setup(TitleController& title, int32_t difficulty, int32_t players_mode) {
  const int edition = house_get(kHouseEdition);
  menu_find_labels(edition_not_preservation(edition), edition_is_enhanced(edition));
  title_init(title, difficulty, players_mode);
  title.enhanced_dialog = edition_is_enhanced(edition) ? 1 : 0;
}

void title_reset(TitleController& title) {
  take_down_title_palette(title);
  title.quit_prompt = 0;
  title.idle = 0;
}

void set_title_page(TitleController& title, int32_t code) {
  const int32_t page = code == kPageVectorShow ? code : page_of(code);
  if (title.page == kPageGameControl && page != kPageGameControl) title.markers[kMarkerLine] = ' ';
  title.page_held = 0;
  title.page = page;
  title.page_time = page_time(page);
  if (page != 0) {
    take_down_title_palette(title);
    restore_base_palette();
    return;
  }
  if (title_style() == 0) {
    install_title_palette(title);
  } else {
    take_down_title_palette(title);
    for (int e = 240; e < 256; ++e) qvn_palette_set(uint32_t(e), 0, 0, 0);
    title.intro_step = 0;
    title.intro_countdown = 1;
  }
}

void title_show_page(TitleController& title, int32_t code) { set_title_page(title, code); }

void title_next_page(TitleController& title) {
  title.input_delay = kInputDelay;
  if (title.page_held) {
    set_title_page(title, 0);
    return;
  }
  if (title.page == 32) {
    set_title_page(title, kPageVectorShow);
    title.page_held = 1;
    show_start(title.show, title.attract_counter);
    ++title.attract_counter;
    return;
  }
  const int32_t page = page_of(title.page);
  set_title_page(title, page == 0 ? 4 : page + 4);
}

int32_t title_hotkey(TitleController& title, int32_t code) {
  int32_t result = kTitleNothing;
  bool control_page = true;
  if (code >= 1 && code <= 3) {
    set_marks(title.difficulty_marks, code - 1);
    result = pack(kTitleCodeDifficulty, code - 1);
  } else if (code >= kKeyF1 && code <= kKeyF3) {
    set_marks(title.players_marks, code - kKeyF1);
    result = pack(kTitleCodePlayers, code - kKeyF1);
  } else if (code == kKeyJ) {
    if (!preservation()) result = kTitleCodeStyle;
  } else if (code == kKeyF5) {
    if (!preservation()) result = kTitleCodeSong;
  } else if (code == kKeyF4) {
    if (enhanced_menu_active()) result = kTitleCodeVoicePack;
  } else if (code == kKeyTab) {
    result = kTitleCodeVideo;
  } else if (code == kKeySpace) {
    result = kTitleCodeStart;
    control_page = false;
  } else if (code == kKeyEscape) {
    control_page = false;
    if (qvn_sys_is_web()) {
      result = kTitleCodeQuit;
    } else {
      title.quit_prompt = 1;
      quit_confirm_open(title.quit_confirm);
      title.idle = 1;
      title.page_held = 0;
      take_down_title_palette(title);
    }
  } else {
    for (const PageKey& k : kPageKeys) {
      if (k.key != code) continue;
      set_title_page(title, k.page);
      title.page_held = 1;
      title.held_key = code;
      control_page = false;
    }
  }
  if (control_page) set_title_page(title, kPageGameControl);
  const int32_t c = result & 0xFFFF;
  title.input_delay = c >= 4 && c <= 10 ? kDelayByCode[c - 4] : 3;
  return result;
}

void title_move_cursor(TitleController& title, int direction) {
  title.cursor_shown = 1;
  blank_markers(title);
  title.cursor_line = uint8_t(menu_cursor_step(title.cursor_line, direction));
  title.markers[title.cursor_line] = '/';
  set_title_page(title, kPageGameControl);
  title.input_delay = by_standard(6, 7) + 2;
}

int32_t title_fire_line(TitleController& title) {
  const int line = title.cursor_line;
  if (menu_line_is_control_options(line)) return kTitleCodeControls;
  if (menu_row_is_boot_options(line)) return kTitleCodeOptions;
  if (menu_line_is_voice_pack(line)) {
    const bool on = enhanced_menu_active();
    title.input_delay = on ? 30 : 3;
    return on ? kTitleCodeVoicePack : kTitleNothing;
  }
  if (line == kMenuSoundLine) {
    set_title_page(title, kPageGameControl);
    title.input_delay = 30;
    return kTitleCodeSoundMode;
  }
  return title_hotkey(title, menu_line_key(line));
}

int32_t title_menu_update(TitleController& title, const InputFrame& frame) {
  if (title.quit_prompt) {
    const int32_t answer = title.enhanced_dialog ? quit_confirm_step(title.quit_confirm, frame) : kQuitUndecided;
    const bool stay = title.enhanced_dialog ? answer == kQuitStay : frame.p1_dx > 0 || frame.answer_key == kKeyN;
    const bool leave = title.enhanced_dialog ? answer == kQuitLeave : frame.p1_dx < 0 || frame.answer_key == kKeyY;
    if (!stay && !leave) return kTitleNothing;
    title.quit_prompt = 0;
    title.idle = 0;
    blank_markers(title);
    title.cursor_line = kMarkerLine;
    title.cursor_shown = 0;
    set_title_page(title, 0);
    title.input_delay = kInputDelay;
    return leave ? kTitleCodeQuit : kTitleNothing;
  }
  intro_palette_step(title);
  if (title.input_frozen) return kTitleNothing;
  if (frame.bench_key != 0) return title_hotkey(title, frame.bench_key);
  --title.page_time;

  if (title.page == kPageVectorShow) {
    show_step(title.show);
    if (title.show.ended || any_input(frame)) title_next_page(title);
    return kTitleNothing;
  }
  if (title.page_held) {
    const bool release = frame.p1_dx != 0 || frame.p1_dy != 0 || frame.start_pressed || frame.p1_fire_held ||
                         frame.quit_pressed || frame.attract_hotkey != title.held_key;
    if (release) title_next_page(title);
    return kTitleNothing;
  }
  if (title.input_delay > 0) {
    --title.input_delay;
    return kTitleNothing;
  }
  const bool start = frame.start_pressed || frame.p1_fire_held;
  if (frame.p1_dx != 0 && (frame.attract_hotkey == 0 || frame.attract_hotkey == kKeyA || frame.attract_hotkey == kKeyJ)) {
    title_next_page(title);
  } else if (frame.p1_dy != 0) {
    title_move_cursor(title, frame.p1_dy < 0 ? -1 : 1);
  } else if (start) {
    if (!title.cursor_shown) return kTitleCodeStart;
    return title_fire_line(title);
  } else if (frame.quit_pressed) {
    return title_hotkey(title, kKeyEscape);
  } else if (frame.video_switch_pressed) {
    set_title_page(title, kPageGameControl);
    title.input_delay = 40;
    return kTitleCodeVideo;
  } else if (frame.attract_hotkey != 0) {
    return title_hotkey(title, frame.attract_hotkey);
  } else if (title.page_time <= 0) {
    title_next_page(title);
  }
  return kTitleNothing;
}

int32_t title_menu_step(TitleController& title, GameState&, const InputFrame& input) {
  return title_menu_update(title, input);
}

void title_set_input_frozen(TitleController& title, bool frozen) { title.input_frozen = frozen ? 1 : 0; }
bool title_quit_prompt_shown(const TitleController& title) { return title.quit_prompt != 0; }
bool title_shows_prompt(const TitleController& title) { return title_quit_prompt_shown(title); }
void title_set_enhanced_prompt(TitleController& title, bool on) { title.enhanced_dialog = on ? 1 : 0; }
int32_t title_page_shown(const TitleController& title) { return title.page; }
bool title_page_is_picture(const TitleController& title) { return title.page == 0 && !title.quit_prompt; }
bool title_draws_background(const TitleController& title) {
  return title_page_is_picture(title) && title_style() == 0;
}

void title_twinkle_step(TitleController& title, uint32_t& random_counter) {
  for (uint8_t& t : title.twinkles) t = uint8_t(lowbias32(random_counter++) % 5u);
}

void title_idle_step(TitleController& title, uint32_t& random_counter) {
  title_twinkle_step(title, random_counter);
  if (!title.enhanced_dialog) return;
  HashRandomState random{random_counter, 0};
  quit_confirm_glyphs(title.quit_confirm, random);
  random_counter = random.counter;
}

void draw_title_screen(TitleController& title, const HiscoreTables& hiscores, const PrefsImage& prefs,
                       int32_t difficulty) {
  if (title.quit_prompt && title.enhanced_dialog) {
    quit_confirm_draw(title.quit_confirm, title.twinkles);
  } else if (title.quit_prompt) {
    draw_quit_prompt(title);
  } else if (title.page == kPageVectorShow) {
    show_draw(title.show);
  } else if (title.page == 0) {
    draw_picture(title);
  } else if (title.page == kPageGameControl) {
    draw_menu_marks(title);
  } else if (title.page == kPageHallOfFame) {
    draw_hall_of_fame(hiscores, difficulty >= 0 && difficulty <= 2 ? difficulty : 0, video_standard() != 0);
  } else if (title.page == kPageStormHall) {
    draw_hall_of_fame(hiscores, kHiscoreStormTable, video_standard() != 0);
  } else {
    draw_sprites(title.page);
    for (const PageText& p : kPageTexts) {
      if (p.page == title.page) draw_rows(p.rows, p.count);
    }
    if (title.page == 4) draw_version_page(prefs);
  }
  const int32_t y = by_standard(258, 210);
  if (entry_active_now(hiscores)) {
    char prompt[28];
    entry_prompt(hiscores, prompt);
    front_draw_text(24, y, 0, prompt);
  } else {
    front_draw_text(24, y, 2, " P R E S S  F I R E  T O  P L A Y ");
  }
}

void title_draw(TitleController& title, GameState& game) {
  draw_title_screen(title, game.hiscores, game.prefs, game.difficulty);
}

}  // namespace szorbix
