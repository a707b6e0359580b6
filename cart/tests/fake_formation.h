// A small enemy kind for the game-core tests: a row of aliens in slots that die to one shot, and a
// switchable hazard at the first player's ship. It registers as the formation.
#pragma once

#include <cstdint>
#include <vector>

#include "actors.h"
#include "game_state.h"

namespace szorbix_test {

struct FakeFormation {
  int32_t aliens = 0;                 // how many begin_board places
  uint32_t alive = 0;                 // one bit per slot
  bool hazard_on_ship = false;        // a hazard sits on player one's ship every tick
  bool hazard_on_second = false;      // and one on player two's
  uint8_t hazard_active = 0;
  uint8_t second_active = 0;
  uint16_t hazard_counters[2] = {0, 0};
  int32_t builds = 0;
  std::vector<int32_t> slot_log;      // kind * 100 + slot, in call order
};

inline FakeFormation& fake() {
  static FakeFormation f;
  return f;
}

inline int32_t alien_x(int32_t slot) { return 100 + 12 * slot; }
inline constexpr int32_t kAlienY = 100;

inline szorbix::ActorKindOps fake_formation_ops() {
  using namespace szorbix;
  ActorKindOps ops{};
  ops.reset = [](GameState&) { fake().alive = 0; };
  ops.begin_board = [](GameState&) {
    ++fake().builds;
    fake().alive = fake().aliens >= 26 ? kAllSlotsMask : (1u << fake().aliens) - 1;
  };
  ops.slot_update = [](GameState& game, int32_t slot, const ShotContext&) {
    fake().slot_log.push_back(kKindFormation * 100 + slot);
    if (fake().alive & (1u << slot)) {
      occupancy_grid_mark(game.grid, game.shot_log.grid_stamp, alien_x(slot) + 8, kAlienY + 8, uint8_t(slot));
    }
    return 0;
  };
  ops.shot_hit = [](GameState&, const ShotProbe& shot, HitReport& report) {
    for (int32_t slot = 0; slot < kActorSlots; ++slot) {
      if (!(fake().alive & (1u << slot))) continue;
      if (shot.slot_hint >= 0 && shot.slot_hint != slot) continue;
      const int32_t x = alien_x(slot);
      const bool overlap = shot.box.screen_x < x + 16 && shot.box.screen_x + shot.box.width > x &&
                           shot.box.screen_y < kAlienY + 16 && shot.box.screen_y + shot.box.height > kAlienY;
      if (!overlap) continue;
      fake().alive &= ~(1u << slot);
      report.slot = slot;
      report.x = x;
      report.y = kAlienY;
      report.score_class = 10;  // 500 points
      return int32_t(kHitKill);
    }
    return int32_t(kHitMiss);
  };
  ops.alive_mask = [](const GameState&) { return fake().alive; };
  ops.busy = [](const GameState&) { return fake().alive != 0 ? 200u : 0u; };
  ops.add_hazards = [](GameState& game, HazardList& list) {
    for (int32_t player = 0; player < 2; ++player) {
      if (!(player == 0 ? fake().hazard_on_ship : fake().hazard_on_second)) continue;
      uint8_t& active = player == 0 ? fake().hazard_active : fake().second_active;
      active = 1;
      Hazard h{};
      h.active = &active;
      h.counters = fake().hazard_counters;
      const PlayerRecord& p = game.players[player];
      h.x = int16_t(ship_screen_x(p.ship));
      h.y = int16_t(ship_y());
      // The ship's own picture as the hazard's, so the pixel test finds them overlapping.
      ship_hit_box(h.box, ship_screen_x(p.ship), player, p.ship.facing, display_offset());
      hazard_add(list, h);
    }
  };
  return ops;
}

inline void install_fake_formation(int32_t aliens) {
  fake() = FakeFormation{};
  fake().aliens = aliens;
  szorbix::register_actor_kind(szorbix::kKindFormation, fake_formation_ops());
}

inline void remove_fake_formation() { szorbix::register_actor_kind(szorbix::kKindFormation, {}); }

}  // namespace szorbix_test
