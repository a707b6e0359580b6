/*
 * Runs the meteor storm bonus stage, draws it, and handles the players' homing missiles.
 * meteor_storm_open saves the palette, loads one of three storm palettes and starts the clock.
 * Each meteor_storm_step then charges time, may spawn a meteor, moves every meteor and pays
 * per-tick points, while storm_hit_test pays caught bonus meteors and removes players a rock
 * touched. When the storm ends, the points page appears only once storm_palette_done has cleared
 * palette_saved, and storm_result_step counts that page down. Missiles are Seeker records steered
 * toward a target each tick, drawn from frames offset from the seekers' frames.
 */
#include "meteor_storm.h"

#include <algorithm>
#include <cstring>

#include "blitter_text.h"
#include "game_state.h"
#include "house_settings.h"
#include "info_screens.h"
#include "motion_script.h"
#include "qvn.h"
#include "szorbix/sheet_registry.h"
#include "sound.h"
#include "sprite_looks.h"
#include "video_mode.h"
#include "weapons.h"

namespace szorbix {
namespace {

constexpr int32_t kOne = 0x10000;
// 16.16 values: the storm opens with a spawn divisor of 55, and storm_init sets 10 (kIdleRarity).
constexpr int32_t kStartRarity = 55 * kOne;
constexpr int32_t kIdleRarity = 10 * kOne;
// Once rarity falls below this floor it is reset to kIdleRarity, which is itself below the floor,
// so outside the last ten seconds it stays at kIdleRarity on every later tick.
constexpr int32_t kRarityFloor = 721996;
constexpr int32_t kRarityStep = 1100;
constexpr int32_t kLateRarityRise = 0x11000;
constexpr int32_t kFallStep = 30;
constexpr int32_t kBoostSpeed = 0x25000;
constexpr int32_t kBoostDecay = 4096;
constexpr int32_t kSpawnY = -60 * kOne;
constexpr int32_t kLeaveY = 340 * kOne;
constexpr int32_t kTicksPerSecond = 50;
constexpr int32_t kDrawLift = 50;  // meteors are drawn and tested 50 rows above their y

// A look's rectangle as its strip (32 rows each in bank 1) and its place inside the strip.
constexpr MeteorLook look_of(const sheet::SheetRect& r, int16_t hit_height) {
  // The sheet's y is split into a strip of 32 rows and a row inside it, e.g. y = 140 gives strip
  // 4, row 12.
  return {uint8_t(r.y / 32), r.x, int16_t(r.y % 32), r.w, r.h, hit_height};
}
constexpr MeteorLook kLooks[kMeteorLooks] = {
    look_of(sheet::kMeteorLook0, 31),  look_of(sheet::kMeteorLook1, 25),  look_of(sheet::kMeteorLook2, 31),
    look_of(sheet::kMeteorLook3, 29),  look_of(sheet::kMeteorLook4, 28),  look_of(sheet::kMeteorLook5, 25),
    look_of(sheet::kMeteorLook6, 32),  look_of(sheet::kMeteorLook7, 16),  look_of(sheet::kMeteorLook8, 15),
    look_of(sheet::kMeteorLook9, 32),  look_of(sheet::kMeteorLook10, 31), look_of(sheet::kMeteorLook11, 32),
    look_of(sheet::kMeteorLook12, 31), look_of(sheet::kMeteorLook13, 31), look_of(sheet::kMeteorLook14, 31),
    look_of(sheet::kMeteorLook15, 18), look_of(sheet::kMeteorLook16, 18),
};
static_assert(sheet::kMeteorLook0.bank == 1 && kLooks[0].strip == 4 && kLooks[9].strip == 24, "rocks on strips 4, 24");
// Each rock look arrives with the sound of its size.
constexpr Sound kSmall = Sound::rock_small, kMedium = Sound::rock_medium, kBig = Sound::rock_big;
// Indexed by look 0..11, the rock looks spawn_meteor picks from; bonus looks 12..16 never read
// this table.
constexpr Sound kRockSounds[12] = {kSmall, kBig,    kBig,   kSmall, kSmall, kMedium,
                                   kSmall, kMedium, kMedium, kSmall, kSmall, kSmall};
constexpr int kRockLooks = 12;
// Points of bonus kinds 1..3 and credits of kinds 4 and 5.
constexpr int32_t kBonusValue[6] = {0, 100, 1000, 10000, 50, 100};

// The three storm palettes differ in the rocks' pens (34/42, 35/43, 38/46, 39/47, in pairs that show on
// the two bands of the screen mask), so the rocks' colour tells which weapon parts the player holds, and
// in the bonus meteors' glow pens (50/58, 51/59). Everything else keeps the base colours.
#define STORM_BASE_0_31                                                                                       \
  0x000000, 0xF57600, 0xFF0000, 0x900000, 0xF0C000, 0x0080F0, 0x0000F0, 0x000090, 0xF050F0, 0xA000A0,     \
      0x00F000, 0x009000, 0x005000, 0x5C5C79, 0x9090B0, 0xD0D0F0, 0xB6BE8B, 0xB0B786, 0xA9B082, 0xA2AA7D, \
      0x9CA378, 0x969D74, 0x90966F, 0x8A906A, 0x848A66, 0x7C8260, 0x74795A, 0x6C7154, 0x555943, 0x4E523E, \
      0x484C39, 0x414534
#define STORM_ROCKS(dark, mid, light, high, glow, core)                                                        \
  0xF0AA00, 0xEB8D00, dark, mid, 0xC80000, 0x5F0000, light, high, 0x005BFF, 0x0038FF, dark, mid, 0xFFBAFF, \
      0xFF8BFF, light, high, 0xBB00BB, 0x760076, glow, core, 0x00C800, 0x006A00, 0x003600, 0xD2DBA1, glow,  \
      core, 0xFFDA4B, 0x41415F, 0x777799, 0xAAAAD4, 0xE8E8FF, 0xFFFFFF
}  // namespace

const uint32_t kStormPaletteTable[kStormPalettes][64] = {
    {STORM_BASE_0_31, STORM_ROCKS(0x4A3020, 0x7A5234, 0xA8794E, 0xD0A878, 0x40E0FF, 0xC8FFFF)},
    {STORM_BASE_0_31, STORM_ROCKS(0x303848, 0x505C74, 0x7886A0, 0xA8B4CC, 0xFFD040, 0xFFF4C0)},
    {STORM_BASE_0_31, STORM_ROCKS(0x501810, 0x8A2C18, 0xC45020, 0xF08A40, 0x60FF60, 0xD8FFD8)},
};
#undef STORM_BASE_0_31
#undef STORM_ROCKS

namespace {

int32_t multiplied(int32_t multiplier, int32_t base) {
  // Only multipliers 5 and 2 scale; any other value pays the base.
  return multiplier == 5 ? base * 5 : multiplier == 2 ? base * 2 : base;
}

// Returns the first inactive slot, or null when all kMeteorCount meteors fly, in which case the
// spawn is skipped.
Meteor* free_meteor(MeteorStorm& storm) {
  for (Meteor& m : storm.meteors) {
    if (!m.active) return &m;
  }
  return nullptr;
}

void spawn_meteor(Meteor& m, GameRandom& random) {
  // Resetting the whole record clears vx, so meteors that skip the drift roll below fall straight.
  m = Meteor{};
  m.active = 1;
  m.x = int32_t(random_second_word(random) % 320) * kOne;
  m.y = kSpawnY;
  // Every meteor falls at least 27236 (16.16) faster than the shared fall_speed, plus up to twice
  // the random word.
  m.vy = 2 * int32_t(random_second_word(random)) + 27236;
  const int16_t c = int16_t(random_second_word(random));
  // The word is read as signed, so any word with bit 15 set also passes, besides 0..12000.
  if (c <= 12000) {
    // Sideways drift of 4608..15103 in 16.16, left or right on a coin flip.
    const int32_t d = int32_t(random_second_word(random) % 10496) + 4608;
    m.vx = (random_second_word(random) & 1) ? -d : d;
  }
  const int32_t e = random_second_word(random) % 200;
  // 23 rolls in 200 make a bonus meteor: 177..178 kind 4 (look 15), 179 kind 5 (look 16), 180..189
  // kind 1, 190..196 kind 2, 197..199 kind 3 (looks 12..14).
  if (e >= 177) {
    m.meteor_kind = e <= 178 ? 4 : e == 179 ? 5 : e <= 189 ? 1 : e <= 196 ? 2 : 3;
    m.look = uint8_t(m.meteor_kind == 4 ? 15 : m.meteor_kind == 5 ? 16 : 11 + m.meteor_kind);
    start_sound(Sound::rock_big);  // bonus meteors arrive as the big rocks do
  } else {
    m.meteor_kind = 0;
    m.look = uint8_t(random_second_word(random) % kRockLooks);
    start_sound(kRockSounds[m.look]);
  }
}

void end_storm(MeteorStorm& storm, bool success) {
  storm.running = 0;
  storm.over = 1;
  storm.success = success ? 1 : 0;
  // Starts the points page countdown that storm_result_step consumes.
  storm.result_ticks = kStormResultTicks;
}

// The meteor's hit box: its look's rectangle of the sheet at (x, y - 50), with the look's hit height.
bool meteor_box(const Meteor& m, HitBox& out) {
  const MeteorLook& l = kLooks[m.look % kMeteorLooks];
  LookRect r;
  const int32_t x = m.x >> 16, y = (m.y >> 16) - kDrawLift;
  // When look_frame_rect rejects the rectangle the meteor has no box and cannot hit the ship this
  // tick.
  if (!look_frame_rect(l.strip, l.x, l.y, x, y, l.width, l.hit_height, r)) return false;
  out = HitBox{r.sheet_x, r.sheet_y, x, y, r.blit_width, l.hit_height, l.width};
  return true;
}

}  // namespace

// Clamps out-of-range looks to 0..16 instead of reading past the table.
const MeteorLook& meteor_look(int look) { return kLooks[std::clamp(look, 0, kMeteorLooks - 1)]; }

void storm_init(MeteorStorm& storm) {
  // Zeroing clears palette_saved too, so storm_close must restore before calling this.
  std::memset(&storm, 0, sizeof storm);
  storm.rarity = kIdleRarity;
}

void storm_close(MeteorStorm& storm) {
  if (storm.palette_saved) qvn_palette_restore(storm.saved_palette);
  storm_init(storm);
}

void meteor_storm_open(MeteorStorm& storm, GameRandom& random, uint8_t cash_mode, bool random_palette,
                       uint8_t players, uint16_t weapon_bits) {
  storm_init(storm);
  // The word is drawn even when the palette comes from weapon_bits, so the random stream advances
  // the same either way.
  const uint16_t r = random_second_word(random);
  qvn_palette_save(storm.saved_palette);
  storm.palette_saved = 1;
  if (random_palette) {
    storm.palette_choice = uint8_t(r % 3);
  } else {
    // No part B gives palette 0; part B without part A gives 1; both give 2.
    storm.palette_choice = !(weapon_bits & kPartB) ? 0 : !(weapon_bits & kPartA) ? 1 : 2;
  }
  for (int i = 0; i < 64; ++i) {
    const uint32_t c = kStormPaletteTable[storm.palette_choice][i];
    // Entries are 0xRRGGBB, split into red, green and blue bytes.
    qvn_palette_set(uint32_t(i), uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c));
  }
  storm.running = 1;
  storm.cash_mode = cash_mode;
  storm.players = players;
  // tick_in_second 0 makes the very first step charge time at once.
  storm.seconds_left = storm.seconds_shown = kStormSeconds;
  storm.tick_in_second = 0;
  storm.fall_speed = video_standard() == 0 ? 125000 : 100000;
  storm.boost = 0;
  storm.rarity = kStartRarity;
  storm.coasted = 0;
}

void storm_start_entering(MeteorStorm& storm) {
  storm.players = 0;
  storm.hit_players = 0;
  storm.entering = 1;
  storm.entering_ticks = 0;
}

void storm_set_entering_ticks(MeteorStorm& storm) { storm.entering_ticks = kStormEnteringTicks; }

bool storm_entering(const MeteorStorm& storm) { return storm.entering != 0; }

bool storm_entering_step(MeteorStorm& storm) {
  if (!storm.entering) return false;
  if (storm.entering_ticks > 0) --storm.entering_ticks;
  if (storm.entering_ticks > 0) return false;
  storm.entering = 0;
  return true;
}

StormResult meteor_storm_step(MeteorStorm& storm, GameRandom& random, bool boost_input, int32_t multiplier) {
  StormResult result{};
  if (!storm.running) return result;
  // Time: the boost makes every second of play cost two.
  const int32_t before = storm.seconds_left;
  int32_t cost = 2;
  if (boost_input) {
    storm.boost = kBoostSpeed;
  } else {
    storm.coasted = 1;
    // After release the cost stays 2 until boost drains to kBoostDecay or less: a full boost of
    // 0x25000 takes about 37 ticks at 4096 per tick.
    if (storm.boost <= kBoostDecay) cost = 1;
    storm.boost = std::max(storm.boost - kBoostDecay, 0);
  }
  if (storm.tick_in_second == 0) {
    storm.tick_in_second = kTicksPerSecond - 1;
    storm.seconds_left -= cost;
  } else {
    --storm.tick_in_second;
  }
  if (before < 1) {
    end_storm(storm, true);
    result.points = multiplied(multiplier, 100000);
    // Matches the cash line of the points page: 1000 if any tick was coasted, else 2500.
    if (storm.cash_mode == 1) result.credits = storm.coasted ? 1000 : 2500;
    result.flags = kStormOver;
    return result;
  }
  // The gauge keeps the last value from a running tick, so the ending tick's deduction is never
  // shown.
  storm.seconds_shown = storm.seconds_left;

  // Spawning: the divisor is the rarity, halved less a little while the boost runs.
  const uint16_t h = random_second_word(random);
  // Spawn chance is one in the divisor per tick, floored at 10. At the start, rarity 55.0 gives 1
  // in 55, and with boost (1802240 − 5000) >> 16 = 27 gives 1 in 27.
  const int32_t divisor = std::max(storm.boost == 0 ? storm.rarity >> 16 : (storm.rarity / 2 - 5000) >> 16, 10);
  if (h % divisor == 0) {
    if (Meteor* m = free_meteor(storm)) spawn_meteor(*m, random);
  }

  for (Meteor& m : storm.meteors) {
    if (!m.active) continue;
    m.y += storm.fall_speed + m.vy + storm.boost;
    // Meteors leaving at the bottom are freed before their x moves, so the slot can be reused next
    // tick.
    if (m.y >= kLeaveY) {
      m.active = 0;
    } else {
      m.x += m.vx;
    }
  }

  // In the last ten seconds rarity gains 0x11000 and loses 1100 each tick, so spawns thin out.
  if (storm.seconds_left <= 10) storm.rarity += kLateRarityRise;
  storm.rarity -= kRarityStep;
  if (storm.rarity < kRarityFloor) storm.rarity = kIdleRarity;
  storm.fall_speed += kFallStep;

  // Per-tick survival points: 10, 20 or 50 by multiplier, doubled while any boost remains.
  result.points = multiplier == 5 ? 50 : multiplier == 2 ? 20 : 10;
  if (storm.boost != 0) result.points *= 2;
  return result;
}

// Only bit 0 of player is used, so any player number maps onto points[0] or points[1].
void storm_add_points(MeteorStorm& storm, int32_t player, int32_t n) { storm.points[player & 1] += n; }

StormResult storm_hit_test(MeteorStorm& storm, int32_t player, int16_t& hit_state, bool ship_up, int32_t x,
                           int32_t y, int32_t multiplier) {
  StormResult result{};
  player &= 1;
  // Nothing is tested for a ship that is down, a player already out, or a storm that ended.
  if (!ship_up || !storm_has_player(storm, player) || !storm.running) return result;
  // The ship's hit box for the ship drawn at y; the box test uses its own smaller rectangle.
  HitBox ship{};
  // The full ship box feeds hit_test; the rectangle below is a smaller coarse test around the
  // ship.
  ship_hit_box(ship, x, player, 0, 240 - y);  // the display offset that puts the ship at y
  const int32_t sx0 = x - 6, sx1 = x + 2, sy0 = y + 5, sy1 = y + 13;
  for (Meteor& m : storm.meteors) {
    if (!m.active) continue;
    HitBox box{};
    if (!meteor_box(m, box)) continue;
    // Both tests must pass: the meteor box must overlap x−6..x+2 by y+5..y+13 before the finer
    // hit_test runs.
    const bool overlap = box.screen_x <= sx1 && box.screen_x + box.width > sx0 && box.screen_y <= sy1 &&
                         box.screen_y + box.height > sy0;
    if (!overlap || !hit_test(true, ship, box)) continue;
    if (m.meteor_kind == 0) {
      // A rock removes the player from players and records them in hit_players, so the points page
      // still lists them.
      storm.players = uint8_t(storm.players & ~(1u << player));
      storm.hit_players = uint8_t(storm.hit_players | (1u << player));
      // The crash takes over the effect channels.
      stop_all_sounds();
      start_sound(Sound::rock_crack, SoundStart::now, 2);
      start_sound(Sound::rock_crumble, SoundStart::now, 2);
      result.flags = kStormHit;
      if (storm.players == 0) {
        end_storm(storm, false);
        result.flags |= kStormOver;
      }
      // The first rock ends the test; bonus meteors caught earlier in the loop are still paid in
      // this result.
      return result;
    }
    m.active = 0;
    hit_state = 0;
    // Bonus kinds 1..3 pay 100, 1000 or 10000 points times the multiplier; kinds 4 and 5 pay 50 or
    // 100 credits unmultiplied.
    const int32_t kind = std::clamp(m.meteor_kind, 1, 5);
    if (kind <= 3) {
      result.points += multiplied(multiplier, kBonusValue[kind]);
      start_sound(Sound::storm_points);
    } else {
      result.credits += kBonusValue[kind];
      start_sound(Sound::coin);
    }
  }
  return result;
}

bool storm_has_player(const MeteorStorm& storm, int32_t player) { return (storm.players >> (player & 1)) & 1; }
bool storm_player_unhit(const MeteorStorm& storm, int32_t player) {
  return !((storm.hit_players >> (player & 1)) & 1);
}
bool storm_over(const MeteorStorm& storm) { return storm.over != 0; }
// The points page waits until the caller has reported the palette handled with storm_palette_done.
bool storm_results_ready(const MeteorStorm& storm) { return storm.over && !storm.palette_saved; }
void storm_clear_over(MeteorStorm& storm) {
  storm.over = 0;
  storm.hit_players = 0;
}
void storm_palette_done(MeteorStorm& storm) { storm.palette_saved = 0; }

// Returns true at once if result_ticks is already 0; otherwise each unkept call counts down from
// kStormResultTicks (500) and returns true on reaching 0.
bool storm_result_step(MeteorStorm& storm, bool keep) {
  if (!storm.over) return false;
  if (storm.result_ticks == 0) return true;
  if (keep) return false;
  return --storm.result_ticks == 0;
}

namespace {

// Streaks falling from the top right: the points page's dots.
constexpr uint32_t kStormPattern[32] = {
    0x80200802u, 0x40100401u, 0x20080200u, 0x10040100u, 0x08020080u, 0x04010040u, 0x02008020u, 0x01004010u,
    0x00802008u, 0x00401004u, 0x00200802u, 0x00100401u, 0x80080200u, 0x40040100u, 0x20020080u, 0x10010040u,
    0x08008020u, 0x04004010u, 0x02002008u, 0x01001004u, 0x00800802u, 0x00400401u, 0x00200200u, 0x80100100u,
    0x40080080u, 0x20040040u, 0x10020020u, 0x08010010u, 0x04008008u, 0x02004004u, 0x01002002u, 0x00801001u,
};

// The storm's status pictures in the sheet: the gauge's top and bottom and its time marker.
struct SheetPicture {
  int16_t sx, sy, w, h, dx, dy;
};
constexpr SheetPicture picture_of(const sheet::SheetRect& r, int16_t dx, int16_t dy) {
  return {r.x, r.sheet_y(), r.w, r.h, dx, dy};
}
constexpr SheetPicture kGaugeTop = picture_of(sheet::kStormGaugeTop, 277, 38);
constexpr SheetPicture kGaugeBottom = picture_of(sheet::kStormGaugeBottom, 277, 236);
constexpr SheetPicture kGaugeMarker = picture_of(sheet::kStormGaugeMarker, 286, 47);

void draw_picture(const SheetPicture& p, int32_t y) { qvn_blit_masked(p.sx, p.sy, p.dx, y, p.w, p.h); }

void draw_points_column(const MeteorStorm& storm, int32_t player, int32_t s, int32_t top) {
  const bool one = player == 0;
  // Player one's column moves right by s on the enhanced edition; player two's stays at x 176.
  const int32_t x = one ? 16 + s : 176;
  const int head_set = one ? 2 : 1;
  draw_text(head_set, one ? "P L A Y E R   1" : "P L A Y E R   2", x, 124 - top);
  char digits[7];
  // Negative totals print as zero; the sixth byte ends the six-digit string.
  format_digits(digits, 6, uint64_t(std::max(storm.points[player], 0)));
  digits[6] = 0;
  draw_text(3, digits, x + 8, 132 - top);
  draw_text(3, "POINTS", x + 64, 132 - top);
  // The bonus lines show only for a storm that succeeded and a player no rock removed, the same
  // players who were paid.
  if (!storm.success || !storm_has_player(storm, player)) return;
  draw_text(head_set, "SUPER BONUS", x + 16, 148 - top);
  draw_text(3, "100.000", x, 156 - top);
  draw_text(3, "POINTS", x + 72, 156 - top);
  // The cash line is shown only in cash mode 1, the only mode that pays the credits in
  // meteor_storm_step.
  if (storm.cash_mode != 1) return;
  draw_text(head_set, "CASH  BONUS", x + 16, 172 - top);
  draw_text(3, storm.coasted ? "1 0 0 0" : "2 5 0 0", x + 32, 180 - top);
}

}  // namespace

void meteor_storm_draw(const MeteorStorm& storm) {
  const int32_t top = geometry_top();
  // The three screens are exclusive, tested in order: ENTERING, the points page, then the running
  // storm.
  if (storm.entering) {
    draw_text(0, "           E N T E R I N G", 16, 115 - top);
    draw_text(0, " ", 16, 123 - top);
    draw_text(0, "        M E T E O R  S T O R M", 16, 131 - top);
    draw_text(0, " ", 16, 139 - top);
    draw_text(1, "           G E T  R E A D Y", 16, 147 - top);
    return;
  }
  if (storm_results_ready(storm)) {
    const bool enhanced = edition_is_enhanced(house_get(kHouseEdition));
    const int32_t s = enhanced ? 8 : 0;
    background_pattern(kStormPattern);
    draw_text(0, enhanced ? "P O I N T S  A C C U M U L A T E D" : "P O I N T S   A C C U M U L A T E D", 16 + s,
              100 - top);
    // The players who began the storm: those still in it and those a rock took out.
    const uint8_t began = uint8_t(storm.players | storm.hit_players);
    for (int32_t p = 0; p < 2; ++p) {
      if ((began >> p) & 1) draw_points_column(storm, p, s, top);
    }
    return;
  }
  if (!storm.running) return;
  for (const Meteor& m : storm.meteors) {
    if (!m.active) continue;
    const MeteorLook& l = kLooks[m.look % kMeteorLooks];
    // Drawn at y − 50, the same lift meteor_box uses for hits.
    look_blit(l.strip, l.x, l.y, m.x >> 16, (m.y >> 16) - kDrawLift, l.width, l.height);
  }
  draw_picture(kGaugeTop, kGaugeTop.dy - top);
  draw_picture(kGaugeBottom, kGaugeBottom.dy - top);
  // The marker rides on the seconds left: 180 at the start puts it at row 227 and it climbs to 47
  // as time runs out.
  draw_picture(kGaugeMarker, storm.seconds_shown + kGaugeMarker.dy - top);
}

// ---- Homing missiles ------------------------------------------------------------------------------

namespace {

// The missiles' frames lie where the seekers' frames lie, moved as the registry places them.
constexpr int32_t kMissileSheetDx = sheet::kMissileH1.x - sheet::kEnemySeekerH1.x;
// Applied by missile_hit_box to move a seeker box onto the missile frames.
constexpr int32_t kMissileSheetDy = sheet::kMissileH1.sheet_y() - sheet::kEnemySeekerH1.sheet_y();

}  // namespace

void missiles_init(MissilePool& pool) {
  for (Missile& m : pool.missiles) {
    m = Missile{};
    // Idle records still carry a full lifetime; launch resets it anyway.
    m.seeker.lifetime = kMissileLife;
    m.target_kind = -1;
  }
}

int32_t missiles_flying(const MissilePool& pool, int32_t player) {
  int32_t n = 0;
  // Counts live records of that owner; owner holds only 0 or 1.
  for (const Missile& m : pool.missiles) n += m.seeker.state && m.owner == player;
  return n;
}

bool missile_launch(MissilePool& pool, int32_t player, int32_t x, int32_t y) {
  // The cap is per player, so one player can hold at most five of the ten records.
  if (missiles_flying(pool, player) >= kMissilesPerPlayer) return false;
  for (Missile& m : pool.missiles) {
    if (m.seeker.state) continue;
    m = Missile{};
    m.seeker.state = 1;
    // Launch point is offset from the ship; missile_aim_point adds (8, 5) back to find the
    // missile's nose.
    m.seeker.x = float(x - 8);
    m.seeker.y = float(y - 10);
    m.seeker.heading = 1;
    m.seeker.steer_countdown = 10;
    m.seeker.lifetime = kMissileLife;
    m.owner = uint8_t(player & 1);
    m.target_kind = -1;
    start_sound(Sound::launch);
    return true;
  }
  return false;
}

bool missile_step(Missile& missile, const MissileTarget& target) {
  Seeker& s = missile.seeker;
  if (!s.state) return false;
  // Steering is only re-aimed when seeker_move returns true and the target is alive; otherwise the
  // old heading holds.
  if (seeker_move(s) && target.alive) s.heading = steer16(s, nullptr, target.x, target.y);
  s.blink ^= 1;
  s.lifetime = int16_t(s.lifetime - 1);
  // Starting from kMissileLife 249, the missile is removed with an explosion on its 250th step,
  // when lifetime reaches −1.
  if (s.lifetime >= 0) return false;
  missile_remove(missile);
  start_sound(Sound::explosion, SoundStart::now);
  return true;
}

bool missile_target_alive(const Missile& missile) { return missile.seeker.state && missile.target_kind >= 0; }

void missile_aim_point(float out[2], const Missile& missile) {
  out[0] = missile.seeker.x + 8;
  out[1] = missile.seeker.y + 5;
}

void missile_position(const Missile& missile, int32_t& out_x, int32_t& out_y) {
  out_x = int32_t(missile.seeker.x) - 2;
  out_y = int32_t(missile.seeker.y) - 2;
}

void missile_hit_box(const Missile& missile, HitBox& out) {
  seeker_box(missile.seeker, out);
  out.sheet_x += kMissileSheetDx;
  out.sheet_y += kMissileSheetDy;
  // Size is fixed at 16 × 10 whatever the seeker box said, matching the blits in missiles_draw.
  out.blit_width = 16;
  out.height = 10;
  out.width = 16;
}

bool missile_on_screen(const Missile& missile) {
  HitBox b{};
  missile_hit_box(missile, b);
  // A narrower test than drawing: x 16..287 and the full 10 rows inside the screen height.
  return b.screen_x >= 16 && b.screen_x <= 287 && b.screen_y >= 0 && b.screen_y + 10 < qvn_screen_height;
}

void missile_remove(Missile& missile) {
  missile.seeker.state = 0;
  missile.target_kind = -1;
}

void missiles_draw(const MissilePool& pool) {
  const int32_t bottom = blit_clip_height();
  for (const Missile& m : pool.missiles) {
    if (!m.seeker.state) continue;
    HitBox b{};
    missile_hit_box(m, b);
    // Fully inside the band and clip height it blits directly; any other missile goes through
    // clip_blit_rect, which may draw nothing.
    if (b.screen_x >= kBandLeft && b.screen_x + 16 <= kBandRight + 1 && b.screen_y >= 0 &&
        b.screen_y + 10 <= bottom) {
      qvn_blit_masked(b.sheet_x, b.sheet_y, b.screen_x, b.screen_y, 16, 10);
      continue;
    }
    ClippedBlit c{};
    if (clip_blit_rect(b.sheet_x, b.sheet_y, b.screen_x, b.screen_y, 16, 10, c)) {
      qvn_blit_masked(c.sx, c.sy, c.dx, c.dy, c.w, c.h);
    }
  }
}

}  // namespace szorbix
