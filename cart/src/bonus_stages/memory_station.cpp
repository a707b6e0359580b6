/*
 * Runs the memory-match bonus stage: a grid of cards with randomly drawn faces, a cursor, a
 * countdown clock, twinkling sparkles and a result page that counts the remaining time into
 * points. memory_station_update clears a StationReport every tick and steps a state machine
 * (pending step, instructions, play, bonus count, final pause, fade wait, finished).
 * memory_station_phase_step turns that report into score, sounds, pickups and fades, and returns
 * to the board once the report says finished. Fade waits park the state in kStationFadeWait until
 * memory_station_resume restores resume_state. Two-player games park the other player in the
 * station's partner for the stage's length.
 */
#include "memory_station.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "actors.h"
#include "game_state.h"
#include "input_screens.h"
#include "motion_script.h"
#include "palette_fade.h"
#include "phases.h"
#include "pickups.h"
#include "player_input.h"
#include "qvn.h"
#include "szorbix/sheet_registry.h"
#include "sound.h"
#include "stage_table.h"
#include "video_mode.h"

namespace szorbix {
namespace {

// The page lasts 291 ticks, and fire can cut it short only once 40 ticks have passed.
constexpr int32_t kInstructionTicks = 291;
constexpr int32_t kInstructionFireAfter = 40;
// Ticks the cursor stays put after each one-cell move, so a held stick moves it once per 8 ticks.
constexpr int32_t kCursorDelay = 8;
// Pair resolution and the wait counters run once per 7 ticks.
constexpr int32_t kStepPeriod = 7;
// Ticks per animation step: a card takes 14 steps to turn.
constexpr int32_t kAnimationPeriod = 2;
// At kAnimationPeriod 2 a full turn takes 28 ticks.
constexpr int32_t kTurnSteps = 14;
// Counted in logic steps after the turns finish: a value of 3 holds two steps and resolves on the
// third, up to 21 ticks.
constexpr int32_t kResolveWait = 3;
constexpr int32_t kSpecialWait = 3;
// The time-out card ends play on the second logic step after it shows.
constexpr int32_t kTimeOutWait = 2;
// Dealt clock: min(2 * time, 44250) + 750, so it never exceeds kClockMax. For example, time 1000
// gives 2750 ticks.
constexpr int32_t kDealtClockCap = 44250;
constexpr int32_t kClockBase = 750;
constexpr int32_t kClockMax = 45000;
// Bonus count: at least 25 ticks must remain. Each 3 ticks, 50 ticks of the remainder become
// another 1000 shown points and another round bonus. For example, 175 left gives bonus_time 150,
// which pays three more bonuses after the first.
constexpr int32_t kBonusMinimum = 25;
constexpr int32_t kBonusChunk = 50;
constexpr int32_t kBonusStepTicks = 3;
constexpr int32_t kBonusPointsStep = 1000;
constexpr int32_t kFinalWait = 150;
// A warning sounds each time the clock has fallen 50 ticks since the last one: a tick below 1501
// and the pickup sound below 550.
constexpr int32_t kClockWarnEvery = 50;
constexpr int32_t kClockWarnBelow = 1501;
constexpr int32_t kClockUrgentBelow = 550;
// Turning this face up ends play as though the clock had run out.
constexpr int kTimeOutFace = 27;
// Prizes of this kind add their amount to the clock and pay as soon as they show, without a
// partner card.
constexpr int kPrizeKindExtraTime = 12;
// Sparkles hide for a random count of animation steps below 100, then play 8 frames at 8 steps
// each somewhere in a 320 by 275 area.
constexpr int32_t kSparklePeriod = 8;
constexpr int kSparkleFrameCount = 8;
constexpr int32_t kSparkleSpanX = 320;
constexpr int32_t kSparkleSpanY = 275;
constexpr int32_t kSparkleLife = 100;
constexpr int kBlinkSteps = 4;  // animation steps per blink step

// The jingles the phase machine plays in turn for the station's round bonus.
constexpr Sound kRoundBonusJingles[2] = {Sound::bonus_jingle_a, Sound::bonus_jingle_b};
constexpr int32_t kFadeToBase = 0;
constexpr int32_t kFadeToBlack = 1;
// The enhancement switch of the pickup announcements' voice variants.
constexpr int kEnhanceVoices = 4;

// The first openings after the program starts show the instruction page.
constexpr int kInstructionOpenings = 4;
// Process-wide: it survives station resets and is restored only by
// memory_station_reset_process_state.
int g_instructions_left = kInstructionOpenings;

constexpr int32_t kNone = 255;
// Indexed by face. A score class other than kNone pays points_for that class, and a nonzero kind
// also goes to take_pickup in the phase step. Faces 28 and 29 carry kind 12 with 500 ticks of
// extra time.
constexpr StationPrize kPrizes[kStationFaces] = {
    {0, 0, kNone},  {0, 0, kNone},  {0, 0, kNone},   {0, 0, kNone},  {0, 0, kNone},   // 0..4
    {8, 0, kNone},  {8, 1, kNone},  {8, 2, kNone},   {8, 3, kNone},  {8, 4, kNone},   // 5..9 letters
    {14, 0, kNone}, {0, 0, 18},     {5, 2, kNone},   {5, 5, kNone},  {13, 0, kNone},  // 10..14
    {0, 0, 12},     {1, 200, kNone}, {1, 100, kNone}, {1, 50, kNone}, {0, 0, 6},      // 15..19
    {1, 10, kNone}, {9, 0, kNone},  {9, 1, kNone},   {9, 2, kNone},  {9, 3, kNone},   // 20..24
    {9, 4, kNone},  {9, 5, kNone},  {0, 0, kNone},   {12, 500, kNone}, {12, 500, kNone},  // 25..29
};

// Frames on the graphics sheet (bank 0).
struct Frame {
  int16_t x, y;
};
constexpr int32_t kCardSize = 16;
constexpr int32_t kCursorSize = 18;
constexpr int32_t kSparkleSize = 17;
// Keeps the rectangle's x and its sheet_y(), dropping the size, which the blits take from the
// fixed card, cursor and sparkle sizes.
constexpr Frame frame_of(const sheet::SheetRect& r) { return {r.x, r.sheet_y()}; }
template <size_t N>
constexpr std::array<Frame, N> frames_of(const sheet::SheetRect (&r)[N]) {
  std::array<Frame, N> out{};
  for (size_t i = 0; i < N; ++i) out[i] = frame_of(r[i]);
  return out;
}
constexpr Frame kCardBack = frame_of(sheet::kMemstationBack);
constexpr auto kTurnFrames = frames_of(sheet::kMemstationTurn);
constexpr auto kFaceFrames = frames_of(sheet::kMemstationFace);
// draw_play_field also takes the face modulo kStationFaces before looking it up.
static_assert(kFaceFrames.size() == kStationFaces, "a picture for every face");
// The cursor's fourth frame repeats its third.
constexpr Frame kCursorFrames[4] = {frame_of(sheet::kMemstationCursor[0]), frame_of(sheet::kMemstationCursor[1]),
                                    frame_of(sheet::kMemstationCursor[2]), frame_of(sheet::kMemstationCursor[2])};
// The explosion's first row of frames doubles as the background twinkles.
constexpr Frame kSparkleFrames[kSparkleFrameCount] = {
    frame_of(sheet::kEnemyBoomPlain0), frame_of(sheet::kEnemyBoomPlain1), frame_of(sheet::kEnemyBoomPlain2),
    frame_of(sheet::kEnemyBoomPlain3), frame_of(sheet::kEnemyBoomPlain4), frame_of(sheet::kEnemyBoomPlain5),
    frame_of(sheet::kEnemyBoomPlain6), frame_of(sheet::kEnemyBoomPlain7)};

// The first line is drawn with draw_text's first argument 3, the rest with 1, each 12 rows below
// the previous one.
constexpr const char* kInstructionLines[] = {
    "    THE MEMORY STATION", "", "FIND A PAIR AND COLLECT THE", "BONUS BEFORE THE TIME RUNS", "OUT...", "",
    "GOOD LUCK.....",
};

// Draws from 0 to n-1 using the second random word; n must be positive.
int32_t draw_mod(GameRandom& rng, int32_t n) { return int32_t(random_second_word(rng) % uint32_t(n)); }

// Zeroes every field, then marks the prize record and both sounds as empty. The phase step reads
// all of these fields every tick.
void clear_report(StationReport& report) {
  report = StationReport{};
  report.prize_record = {0, 0, kNone};
  report.sound = Sound::none;
  report.clock_sound = Sound::none;
}

// Countdown 1 lets the next update's step_tick reach zero at once and enter `next`.
void go_step(MemoryStation& s, int32_t next) {
  s.state = kStationStep;
  s.next = next;
  s.countdown = 1;
}

// Waits for a fade; the fade's end resumes at the step that leads to `next`.
void await_fade(MemoryStation& s, int32_t next) {
  s.state = kStationFadeWait;
  s.resume_state = kStationStep;
  s.next = next;
  s.countdown = 1;
}

// Uses the station's own hash state, seeded at opening, so the twinkles draw nothing from the
// game's random generator.
void draw_twinkles_anew(MemoryStation& s) {
  for (uint8_t& t : s.twinkles) t = uint8_t(hash_random5(s.twinkle_random));
}

// Multiplier 5 pays 5000 and 2 pays 2000; any other value, 3 included, pays 1000.
int32_t round_bonus(int32_t multiplier) { return multiplier == 5 ? 5000 : multiplier == 2 ? 2000 : 1000; }

void pay_round_bonus(StationReport& report, int32_t multiplier) {
  report.round_bonus = 1;
  report.score += round_bonus(multiplier);
}

// `how` is 1 for a matched pair and 2 for a special card. Resetting last_warned after extra time
// restarts the 50-tick warning spacing from the new clock; otherwise warnings would stay silent
// until the clock fell back below its old value.
void pay_prize(StationReport& report, MemoryStation& s, int face, uint8_t how, int32_t multiplier) {
  const StationPrize& prize = kPrizes[face];
  report.prize = how;
  report.prize_record = prize;
  if (prize.score_class != kNone) report.score += int32_t(points_for(prize.score_class, multiplier));
  if (prize.kind == kPrizeKindExtraTime) {
    s.time_left = std::min(s.time_left + prize.amount, kClockMax);
    s.last_warned = s.time_left;
  }
}

// face_up changes only when the 14 steps end, in animation_step. Until then the card counts as
// turning.
void turn_card(MemoryCard& card, bool up) {
  card.turning = 1;
  card.target_up = up ? 1 : 0;
  card.turn_step = 0;
}

bool any_turning(const MemoryStation& s) {
  for (const MemoryCard& c : s.cards) {
    if (!c.removed && c.turning) return true;
  }
  return false;
}

// Whether a face still occurs twice among the cards in play.
bool pair_left(const MemoryStation& s) {
  uint8_t seen[kStationFaces] = {};
  for (const MemoryCard& c : s.cards) {
    if (c.removed) continue;
    if (seen[c.face]++) return true;
  }
  return false;
}

void end_play(MemoryStation& s) { go_step(s, kStationBonusCount); }

// Setting last_warned here means the first warning comes 50 ticks into play, not at once.
void start_play(MemoryStation& s) {
  s.state = kStationPlaying;
  s.page = 2;
  s.started = 1;
  s.step_divider = kStepPeriod;
  s.draw_countdown = kAnimationPeriod;
  s.last_warned = s.time_left;
}

void sparkle_jump(StationSparkle& k, GameRandom& rng) {
  k.x = int16_t(draw_mod(rng, kSparkleSpanX));
  k.y = int16_t(draw_mod(rng, kSparkleSpanY));
  k.life = int16_t(draw_mod(rng, kSparkleLife));
}

// While hidden (frame -1), life counts down. At zero the sparkle jumps to a new spot, draws a new
// life and starts at frame 0. drawn_x and drawn_y are latched at that start. After frame 7 it
// hides again, so one showing lasts 64 animation steps.
void sparkle_step(StationSparkle& k, GameRandom& rng) {
  if (k.frame < 0) {
    if (k.life > 0) {
      --k.life;
      return;
    }
    sparkle_jump(k, rng);
    k.frame = 0;
    k.step = 0;
    k.drawn_x = k.x;
    k.drawn_y = k.y;
  } else if (++k.step >= k.period) {
    k.step = 0;
    if (++k.frame >= kSparkleFrameCount) k.frame = -1;
  }
  k.shown = k.frame >= 0 ? 1 : 0;
}

// Extra-time cards pay on their own, without a partner.
bool is_special(int face) { return kPrizes[face].kind == kPrizeKindExtraTime; }

// Runs once every kAnimationPeriod ticks. A finished upward turn of the time-out face sets the
// end-of-play wait. A special face is recorded only if no special is pending yet; a second special
// is taken up by logic_step after the first pays.
void animation_step(StationReport& report, MemoryStation& s, GameRandom& rng) {
  ++s.frames;
  ++s.blink_count;
  for (StationSparkle& k : s.sparkles) sparkle_step(k, rng);
  for (int i = 0; i < kStationCards; ++i) {
    MemoryCard& c = s.cards[i];
    if (c.removed || !c.turning) continue;
    if (++c.turn_step < kTurnSteps) continue;
    c.turning = 0;
    c.turn_step = 0;
    c.face_up = c.target_up;
    if (!c.face_up) continue;
    if (c.face == kTimeOutFace) {
      s.extra_wait += kTimeOutWait;
      report.sound = Sound::time_out;
    } else if (is_special(c.face) && !s.special_pending) {
      s.special_card = i;
      s.special_pending = 1;
      s.special_wait += kSpecialWait;
    }
  }
}

void remove_card(MemoryCard& c) {
  c.removed = 1;
  c.turning = 0;
}

// Priority order: a time-out wait runs before anything else, then nothing happens while a card
// turns, then a pending special pays, and only then is a pair of picks compared.
void logic_step(StationReport& report, MemoryStation& s, int32_t multiplier) {
  if (s.extra_wait > 0) {
    // The time-out card: the play ends as if the clock ran out.
    if (--s.extra_wait == 0) {
      s.time_left = 0;
      end_play(s);
    }
    return;
  }
  if (any_turning(s)) return;
  if (s.special_pending) {
    // Same countdown shape as resolve_wait: the card pays on the step where the wait reaches zero.
    if (s.special_wait > 0 && --s.special_wait > 0) return;
    const int32_t card = s.special_card;
    remove_card(s.cards[card]);
    pay_prize(report, s, s.cards[card].face, 2, multiplier);
    s.special_card = -1;
    s.special_pending = 0;
    // The special takes any pending pair resolution with it: the picks are cleared and the resolve
    // wait is dropped.
    s.resolve_wait = 0;
    // The other turned card closes, unless it is a special card too: that one pays next.
    const int32_t other = s.first_pick == card ? s.second_pick : s.first_pick;
    s.first_pick = s.second_pick = -1;
    if (other < 0 || s.cards[other].removed) return;
    MemoryCard& o = s.cards[other];
    if (o.face_up && !o.turning && is_special(o.face)) {
      s.first_pick = other;
      s.special_card = other;
      s.special_pending = 1;
      // Assigned, not added, so a chained special waits exactly kSpecialWait steps.
      s.special_wait = kSpecialWait;
    } else {
      turn_card(o, false);
    }
    return;
  }
  if (s.first_pick < 0 || s.second_pick < 0) return;
  if (s.resolve_wait > 0 && --s.resolve_wait > 0) return;
  MemoryCard& a = s.cards[s.first_pick];
  MemoryCard& b = s.cards[s.second_pick];
  if (a.face == b.face) {
    remove_card(a);
    remove_card(b);
    pay_prize(report, s, a.face, 1, multiplier);
    ++s.pairs_found;
  } else {
    turn_card(a, false);
    turn_card(b, false);
    // A mismatch only turns both cards back. Play goes on with nothing deducted.
    report.mismatch = 1;
  }
  s.first_pick = s.second_pick = -1;
}

void move_cursor(MemoryStation& s, const StationInput& in) {
  if (s.cursor_delay > 0 || (in.dx == 0 && in.dy == 0)) return;
  // The column and row each move at most one cell and are clamped at the edges, so the cursor
  // never wraps.
  const int32_t col = std::clamp(s.cursor % kStationColumns + (in.dx > 0) - (in.dx < 0), 0, kStationColumns - 1);
  const int32_t row = std::clamp(s.cursor / kStationColumns + (in.dy > 0) - (in.dy < 0), 0, kStationColumns - 1);
  s.cursor = row * kStationColumns + col;
  s.cursor_delay = kCursorDelay;
}

void pick_card(StationReport& report, MemoryStation& s, const StationInput& in) {
  // Refused while two picks are out, a special is pending or the time-out wait runs. in.fire
  // includes a held button, so holding fire picks again whenever this allows.
  if (!in.fire || s.second_pick >= 0 || s.special_pending || s.extra_wait > 0) return;
  MemoryCard& c = s.cards[s.cursor];
  if (c.removed || c.face_up || c.turning) return;
  turn_card(c, true);
  report.cards_turned = 1;
  if (s.first_pick < 0) {
    s.first_pick = s.cursor;
    s.blink_card = s.cursor;
    s.blink_count = 0;
  } else {
    s.second_pick = s.cursor;
    // Added onto any leftover wait, which logic_step has brought to zero after the last
    // resolution.
    s.resolve_wait += kResolveWait;
  }
}

void clock_step(StationReport& report, MemoryStation& s) {
  if (s.last_warned - s.time_left >= kClockWarnEvery) {
    s.last_warned = s.time_left;
    if (s.time_left < kClockUrgentBelow) {
      report.clock_sound = Sound::pickup;
    } else if (s.time_left < kClockWarnBelow) {
      report.clock_sound = Sound::clock_tick;
    }
  }
  // The bonus-count step this leads to goes straight to finished when fewer than 25 ticks remain.
  if (s.time_left <= 0) end_play(s);
}

// Order per tick: clock, cursor delay, animation, logic, then leaving at once if logic ended play.
// Next comes the all-found check, then input, then warnings.
void play_tick(StationReport& report, MemoryStation& s, GameRandom& rng, const StationInput& in,
               int32_t multiplier) {
  if (s.time_left > 0) --s.time_left;
  if (s.cursor_delay > 0) --s.cursor_delay;
  if (--s.draw_countdown <= 0) {
    s.draw_countdown = kAnimationPeriod;
    animation_step(report, s, rng);
  }
  if (--s.step_divider <= 0) {
    s.step_divider = kStepPeriod;
    logic_step(report, s, multiplier);
    if (s.state != kStationPlaying) return;
  }
  const bool pick_pending = s.first_pick >= 0 || s.second_pick >= 0 || s.special_pending || s.extra_wait > 0;
  // Play ends early only when nothing is in flight and no face remains twice. Cards whose faces
  // occur once may still lie on the grid.
  if (!pick_pending && !any_turning(s) && !pair_left(s)) {
    s.all_found = 1;
    report.result = kStationResultAllFound;
    await_fade(s, kStationBonusCount);
    return;
  }
  move_cursor(s, in);
  pick_card(report, s, in);
  clock_step(report, s);
}

// Runs the step go_step or await_fade queued. The time-out card zeroes the clock, so it always
// reaches finished here without a bonus page.
void step_tick(StationReport& report, MemoryStation& s, int32_t multiplier) {
  if (--s.countdown > 0) return;
  switch (s.next) {
    case kStationInstructions:
      s.state = kStationInstructions;
      s.page = 1;
      s.countdown = kInstructionTicks;
      screen_on_show(Screen::kStationPage);
      break;
    case kStationPlaying:
      start_play(s);
      break;
    case kStationBonusCount:
      if (s.time_left < kBonusMinimum) {
        go_step(s, kStationFinished);
        break;
      }
      s.state = kStationBonusCount;
      // Together with the call below, this makes the first round bonus come before any counting.
      s.bonus_time = s.time_left - kBonusMinimum;
      s.bonus_points = kBonusPointsStep;
      s.count_step = 0;
      s.countdown = kBonusStepTicks;
      pay_round_bonus(report, multiplier);
      draw_twinkles_anew(s);
      break;
    default:
      s.state = kStationFinished;
      report.finished = 1;
      break;
  }
}

void bonus_tick(StationReport& report, MemoryStation& s, int32_t multiplier) {
  // The first call only flips to the result page and waits for the fade. countdown is still 3 from
  // step_tick when counting begins.
  if (s.count_step == 0) {
    // The result page comes up through a fade.
    s.count_step = 1;
    s.page = 3;
    s.state = kStationFadeWait;
    s.resume_state = kStationBonusCount;
    report.result = kStationResultBonusShown;
    return;
  }
  if (--s.countdown > 0) return;
  s.countdown = kBonusStepTicks;
  // A remainder below 50 is not counted; for example, 30 ticks leave bonus_time at 30 on the page.
  if (s.bonus_time < kBonusChunk) {
    s.state = kStationFinalPause;
    s.final_wait = kFinalWait;
    return;
  }
  ++s.count_step;
  s.bonus_time -= kBonusChunk;
  s.bonus_points += kBonusPointsStep;
  pay_round_bonus(report, multiplier);
  draw_twinkles_anew(s);
}

void final_tick(StationReport& report, MemoryStation& s) {
  // The page holds 150 ticks, then fades to black and ends at the finished step.
  if (--s.final_wait > 0) return;
  await_fade(s, kStationFinished);
  report.result = kStationResultFinished;
}

// ---- Drawing -------------------------------------------------------------------------------------

void blit_frame(const Frame& f, int32_t size, int32_t x, int32_t y) {
  memory_station_blit(f.x, f.y, size, size, x, y);
}

// The marker frame of a blink step: 0 while the step is 0.
int blink_frame(int32_t blink_step) { return blink_step == 0 ? 0 : (blink_step - 1) % 4; }
// A 20-step cycle: count 13 gives 13 / 4 = 3, so step 3 and frame 2.
int32_t blink_step_of(int32_t count) { return count / kBlinkSteps % 5; }

void draw_instructions(int32_t top) {
  int32_t y = 100 - top;
  for (const char* line : kInstructionLines) {
    draw_text(line == kInstructionLines[0] ? 3 : 1, line, 52, y);
    y += 12;
  }
}

// Cards sit on a 30-pixel grid from (84, 61). The 18-pixel marker is drawn one pixel up and left
// so it frames a 16-pixel card.
void draw_play_field(const MemoryStation& s, int32_t top) {
  for (const StationSparkle& k : s.sparkles) {
    if (k.frame >= 0 && k.frame < kSparkleFrameCount) blit_frame(kSparkleFrames[k.frame], kSparkleSize, k.drawn_x, k.drawn_y - top);
  }
  for (int i = 0; i < kStationCards; ++i) {
    const MemoryCard& c = s.cards[i];
    if (c.removed) continue;
    const int32_t x = 84 + 30 * (i % kStationColumns);
    const int32_t y = 61 + 30 * (i / kStationColumns) - top;
    if (c.turning) {
      const int step = std::min<int>(c.turn_step, kTurnSteps);
      // min(step, 14 - step) plays the turn frames forward, then back: step 10 shows frame 4, and
      // steps 0 to 14 use frames 0 to 7.
      blit_frame(kTurnFrames[std::min(step, kTurnSteps - step)], kCardSize, x, y);
    } else if (c.face_up) {
      blit_frame(kFaceFrames[c.face % kStationFaces], kCardSize, x, y);
    } else {
      blit_frame(kCardBack, kCardSize, x, y);
    }
  }
  auto marker = [&](int32_t card, int32_t blink_step) {
    blit_frame(kCursorFrames[blink_frame(blink_step)], kCursorSize, 83 + 30 * (card % kStationColumns),
               60 + 30 * (card / kStationColumns) - top);
  };
  marker(s.cursor, blink_step_of(s.frames));
  // The second marker blinks on the first pick with its own count, which pick_card zeroes.
  if (s.first_pick >= 0 && s.blink_card >= 0) marker(s.blink_card, blink_step_of(s.blink_count));
  char line[21] = "TIME LEFT  00.00.00 ";
  char clock[9];
  format_clock(uint32_t(std::max(s.time_left, 0)), clock);
  // The 8 clock characters overwrite the "00.00.00" that starts at offset 11.
  std::memcpy(line + 11, clock, 8);
  draw_text(1, line, 77, 46 - top);
}

void draw_result_page(const MemoryStation& s, int32_t top) {
  const int32_t w = wide_screen() ? 1 : 0;
  int n = 0;
  // n advances even for hidden positions, so each position keeps the same twinkle entry. The rows
  // use 29 + 6 + 70 = 105 entries.
  auto twinkle = [&](int32_t x, int32_t y, bool shown) {
    if (shown) draw_twinkle(s.twinkles[n], x, y - top);
    ++n;
  };
  for (int i = 0; i < 29; ++i) twinkle(44 + 8 * i, 90, true);
  for (int32_t x : {36, 44, 52, 260, 268, 276}) twinkle(x, 106, true);
  for (int32_t y : {122, 170}) {
    for (int i = 0; i < 35; ++i) {
      const int32_t x = 20 + 8 * i;
      // On a wide screen the two end positions of each long row, x 20 and x 292, stay dark.
      twinkle(x, y, x >= 20 + 8 * w && x <= 292 - 8 * w);
    }
  }
  draw_text(3, "YOU FOUND ALL THE PAIRS", 68, 106 - top);
  draw_text(1, "TIME BONUS........ ", 52, 138 - top);
  char clock[9];
  format_clock(uint32_t(std::max(s.bonus_time, 0)), clock);
  draw_text(0, clock, 204, 138 - top);
  draw_text(1, "BONUS POINTS....... ", 52, 154 - top);
  char digits[8] = {};
  format_digits(digits, 7, uint64_t(std::max(s.bonus_points, 0)));
  draw_text(0, digits, 212, 154 - top);
}

// ---- The phase machine's side ----------------------------------------------------------------------

void start_fade(GameState& game, int32_t code, int32_t target) {
  // Records the code so the fade's end can be matched to this station step.
  game.fade_code = code;
  palette_fade_start(game.palette_fade, target);
}

}  // namespace

// Everything except the parked partner is reset. State finished keeps the station from drawing
// until it is opened.
void memory_station_init(MemoryStation& station) {
  const StationPartner partner = station.partner;
  station = MemoryStation{};
  station.state = kStationFinished;
  station.first_pick = station.second_pick = -1;
  station.special_card = -1;
  station.blink_card = -1;
  station.partner = partner;
}

void memory_station_open(MemoryStation& station, GameRandom& rng, int32_t time) {
  memory_station_init(station);
  MemoryStation& s = station;
  for (MemoryCard& c : s.cards) {
    c = MemoryCard{};
    // Each card draws its face independently, so a face may occur once, several times or not at
    // all, and pairs are not guaranteed.
    c.face = uint8_t(draw_mod(rng, kStationFaces));
  }
  for (StationSparkle& k : s.sparkles) {
    k = StationSparkle{};
    sparkle_jump(k, rng);
    k.period = kSparklePeriod;
    // Starting hidden with random lives staggers the sparkles' first appearances.
    k.frame = -1;
  }
  s.time_left = std::min(2 * std::max(time, 0), kDealtClockCap) + kClockBase;
  s.cursor = 2 * kStationColumns + 2;  // the middle card
  // Seeds the twinkles' hash state from the game generator's current words.
  s.twinkle_random = HashRandomState{rng.counter, rng.mix_b};
  if (g_instructions_left > 0) {
    --g_instructions_left;
    s.instructions_shown = 1;
    s.page = 1;
    go_step(s, kStationInstructions);
  } else {
    s.page = 2;
    go_step(s, kStationPlaying);
  }
}

void memory_station_update(StationReport& report, MemoryStation& station, GameRandom& rng,
                           const StationInput& input, int32_t multiplier) {
  clear_report(report);
  MemoryStation& s = station;
  switch (s.state) {
    case kStationStep:
      step_tick(report, s, multiplier);
      break;
    case kStationInstructions:
      --s.countdown;
      // During the first 40 ticks fire is ignored and the page reports its opening delay.
      if (kInstructionTicks - s.countdown < kInstructionFireAfter) screen_waits(Delay::kStationPageOpening);
      if (s.countdown <= 0 || (input.fire && kInstructionTicks - s.countdown >= kInstructionFireAfter)) {
        go_step(s, kStationPlaying);
      } else {
        screen_on_show(Screen::kStationPage);
      }
      break;
    case kStationPlaying:
      play_tick(report, s, rng, input, multiplier);
      break;
    case kStationBonusCount:
      bonus_tick(report, s, multiplier);
      break;
    case kStationFinalPause:
      final_tick(report, s);
      break;
    default:
      break;
  }
}

// Only a fade wait is left; any other state is kept.
void memory_station_resume(MemoryStation& station) {
  if (station.state == kStationFadeWait) station.state = station.resume_state;
}

bool memory_station_playing(const MemoryStation& station) { return station.state == kStationPlaying; }
bool memory_station_in_instructions(const MemoryStation& station) {
  return station.state == kStationInstructions;
}
bool memory_station_showing(const MemoryStation& station) { return station.page == 2 || station.page == 3; }

void memory_station_draw(const MemoryStation& station) {
  if (station.state == kStationFinished) return;
  const int32_t top = geometry_top();
  switch (station.page) {
    case 1: draw_instructions(top); break;
    case 2: draw_play_field(station, top); break;
    case 3: draw_result_page(station, top); break;
    default: break;
  }
}

void memory_station_blit(int32_t sheet_x, int32_t sheet_y, int32_t w, int32_t h, int32_t x, int32_t y) {
  // Rounds the width up to whole 16-pixel words: 16 stays 16, 17 becomes 32. The fast path draws
  // whole words only when the full width lies inside the band; otherwise the rectangle is clipped.
  const int32_t words = (w + 15) & ~15;
  if (x >= kBandLeft && x + w - 1 <= kBandRight && y >= 0 && y + h <= geometry_bottom()) {
    qvn_blit_masked(sheet_x, sheet_y, x, y, words, h);
    return;
  }
  ClippedBlit c;
  if (clip_blit_rect(sheet_x, sheet_y, x, y, w, h, c)) qvn_blit_masked(c.sx, c.sy, c.dx, c.dy, c.w, c.h);
}

void memory_station_reset_process_state() { g_instructions_left = kInstructionOpenings; }

StationInput station_input_for(const GameState& game, const InputFrame& input) {
  // The second player's controls are read only when both play at once and player 1 is current.
  // Otherwise player 1's controls drive the station.
  const bool second = two_at_once(game) && game.current_player == 1;
  StationInput in{};
  in.dx = second ? input.p2_dx : input.p1_dx;
  in.dy = second ? input.p2_dy : input.p1_dy;
  in.fire = (second ? input.p2_fire_held || input.p2_fire_pressed : input.p1_fire_held || input.p1_fire_pressed)
                ? 1
                : 0;
  return in;
}

void memory_station_park_partner(GameState& game) {
  if (!two_at_once(game)) return;
  // The low bit of memory_station_player picks who plays the station, and the other player is
  // parked in the station's partner.
  game.current_player = uint8_t(game.memory_station_player & 1);
  const int32_t other = 1 - game.current_player;
  StationPartner& p = game.memory_station.partner;
  park_player(game.players[other], p);
  p.player = uint8_t(other);
}

void memory_station_unpark(GameState& game) {
  StationPartner& p = game.memory_station.partner;
  if (!p.parked) return;
  const bool back = p.in_play != 0;
  unpark_player(game.players[p.player & 1], p);
  if (back) {
    PlayerRecord& current = game.players[game.current_player & 1];
    // A returning partner gives the current ship a shield of a quarter of its multiplier duration,
    // capped at 3000. For example, 8000 gives 2000, and 20000 gives 3000.
    current.ship.shield_ticks = std::min<int32_t>(current.purse.multiplier_duration / 4, 3000);
  }
  p = StationPartner{};
}

void memory_station_phase_step(GameState& game, const InputFrame& input) {
  MemoryStation& s = game.memory_station;
  const int32_t player = game.current_player & 1;
  PlayerRecord& r = game.players[player];
  StationReport report;
  memory_station_update(report, s, game.random, station_input_for(game, input), r.purse.multiplier);
  r.score += report.score;
  // A matched pair (how 1) plays the escort sound; special cards (how 2) do not.
  if (report.prize == 1) start_sound(Sound::escort_joining);
  start_sound(report.sound);
  start_sound(report.clock_sound);
  if (report.round_bonus) {
    // Alternates the two jingles, one per round bonus, across the station's whole bonus count.
    start_sound(kRoundBonusJingles[s.jingle_toggle & 1]);
    s.jingle_toggle ^= 1;
  }
  // The station's prize kinds raise no pickup events.
  if (report.prize != 0 && report.prize_record.kind != 0) {
    take_pickup(game, player, uint32_t(report.prize_record.kind), uint32_t(report.prize_record.amount),
                game.enhancements[kEnhanceVoices] != 0);
  }
  switch (report.result) {
    case kStationResultAllFound: start_fade(game, kFadeStationReset, kFadeToBlack); break;
    case kStationResultBonusShown: start_fade(game, kFadeStation, kFadeToBase); break;
    case kStationResultFinished: start_fade(game, kFadeStation, kFadeToBlack); break;
    default: break;
  }
  // Partner restoration and the return to the board happen only on the tick the final step reports
  // finished.
  if (!report.finished) return;
  memory_station_unpark(game);
  back_to_board(game, kBoardNextSubstage);
}

}  // namespace szorbix
