#include "formation.h"

#include <algorithm>
#include <array>

#include "actors.h"
#include "collision.h"
#include "game_state.h"
#include "playfield_params.h"
#include "qvn.h"
#include "sound.h"
#include "sprite_looks.h"
#include "stage_table.h"
#include "szorbix/sheet_registry.h"

namespace szorbix {

namespace {

// ---- Constant data -------------------------------------------------------------------------------

using EntryPoint = FormationEntry;
// Start points that fit the entry scripts 30..35 (top left, top right, top, top, left side, right side).
constexpr EntryPoint kEntryPatterns[6] = {{-20, -120, 30}, {320, -120, 31}, {136, -40, 32},
                                          {168, -40, 33},  {-20, 60, 34},   {320, 60, 35}};
using StageEntries = std::array<EntryPoint, kFormationGroups>;
// Each stretch of ordinary boards between two special ones enters in its own ways: three path shapes, each
// flown from both sides (scripts 36..95, then 164..205). The first stretch flies the six patterns above.
constexpr StageEntries kEntryGroups[] = {
    {{kEntryPatterns[0], kEntryPatterns[1], kEntryPatterns[2], kEntryPatterns[3], kEntryPatterns[4],
      kEntryPatterns[5]}},
    {{{-45, -51, 36}, {348, -51, 37}, {120, -17, 38}, {183, -17, 39}, {-22, 80, 40}, {325, 80, 41}}},
    {{{79, -53, 42}, {222, -53, 43}, {98, -43, 44}, {205, -43, 45}, {-17, 8, 46}, {320, 8, 47}}},
    {{{28, -50, 48}, {275, -50, 49}, {18, -21, 50}, {285, -21, 51}, {-22, 84, 52}, {325, 84, 53}}},
    {{{90, -22, 54}, {213, -22, 55}, {-21, 57, 56}, {324, 57, 57}, {60, -21, 58}, {243, -21, 59}}},
    {{{-22, 30, 60}, {325, 30, 61}, {79, -22, 62}, {222, -22, 63}, {-21, -5, 64}, {324, -5, 65}}},
    {{{98, -53, 66}, {201, -53, 67}, {-25, -111, 68}, {328, -111, 69}, {58, -21, 70}, {245, -21, 71}}},
    {{{-2, -47, 72}, {305, -47, 73}, {28, -90, 74}, {275, -90, 75}, {-22, 120, 76}, {325, 120, 77}}},
    {{{-127, -72, 78}, {430, -72, 79}, {120, -22, 80}, {183, -22, 81}, {99, -73, 82}, {202, -73, 83}}},
    {{{-61, 104, 84}, {364, 104, 85}, {140, -37, 86}, {163, -37, 87}, {-113, 77, 88}, {416, 77, 89}}},
    {{{-21, 15, 90}, {324, 15, 91}, {-22, 34, 92}, {325, 34, 93}, {-22, -37, 94}, {325, -37, 95}}},
    {{{80, -16, 164}, {223, -16, 165}, {102, -17, 166}, {201, -17, 167}, {-16, 93, 168}, {319, 93, 169}}},
    {{{-16, 103, 170}, {319, 103, 171}, {55, -17, 172}, {248, -17, 173}, {65, -17, 174}, {238, -17, 175}}},
    {{{68, -16, 176}, {235, -16, 177}, {98, -17, 178}, {205, -17, 179}, {-16, 72, 180}, {319, 72, 181}}},
    {{{-16, 75, 182}, {319, 75, 183}, {40, -17, 184}, {263, -17, 185}, {56, -16, 186}, {247, -16, 187}}},
    {{{59, -16, 188}, {244, -16, 189}, {89, -17, 190}, {214, -17, 191}, {-16, 56, 192}, {319, 56, 193}}},
    {{{-16, 48, 194}, {319, 48, 195}, {89, -16, 196}, {214, -16, 197}, {111, -17, 198}, {192, -17, 199}}},
    {{{-16, 57, 200}, {319, 57, 201}, {-16, 54, 202}, {319, 54, 203}, {80, -17, 204}, {223, -17, 205}}},
};
// Each kamikaze board has a set of its own (scripts 206..259).
constexpr StageEntries kKamikazeEntries[] = {
    {{{110, -16, 206}, {193, -16, 207}, {100, -17, 208}, {203, -17, 209}, {130, -17, 210}, {173, -17, 211}}},
    {{{66, -34, 212}, {237, -34, 213}, {96, -36, 214}, {207, -36, 215}, {-16, 84, 216}, {319, 84, 217}}},
    {{{-17, 87, 218}, {320, 87, 219}, {-16, 84, 220}, {319, 84, 221}, {-16, 93, 222}, {319, 93, 223}}},
    {{{95, -17, 224}, {208, -17, 225}, {125, -17, 226}, {178, -17, 227}, {-16, 110, 228}, {319, 110, 229}}},
    {{{-16, 119, 230}, {319, 119, 231}, {56, -17, 232}, {247, -17, 233}, {74, -17, 234}, {229, -17, 235}}},
    {{{74, -16, 236}, {229, -16, 237}, {98, -17, 238}, {205, -17, 239}, {-16, 111, 240}, {319, 111, 241}}},
    {{{-16, 122, 242}, {319, 122, 243}, {70, -17, 244}, {233, -17, 245}, {100, -16, 246}, {203, -16, 247}}},
    {{{80, -17, 248}, {223, -17, 249}, {110, -16, 250}, {193, -16, 251}, {-17, 86, 252}, {320, 86, 253}}},
    {{{-16, 86, 254}, {319, 86, 255}, {37, -17, 256}, {266, -17, 257}, {51, -17, 258}, {252, -17, 259}}},
};
// The bonus waves, in stage order, fly through the field and out again (scripts 110..163).
constexpr StageEntries kBonusEntries[] = {
    {{{-40, -20, 110}, {343, -20, 111}, {-20, 60, 112}, {323, 60, 113}, {60, -20, 114}, {243, -20, 115}}},
    {{{20, -20, 116}, {283, -20, 117}, {-20, 40, 118}, {323, 40, 119}, {-20, 30, 120}, {323, 30, 121}}},
    {{{-20, 50, 122}, {323, 50, 123}, {90, -30, 124}, {213, -30, 125}, {120, -30, 126}, {183, -30, 127}}},
    {{{-20, 60, 128}, {323, 60, 129}, {-20, 10, 130}, {323, 10, 131}, {50, -20, 132}, {253, -20, 133}}},
    {{{-20, 40, 134}, {323, 40, 135}, {-20, 80, 136}, {323, 80, 137}, {-20, 20, 138}, {323, 20, 139}}},
    {{{-20, 170, 140}, {323, 170, 141}, {40, -20, 142}, {263, -20, 143}, {30, -20, 144}, {273, -20, 145}}},
    {{{-20, 190, 146}, {323, 190, 147}, {-20, 70, 148}, {323, 70, 149}, {-20, 180, 150}, {323, 180, 151}}},
    {{{-20, 50, 152}, {323, 50, 153}, {-20, 30, 154}, {323, 30, 155}, {-20, 60, 156}, {323, 60, 157}}},
    {{{-20, 30, 158}, {323, 30, 159}, {-20, 110, 160}, {323, 110, 161}, {60, -20, 162}, {243, -20, 163}}},
};
static_assert(std::size(kBonusEntries) == std::size(kBonusWaveStages));
static_assert(std::size(kKamikazeEntries) == std::size(kKamikazeStages));

constexpr std::array<StageEntries, kStageCount> build_entry_table() {
  std::array<StageEntries, kStageCount> table{};
  size_t stretch = 0, bonus = 0, kamikaze = 0, place = 0;
  for (int s = 1; s <= kStageCount; ++s) {
    StageEntries& e = table[s - 1];
    switch (board_type_of(s)) {
      case kBoardGuardian:
        e.fill({0, 0, -1});
        e[0] = {120, -100, static_cast<int16_t>(s == 75 ? 297 : 102)};
        break;
      case kBoardBonusWave: e = kBonusEntries[bonus++]; break;
      case kBoardKamikaze: e = kKamikazeEntries[kamikaze++]; break;
      default: {
        // The boards of a stretch take turns at its shapes: a board of two groups flies one shape from
        // both sides, the next board the next shape.
        const StageEntries& set = kEntryGroups[std::min(stretch, std::size(kEntryGroups) - 1)];
        for (size_t g = 0; g < size_t(kFormationGroups); ++g) e[g] = set[(g + 2 * place) % size_t(kFormationGroups)];
        ++place;
        break;
      }
    }
    if (board_type_of(s) != kBoardNormal && place > 0) {
      ++stretch;
      place = 0;
    }
  }
  return table;
}
constexpr auto kEntryTable = build_entry_table();
static_assert(kEntryTable[0][0].script == 30 && kEntryTable[0][1].x == 320);

constexpr int32_t kDriftTable[6][5] = {
    {-28000, -14000, 0, 14000, 28000}, {-36000, -14000, 0, 14000, 36000}, {-42000, -17000, 0, 17000, 42000},
    {-34000, -13000, 0, 13000, 34000}, {-19000, -5000, -9000, 3000, 15000}, {-37000, -23000, 9000, 21000, 33000},
};
constexpr uint16_t kDiveScripts[20] = {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 23};
constexpr uint8_t kGroupBonus[6] = {12, 14, 27, 28, 30, 31};
constexpr int16_t kFireBias[4] = {70, 20, 0, -5};
constexpr int16_t kShotSpeed[4] = {2, 2, 3, 4};
constexpr uint8_t kSwayFrames[4] = {0, 1, 2, 1};
constexpr int kBeastFrames = 4;
constexpr int kBeastHeight = 24;

// ---- Looks: strips of 32 rows in bank 1 of the sheet ---------------------------------------------

struct SheetRect {
  int32_t x, y, w, h;
};
// A look's pictures, from the sprite looks (every strip's places come from the sheet registry).
SheetRect rect_of(const LookRect& r) { return {r.sheet_x, r.sheet_y, r.width, r.height}; }
bool alien_frame_rect(uint8_t look, int frame, SheetRect& out) {
  LookRect r;
  if (!alien_frame_rect(int(look), frame, 0, 0, r)) return false;
  out = rect_of(r);
  return true;
}
SheetRect bolt_rect(int look) {
  LookRect r{};
  look_bolt_rect(look, r);
  return rect_of(r);
}
SheetRect beast_rect(int look, int frame) {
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

bool on_playfield(int x, int y, int w, int h) { return enemy_on_playfield(x, y, w, h); }
void draw_frame(const SheetRect& r, int x, int y, bool silhouette) {
  enemy_draw_frame(r.x, r.y, r.w, r.h, x, y, silhouette);
}

HitBox box_of(const SheetRect& r, int x, int y) { return HitBox{r.x, r.y, x, y, (r.w + 15) & ~15, r.h, r.w}; }

// ---- Helpers -------------------------------------------------------------------------------------

// A variant without a look of its own is drawn (and tested) in variant 0's, so no alien is invisible.
uint8_t variant_look(const Formation& f, uint8_t variant) {
  const uint8_t look = f.looks[std::min<uint8_t>(variant, 2)];
  return look < 50 ? look : f.looks[0];
}

uint16_t random_mod(GameRandom& rng, uint32_t n) { return n ? static_cast<uint16_t>(random_second_word(rng) % n) : 0; }

bool shot_can_be_allocated(const Formation& f) {
  const PlayfieldParams& p = playfield_params();
  if (f.pass_shots >= p.enemy_shots_per_tick) return false;
  return formation_shots_live(f) + f.others_shots < p.shot_budget;
}

EnemyShot* free_shot(Formation& f) {
  for (EnemyShot& s : f.shots) {
    if (s.state == 0) return &s;
  }
  return nullptr;
}

uint64_t next_serial(Formation& f) { return f.serial ? ++*f.serial : 0; }

void fire_shot(Formation& f, EnemyShot& s, uint8_t shot_class, uint32_t kind, int16_t x, int16_t y, int16_t dx,
               int16_t dy) {
  s = EnemyShot{1, shot_class, kind, x, y, dx, dy, 0, next_serial(f)};
  f.pass_shots++;
}

void close_group(Formation& f, FormationSlot& s) { f.group_left[s.group] = -1; }

void empty_slot(FormationSlot& s) {
  s.state = ALIEN_EMPTY;
  s.draw_mode = 0;
  s.animated.animated = 0;
}

// The sway countdown steps; at 0 the sway phase advances.
void sway_tick(FormationSlot& s) {
  if (s.sway_countdown > 0) --s.sway_countdown;
  if (s.sway_countdown == 0) {
    s.sway_countdown = s.sway_period;
    s.sway_phase = (s.sway_phase + 1) & 3;
  }
}

uint8_t sway_frame(const FormationSlot& s) { return static_cast<uint8_t>(16 + kSwayFrames[s.sway_phase & 3]); }

void alien_fire(Formation& f, GameRandom& rng, FormationSlot& s) {
  if (f.fire_divisor == 0) return;
  const int32_t d = f.fire_divisor + f.fire_bias;
  if (d > 0 && random_mod(rng, static_cast<uint32_t>(d)) >= 2) return;
  if (!shot_can_be_allocated(f)) return;
  EnemyShot* shot = free_shot(f);
  if (!shot) return;
  fire_shot(f, *shot, s.variant, SHOT_BULLET, static_cast<int16_t>(s.x + 8), static_cast<int16_t>(s.y + 8), 0,
            f.shot_speed);
  enemy_sound(23);
}

void maybe_roam(Formation& f, GameRandom& rng, FormationSlot& s) {
  if (formation_enemies_left(f) > f.roam_threshold) {
    s.state = ALIEN_IN_FORMATION;
    return;
  }
  s.state = ALIEN_ROAMING;
  s.fx = s.x * 65536;
  s.fy = s.y * 65536;
  s.vx = 0x8000 + random_second_word(rng);
  s.vy = 0x8000 + random_second_word(rng);
}

void start_dive(Formation& f, GameRandom& rng, int slot) {
  FormationSlot& leader = f.slots[slot];
  const uint32_t range = static_cast<uint32_t>(std::min(f.stage / 6, 12) + 8);
  const uint16_t script = kDiveScripts[random_mod(rng, range)];
  leader.state = ALIEN_DIVING;
  motion_script_start(leader.script, script);
  enemy_sfx(3);
  if (leader.variant == 0) return;
  // A leader takes along the aliens just below it, one each to the left, in line and to the right.
  int members[4] = {slot, -1, -1, -1};
  for (int i = 0; i < kFormationSlots; ++i) {
    const FormationSlot& e = f.slots[i];
    if (i == slot || e.state != ALIEN_IN_FORMATION || e.home_y != leader.home_y + 20) continue;
    const int dx = e.home_x - leader.home_x;
    const int side = dx == -17 ? 1 : dx == 0 ? 2 : dx == 17 ? 3 : 0;
    if (side && members[side] < 0) members[side] = i;
  }
  for (int m = 1; m < 4; ++m) {
    if (members[m] < 0) continue;
    f.slots[members[m]].state = ALIEN_DIVING;
    motion_script_start(f.slots[members[m]].script, script);
  }
  for (int m = 0; m < 4; ++m) {
    if (members[m] < 0) continue;
    FormationSlot& e = f.slots[members[m]];
    for (int k = 0; k < 4; ++k) e.squad_links[k] = members[k] < 0 ? 0 : static_cast<uint8_t>(members[k] + 1);
    e.squad_links[m] = 255;
  }
}

void move_alien(Formation& f, GameRandom& rng, int slot) {
  FormationSlot& s = f.slots[slot];
  switch (s.state) {
    case ALIEN_ENTERING:
    case ALIEN_DIVING: {
      sway_tick(s);
      const int result = motion_script_step(s.script, s.x, s.y, &s.direction_frame, rng);
      if (s.state == ALIEN_ENTERING && s.drift != 0) {
        s.drift_accumulator += s.drift;
        const int whole = s.drift_accumulator / 65536;
        s.x = static_cast<int16_t>(s.x + whole);
        s.drift_accumulator -= whole * 65536;
      }
      s.drawn_frame = s.direction_frame;
      if (result == MOTION_HALTED || result == MOTION_WRAPPED) {
        s.drift = 0;
        s.drift_accumulator = 0;
        close_group(f, s);
        maybe_roam(f, rng, s);
      } else if (result == MOTION_GONE) {
        close_group(f, s);
        empty_slot(s);
        if (f.escaped < 65535) f.escaped++;
      } else {
        alien_fire(f, rng, s);
      }
      break;
    }
    case ALIEN_IN_FORMATION: {
      const int16_t target_x = static_cast<int16_t>(s.home_x + f.sway_offset);
      if (s.y != s.home_y) s.y = static_cast<int16_t>(s.y + (s.y < s.home_y ? 1 : -1));
      if (s.x != target_x) {
        s.x = static_cast<int16_t>(s.x + (s.x < target_x ? 1 : -1));
      } else {
        const uint32_t divisor = s.variant == 0 ? f.dive_divisor : (f.dive_divisor > 50 ? f.dive_divisor - 50u : 5u);
        if (random_mod(rng, divisor) == 0) {
          start_dive(f, rng, slot);
          break;
        }
      }
      if (formation_enemies_left(f) <= f.roam_threshold) maybe_roam(f, rng, s);
      sway_tick(s);
      s.drawn_frame = sway_frame(s);
      break;
    }
    case ALIEN_ROAMING:
      s.fx += s.vx;
      s.fy += s.vy;
      if (s.fx < 2 * 65536 || s.fx > 304 * 65536) {
        s.fx = std::clamp(s.fx, 2 * 65536, 304 * 65536);
        s.vx = -s.vx;
      }
      if (random_mod(rng, 70) == 0) s.vx = -s.vx;
      if (s.fy > 277 * 65536) {
        s.fy = -20 * 65536;
        enemy_sfx(4);
      }
      s.x = static_cast<int16_t>(s.fx >> 16);
      s.y = static_cast<int16_t>(s.fy >> 16);
      sway_tick(s);
      s.drawn_frame = sway_frame(s);
      alien_fire(f, rng, s);
      break;
    case ALIEN_EXPLODING:
      if (s.animated.animated) {
        f.activity |= kActivityExplosion;
        if (explosion_step(s.animated, s.hit_countdown, s.x, s.y)) {
          vanish_start(f.vanish, slot, s.visibility);
          empty_slot(s);
          return;
        }
        break;
      }
      if (s.explosion.ticks > 0) {
        --s.explosion.ticks;
      } else if (s.explosion.step < 5) {
        s.explosion.step++;
        s.explosion.ticks = 5;
      }
      s.drawn_frame = static_cast<uint8_t>(21 + s.explosion.step);
      f.activity |= kActivityMoving;
      break;
    case ALIEN_TUMBLING:
      if (s.y + 20 >= 0 && s.y + 20 <= 300 && s.x + 1 >= 0 && s.x + 1 <= 311) {
        s.fx += s.vx;
        s.fy += s.vy;
        s.x = static_cast<int16_t>(s.fx >> 16);
        s.y = static_cast<int16_t>(s.fy >> 16);
        s.drawn_frame = static_cast<uint8_t>((s.drawn_frame + 1) & 15);
      } else {
        empty_slot(s);
      }
      break;
    case ALIEN_HIT:
      if (s.hit_countdown > 0) {
        if (--s.explosion.ticks <= 0) {
          s.explosion.ticks = 3;
          --s.hit_countdown;
        }
      } else {
        s.variant = static_cast<uint8_t>(s.variant - 1);
        s.hit_points = f.hit_points[s.variant == 0 ? 0 : 1];
        s.state = s.state_before_hit;
      }
      break;
    default:
      break;
  }
  if (s.state == ALIEN_EMPTY) return;
  if (s.flash_ticks > 0) --s.flash_ticks;
  s.flashing = s.flash_ticks > 0;
  s.draw_mode = s.state == ALIEN_HIT ? 3 : (s.flashing ? 2 : 1);
  SheetRect r{};
  const bool drawn = alien_frame_rect(variant_look(f, s.variant), s.drawn_frame, r) && on_playfield(s.x, s.y, r.w, r.h);
  s.visibility = visibility_shift(s.visibility, drawn);
}

void release_beast(Formation& f, GameRandom& rng, int slot) {
  FormationBeast& b = f.beasts[f.beasts_count % kMaxBeasts];
  b = FormationBeast{};
  b.x = static_cast<int16_t>(48 + random_second_word(rng, 3, false) % 240);
  b.y = -28;
  b.hit_points = f.beast_hit_points;
  b.live = 1;
  b.owner = static_cast<uint8_t>(slot);
  b.frame_countdown = 1;
  motion_script_start(b.script, kScriptWander);
  f.beasts_count++;
}

void beast_update(Formation& f, GameRandom& rng, FormationBeast& b) {
  if (b.explosion.animated) {
    f.activity |= kActivityExplosion;
    if (explosion_step(b.explosion, b.frame_countdown, b.x, b.y)) {
      b.live = 0;
      vanish_start(f.vanish, b.owner, b.visibility);
    }
    return;
  }
  f.activity |= kActivityMoving;
  motion_script_step_bounded(b.script, b.x, b.y, rng, kBeastBounds);
  const int32_t d = f.fire_divisor + f.fire_bias;
  if ((d <= 0 || random_mod(rng, static_cast<uint32_t>(d)) == 0) && shot_can_be_allocated(f)) {
    // Two players on the board take the bolts in turn; an absent player draws none.
    int target = 0;
    if (f.two_players) {
      target = f.next_target & 1;
      f.next_target ^= 1;
    }
    EnemyShot* shot = f.target_absent[target] ? nullptr : free_shot(f);
    if (shot) {
      const int u = f.target_x[target] - b.x - 130;
      const int dx = u >= 0 ? (u >> 6) : 1 - (-u + 63) / 64;
      fire_shot(f, *shot, 0, SHOT_BEAST_BOLT, static_cast<int16_t>(b.x + 13), static_cast<int16_t>(b.y + 16),
                static_cast<int16_t>(dx), 2);
      enemy_sound(37);
    }
  }
  if (b.frame_countdown > 0) --b.frame_countdown;
  if (b.frame_countdown == 0) {
    b.frame_countdown = static_cast<uint8_t>(std::min(b.hit_points / 4, 10) + 1);
    b.previous_frame = b.frame;
    b.frame = static_cast<uint8_t>((b.frame + 1) % std::max<uint8_t>(f.beast_frames, 1));
  }
  if (b.flash_ticks > 0) --b.flash_ticks;
  b.flashing = b.flash_ticks > 0;
  b.drawn = on_playfield(b.x, b.y, 32, 32);
  b.visibility = visibility_shift(b.visibility, b.drawn);
}

int32_t release_alien(Formation& f, GameRandom& rng, int slot) {
  FormationSlot& s = f.slots[slot];
  if (!s.live || (s.state != ALIEN_PLACED && s.state != ALIEN_EMPTY)) return 0;
  const StageEntries& entries = kEntryTable[std::clamp(f.stage, 1, kStageCount) - 1];
  int group = -1;
  int16_t x = 0, y = 0;
  if (f.board_type == kBoardKamikaze) {
    if (f.burst_left == 0) {
      if (f.burst_wait != 0) return 1;
      f.burst_group = f.next_group;
      f.next_group = static_cast<uint8_t>((f.burst_group + 1) % kFormationGroups);
      f.burst_left = 5;
      f.burst_stagger = 0;
      f.drift_index = 0;
      f.burst_wait = -1;
    }
    const EntryPoint& e = entries[f.burst_group];
    const uint16_t interval = f.row ? f.row->release_intervals[f.burst_group] : 0;
    f.burst_left--;
    if (e.script < 0) {
      f.burst_stagger = static_cast<int16_t>(f.burst_stagger + interval);
      return 1;
    }
    group = f.burst_group;
    x = e.x;
    y = static_cast<int16_t>(e.y + f.burst_stagger);
    f.burst_stagger = static_cast<int16_t>(f.burst_stagger + interval);
  } else {
    for (int g = kFormationGroups - 1; g >= 0; --g) {
      if (f.group_timer[g] == 0) {
        group = g;
        break;
      }
    }
    if (group < 0) return 1;
    f.group_timer[group] = f.row ? f.row->release_intervals[group] : 0;
    if (entries[group].script < 0) return 1;
    x = entries[group].x;
    y = entries[group].y;
  }
  s.state = ALIEN_ENTERING;
  s.group = static_cast<uint8_t>(group);
  s.x = x;
  s.y = y;
  s.flash_ticks = 0;
  s.flashing = 0;
  s.explosion = PlainExplosion{};
  s.animated = AnimatedExplosion{};
  std::fill(std::begin(s.squad_links), std::end(s.squad_links), 0);
  s.hit_points = f.hit_points[s.variant == 0 ? 0 : 1];
  s.drift = 0;
  s.drift_accumulator = 0;
  motion_script_start(s.script, static_cast<uint16_t>(entries[group].script));
  f.to_release--;
  if (f.board_type == kBoardKamikaze) {
    const int16_t kind = f.row ? f.row->group_kinds[group] : 0;
    s.drift = kDriftTable[kind >= 0 && kind <= 5 ? kind : 0][f.drift_index];
    f.drift_index = static_cast<uint8_t>((f.drift_index + 1) % 5);
    enemy_sfx(1);
  }
  move_alien(f, rng, slot);
  return f.to_release < 3 ? 2 : 1;
}

}  // namespace

// ---- Drawing ---------------------------------------------------------------------------------------

bool enemy_on_playfield(int x, int y, int w, int h) {
  return x + w > kClipLeft && x < kClipRight && y + h > 0 && y < kPlayfieldHeight;
}

void enemy_draw_frame(int sheet_x, int sheet_y, int w, int h, int x, int y, bool silhouette) {
  if (!enemy_on_playfield(x, y, w, h)) return;
  // The band is in board columns; the clip is on the screen, where the board sits at the draw origin.
  const DrawState saved = qvn_draw_state;
  qvn_draw_state.clip_left = std::max(saved.clip_left, kClipLeft - saved.origin_x);
  qvn_draw_state.clip_right = std::min(saved.clip_right, kClipRight - 1 - saved.origin_x);
  qvn_draw_state.clip_bottom = std::min(saved.clip_bottom, kPlayfieldHeight - 1 - saved.origin_y);
  if (silhouette) {
    qvn_blit_silhouette(sheet_x, sheet_y, x, y, w, h, 63);
  } else {
    qvn_blit_masked(sheet_x, sheet_y, x, y, w, h);
  }
  qvn_draw_state = saved;
}

// ---- Sounds ---------------------------------------------------------------------------------------

// The enemies' sounds go through here: effect n, sound n, and sound n started at once.
void enemy_sfx(int effect) { play_sfx(effect); }
void enemy_sound(int id) { play_sound(id); }
void enemy_sound_now(int id) { start_sound_now(id); }

// ---- Vanish markers and shot counters ------------------------------------------------------------

void vanish_start(VanishMarkers& m, int slot, uint8_t visibility) {
  if (slot < 0 || slot >= kFormationSlots) return;
  m.mask |= 1u << slot;
  m.ticks[slot] = 2;
  m.phase[slot] = visibility & 3;
}

void vanish_step(VanishMarkers& m) {
  for (int i = 0; i < kFormationSlots; ++i) {
    if (!(m.mask & (1u << i))) continue;
    const uint8_t p = m.phase[i];
    if ((p & 2) && m.ticks[i] > 0) m.ticks[i]--;
    m.phase[i] = static_cast<uint8_t>(((p & 1) << 1) | ((p >> 1) & 1));
    if (m.ticks[i] == 0) m.mask &= ~(1u << i);
  }
}

bool vanish_running(const VanishMarkers& m, int slot) { return (m.mask >> slot) & 1u; }

void shot_counters_exit(ShotCounters& c, uint8_t visibility) { c.exits[(visibility & 1) ? 2 : 0]++; }

void shot_counters_cancel_exits(ShotCounters& c) {
  for (int i = 0; i < 4; ++i) c.cancels[i] = static_cast<uint8_t>(c.cancels[i] + c.exits[i] + c.exits[4 + i]);
  std::fill(std::begin(c.exits), std::end(c.exits), 0);
}

void shot_counters_age(ShotCounters& c) {
  for (int i = 0; i < 4; ++i) c.exits[i] = 0;
  const uint8_t old5 = c.exits[5];
  c.exits[5] = c.cancels[2];
  c.exits[6] = old5;
  c.exits[7] = c.cancels[3];
  c.cancels[2] = c.cancels[1];
  c.cancels[1] = 0;
  c.cancels[3] = 0;
}

int32_t shot_counters_total(const ShotCounters& c) {
  int32_t n = 0;
  for (uint8_t v : c.exits) n += v;
  for (uint8_t v : c.cancels) n += v;
  return n;
}

// ---- Building ------------------------------------------------------------------------------------

void formation_build(Formation& f, GameRandom& rng, const StageRow* row, int32_t stage, int32_t difficulty,
                     int32_t style, int32_t flag, int32_t extra, uint32_t skip) {
  f.stage = stage;
  f.row = row;
  f.board_type = row ? row->board_type : 0;
  f.placed_count = row ? row->count : 0;
  f.to_release = f.placed_count;
  for (FormationSlot& s : f.slots) {
    s = FormationSlot{};
  }
  for (FormationBeast& b : f.beasts) {
    b = FormationBeast{};
    motion_script_start(b.script, kScriptWander);
    b.owner = 255;
  }
  f.beasts_count = 0;
  f.beasts_max = 0;
  f.burst_wait = 10;
  f.burst_left = 0;
  f.next_group = 0;
  f.sway_offset = 0;
  f.sway_step = 0;
  f.sway_left = 0;
  f.sway_wait = 1;
  f.bonus_count = 0;
  f.bonus_popup = BonusPopup{};
  f.crossing_kills = 0;
  f.escaped = 0;
  f.vanish = VanishMarkers{};
  for (int g = 0; g < kFormationGroups; ++g) {
    f.group_timer[g] = -1;
    f.group_left[g] = -1;
  }
  const int d = difficulty >= 0 && difficulty <= 3 ? difficulty : 1;
  f.fire_bias = kFireBias[d];
  f.shot_speed = kShotSpeed[d];
  if (!row) return;

  // The two topmost grid rows of the placements, in order of first appearance.
  int smallest = 256, second = 256;
  for (int i = 0; i < row->count; ++i) {
    const int r = row->placements[i].row;
    if (r < smallest) {
      second = smallest;
      smallest = r;
    } else if (r > smallest && r < second) {
      second = r;
    }
  }
  f.hit_points[0] = row->hit_points_variant0;
  f.hit_points[1] = row->hit_points_leaders;
  int budget = row->count + extra;
  int next = 0;
  for (int i = 0; i < kFormationSlots && budget > 0; ++i) {
    if (skip & (1u << i)) {
      budget--;
      continue;
    }
    if (next >= row->count) break;
    const Placement& p = row->placements[next++];
    budget--;
    FormationSlot& s = f.slots[i];
    s.state = ALIEN_PLACED;
    s.live = 1;
    s.grid_row = p.row;
    s.grid_column = p.column;
    s.home_x = static_cast<int16_t>(119 + 17 * p.column);
    s.home_y = static_cast<int16_t>(32 + 20 * p.row);
    s.x = s.home_x;
    s.y = -273;
    s.sway_period = static_cast<uint8_t>(4 + random_first_word(rng) % 5);
    s.sway_countdown = s.sway_period;
    uint8_t variant = p.variant;
    if (f.board_type == kBoardNormal && (style == 2 || (style == 0 && flag))) {
      variant = p.row == smallest ? 2 : p.row == second ? 1 : 0;
    } else if (f.board_type == kBoardNormal && style == 1) {
      variant = p.row == smallest ? 1 : 0;
    }
    s.variant = std::min<uint8_t>(variant, 2);
    s.hit_points = f.hit_points[s.variant == 0 ? 0 : 1];
  }
  f.roam_threshold = static_cast<uint8_t>(random_second_word(rng) % 5);
  f.dive_divisor = row->dive_value;
  f.fire_divisor = row->fire_value;
  f.kill_class = row->kill_class;
  f.sway_left = row->sway_count;
  f.sway_step = row->sway_step;
  f.sway_wait = std::max<uint16_t>(row->sway_period, 1);
  f.active_groups = 0;
  int active[kFormationGroups];
  for (int g = 0; g < kFormationGroups; ++g) {
    if (row->group_kinds[g] >= 0) active[f.active_groups++] = g;
  }
  for (int g = 0; g < f.active_groups; ++g) {
    f.group_left[active[g]] = 0;
    f.group_timer[active[g]] = 0;
  }
  // Aliens are dealt to the active groups in turn.
  int dealt = 0;
  for (FormationSlot& s : f.slots) {
    if (!s.live || f.active_groups == 0) continue;
    const int g = active[dealt++ % f.active_groups];
    s.group = static_cast<uint8_t>(g);
    f.group_left[g]++;
  }
}

void formation_spawn_stage(Formation& f, GameRandom& rng, int32_t stage, int32_t difficulty, int32_t style,
                           int32_t flag, uint32_t skip) {
  const StageRow* row = stage_row(stage);
  const bool normal = row && row->board_type == kBoardNormal;
  formation_build(f, rng, row, stage, difficulty, style, flag, normal ? row->beasts : 0, skip);
  // A variant without a look keeps the previous build's, except on stage 1.
  if (row) {
    for (int v = 0; v < 3; ++v) {
      const int look = stage_look(stage, v);
      if (look >= 0 && look < 50) {
        f.looks[v] = static_cast<uint8_t>(look);
      } else if (stage == 1) {
        f.looks[v] = kNoStrip;
      }
    }
  }
  if (normal) {
    f.beasts_max = static_cast<uint8_t>(std::min<int>(row->beasts, kMaxBeasts));
    f.beast_hit_points = row->beast_hit_points;
    f.beast_frames = kBeastFrames;
    f.beast_height = kBeastHeight;
    f.beast_kill_class = row->beast_kill_class;
  }
}

void formation_spawn_arena(Formation& f, GameRandom& rng, int32_t difficulty, int32_t style, int32_t look,
                           int32_t beasts, int16_t hit_points) {
  formation_build(f, rng, &arena_row(), 0, difficulty, style, 0, 0, 0);
  const int strip = look_of_set(look);
  if (strip >= 0) f.looks[0] = static_cast<uint8_t>(strip);
  f.beasts_max = static_cast<uint8_t>(std::clamp(beasts, 0, kMaxBeasts));
  f.beast_hit_points = hit_points;
  f.beast_frames = look > 27 ? 5 : 4;
  f.beast_height = 16;
  f.beast_kill_class = 20;
}

void formation_reset(Formation& f, GameRandom& rng, int32_t stage, int32_t difficulty, int32_t flag) {
  formation_register();
  formation_clear_shots(f);
  formation_spawn_stage(f, rng, stage, difficulty, difficulty, flag, 0);
}

void formation_empty(Formation& f) {
  for (FormationSlot& s : f.slots) s = FormationSlot{};
  f.to_release = 0;
  f.placed_count = 0;
  f.beasts_max = 0;
  f.beasts_count = 0;
}

void formation_clear_all(Formation& f) {
  formation_empty(f);
  for (FormationBeast& b : f.beasts) {
    b = FormationBeast{};
    b.owner = 255;
  }
  f.vanish = VanishMarkers{};
}

void formation_clear_shots(Formation& f) {
  for (EnemyShot& s : f.shots) s = EnemyShot{};
  f.shot_counters = ShotCounters{};
  f.pass_shots = 0;
}

// ---- Per tick ------------------------------------------------------------------------------------

void formation_tick_start(Formation& f) {
  f.activity = 0;
  BonusPopup& p = f.bonus_popup;
  if (p.active) {
    p.y--;
    if (p.blink == 0) {
      p.blink = 4;
      p.frame++;
    } else {
      p.blink--;
    }
    p.visible = p.frame < 5;
    if (p.frame > 7) p.active = 0;
  }
  f.burst_wait = static_cast<int16_t>(f.burst_wait - 1 < 0 ? f.burst_wait + 169 : f.burst_wait - 1);
}

int32_t formation_enemies_left(const Formation& f) {
  int32_t n = static_cast<int32_t>(f.to_release) + (f.beasts_max - f.beasts_count) - f.crossing_kills;
  for (const FormationSlot& s : f.slots) {
    if (s.state != ALIEN_EMPTY && s.state != ALIEN_PLACED && s.state != ALIEN_EXPLODING) n++;
  }
  for (const FormationBeast& b : f.beasts) n += b.live && !b.explosion.animated ? 1 : 0;
  return n;
}

int32_t formation_slot_update(Formation& f, GameRandom& rng, int32_t slot) {
  if (slot < 0 || slot >= kFormationSlots) return 0;
  FormationSlot& s = f.slots[slot];
  if (s.state != ALIEN_EMPTY && s.state != ALIEN_PLACED) {
    move_alien(f, rng, slot);
    if (s.state != ALIEN_EMPTY) f.activity |= kActivityMoving;
    return 0;
  }
  for (FormationBeast& b : f.beasts) {
    if (b.live && b.owner == slot) {
      beast_update(f, rng, b);
      return 0;
    }
  }
  if (vanish_running(f.vanish, slot) || (f.others_mask & (1u << slot)) || !f.row) return 0;
  if (f.beasts_max + f.to_release == f.beasts_count) return 0;
  f.activity |= kActivityMoving;
  if (f.to_release == 0) {
    release_beast(f, rng, slot);
    beast_update(f, rng, f.beasts[(f.beasts_count - 1) % kMaxBeasts]);
    return 1;
  }
  return release_alien(f, rng, slot);
}

void formation_after(Formation& f) {
  if (f.board_type != kBoardKamikaze && f.to_release > 0) {
    for (int g = 0; g < kFormationGroups; ++g) {
      if (f.group_left[g] == -1 && f.group_timer[g] == -1) continue;
      if (f.group_timer[g] <= 0) {
        f.group_timer[g] = f.row ? f.row->release_intervals[g] : 0;
      } else {
        f.group_timer[g]--;
      }
    }
  }
  if (f.sway_wait > 0) --f.sway_wait;
  if (f.sway_wait == 0 && f.row) {
    f.sway_wait = std::max<uint16_t>(f.row->sway_period, 1);
    f.sway_offset = static_cast<int16_t>(f.sway_offset + f.sway_step);
    if (f.sway_left > 0) --f.sway_left;
    if (f.sway_left == 0) {
      f.sway_step = static_cast<int16_t>(-f.sway_step);
      f.sway_left = f.row->sway_count;
    }
  }
}

namespace {

bool shot_frame(const Formation& f, const EnemyShot& s, SheetRect& out) {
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

}  // namespace

void formation_shots_step(Formation& f, const ShotSerialLog& log) {
  for (EnemyShot& s : f.shots) {
    if (s.state == 0) continue;
    s.x = static_cast<int16_t>(s.x + s.dx);
    s.y = static_cast<int16_t>(s.y + s.dy);
    if (s.x < 0 || s.x > 310 || s.y < -30 || s.y > 282) {
      shot_counters_exit(f.shot_counters, s.visibility);
      s.state = 0;
      continue;
    }
    if (log.serials && log.count && *log.count < log.capacity) log.serials[(*log.count)++] = s.serial;
    SheetRect r{};
    s.visibility = visibility_shift(s.visibility, shot_frame(f, s, r) && on_playfield(s.x, s.y, r.w, r.h));
  }
}

bool formation_shot_box(const Formation& f, const EnemyShot& s, HitBox& out) {
  SheetRect r{};
  if (!s.state || !shot_frame(f, s, r)) return false;
  out = box_of(r, s.x, s.y);
  return true;
}

void formation_shot_spend(Formation& f, EnemyShot& s) {
  if (!s.state) return;
  shot_counters_exit(f.shot_counters, s.visibility);
  s.state = 0;
}

void formation_queue_bomb(Formation& f, int16_t x, int16_t y) {
  if (formation_shots_live(f) + f.others_shots >= playfield_params().shot_budget) return;
  EnemyShot* shot = free_shot(f);
  if (shot) *shot = EnemyShot{1, 0, SHOT_HEAVY_BOMB, x, y, 0, 8, 0, next_serial(f)};
}

void formation_show_bonus(Formation& f, int16_t x, int16_t y, uint8_t index) {
  f.bonus_popup = BonusPopup{x, y, 8, index, 0, 0, 1, 1};
}

// A group loses one alien; the group that reaches 0 earns the next group bonus (six a board at most).
static uint8_t group_count_down(Formation& f, FormationSlot& s) {
  int16_t& left = f.group_left[s.group];
  if (left <= 0 || --left != 0 || f.bonus_count >= 6) return kNoBonus;
  const uint8_t bonus = kGroupBonus[f.bonus_count];
  formation_show_bonus(f, s.x, s.y, f.bonus_count);
  f.bonus_count++;
  return bonus;
}

int32_t formation_hit_test(Formation& f, GameRandom& rng, const HitBox& shot, int32_t damage, int32_t target,
                           int32_t weapon_class, KillReport& report) {
  const int sx = shot.screen_x, sy = shot.screen_y, sw = shot.width;
  for (int i = 0; i < kFormationSlots; ++i) {
    if (target != -2 && target != i) continue;
    FormationSlot& s = f.slots[i];
    if (s.state < ALIEN_ENTERING || s.state > ALIEN_ROAMING) continue;
    if (!(sx <= s.x + 16 && s.x <= sx + sw && s.y <= sy + 5 && sy <= s.y + 13)) continue;
    SheetRect r{};
    if (!alien_frame_rect(variant_look(f, s.variant), s.drawn_frame, r)) r = {0, 0, 16, 16};
    if (!hit_test(true, shot, box_of(r, s.x, s.y))) continue;
    if (damage < s.hit_points) {
      s.hit_points = static_cast<uint16_t>(s.hit_points - damage);
      s.flash_ticks = static_cast<uint8_t>(s.flash_ticks + 2);
      enemy_sfx(6);
      return kHitHit;
    }
    if (s.variant > 0) {
      s.state_before_hit = s.state;
      s.state = ALIEN_HIT;
      s.hit_countdown = 8;
      s.explosion.ticks = 3;
      s.hit_frame_set = random_second_word(rng) & 1;
      enemy_sfx(6);
      return kHitHit;
    }
    report = KillReport{};
    report.group_bonus = kNoBonus;
    report.squad_bonus = kNoBonus;
    report.group_bonus = group_count_down(f, s);
    // A member of a diving squad pays by how many of its partners are already down.
    bool in_squad = false;
    int down = 0;
    for (int k = 0; k < 4; ++k) {
      const uint8_t link = s.squad_links[k];
      if (link == 0 || link == 255) continue;
      in_squad = true;
      const FormationSlot& p = f.slots[link - 1];
      if (p.state == ALIEN_EMPTY || p.state >= 9 || (p.state == ALIEN_EXPLODING && !p.animated.animated)) down++;
    }
    if (in_squad) {
      down = std::min(down, 3);
      f.squad_kills[down]++;
      report.squad_bonus = kGroupBonus[down];
      formation_show_bonus(f, s.x, s.y, static_cast<uint8_t>(down));
    }
    std::fill(std::begin(s.squad_links), std::end(s.squad_links), 0);
    report.x = static_cast<float>(s.x + 8);
    report.y = static_cast<float>(s.y + 8);
    report.score_class = f.kill_class;
    report.sprite_x = s.x;
    report.sprite_y = s.y;
    report.ordinary_kill = 1;
    enemy_sfx(7);
    s.state = ALIEN_EXPLODING;
    s.explosion = PlainExplosion{7, 0, 32};
    s.drawn_frame = 21;
    if (f.fire_divisor != 0) f.fire_divisor = static_cast<uint16_t>(std::max<uint16_t>(f.fire_divisor, 11) - 1);
    const int kill_step = f.row ? f.row->kill_step : 0;
    f.dive_divisor = static_cast<uint16_t>(std::max(5, f.dive_divisor - kill_step));
    return kHitKill;
  }
  if (f.beasts_count == 0) return kHitMiss;
  for (FormationBeast& b : f.beasts) {
    if (!b.live || b.explosion.animated) continue;
    if (!(sx <= b.x + 32 && b.x <= sx + sw && b.y <= sy + 5 && sy <= b.y + f.beast_height)) continue;
    if (f.looks[0] < 50) {
      const SheetRect r = beast_rect(f.looks[0], b.frame);
      if (!hit_test(true, shot, box_of(r, b.x, b.y))) continue;
    }
    if (damage < b.hit_points) {
      b.hit_points = static_cast<int16_t>(b.hit_points - damage);
      b.flash_ticks = static_cast<uint8_t>(b.flash_ticks + 2);
      enemy_sfx(8);
      return kHitHit;
    }
    b.live = 0;
    vanish_start(f.vanish, b.owner, b.visibility);
    report = KillReport{};
    report.x = static_cast<float>(b.x + 6);
    report.y = static_cast<float>(b.y);
    report.score_class = f.beast_kill_class;
    report.group_bonus = kNoBonus;
    report.squad_bonus = kNoBonus;
    report.beast = 1;
    report.explosion_kind = 7;
    const uint32_t n = weapon_class >= 6 && weapon_class <= 8 ? static_cast<uint32_t>(weapon_class) : 6u;
    report.beast_drop = static_cast<uint8_t>(random_mod(rng, n));
    report.sprite_x = b.x;
    report.sprite_y = b.y;
    for (int k = 0; k < 3; ++k) enemy_sound_now(0);
    return kHitKill;
  }
  return kHitMiss;
}

uint32_t formation_alive_mask(const Formation& f) {
  uint32_t mask = f.vanish.mask;
  for (int i = 0; i < kFormationSlots; ++i) {
    if (f.slots[i].state >= ALIEN_ENTERING) mask |= 1u << i;
  }
  for (const FormationBeast& b : f.beasts) {
    if (b.live && b.owner < kFormationSlots) mask |= 1u << b.owner;
  }
  return mask & kAllSlotsMask;
}

bool formation_cleared(const Formation& f) {
  if (f.to_release != 0 || f.beasts_count < f.beasts_max) return false;
  for (const FormationSlot& s : f.slots) {
    if (s.state != ALIEN_EMPTY && s.state != ALIEN_PLACED && s.state != ALIEN_TUMBLING) return false;
  }
  for (const FormationBeast& b : f.beasts) {
    if (b.live) return false;
  }
  return true;
}

bool formation_busy(const Formation& f) {
  for (const FormationSlot& s : f.slots) {
    if (s.animated.animated || (s.draw_mode >= 1 && s.draw_mode <= 3 && s.state != ALIEN_EMPTY)) return true;
  }
  for (const FormationBeast& b : f.beasts) {
    if (b.live && (b.explosion.animated || b.drawn)) return true;
  }
  for (const EnemyShot& s : f.shots) {
    if (s.state) return true;
  }
  return false;
}

int32_t formation_shots_live(const Formation& f) { return projectiles_live(f.shot_counters, f.shots); }

void formation_count_crossing_kill(Formation& f) { f.crossing_kills++; }

void target_consider(TargetQuery& q, float cx, float cy, int32_t kind, int32_t slot) {
  if (cx < 16 || cx > 303 || cy < 0 || cy > 271) return;
  const float d2 = (cx - q.x) * (cx - q.x) + (cy - q.y) * (cy - q.y);
  if (d2 >= q.best_distance2) return;
  q.best_distance2 = d2;
  q.target_x = cx;
  q.target_y = cy;
  q.kind = kind;
  q.slot = slot;
}

void formation_nearest_target(const Formation& f, TargetQuery& q) {
  for (int i = 0; i < kFormationSlots; ++i) {
    const FormationSlot& s = f.slots[i];
    if (s.state >= ALIEN_ENTERING && s.state <= ALIEN_ROAMING) target_consider(q, s.x + 8.0f, s.y + 6.5f, kKindFormation, i);
  }
  for (const FormationBeast& b : f.beasts) {
    if (b.live && !b.explosion.animated) target_consider(q, b.x + 16.0f, b.y + f.beast_height / 2.0f, kKindFormation, b.owner);
  }
}

void formation_tick_flags(Formation& f) {
  vanish_step(f.vanish);
  shot_counters_age(f.shot_counters);
  for (int i = 0; i < kFormationSlots; ++i) {
    FormationSlot& s = f.slots[i];
    if (s.state != ALIEN_EXPLODING || s.animated.animated) continue;
    // An alien shot down outside the playfield (wrapping in at the top) is never drawn; its explosion
    // still runs out, or the board could never be cleared.
    SheetRect r{};
    const bool can_show = alien_frame_rect(variant_look(f, s.variant), s.drawn_frame, r) && on_playfield(s.x, s.y, r.w, r.h);
    if (((s.visibility & 2) || !can_show) && s.explosion.count > 0) s.explosion.count--;
    if (s.explosion.count == 0) empty_slot(s);
  }
}

int32_t formation_collide_ship(Formation& f, BeamTest beam, const void* ship, CapturedAlien* out, int32_t max) {
  int32_t n = 0;
  for (int i = 0; i < kFormationSlots && n < max; ++i) {
    FormationSlot& s = f.slots[i];
    if (s.state != ALIEN_ENTERING && s.state != ALIEN_DIVING && s.state != ALIEN_ROAMING) continue;
    if (!beam || !beam(ship, s.x, s.y)) continue;
    s.state = ALIEN_EMPTY;
    s.draw_mode = 0;
    out[n++] = CapturedAlien{static_cast<uint8_t>(i), s.variant, s.x, s.y, s.direction_frame, s.sway_period,
                             s.sway_countdown, s.sway_phase, group_count_down(f, s)};
  }
  return n;
}

void formation_knock_away(Formation& f, GameRandom& rng, int32_t slot) {
  if (slot < 0 || slot >= kFormationSlots) return;
  FormationSlot& s = f.slots[slot];
  const uint32_t h = game_random_next(rng);
  s.state = ALIEN_TUMBLING;
  s.fx = s.x * 65536;
  s.fy = s.y * 65536;
  s.vx = static_cast<int32_t>((h >> 16) % 16 - 6) * 65536;
  s.vy = (static_cast<int32_t>(rng.mix_b % 8) - 8) * 65536;
  s.draw_mode = 1;
}

int32_t explosion_step(AnimatedExplosion& e, uint8_t& countdown, int16_t x, int16_t y) {
  e.visible = 0;
  if (e.ticks >= 0) {
    --e.ticks;
    return 0;
  }
  e.frame = static_cast<uint8_t>(std::max<int8_t>(e.count, 0));
  if (countdown == 0 || --countdown == 0xFF) {
    countdown = 2;
    --e.count;
  }
  if (e.count < 0) {
    e.animated = 0;
    return 1;
  }
  const SheetRect& r = kExplosionFrames[e.kind & 1][std::min<int>(e.frame, 8)];
  e.visible = on_playfield(x, y, r.w, r.h);
  e.visibility = visibility_shift(e.visibility, e.visible);
  return 0;
}

int32_t formation_smart_bomb(Formation& f, GameRandom& rng, uint8_t kind, int32_t drops, KillReport* reports,
                             int32_t max) {
  constexpr int kBombDamage = 20;
  int32_t kills = 0;
  const auto report_kill = [&](float x, float y, uint8_t score_class, int16_t sx, int16_t sy, uint32_t beast) {
    if (kills >= max || !reports) return;
    KillReport& r = reports[kills];
    r = KillReport{};
    r.x = x;
    r.y = y;
    r.score_class = score_class;
    r.group_bonus = kNoBonus;
    r.squad_bonus = kNoBonus;
    r.beast = beast;
    r.explosion_kind = kind;
    r.sprite_x = sx;
    r.sprite_y = sy;
    if (kills < drops) {
      r.smart_bomb_drop = 1;
      r.smart_bomb_choice = static_cast<uint8_t>(random_mod(rng, 3));
    }
    kills++;
  };
  const int kill_step = f.row ? f.row->kill_step : 0;
  for (FormationSlot& s : f.slots) {
    if (s.state < ALIEN_ENTERING || s.state > ALIEN_ROAMING) continue;
    s.flash_ticks = static_cast<uint8_t>(s.flash_ticks + 2);
    if (s.hit_points - kBombDamage >= 0) {
      s.hit_points = static_cast<uint16_t>(s.hit_points - kBombDamage);
      continue;
    }
    s.state = ALIEN_EXPLODING;
    s.animated = AnimatedExplosion{1, 0, 0, 8, 8, kind, 0};
    s.hit_countdown = 0;
    f.dive_divisor = static_cast<uint16_t>(std::max(5, f.dive_divisor - kill_step));
    report_kill(s.x + 8.0f, s.y + 8.0f, f.kill_class, s.x, s.y, 0);
  }
  for (FormationBeast& b : f.beasts) {
    if (!b.live || b.explosion.animated || !b.drawn) continue;
    b.flash_ticks = static_cast<uint8_t>(b.flash_ticks + 2);
    b.hit_points = static_cast<int16_t>(b.hit_points - kBombDamage);
    if (b.hit_points >= 0) continue;
    b.explosion = AnimatedExplosion{1, 0, 0, 8, 8, kind, 0};
    b.frame_countdown = 0;
    f.dive_divisor = static_cast<uint16_t>(std::max(5, f.dive_divisor - kill_step));
    report_kill(b.x + 6.0f, b.y, f.beast_kill_class, b.x, b.y, 1);
  }
  return kills;
}

void formation_remove_all(Formation& f) {
  for (int i = 0; i < kFormationSlots; ++i) {
    FormationSlot& s = f.slots[i];
    if (s.state >= ALIEN_ENTERING) {
      vanish_start(f.vanish, i, s.visibility);
      empty_slot(s);
    }
  }
  for (FormationBeast& b : f.beasts) {
    if (!b.live) continue;
    b.live = 0;
    vanish_start(f.vanish, b.owner, b.visibility);
  }
}

void formation_shots_cancel(Formation& f) { projectiles_cancel(f.shot_counters, f.shots); }

void formation_stop_release(Formation& f) {
  f.to_release = 0;
  f.beasts_max = f.beasts_count;
}

void formation_draw(const Formation& f) {
  for (const FormationSlot& s : f.slots) {
    if (s.animated.animated) {
      if (s.animated.visible) draw_frame(kExplosionFrames[s.animated.kind & 1][std::min<int>(s.animated.frame, 8)], s.x, s.y, false);
      continue;
    }
    if (s.state == ALIEN_EMPTY || s.state == ALIEN_PLACED || s.draw_mode == 0) continue;
    SheetRect r{};
    if (s.draw_mode == 3) {
      draw_frame(kExplosionFrames[s.hit_frame_set & 1][s.hit_countdown % 9], s.x, s.y, false);
    } else if (alien_frame_rect(variant_look(f, s.variant), s.drawn_frame, r)) {
      draw_frame(r, s.x, s.y, s.draw_mode == 2);
    }
  }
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
    draw_frame(frame_of(kPopups[std::min<int>(p.index, 5)][std::min<int>(p.frame, 4)]), p.x, p.y, false);
  }
  for (const EnemyShot& s : f.shots) {
    SheetRect r{};
    if (s.state && shot_frame(f, s, r)) draw_frame(r, s.x, s.y, false);
  }
}

// ---- Kind E in the actor-kind table --------------------------------------------------------------

namespace {

void ops_reset(GameState& game) { formation_clear_all(game.formation); }
void ops_tick_start(GameState& game, const ShotContext& context) {
  Formation& f = game.formation;
  f.serial = &game.shot_log.serial_counter;
  f.two_players = context.two_at_once;
  for (int p = 0; p < 2; ++p) {
    f.target_x[p] = static_cast<int16_t>(context.ship_x[p]);
    f.target_absent[p] = context.ship_gone[p];
  }
  if (!context.two_at_once) f.next_target = static_cast<uint8_t>(context.current_player & 1);
  f.pass_shots = 0;  // the per-tick limit counts the shots fired in this tick
  formation_tick_start(f);
}
int32_t ops_slot_update(GameState& game, int32_t slot, const ShotContext&) {
  const int32_t released = formation_slot_update(game.formation, game.random, slot);
  // A visible alien enters the occupancy grid, where the screen-mask edition's shots find their target.
  const FormationSlot& s = game.formation.slots[slot];
  if (s.state >= ALIEN_ENTERING && s.state <= ALIEN_ROAMING && uint32_t(s.x) < 304 && uint32_t(s.y) < 272) {
    occupancy_grid_mark(game.grid, game.shot_log.grid_stamp, s.x + 8, s.y + 8, uint8_t(slot));
  }
  // A beast covers the cells of its 32 x 32 body under its slot, so that shots there are tested at all.
  for (const FormationBeast& b : game.formation.beasts) {
    if (!b.live || b.owner != slot || b.explosion.animated) continue;
    for (int32_t dy = 4; dy < 32; dy += 8) {
      for (int32_t dx = 8; dx < 32; dx += 16) {
        occupancy_grid_mark(game.grid, game.shot_log.grid_stamp, b.x + dx, b.y + dy, uint8_t(slot));
      }
    }
  }
  return released;
}
// The shot pool moves right after the formation's after step, first thing of the shot pass.
void ops_after(GameState& game, const ShotContext&) {
  formation_after(game.formation);
  ShotLog& log = game.shot_log;
  formation_shots_step(game.formation, ShotSerialLog{log.enemy_serials, &log.enemy_count, kMaxEnemyShotsLogged});
}
int32_t ops_shot_hit(GameState& game, const ShotProbe& shot, HitReport& out) {
  KillReport kill{};
  const int32_t code = formation_hit_test(game.formation, game.random, shot.box, shot.damage,
                                          shot.slot_hint < 0 ? -2 : shot.slot_hint, shot.shot_kind, kill);
  if (code != kHitKill) return code;
  out = HitReport{};
  out.code = code;
  out.slot = shot.slot_hint;
  out.x = kill.sprite_x;
  out.y = kill.sprite_y;
  out.score_class = kill.score_class;
  out.bonus_class = kill.group_bonus != kNoBonus ? kill.group_bonus : kill.squad_bonus != kNoBonus ? kill.squad_bonus : -1;
  out.explosion_type = kill.beast ? 7 : -1;
  out.sparks = kill.ordinary_kill;
  out.may_drop = kill.beast ? 0 : 1;
  out.drops_marking = kill.beast ? 1 : 0;
  out.marking = kill.beast_drop;
  out.hit_sound = -1;
  out.kill_sound = -1;
  return code;
}
void ops_tick_flags(GameState& game) { formation_tick_flags(game.formation); }
void ops_nearest_target(const GameState& game, TargetQuery& query) { formation_nearest_target(game.formation, query); }
uint32_t ops_alive_mask(const GameState& game) { return formation_alive_mask(game.formation); }
int32_t ops_live_count(const GameState& game) { return formation_shots_live(game.formation); }
uint32_t ops_busy(const GameState& game) { return formation_busy(game.formation) ? game.formation.activity | 1u : 0u; }
void ops_set_others(GameState& game, uint32_t mask, int32_t count) {
  game.formation.others_mask = mask;
  game.formation.others_shots = count;
}
void ops_draw(GameState& game) { formation_draw(game.formation); }
// Every flying shot can hit a ship; a spent one stops flying. Newest shots come first.
void ops_add_hazards(GameState& game, HazardList& list) {
  Formation& f = game.formation;
  for (EnemyShot& s : f.shots) {
    SheetRect r{};
    if (!s.state || !shot_frame(f, s, r)) continue;
    hazard_add(list, Hazard{&s.state, nullptr, 0, s.serial, s.x, s.y, box_of(r, s.x, s.y)});
  }
}

}  // namespace

void formation_register() {
  ActorKindOps ops{};
  ops.reset = ops_reset;
  ops.tick_start = ops_tick_start;
  ops.slot_update = ops_slot_update;
  ops.after = ops_after;
  ops.shot_hit = ops_shot_hit;
  ops.tick_flags = ops_tick_flags;
  ops.alive_mask = ops_alive_mask;
  ops.live_count = ops_live_count;
  ops.busy = ops_busy;
  ops.set_others = ops_set_others;
  ops.draw = ops_draw;
  ops.add_hazards = ops_add_hazards;
  ops.nearest_target = ops_nearest_target;
  register_actor_kind(kKindFormation, ops);
}

FormationEntry formation_entry(int32_t stage, int32_t group) {
  if (stage < 1 || stage > kStageCount || group < 0 || group >= kFormationGroups) return {0, 0, -1};
  return kEntryTable[size_t(stage - 1)][size_t(group)];
}

uint16_t formation_dive_script(int32_t index) { return kDiveScripts[std::clamp(index, 0, 19)]; }

}  // namespace szorbix
