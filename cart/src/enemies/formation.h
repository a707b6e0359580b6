// Kind E: the formation, the board's main wave of aliens, its beasts and the board's enemy shot pool.
#pragma once

#include <cstdint>

#include "aim.h"
#include "motion_script.h"

namespace szorbix {

struct GameState;
struct GameRandom;
struct InputFrame;
struct StageRow;
struct HitBox;
struct TargetQuery;

inline constexpr int kFormationSlots = 26;
inline constexpr int kFormationGroups = 6;
inline constexpr int kMaxBeasts = 6;
inline constexpr int kEnemyShotPool = 80;
inline constexpr uint8_t kNoStrip = 255;  // a look slot holding no strip
inline constexpr uint8_t kNoBonus = 255;

enum AlienState : uint8_t {
  ALIEN_EMPTY = 0,
  ALIEN_PLACED = 1,
  ALIEN_ENTERING = 2,
  ALIEN_IN_FORMATION = 3,
  ALIEN_DIVING = 4,
  ALIEN_ROAMING = 5,
  ALIEN_EXPLODING = 6,
  ALIEN_TUMBLING = 7,
  ALIEN_HIT = 8,
};

enum EnemyShotKind : uint32_t { SHOT_BULLET = 0, SHOT_BEAST_BOLT = 1, SHOT_HEAVY_BOMB = 2 };

// Activity flags of a tick.
inline constexpr uint16_t kActivityMoving = 200;
inline constexpr uint16_t kActivityExplosion = 80;

struct PlainExplosion {
  int16_t ticks;
  uint8_t step;
  uint8_t count;
};
struct AnimatedExplosion {
  uint8_t animated;
  uint8_t visible;
  int8_t ticks;
  int8_t count;
  uint8_t frame;
  uint8_t kind;
  uint8_t visibility;
};

struct FormationSlot {
  uint8_t state;
  uint8_t variant;
  uint8_t group;
  uint8_t live;
  uint8_t grid_row;
  int8_t grid_column;
  int16_t x;
  int16_t y;
  int16_t home_x;
  int16_t home_y;
  MotionScript script;
  uint8_t direction_frame;
  int32_t fx;  // roaming or falling position, 16.16
  int32_t fy;
  int32_t vx;  // 16.16 per tick
  int32_t vy;
  int32_t drift_accumulator;
  int32_t drift;
  PlainExplosion explosion;
  AnimatedExplosion animated;
  uint8_t visibility;  // bit 0 drawn this tick, bit 1 last tick
  uint8_t flash_ticks;
  uint8_t flashing;
  uint8_t sway_period;
  uint8_t sway_countdown;
  uint8_t sway_phase;
  uint8_t drawn_frame;
  uint8_t draw_mode;  // 0 hidden, 1 normal, 2 flash, 3 hit frame
  uint16_t hit_points;
  uint8_t state_before_hit;
  uint8_t hit_frame_set;
  uint8_t hit_countdown;
  uint8_t squad_links[4];  // leader, left, centre, right: slot + 1; 255 in a member's own entry; 0 none
};

struct FormationBeast {
  MotionScript script;
  int16_t x;
  int16_t y;
  int16_t hit_points;
  uint8_t frame;
  uint8_t previous_frame;
  uint8_t frame_countdown;
  uint8_t live;
  uint8_t flash_ticks;
  uint8_t flashing;
  AnimatedExplosion explosion;
  uint8_t visibility;
  uint8_t drawn;
  uint8_t owner;  // the alien slot whose update released it; 255 none
};

struct EnemyShot {
  uint8_t state;  // 0 free, 1 flying
  uint8_t shot_class;
  uint32_t kind;  // EnemyShotKind
  int16_t x;
  int16_t y;
  int16_t dx;
  int16_t dy;
  uint8_t visibility;
  uint64_t serial;
};

// What a hit test hands back for a kill.
struct KillReport {
  float x;
  float y;
  uint8_t score_class;
  uint8_t group_bonus;  // kNoBonus: none
  uint8_t squad_bonus;  // kNoBonus: none
  uint8_t beast_drop;
  uint32_t beast;
  uint8_t smart_bomb_drop;
  uint8_t smart_bomb_choice;
  uint8_t explosion_kind;
  int16_t sprite_x;
  int16_t sprite_y;
  uint8_t ordinary_kill;
};

struct BonusPopup {
  int16_t x;
  int16_t y;
  uint8_t blink;
  uint8_t index;
  uint8_t steps;
  uint8_t frame;
  uint8_t active;
  uint8_t visible;
};

// Every enemy sprite is drawn through here, clipped to the playfield's columns 16..303 and its height;
// the visibility bits of a frame come from the same test.
bool enemy_on_playfield(int x, int y, int w, int h);
void enemy_draw_frame(int sheet_x, int sheet_y, int w, int h, int x, int y, bool silhouette);

// Fade-out markers of vanished objects, shared by every kind that holds slots.
struct VanishMarkers {
  uint32_t mask;
  uint8_t ticks[kFormationSlots];
  uint8_t phase[kFormationSlots];
};
void vanish_start(VanishMarkers& markers, int slot, uint8_t visibility);
void vanish_step(VanishMarkers& markers);
bool vanish_running(const VanishMarkers& markers, int slot);

// Shot accounting: shots gone lately still count against the budget for a few ticks.
struct ShotCounters {
  uint8_t exits[8];
  uint8_t cancels[4];
};
void shot_counters_exit(ShotCounters& counters, uint8_t visibility);
void shot_counters_cancel_exits(ShotCounters& counters);
void shot_counters_age(ShotCounters& counters);
int32_t shot_counters_total(const ShotCounters& counters);
// A board wipe: the exits move to the cancels, and every flying projectile of the pool (a record with
// `state` and `visibility`) is removed and counted by its visibility bits.
template <typename Projectile, int N>
void projectiles_cancel(ShotCounters& counters, Projectile (&pool)[N]) {
  shot_counters_cancel_exits(counters);
  for (Projectile& p : pool) {
    if (!p.state) continue;
    counters.cancels[p.visibility & 3]++;
    p.state = 0;
  }
}
// Flying projectiles of a pool plus those its counters still hold against the budget.
template <typename Projectile, int N>
int32_t projectiles_live(const ShotCounters& counters, const Projectile (&pool)[N]) {
  int32_t n = shot_counters_total(counters);
  for (const Projectile& p : pool) n += p.state ? 1 : 0;
  return n;
}
// New visibility bits after a frame was (or was not) drawn this tick.
inline uint8_t visibility_shift(uint8_t bits, bool drawn) {
  return static_cast<uint8_t>(((bits << 1) & 2) | (drawn ? 1 : 0));
}

struct Formation {
  FormationSlot slots[kFormationSlots];
  uint32_t placed_count;
  int32_t stage;
  const StageRow* row;
  uint8_t board_type;
  uint8_t looks[3];  // strip numbers of variants 0..2; kNoStrip: none
  int16_t sway_offset;
  int16_t sway_step;
  uint16_t sway_left;
  uint16_t sway_wait;
  int32_t group_timer[kFormationGroups];
  uint16_t active_groups;
  int16_t burst_wait;
  uint8_t burst_left;
  uint8_t burst_group;
  uint8_t next_group;
  int16_t burst_stagger;
  int16_t group_left[kFormationGroups];
  uint8_t bonus_count;
  BonusPopup bonus_popup;
  uint32_t to_release;
  uint8_t drift_index;
  uint16_t dive_divisor;
  uint16_t fire_divisor;
  int16_t fire_bias;
  int16_t shot_speed;
  uint8_t roam_threshold;
  int16_t crossing_kills;
  uint8_t kill_class;
  uint8_t hit_points[2];
  FormationBeast beasts[kMaxBeasts];
  uint8_t beasts_max;
  uint8_t beasts_count;
  uint8_t beast_frames;
  uint8_t beast_height;
  int16_t beast_hit_points;
  uint8_t beast_kill_class;
  EnemyShot shots[kEnemyShotPool];
  int32_t others_shots;
  int32_t pass_shots;
  ShotCounters shot_counters;
  uint32_t others_mask;
  uint16_t activity;
  uint16_t escaped;
  VanishMarkers vanish;
  uint32_t squad_kills[4];  // squad statistics: kills by partners already down
  // Board context handed in by the slot loop: the shared shot serial and the players to aim at.
  uint64_t* serial;
  AimPlayers players;
  uint8_t aim_turn;  // the beasts' bolts alternate between two players at once
};

// Where shots are logged as they fly (the board's shot log).
struct ShotSerialLog {
  uint64_t* serials;
  int32_t* count;
  int32_t capacity;
};

// Where and on which path group g of a stage enters (script -1: the group releases nothing), and the
// dive table's script k (0..19).
struct FormationEntry {
  int16_t x;
  int16_t y;
  int16_t script;
};
FormationEntry formation_entry(int32_t stage, int32_t group);
uint16_t formation_dive_script(int32_t index);

void formation_reset(Formation& formation, GameRandom& rng, int32_t stage, int32_t difficulty, int32_t flag);
void formation_spawn_stage(Formation& formation, GameRandom& rng, int32_t stage, int32_t difficulty,
                           int32_t style, int32_t flag, uint32_t skip);
void formation_spawn_arena(Formation& formation, GameRandom& rng, int32_t difficulty, int32_t style,
                           int32_t look, int32_t beasts, int16_t hit_points);
void formation_build(Formation& formation, GameRandom& rng, const StageRow* row, int32_t stage,
                     int32_t difficulty, int32_t style, int32_t flag, int32_t extra, uint32_t skip);
void formation_empty(Formation& formation);
void formation_clear_all(Formation& formation);
void formation_clear_shots(Formation& formation);
void formation_tick_start(Formation& formation);
int32_t formation_slot_update(Formation& formation, GameRandom& rng, int32_t slot);
void formation_after(Formation& formation);
void formation_shots_step(Formation& formation, const ShotSerialLog& log);
// One player shot (its box on the screen and the sheet) against the aliens and beasts: 0, 1 or 2.
int32_t formation_hit_test(Formation& formation, GameRandom& rng, const HitBox& shot, int32_t damage,
                           int32_t target, int32_t weapon_class, KillReport& report);
void formation_queue_bomb(Formation& formation, int16_t x, int16_t y);
uint32_t formation_alive_mask(const Formation& formation);
bool formation_cleared(const Formation& formation);
bool formation_busy(const Formation& formation);
int32_t formation_shots_live(const Formation& formation);
// A flying shot's box, or false when it has no frame to test with.
bool formation_shot_box(const Formation& formation, const EnemyShot& shot, HitBox& out);
// The shot ends where it is, counted like a shot that left the field.
void formation_shot_spend(Formation& formation, EnemyShot& shot);
void formation_count_crossing_kill(Formation& formation);
void formation_tick_flags(Formation& formation);
void formation_show_bonus(Formation& formation, int16_t x, int16_t y, uint8_t index);
// Every alien on the board and every visible beast takes 20 points; up to `max` kills are reported, the
// first `drops` of them with a drop choice 0..2. Returns the number of kills reported.
int32_t formation_smart_bomb(Formation& formation, GameRandom& rng, uint8_t kind, int32_t drops, KillReport* reports,
                             int32_t max);
// One step of an animated explosion with its owner's countdown; returns 1 when it ended.
int32_t explosion_step(AnimatedExplosion& explosion, uint8_t& countdown, int16_t x, int16_t y);
// An alien taken by a ship's capture beam, for the ship's escort bay.
struct CapturedAlien {
  uint8_t slot;
  uint8_t variant;
  int16_t x;
  int16_t y;
  uint8_t direction_frame;
  uint8_t sway_period;
  uint8_t sway_countdown;
  uint8_t sway_phase;
  uint8_t group_bonus;  // kNoBonus: none
};
// Whether the ship's beam covers a point (the ship's beam test, given by the caller).
using BeamTest = bool (*)(const void* ship, int16_t x, int16_t y);
// Aliens entering, diving or roaming inside the beam leave the board as captures; returns the count.
int32_t formation_collide_ship(Formation& formation, BeamTest beam, const void* ship, CapturedAlien* out, int32_t max);
// A captured alien with no room in the bay tumbles away from where it was.
void formation_knock_away(Formation& formation, GameRandom& rng, int32_t slot);
void formation_remove_all(Formation& formation);
void formation_shots_cancel(Formation& formation);
void formation_stop_release(Formation& formation);
void formation_draw(const Formation& formation);
// The enemies still to fight: aliens to release, beasts to come, aliens on the board and live beasts.
int32_t formation_enemies_left(const Formation& formation);

// A homing missile's candidate: (cx, cy) replaces the query's best when it lies on the playfield
// (x 16..303, y 0..271) and is nearer.
void target_consider(TargetQuery& query, float cx, float cy, int32_t kind, int32_t slot);
void formation_nearest_target(const Formation& formation, TargetQuery& query);

// Kind E's entry in the actor-kind table.
void formation_register();

}  // namespace szorbix
