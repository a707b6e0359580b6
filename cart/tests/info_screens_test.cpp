/*
 * Tests the pages shown between and around play: the statistics, extra-life choice, bonus result,
 * rank list, quit confirmation and rate overlay, first on their own, then as drawn pixels, then
 * driven through a whole game. Each page is opened once and then stepped once per tick with an
 * InputFrame; the step tells whether the page stays, or reports a result code. The drawing tests
 * use the ScreenTest fixture to read back pixels written to the screen. The in-game tests use the
 * GameTest harness: they set game state directly, call the entry that opens a page, and tick until
 * the phase changes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "blitter_text.h"
#include "entry_internal.h"
#include "fake_formation.h"
#include "game_harness.h"
#include "game_state.h"
#include "house_settings.h"
#include "info_screens.h"
#include "palette_fade.h"
#include "phases.h"
#include "player_input.h"
#include "promotion_screen.h"
#include "qvn.h"
#include "screen_fixture.h"
#include "shop.h"
#include "stage_table.h"
#include "title.h"

namespace szorbix {
namespace {

using szorbix_test::ScreenTest;

// Sets both the pressed and held flags, so steps that read either one see FIRE.
InputFrame fire_pressed() {
  InputFrame in{};
  in.p1_fire_pressed = 1;
  in.p1_fire_held = 1;
  return in;
}

// ---- The pages on their own ----

TEST(InfoScreens, AccuracyScalesLargeCountsAndCapsAtAHundred) {
  struct Case {
    uint32_t hits, shots, want;
  };
  // 0/0 gives 0, hits with no shots give 100, 1/3 truncates to 33, and more hits than shots cap at
  // 100. In the last case, hits times 100 lies beyond 32 bits, and it must still give 100.
  const Case cases[] = {
      {0, 0, 0},      {5, 0, 100},       {1, 3, 33},           {50, 200, 25},
      {400, 800, 50}, {1000, 4000, 25},  {100000, 100, 100},   {4000000000u, 4000000000u, 100},
  };
  for (const Case& c : cases) EXPECT_EQ(accuracy(c.hits, c.shots), c.want) << c.hits << "/" << c.shots;
}

TEST(InfoScreens, StatisticsIgnoreFireForFiftyTicksAndCloseByThemselvesAfterSevenHundredFifty) {
  StatisticsTotals totals[2] = {{3000, 10, 5}, {0, 0, 0}};
  StatisticsPage page{};
  statistics_open(page, false, totals);
  EXPECT_TRUE(statistics_shown(page));
  // The first 50 FIRE ticks are ignored; the 51st closes the page.
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(statistics_step(page, fire_pressed())) << i;
  EXPECT_FALSE(statistics_step(page, fire_pressed()));

  statistics_open(page, true, totals);
  InputFrame space{};
  space.typed = ' ';
  for (int i = 0; i < 50; ++i) statistics_step(page, InputFrame{});
  // After 50 idle ticks, a typed space closes the page.
  EXPECT_FALSE(statistics_step(page, space));

  statistics_open(page, true, totals);
  int ticks = 0;
  while (statistics_step(page, InputFrame{})) ++ticks;
  // Left alone, the page steps true 749 times and closes on the 750th step.
  EXPECT_EQ(ticks + 1, 750);
  statistics_open(page, true, totals);
  // Hiding closes the page at once, so the next step reports it gone.
  statistics_hide(page);
  EXPECT_FALSE(statistics_step(page, InputFrame{}));
}

TEST(InfoScreens, ExtraLifeChoiceWaitsOutItsCooldownAndReadsTheChoosersControls) {
  ExtraLifeChoice c{};
  c.two_at_once = 1;
  // Opened for player two (chooser 1), the choice starts at 1.
  extra_life_open(c, 1);
  EXPECT_EQ(c.choice, 1);
  InputFrame p2{};
  p2.p2_dx = -1;
  p2.p2_fire_held = 1;
  InputFrame p1{};
  p1.p1_fire_held = 1;
  for (int i = 0; i < 8; ++i) extra_life_step(c, p2);
  EXPECT_EQ(c.choice, 1);  // still in the cooldown
  extra_life_step(c, p1);  // player one's fire does not decide for player two
  EXPECT_TRUE(c.active);
  // The tenth step, with the first eight in the cooldown and one with player one's input, takes
  // player two's left and moves the choice to 0.
  extra_life_step(c, p2);
  EXPECT_EQ(c.choice, 0);
  EXPECT_TRUE(c.active);
  InputFrame fire{};
  fire.p2_fire_held = 1;
  // The move starts a new wait: eight steps of held FIRE pass, and the ninth closes the page with
  // the choice made.
  for (int i = 0; i < 8; ++i) extra_life_step(c, fire);
  EXPECT_TRUE(c.active);
  extra_life_step(c, fire);
  EXPECT_FALSE(c.active);
  EXPECT_EQ(c.made, 1);
  EXPECT_EQ(c.choice, 0);
}

// The result codes of a whole bonus page, one per step until it reports done.
std::vector<int32_t> run_bonus(BonusResult& r, int fire_after) {
  std::vector<int32_t> out;
  for (int i = 0; i < 2000; ++i) {
    const int32_t s = bonus_result_step(r, i >= fire_after);
    out.push_back(s);
    if (s == kBonusDone) break;
  }
  return out;
}

TEST(InfoScreens, BonusResultCountsThePointsThenThePerfectBonus) {
  BonusResult r{};
  // With a second count of 0, open refuses the page and leaves it in state 0.
  EXPECT_FALSE(bonus_result_open(r, 20, 0));
  EXPECT_EQ(r.state, 0);

  ASSERT_TRUE(bonus_result_open(r, 20, 20));
  const std::vector<int32_t> steps = run_bonus(r, 100000);
  int points = 0, perfect = 0, first_points = -1;
  for (size_t i = 0; i < steps.size(); ++i) {
    points += steps[i] == kBonusPoints;
    perfect += steps[i] == kBonusPerfect;
    if (steps[i] == kBonusPoints && first_points < 0) first_points = int(i);
  }
  // The first points code comes on step index 39, the last of the 40 waiting ticks; equal counts
  // earn the one perfect code.
  EXPECT_EQ(first_points, 39);  // after the wait of 40 ticks
  EXPECT_EQ(points, 20);
  EXPECT_EQ(perfect, 1);
  EXPECT_EQ(steps.back(), kBonusDone);
  EXPECT_EQ(r.state, 0);
  // 40 waiting, 20 counted two ticks apart, the pause of 10 and the 150 shown.
  EXPECT_EQ(steps.size(), size_t(40 + 2 * 19 + 1 + 10 + 150));

  ASSERT_TRUE(bonus_result_open(r, 20, 7));
  // Of 20, 7 count here, so there is no perfect. FIRE from the start: 40 + 2 * 6 + 1 + 10 + 1 = 64
  // steps.
  const std::vector<int32_t> early = run_bonus(r, 0);
  int pts = 0;
  for (int32_t s : early) {
    pts += s == kBonusPoints;
    EXPECT_NE(s, kBonusPerfect);
  }
  EXPECT_EQ(pts, 7);
  // FIRE does not cut the counting short; it ends the page at once when it shows.
  EXPECT_EQ(early.size(), size_t(40 + 2 * 6 + 1 + 10 + 1));
}

TEST(InfoScreens, RankListCountsCreditsLargestFirstThenRanksThenPerfects) {
  RankList list{};
  // 12345 credits, rank 2, perfect count 1, for player 1.
  rank_list_open(list, 12345, 2, 1, 0);
  EXPECT_EQ(list.player, 1);
  std::vector<int32_t> classes, gaps;
  std::vector<Sound> sounds;
  int since = 0;
  RankListStep step{};
  for (int i = 0; i < 5000; ++i) {
    step = rank_list_step(list, false);
    ++since;
    if (step.award_class >= 0) {
      classes.push_back(step.award_class);
      sounds.push_back(step.sound);
      gaps.push_back(since);
      since = 0;
    }
    if (step.done) break;
  }
  ASSERT_TRUE(step.done);
  // The first fifteen awards count the credits, largest class first; the two 25s are the ranks,
  // and the final 16 is the perfect.
  const std::vector<int32_t> want = {26, 25, 25, 18, 18, 18, 12, 12, 12, 12, 6, 6, 6, 6, 6, 25, 25, 16};
  EXPECT_EQ(classes, want);
  EXPECT_EQ(sounds.front(), Sound::clock_tick);
  EXPECT_EQ(sounds[15], Sound::rank_up);
  EXPECT_EQ(sounds.back(), Sound::second_beep);
  // The first award comes on the first step and the credit awards follow 6 ticks apart; the rank
  // and perfect awards come 21 ticks apart.
  EXPECT_EQ(gaps[0], 1);
  EXPECT_EQ(gaps[1], 6);
  EXPECT_EQ(gaps[16], 21);  // after the first rank award
  EXPECT_EQ(gaps[17], 21);
  EXPECT_EQ(list.credits_counted, 12345u);
  // Credits pay 100 each (12345 x 100), and the total adds the rank and perfect points.
  EXPECT_EQ(list.credit_points, 1234500u);
  EXPECT_EQ(list.rank_points, 200000u);
  EXPECT_EQ(list.perfects_given, 1);
  EXPECT_EQ(list.total, 1234500u + 200000u + 5000u);
  EXPECT_EQ(list.state, 0);
  // After the last award: 11, the pause of 10, then 750 lingering.
  EXPECT_EQ(since, 11 + 10 + 750);

  rank_list_open(list, 0, 0, 0, 2);
  int n = 0;
  do {
    // With nothing to count, FIRE from the 22nd step ends the page on that step: 1 + 10 + 11.
    step = rank_list_step(list, n > 20);
    ++n;
  } while (!step.done && n < 5000);
  EXPECT_EQ(n, 1 + 10 + 11);  // FIRE ends the lingering page
}

TEST(InfoScreens, QuitConfirmationStartsOnNoAndAnswersWithKeysOrFire) {
  QuitConfirm q{};
  quit_confirm_open(q);
  // Answer 1 is NO, so FIRE at once keeps the game.
  EXPECT_EQ(q.answer, 1);
  EXPECT_EQ(quit_confirm_step(q, fire_pressed()), kQuitStay);

  struct Case {
    int32_t answer_key;
    uint8_t quit;
    int32_t want;
  };
  // Key 21 leaves, key 54 stays, and a second quit press stays.
  for (const Case& c : {Case{21, 0, kQuitLeave}, Case{54, 0, kQuitStay}, Case{0, 1, kQuitStay}}) {
    quit_confirm_open(q);
    InputFrame in{};
    in.answer_key = c.answer_key;
    in.quit_pressed = c.quit;
    EXPECT_EQ(quit_confirm_step(q, in), c.want);
  }

  quit_confirm_open(q);
  InputFrame left{};
  left.p1_dx = -1;
  // Left moves the answer to YES (0), but the page waits for confirmation.
  EXPECT_EQ(quit_confirm_step(q, left), kQuitUndecided);
  EXPECT_EQ(q.answer, 0);
  // The pointers wind up, then jump half the way each tick to "YES".
  for (int i = 0; i < 40; ++i) quit_confirm_step(q, InputFrame{});
  // After 40 idle ticks the pointers stand at 167 and 201 and the text is revealed to 14.
  EXPECT_EQ(q.left_x, 8 * 16 + 39);
  EXPECT_EQ(q.right_x, 8 * 19 + 49);
  EXPECT_EQ(q.left_squash, 0);
  EXPECT_EQ(q.reveal, 14);
  InputFrame start{};
  start.start_pressed = 1;
  EXPECT_EQ(quit_confirm_step(q, start), kQuitLeave);
}

TEST(InfoScreens, RateOverlayLine) {
  char line[41];
  // The second argument picks PAL 50 Hz (0) or NTSC 60 Hz (1); the FPS figure stops at 99999.
  rate_overlay_text(kEnhanced, 0, 120, line);
  EXPECT_STREQ(line, "ENHANCED     PAL  50HZ FPS 120");
  rate_overlay_text(kPreservation, 1, 1234567, line);
  EXPECT_STREQ(line, "PRESERVATION NTSC 60HZ FPS 99999");
  const bool before = rate_overlay_on();
  // The overlay flag is global, so the second toggle puts it back for later tests.
  rate_overlay_toggle();
  EXPECT_NE(rate_overlay_on(), before);
  rate_overlay_toggle();
}

// ---- Drawing ----

class InfoScreenDraw : public ScreenTest {};

TEST_F(InfoScreenDraw, BackgroundPatternDotsEachSetCellFourTimes) {
  uint32_t bits[32] = {};
  // The top bit of a row word is column 0.
  bits[0] = 0x80000000u;  // cell (0, 0)
  bits[2] = 0x00000001u;  // cell (31, 2)
  background_pattern(bits);
  // Cells are 8 pixels square from (32, 7), and each set cell gets four dots of colour 7 at
  // offsets (1, 2), (5, 2), (1, 6) and (5, 6). Two cells give 8 dots.
  EXPECT_EQ(drawn(), 8);
  for (auto [x, y] : {std::pair{33, 9}, {37, 9}, {33, 13}, {37, 13}}) EXPECT_EQ(px(x, y), 7);
  const int32_t x0 = 32 + 8 * 31, y0 = 7 + 16;
  for (auto [dx, dy] : {std::pair{1, 2}, {5, 2}, {1, 6}, {5, 6}}) EXPECT_EQ(px(x0 + dx, y0 + dy), 7);
  clear();
  // A single cell at column 2 and row 1 from y 100 puts its first dot at (32 + 16 + 1, 100 + 8 +
  // 2) in colour 9.
  background_cell(2, 1, 100, 9);
  EXPECT_EQ(px(32 + 16 + 1, 108 + 2), 9);
  EXPECT_EQ(drawn(9), 4);
}

TEST_F(InfoScreenDraw, PagesWriteTheirTextRows) {
  // An opaque sheet makes every glyph a solid block, so each text row shows where it was drawn.
  std::memset(console_.sheet(), 3, 1024 * 4096);
  std::memset(console_.mask(), 0xFF, 128 * 4096);
  auto row_drawn = [&](int32_t y) {
    int n = 0;
    for (int32_t x = 0; x < qvn_screen_width; ++x) n += px(x, y) != 0;
    return n;
  };
  RankList list{};
  rank_list_open(list, 5, 0, 0, 1);
  rank_list_draw(list);
  // Each listed text row has pixels; row 110, between them, has none.
  for (int32_t y : {80, 96, 120, 136, 152, 168, 184}) EXPECT_GT(row_drawn(y + 2), 0) << y;
  EXPECT_EQ(row_drawn(110), 0);
  clear();
  // After init the list is closed and draws nothing.
  rank_list_init(list);
  rank_list_draw(list);
  EXPECT_EQ(drawn(), 0);

  BonusResult result{};
  bonus_result_open(result, 10, 10);
  bonus_result_draw(result);
  EXPECT_GT(row_drawn(126), 0);
  EXPECT_GT(row_drawn(142), 0);
  EXPECT_EQ(row_drawn(166), 0);  // the perfect line waits for the last state
  result.state = 4;
  bonus_result_draw(result);
  EXPECT_GT(row_drawn(166), 0);

  clear();
  ExtraLifeChoice choice{};
  extra_life_open(choice, 0);
  extra_life_draw(choice);
  EXPECT_GT(row_drawn(136), 0);
  EXPECT_GT(row_drawn(160), 0);
}

TEST_F(InfoScreenDraw, InterludeScrollsItsPictureUpAndGivesThePaletteBack) {
  // The interlude doubles the screen scale and loads its own palette, which replaces entry 5.
  set_video_mode_scaled(kPal, 2, 2);
  qvn_palette_set(5, 10, 20, 30);
  InterludePicture pic{};
  interlude_open(pic, false);
  uint8_t r, g, b;
  qvn_palette_get(5, &r, &g, &b);
  EXPECT_FALSE(r == 10 && g == 20 && b == 30);  // the picture's own colours
  // The picture's top-left pixel lands at (192, 2y - 66).
  console_.put_sheet(704, 0, 9, true);
  interlude_draw(pic);
  EXPECT_EQ(px(192, 2 * 280 - 66), 9);

  int ticks = 0;
  while (pic.y >= 41) {
    ASSERT_TRUE(interlude_step(pic, fire_pressed()));  // FIRE waits for the picture to settle
    ++ticks;
  }
  // The picture rises one row every 3 ticks, from 280 down to 40.
  EXPECT_EQ(ticks, (280 - 40) * 3);
  for (int i = 0; i < 400; ++i) ASSERT_TRUE(interlude_step(pic, fire_pressed()));
  // FIRE held through the scroll and after it does nothing; a tick without it, then a new FIRE,
  // closes the page and gives back the saved palette.
  EXPECT_TRUE(interlude_step(pic, InputFrame{}));
  EXPECT_FALSE(interlude_step(pic, fire_pressed()));
  EXPECT_FALSE(pic.open);
  qvn_palette_get(5, &r, &g, &b);
  EXPECT_EQ(r, 10);
  EXPECT_EQ(g, 20);
  EXPECT_EQ(b, 30);
  clear();
  interlude_draw(pic);
  EXPECT_EQ(drawn(), 0);
}

TEST_F(InfoScreenDraw, PromotionShowsTheInsigniaOfItsRankAndAFrameOnBlink) {
  // Rank 3 reads its insignia from sheet row 63 - 6 * 3 = 45, over 30 columns from x 240.
  for (int x = 0; x < 30; ++x) console_.put_sheet(240 + x, 63 - 6 * 3, 11, true);
  PromotionScreen screen{};
  promotion_open(screen, 3);
  promotion_draw(screen);
  EXPECT_EQ(px(77, 158), 11);
  // The insignia shows at x 77 and again at x 227 + 29 on row 158.
  EXPECT_EQ(px(227 + 29, 158), 11);
  const int without_frame = drawn();
  std::memset(console_.sheet(), 3, 1024 * 4096);
  std::memset(console_.mask(), 0xFF, 128 * 4096);
  clear();
  promotion_draw(screen);
  const int plain = drawn();
  screen.blink = 1;
  clear();
  promotion_draw(screen);
  // On an opaque sheet, blink adds frame pixels to the plain drawing.
  EXPECT_GT(drawn(), plain);
  EXPECT_GT(without_frame, 0);
}

// ---- Through the game ----

class InfoScreensInGame : public szorbix_test::GameTest {
 protected:
  InfoScreensInGame() : GameTest("31", 5, 3) {}
  // Ticks while the predicate holds; the number of ticks, or -1 after `limit`.
  template <typename F>
  int tick_while(F still, int limit, const InputFrame& input = InputFrame{}) {
    for (int i = 0; i < limit; ++i) {
      if (!still()) return i;
      tick(input);
    }
    return still() ? -1 : limit;
  }
  void start_playing() {
    game_start(game());
    // Fails the test unless play starts within 2000 ticks.
    ASSERT_GE(tick_while([] { return game().phase != PHASE_PLAYING; }, 2000), 0);
  }
};

TEST_F(InfoScreensInGame, ABonusWavePaysItsAliensAndAPerfectThenMovesOn) {
  start_playing();
  GameState& g = game();
  g.stage = 8;
  g.players[0].level = 8;
  // Stage 8 is a bonus wave, so finishing it opens the bonus result with the stage's alien count.
  ASSERT_EQ(stage_board_type(8), kBoardBonusWave);
  const int32_t score = g.players[0].score;
  const int32_t perfects = g.players[0].purse.perfect_count;
  finish_board(g);
  ASSERT_EQ(g.phase, PHASE_BONUS_RESULT);
  EXPECT_EQ(g.bonus_result.aliens, stage_row(8)->count);
  ASSERT_GE(tick_while([] { return game().phase == PHASE_BONUS_RESULT; }, 2000), 0);
  // Each alien pays 500, and all of them shot adds the 10000 perfect and one perfect to the purse.
  EXPECT_EQ(g.players[0].score - score, 500 * stage_row(8)->count + 10000);
  EXPECT_EQ(g.players[0].purse.perfect_count, perfects + 1);
  EXPECT_EQ(g.stage, 9);
  EXPECT_EQ(g.bonus_result.state, 0);
}

TEST_F(InfoScreensInGame, ABonusWaveWithNothingShotGoesStraightOn) {
  start_playing();
  GameState& g = game();
  g.stage = 8;
  g.players[0].level = 8;
  g.formation.row = stage_row(8);
  g.formation.stage = 8;
  // Every placed alien escaped, so no bonus page opens and the stage still advances.
  g.formation.placed_count = stage_row(8)->count;
  g.formation.escaped = uint16_t(stage_row(8)->count);
  finish_board(g);
  EXPECT_NE(g.phase, PHASE_BONUS_RESULT);
  EXPECT_EQ(g.stage, 9);
}

TEST_F(InfoScreensInGame, TheRankListPaysTheEndedGameThenTheStatisticsPageShowsOnTheTitle) {
  start_playing();
  GameState& g = game();
  PlayerRecord& p = g.players[0];
  p.purse.credits = 12;
  p.purse.rank = 1;
  p.purse.perfect_count = 2;
  p.purse.shots_fired = 40;
  p.purse.shots_hit = 10;
  p.purse.multiplier = 0;
  const int32_t score = p.score;
  // Tables full of better scores keep the name entry out of the way.
  for (auto& table : g.hiscores.tables) {
    for (HiscoreEntry& e : table) e.score = 900000000u;
  }
  // A pending flag makes rank_list_next open the page for this player's 12 credits.
  g.rank_list_pending = 1;
  rank_list_next(g);
  ASSERT_EQ(g.phase, PHASE_RANK_LIST);
  EXPECT_EQ(g.rank_list.credits_left, 12u);
  EXPECT_EQ(g.rank_list.player, 1);
  // The board fades out, then the page fades in before it counts, so its text can be seen.
  ASSERT_GE(tick_while([] { return game().rank_list.credits_left == 12u; }, 200), 0);
  uint8_t white[3];
  qvn_palette_get(63, &white[0], &white[1], &white[2]);
  // Once counting begins, colour 63 is at full white, so the page has faded in.
  EXPECT_EQ(white[0], 255);
  ASSERT_GE(tick_while([] { return game().phase == PHASE_RANK_LIST && game().rank_list.state != 3; }, 1000), 0);
  // The expected pay is the sum of points_for over the award classes for credits, rank and
  // perfects.
  const int32_t paid = points_for(12, 0) + 2 * points_for(6, 0) + points_for(25, 0) + 2 * points_for(16, 0);
  EXPECT_EQ(p.score - score, paid);
  // State 3 comes when counting ends; one FIRE tick then returns the list to state 0.
  tick(fire_pressed());
  EXPECT_EQ(g.rank_list.state, 0);
  // The page fades out and the game ends: the banner, then the title with the statistics page.
  ASSERT_GE(tick_while([] { return game().top_mode == MODE_GAME; }, 3000), 0);
  ASSERT_FALSE(name_entry_active(g));
  ASSERT_TRUE(statistics_shown(g.statistics));
  // The statistics page carries the purse's shots and hits into the title.
  EXPECT_EQ(g.statistics.players[0].shots, 40u);
  EXPECT_EQ(g.statistics.players[0].hits, 10u);
  // The page ignores FIRE for 50 ticks, then closes on the 51st, leaving the title.
  for (int i = 0; i < 50; ++i) tick(fire_pressed());
  EXPECT_TRUE(statistics_shown(g.statistics));
  tick(fire_pressed());
  EXPECT_FALSE(statistics_shown(g.statistics));
  EXPECT_EQ(g.top_mode, MODE_TITLE);
}

TEST_F(InfoScreensInGame, QueuedPromotionsShowOneAfterTheOtherBeforeGetReady) {
  start_playing();
  GameState& g = game();
  g.promotion.queue[0] = 1;
  g.promotion.queue[1] = 3;
  g.promotion.queue_count = 2;
  // begin_stage takes the first queued promotion (rank 1), leaving one in the queue.
  begin_stage(g, 0);
  ASSERT_EQ(g.phase, PHASE_PROMOTION);
  EXPECT_EQ(g.promotion.rank, 1);
  EXPECT_EQ(g.promotion.queue_count, 1);
  // When rank 1 finishes, the second promotion (rank 3) opens before GET READY.
  ASSERT_GE(tick_while([] { return game().promotion.rank == 1 && game().phase == PHASE_PROMOTION; }, 2000), 0);
  EXPECT_EQ(g.phase, PHASE_PROMOTION);
  EXPECT_EQ(g.promotion.rank, 3);
  EXPECT_TRUE(promotion_active(g.promotion));
  // FIRE held leaves the second one early.
  InputFrame hold{};
  hold.p1_fire_held = 1;
  const int n = tick_while([] { return game().phase == PHASE_PROMOTION; }, 2000, hold);
  EXPECT_GE(n, 0);
  EXPECT_LT(n, 200);
  EXPECT_EQ(g.phase, PHASE_GET_READY);
  EXPECT_FALSE(promotion_active(g.promotion));
}

TEST_F(InfoScreensInGame, TheInterludeStaysUntilFireAfterItsPictureSettles) {
  start_playing();
  GameState& g = game();
  const int32_t width = qvn_screen_width;
  // This option, with difficulty 0 and level 50, makes advance_stage open the interlude.
  g.option_bytes[3] = 1;
  g.difficulty = 0;
  g.players[0].difficulty = 0;
  g.players[0].level = 50;
  advance_stage(g);
  ASSERT_EQ(g.phase, PHASE_INTERLUDE);
  ASSERT_GE(tick_while([] { return !game().interlude.open; }, 200), 0);
  // While the picture shows, the screen width doubles.
  EXPECT_EQ(qvn_screen_width, 2 * width);
  EXPECT_EQ(g.interlude.with_second, 0);
  for (int i = 0; i < 1200; ++i) tick();
  EXPECT_EQ(g.phase, PHASE_INTERLUDE);
  tick(fire_pressed());
  EXPECT_FALSE(g.interlude.open);
  // Closing restores the width and the base palette.
  EXPECT_EQ(qvn_screen_width, width);
  uint8_t r, gr, b;
  qvn_palette_get(63, &r, &gr, &b);
  EXPECT_EQ(r, 255);  // the base colours are back
  EXPECT_EQ(gr, 255);
}

TEST_F(InfoScreensInGame, PauseDriftsItsSpritesOverTheFrozenBoard) {
  start_playing();
  GameState& g = game();
  InputFrame pause{};
  pause.pause_pressed = 1;
  tick(pause);
  ASSERT_TRUE(g.paused);
  EXPECT_TRUE(g.pause_screen.active);
  // Sprites keep moving on paused ticks, while the board stays frozen.
  const int32_t x = g.pause_screen.field.sprites[0].x;
  for (int i = 0; i < 5; ++i) tick();
  EXPECT_NE(g.pause_screen.field.sprites[0].x, x);
  tick(fire_pressed());
  EXPECT_FALSE(g.paused);
  EXPECT_FALSE(g.pause_screen.active);
}

TEST_F(InfoScreensInGame, AnExtraLifeBoughtInATwoPlayerShopGoesToTheChosenPlayer) {
  game().players_mode = kTwoTakingTurns;
  start_playing();
  GameState& g = game();
  g.current_player = 0;
  PlayerRecord& buyer = g.players[0];
  buyer.purse.credits = 5000;
  const int32_t lives = g.players[1].purse.lives;
  // Player 0 has 5000 credits; the other player's lives are checked after the buy.
  ASSERT_TRUE(open_shop_sequence(g));
  ASSERT_EQ(g.phase, PHASE_SHOP);
  // Put the cursor on the extra life once the shop takes input, then buy it.
  int32_t life_entry = -1;
  for (int32_t i = 0; i < shop_exit_index(g.shop); ++i) {
    if (shop_item(g.shop, i)->action == kShopExtraLife) life_entry = i;
  }
  ASSERT_GE(life_entry, 0);
  InputFrame fire{};
  fire.p1_fire_held = 1;
  for (int i = 0; i < 400 && !g.extra_life.active; ++i) {
    // The cursor is forced onto the extra life each tick; FIRE comes only after tick 100, once the
    // shop takes input.
    g.shop.cursor = life_entry;
    tick(i > 100 ? fire : InputFrame{});
  }
  ASSERT_TRUE(g.extra_life.active);
  EXPECT_EQ(g.extra_life.chooser, 0);
  EXPECT_EQ(g.extra_life.choice, 0);
  InputFrame right{};
  right.p1_dx = 1;
  // Ten ticks of right pass the choice's cooldown and move it to player 2 (choice 1).
  for (int i = 0; i < 10; ++i) tick(right);
  EXPECT_EQ(g.extra_life.choice, 1);
  for (int i = 0; i < 12 && g.extra_life.active; ++i) tick(fire);
  EXPECT_FALSE(g.extra_life.active);
  // The life goes to the chosen player, and the shop stays open.
  EXPECT_EQ(g.players[1].purse.lives, lives + 1);
  EXPECT_EQ(g.phase, PHASE_SHOP);
}

TEST_F(InfoScreensInGame, TheEnhancedTitleAsksBeforeQuittingAndStartsOnNo) {
  GameState& g = game();
  // The enhanced edition is what makes quitting from the title ask for confirmation.
  house_set(kHouseEdition, kEnhanced);
  title_setup(g.title, g.difficulty, g.players_mode);
  InputFrame quit{};
  quit.quit_pressed = 1;
  auto ask = [&] {
    // Zeroing the title's input delay lets it read the quit key on this tick.
    g.title.input_delay = 0;
    tick(quit);
    ASSERT_TRUE(title_quit_prompt_shown(g.title));
    EXPECT_EQ(g.title.quit_confirm.answer, 1);
  };
  ask();
  for (int i = 0; i < 20; ++i) tick();
  EXPECT_TRUE(title_quit_prompt_shown(g.title));
  // Twenty idle ticks finish revealing the prompt (14).
  EXPECT_EQ(g.title.quit_confirm.reveal, 14);
  tick(fire_pressed());  // FIRE at once keeps the game running
  EXPECT_FALSE(title_quit_prompt_shown(g.title));
  EXPECT_FALSE(take_quit_request(g));

  ask();
  InputFrame left{};
  left.p1_dx = -1;
  // Left moves the answer to YES, so the following FIRE raises a quit request.
  tick(left);
  EXPECT_TRUE(title_quit_prompt_shown(g.title));
  tick(fire_pressed());
  EXPECT_TRUE(take_quit_request(g));
}

}  // namespace
}  // namespace szorbix
