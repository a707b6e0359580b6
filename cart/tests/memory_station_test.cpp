/*
 * Tests the memory card station: dealing and its clock, the instruction page, cursor steps, pairs
 * and mismatches, the extra time and time-out cards, clock warnings, the time bonus count, and the
 * station inside a running game and on screen. The Station fixture calls memory_station_update
 * once per tick with a fixed GameRandom, and calls memory_station_resume whenever a tick reports a
 * result, so the station always carries on. Every report is kept so tests can count events.
 * deal_pairs replaces the dealt faces with known pairs, and perfect_target with steer_to turns
 * them into stick input for a player who never forgets. StationPhase runs the same station through
 * game_tick with InputFrame input.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

#include "entry_internal.h"
#include "game_harness.h"
#include "game_state.h"
#include "memory_station.h"
#include "phases.h"
#include "player_input.h"
#include "qvn.h"
#include "stage_table.h"
#include "video_mode.h"

namespace szorbix {
namespace {

// Card 12 is row 2, column 2 of the grid, which is five cards wide (steer_to splits an index by %
// 5 and / 5). The cursor starts there.
constexpr int kCentre = 12;

// Fixed seeds, so the same deal comes every time.
GameRandom test_random() { return GameRandom{4242, 6132, 16993}; }

// Faces that pair cards 2k and 2k + 1 and leave card 24 alone: plain prizes, no special cards.
void deal_pairs(MemoryStation& s) {
  // One face per pair: cards 2k and 2k + 1 take entry k, so cards 0 and 1 get 16 and cards 2 and 3
  // get 15. Card 24 gets 5, which no pair uses.
  constexpr uint8_t kPairFaces[12] = {16, 15, 17, 18, 19, 20, 0, 1, 2, 3, 4, 11};
  for (int i = 0; i < kStationCards; ++i) {
    // Each card's state is cleared as well, because deal_pairs runs after open_for_play has
    // already dealt.
    s.cards[i] = MemoryCard{};
    s.cards[i].face = i < 24 ? kPairFaces[i / 2] : 5;
  }
}

// The card a player with a perfect memory turns next: a partner of the open card, else the first card of a
// pair still in play; -1 when no pair is left. Time-out cards are never chosen.
int perfect_target(const MemoryStation& s) {
  // True for a card that can still be picked: not removed, not face up and not turning.
  auto open_card = [&](int i) { return !s.cards[i].removed && !s.cards[i].face_up && !s.cards[i].turning; };
  // With one card already picked, its partner is the target.
  if (s.first_pick >= 0) {
    for (int i = 0; i < kStationCards; ++i) {
      if (i != s.first_pick && open_card(i) && s.cards[i].face == s.cards[s.first_pick].face) return i;
    }
  }
  for (int i = 0; i < kStationCards; ++i) {
    // Face 27 is the time-out card, so it is never picked. The first card of a pair is returned,
    // and the next call finds its partner through first_pick.
    if (!open_card(i) || s.cards[i].face == 27) continue;
    for (int j = i + 1; j < kStationCards; ++j) {
      if (open_card(j) && s.cards[j].face == s.cards[i].face) return i;
    }
  }
  return -1;
}

// Gives at most one step on each axis toward the card, and fire only once the cursor is on it. For
// example, from cursor 12 to card 4: dc = 2 and dr = -2, so dx = 1, dy = -1 and fire = 0. A card
// of -1 gives empty input.
StationInput steer_to(const MemoryStation& s, int card) {
  StationInput in{};
  if (card < 0) return in;
  const int dc = card % 5 - s.cursor % 5;
  const int dr = card / 5 - s.cursor / 5;
  in.dx = (dc > 0) - (dc < 0);
  in.dy = (dr > 0) - (dr < 0);
  in.fire = card == s.cursor ? 1 : 0;
  return in;
}

// The station driven by hand, without the phase machine: fades end at once.
class Station : public testing::Test {
 protected:
  void SetUp() override { memory_station_reset_process_state(); }

  StationReport tick(const StationInput& in = StationInput{}) {
    StationReport r;
    memory_station_update(r, s, rng, in, multiplier);
    if (r.result != kStationResultNone) memory_station_resume(s);
    reports.push_back(r);
    return r;
  }
  // Opens the station and runs it into play; the instruction page is used up first.
  void open_for_play(int32_t time = 750) {
    // Four openings use up the instruction page, which shows on the first four only. The fifth
    // opens straight into play after one tick.
    for (int i = 0; i < 4; ++i) memory_station_open(s, rng, 0);
    memory_station_open(s, rng, time);
    tick();
    ASSERT_TRUE(memory_station_playing(s));
    reports.clear();
  }
  // Steers to the card and fires until it turns.
  void turn(int card) {
    // Done once a tick reports a turn and this card is the one turning. 400 ticks leaves room for
    // the cursor's one step per eight ticks.
    for (int i = 0; i < 400; ++i) {
      if (tick(steer_to(s, card)).cards_turned && s.cards[card].turning) return;
    }
    FAIL() << "card " << card << " never turned";
  }
  // Ticks until the station reaches a state; false after `limit` ticks.
  bool run_until(int32_t state, int limit, bool perfect = false) {
    // With perfect set, the stick chases perfect_target each tick. Otherwise there is no input.
    for (int i = 0; i < limit && s.state != state; ++i) tick(perfect ? steer_to(s, perfect_target(s)) : StationInput{});
    return s.state == state;
  }
  int count(bool (*pred)(const StationReport&)) const {
    int n = 0;
    for (const StationReport& r : reports) n += pred(r) ? 1 : 0;
    return n;
  }

  MemoryStation s{};
  GameRandom rng = test_random();
  int32_t multiplier = 0;
  std::vector<StationReport> reports;
};

TEST_F(Station, OpeningDealsTheCardsAndSetsTheClockFromTheShieldMaximum) {
  const struct {
    int32_t time, clock;
  } cases[] = {{0, 750}, {750, 2250}, {22125, 45000}, {30000, 45000}};
  for (const auto& c : cases) {
    memory_station_open(s, rng, c.time);
    EXPECT_EQ(s.time_left, c.clock) << c.time;
  }
  // Only the last deal is checked. More than five distinct faces is a loose check that the faces
  // vary.
  bool seen[kStationFaces] = {};
  int distinct = 0;
  for (const MemoryCard& card : s.cards) {
    ASSERT_LT(card.face, kStationFaces);
    EXPECT_FALSE(card.face_up || card.turning || card.removed);
    distinct += seen[card.face] ? 0 : 1;
    seen[card.face] = true;
  }
  EXPECT_GT(distinct, 5);
  EXPECT_EQ(s.first_pick, -1);
  EXPECT_EQ(s.second_pick, -1);
  EXPECT_EQ(s.pairs_found, 0);
  // The same random state deals the same cards.
  MemoryStation again{};
  GameRandom same = test_random();
  GameRandom first = test_random();
  memory_station_open(s, first, 750);
  memory_station_open(again, same, 750);
  for (int i = 0; i < kStationCards; ++i) EXPECT_EQ(s.cards[i].face, again.cards[i].face);
}

TEST_F(Station, TheInstructionPageShowsOnlyOnTheFirstFourOpenings) {
  for (int opening = 1; opening <= 6; ++opening) {
    memory_station_open(s, rng, 750);
    tick();
    EXPECT_EQ(memory_station_in_instructions(s), opening <= 4) << "opening " << opening;
    EXPECT_EQ(memory_station_playing(s), opening > 4) << "opening " << opening;
    EXPECT_EQ(s.instructions_shown != 0, opening <= 4);
  }
  // A reset of the program's state makes the page due again.
  memory_station_reset_process_state();
  memory_station_open(s, rng, 750);
  tick();
  EXPECT_TRUE(memory_station_in_instructions(s));
}

TEST_F(Station, TheInstructionPageEndsAfter291TicksOrAtFireAfter40) {
  StationInput fire{};
  fire.fire = 1;
  memory_station_open(s, rng, 750);
  tick();
  ASSERT_TRUE(memory_station_in_instructions(s));
  EXPECT_EQ(s.page, 1);
  EXPECT_FALSE(memory_station_showing(s));
  // These 39 ticks with fire, after the first tick, make 40 ticks on the page. The fire on the
  // next tick ends it.
  for (int i = 1; i < 40; ++i) tick(fire);
  EXPECT_TRUE(memory_station_in_instructions(s)) << "FIRE before 40 ticks is ignored";
  tick(fire);
  EXPECT_FALSE(memory_station_in_instructions(s));
  tick();
  EXPECT_TRUE(memory_station_playing(s));
  EXPECT_TRUE(memory_station_showing(s));
  // Taken one tick after the page ended, the same as the second run below.
  const int32_t clock = s.time_left;

  memory_station_open(s, rng, 750);
  tick();
  // 291 ticks in all still show the page. The next tick ends it, and one more is the first play
  // tick, so equal clocks mean the page time was not counted.
  for (int i = 1; i < 291; ++i) tick();
  EXPECT_TRUE(memory_station_in_instructions(s));
  tick();
  tick();
  EXPECT_TRUE(memory_station_playing(s));
  EXPECT_EQ(s.time_left, clock) << "the clock does not run on the instruction page";
}

TEST_F(Station, TheCursorMovesOneCardPerEightTicksAndStaysOnTheGrid) {
  open_for_play();
  deal_pairs(s);
  ASSERT_EQ(s.cursor, kCentre);
  StationInput right{};
  right.dx = 1;
  // The first tick of a push moves at once. The next seven do not, and the ninth moves again.
  tick(right);
  EXPECT_EQ(s.cursor, 13);
  for (int i = 0; i < 7; ++i) tick(right);
  EXPECT_EQ(s.cursor, 13);
  tick(right);
  EXPECT_EQ(s.cursor, 14);
  // Column 4 is the right edge.
  for (int i = 0; i < 40; ++i) tick(right);
  EXPECT_EQ(s.cursor, 14) << "the last column holds the cursor";
  StationInput up_left{};
  up_left.dx = -1;
  up_left.dy = -1;
  // 80 ticks give up to ten steps. From 14, four columns and two rows diagonally reach 0.
  for (int i = 0; i < 80; ++i) tick(up_left);
  EXPECT_EQ(s.cursor, 0);
}

TEST_F(Station, APairPaysItsPrizeAndAMismatchTurnsBack) {
  multiplier = 2;
  open_for_play();
  deal_pairs(s);
  // Cards 2 and 3 hold face 15: score class 12 under the multiplier.
  turn(2);
  turn(4);
  // Waits until the mismatch has turned back and the pick is cleared.
  for (int i = 0; i < 200 && (s.cards[2].face_up || s.cards[2].turning || s.first_pick >= 0); ++i) tick();
  EXPECT_EQ(count([](const StationReport& r) { return r.mismatch != 0; }), 1);
  EXPECT_EQ(count([](const StationReport& r) { return r.prize != 0; }), 0);
  EXPECT_FALSE(s.cards[2].face_up || s.cards[2].removed);
  EXPECT_FALSE(s.cards[4].face_up || s.cards[4].removed);

  reports.clear();
  turn(2);
  turn(3);
  for (int i = 0; i < 200 && !s.cards[3].removed; ++i) tick();
  ASSERT_TRUE(s.cards[2].removed && s.cards[3].removed);
  EXPECT_EQ(s.pairs_found, 1);
  ASSERT_EQ(count([](const StationReport& r) { return r.prize == 1; }), 1);
  for (const StationReport& r : reports) {
    if (r.prize != 1) continue;
    EXPECT_EQ(r.score, int32_t(points_for(12, 2)));
    EXPECT_EQ(r.prize_record.kind, 0);
    EXPECT_EQ(r.prize_record.score_class, 12);
  }

  // Cards 0 and 1 hold face 16: 200 credits, no score.
  reports.clear();
  turn(0);
  turn(1);
  for (int i = 0; i < 200 && !s.cards[1].removed; ++i) tick();
  for (const StationReport& r : reports) {
    if (r.prize != 1) continue;
    EXPECT_EQ(r.prize_record.kind, 1);
    EXPECT_EQ(r.prize_record.amount, 200);
    EXPECT_EQ(r.score, 0);
  }
  // A removed card cannot be turned again.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(tick(steer_to(s, 0)).cards_turned, 0);
}

TEST_F(Station, AnExtraTimeCardPaysAloneClosesTheOpenCardAndNeverTakesTheClockPast45000) {
  open_for_play(30000);
  deal_pairs(s);
  s.cards[kCentre].face = 28;
  s.cards[13].face = 28;  // the one partner left for card 12's old face would otherwise be lost
  // Card 0 is opened first, so the extra time card comes as the second pick.
  turn(0);
  turn(kCentre);
  int paid_at = -1;
  for (int i = 0; i < 200 && paid_at < 0; ++i) {
    if (tick().prize == 2) paid_at = i;
  }
  ASSERT_GE(paid_at, 0);
  const StationReport& r = reports.back();
  EXPECT_EQ(r.prize_record.kind, 12);
  EXPECT_EQ(r.prize_record.amount, 500);
  // An opening time of 30000 starts the clock at the 45000 cap, so the 500 cannot be added.
  EXPECT_EQ(s.time_left, 45000) << "the clock is capped, not pushed past it";
  EXPECT_TRUE(s.cards[kCentre].removed);
  EXPECT_FALSE(s.cards[0].removed);
  EXPECT_EQ(s.first_pick, -1);
  for (int i = 0; i < 60; ++i) tick();
  EXPECT_FALSE(s.cards[0].face_up) << "the open card turned back";

  // Below the cap the extra time is added in full.
  s.time_left = 1000;
  s.last_warned = 1000;
  turn(13);
  int32_t before = 0;
  for (int i = 0; i < 200; ++i) {
    before = s.time_left;
    if (tick().prize == 2) break;
  }
  // The paying tick also counts the clock down by one, so it ends 499 above the value before that
  // tick.
  EXPECT_EQ(s.time_left, before - 1 + 500);
}

TEST_F(Station, TheTimeOutCardEndsThePlayWithoutABonusCount) {
  open_for_play();
  deal_pairs(s);
  // Face 27 on both cards, so no matching pair can pay before the time-out.
  s.cards[kCentre].face = 27;
  s.cards[13].face = 27;
  turn(kCentre);
  ASSERT_TRUE(run_until(kStationFinished, 200));
  EXPECT_EQ(count([](const StationReport& r) { return r.sound == Sound::time_out; }), 1);
  EXPECT_EQ(count([](const StationReport& r) { return r.finished != 0; }), 1);
  // The time-out reports no bonus and no result at all.
  EXPECT_EQ(count([](const StationReport& r) { return r.round_bonus != 0 || r.result != 0; }), 0);
  EXPECT_EQ(s.all_found, 0);
  EXPECT_EQ(s.time_left, 0);
}

TEST_F(Station, FindingEveryPairCountsTheTimeLeftIntoBonusPoints) {
  multiplier = 5;
  // The clock starts at 750 + 2 × 5000 = 10750.
  open_for_play(5000);
  deal_pairs(s);
  int32_t time_at_end = -1;
  std::vector<int> results;
  for (int i = 0; i < 20000 && s.state != kStationFinished; ++i) {
    // The stick is steered only in play. The result pages get no input.
    const StationReport r = tick(memory_station_playing(s) ? steer_to(s, perfect_target(s)) : StationInput{});
    if (r.result != kStationResultNone) results.push_back(r.result);
    if (r.result == kStationResultAllFound) time_at_end = s.time_left;
  }
  ASSERT_EQ(s.state, kStationFinished);
  EXPECT_EQ(s.pairs_found, 12);
  EXPECT_EQ(s.all_found, 1);
  EXPECT_EQ(results, (std::vector<int>{kStationResultAllFound, kStationResultBonusShown, kStationResultFinished}));
  ASSERT_GE(time_at_end, 25);
  // The count takes 25 ticks and then 50 per further step, each worth 1000 points. For example,
  // 1000 ticks left gives 19 steps, 20 bonuses, 20000 points and 25 ticks left over.
  const int steps = (time_at_end - 25) / 50;
  int bonuses = 0;
  for (const StationReport& r : reports) {
    if (!r.round_bonus) continue;
    ++bonuses;
    EXPECT_EQ(r.score, 5000) << "the round bonus under multiplier 5";
  }
  EXPECT_EQ(bonuses, 1 + steps);
  EXPECT_EQ(s.bonus_points, 1000 + 1000 * steps);
  EXPECT_EQ(s.bonus_time, (time_at_end - 25) % 50);
  EXPECT_EQ(s.page, 3);
  EXPECT_EQ(count([](const StationReport& r) { return r.finished != 0; }), 1);
}

TEST_F(Station, NoBonusCountWithFewerThan25TicksLeft) {
  // Both sides of each boundary: 24 gives none, 25 and 74 give one, 75 gives two.
  for (const int32_t left : {24, 25, 74, 75}) {
    open_for_play();
    // With every card removed, the next play tick reports all found.
    for (MemoryCard& c : s.cards) c.removed = 1;
    s.time_left = left + 1;  // the play tick takes one
    tick();
    ASSERT_EQ(reports.back().result, kStationResultAllFound) << left;
    reports.clear();
    ASSERT_TRUE(run_until(kStationFinished, 2000)) << left;
    const int bonuses = count([](const StationReport& r) { return r.round_bonus != 0; });
    EXPECT_EQ(bonuses, left < 25 ? 0 : 1 + (left - 25) / 50) << left;
  }
}

TEST_F(Station, TheClockWarnsEvery50TicksAndEndsThePlay) {
  // 750 + 2 × 425 = 1600.
  open_for_play(425);
  deal_pairs(s);
  ASSERT_EQ(s.time_left, 1600);
  std::vector<std::pair<int32_t, Sound>> warnings;
  for (int i = 0; i < 2000 && memory_station_playing(s); ++i) {
    const StationReport r = tick();
    if (r.clock_sound != Sound::none) warnings.push_back({s.time_left, r.clock_sound});
  }
  ASSERT_FALSE(memory_station_playing(s));
  // A warning every 50 ticks from 1500 down to 0 makes 31. The 20 above 500 tick, and the 11 from
  // 500 down are the other sound.
  ASSERT_EQ(warnings.size(), 31u);
  EXPECT_EQ(warnings.front(), (std::pair<int32_t, Sound>{1500, Sound::clock_tick}));
  EXPECT_EQ(warnings[19], (std::pair<int32_t, Sound>{550, Sound::clock_tick}));
  EXPECT_EQ(warnings[20], (std::pair<int32_t, Sound>{500, Sound::pickup}));
  EXPECT_EQ(warnings.back(), (std::pair<int32_t, Sound>{0, Sound::pickup}));
  ASSERT_TRUE(run_until(kStationFinished, 10));
  // A clock that ran out gives no bonus.
  EXPECT_EQ(count([](const StationReport& r) { return r.round_bonus != 0; }), 0);
}

// The station inside a running game.
class StationPhase : public szorbix_test::GameTest {
 protected:
  StationPhase() : GameTest("4242", 5) {}

  // Opens the station from the board, as a pickup or the bench asks for it.
  void open_station(int32_t player) {
    game_start(game());
    game().phase = PHASE_PLAYING;
    // The player and the pending flag are set before next_substage, which opens the station from
    // them.
    game().memory_station_pending = 1;
    game().memory_station_player = uint8_t(player);
    next_substage(game());
  }
  // Plays the station with a perfect memory until the phase ends.
  bool play_through(bool second_player, int limit = 30000) {
    for (int i = 0; i < limit; ++i) {
      if (game().phase != PHASE_MEMORY_STATION) return true;
      const MemoryStation& s = game().memory_station;
      pairs_seen_ = std::max(pairs_seen_, s.pairs_found);
      // Set if the bonus count ever showed on page 3.
      result_page_seen_ |= s.page == 3 && s.state == kStationBonusCount;
      const StationInput in = steer_to(s, memory_station_playing(s) ? perfect_target(s) : -1);
      InputFrame frame{};
      (second_player ? frame.p2_dx : frame.p1_dx) = in.dx;
      (second_player ? frame.p2_dy : frame.p1_dy) = in.dy;
      (second_player ? frame.p2_fire_held : frame.p1_fire_held) = uint8_t(in.fire || memory_station_in_instructions(s));
      tick(frame);
    }
    return false;
  }
  int32_t pairs_seen_ = 0;
  bool result_page_seen_ = false;
};

TEST_F(StationPhase, TheStationRunsFromItsPickupToTheNextBoard) {
  game().players_mode = kOnePlayer;
  open_station(0);
  ASSERT_EQ(game().phase, PHASE_MEMORY_STATION);
  EXPECT_EQ(game().memory_station_pending, 0);
  // The clock comes from the player's shield maximum: 750 at the first difficulty.
  EXPECT_EQ(game().memory_station.time_left,
            std::min(2 * int32_t(game().players[0].purse.multiplier_duration), 44250) + 750);
  const int32_t score = game().players[0].score;
  ASSERT_TRUE(play_through(false));
  EXPECT_EQ(game().phase, PHASE_GET_READY);
  EXPECT_EQ(game().memory_station.state, kStationFinished);
  EXPECT_GT(pairs_seen_, 0);
  EXPECT_TRUE(result_page_seen_) << "every pair was found, so the time bonus was counted";
  EXPECT_GT(game().players[0].score, score);
  EXPECT_EQ(game().fade_code, kFadeNone);
}

TEST_F(StationPhase, TwoAtOnceTheStationPlayerVisitsAloneAndThePartnerComesBack) {
  game().players_mode = kTwoAtOnce;
  open_station(1);
  ASSERT_EQ(game().phase, PHASE_MEMORY_STATION);
  EXPECT_EQ(game().current_player, 1);
  EXPECT_EQ(game().players[0].in_play, 0) << "the partner is parked";
  EXPECT_EQ(game().memory_station.partner.parked, 1);
  ASSERT_TRUE(play_through(true));
  EXPECT_EQ(game().players[0].in_play, 1);
  EXPECT_EQ(game().memory_station.partner.parked, 0);
  EXPECT_EQ(game().players[1].ship.shield_ticks, int32_t(game().players[1].purse.multiplier_duration / 4));
}

TEST_F(StationPhase, QuittingTheGameInTheStationBringsTheParkedPartnerBack) {
  game().players_mode = kTwoAtOnce;
  open_station(0);
  ASSERT_EQ(game().players[1].in_play, 0);
  InputFrame quit{};
  quit.quit_pressed = 1;
  // A quit during the station ends its play and brings the parked partner back.
  game_tick(game(), quit);
  EXPECT_EQ(game().top_mode, MODE_TITLE);
  EXPECT_EQ(game().players[1].in_play, 1);
  EXPECT_EQ(game().memory_station.state, kStationFinished);
}

TEST_F(StationPhase, ThePlayPageDrawsTheCardsOnTheirGrid) {
  // Paint the card back and face 5 on the sheet, with their mask bits.
  for (int32_t y = 0; y < 16; ++y) {
    for (int32_t x = 0; x < 16; ++x) {
      // The sheet is 1024 pixels wide. Rows 41 to 56 at x 0 to 15 get colour 7 for the card back,
      // and rows 256 to 271 get colour 9 for face 5.
      qvn_vram[size_t(41 + y) * 1024 + size_t(x)] = 7;
      qvn_vram[size_t(256 + y) * 1024 + size_t(x)] = 9;
    }
    // The mask has one bit per sheet pixel, 128 bytes a row. Two bytes set the 16 pixels.
    std::memset(qvn_vram_mask + size_t(41 + y) * 128, 0xFF, 2);
    std::memset(qvn_vram_mask + size_t(256 + y) * 128, 0xFF, 2);
  }
  MemoryStation s{};
  memory_station_init(s);
  GameRandom rng = test_random();
  // Five openings, so the page is used up and the next update is in play.
  for (int i = 0; i < 5; ++i) memory_station_open(s, rng, 750);
  StationReport r;
  memory_station_update(r, s, rng, StationInput{}, 0);
  ASSERT_TRUE(memory_station_playing(s));
  s.cards[0].removed = 1;
  s.cards[24].face = 5;
  s.cards[24].face_up = 1;
  qvn_host_select_framebuffer(0);
  std::memset(qvn_framebuffer, 0, size_t(qvn_screen_width) * size_t(qvn_screen_height));
  memory_station_draw(s);
  const int32_t top = geometry_top();
  // Converts a screen y to a framebuffer row by subtracting geometry_top.
  auto pixel = [&](int32_t x, int32_t y) { return qvn_framebuffer[size_t(y - top) * size_t(qvn_screen_width) + size_t(x)]; };
  // The grid starts at (84, 61) with cards 30 apart. Card 1 shows the back. Card 24 (row 4, column
  // 4) shows face 5 to its 16th pixel and nothing beyond, so cards are 16 wide.
  EXPECT_EQ(pixel(84, 61), 0) << "a removed card is not drawn";
  EXPECT_EQ(pixel(84 + 30 + 8, 61 + 8), 7);
  EXPECT_EQ(pixel(84 + 120 + 15, 61 + 120 + 15), 9);
  EXPECT_EQ(pixel(84 + 120 + 16, 61 + 120 + 15), 0);
}


TEST_F(StationPhase, TheResultPageLeavesTheOuterTwinklesToTheWideScreenFrame) {
  // Every twinkle image fully opaque in colour 11.
  const int32_t twinkles[5][2] = {{208, 57}, {224, 65}, {256, 242}, {240, 242}, {208, 65}};
  for (const auto& t : twinkles) {
    for (int32_t y = 0; y < 8; ++y) {
      for (int32_t x = 0; x < 9; ++x) {
        const size_t at = size_t(t[1] + y) * 1024 + size_t(t[0] + x);
        qvn_vram[at] = 11;
        // The mask bit for each pixel, the highest bit first.
        qvn_vram_mask[at / 8] |= uint8_t(0x80u >> (at % 8));
      }
    }
  }
  MemoryStation s{};
  memory_station_init(s);
  s.state = kStationBonusCount;
  s.page = 3;
  s.bonus_time = 1234;
  s.bonus_points = 5000;
  qvn_host_select_framebuffer(0);
  const int32_t top = geometry_top();
  // Unlike the play page check, this one reads one row higher.
  auto pixel = [&](int32_t x, int32_t y) { return qvn_framebuffer[size_t(y - 1 - top) * size_t(qvn_screen_width) + size_t(x)]; };
  for (const bool wide : {false, true}) {
    set_wide_screen(wide);
    std::memset(qvn_framebuffer, 0, size_t(qvn_screen_width) * size_t(qvn_screen_height));
    memory_station_draw(s);
    EXPECT_EQ(pixel(44, 90), 11) << wide;
    EXPECT_EQ(pixel(276, 106), 11) << wide;
    for (const int32_t y : {122, 170}) {
      // The outer twinkles at x 20 and 296 are drawn only on the narrow screen. The inner ones at
      // 28 and 284 are drawn on both.
      EXPECT_EQ(pixel(20, y), wide ? 0 : 11) << wide << " " << y;
      EXPECT_EQ(pixel(296, y), wide ? 0 : 11) << wide << " " << y;
      EXPECT_EQ(pixel(28, y), 11) << wide << " " << y;
      EXPECT_EQ(pixel(284, y), 11) << wide << " " << y;
    }
  }
  // Puts back the narrow screen for later tests.
  set_wide_screen(false);
}

}  // namespace
}  // namespace szorbix
