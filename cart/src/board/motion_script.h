// Scripted flight paths, the pause screen's drifting sprites and the playtest bench switches.
#pragma once

#include <cstdint>

namespace szorbix {

struct GameRandom;

// Where one object is along its path: the script, its next command, and the move playing.
struct MotionScript {
  uint16_t script;
  uint16_t step;
  uint16_t move;
  uint16_t position;
  uint16_t repeats;
};

enum MotionOpcode : uint16_t {
  MOTION_MOVE = 0,
  MOTION_HOLD = 1,
  MOTION_STOP = 2,
  MOTION_WRAP = 3,
  MOTION_OFF = 4,
  MOTION_JUMP = 5,
  MOTION_PICK = 6,
  MOTION_RESTART = 7,
  MOTION_ENTRY = 8,
};

enum MotionResult : int {
  MOTION_MOVED = 0,
  MOTION_PAUSED = 1,
  MOTION_HALTED = 2,
  MOTION_WRAPPED = 3,
  MOTION_GONE = 4,
};

struct MotionCommand {
  uint16_t opcode;
  uint16_t a;
  int16_t b;
};
struct MotionSpan {
  uint16_t first;
  uint16_t count;
};
struct MotionDelta {
  int8_t dx;
  int8_t dy;
};

inline constexpr int kScriptCount = 312;
inline constexpr uint16_t kScriptRestart = 24;   // fly down and off
inline constexpr uint16_t kScriptFlyOff = 25;    // fly up and off
inline constexpr uint16_t kScriptWander = 26;    // enter, then wander
inline constexpr uint16_t kScriptTurnRight = 27; // wanderer met the left edge
inline constexpr uint16_t kScriptTurnLeft = 28;  // wanderer met the right edge
inline constexpr uint16_t kScriptClimb = 29;     // wanderer sank too low
inline constexpr uint16_t kScriptEmpty = 311;
inline constexpr int kMaxScriptSwitches = 31;
inline constexpr int kMaxBoundedPasses = 311;

// A view of script, command, move and delta tables. The game's own are `motion_tables()`; the
// interpreter takes any view so that its rules can be checked on small hand-made tables.
struct MotionTables {
  const MotionSpan* scripts;
  uint32_t script_count;
  const MotionCommand* commands;
  uint32_t command_count;
  const MotionSpan* moves;
  uint32_t move_count;
  const MotionDelta* deltas;
  uint32_t delta_count;
};
const MotionTables& motion_tables();
int8_t direction_frame(int dx, int dy);

// The two kinds of random draw shared by the enemy kinds. The second mixing word's draw:
// r = (w - low 16 bits of the next draw) rotated right by `rotate`; with stir set w ^= r.
uint16_t random_second_word(GameRandom& rng, int rotate = 2, bool stir = true);
// The first mixing word's draw with an addend (5 for most uses).
uint16_t random_first_word(GameRandom& rng, uint16_t addend = 5);

void motion_script_start(MotionScript& state, uint16_t script);
// One tick: moves (x, y) and returns a MotionResult. frame_out, when given, receives the heading of a move.
int motion_script_step(MotionScript& state, int16_t& x, int16_t& y, uint8_t* frame_out, GameRandom& rng);
int motion_script_step_with(const MotionTables& tables, MotionScript& state, int16_t& x, int16_t& y,
                            uint8_t* frame_out, GameRandom& rng);

// Keeps a wanderer inside a window by turning it back at the sides and up from the bottom.
struct MotionBounds {
  int16_t x_min;
  int16_t x_max;
  int16_t y_limit;
  uint8_t wrap;
  int16_t wrap_low;
  int16_t wrap_low_to;
  int16_t wrap_high;
  int16_t wrap_high_to;
};
inline constexpr MotionBounds kBeastBounds{-16, 336, 175, 1, 10, 50, 130, 30};
inline constexpr MotionBounds kSuckerBounds{16, 304, 175, 0, 0, 0, 0, 0};
int motion_script_step_bounded(MotionScript& state, int16_t& x, int16_t& y, GameRandom& rng,
                               const MotionBounds& bounds);
int motion_script_step_bounded_with(const MotionTables& tables, MotionScript& state, int16_t& x, int16_t& y,
                                    GameRandom& rng, const MotionBounds& bounds);

// The pause screen's 15 drifting sprites (16.16 positions, velocities and accelerations).
inline constexpr int kPauseSprites = 15;
struct PauseSprite {
  int32_t x;
  int32_t y;
  int32_t vx;
  int32_t vy;
  int32_t ax;
  int32_t ay;
  uint8_t frame;
};
struct PauseField {
  uint8_t active;
  PauseSprite sprites[kPauseSprites];
};
void pause_field_clear(PauseField& field);
void pause_field_start(PauseField& field, GameRandom& rng);
void pause_field_step(PauseField& field, GameRandom& rng);
void pause_field_draw(const PauseField& field);

// Playtest bench switches: a workstation host, or both flags set, enables Ctrl + digit actions.
inline constexpr int kBenchActions = 10;
void set_bench_mode_flag(bool flag);
void set_hidden_name_flag(bool flag);
bool bench_enabled();
int bench_key();
const char* bench_action_name(int action);
void print_bench_console();

}  // namespace szorbix
