// Actor slots and collisions: the interface every enemy kind implements, the 26-slot board update,
// the occupancy grid, the players' shots against the kinds, the ships against the hazards, and the
// screen hit mask of the box-test edition.
#pragma once

#include <cstdint>

#include "aim.h"
#include "collision.h"
#include "sound.h"

namespace szorbix {

struct GameState;
struct InputFrame;

inline constexpr int kActorSlots = 26;
inline constexpr uint32_t kAllSlotsMask = (1u << kActorSlots) - 1;

// The enemy kinds that share the 26 slots, in the order the board update calls their slot steps
// (A, B, C, the guardian, then the formation).
enum ActorKindId : int32_t {
  kKindSquad = 0,     // kind A, the hurry-up squad
  kKindSucker = 1,    // kind B, the cash sucker
  kKindCrossing = 2,  // kind C, the crossing targets
  kKindGuardian = 3,
  kKindFormation = 4,  // kind E
  kActorKindCount = 5,
};

// Hit test results of the kinds.
enum HitCode : int32_t { kHitMiss = 0, kHitHit = 1, kHitKill = 2 };

// What the board update hands to every slot step and after step this tick.
struct ShotContext {
  AimPlayers players;  // who is on the board and where: what every kind aims at
  int32_t board_type;  // of the stage row (the arena row in the arena)
  uint16_t grid_stamp;
  int32_t kill_count;  // kills listed for the formation this tick
  int32_t kills[80][2];
};

// A player's shot as a kind sees it in its hit test.
struct ShotProbe {
  HitBox box;
  float x;
  float y;
  uint8_t width;
  uint8_t shot_kind;
  int32_t damage;
  int32_t player;
  int32_t slot_hint;  // -1: try every slot
  int32_t marking_kinds;
};

// What a kind reports of a hit. The board applies the award: points, sparks, debris, drops. A kill's blast
// is the kind's own, started where it dies.
struct HitReport {
  int32_t code;           // HitCode
  int32_t slot;           // the slot that was hit
  int32_t x;              // the place of the hit (sprite position)
  int32_t y;
  int32_t score_class;    // points class of a kill; -1 none
  int32_t bonus_class;    // a group or squad bonus class paid as well; -1 none
  int32_t explosion_type; // enemy type whose explosion point debris_offset knows; -1: burst at (x, y)
  uint8_t sparks;         // an ordinary kill throws sparks at (x, y)
  uint8_t may_drop;       // the drops may spawn one at (x, y) by chance
  Sound hit_sound;        // sound played on a hit that does not kill; Sound::none for none
  uint8_t drops_marking;  // a beast's kill drops rank marking `marking` at (x, y) instead of a chance drop
  uint8_t marking;
  uint8_t missing_marking;  // drops the lowest marking the player misses at (x + 6, y) (random with none missing)
  uint8_t coin_burst;       // coins burst at (x + drop_dx, y + drop_dy); 2: the sucked coins join the burst
  uint8_t prize_capsule;    // a 1,000-credit prize capsule drops at (x, y)
  int8_t drop_dx;
  int8_t drop_dy;
};

// The nearest target of a homing missile: a kind replaces the candidate only when nearer.
struct TargetQuery {
  float x;
  float y;
  float best_distance2;  // start large
  float target_x;
  float target_y;
  int32_t kind;  // -1 none found
  int32_t slot;
};

// The interface of an enemy kind. Every entry may be null, meaning the kind has nothing to do there.
// Each entry receives the whole game state; a kind keeps its own record inside it. A kind registers its
// table from its own init or reset function (`register_actor_kind`), so the board never names a kind's
// functions directly.
struct ActorKindOps {
  // Clear the kind for an empty board (`reset_board_kinds`).
  void (*reset)(GameState& game);
  // Per-tick preparation before the slot loop.
  void (*tick_start)(GameState& game, const ShotContext& context);
  // One step of one slot 0..25. The formation's result 2 starts the hurry-up squad's timer, 1 stops it.
  int32_t (*slot_update)(GameState& game, int32_t slot, const ShotContext& context);
  // After the slot loop (kind C's runs in the shot pass).
  void (*after)(GameState& game, const ShotContext& context);
  // One player shot against the kind; returns a HitCode and fills the report on a hit.
  int32_t (*shot_hit)(GameState& game, const ShotProbe& shot, HitReport& report);
  void (*nearest_target)(const GameState& game, TargetQuery& query);
  // Per-tick markers, counters and explosion ends.
  void (*tick_flags)(GameState& game);
  // The slots the kind occupies, one bit each.
  uint32_t (*alive_mask)(const GameState& game);
  // Projectiles and objects still counted on the board (its shots against the shot budget).
  int32_t (*live_count)(const GameState& game);
  // Activity word: non-zero while something is visible or moving.
  uint32_t (*busy)(const GameState& game);
  // The others' mask and count, handed over before the slot loop.
  void (*set_others)(GameState& game, uint32_t others_mask, int32_t others_count);
  // Enemies and enemy shots that can hit the ships this tick.
  void (*add_hazards)(GameState& game, HazardList& list);
  void (*draw)(GameState& game);
  // Kind A hears the formation's slot results: 2 starts its timer, 1 stops it.
  void (*formation_signal)(GameState& game, int32_t result);
  // Begin a board: kind A when the board begins (GET READY starts); the formation, or the guardian on
  // a guardian board, builds the stage's enemies when GET READY ends.
  void (*begin_board)(GameState& game);
};

void register_actor_kind(ActorKindId id, const ActorKindOps& ops);
const ActorKindOps& actor_kind(ActorKindId id);

inline constexpr int kScreenMaskBytes = 10920;

struct ScreenHitMask {
  uint8_t bits[kScreenMaskBytes];  // 320 x 273, 40 bytes a row, leftmost pixel in the top bit
  uint8_t valid;
  uint32_t scene_flags;
  uint8_t hit;
  uint8_t alternation[4];
};

inline constexpr int kMaxEnemyShotsLogged = 80;
inline constexpr int kGridColumns = 18;
inline constexpr int kGridRows = 36;
inline constexpr uint8_t kGridEmpty = 0xFF;

// Every shot fired takes the next serial; the enemy shots that flew this tick are kept by serial.
struct ShotLog {
  uint64_t serial_counter;
  uint64_t enemy_serials[kMaxEnemyShotsLogged];
  int32_t enemy_count;
  int32_t last_pass_count;
  uint16_t grid_stamp;
};

// 16 x 8-pixel cells over the playfield; a cell counts only when its stamp is the grid's current one.
struct GridCell {
  uint16_t stamp;
  uint8_t slot;  // kGridEmpty: none
  uint8_t aux;
};
struct OccupancyGrid {
  GridCell cells[kGridRows][kGridColumns];
};

void occupancy_grid_clear(OccupancyGrid& grid);
// A kind marks the cell under a playfield point as holding its slot this tick; points outside the
// grid are ignored.
void occupancy_grid_mark(OccupancyGrid& grid, uint16_t stamp, int32_t x, int32_t y, uint8_t slot);

// Scene flags (draw_phase's result): ship mode in the low byte, then the escorts and pickup-marks bits.
inline constexpr uint32_t kSceneShipModeMask = 0xFF;
inline constexpr uint32_t kSceneEscorts = 0x100;
inline constexpr uint32_t kScenePickupMarks = 0x200;

// Who is on the board: a player takes part when the players mode has room for him.
bool two_at_once(const GameState& game);
bool takes_part(const GameState& game, int32_t player);
// Whether the player acts this tick: the current one, or both two at once, while in play.
bool player_acts(const GameState& game, int32_t player);
// Board type of the stage played (the arena row's in the arena).
int32_t current_board_type(const GameState& game);
bool intro_lines_flying(const GameState& game);

// The board's tick: every kind's slot steps and the shot pass. Returns the busy word.
uint32_t update_board(GameState& game, int32_t first);
void kinds_tick_flags(GameState& game);
void build_shot_context(const GameState& game, ShotContext& context);
// Every live player shot against the kinds, newest first.
void resolve_shots(GameState& game, ShotContext& context);
// The nearest target of a homing missile: on a guardian board only the guardian, else kinds A, B, C
// and the formation, each replacing the candidate when nearer. False when none was found.
bool choose_missile_target(const GameState& game, TargetQuery& query);
void reset_board_kinds(GameState& game);
void resolve_player_hits(GameState& game);
void players_fire_step(GameState& game);
uint32_t dying_step(GameState& game, int32_t first);
// The drops drift toward the ships of players moving down, sucked coins fly to the sucker, and all fall.
void drops_step(GameState& game, const InputFrame& input);
// What a pickup's event does to the board: warp ahead, smart bombs, bonus stages pending.
void pickup_effect(GameState& game, int32_t player, int32_t effect);
// The current player's board score of a kill class under his multiplier.
void award_points(GameState& game, int32_t player, int32_t score_class);
void draw_kinds(GameState& game);
// Ships of the players who take part, drawn per the scene flags.
// Layer bits: 0 player one's ship, 1 the escorts, 2 player two's ship.
inline constexpr uint32_t kAllPlayerLayers = 7;
void draw_players(GameState& game, uint32_t scene_flags, uint32_t layers = kAllPlayerLayers);
// Screen mask of the box-test edition: capture the drawn scene, then test the players against it.
void capture_scene(GameState& game);
bool hit_mask_test(GameState& game);
// A player taking part has a live shot, or an enemy kind still has something moving.
bool board_has_movement(const GameState& game);

}  // namespace szorbix
