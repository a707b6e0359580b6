// The player's weapons: the loadout of shots in flight, weapon kinds and levels, weapon parts, volleys,
// shot motion and drawing, and what a death or a continue takes away.
#pragma once

#include <cstdint>

#include "collision.h"
#include "sound.h"
#include "szorbix/sheet_registry.h"

namespace szorbix {

inline constexpr int kShotSlots = 26;
inline constexpr int kWeaponKinds = 9;
inline constexpr int kShotKinds = 18;
inline constexpr uint16_t kPartA = 0x200;
inline constexpr uint16_t kPartB = 0x400;
inline constexpr uint16_t kPartC = 0x800;
inline constexpr uint16_t kPartBits = kPartA | kPartB | kPartC;
inline constexpr uint16_t kWeaponBitsMask = 0x1FF;

struct ShotSlot {
  float x;
  float y;
  float vx;
  float vy;
  uint8_t active;
  uint8_t kind;
  uint8_t frame;
  uint8_t previous_frame;
  uint8_t frame_clock;
  uint8_t width;
  uint8_t visibility;  // bit 0 visible now, bit 1 visible at the step before
  uint8_t visible;
  uint64_t serial;
};

struct WeaponParts {
  uint8_t part[3];  // 0 A, 1 B, 2 C, 3 empty
  uint8_t count;
};

struct Loadout {
  ShotSlot shots[kShotSlots];
  int32_t weapon_kind;
  uint16_t weapon_bits;
  int32_t speed;
  int32_t bullets;
  int32_t live_shots;
  uint8_t autofire;
  Sound fire_sound;  // each volley's
  uint8_t power;
  uint8_t damage_mode;
  uint8_t extra_damage[kWeaponKinds];
  uint8_t per_kind_bullets;
  uint8_t kind_bullets[kWeaponKinds];
  uint16_t missile_ticks;
  uint8_t missile_cooldown;
  uint8_t parts_mode;
  WeaponParts parts;
  uint16_t alternate[4];
  int32_t extra_shots;
  uint8_t tallies[12];
};

struct WeaponInfo {
  const char* name;
  float speed;
  uint32_t shots;
  uint32_t spread;
  uint32_t damage;
  uint32_t damage_second;
};

struct ShotFrame {
  int16_t sheet_x, sheet_y, w, h;
};
struct ShotKindInfo {
  uint8_t width;
  uint8_t flag;  // 1: the occupancy grid looks below the shot first
  ShotFrame frames[2];
  int8_t escort_vy;
};

// The hash random step on a counter and a mix word: the 16-bit value before any modulo.
uint16_t hash_random_draw(uint32_t& counter, uint16_t& mix);

const WeaponInfo& weapon_info(int32_t kind);
const ShotKindInfo& shot_kind_info(int32_t kind);
uint16_t weapon_bit_of_kind(int32_t kind);
int32_t weapon_bit_kind(uint32_t bit);

void loadout_init(Loadout& l, int32_t difficulty);
void loadout_reset(Loadout& l, int32_t difficulty);
uint32_t loadout_restart(Loadout& l, int32_t difficulty);
void set_weapon(Loadout& l, uint16_t bit);
void set_weapon_powered(Loadout& l, uint16_t bit, uint8_t power);
bool has_weapon(const Loadout& l, uint16_t bits);
bool has_all_parts(const Loadout& l, uint16_t part_bit);
bool add_weapon_part(Loadout& l, uint16_t part_bit, uint32_t random);
void set_parts_mode(Loadout& l, uint8_t mode);
uint8_t parts_mode(const Loadout& l);
int32_t add_part_in_sequence(Loadout& l, uint16_t part_bit);

// Weapon parts of sequence play. The one rule for their combination, which the weapons, the continue
// screen's prize text and the helpers below share: three A parts give 0, three C parts 1, three B parts 2,
// one of each 3, anything else 4.
struct PartCounts {
  int32_t count[3];  // A, B, C parts among the stored ones
};
inline constexpr int32_t kOneOfEach = 3;
inline constexpr int32_t kNoCombination = 4;
WeaponParts parts_init();
int32_t part_kind_of_bit(uint16_t bit);  // 0 A, 1 B, 2 C, 3 anything else
PartCounts parts_counts(const WeaponParts& parts);
int32_t parts_combination(const PartCounts& counts);
int32_t parts_value(int32_t kind, int32_t count);
int32_t parts_total(const PartCounts& counts);  // the credits a rejoin carries over
int32_t parts_push(WeaponParts& parts, int32_t kind);
int32_t parts_peek(const WeaponParts& parts, int32_t kind);
uint16_t parts_kind_mask(const WeaponParts& parts);
uint16_t special_weapon_bit(int32_t index);  // the weapon of combinations 0..3
uint8_t special_weapon_flags(int32_t index);
int32_t special_weapon_price(int32_t index, int32_t level);
bool add_bullet(Loadout& l);
bool bullets_full(const Loadout& l);
bool add_speed(Loadout& l);
bool speed_full(const Loadout& l);
void speed_down(Loadout& l);
bool add_extra_damage(Loadout& l);
bool extra_damage_full(const Loadout& l);
int32_t extra_damage_now(const Loadout& l);
int32_t shot_damage(const Loadout& l);
void set_damage_mode(Loadout& l, uint8_t mode);
void set_per_kind_bullets(Loadout& l, uint8_t flag);
void set_autofire(Loadout& l);
bool autofire(const Loadout& l);
void start_missiles(Loadout& l);
void missiles_tick(Loadout& l);
bool missile_ready(Loadout& l);
void missile_fired(Loadout& l);
bool can_fire(const Loadout& l);
// One volley from gun point (x, y); `serial` is the volley counter, raised by one per shot.
int32_t fire_weapon(Loadout& l, uint32_t& random_counter, uint16_t& random_mix, uint64_t& serial, int32_t x,
                    int32_t y);
bool fire_escort_shot(Loadout& l, uint64_t& serial, int32_t x, int32_t y, int32_t side);
void shots_step(Loadout& l, bool keep_off_field);
void shots_draw(const Loadout& l);
bool shot_hit_box(const ShotSlot& shot, HitBox& out);
void retire_shot(Loadout& l, int32_t slot);
// A shot gone off the field: it counts against the shot budget for a few ticks, as a leaving shot does.
void retire_shot_off_field(Loadout& l, int32_t slot);
void shots_clear(Loadout& l);
void shots_reset(Loadout& l);
void tallies_step(Loadout& l);
int32_t shot_budget_used(const Loadout& l);
void loadout_after_death(Loadout& l, int32_t difficulty);

}  // namespace szorbix

namespace szorbix {
// A masked blit of a sheet rectangle kept inside the playfield band (columns 16..303, rows above the
// playfield bottom); whole 16-pixel words when it lies wholly inside.
void blit_in_band(int32_t sx, int32_t sy, int32_t x, int32_t y, int32_t w, int32_t h);
}  // namespace szorbix
