/*
 * Runs the short pages shown between play, each kept in a caller-owned struct. An open call sets
 * the state, a step call advances one tick and reports whether the page is still up or what
 * happened in that tick, and a draw call renders from the state alone. While a page stays up its
 * step calls screen_on_show. During phases that ignore input, the step calls screen_waits. The
 * interlude swaps the whole palette for its own and restores the saved one on close, so open and
 * close must pair.
 */
#include "info_screens.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "blitter_text.h"
#include "game_clock.h"
#include "house_settings.h"
#include "input_screens.h"
#include "pixel_plot.h"
#include "player_input.h"
#include "qvn.h"
#include "szorbix/sheet_registry.h"
#include "sound.h"
#include "video_mode.h"

namespace szorbix {
namespace {

constexpr uint8_t kDotColour = 7;
// Text set for the highlighted choice on every choice page, and for the statistics numbers.
constexpr int kSetChosen = 0;

// y of a page row: the pages are laid out for PAL and move up by the geometry's top offset.
int32_t page_y(int32_t y) { return y - geometry_top(); }

// Draws a template whose text is built into a fixed buffer.
template <size_t N>
void draw_buffer(int set, const char (&text)[N], int32_t x, int32_t y) {
  draw_text(set, text, x, y);
}

}  // namespace

// ---- Background patterns ----------------------------------------------------------------------------

// A dotted frame with a ring of dots inside it.
const uint32_t kStatisticsPattern[32] = {
    0xFFFFFFFFu, 0x80000001u, 0x80000001u, 0x80000001u, 0x80000001u, 0x80000001u, 0x80000001u, 0x80000001u,
    0x80000001u, 0x80000001u, 0x80000001u, 0x80000001u, 0x80000001u, 0x80000001u, 0x80000001u, 0x80000001u,
    0x80000001u, 0x80000001u, 0x80000001u, 0x80000001u, 0x80000001u, 0x80000001u, 0x80000001u, 0x80000001u,
    0x80000001u, 0x80000001u, 0x80000001u, 0x80000001u, 0x80000001u, 0x80000001u, 0x80000001u, 0xFFFFFFFFu,
};

// Stripes that fan out from the top corners toward the middle, like a ribbon behind the insignia.
const uint32_t kPromotionPattern[32] = {
    0xC0000003u, 0x60000006u, 0x3000000Cu, 0x18000018u, 0x0C000030u, 0x06000060u, 0x030000C0u, 0x01800180u,
    0x00C00300u, 0x00600600u, 0x00300C00u, 0x00181800u, 0x000C3000u, 0x00066000u, 0x0003C000u, 0x00018000u,
    0x00018000u, 0x0003C000u, 0x00066000u, 0x000C3000u, 0x00181800u, 0x00300C00u, 0x00600600u, 0x00C00300u,
    0x01800180u, 0x030000C0u, 0x06000060u, 0x0C000030u, 0x18000018u, 0x3000000Cu, 0x60000006u, 0xC0000003u,
};

// Each pattern bit is an 8x8 cell starting at x 32, marked by four dots at offsets 1 and 5 across
// and 2 and 6 down. For example, column 3, row 0 puts dots at x 57 and 61.
void background_cell(int32_t column, int32_t row, int32_t y0, uint8_t colour) {
  const int32_t x = 32 + 8 * column;
  const int32_t y = y0 + 8 * row;
  put_pixel(x + 1, y + 2, colour);
  put_pixel(x + 5, y + 2, colour);
  put_pixel(x + 1, y + 6, colour);
  put_pixel(x + 5, y + 6, colour);
}

void background_pattern(const uint32_t bits[32]) {
  const int32_t y0 = by_geometry(7, 0);
  for (int32_t row = 0; row < 32; ++row) {
    for (int32_t k = 0; k < 32; ++k) {
      // Bit 31 is the leftmost column: the mask moves down from the top bit as k grows, so
      // 0x80000001 marks only columns 0 and 31.
      if (bits[row] & (0x80000000u >> k)) background_cell(k, row, y0, kDotColour);
    }
  }
}

// ---- Statistics page -------------------------------------------------------------------------------

uint32_t accuracy(uint32_t hits, uint32_t shots) {
  // Zero shots divides by one, so the result is then hits times 100, capped at 100.
  uint32_t s = shots == 0 ? 1 : shots;
  // Halving both while hits exceed 399 keeps hits*100 small while keeping the ratio roughly the
  // same, and s stays at least 1. For example, 1000 hits of 2000 shots become 500/1000, then
  // 250/500, giving 50.
  while (hits > 399) {
    hits /= 2;
    s = std::max<uint32_t>(1, s / 2);
  }
  // The cap covers any case where hits outnumber shots.
  return std::min<uint32_t>(100, hits * 100 / s);
}

void statistics_open(StatisticsPage& page, bool two, const StatisticsTotals totals[2]) {
  page.shown = 1;
  page.two = two ? 1 : 0;
  page.timer = kStatisticsTicks;
  // Both totals are copied even for one player; draw reads the second only when two is set.
  page.players[0] = totals[0];
  page.players[1] = totals[1];
  screen_on_show(Screen::kStatistics);
}

bool statistics_step(StatisticsPage& page, const InputFrame& input) {
  if (!page.shown) return false;
  if (page.timer > 0) --page.timer;
  // The first 50 ticks ignore FIRE, so a button still held from the game does not skip the page.
  const bool opening = page.timer >= kStatisticsTicks - 50;
  // Reports the opening delay for the first 50 ticks, while FIRE is ignored.
  if (opening) screen_waits(Delay::kStatisticsOpening);
  const bool leave = !opening && (input_fire_pressed(&input) || input.typed == ' ');
  // Closes on the tick the countdown reaches 0, or on FIRE or space once the opening is over.
  if (page.timer == 0 || leave) page.shown = 0;
  if (page.shown) screen_on_show(Screen::kStatistics);
  return page.shown != 0;
}

void statistics_hide(StatisticsPage& page) { page.shown = 0; }
bool statistics_shown(const StatisticsPage& page) { return page.shown != 0; }

void statistics_draw(const StatisticsPage& page) {
  if (!page.shown) return;
  background_pattern(kStatisticsPattern);
  // A single player's block sits 44 rows lower. With two, the second block starts 80 rows below
  // the first.
  const int32_t base = page_y((page.two ? 0 : 44) + 60);
  draw_text(3, "    G A M E   S T A T I S T I C S", 16, base);
  const int players = page.two ? 2 : 1;
  for (int p = 0; p < players; ++p) {
    const StatisticsTotals& t = page.players[p];
    const int32_t y = base + (p == 0 ? 16 : 96);
    char head[] = "      PLAYER 1      TIME 00.00.00 ";
    // Index 13 is the template's player digit, and the eight characters at 25 are its 00.00.00.
    // Copying only 8 of the clock's 9 bytes keeps the template's trailing space and terminator.
    head[13] = char('1' + p);
    char clock[9];
    format_clock(t.ticks, clock);
    std::memcpy(head + 25, clock, 8);
    draw_buffer(p == 0 ? 2 : 1, head, 16, y + 8);

    struct Line {
      const char* label;
      uint32_t value;
      size_t width;
      int32_t dy;
    };
    const Line lines[3] = {{"         SHOTS.........", t.shots, 8, 32},
                           {"         HITS..........", t.hits, 8, 48},
                           {"         PERCENTAGE....", accuracy(t.hits, t.shots), 3, 64}};
    for (const Line& l : lines) {
      // Zero-filled, with room for eight characters and a terminator.
      char number[9] = {};
      format_number_left(number, l.width, l.value);
      draw_text(3, l.label, 16, y + l.dy);
      draw_text(kSetChosen, number, 200, y + l.dy);
    }
  }
}

// ---- Extra-life choice -----------------------------------------------------------------------------

namespace {
constexpr int32_t kLifeCooldown = 8;
}

void extra_life_choice_reset(ExtraLifeChoice& choice) { choice = ExtraLifeChoice{}; }

void extra_life_open(ExtraLifeChoice& choice, int chooser) {
  choice.active = 1;
  // Any chooser other than 1 is player one. The cursor starts on the chooser's own side, and the
  // cooldown blocks input for the first 8 steps.
  choice.chooser = uint8_t(chooser == 1 ? 1 : 0);
  choice.choice = choice.chooser;
  choice.cooldown = kLifeCooldown;
  choice.made = 0;
  screen_on_show(Screen::kExtraLifeChoice);
}

namespace {

void extra_life_take(ExtraLifeChoice& choice, const InputFrame& input) {
  // After opening or a move, 8 steps pass before input is read again, so a held stick moves the
  // cursor at most once every 9 steps.
  if (choice.cooldown > 0) {
    --choice.cooldown;
    screen_waits(Delay::kExtraLifeCooldown);
    return;
  }
  // Two at once each player has his own controls; otherwise the buyer plays on player one's.
  const bool second = choice.two_at_once && choice.chooser == 1;
  const int32_t dx = second ? input.p2_dx : input.p1_dx;
  const bool fire = (second ? input.p2_fire_held : input.p1_fire_held) != 0;
  // Right picks player two and left player one. A direction wins over fire in the same step, and
  // fire takes whichever side is highlighted.
  if (dx > 0) {
    choice.choice = 1;
    choice.cooldown = kLifeCooldown;
  } else if (dx < 0) {
    choice.choice = 0;
    choice.cooldown = kLifeCooldown;
  } else if (fire) {
    choice.made = 1;
    choice.active = 0;
  }
}

}  // namespace

void extra_life_step(ExtraLifeChoice& choice, const InputFrame& input) {
  if (!choice.active) return;
  extra_life_take(choice, input);
  if (choice.active) screen_on_show(Screen::kExtraLifeChoice);
}

void extra_life_draw(const ExtraLifeChoice& choice) {
  if (!choice.active) return;
  draw_text(1, "PLEASE CHOOSE WHO SHOULD", 60, page_y(134));
  draw_text(1, "HAVE THE LIFE          ", 60, page_y(142));
  draw_text(1, " ", 60, page_y(150));
  draw_text(choice.choice == 0 ? kSetChosen : 2, "PLAYER 1        ", 60, page_y(158));
  draw_text(choice.choice == 1 ? kSetChosen : 2, "PLAYER 2", 188, page_y(158));
}

// ---- Bonus result ----------------------------------------------------------------------------------

void bonus_result_clear(BonusResult& result) { result = BonusResult{}; }

bool bonus_result_open(BonusResult& result, int32_t aliens, int32_t got) {
  // Nothing opens when no alien was got, so the count below starts at one alien. Perfect compares
  // the values before clamping.
  if (got < 1) return false;
  result.state = 1;
  result.timer = 40;
  result.aliens = uint16_t(std::clamp(aliens, 0, 0xFFFF));
  result.got = uint16_t(std::clamp(got, 0, 0xFFFF));
  result.shown = 0;
  result.perfect = aliens == got ? 1 : 0;
  screen_on_show(Screen::kBonusResult);
  return true;
}

namespace {

// Five states: 1 waits, 2 counts aliens, 3 pauses, 4 holds, and 0 is closed. The timer drops
// before the switch, so each wait ends on the step it reaches 0. With got 3, kBonusPoints comes on
// steps 40, 42 and 44. State 3 begins on step 45, and the perfect check comes on step 55.
int32_t bonus_result_take(BonusResult& result, bool fire) {
  if (result.timer > 0) --result.timer;
  switch (result.state) {
    case 1:
      if (result.timer > 0) return kBonusNothing;
      // Leaving the wait already counts the first alien.
      result.shown = 1;
      result.state = 2;
      result.timer = 2;
      return kBonusPoints;
    case 2:
      // Checked before the timer, so the step after the last alien moves on at once.
      if (result.shown >= result.got) {
        result.state = 3;
        result.timer = 10;
        return kBonusNothing;
      }
      if (result.timer > 0) return kBonusNothing;
      ++result.shown;
      result.timer = 2;
      return kBonusPoints;
    case 3:
      if (result.timer > 0) return kBonusNothing;
      result.state = 4;
      result.timer = 150;
      return result.perfect ? kBonusPerfect : kBonusNothing;
    case 4:
      // FIRE ends the hold early; otherwise it ends after 150 steps.
      if (result.timer > 0 && !fire) return kBonusNothing;
      result.state = 0;
      return kBonusDone;
    default:
      return kBonusNothing;
  }
}

}  // namespace

int32_t bonus_result_step(BonusResult& result, bool fire) {
  // Waiting, counting and pausing, the result does not look at FIRE.
  if (result.state >= 1 && result.state <= 3) screen_waits(Delay::kBonusResultCount);
  const int32_t step = bonus_result_take(result, fire);
  if (result.state != 0) screen_on_show(Screen::kBonusResult);
  return step;
}

void bonus_result_draw(const BonusResult& result) {
  if (result.state == 0) return;
  char got[] = "YOU GOT 00 OF 00 ALIENS";
  // Fixed-width templates: the shown count at 8 and the aliens at 14 take two digits each, and the
  // points at 12 take five.
  format_digits(got + 8, 2, result.shown);
  format_digits(got + 14, 2, result.aliens);
  draw_buffer(1, got, 72, page_y(124));
  char points[] = "00 X 500... 00000 POINTS";
  format_digits(points, 2, result.shown);
  format_digits(points + 12, 5, uint32_t(result.shown) * 500u);
  draw_buffer(1, points, 64, page_y(140));
  // The perfect line appears only in the final hold, after state 3 has reported kBonusPerfect.
  if (result.state == 4 && result.perfect) draw_text(3, "PERFECT BONUS   10000 POINTS", 48, page_y(164));
}

// ---- Rank list (bonus-points page) -----------------------------------------------------------------

namespace {

struct Denomination {
  uint32_t credits;
  int32_t award_class;
};
// Credits are paid largest first. Each payout's award class goes back to the caller with the step.
constexpr Denomination kDenominations[5] = {{10000, 26}, {1000, 25}, {100, 18}, {10, 12}, {1, 6}};
constexpr uint32_t kPointsPerCredit = 100;
constexpr uint32_t kRankAward = 100000;
constexpr uint32_t kPerfectAward = 5000;
constexpr int32_t kRankClass = 25;
constexpr int32_t kPerfectClass = 16;
constexpr int32_t kRankLinger = 750;

constexpr const char* kRankListNames[5] = {"    ENSIGN", "LIEUTENANT", " COMMANDER", "   CAPTAIN", "   ADMIRAL"};

}  // namespace

void rank_list_init(RankList& list) { list = RankList{}; }

void rank_list_open(RankList& list, uint32_t credits, int32_t rank, int32_t perfects, int32_t player) {
  list = RankList{};
  list.state = 1;
  list.timer = 1;
  list.player = uint8_t(std::clamp(player, 1, 2));
  list.credits_left = credits;
  // The rank is clamped to 0..15 and the perfects into 16 bits. The credits are not clamped.
  list.rank_left = uint8_t(std::clamp(rank, 0, 15));
  list.perfects_left = uint16_t(std::clamp(perfects, 0, 0xFFFF));
  screen_on_show(Screen::kRankList);
}

namespace {

// State 1 pays one item per tick: first credits by denomination, then 100000 per rank, then 5000
// per perfect. Each payout returns its award class and sound. State 2 pauses. State 3 lingers
// until its count runs out or FIRE.
RankListStep rank_list_take(RankList& list, bool fire) {
  RankListStep out{-1, Sound::none, false};
  switch (list.state) {
    case 1:
      // A zero timer proceeds at once. Otherwise the timer counts down and proceeds on the step it
      // reaches 0. Open sets it to 1, so the first payout comes on the first step.
      if (list.timer > 0 && --list.timer > 0) return out;
      if (list.credits_left > 0) {
        while (kDenominations[list.denomination].credits > list.credits_left) ++list.denomination;
        const Denomination& d = kDenominations[list.denomination];
        list.credits_counted += d.credits;
        list.credits_left -= d.credits;
        list.credit_points += d.credits * kPointsPerCredit;
        list.total += d.credits * kPointsPerCredit;
        // The pace between payouts is set here: 6 steps for credits, 21 for each rank and 11 for
        // each perfect.
        list.timer = 6;
        out.award_class = d.award_class;
        out.sound = Sound::clock_tick;
      } else if (list.rank_left > 0) {
        --list.rank_left;
        ++list.rank_given;
        list.rank_points += kRankAward;
        list.total += kRankAward;
        list.timer = 21;
        out.award_class = kRankClass;
        out.sound = Sound::rank_up;
      } else if (list.perfects_left > 0) {
        --list.perfects_left;
        ++list.perfects_given;
        list.total += kPerfectAward;
        list.timer = 11;
        out.award_class = kPerfectClass;
        out.sound = Sound::second_beep;
      } else {
        // Once all are paid: a 10-step pause, then a linger of 750 steps that FIRE cuts short.
        list.state = 2;
        list.timer = 10;
      }
      return out;
    case 2:
      if (list.timer > 0 && --list.timer > 0) return out;
      list.state = 3;
      list.linger = kRankLinger;
      return out;
    case 3:
      if (list.linger > 0) --list.linger;
      if (list.linger > 0 && !fire) return out;
      list.state = 0;
      out.done = true;
      return out;
    default:
      return out;
  }
}

}  // namespace

RankListStep rank_list_step(RankList& list, bool fire) {
  // Counting and pausing, the page does not look at FIRE.
  if (list.state == 1 || list.state == 2) screen_waits(Delay::kBonusPointsCount);
  const RankListStep step = rank_list_take(list, fire);
  if (list.state != 0) screen_on_show(Screen::kRankList);
  return step;
}

void rank_list_draw(const RankList& list) {
  if (list.state == 0) return;
  char player[] = "             PLAYER 1";
  // Index 20 is the template's player digit.
  player[20] = char('0' + list.player);
  draw_buffer(3, player, 25, page_y(80));
  draw_text(1, "---------  BONUS POINTS  ---------", 25, page_y(96));

  draw_text(0, "CASH LEFT   ", 25, page_y(120));
  char cash[] = "     0 X 100 =       0";
  // The count fills the first six characters. The points fill seven from index 15, after "= ".
  format_number_right(cash, 6, list.credits_counted);
  format_number_right(cash + 15, 7, list.credit_points);
  draw_buffer(2, cash, 121, page_y(120));

  draw_text(0, "RANK BONUS  ", 25, page_y(136));
  char rank[] = "      ENSIGN =       0";
  // The name is that of the rank reached by the ranks given so far: 0 shows ENSIGN, and 4 or more
  // shows ADMIRAL. Its ten characters overwrite indices 2..11.
  std::memcpy(rank + 2, kRankListNames[std::min<int>(list.rank_given, 4)], 10);
  format_number_right(rank + 15, 7, list.rank_points);
  draw_buffer(2, rank, 121, page_y(136));

  draw_text(0, "PERFECTS    ", 25, page_y(152));
  char perfects[] = "    0 X 5000 =       0";
  // The count fills indices 2..4, ending where the template's 0 stood.
  format_number_right(perfects + 2, 3, list.perfects_given);
  format_number_right(perfects + 15, 7, uint32_t(list.perfects_given) * kPerfectAward);
  draw_buffer(2, perfects, 121, page_y(152));

  draw_text(1, "----------------------------------", 25, page_y(168));
  draw_text(0, "SUM BONUS POINTS         ", 25, page_y(184));
  char sum[] = "=       0";
  format_number_right(sum + 2, 7, list.total);
  draw_buffer(2, sum, 225, page_y(184));
}

// ---- Interlude picture -----------------------------------------------------------------------------

namespace {

constexpr int16_t kInterludeStartY = 280;
constexpr int16_t kInterludeStopY = 41;
constexpr uint16_t kInterludeWait = 400;
constexpr uint16_t kInterludeScrollTicks = 3;

// The picture's own colours: a night sky from black through deep blue to a pale horizon in 0..127,
// warm ground tones in 128..255.
void interlude_colour(int i, uint8_t& r, uint8_t& g, uint8_t& b) {
  if (i < 128) {
    r = uint8_t(i);
    // Green grows at 1.5 times red and blue starts at 64. For example, i 100 gives 100, 150, 214,
    // and i 127 gives 127, 190, 254.
    g = uint8_t(i + i / 2);
    b = uint8_t(std::min(255, 64 + i * 3 / 2));
  } else {
    const int k = i - 128;
    r = uint8_t(std::min(255, 96 + k));
    g = uint8_t(48 + k * 3 / 4);
    b = uint8_t(16 + k / 4);
  }
}

}  // namespace

void interlude_init(InterludePicture& picture) { picture = InterludePicture{}; }

void interlude_keep_colours(InterludePicture& picture) {
  qvn_palette_save(picture.saved_palette);
  picture.palette_saved = 1;
}

void interlude_open(InterludePicture& picture, bool with_second) {
  picture.open = 1;
  picture.with_second = with_second ? 1 : 0;
  picture.y = kInterludeStartY;
  picture.scroll_timer = 0;
  picture.wait = kInterludeWait;
  // Saved only once, so opening again without a close cannot overwrite the saved game colours with
  // the picture's own.
  if (!picture.palette_saved) interlude_keep_colours(picture);
  // All 256 entries are replaced, so anything drawn while the picture is open uses these colours
  // until interlude_close.
  for (int i = 0; i < 256; ++i) {
    uint8_t r, g, b;
    interlude_colour(i, r, g, b);
    qvn_palette_set(uint32_t(i), r, g, b);
  }
  screen_on_show(Screen::kInterlude);
}

namespace {

// Scrolls from 280 one row every 3 steps until below 41, taking 720 steps to reach 40. Then it
// waits 400 steps, and only then does FIRE close it.
bool interlude_take(InterludePicture& picture, const InputFrame& input) {
  // Scrolling and waiting, the picture does not look at FIRE.
  if (picture.y >= kInterludeStopY || picture.wait > 0) screen_waits(Delay::kInterludeWait);
  if (picture.y >= kInterludeStopY) {
    if (++picture.scroll_timer >= kInterludeScrollTicks) {
      picture.scroll_timer = 0;
      --picture.y;
    }
    return true;
  }
  if (picture.wait > 0) {
    --picture.wait;
    return true;
  }
  if (!input_fire_pressed(&input)) return true;
  // Closing restores the palette. The false return keeps interlude_step from calling
  // screen_on_show.
  interlude_close(picture);
  return false;
}

}  // namespace

bool interlude_step(InterludePicture& picture, const InputFrame& input) {
  if (!picture.open) return false;
  const bool open = interlude_take(picture, input);
  if (open) screen_on_show(Screen::kInterlude);
  return open;
}

void interlude_close(InterludePicture& picture) {
  picture.open = 0;
  if (picture.palette_saved) {
    qvn_palette_restore(picture.saved_palette);
    picture.palette_saved = 0;
  }
}

void interlude_draw(const InterludePicture& picture) {
  if (qvn_framebuffer != nullptr) {
    // Cleared to index 0 on every draw, even when closed, so anything drawn earlier in the frame
    // is erased.
    std::memset(qvn_framebuffer, 0, size_t(qvn_screen_width) * size_t(qvn_screen_height));
  }
  if (!picture.open) return;
  int32_t x = 192;
  // With the backdrop, the picture moves to the left edge; alone, it sits at x 192.
  if (picture.with_second) {
    const sheet::SheetRect& back = sheet::kInterludeBackdrop;
    qvn_blit(back.x, back.sheet_y(), 0, 10, back.w, back.h);
    x = 0;
  }
  const sheet::SheetRect& art = sheet::kInterludePicture;
  // Two screen rows per scroll step: y 280 puts the top at 494, and y 40 at 14.
  qvn_blit_masked(art.x, art.sheet_y(), x, 2 * picture.y - 66, art.w, art.h);
}

// ---- Promotion screen ------------------------------------------------------------------------------

namespace {
constexpr const char* kPromotionNames[5] = {"  ENSIGN  ", "LIEUTENANT", "COMMANDER ", " CAPTAIN  ", " ADMIRAL  "};
}

void promotion_screen_reset(PromotionScreen& screen) { screen = PromotionScreen{}; }

void promotion_draw(const PromotionScreen& screen) {
  // Ranks above 4 show the last insignia and name.
  const int rank = std::min<int>(screen.rank, 4);
  background_pattern(kPromotionPattern);
  const sheet::SheetRect& insignia = sheet::kRank[rank];
  qvn_blit_masked(insignia.x, insignia.sheet_y(), 77, page_y(158), insignia.w, insignia.h);
  qvn_blit_masked(insignia.x, insignia.sheet_y(), 227, page_y(158), insignia.w, insignia.h);
  draw_text(0, "    C O N G R A T U L A T I O N S ", 16, page_y(126));
  draw_text(0, "      YOU ARE HEREBY PROMOTED TO  ", 16, page_y(142));
  char name[] = "           **********          ";
  // The name replaces the template's ten asterisks at index 11.
  std::memcpy(name + 11, kPromotionNames[rank], 10);
  draw_buffer(3, name, 40, page_y(158));
  // The border is drawn only on steps where blink is set.
  if (!screen.blink) return;
  draw_text(1, "  &~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~%", 16, page_y(110));
  for (int32_t y = 118; y <= 166; y += 8) draw_text(1, "  |                               |", 16, page_y(y));
  draw_text(1, "  (~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~)", 16, page_y(174));
}

// ---- Pause screen ----------------------------------------------------------------------------------

void pause_screen_init(PauseScreen& screen) {
  screen.active = 0;
  pause_field_clear(screen.field);
}

void pause_screen_open(PauseScreen& screen, GameRandom& random) {
  screen.active = 1;
  pause_field_start(screen.field, random);
}

void pause_screen_step(PauseScreen& screen, GameRandom& random) {
  if (screen.active) pause_field_step(screen.field, random);
}

void pause_screen_close(PauseScreen& screen) { screen.active = 0; }

void pause_screen_draw(const PauseScreen& screen) {
  if (screen.active) pause_field_draw(screen.field);
}

// ---- Quit confirmation -----------------------------------------------------------------------------

namespace {

constexpr int32_t kAmigaKeyY = 21;
constexpr int32_t kAmigaKeyN = 54;
constexpr uint8_t kAnswerYes = 0;
constexpr uint8_t kAnswerNo = 1;
constexpr uint8_t kRevealFull = 14;
constexpr uint8_t kSquashFull = 8;

struct AnswerWord {
  int32_t column;
  int32_t width;
};
constexpr AnswerWord kAnswerWords[2] = {{16, 3}, {25, 2}};

// The pointers bracket the chosen word. For YES, left 167 and right 201 lie around the word at x
// 176; for NO, 239 and 265 lie around the word at x 248.
int32_t left_target(uint8_t answer) { return 8 * kAnswerWords[answer].column + 39; }
int32_t right_target(uint8_t answer) {
  return 8 * (kAnswerWords[answer].column + kAnswerWords[answer].width) + 49;
}

// A pointer squashes before it jumps and springs back once it lands.
void move_pointer(int16_t& x, uint8_t& squash, int32_t target) {
  // One action per step. At the target, squash eases back: 8, 4, 2, 1, 0. Away from it, squash
  // first fills: 0, 4, 6, 7, 8. Only when full does x move half the remaining distance, at least
  // 1. From 239 to 167, x goes 203, 185, 176, 172, 170, 169, 168, 167.
  if (x == target) {
    squash = squash == 1 ? 0 : uint8_t(squash - squash / 2);
    return;
  }
  if (squash < kSquashFull) {
    const int rest = kSquashFull - squash;
    squash = uint8_t(squash + std::max(1, rest / 2));
    return;
  }
  const int32_t d = target - x;
  int32_t step = d / 2;
  if (step == 0) step = d > 0 ? 1 : -1;
  x = int16_t(x + step);
}

}  // namespace

void quit_confirm_open(QuitConfirm& q) {
  q = QuitConfirm{};
  // Starts on NO with the pointers already at its targets, so nothing moves until the answer
  // changes.
  q.answer = kAnswerNo;
  q.left_x = int16_t(left_target(kAnswerNo));
  q.right_x = int16_t(right_target(kAnswerNo));
}

int32_t quit_confirm_step(QuitConfirm& q, const InputFrame& input) {
  // The Y and N keys answer at once, and the quit key counts as No, all before the stick is read.
  if (input.answer_key == kAmigaKeyY) return kQuitLeave;
  if (input.answer_key == kAmigaKeyN || input.quit_pressed) return kQuitStay;
  if (input.p1_dx != 0) {
    // Left selects YES and right NO. The cursor sound plays only on a change.
    const uint8_t answer = input.p1_dx < 0 ? kAnswerYes : kAnswerNo;
    if (answer != q.answer) start_sound(Sound::cursor);
    q.answer = answer;
  }
  // Start or FIRE confirms the highlighted answer, returning before the reveal and pointers
  // advance.
  if (input.start_pressed || input_fire_pressed(&input)) return q.answer == kAnswerYes ? kQuitLeave : kQuitStay;
  if (q.reveal < kRevealFull) ++q.reveal;
  ++q.ticks;
  move_pointer(q.left_x, q.left_squash, left_target(q.answer));
  move_pointer(q.right_x, q.right_squash, right_target(q.answer));
  return kQuitUndecided;
}

void quit_confirm_glyphs(QuitConfirm& q, HashRandomState& random) {
  q.left_glyph = uint8_t(hash_random5(random));
  q.right_glyph = uint8_t(hash_random5(random));
}

void quit_confirm_draw(const QuitConfirm& q, const uint8_t glyphs[2 * kQuitTwinkles]) {
  const int32_t y_top = by_geometry(120, 100);
  const int32_t y_bottom = by_geometry(152, 132);
  const int32_t y_text = by_geometry(136, 116);
  for (int i = 0; i < kQuitTwinkles; ++i) {
    // Twinkles appear from the middle outward: one at distance d from the middle shows once reveal
    // reaches d, so the row spreads one place each way per step.
    if (q.reveal < std::abs(i - kQuitTwinkles / 2)) continue;
    draw_twinkle(glyphs[i], 48 + 8 * i, y_top);
    draw_twinkle(glyphs[kQuitTwinkles + i], 48 + 8 * i, y_bottom);
  }
  draw_text(3, "QUIT GAME...      ", 48, y_text);
  draw_text(q.answer == kAnswerYes ? kSetChosen : 2, "YES", 176, y_text);
  draw_text(1, "OR", 216, y_text);
  draw_text(q.answer == kAnswerNo ? kSetChosen : 2, "NO", 248, y_text);
  static constexpr int32_t kWobble[4] = {0, 1, 2, 1};
  // The pointers part by 0, 1, 2, 1 pixels, changing every 8 ticks.
  const int32_t w = kWobble[(q.ticks / 8) % 4];
  // Squash raises the left pointer and lowers the right one.
  draw_twinkle(q.left_glyph, q.left_x - w, y_text - q.left_squash);
  draw_twinkle(q.right_glyph, q.right_x + w, y_text + q.right_squash);
  draw_text_centred(kSmallFontSet, "LEFT OR RIGHT TO CHOOSE, FIRE TO ANSWER", 164, by_geometry(168, 148));
}

// ---- Frame-rate overlay ----------------------------------------------------------------------------

namespace {
bool g_rate_overlay = false;
}

void rate_overlay_toggle() { g_rate_overlay = !g_rate_overlay; }
bool rate_overlay_on() { return g_rate_overlay; }

void rate_overlay_text(int edition, int standard, uint32_t fps, char out[41]) {
  const bool ntsc = standard == kNtsc;
  // Pads the edition name to 13 characters and the standard to 5, then gives 60 or 50 Hz. The rate
  // is capped at five digits, and snprintf cuts anything past 40 characters.
  std::snprintf(out, 41, "%-13s%-5s%02dHZ FPS %u", edition_name(edition), ntsc ? "NTSC" : "PAL", ntsc ? 60 : 50,
                std::min<uint32_t>(fps, 99999));
}

void rate_overlay_draw(int edition, int standard) {
  if (!g_rate_overlay) return;
  char line[41];
  rate_overlay_text(edition, standard, qvn_sys_frame_stats().fps_uncapped, line);
  draw_text(2, line, 32, 3);
}

}  // namespace szorbix
