/*
 * Holds a ship's loadout (weapon kind and bits, bullets, speed, per-kind extra damage, missiles,
 * weapon-part record) and the shot slots it fires into. fire_weapon and fire_escort_shot put shots
 * into free slots, and only while the shot budget allows. shots_step moves each shot every tick,
 * flips its animation frame and keeps a two-step visibility history. shots_draw and shot_hit_box
 * read the same frame table. Retired shots are counted in tallies, which count against the budget
 * together with active slots until tallies_step or shots_clear moves or drops them. loadout_init
 * runs once; loadout_reset, loadout_restart and loadout_after_death later rebuild or step down the
 * weapon.
 */
#include "weapons.h"

#include <algorithm>
#include <iterator>

#include "blitter_text.h"
#include "playfield_params.h"
#include "qvn.h"
#include "video_mode.h"

namespace szorbix {
namespace {

// Stream kinds (5 and up) refuse to fire once more than 6 shots are live, so at most 7 are live
// before a stream shot.
constexpr int32_t kStreamRoom = 6;
// Ticks that start_missiles grants; missiles_tick counts them down one per call.
constexpr uint16_t kMissileTime = 750;
// Set by missile_fired; missile_ready then returns false 49 times before it returns true again.
constexpr uint8_t kMissileCooldown = 49;

// Indexed by weapon kind 0..8; take_kind copies its damage into power, and shot_damage reads
// damage_second.
constexpr WeaponInfo kWeapons[kWeaponKinds] = {
    {"SINGLE SHOT", 4.0f, 1, 0, 1, 1},   {"DOUBLE SHOT", 4.0f, 1, 0, 2, 2},  {"TRIPLE SHOT", 4.0f, 3, 1, 3, 3},
    {"QUADRUPLE SHOT", 4.0f, 4, 0, 2, 4}, {"SUPER WEAPON", 5.0f, 3, 1, 4, 5}, {"FIRE BALLS", 8.0f, 1, 0, 3, 6},
    {"PLASMA", 11.0f, 1, 0, 2, 7},       {"WAR.I. PLASMA", 11.0f, 1, 0, 4, 12}, {"LASER BEAM", 13.0f, 1, 0, 3, 10},
};
// The volley's sound of each kind; Sound::none keeps the sound of the kind before.
constexpr Sound kVolleySound[kWeaponKinds] = {Sound::shot_single, Sound::shot_double, Sound::shot_triple,
                                              Sound::none,        Sound::none,        Sound::shot_flame,
                                              Sound::plasma_blast, Sound::none,       Sound::none};
// Weapon bit of each kind; kinds 7 and 8 take bits 256 and 128, the reverse of bit order, and
// weapon_bit_kind mirrors this.
constexpr uint16_t kKindBits[kWeaponKinds] = {1, 2, 4, 8, 16, 32, 64, 256, 128};

struct PatternRow {
  int8_t dx, dy, vx, vy;
};
// Offset from the ship position and velocity of each volley shot: kind 0 uses row 0, kind 1 row 1,
// kind 2 rows 2..4, kind 3 rows 5..8 and kind 4 rows 9..11.
constexpr PatternRow kPattern[12] = {{-1, 0, 0, -4},  {-6, 0, 0, -4}, {-6, 5, -1, -4}, {2, 5, 1, -4},
                                     {-1, 0, 0, -4},  {-19, 5, 0, -4}, {-6, 5, 0, -4}, {4, 5, 0, -4},
                                     {17, 5, 0, -4},  {-8, 5, -1, -5}, {2, 4, 1, -5},  {-2, 0, 0, -5}};

constexpr ShotFrame frame_of(const sheet::SheetRect& r) { return {r.x, r.sheet_y(), r.w, r.h}; }
constexpr ShotFrame kSingle[2] = {frame_of(sheet::kShotSingle[0]), frame_of(sheet::kShotSingle[1])};
constexpr ShotFrame kTriple[2] = {frame_of(sheet::kShotTriple[0]), frame_of(sheet::kShotTriple[1])};
constexpr ShotFrame kQuad[2] = {frame_of(sheet::kShotQuad[0]), frame_of(sheet::kShotQuad[1])};
constexpr ShotFrame kSuper[2] = {frame_of(sheet::kShotSuper[0]), frame_of(sheet::kShotSuper[1])};

// Indexed by shot kind: 0..8 are the ship's weapon kinds and 9..17 their escort versions (weapon
// kind + 9). The first field is the slot width that spawn copies, and the last is the escort
// vertical speed (0 for ship kinds).
constexpr ShotKindInfo kShotKindTable[kShotKinds] = {
    {2, 0, {kSingle[0], kSingle[1]}, 0},
    {12, 0, {frame_of(sheet::kShotDouble[0]), frame_of(sheet::kShotDouble[1])}, 0},
    {3, 0, {kTriple[0], kTriple[1]}, 0},
    {2, 1, {kQuad[0], kQuad[1]}, 0},
    {4, 1, {kSuper[0], kSuper[1]}, 0},
    {14, 1, {frame_of(sheet::kShotFireball[0]), frame_of(sheet::kShotFireball[1])}, 0},
    {11, 1, {frame_of(sheet::kShotPlasma[0]), frame_of(sheet::kShotPlasma[1])}, 0},
    {16, 1, {frame_of(sheet::kShotWarplasma[0]), frame_of(sheet::kShotWarplasma[1])}, 0},
    {11, 1, {frame_of(sheet::kShotLaser[0]), frame_of(sheet::kShotLaser[1])}, 0},
    // The escorts' shots.
    {2, 0, {kSingle[0], kSingle[1]}, -4},
    {2, 0, {kSingle[0], kSingle[1]}, -4},
    {3, 0, {kTriple[0], kTriple[1]}, -4},
    {2, 1, {kQuad[0], kQuad[1]}, -4},
    {4, 1, {kSuper[0], kSuper[1]}, -5},
    {8, 1, {frame_of(sheet::kShotEscortA[0]), frame_of(sheet::kShotEscortA[1])}, -7},
    {6, 1, {frame_of(sheet::kShotEscortB[0]), frame_of(sheet::kShotEscortB[1])}, -11},
    {8, 1, {frame_of(sheet::kShotEscortC[0]), frame_of(sheet::kShotEscortC[1])}, -11},
    {5, 1, {frame_of(sheet::kShotEscortD), frame_of(sheet::kShotEscortD)}, -13},
};

// Classic parts: the special weapon the third part gives, by the pickup's random value.
struct SpecialRow {
  uint16_t bit;
  int32_t speed;
};
// Picked by random % 3 when the classic parts are complete: the weapon bit to equip and the speed
// to set.
constexpr SpecialRow kClassicSpecials[3] = {{16, 4}, {32, 3}, {64, 2}};
// The special weapons, also the weapons of the sequence-play combinations 0..3.
struct SpecialWeaponRow {
  uint16_t bit;
  int32_t price;
  uint8_t flags;
};
// Indexed by combination 0..3; special_weapon_price scales the price by level.
constexpr SpecialWeaponRow kSpecialWeapons[4] = {{32, 40000, 128}, {64, 30000, 128}, {128, 20000, 128}, {256, 10000, 129}};

int32_t clamp_difficulty(int32_t d) { return std::clamp(d, 0, 2); }
// Difficulty 0, 1, 2 start with 5, 4, 3 bullets; other difficulties clamp to that range.
int32_t start_bullets(int32_t difficulty) { return 5 - clamp_difficulty(difficulty); }
int32_t bullet_limit() { return playfield_params().bullet_limit; }
// Rounds a width up to a multiple of 16, e.g. 5 -> 16 and 17 -> 32; blits and hit boxes use this
// width.
int32_t round16(int32_t w) { return (w + 15) & ~15; }

// Index of the first inactive slot, or -1 when every slot is busy.
int32_t free_slot(const Loadout& l) {
  for (int32_t i = 0; i < kShotSlots; ++i) {
    if (!l.shots[i].active) return i;
  }
  return -1;
}

// Active slots plus every tally plus extra_shots must stay below shot_budget, so retired shots
// keep using budget until their tallies are cleared.
bool budget_allows(const Loadout& l) {
  return shot_budget_used(l) + l.extra_shots < int32_t(playfield_params().shot_budget);
}

// The slot is reset to default first, so frame, clock and visibility start at zero; serial is
// incremented before use, so the first shot gets 1.
void spawn(Loadout& l, int32_t slot, float x, float y, float vx, float vy, int32_t kind, uint64_t& serial) {
  ShotSlot& s = l.shots[slot];
  s = ShotSlot{};
  s.x = x;
  s.y = y;
  s.vx = vx;
  s.vy = vy;
  s.active = 1;
  s.kind = uint8_t(kind);
  s.width = kShotKindTable[kind].width;
  s.serial = ++serial;
}

bool on_field(const ShotSlot& s) {
  const int32_t x = int32_t(s.x);
  const int32_t y = int32_t(s.y);
  // Uses truncated positions: x from 0 to 310 and y from -30 to 282.
  return x >= 0 && x <= 310 && y >= -30 && y <= 282;
}

void retire_off_field(Loadout& l, ShotSlot& s) {
  s.active = 0;
  // Tally 2 if the shot was visible on its last step (visibility bit 0), else tally 0.
  ++l.tallies[(s.visibility & 1) ? 2 : 0];
}

// True when the rectangle overlaps the band x 16..303, y 0..geometry_bottom(); the first test is
// the whole-inside case that blit_in_band also uses.
bool visible_in_band(int32_t x, int32_t y, int32_t w, int32_t h) {
  const int32_t bottom = geometry_bottom();
  if (x > 15 && y >= 0 && x + w < 304 && y + h < bottom) return true;
  return x + w > 16 && x <= 303 && y + h > 0 && y < bottom;
}

// Weapon kind of the lowest set weapon bit, as a stepped-down weapon reads it.
int32_t kind_of_lowest_bit(uint16_t bits) {
  // Bits 1..64 give kinds 0..6; when none of them is set (e.g. only 128 or 256) the result is 8.
  constexpr uint16_t kOrder[7] = {1, 2, 4, 8, 16, 32, 64};
  for (int32_t k = 0; k < 7; ++k) {
    if (bits & kOrder[k]) return k;
  }
  return 8;
}

// The fire sound changes only if the kind has its own sound. With per-kind bullets, the bullet
// count is loaded from the kind's stored count.
void take_kind(Loadout& l, int32_t kind, bool table_power) {
  l.weapon_kind = kind;
  if (kVolleySound[kind] != Sound::none) l.fire_sound = kVolleySound[kind];
  if (table_power) l.power = uint8_t(kWeapons[kind].damage);
  if (l.per_kind_bullets) l.bullets = l.kind_bullets[kind];
}

}  // namespace

// Hashes the counter and advances it, subtracts the hash from mix and keeps 16 bits, rotates them
// right by 2 (low 4 -> 1), then xors the result into mix.
uint16_t hash_random_draw(uint32_t& counter, uint16_t& mix) {
  const uint32_t x = lowbias32(counter++);
  const uint16_t low = uint16_t(uint32_t(mix) - x);
  const uint16_t v = uint16_t((low << 14) | (low >> 2));
  mix = uint16_t(mix ^ v);
  return v;
}

// Out-of-range kinds clamp to the first or last entry instead of failing.
const WeaponInfo& weapon_info(int32_t kind) { return kWeapons[std::clamp(kind, 0, kWeaponKinds - 1)]; }
const ShotKindInfo& shot_kind_info(int32_t kind) { return kShotKindTable[std::clamp(kind, 0, kShotKinds - 1)]; }
uint16_t weapon_bit_of_kind(int32_t kind) { return kKindBits[std::clamp(kind, 0, kWeaponKinds - 1)]; }

// Inverse of kKindBits; 9 means not a single weapon bit, and set_weapon ignores it.
int32_t weapon_bit_kind(uint32_t bit) {
  switch (bit) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    case 16: return 4;
    case 32: return 5;
    case 64: return 6;
    case 128: return 8;
    case 256: return 7;
    default: return 9;
  }
}

namespace {

// The single shot a ship starts with, at the speed and bullets of a new game.
void start_weapon(Loadout& l, int32_t difficulty) {
  l.weapon_kind = 0;
  l.weapon_bits = 1;
  l.speed = 2;
  l.bullets = start_bullets(difficulty);
  l.fire_sound = Sound::shot_single;
  l.power = 1;
}

}  // namespace

// Every slot width starts at 2. Each kind's bullet count starts at the starting count. Each
// alternate word starts at 6, which fire_weapon toggles between 6 and 0.
void loadout_init(Loadout& l, int32_t difficulty) {
  l = Loadout{};
  for (ShotSlot& s : l.shots) s.width = 2;
  start_weapon(l, difficulty);
  for (uint8_t& b : l.kind_bullets) b = uint8_t(l.bullets);
  l.parts = parts_init();
  for (uint16_t& a : l.alternate) a = 6;
}

// Settings such as per_kind_bullets, damage_mode and autofire, and the shot slots, stay unchanged;
// weapon, damage, missiles and parts go back to their starting state.
void loadout_reset(Loadout& l, int32_t difficulty) {
  start_weapon(l, difficulty);
  for (uint8_t& d : l.extra_damage) d = 0;
  l.missile_ticks = 0;
  for (uint8_t& b : l.kind_bullets) b = uint8_t(l.bullets);
  l.parts = parts_init();
}

// Rebuilds the ship from its parts record. Part count 0 sets bullets, count 1 sets extra damage
// and count 2 sets speed. None gives the base value, one gives base+1, two or more keep the old
// value with a floor. Example, difficulty 0 with counts {2,0,1}: bullets max(7, old) capped at the
// limit, damage 0, speed 3.
uint32_t loadout_restart(Loadout& l, int32_t difficulty) {
  const PartCounts part_counts = parts_counts(l.parts);
  const int32_t* counts = part_counts.count;
  const int32_t combo = parts_combination(part_counts);
  const int32_t old_speed = l.speed;
  uint8_t old_damage[kWeaponKinds], old_kind_bullets[kWeaponKinds];
  std::copy(std::begin(l.extra_damage), std::end(l.extra_damage), old_damage);
  std::copy(std::begin(l.kind_bullets), std::end(l.kind_bullets), old_kind_bullets);
  const int32_t old_bullets = l.bullets;
  loadout_reset(l, difficulty);
  // Stored per-kind counts survive only with two or more parts of kind 0.
  if (counts[0] >= 2 && l.per_kind_bullets) std::copy(old_kind_bullets, old_kind_bullets + kWeaponKinds, l.kind_bullets);
  if (counts[1] >= 2) std::copy(old_damage, old_damage + kWeaponKinds, l.extra_damage);

  // Combinations 0..2 equip their special weapon; anything else returns to the single shot.
  const uint16_t bit = combo <= 2 ? special_weapon_bit(combo) : 1;
  const int32_t k = weapon_bit_kind(bit);
  const int32_t start = start_bullets(difficulty);
  // The old bullet count that belongs to the kind being equipped.
  const int32_t old_of_k = l.per_kind_bullets ? old_kind_bullets[k] : old_bullets;
  int32_t bullets = counts[0] == 1 ? start + 1 : counts[0] == 0 ? start : std::max(start + 2, old_of_k);
  bullets = std::min(bullets, bullet_limit());
  if (l.per_kind_bullets) {
    l.kind_bullets[k] = uint8_t(bullets);
  } else {
    l.bullets = bullets;
  }
  const int32_t damage = counts[1] < 2 ? (counts[1] == 1 ? 1 : 0) : std::max<int32_t>(2, old_damage[k]);
  l.extra_damage[k] = uint8_t(std::min(damage, 6));
  const int32_t speed = counts[2] < 2 ? 2 + (counts[2] == 1 ? 1 : 0) : std::max(4, old_speed);
  l.speed = std::min(speed, 8);
  set_weapon(l, bit);
  // Combination 3 keeps the single shot but starts missiles.
  if (combo == 3) start_missiles(l);
  // Packs the three part counts into bytes 0, 1 and 2.
  return uint32_t(counts[0]) | uint32_t(counts[1]) << 8 | uint32_t(counts[2]) << 16;
}

// Unknown bits change nothing. Bit 16 replaces the whole weapon word; other bits replace only the
// bits under kWeaponBitsMask.
void set_weapon(Loadout& l, uint16_t bit) {
  const int32_t kind = weapon_bit_kind(bit);
  if (kind > 8) return;
  l.weapon_bits = bit == 16 ? bit : uint16_t((l.weapon_bits & ~kWeaponBitsMask) | bit);
  take_kind(l, kind, true);
}

void set_weapon_powered(Loadout& l, uint16_t bit, uint8_t power) {
  set_weapon(l, bit);
  // The power override applies only when the bit named a weapon.
  if (weapon_bit_kind(bit) <= 8) l.power = power;
}

// True only if every given bit is set; always false for 0.
bool has_weapon(const Loadout& l, uint16_t bits) { return bits != 0 && (l.weapon_bits & bits) == bits; }

bool has_all_parts(const Loadout& l, uint16_t part_bit) {
  return ((l.weapon_bits | part_bit) & kPartBits) == kPartBits;
}

// Classic parts build up in weapon_bits. Returns true only on the call that completes them, which
// also equips a special weapon picked by random % 3 and sets its speed.
bool add_weapon_part(Loadout& l, uint16_t part_bit, uint32_t random) {
  l.weapon_bits = uint16_t(l.weapon_bits | (part_bit & kPartBits));
  if ((l.weapon_bits & kPartBits) != kPartBits) return false;
  const SpecialRow& row = kClassicSpecials[random % 3];
  set_weapon(l, row.bit);
  l.speed = row.speed;
  return true;
}

void set_parts_mode(Loadout& l, uint8_t mode) { l.parts_mode = mode; }
uint8_t parts_mode(const Loadout& l) { return l.parts_mode; }

int32_t add_part_in_sequence(Loadout& l, uint16_t part_bit) {
  const int32_t combo = parts_push(l.parts, part_kind_of_bit(part_bit));
  // Combinations 0..kOneOfEach equip the special weapon of that index.
  if (combo <= kOneOfEach) set_weapon(l, special_weapon_bit(combo));
  return combo;
}

// Part value 3 marks an empty entry; the count starts at 0.
WeaponParts parts_init() { return WeaponParts{{3, 3, 3}, 0}; }

// An unknown bit gives 3, which parts_push rejects.
int32_t part_kind_of_bit(uint16_t bit) { return bit == kPartA ? 0 : bit == kPartB ? 1 : bit == kPartC ? 2 : 3; }

// Reads only the first min(count, 3) entries and skips empty ones.
PartCounts parts_counts(const WeaponParts& parts) {
  PartCounts counts{{0, 0, 0}};
  for (int i = 0; i < std::min<int>(parts.count, 3); ++i) {
    if (parts.part[i] < 3) ++counts.count[parts.part[i]];
  }
  return counts;
}

// Three of kind 0 give 0, three of kind 2 give 1 and three of kind 1 give 2.
int32_t parts_combination(const PartCounts& counts) {
  const int32_t a = counts.count[0], b = counts.count[1], c = counts.count[2];
  if (a == 3 && b == 0 && c == 0) return 0;
  if (a == 0 && b == 0 && c == 3) return 1;
  if (a == 0 && b == 3 && c == 0) return 2;
  if (a == 1 && b == 1 && c == 1) return kOneOfEach;
  return kNoCombination;
}

// Only part kind 2 has a value: 100 for one, 200 for two or more.
int32_t parts_value(int32_t kind, int32_t count) {
  if (kind != 2 || count <= 0) return 0;
  return count == 1 ? 100 : 200;
}

int32_t parts_total(const PartCounts& counts) {
  int32_t total = 0;
  for (int32_t kind = 0; kind < 3; ++kind) total += parts_value(kind, counts.count[kind]);
  return total;
}

// A full record drops its oldest kind; the others move up.
int32_t parts_push(WeaponParts& parts, int32_t kind) {
  if (kind < 0 || kind > 2) return kNoCombination;
  if (parts.count >= 3) {
    parts.part[0] = parts.part[1];
    parts.part[1] = parts.part[2];
    parts.count = 2;
  }
  parts.part[parts.count++] = uint8_t(kind);
  return parts_combination(parts_counts(parts));
}

// Pushes onto a copy, so it reports the combination without changing the record.
int32_t parts_peek(const WeaponParts& parts, int32_t kind) {
  WeaponParts copy = parts;
  return parts_push(copy, kind);
}

// Kind k sets kPartA << k, e.g. record [0,2] gives kPartA | kPartA << 2.
uint16_t parts_kind_mask(const WeaponParts& parts) {
  uint16_t mask = 0;
  for (int i = 0; i < std::min<int>(parts.count, 3); ++i) {
    if (parts.part[i] < 3) mask = uint16_t(mask | (kPartA << parts.part[i]));
  }
  return mask;
}

uint16_t special_weapon_bit(int32_t index) { return index >= 0 && index <= 3 ? kSpecialWeapons[index].bit : 0; }
uint8_t special_weapon_flags(int32_t index) { return index >= 0 && index <= 3 ? kSpecialWeapons[index].flags : 255; }

// Level 5 multiplies by 5, level 2 by 2 and any other level by 1, e.g. index 0 at level 2 costs
// 80000.
int32_t special_weapon_price(int32_t index, int32_t level) {
  if (index < 0 || index > 3) return 0;
  return kSpecialWeapons[index].price * (level == 5 ? 5 : level == 2 ? 2 : 1);
}

// With per-kind bullets, the new count is also stored for the current kind.
bool add_bullet(Loadout& l) {
  if (l.bullets >= bullet_limit()) return false;
  ++l.bullets;
  if (l.per_kind_bullets) l.kind_bullets[l.weapon_kind] = uint8_t(l.bullets);
  return true;
}
bool bullets_full(const Loadout& l) { return l.bullets >= bullet_limit(); }
bool add_speed(Loadout& l) {
  if (l.speed >= 8) return false;
  ++l.speed;
  return true;
}
// Same cap as add_speed: full at 8.
bool speed_full(const Loadout& l) { return l.speed > 7; }
void speed_down(Loadout& l) {
  // Speed never drops below 1.
  if (l.speed > 1) --l.speed;
}
// Extra damage per kind goes up to 6.
bool add_extra_damage(Loadout& l) {
  if (l.extra_damage[l.weapon_kind] > 5) return false;
  ++l.extra_damage[l.weapon_kind];
  return true;
}
bool extra_damage_full(const Loadout& l) { return l.extra_damage[l.weapon_kind] > 5; }
int32_t extra_damage_now(const Loadout& l) { return l.extra_damage[l.weapon_kind]; }
// Damage mode 1 takes the table's second damage, any other mode the current power; both add the
// kind's extra damage.
int32_t shot_damage(const Loadout& l) {
  const int32_t base = l.damage_mode == 1 ? int32_t(kWeapons[l.weapon_kind].damage_second) : l.power;
  return base + l.extra_damage[l.weapon_kind];
}
void set_damage_mode(Loadout& l, uint8_t mode) { l.damage_mode = mode; }
// Seeds every kind's stored count with the current bullet count.
void set_per_kind_bullets(Loadout& l, uint8_t flag) {
  l.per_kind_bullets = flag;
  for (uint8_t& b : l.kind_bullets) b = uint8_t(l.bullets);
}
void set_autofire(Loadout& l) { l.autofire = 1; }
bool autofire(const Loadout& l) { return l.autofire != 0; }
void start_missiles(Loadout& l) { l.missile_ticks = kMissileTime; }
void missiles_tick(Loadout& l) {
  if (l.missile_ticks > 0) --l.missile_ticks;
}
// The cooldown counts down only while missile time remains.
bool missile_ready(Loadout& l) {
  if (l.missile_ticks == 0) return false;
  if (l.missile_cooldown == 0) return true;
  --l.missile_cooldown;
  return false;
}
void missile_fired(Loadout& l) { l.missile_cooldown = kMissileCooldown; }
bool can_fire(const Loadout& l) { return l.live_shots < l.bullets; }

// Stream kinds (5..8) spawn one shot per call, with the y coordinate xored with an alternating 6/0
// word so that consecutive shots are offset. Volley kinds spawn their pattern rows. Kinds 2 and 4
// need 3 rows of spread room and kind 3 needs 4. A volley stops early when slots or budget run
// out. Returns the number of shots spawned.
int32_t fire_weapon(Loadout& l, uint32_t& random_counter, uint16_t& random_mix, uint64_t& serial, int32_t x,
                    int32_t y) {
  const int32_t kind = std::clamp(l.weapon_kind, 0, kWeaponKinds - 1);
  if (kind >= 5) {
    if (l.live_shots > kStreamRoom) return 0;
    uint16_t& alt_word = l.alternate[kind - 5];
    const int32_t alt = alt_word;
    alt_word ^= 6;
    float sx = 0, sy = 0, vx = 0, vy = 0;
    if (kind == 5) {
      const uint32_t h = lowbias32(random_counter++);
      const uint32_t v = 0u - (h + random_mix);
      random_mix = uint16_t(random_mix ^ uint16_t(v));
      // Jitter from the low 3 random bits, e.g. v & 7 = 3 gives x - 7; the range is x-11..x-4.
      sx = float(x - int32_t(v & 7) - 4);
      sy = float((y - 14) ^ alt);
      vy = -8;
    } else if (kind == 6) {
      sx = float(x - 6);
      sy = float((y ^ alt) - 8);
      vy = -11;
    } else if (kind == 7) {
      const uint16_t v = hash_random_draw(random_counter, random_mix);
      sx = float(x - 7);
      sy = float(y ^ alt);
      vx = float(int32_t(v % 3) - 1);
      // v % 3 = 2 gives vx 1 and vy -12; the range is vx -1..1 and vy -10..-12.
      vy = float(-int32_t(v % 3) - 10);
    } else {
      sx = float(x - 6);
      sy = float((y ^ alt) - 2);
      vy = -13;
    }
    const int32_t slot = free_slot(l);
    if (slot < 0 || !budget_allows(l)) return 0;
    spawn(l, slot, sx, sy, vx, vy, kind, serial);
    ++l.live_shots;
    return 1;
  }

  int32_t first = 0, rows = 1;
  const int32_t room = playfield_params().spread_room - l.live_shots;
  switch (kind) {
    case 0: first = 0; break;
    case 1: first = 1; break;
    case 2: if (room < 3) return 0; first = 2; rows = 3; break;
    case 3: if (room < 4) return 0; first = 5; rows = 4; break;
    default: if (room < 3) return 0; first = 9; rows = 3; break;
  }
  int32_t fired = 0;
  for (int32_t r = first; r < first + rows; ++r) {
    const int32_t slot = free_slot(l);
    if (slot < 0 || !budget_allows(l)) break;
    const PatternRow& p = kPattern[r];
    spawn(l, slot, float(x + p.dx), float(y + p.dy), p.vx, p.vy, kind, serial);
    ++l.live_shots;
    ++fired;
  }
  return fired;
}

// Escorts may go beyond the bullet count: with 4 bullets, side 0 fires while live shots are at
// most 6 and side 1 while at most 5. The shot is centred by half its width and rises at the
// table's escort speed.
bool fire_escort_shot(Loadout& l, uint64_t& serial, int32_t x, int32_t y, int32_t side) {
  if (side != 0 && side != 1) return false;
  if (!(l.live_shots - 2 - (side == 0 ? 1 : 0) < l.bullets)) return false;
  const int32_t slot = free_slot(l);
  if (slot < 0 || !budget_allows(l)) return false;
  const int32_t kind = std::clamp(l.weapon_kind, 0, kWeaponKinds - 1) + 9;
  const ShotKindInfo& info = kShotKindTable[kind];
  spawn(l, slot, float(x - info.width / 2), float(y), 0, info.escort_vy, kind, serial);
  ++l.live_shots;
  return true;
}

// The off-field test runs before and after the move unless keep_off_field is set. The frame flips
// every second step. visibility keeps the previous result in bit 1 and the current one in bit 0.
// live_shots is then recounted from the slots.
void shots_step(Loadout& l, bool keep_off_field) {
  for (ShotSlot& s : l.shots) {
    if (!s.active) continue;
    if (!keep_off_field && !on_field(s)) {
      retire_off_field(l, s);
      continue;
    }
    s.x += s.vx;
    s.y += s.vy;
    s.previous_frame = s.frame;
    s.frame_clock ^= 1;
    if (s.frame_clock == 1) s.frame ^= 1;
    if (keep_off_field || on_field(s)) {
      const ShotFrame& f = shot_kind_info(s.kind).frames[s.frame & 1];
      const uint8_t vis = visible_in_band(int32_t(s.x), int32_t(s.y), f.w, f.h) ? 1 : 0;
      s.visibility = uint8_t(((s.visibility & 1) << 1) | vis);
      s.visible = vis;
    } else {
      retire_off_field(l, s);
    }
  }
  l.live_shots = 0;
  for (const ShotSlot& s : l.shots) l.live_shots += s.active ? 1 : 0;
}

// A rectangle wholly inside the band is blitted at a 16-rounded width. Otherwise it is clipped to
// x 16..304 and y 0..bottom, and the sheet source is shifted by the cut amount. Example: x 10, w 8
// gives x 16..18 with source +6.
void blit_in_band(int32_t sx, int32_t sy, int32_t x, int32_t y, int32_t w, int32_t h) {
  const int32_t bottom = geometry_bottom();
  if (x > 15 && y >= 0 && x + w < 304 && y + h < bottom) {
    qvn_blit_masked(sx, sy, x, y, round16(w), h);
    return;
  }
  const int32_t x0 = std::max(x, 16), x1 = std::min(x + w, 304);
  const int32_t y0 = std::max(y, 0), y1 = std::min(y + h, bottom);
  if (x1 <= x0 || y1 <= y0) return;
  qvn_blit_masked(sx + (x0 - x), sy + (y0 - y), x0, y0, x1 - x0, y1 - y0);
}

void shots_draw(const Loadout& l) {
  for (const ShotSlot& s : l.shots) {
    // Shots with an unknown kind or frame are not drawn.
    if (!s.active || s.kind >= kShotKinds || s.frame > 1) continue;
    const ShotFrame& f = kShotKindTable[s.kind].frames[s.frame];
    blit_in_band(f.sheet_x, f.sheet_y, int32_t(s.x), int32_t(s.y), f.w, f.h);
  }
}

bool shot_hit_box(const ShotSlot& s, HitBox& out) {
  if (!s.active || s.kind >= kShotKinds || s.frame > 1) return false;
  const ShotFrame& f = kShotKindTable[s.kind].frames[s.frame];
  // Carries both the 16-rounded width and the frame's real width.
  out = HitBox{f.sheet_x, f.sheet_y, int32_t(s.x), int32_t(s.y), round16(f.w), f.h, f.w};
  return true;
}

void retire_shot(Loadout& l, int32_t slot) {
  if (slot < 0 || slot >= kShotSlots) return;
  ShotSlot& s = l.shots[slot];
  if (!s.active) return;
  s.active = 0;
  // Counted in tally 8 + the two-bit visibility history, i.e. tallies 8..11.
  ++l.tallies[8 + (s.visibility & 3)];
}

void retire_shot_off_field(Loadout& l, int32_t slot) {
  if (slot < 0 || slot >= kShotSlots || !l.shots[slot].active) return;
  retire_off_field(l, l.shots[slot]);
}

void shots_clear(Loadout& l) {
  // Adds tallies 0..3 and 4..7 into 8..11 at the same offset (wrapping as bytes), then clears 0..7
  // and retires every active shot into 8..11.
  for (int i = 0; i < 4; ++i) l.tallies[8 + i] = uint8_t(l.tallies[8 + i] + l.tallies[i] + l.tallies[4 + i]);
  for (int i = 0; i < 8; ++i) l.tallies[i] = 0;
  for (ShotSlot& s : l.shots) {
    if (s.active) {
      s.active = 0;
      ++l.tallies[8 + (s.visibility & 3)];
    }
    s.visible = 0;
  }
  l.live_shots = 0;
}

// Deactivates every slot and zeroes every tally without counting anything.
void shots_reset(Loadout& l) {
  for (ShotSlot& s : l.shots) {
    s.active = 0;
    s.visible = 0;
  }
  for (uint8_t& t : l.tallies) t = 0;
}

void tallies_step(Loadout& l) {
  const uint8_t* t = l.tallies;
  // All sources are read before any write because tally 5 is both read and overwritten: 5<-10,
  // 6<-old 5, 7<-11, 10<-9; then 9, 11 and 0..3 are cleared.
  const uint8_t b5 = t[10], b6 = t[5], b7 = t[11], b10 = t[9];
  l.tallies[5] = b5;
  l.tallies[6] = b6;
  l.tallies[7] = b7;
  l.tallies[10] = b10;
  l.tallies[9] = 0;
  l.tallies[11] = 0;
  for (int i = 0; i < 4; ++i) l.tallies[i] = 0;
  for (ShotSlot& s : l.shots) s.visible = 0;
}

// Active slots plus the sum of every tally.
int32_t shot_budget_used(const Loadout& l) {
  int32_t n = 0;
  for (const ShotSlot& s : l.shots) n += s.active ? 1 : 0;
  for (uint8_t t : l.tallies) n += t;
  return n;
}

// Death always ends autofire and missiles, drops one extra damage of the current kind, and lowers
// that kind's stored count by one but not below the start. Difficulty 2 and above returns to the
// single shot. Lower difficulties step the weapon down one kind.
void loadout_after_death(Loadout& l, int32_t difficulty) {
  l.autofire = 0;
  if (l.extra_damage[l.weapon_kind] > 0) --l.extra_damage[l.weapon_kind];
  l.missile_ticks = 0;
  const int32_t start = start_bullets(difficulty);
  if (l.per_kind_bullets && l.kind_bullets[l.weapon_kind] > start) --l.kind_bullets[l.weapon_kind];
  if (difficulty >= 2) {
    l.weapon_bits = uint16_t((l.weapon_bits & ~kWeaponBitsMask) | 1);
    l.weapon_kind = 0;
    l.fire_sound = Sound::shot_single;
    l.power = 1;
    l.speed = 2;
    // Without per-kind bullets the count is fixed at 3.
    l.bullets = l.per_kind_bullets ? l.kind_bullets[0] : 3;
    return;
  }
  // Shifts the masked weapon bits right by one, e.g. 8 (quadruple) -> 4 (triple) and 256 -> 128
  // (kind 8); when nothing is left, the single shot is used.
  uint16_t low = uint16_t((l.weapon_bits & kWeaponBitsMask) >> 1) & 0xFF;
  if (low == 0) low = 1;
  l.weapon_bits = uint16_t((l.weapon_bits & ~kWeaponBitsMask) | low);
  take_kind(l, kind_of_lowest_bit(low), true);
  if (!l.per_kind_bullets) {
    // Example with 9 bullets: difficulty 1 gives max(4, 4) = 4, and difficulty 0 gives 8; the
    // minimum is 5 on difficulty 0.
    l.bullets = difficulty == 1 ? std::max(4, l.bullets / 2) : std::max(6, l.bullets) - 1;
  }
  // Speed drops by one but not below 2: 5 -> 4, 2 -> 2.
  l.speed = std::max(3, l.speed) - 1;
}

}  // namespace szorbix
