/*
 * Builds a Formation for a stage or arena board. formation_build resets every slot, beast, counter
 * and group timer. When it has a row, it places the row's aliens into slots, picks each alien's
 * variant and hit points, and deals the live slots to the row's active groups.
 * formation_spawn_stage and formation_spawn_arena call it and then set the looks and beast fields
 * for their kind of board. formation_reset registers the actor kind and clears shots before
 * spawning. formation_empty and formation_clear_all wipe slots, and also beasts for clear_all,
 * without building anything.
 */
#include <algorithm>

#include "formation.h"
#include "formation_tables.h"
#include "game_state.h"
#include "sprite_looks.h"
#include "stage_table.h"

namespace szorbix {

using namespace formation_data;

// ---- Building ------------------------------------------------------------------------------------

void formation_build(Formation& f, GameRandom& rng, const StageRow* row, int32_t stage, int32_t difficulty,
                     int32_t style, int32_t flag, int32_t extra, uint32_t skip) {
  f.stage = stage;
  f.row = row;
  f.board_type = row ? row->board_type : 0;
  f.placed_count = row ? row->count : 0;
  // to_release starts equal to placed_count, and both stay 0 when there is no row.
  f.to_release = f.placed_count;
  for (FormationSlot& s : f.slots) {
    s = FormationSlot{};
  }
  for (FormationBeast& b : f.beasts) {
    b = FormationBeast{};
    motion_script_start(b.script, kScriptWander);
    // Owner 255 is the same value formation_clear_all gives to a freed beast.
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
    // Both arrays stay -1 for any group the row does not use; only active groups are set to 0
    // further down.
    f.group_timer[g] = -1;
    f.group_left[g] = -1;
  }
  // Difficulty outside 0..3 falls back to 1, so the four-entry tables are never read out of range;
  // e.g. difficulty 7 reads fire bias 20 and shot speed 2.
  const int d = difficulty >= 0 && difficulty <= 3 ? difficulty : 1;
  f.fire_bias = kFireBias[d];
  f.shot_speed = kShotSpeed[d];
  // With no row the formation stays empty, with no slots placed and no groups active.
  if (!row) return;

  // The two topmost grid rows of the placements, in order of first appearance.
  int smallest = 256, second = 256;
  // Worked example with rows 3, 1, 1, 2: smallest becomes 3, then 1 with second 3; the repeated 1
  // changes nothing; 2 then sets second to 2. With only one distinct row, second stays 256 and
  // matches no alien.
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
  // Every slot walked uses up budget, whether skipped or filled; e.g. count 3, extra 0, skip bit 1
  // gives slot 0 placement 0, skips slot 1, gives slot 2 placement 1, and placement 2 is never
  // placed.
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
    // The home grid steps 17 px per column from x 119 and 20 px per row from y 32; e.g. column 2,
    // row 1 gives (153, 52). The alien starts at its home column, far above the screen.
    s.home_x = static_cast<int16_t>(119 + 17 * p.column);
    s.home_y = static_cast<int16_t>(32 + 20 * p.row);
    s.x = s.home_x;
    s.y = -273;
    // The sway period is 4 to 8, and each placed slot draws one random word here.
    s.sway_period = static_cast<uint8_t>(4 + random_first_word(rng) % 5);
    s.sway_countdown = s.sway_period;
    uint8_t variant = p.variant;
    // On normal boards, style 2 (or style 0 with flag set) recolours aliens by row: top row 2,
    // second row 1, the rest 0. Style 1 marks only the top row with 1. Other boards keep the
    // placement's variant.
    if (f.board_type == kBoardNormal && (style == 2 || (style == 0 && flag))) {
      variant = p.row == smallest ? 2 : p.row == second ? 1 : 0;
    } else if (f.board_type == kBoardNormal && style == 1) {
      variant = p.row == smallest ? 1 : 0;
    }
    s.variant = std::min<uint8_t>(variant, 2);
    // Variant 0 uses the plain hit points, and variants 1 and 2 use the leaders' hit points.
    s.hit_points = f.hit_points[s.variant == 0 ? 0 : 1];
  }
  f.roam_threshold = static_cast<uint8_t>(random_second_word(rng) % 5);
  f.dive_divisor = row->dive_value;
  f.fire_divisor = row->fire_value;
  f.kill_class = row->kill_class;
  f.sway_left = row->sway_count;
  f.sway_step = row->sway_step;
  // The wait is at least 1, even when the row's sway period is 0.
  f.sway_wait = std::max<uint16_t>(row->sway_period, 1);
  f.active_groups = 0;
  int active[kFormationGroups];
  for (int g = 0; g < kFormationGroups; ++g) {
    // A group is active when its kind is not negative; e.g. kinds {-1, 4, -1, 2, ...} give active
    // {1, 3}.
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
    // Round robin: with active {1, 3}, live slots go to groups 1, 3, 1, 3 and so on. With no
    // active group, slots keep their default group.
    const int g = active[dealt++ % f.active_groups];
    s.group = static_cast<uint8_t>(g);
    f.group_left[g]++;
  }
}

void formation_spawn_stage(Formation& f, GameRandom& rng, int32_t stage, int32_t difficulty, int32_t style,
                           int32_t flag, uint32_t skip) {
  const StageRow* row = stage_row(stage);
  const bool normal = row && row->board_type == kBoardNormal;
  // Only normal boards add the row's beast count to the slot budget.
  formation_build(f, rng, row, stage, difficulty, style, flag, normal ? row->beasts : 0, skip);
  // A variant without a look keeps the previous build's, except on stage 1.
  if (row) {
    for (int v = 0; v < 3; ++v) {
      const int look = stage_look(stage, v);
      // Values from 0 to 49 count as looks; 50 and above are what the drawing code treats as
      // having no look.
      if (look >= 0 && look < 50) {
        f.looks[v] = static_cast<uint8_t>(look);
      } else if (stage == 1) {
        f.looks[v] = kNoStrip;
      }
    }
  }
  if (normal) {
    // beasts_max is capped at kMaxBeasts.
    f.beasts_max = static_cast<uint8_t>(std::min<int>(row->beasts, kMaxBeasts));
    f.beast_hit_points = row->beast_hit_points;
    f.beast_frames = kBeastFrames;
    f.beast_height = kBeastHeight;
    f.beast_kill_class = row->beast_kill_class;
  }
}

void formation_spawn_arena(Formation& f, GameRandom& rng, int32_t difficulty, int32_t style, int32_t look,
                           int32_t beasts, int16_t hit_points) {
  // The arena builds as stage 0, with no flag, no extra budget and no skipped slots.
  formation_build(f, rng, &arena_row(), 0, difficulty, style, 0, 0, 0);
  const int strip = look_of_set(look);
  // Only variant 0's look changes, and only when the set maps to a strip.
  if (strip >= 0) f.looks[0] = static_cast<uint8_t>(strip);
  f.beasts_max = static_cast<uint8_t>(std::clamp(beasts, 0, kMaxBeasts));
  f.beast_hit_points = hit_points;
  // Looks above 27 have five beast frames and the others four.
  f.beast_frames = look > 27 ? 5 : 4;
  f.beast_height = 16;
  f.beast_kill_class = 20;
}

void formation_reset(Formation& f, GameRandom& rng, int32_t stage, int32_t difficulty, int32_t flag) {
  formation_register();
  formation_clear_shots(f);
  // Difficulty is passed as the style too, so difficulty 2 recolours two rows and difficulty 1
  // only the top row.
  formation_spawn_stage(f, rng, stage, difficulty, difficulty, flag, 0);
}

void formation_empty(Formation& f) {
  // Beasts, groups and shots are left as they are; formation_clear_all also wipes the beasts and
  // vanish markers.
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

}  // namespace szorbix
