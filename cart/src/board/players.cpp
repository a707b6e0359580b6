/*
 * Keeps each player's record and the purse and ship inside it. Setup gives a fresh record at a
 * home x that depends on whether two play at once, and player_tick then runs the purse, ship,
 * missile and beam timers once a tick. Death, the respawn countdown, continues and parking move
 * the in-play byte, lives and respawn timer through their cycle. The purse holds credits, lives,
 * rank marks, the extra letters' blink and a timed score multiplier. The ship moves, times its
 * effects, absorbs hits with armour and draws from the sprite sheet, recoloured in the shield
 * colours that set_shield_palette loads.
 */
#include "players.h"

#include <algorithm>
#include <cmath>

#include "debris.h"
#include "game_state.h"
#include "playfield_params.h"
#include "prefs.h"
#include "qvn.h"
#include "sound.h"
#include "video_mode.h"

namespace szorbix {
namespace {

constexpr int32_t kShipLeft = 148;
constexpr int32_t kShipRight = 412;
constexpr int32_t kTimerCap = 3000;
// Indexed by the difficulty clamped to 0..3: difficulty 2 gives a 250-tick multiplier duration.
constexpr uint16_t kMultiplierDurations[4] = {750, 500, 250, 100};
constexpr int32_t kFireRepeat = 8;
constexpr uint8_t kAllMarks = 0x3F;

// The shield blinks faster as it runs out: index shield_ticks / 2.
bool shield_blink(int32_t ticks) {
  const int32_t i = ticks / 2;
  if (i < 0 || i >= 75) return false;
  // Below step 29 the shield shows only at these seven steps; from 29 to 73 it shows on each odd
  // step, e.g. ticks 58 give step 29 and show, ticks 60 give step 30 and do not.
  if (i == 5 || i == 10 || i == 14 || i == 18 || i == 21 || i == 24 || i == 27) return true;
  return i >= 29 && i <= 73 && (i & 1) == 1;
}

int32_t clamp_timer(int32_t t) { return std::min(std::max(t, 0), kTimerCap); }

int32_t award(int32_t multiplier, int32_t base) {
  // Only 5 and 2 scale the base; any other multiplier, 0 included, pays the base itself
  // (multiplier 2 on 100000 gives 200000).
  return multiplier == 5 ? base * 5 : multiplier == 2 ? base * 2 : base;
}

}  // namespace

void player_setup(PlayerRecord& r, int index, int32_t players_mode, int32_t difficulty) {
  r = PlayerRecord{};
  r.player_index = uint32_t(index);
  // With two at once player 0 starts at 220 and player 1 at 340; otherwise the single ship starts
  // at 280, the middle of 148..412.
  const int32_t home = players_mode == kTwoAtOnce ? (index == 0 ? 220 : 340) : 280;
  r.ship.home_x = home;
  ship_init(r.ship, home);
  loadout_init(r.loadout, difficulty);
  purse_init(r.purse, difficulty);
  escort_bay_init(r.capture);
  r.score = 0;
  r.level = 1;
  r.difficulty = difficulty;
  r.in_play = 1;
  r.word20 = 20;
}

// A player can be alive with his ship down, during the respawn countdown; player_ship_up tells the
// two apart.
bool player_alive(const PlayerRecord& r) { return r.in_play == 1 && r.purse.lives > 0; }
bool player_ship_up(const PlayerRecord& r) { return r.in_play == 1 && r.ship.alive != 0; }

void player_died(PlayerRecord& r) {
  // Lives never go below 0, and the 150-tick countdown that respawn_step reads starts here.
  if (r.purse.lives > 0) --r.purse.lives;
  r.respawn_ticks = kRespawnTicks;
  r.ship.alive = 0;
}

int32_t respawn_step(PlayerRecord& r, bool rejoin) {
  // A timer of 0 means no countdown, so the 1 or 2 result is given only on the one tick the timer
  // reaches 0; 1 means rejoin with lives left, 2 means the player does not come back.
  if (r.respawn_ticks == 0) return 0;
  --r.respawn_ticks;
  if (r.respawn_ticks > 0) return 0;
  if (!rejoin) return 2;
  return r.purse.lives > 0 ? 1 : 2;
}

void player_respawn(PlayerRecord& r) {
  r.in_play = 1;
  // The revival shield lasts a quarter of the multiplier duration: 750 gives 187 ticks, capped at
  // 3000.
  ship_revive(r.ship, r.purse.multiplier_duration / 4);
}

void player_continue(PlayerRecord& r, int32_t difficulty) {
  r.purse.lives = 1;
  r.purse.rank_marks = 0;
  // Without parts the loadout is reset and the multiplier is left running.
  if (parts_mode(r.loadout) == 0) {
    loadout_reset(r.loadout, difficulty);
    return;
  }
  // The parts decide before the restart empties them.
  const PartCounts counts = parts_counts(r.loadout.parts);
  loadout_restart(r.loadout, difficulty);
  r.purse.multiplier = 0;
  r.purse.multiplier_ticks = 0;
  // Credits equal to the total of the parts counted before the restart; one of each part also adds
  // 250 ticks to the multiplier duration.
  if (const int32_t credits = parts_total(counts); credits > 0) add_credits(r.purse, uint32_t(credits));
  if (parts_combination(counts) == kOneOfEach) add_multiplier_time(r.purse, 250);
}

void park_player(PlayerRecord& r, ParkedPlayer& parked) {
  // Zeroing both leaves the record out of play with an idle timer, so respawn_step returns 0 until
  // unparked.
  parked = ParkedPlayer{1, r.in_play, r.respawn_ticks};
  r.in_play = 0;
  r.respawn_ticks = 0;
}

void unpark_player(PlayerRecord& r, ParkedPlayer& parked) {
  if (!parked.parked) return;
  r.in_play = parked.in_play;
  r.respawn_ticks = parked.respawn_ticks;
  // Cleared so a second unpark changes nothing.
  parked = ParkedPlayer{};
}

void player_fire_input(PlayerRecord& r, bool held) {
  if (!held) {
    // Releasing clears the held flag so the next press latches a new volley.
    r.fire_held = 0;
    return;
  }
  // The repeat runs before the press, so a held button with autofire fires every 8 ticks.
  if (r.fire_held && autofire(r.loadout) && r.fire_repeat_ticks > 0 && --r.fire_repeat_ticks == 0) r.fire_held = 0;
  // Reached on a fresh press or when the repeat has just run out: with autofire a press latches at
  // tick 1 and again at tick 9. Without autofire the held flag stays set until release.
  if (!r.fire_held) {
    r.fire_latch = 1;
    r.fire_held = 1;
    r.fire_repeat_ticks = kFireRepeat;
  }
}

void player_fire_held_in(PlayerRecord& r, bool held) {
  r.fire_latch = 0;
  // A button newly held in restarts the 8-tick repeat instead of firing; one already held keeps
  // its countdown.
  if (held && !r.fire_held) r.fire_repeat_ticks = kFireRepeat;
  r.fire_held = held ? 1 : 0;
}

void player_tick(PlayerRecord& r) {
  purse_tick(r.purse);
  ship_tick(r.ship);
  missiles_tick(r.loadout);
  beam_tick(r.capture);
}

bool player_score_above(const GameState& game, uint32_t score) {
  for (const PlayerRecord& r : game.players) {
    // Only positive scores count, so the cast to unsigned cannot turn a negative score into a
    // large one.
    if (r.in_play && r.score > 0 && uint32_t(r.score) > score) return true;
  }
  return false;
}

void purse_init(Purse& p, int32_t difficulty) {
  p = Purse{};
  p.lives = 3;
  p.multiplier_duration = kMultiplierDurations[std::clamp(difficulty, 0, 3)];
}

void purse_tick(Purse& p) {
  ++p.ticks_played;
  if (p.extra_blink == 1) {
    --p.blink_clock;
    if (p.blink_clock < 0) {
      // From -1 the clock goes to 5, so each blink phase lasts 6 ticks; once the phase count goes
      // negative the letters are cleared and the blink stops.
      p.blink_clock = int16_t(p.blink_clock + 1 + 5);
      p.extra_blink_phase ^= 1;
      --p.blink_phases;
      if (p.blink_phases < 0) {
        p.extra_letters = 0;
        p.extra_blink = 0;
        p.extra_blink_phase = 0;
      }
    }
  }
  if (p.multiplier != 0) {
    if (p.multiplier_ticks > 0) --p.multiplier_ticks;
    // A multiplier set with no ticks left lapses on the next tick.
    if (p.multiplier_ticks == 0) p.multiplier = 0;
  }
}

void add_credits(Purse& p, uint32_t n) {
  // Summed in 64 bits so it cannot wrap before the clamp to 9999999.
  const uint64_t sum = uint64_t(p.credits) + n;
  p.credits = uint32_t(std::min<uint64_t>(sum, kMaxCredits));
}
// Taking more than is held leaves 0, while spend_credits refuses and leaves the purse untouched.
void take_credits(Purse& p, uint32_t n) { p.credits = n > p.credits ? 0 : p.credits - n; }
bool has_credits(const Purse& p, uint32_t n) { return p.credits >= n; }
bool spend_credits(Purse& p, uint32_t n) {
  if (p.credits < n) return false;
  p.credits -= n;
  return true;
}

uint32_t cap_credits(uint32_t credits, int32_t cap_setting) {
  constexpr uint32_t kCaps[4] = {0, 3000, 5000, 10000};
  // Settings 1 to 3 cap at 3000, 5000 and 10000 (7000 with setting 2 gives 5000); every setting
  // also caps at 500000.
  if (cap_setting >= 1 && cap_setting <= 3) credits = std::min(credits, kCaps[cap_setting]);
  return std::min<uint32_t>(credits, 500000);
}

void multiplier_after_death(Purse& p) {
  // Half of the duration plus 5, never below 750: 2000 gives 1002, 1000 gives 750.
  p.multiplier_duration = uint16_t(std::max(750, int32_t(((p.multiplier_duration + 5) & 0xFFFF) / 2)));
}
void add_multiplier_time(Purse& p, uint16_t n) { p.multiplier_duration = uint16_t(p.multiplier_duration + n); }

void extra_life(Purse& p, ShipState* ship, int32_t* score, uint8_t flag) {
  // Up to 4 lives a bonus is one more life, so at most 5; past that it becomes armour (when a ship
  // is given and the flag is 0), 100000 points scaled by the multiplier, and a queued fanfare.
  if (p.lives <= 4) {
    ++p.lives;
    return;
  }
  if (ship != nullptr) add_armour_if(*ship, flag);
  if (score != nullptr) *score += award(p.multiplier, 100000);
  start_sound(Sound::fanfare, SoundStart::queued, 2);
}

void lose_life(Purse& p) {
  if (p.lives > 0) --p.lives;
}
void count_perfect(Purse& p) { ++p.perfect_count; }

int32_t next_extra_letter(const Purse& p) {
  // Without the hint no letter is offered; otherwise the lowest missing of the first four, then
  // letter 4 unless bit 0x10 is already held.
  if (p.letter_hint != 1) return -1;
  for (int32_t i = 0; i < 4; ++i) {
    if (!(p.extra_letters & (1 << i))) return i;
  }
  return (p.extra_letters & 0x10) ? -1 : 4;
}

int32_t next_rank_mark(const Purse& p) {
  for (int32_t i = 0; i < 6; ++i) {
    if (!(p.rank_marks & (1 << i))) return i;
  }
  return -1;
}
bool rank_marks_complete(const Purse& p) { return (p.rank_marks & kAllMarks) == kAllMarks; }

bool promote_rank(Purse& p, int32_t& score) {
  // Needs all six marks. Below the top it raises the rank and returns true; at the top it pays
  // 1000000 scaled by the multiplier (5000000 at multiplier 5), plays a fanfare and returns false.
  if (!rank_marks_complete(p)) return false;
  const bool was_top = p.rank == 4;
  p.rank_was_top = was_top ? 1 : 0;
  p.rank = uint8_t(std::min(p.rank + 1, 4));
  p.rank_marks = 0;
  if (!was_top) return true;
  p.top_rank_paid = 1;
  score += award(p.multiplier, 1000000);
  start_sound(Sound::fanfare);
  return false;
}

bool buy_rank_mark(Purse& p) {
  if (rank_marks_complete(p)) {
    const bool was_top = p.rank == 4;
    p.rank_was_top = was_top ? 1 : 0;
    p.rank = uint8_t(std::min(p.rank + 1, 4));
    p.rank_marks = 0;
    return !was_top;
  }
  // Marks are bought from the highest missing bit down, while next_rank_mark reports the lowest
  // missing one.
  for (int32_t i = 5; i >= 0; --i) {
    if (!(p.rank_marks & (1 << i))) {
      p.rank_marks = uint8_t(p.rank_marks | (1 << i));
      break;
    }
  }
  return false;
}

// 6, or 7 once promote_rank has paid the top-rank award.
int32_t mark_kinds(const Purse& p) { return p.top_rank_paid + 6; }
void set_duplicate_pays(Purse& p, uint8_t flag) { p.duplicate_pays = flag; }

void ship_init(ShipState& s, int32_t home_x) {
  s = ShipState{};
  s.home_x = home_x;
  s.x = float(home_x);
  s.mirror_base = float(home_x);
  s.alive = 1;
}

void ship_move(ShipState& s, int32_t input, int32_t speed) {
  if (!s.alive) return;
  // While drunk the input is reversed.
  const int32_t d = s.drunk_ticks > 0 ? -input : input;
  // While mirrored the move goes to mirror_base, and x is derived from it below.
  float& value = s.mirror_ticks > 0 ? s.mirror_base : s.x;
  const float before = value;
  value = std::min(std::max(value + float(speed * d), float(kShipLeft)), float(kShipRight));
  // With no input the ship faces straight; pushing into a wall keeps its last lean.
  if (d == 0) {
    s.facing = 0;
  } else if (value != before) {
    s.facing = d < 0 ? -1 : 1;
  }
  if (s.mirror_ticks > 0) {
    const uint8_t was = s.mirror_phase;
    s.mirror_phase ^= 1;
    // Each call alternates x between the reflection and the base: base 200 shows at 360 and then
    // 200. As 560 is 148 + 412, the reflection stays in bounds.
    s.x = was == 0 ? 560.0f - s.mirror_base : s.mirror_base;
  }
}

void ship_tick(ShipState& s) {
  if (s.shield_ticks > 0) --s.shield_ticks;
  if (s.drunk_ticks > 0) --s.drunk_ticks;
  if (s.mirror_ticks > 0) --s.mirror_ticks;
}

bool ship_hit(ShipState& s) {
  // Armour takes the hit and grants 100 shield ticks; true only when the ship is destroyed.
  if (s.armour > 0) {
    --s.armour;
    s.shield_ticks = 100;
    return false;
  }
  s.alive = 0;
  return true;
}

void ship_explode(const ShipState& s, GameState& game) {
  debris_burst(game.debris, game.random, int32_t(s.x) - 131, ship_y(), playfield_params().fragments_per_burst, 4,
               0, true);
}

int32_t display_offset() { return geometry_band_shift(); }
int32_t ship_y() { return 240 - display_offset(); }
int32_t ship_hit_y() { return 250 - display_offset(); }
// Rounded screen x: the left wall 148 gives 28.
int32_t ship_screen_x_of(float value) { return int32_t(std::lround(value - 120.0f)); }
int32_t ship_screen_x(const ShipState& s) { return ship_screen_x_of(s.x); }
bool shield_on(const ShipState& s) { return s.shield_ticks > 0; }
bool mirror_on(const ShipState& s) { return s.mirror_ticks > 0; }
// Negative time adds nothing; the total is capped at 3000.
void add_shield(ShipState& s, int32_t t) { s.shield_ticks = std::min(s.shield_ticks + std::max(t, 0), kTimerCap); }
void start_mirror(ShipState& s, int32_t t) {
  // The mirror starts from where the ship is now.
  s.mirror_base = s.x;
  s.mirror_ticks = clamp_timer(t);
}
void start_drunk(ShipState& s, int32_t t) { s.drunk_ticks = clamp_timer(t); }
bool armour_full(const ShipState& s) { return s.armour > 3; }
bool add_armour(ShipState& s) {
  if (s.armour >= 4) return false;
  ++s.armour;
  return true;
}
bool add_armour_if(ShipState& s, uint8_t flag) { return flag == 0 && add_armour(s); }
void ship_revive(ShipState& s, int32_t t) {
  s.alive = 1;
  s.shield_ticks = clamp_timer(t);
  s.facing = 0;
}
void ship_home(ShipState& s) { s.x = float(s.home_x); }

void ship_colours(const ShipState& s, int32_t player, uint32_t tick, uint8_t out[4]) {
  out[0] = 0;
  // Colour 0 stays 0; player 0 uses 94..96 and player 1 97..99.
  const uint8_t first = player == 0 ? 94 : 97;
  for (int i = 1; i < 4; ++i) out[i] = uint8_t(first + i - 1);
  // The shield colours show for 150 ticks or more, and below that only on shield_blink's steps,
  // alternating each tick between 190..192 and 193..195.
  if (shield_on(s) && (s.shield_ticks >= 150 || shield_blink(s.shield_ticks))) {
    const uint8_t shield = (tick & 1) == 0 ? 190 : 193;
    for (int i = 1; i < 4; ++i) out[i] = uint8_t(shield + i - 1);
  }
}

const sheet::SheetRect& ship_picture(int32_t player, int32_t facing) {
  static constexpr sheet::SheetRect kShips[2][3] = {
      {sheet::kShipP1Left, sheet::kShipP1Straight, sheet::kShipP1Right},
      {sheet::kShipP2Left, sheet::kShipP2Straight, sheet::kShipP2Right}};
  return kShips[player == 0 ? 0 : 1][facing < 0 ? 0 : facing == 0 ? 1 : 2];
}

void ship_draw(const ShipState& s, int32_t player, const uint8_t colours[4]) {
  if (!s.alive || qvn_vram == nullptr || qvn_vram_mask == nullptr || qvn_framebuffer == nullptr) return;
  const sheet::SheetRect& picture = ship_picture(player, s.facing);
  const int32_t sheet_x = picture.x;
  const int32_t sheet_y = picture.sheet_y();
  // The 16x16 picture is centred on the ship's screen x.
  const int32_t x0 = ship_screen_x(s) - 8;
  const int32_t y0 = 242 - display_offset();
  const DrawState& d = qvn_draw_state;
  for (int32_t row = 0; row < 16; ++row) {
    const int32_t ty = y0 + row - d.origin_y;
    if (ty < d.clip_top || ty > d.clip_bottom) continue;
    for (int32_t col = 0; col < 16; ++col) {
      const int32_t tx = x0 + col - d.origin_x;
      if (tx < d.clip_left || tx > d.clip_right) continue;
      const int32_t sx = sheet_x + col;
      const int32_t sy = sheet_y + row;
      // The mask has one bit per pixel, 128 bytes a row, leftmost pixel in the high bit; the
      // picture bytes are 1024 a row and only their low nibble is used.
      if (!(qvn_vram_mask[size_t(sy) * 128 + size_t(sx >> 3)] & (0x80 >> (sx & 7)))) continue;
      const uint8_t low = qvn_vram[size_t(sy) * 1024 + size_t(sx)] & 15;
      // Pixel values 0..3 take the player's or shield colours; 4..15 are written as they are.
      qvn_framebuffer[size_t(ty) * size_t(qvn_screen_width) + size_t(tx)] = low < 4 ? colours[low] : low;
    }
  }
}

void ship_draw_flashing(const ShipState& s, int32_t player, uint32_t tick) {
  uint8_t colours[4];
  ship_colours(s, player, tick, colours);
  ship_draw(s, player, colours);
}

void set_shield_palette() {
  constexpr uint8_t kShield[6][3] = {{238, 238, 255}, {221, 221, 238}, {204, 204, 221},
                                     {255, 102, 85},  {221, 85, 68},   {187, 68, 51}};
  // Loads entries 190..195, the two three-colour sets that ship_colours alternates between.
  for (uint32_t i = 0; i < 6; ++i) qvn_palette_set(190 + i, kShield[i][0], kShield[i][1], kShield[i][2]);
}

}  // namespace szorbix
