/*
 * Checks the escort bay that holds aliens caught by a ship's capture beam. The beam runs for a set
 * number of ticks and cycles its frames; in between, a point test decides what it covers. A caught
 * alien joins, approaches and docks beside the ship, where it follows the ship and can be lost as
 * a burst, released downwards or cleared. The final tests drive the same bay through a formation
 * handover, the framebuffer and a full board. Collision mode is a global setting that these tests
 * switch and leave at 1, and each bay must come from escort_bay_init before it is used.
 */
#include <gtest/gtest.h>

#include <memory>

#include "actors.h"
#include "collision.h"
#include "entry_internal.h"
#include "escorts.h"
#include "formation.h"
#include "game_harness.h"
#include "game_state.h"
#include "phases.h"
#include "players.h"
#include "qvn.h"

namespace szorbix {
namespace {

// The ship position passed to every bay call; the positions expected below are offsets from it,
// such as a docked x of kShipX - 26 = 134.
constexpr int32_t kShipX = 160;
constexpr int32_t kShipY = 240;  // the PAL picture's ship line

// Only the slot and position vary; every other field is fixed, so each expectation depends only on
// where the alien is caught.
CapturedAlien alien(uint8_t slot, int16_t x, int16_t y) {
  return CapturedAlien{slot, 1, x, y, 5, 3, 1, 0, kNoBonus};
}

// The beam's top line on screen, which is row 205 moved by the display offset, so the point and
// pixel checks follow whatever offset is current.
int32_t beam_top() { return 205 - display_offset(); }

// Sounds and the beam palette need a bound console.
class Escorts : public testing::Test {
 protected:
  szorbix_test::GameHarness harness_;
};
using CaptureBeam = Escorts;

// As the first test shows, init leaves the beam off with a countdown of 5 and every escort's slot
// set to 255, which marks an empty place.
EscortBay empty_bay() {
  EscortBay bay;
  escort_bay_init(bay);
  return bay;
}

TEST_F(CaptureBeam, StartsCountsDownAndCyclesItsFrames) {
  EscortBay bay = empty_bay();
  EXPECT_FALSE(beam_on(bay));
  EXPECT_EQ(bay.beam_countdown, 5);
  for (const Escort& e : bay.escorts) EXPECT_EQ(e.slot, 255);
  // The loop below runs exactly these 12 ticks, so the beam has run out when it ends; with the
  // countdown of 5 the frame holds at 0 through tick index 3, then moves to 1 at index 4 and to 2
  // at index 9.
  beam_start(bay, 12);
  EXPECT_TRUE(beam_on(bay));
  int frames[12];
  for (int t = 0; t < 12; ++t) {
    beam_tick(bay);
    frames[t] = bay.beam_frame;
  }
  EXPECT_EQ(frames[3], 0);
  EXPECT_EQ(frames[4], 1);  // every 5 ticks
  EXPECT_EQ(frames[9], 2);
  EXPECT_FALSE(beam_on(bay));
  // beam_stop ends even a long beam at once and rewinds its frame to 0.
  beam_start(bay, 100);
  beam_stop(bay);
  EXPECT_FALSE(beam_on(bay));
  EXPECT_EQ(bay.beam_frame, 0);
}

// The box decides in the box-test edition; otherwise the beam's own shape does.
TEST_F(CaptureBeam, PointTestByCollisionMode) {
  EscortBay bay = empty_bay();
  CaptureBox box{};
  // With the ship at 160,240 the box spans x 126..174 and y 197..239.
  ship_capture_box(box, bay, kShipX, kShipY);
  EXPECT_EQ(box.x0, kShipX - 34);
  EXPECT_EQ(box.x1, kShipX + 14);
  EXPECT_EQ(box.y0, kShipY - 43);
  EXPECT_EQ(box.y1, kShipY - 1);

  set_collision_mode(1);
  EXPECT_TRUE(beam_point_test(box, box.x0, box.y0));  // edges included
  EXPECT_TRUE(beam_point_test(box, box.x1, box.y1));
  EXPECT_FALSE(beam_point_test(box, box.x1 + 1, box.y1));
  EXPECT_FALSE(beam_point_test(box, box.x0, box.y0 - 1));

  set_collision_mode(0);
  // The beam's top line runs full width over x 136..183; its tip is the middle section's narrow lines.
  const int32_t top = beam_top();
  EXPECT_TRUE(beam_point_test(box, kShipX - 8, top - 5));
  // In shape mode a point counts when a lit column lies within 15 pixels to its right, so x 121
  // hits the column at 136 and x 120 misses it.
  EXPECT_TRUE(beam_point_test(box, 136 - 15, top));  // the frame's last column touches the left edge
  EXPECT_FALSE(beam_point_test(box, 136 - 16, top));
  EXPECT_FALSE(beam_point_test(box, kShipX - 8, top - 16));  // the frame ends above the beam
  // Line 11 (row top + 33) covers only x 158..161.
  EXPECT_TRUE(beam_point_test(box, 158 - 15, top + 33));
  EXPECT_FALSE(beam_point_test(box, 158 - 16, top + 33));
  // Rows top + 25 .. top + 40 hold only the middle section's lines 9..11 (x 154..165).
  EXPECT_FALSE(beam_point_test(box, 120, top + 25));
  // The mode is global and outlives the test, so box mode is put back.
  set_collision_mode(1);
}

TEST_F(Escorts, CapturedAtTheShipsXJoinsAndDocks) {
  EscortBay bay = empty_bay();
  // A return of 1 means a free place took the alien.
  ASSERT_EQ(escort_capture(bay, alien(7, kShipX, 220), kShipX), 1);
  const Escort& e = bay.escorts[0];
  EXPECT_EQ(e.state, kEscortJoining);
  // The approach is the alien's x minus the ship's x plus 2: caught at x 160 it is 2, and caught
  // at x 200 it is 42.
  EXPECT_EQ(e.approach, 2);
  EXPECT_EQ(e.home_offset, -16);
  EXPECT_EQ(e.slot, 7);
  // A joining escort reports 200 as activity; once it docks the activity drops to 0.
  EXPECT_EQ(escorts_activity(bay), 200u);
  EXPECT_EQ(escorts_mask(bay), 1u << 7);
  EXPECT_EQ(escorts_docked_mask(bay), 0u);
  int ticks = 0;
  while (e.state == kEscortJoining && ticks < 100) {
    escorts_step(bay, kShipX, kShipY, 0);
    ++ticks;
  }
  EXPECT_EQ(ticks, kShipY + 3 - 220);  // the approach ends long before y reaches the dock
  EXPECT_EQ(e.state, kEscortDocked);
  EXPECT_EQ(e.approach, 0);
  EXPECT_EQ(e.y, kShipY + 3);
  // The dock sits 10 pixels left of the ship plus the home offset of -16.
  EXPECT_EQ(e.x, kShipX - 10 - 16);
  EXPECT_EQ(escorts_docked_mask(bay), 1u << 7);
  EXPECT_EQ(escorts_activity(bay), 0u);
  EXPECT_EQ(escort_which(bay), 0);
  // Docked, it follows the ship and sways through frames 16..18.
  for (int t = 0; t < 12; ++t) {
    escorts_step(bay, kShipX + 30, kShipY, 0);
    EXPECT_GE(e.frame, 16);
    EXPECT_LE(e.frame, 18);
  }
  // While docked the escort keeps the same offset from the moved ship: 190 - 26 = 164.
  EXPECT_EQ(e.x, kShipX + 30 - 26);

  EscortBoxes boxes{};
  escort_boxes(bay, 1, boxes);
  EXPECT_EQ(boxes.present[0], 1);
  EXPECT_EQ(boxes.present[1], 0);
  EXPECT_EQ(boxes.x0[0], e.x - 2);
  // The escort's box starts 2 pixels left of its x and ends 11 rows below its y.
  EXPECT_EQ(boxes.y1[0], e.y + 11);
}

TEST_F(Escorts, JoiningHeadingTurnsEverySecondTick) {
  EscortBay bay = empty_bay();
  escort_capture(bay, alien(3, kShipX + 40, 200), kShipX);
  const Escort& e = bay.escorts[0];
  EXPECT_EQ(e.approach, 42);
  uint8_t frames[6];
  for (uint8_t& f : frames) {
    escorts_step(bay, kShipX, kShipY, 0);
    f = e.frame;
  }
  // The frame starts at 5 and rises by one every second tick.
  EXPECT_EQ(frames[0], 5);
  EXPECT_EQ(frames[2], 6);
  EXPECT_EQ(frames[4], 7);
  EXPECT_EQ(e.approach, 36);
  // The approach drops by one each tick, 42 to 36 over six ticks, and x is the dock x plus what is
  // left of it.
  EXPECT_EQ(e.x, kShipX - 26 + 36);
}

TEST_F(Escorts, TwoPlacesThenNoRoom) {
  EscortBay bay = empty_bay();
  EXPECT_EQ(escort_capture(bay, alien(1, 100, 200), kShipX), 1);
  EXPECT_EQ(escort_capture(bay, alien(2, 120, 200), kShipX), 1);
  // The first place docks 16 to the left and the second 20 to the right; a third capture finds no
  // place and returns 0.
  EXPECT_EQ(bay.escorts[1].home_offset, 20);
  EXPECT_EQ(escort_capture(bay, alien(3, 140, 200), kShipX), 0);
  EXPECT_EQ(escort_side_offset(0), -18);
  EXPECT_EQ(escort_side_offset(1), 18);
  EXPECT_TRUE(escort_active(bay, 1));
}

TEST_F(Escorts, LostEscortBurstsForFourteenTicks) {
  EscortBay bay = empty_bay();
  escort_capture(bay, alien(9, kShipX, 230), kShipX);
  escort_lose(bay, 0);
  EXPECT_EQ(bay.escorts[0].state, kEscortNone);
  EXPECT_EQ(escort_which(bay), -1);
  // Bursts are indexed by the alien's formation slot, not by the escort's place.
  const EscortBurst& b = bay.bursts[9];
  EXPECT_EQ(b.live, 1);
  EXPECT_EQ(b.rise, -14);
  EXPECT_EQ(escorts_mask(bay), 1u << 9);
  int shown = 0, lived = 0;
  uint8_t last_frame = 0;
  while (b.live && lived < 50) {
    escorts_step(bay, kShipX, kShipY, 0);
    if (b.shown) {
      ++shown;
      last_frame = b.drawn_frame;
      EXPECT_LT(b.rise, -2);
    }
    bursts_step(bay);
    ++lived;
  }
  // The burst starts with a rise of -14 and lives 14 ticks; it is shown on only 12 of them, always
  // with the rise below -2, and the last frame drawn is 23.
  EXPECT_EQ(lived, 14);
  EXPECT_EQ(shown, 12);
  EXPECT_EQ(last_frame, 23);
  EXPECT_FALSE(escorts_busy(bay));
  EXPECT_EQ(escorts_mask(bay), 0u);
}

TEST_F(Escorts, ReleasedEscortsLeaveDownwards) {
  EscortBay bay = empty_bay();
  // This alien is caught on the dock line, so the two steps below dock it while the second alien
  // is still joining.
  escort_capture(bay, alien(1, kShipX, kShipY + 3), kShipX);
  escort_capture(bay, alien(2, kShipX, 200), kShipX);
  for (int t = 0; t < 2; ++t) escorts_step(bay, kShipX, kShipY, 0);
  ASSERT_EQ(bay.escorts[0].state, kEscortDocked);
  // The call returns how many escorts it let go, so a repeat finds none.
  EXPECT_EQ(escorts_release_all(bay), 2);
  EXPECT_EQ(escorts_release_all(bay), 0);
  EXPECT_EQ(escort_which(bay), -1);
  EXPECT_EQ(escorts_activity(bay), 200u);
  const int32_t start_y = bay.escorts[1].y;
  int ticks = 0;
  while (escorts_busy(bay) && ticks < 500) {
    escorts_step(bay, kShipX, kShipY, 0);
    ++ticks;
  }
  EXPECT_EQ(bay.escorts[0].state, kEscortNone);
  EXPECT_EQ(bay.escorts[1].state, kEscortNone);
  // Released escorts sink half a pixel per tick until y reaches 280.
  EXPECT_NEAR(ticks, 2 * (280 - start_y), 1);  // one pixel every second tick
}

TEST_F(Escorts, ClearKeepsOnlyDockedEscorts) {
  EscortBay bay = empty_bay();
  escort_capture(bay, alien(1, kShipX, kShipY + 3), kShipX);
  escorts_step(bay, kShipX, kShipY, 0);
  escorts_step(bay, kShipX, kShipY, 0);
  escort_capture(bay, alien(2, kShipX, 150), kShipX);
  // A live burst is set by hand to show that clearing removes bursts as well.
  bay.bursts[4].live = 1;
  escorts_clear_keep_docked(bay);
  EXPECT_EQ(bay.escorts[0].state, kEscortDocked);
  EXPECT_EQ(bay.escorts[1].state, kEscortNone);
  EXPECT_EQ(bay.escorts[1].slot, 255);
  EXPECT_EQ(bay.bursts[4].live, 0);
  escorts_clear(bay);
  EXPECT_EQ(bay.escorts[0].state, kEscortNone);
}

// The formation hands over the aliens inside the beam; a third one finds no room and tumbles away.
TEST_F(Escorts, FormationCapturesIntoTheBayAndKnocksAwayTheRest) {
  // Box mode makes beam_covers decide by the capture box alone.
  set_collision_mode(1);
  auto formation = std::make_unique<Formation>();
  *formation = Formation{};
  for (int i = 0; i < 3; ++i) {
    FormationSlot& s = formation->slots[i];
    s.state = ALIEN_DIVING;
    s.live = 1;
    s.x = int16_t(kShipX - 20 + 10 * i);
    s.y = 210;
  }
  formation->slots[5].state = ALIEN_DIVING;  // far from the beam
  formation->slots[5].x = 20;
  formation->slots[5].y = 40;

  EscortBay bay = empty_bay();
  beam_start(bay, 100);
  CaptureBox box{};
  ship_capture_box(box, bay, kShipX, kShipY);
  CapturedAlien caught[26];
  // The caught array is filled up to its capacity of 26, and the count caught is returned.
  const int32_t n = formation_collide_ship(*formation, beam_covers, &box, caught, 26);
  ASSERT_EQ(n, 3);
  GameRandom rng{1, 6132, 16993};
  for (int32_t i = 0; i < n; ++i) {
    // Aliens 0 and 1 fill the bay's two places and leave their slots empty, so alien 2 is knocked
    // away and tumbles.
    if (!escort_capture(bay, caught[i], kShipX)) formation_knock_away(*formation, rng, caught[i].slot);
  }
  EXPECT_EQ(escorts_mask(bay), 0x3u);
  EXPECT_EQ(formation->slots[0].state, ALIEN_EMPTY);
  EXPECT_EQ(formation->slots[2].state, ALIEN_TUMBLING);
  EXPECT_EQ(formation->slots[5].state, ALIEN_DIVING);
}

TEST_F(Escorts, BeamDrawsIntoThePage) {
  qvn_gfx_set_resolution(320, 273);
  qvn_host_select_framebuffer(0);
  EscortBay bay = empty_bay();
  uint8_t r = 0, g = 0, b = 0;
  qvn_palette_get(166, &r, &g, &b);  // 0xF55
  EXPECT_EQ(r, 255);
  EXPECT_EQ(g, 85);
  EXPECT_EQ(b, 85);
  ASSERT_NE(qvn_framebuffer, nullptr);
  qvn_gfx_reset_clip();
  qvn_draw_state.origin_x = 0;
  qvn_draw_state.origin_y = 0;
  // The page is cleared to 0 so any pixel the beam does not draw reads 0.
  qvn_gfx_fill_rect(0, 0, qvn_screen_width, qvn_screen_height, 0);
  beam_start(bay, 50);
  beam_draw(bay, kShipX, 2);  // the middle section only
  const int32_t top = beam_top();
  // The middle section's lines alternate colours 143 and 144, three rows apart.
  EXPECT_EQ(qvn_framebuffer[top * qvn_screen_width + kShipX - 8], 143);
  EXPECT_EQ(qvn_framebuffer[(top + 3) * qvn_screen_width + kShipX - 8], 144);
  EXPECT_EQ(qvn_framebuffer[(top + 1) * qvn_screen_width + kShipX - 8], 0);  // rows between lines stay
  EXPECT_EQ(qvn_framebuffer[top * qvn_screen_width + kShipX - 9], 0);       // the left section is off
}

// On the board: the SCOPE pickup turns the beam on, an alien diving into it joins the ship and docks,
// and a hit on the ship falls on the escort while one is left.
TEST(EscortsOnTheBoard, ScopeCapturesAnAlienThatDocksAndTakesTheShipsHit) {
  szorbix_test::GameHarness harness;
  harness.init_quietly();
  GameState& game = mutable_game_state();
  game.players_mode = kOnePlayer;
  game_start(game);
  game.phase = PHASE_PLAYING;
  PlayerRecord& r = game.players[0];
  ASSERT_TRUE(player_ship_up(r));
  const int32_t x = ship_screen_x(r.ship);
  FormationSlot& alien = game.formation.slots[4];
  alien.state = ALIEN_DIVING;
  alien.x = int16_t(x - 8);
  alien.y = int16_t(ship_y() - 30);

  // Player two's beam is primed so that the check after the pickup shows the pickup leaves player
  // two's beam off.
  game.players[1].capture.beam_ticks = 40;
  pickup_effect(game, 0, 7);
  // The beam lasts as long as the purse's multiplier duration.
  EXPECT_EQ(r.capture.beam_ticks, r.purse.multiplier_duration);
  EXPECT_FALSE(beam_on(game.players[1].capture));

  // The alien dives 8 pixels left of the ship and 30 rows above it, inside the beam, so this pass
  // catches it.
  resolve_player_hits(game);
  EXPECT_EQ(alien.state, ALIEN_EMPTY);
  EXPECT_EQ(r.capture.escorts[0].state, kEscortJoining);
  EXPECT_EQ(players_escorts_mask(game), 1u << 4);
  EXPECT_EQ(players_escorts_activity(game), 200u);
  // Sixty gun steps are enough for the joining escort to reach the dock.
  for (int t = 0; t < 60; ++t) players_guns_step(game, 1);
  EXPECT_EQ(r.capture.escorts[0].state, kEscortDocked);
  EXPECT_EQ(r.capture.escorts[0].x, x - 26);

  const int32_t lives = r.purse.lives;
  // The escort absorbs the hit and bursts at slot 4 while the lives are unchanged; with no escort
  // left, a second hit is not absorbed.
  EXPECT_TRUE(escort_takes_hit(game, 0));
  EXPECT_EQ(r.capture.escorts[0].state, kEscortNone);
  EXPECT_EQ(r.capture.bursts[4].live, 1);
  EXPECT_FALSE(escort_takes_hit(game, 0));
  EXPECT_EQ(r.purse.lives, lives);

  // The beam counts down with the player's timers.
  const int32_t left = r.capture.beam_ticks;
  // Each player tick takes one tick off the beam.
  player_tick(r);
  EXPECT_EQ(r.capture.beam_ticks, left - 1);
}

}  // namespace
}  // namespace szorbix
