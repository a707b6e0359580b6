/*
 * Tests the hurry-up squad: a timer that sends formation members across the board, with a big
 * member on every eighth wave; the seekers those members fire at the players; hits on members; and
 * repeatable play from a fixed seed. The Squad fixture owns one squad, a seeded GameRandom and a
 * serial counter that the squad writes through its serial pointer. Each board tick runs every
 * formation slot, then the timer step, then the tick flags. Most tests force a wave by setting the
 * timer to 1 and clearing active and every live flag before one tick.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "collision.h"
#include "game_state.h"
#include "hurry_up_squad.h"
#include "playfield_params.h"

namespace szorbix {
namespace {

struct Squad {
  // The squad is held by pointer, so the last test reads its bytes through q.get().
  std::unique_ptr<HurryUpSquad> q = std::make_unique<HurryUpSquad>();
  // A fixed seed gives the same draws in every run, which AFixedSeedPlaysTheSameWaves depends on.
  GameRandom rng{0xABCD, 6132, 16993};
  // The squad adds to this through q->serial; in the targeting test, six shots leave it at 6.
  uint64_t serial = 0;
  // Initialises the squad, points its serial at the fixture, plays one player at a time and resets
  // the collision mode and playfield globals, so each test starts from the same settings.
  Squad() {
    squad_init(*q);
    q->serial = &serial;
    q->players.two_at_once = 0;
    set_collision_mode(1);
    reset_playfield_params();
  }
  // One board tick of the squad: its slots, then the timer.
  SquadAnnounce tick() {
    for (int slot = 0; slot < kFormationSlots; ++slot) squad_slot_update(*q, rng, slot);
    SquadAnnounce a{};
    // The announce starts zeroed, so after the step its fields hold only what this tick's timer
    // set.
    squad_timer_step(*q, rng, a);
    squad_tick_flags(*q);
    return a;
  }
  // Counts members that are both live and of the given kind.
  int live(uint32_t kind) const {
    int n = 0;
    for (const SquadMember& m : q->members) n += m.live && m.kind == kind ? 1 : 0;
    return n;
  }
};

// The timer is stopped right after it starts, and 5000 ticks, well past the 2000 the first wave
// needs, still place nothing.
TEST(HurryUpSquad, StoppedTimerNeverPlacesAMember) {
  Squad s;
  squad_start(*s.q);
  squad_stop(*s.q);  // the formation still releasing
  for (int t = 0; t < 5000; ++t) s.tick();
  EXPECT_EQ(s.live(SQUAD_STRAIGHT), 0);
}

TEST(HurryUpSquad, WavesComeAfter2000TicksThenEvery500WhileNoneFlies) {
  Squad s;
  squad_start(*s.q);
  // Ticks 1 to 1999 announce nothing; the 2000th tick places the first wave.
  for (int t = 1; t < 2000; ++t) ASSERT_EQ(s.tick().wave, 0) << t;
  const SquadAnnounce first = s.tick();
  EXPECT_EQ(first.wave, 1);
  EXPECT_EQ(first.fire_above_109, 1);  // 120 - 8 = 112
  EXPECT_EQ(s.live(SQUAD_STRAIGHT), 1);
  EXPECT_EQ(s.q->active, 1);
  const SquadMember* m = nullptr;
  for (const SquadMember& e : s.q->members) {
    if (e.live) m = &e;
  }
  ASSERT_NE(m, nullptr);
  // A member enters at y 30 with 8 hit points, either from x -20 moving right at 2 or from x 320
  // moving left at 2.
  EXPECT_EQ(m->y, 30);
  EXPECT_EQ(m->hit_points, 8);
  EXPECT_TRUE((m->x == -20 && m->dx == 2) || (m->x == 320 && m->dx == -2));

  // The timer waits while the member crosses (about 180 ticks), then counts 500 more.
  int ticks = 0;
  while (s.tick().wave == 0 && ticks < 2000) ++ticks;
  // Crossing 340 pixels at 2 per tick takes about 170 ticks, so the next wave comes after 499
  // counted ticks plus 150 to 200 crossing ticks.
  EXPECT_GT(ticks, 499 + 150);
  EXPECT_LT(ticks, 499 + 200);
}

TEST(HurryUpSquad, FireDivisorFallsToThirtyAndEveryEighthWaveIsBig) {
  Squad s;
  squad_start(*s.q);
  s.q->timer = 1;
  std::vector<int> divisors;
  int bigs = 0;
  for (int wave = 1; wave <= 16; ++wave) {
    // Timer 1 makes this tick's timer step fire; active 0 and no live members let it place a wave.
    s.q->timer = 1;
    s.q->active = 0;
    for (SquadMember& m : s.q->members) m.live = 0;
    const SquadAnnounce a = s.tick();
    ASSERT_EQ(a.wave, 1);
    divisors.push_back(s.q->fire_divisor);
    bigs += a.big_placed;
    if (wave == 8 || wave == 16) {
      EXPECT_EQ(a.big_placed, 1) << wave;
    }
  }
  // The divisor falls by 8 per wave: 112, 104, and 112 - 8 * 10 = 32 at index 10; the next step
  // would give 24, so it holds at 30 from index 11.
  EXPECT_EQ(divisors[0], 112);
  EXPECT_EQ(divisors[1], 104);
  EXPECT_EQ(divisors[10], 32);
  EXPECT_EQ(divisors[11], 30);
  EXPECT_EQ(divisors[15], 30);
  // Only waves 8 and 16 place a big member.
  EXPECT_EQ(bigs, 2);
}

// Big members wander until shot; left alone they pile up, one every eighth wave. Once the board's aliens
// are gone they fly off and the squad lets the board end.
TEST(HurryUpSquad, BigMembersLeaveAClearedBoardSoItEnds) {
  // Each of the 24 forced waves clears only straight members, so the bigs from waves 8, 16 and 24
  // stay: three of them.
  Squad s;
  squad_start(*s.q);
  for (int wave = 1; wave <= 24; ++wave) {
    s.q->timer = 1;
    s.q->active = 0;
    for (SquadMember& m : s.q->members) {
      if (m.kind == SQUAD_STRAIGHT) m.live = 0;
    }
    s.tick();
  }
  for (int t = 0; t < 3000; ++t) s.tick();
  EXPECT_EQ(s.live(SQUAD_BIG), 3);  // still wandering: nothing sends them away while the board is on
  // Sending the squad home zeroes its timer.
  squad_send_home(*s.q);
  EXPECT_EQ(s.q->timer, 0);
  int t = 0;
  // Runs until squad_busy turns false, at most 1000 ticks; each big member must keep y at 175 or
  // less while it leaves.
  for (; t < 1000 && squad_busy(*s.q); ++t) {
    s.tick();
    for (const SquadMember& m : s.q->members) {
      if (m.live && m.kind == SQUAD_BIG) {
        ASSERT_LE(m.y, 175);  // straight up, not back into the field
      }
    }
  }
  EXPECT_FALSE(squad_busy(*s.q));
  EXPECT_LT(t, 150);
  // With the timer left at zero, 3000 more ticks place no member of either kind.
  for (int k = 0; k < 3000; ++k) s.tick();
  EXPECT_EQ(s.live(SQUAD_STRAIGHT) + s.live(SQUAD_BIG), 0) << "no new wave on a cleared board";
}

TEST(HurryUpSquad, HitPointsGrowByATenthWithGrowSet) {
  Squad s;
  squad_set_grow(*s.q, true);
  std::vector<int32_t> hp;
  // No squad_start here; timer 1 still forces each wave. Worked value for the third wave: 9 x 1.21
  // = 10.89 rounds to 11, less one gives 10.
  for (int wave = 0; wave < 6; ++wave) {
    s.q->timer = 1;
    s.q->active = 0;
    for (SquadMember& m : s.q->members) m.live = 0;
    s.tick();
    for (const SquadMember& m : s.q->members) {
      if (m.live && m.kind == SQUAD_STRAIGHT) hp.push_back(m.hit_points);
    }
  }
  // Factors 1.0, 1.1, 1.21, 1.331, 1.4641, 1.61051: 9 x factor rounded, less one.
  EXPECT_EQ(hp, (std::vector<int32_t>{8, 9, 10, 11, 12, 13}));
}

// The cases place up at heading 1, right at 5, down at 9 and left at 13. Each call turns one step
// toward the target, and keeps the heading when the target lies under 20 away in both axes.
TEST(Seekers, SteeringDeadZoneAndTurns) {
  struct Case {
    float tx, ty;
    uint8_t heading, want;
  };
  // Reference point of a seeker at (100, 100) is (108, 105).
  for (const Case c : {Case{128, 105, 9, 8},    // exactly 20 to the right: turn toward 5
                       Case{127, 124, 9, 9},    // 19 away in both axes: keep
                       Case{88, 105, 9, 10},    // 20 to the left: toward 13
                       Case{108, 85, 2, 1},     // up
                       Case{108, 85, 16, 1},    // 16 and 1 are neighbours
                       Case{128, 125, 16, 1},   // down-right (7) from 16: via 1
                       Case{108, 125, 9, 9},    // already heading down
                       Case{128, 85, 7, 6}}) {  // up-right (3)
    // The fields in order begin with state, x, y and heading; the seventh is the lifetime.
    Seeker s{1, 100, 100, c.heading, 8, 0, 100, 0, 0, 0};
    EXPECT_EQ(steer16(s, nullptr, c.tx, c.ty), c.want) << c.tx << "," << c.ty << " h" << int(c.heading);
  }
  // A target straight behind: without a random state the turn is -1; with one the draw decides.
  Seeker s{1, 100, 100, 1, 8, 0, 100, 0, 0, 0};
  // Heading up with the target straight below: with no random state the turn is -1, which wraps
  // from 1 to 16.
  EXPECT_EQ(steer16(s, nullptr, 108, 125), 16);
  GameRandom rng{5, 6132, 16993};
  const uint16_t w = rng.mix_b;
  // With a random state, the draw picks one of the two neighbours and changes mix_b.
  const uint8_t turned = steer16(s, &rng, 108, 125);
  EXPECT_TRUE(turned == 2 || turned == 16);
  EXPECT_NE(rng.mix_b, w);
  EXPECT_EQ(rng.counter, 6u);
}

// Two steers come in 16 ticks, so steering is due on every eighth tick.
TEST(Seekers, MoveSteerEveryEighthTickAndLive) {
  Seeker s{1, 100, 100, 9, 8, 0, 20, 0, 0, 0};
  int steers = 0;
  for (int t = 0; t < 16; ++t) {
    if (seeker_steer_due(s)) steers++;
    EXPECT_TRUE(seeker_move_steer(300, 110, s));
  }
  EXPECT_EQ(steers, 2);
  // The target at (300, 110) lies to the right, so two steers take heading 9 to 7.
  EXPECT_EQ(s.heading, 7);  // two steps from down toward the right
  for (int t = 0; t < 4; ++t) seeker_move_steer(300, 110, s);
  // Sixteen moves plus four more use up the lifetime of 20, and the 21st move reports the seeker
  // gone.
  EXPECT_FALSE(seeker_move_steer(300, 110, s));  // lifetime 20 ran out
  HitBox box{};
  s.heading = 12;
  s.blink = 1;
  // With heading 12 and blink 1, the box picks sheet cell x 80 + 16 * 3 and y 266 + 20.
  seeker_box(s, box);
  EXPECT_EQ(box.sheet_x, 80 + 16 * 3);
  EXPECT_EQ(box.sheet_y, 266 + 20);
}

TEST(Seekers, TargetsAlternateAndSkipAnAbsentPlayer) {
  for (int absent : {-1, 0, 1}) {
    Squad s;
    s.q->players.two_at_once = 1;
    if (absent >= 0) s.q->players.absent[absent] = 1;
    // Divisor 1 makes the member fire on every slot update, so six updates give six seekers.
    s.q->fire_divisor = 1;  // fire on every tick
    SquadMember& m = s.q->members[0];
    m = SquadMember{};
    m.live = 1;
    m.x = 40;
    m.y = 30;
    m.dx = 2;
    m.frame_period = 3;
    m.frame_countdown = 3;
    for (int t = 0; t < 6; ++t) squad_slot_update(*s.q, s.rng, 0);
    std::vector<int> targets;
    for (const Seeker& k : s.q->seekers) {
      if (k.state) targets.push_back(k.target);
    }
    ASSERT_EQ(targets.size(), 6u);
    for (size_t i = 0; i < targets.size(); ++i) {
      // Player 0 absent sends every shot to player 1, player 1 absent sends all to 0, and with
      // both present the targets alternate 0, 1, 0, ...
      const int want = absent == 0 ? 1 : absent == 1 ? 0 : static_cast<int>(i % 2);
      EXPECT_EQ(targets[i], want) << absent;
    }
    // A new seeker heads down (9), with a lifetime drawn between 40 and 249.
    EXPECT_EQ(s.q->seekers[0].heading, 9);
    EXPECT_GE(s.q->seekers[0].lifetime, 40);
    EXPECT_LT(s.q->seekers[0].lifetime, 250);
    EXPECT_EQ(s.serial, 6u);
  }
}

TEST(Seekers, BurstWhenTheLifetimeRunsOut) {
  Squad s;
  // The seeker has lifetime 1 and serial 42. Its first step does not burst; its second bursts at
  // (48, 62), 2 left of and 2 below its position.
  s.q->seekers[3] = Seeker{1, 50, 60, 9, 8, 0, 1, 0, 0, 42};
  SeekerTargets players{{100, 100}, {200, 200}, {0, 0}};
  uint64_t serials[4] = {};
  int32_t count = 0;
  const ShotSerialLog log{serials, &count, 4};
  EXPECT_EQ(squad_seeker_step(*s.q, s.rng, 3, players, log).burst, 0);
  const SeekerBurst b = squad_seeker_step(*s.q, s.rng, 3, players, log);
  EXPECT_EQ(b.burst, 1);
  EXPECT_FLOAT_EQ(b.x, 48);
  EXPECT_FLOAT_EQ(b.y, 62);
  EXPECT_EQ(s.q->seekers[3].state, 0);
  // The burst writes two serials to the log, and the first is the seeker's own 42.
  EXPECT_EQ(count, 2);
  EXPECT_EQ(serials[0], 42u);
  EXPECT_EQ(squad_seekers_live(*s.q), 1);  // counted for a few ticks after the burst
}

TEST(HurryUpSquad, KillsReportTheQuarterFromTheFarSide) {
  struct Case {
    int16_t x, dx;
    int32_t quarter;
  };
  // A member moving left gives quarters 0, 1 and 3 at x 20, 100 and 250; moving right mirrors
  // this, with 3 at x 20 and 0 at x 250.
  for (const Case c : {Case{20, -2, 0}, Case{100, -2, 1}, Case{250, -2, 3}, Case{20, 2, 3}, Case{250, 2, 0}}) {
    Squad s;
    SquadMember& m = s.q->members[5];
    m = SquadMember{};
    m.live = 1;
    m.x = c.x;
    m.y = 30;
    m.dx = c.dx;
    m.hit_points = 8;
    s.q->active = 1;
    SquadKill kill{};
    // The shot box sits inside the member, at x + 10 and y 35.
    const HitBox shot{0, 0, c.x + 10, 35, 16, 6, 2};
    EXPECT_EQ(squad_hit_test(*s.q, shot, 8, -2, kill), 1);  // 0 points left: still alive
    EXPECT_EQ(m.flash_ticks, 2);
    EXPECT_EQ(squad_hit_test(*s.q, shot, 1, 5, kill), 2);
    EXPECT_EQ(kill.quarter, c.quarter) << c.x << " " << c.dx;
    EXPECT_EQ(s.q->active, 0);
    EXPECT_TRUE(squad_alive_mask(*s.q) & (1u << 5));  // the vanish marker holds the slot
    EXPECT_EQ(squad_hit_test(*s.q, shot, 1, -2, kill), 0);
  }
}

// Two runs from the same seed and settings, each 8000 ticks with every seeker stepped, must leave
// byte-identical squads.
TEST(HurryUpSquad, AFixedSeedPlaysTheSameWaves) {
  std::vector<uint8_t> runs[2];
  for (auto& out : runs) {
    Squad s;
    squad_set_grow(*s.q, true);
    squad_start(*s.q);
    SeekerTargets players{{160, 0}, {240, 0}, {0, 0}};
    for (int t = 0; t < 8000; ++t) {
      s.tick();
      for (int i = 0; i < kSquadSeekers; ++i) squad_seeker_step(*s.q, s.rng, i, players, ShotSerialLog{});
    }
    EXPECT_GT(s.serial, 0u);
    // Clearing the serial pointer keeps an address out of the compared bytes.
    s.q->serial = nullptr;
    out.assign(reinterpret_cast<const uint8_t*>(s.q.get()),
               reinterpret_cast<const uint8_t*>(s.q.get()) + sizeof(HurryUpSquad));
  }
  EXPECT_EQ(runs[0], runs[1]);
}

}  // namespace
}  // namespace szorbix
