#include "trevmor/paula.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <mutex>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "sample_frames.h"
#include "trevmor/periods.h"
#include "trevmor/player_state.h"

namespace trevmor {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLedCutoff = 3275.0;
constexpr double kLedInverseQ = 1.5329041424300018;
constexpr uint64_t kStepWindow = kBlepTaps - 1;  // cycles a step keeps shaping the output

double bessel_i0(double x) {
  double sum = 1.0, term = 1.0;
  const double q = (x / 2) * (x / 2);
  for (int k = 1; k <= 32; ++k) {
    term *= q / (double(k) * k);
    sum += term;
    if (term <= sum * 2.220446049250313e-16) break;
  }
  return sum;
}

// Integrated Kaiser-windowed sinc at 21 kHz: the remaining part of a unit step, cycle by cycle.
void build_blep(BlepTable& table) {
  constexpr double c = 2.0 * 21000.0 / kPaulaClock;
  constexpr double half = (kBlepTaps - 1) / 2.0;
  double taps[kBlepTaps];
  double total = 0.0;
  const double i0_beta = bessel_i0(9.0);
  for (uint32_t n = 0; n < kBlepTaps; ++n) {
    const double u = n - half;
    const double x = kPi * c * u;
    const double h = c * u == 0.0 ? c : c * std::sin(x) / x;
    double r = 1.0 - (u / half) * (u / half);
    if (r < 0.0) r = 0.0;
    taps[n] = h * bessel_i0(9.0 * std::sqrt(r)) / i0_beta;
    total += taps[n];
  }
  double running = 0.0;
  for (uint32_t n = 0; n + 1 < kBlepTaps; ++n) {
    running += taps[n];
    table[n] = static_cast<float>(1.0 - running / total);
  }
  table[kBlepTaps - 1] = 0.0f;
}

void push_step(PaulaChannel& p, uint64_t time, float value) {
  if (value == p.level) return;
  PaulaStep& slot = p.steps[(p.step_start + p.step_count) % kPaulaRingSize];
  if (p.step_count == kPaulaRingSize) {
    // Full: the new step replaces the oldest one.
    p.steps[p.step_start] = {time, value - p.level};
    p.step_start = (p.step_start + 1) % kPaulaRingSize;
  } else {
    slot = {time, value - p.level};
    p.step_count += 1;
  }
  p.level = value;
}

void drop_old_steps(PaulaChannel& p) {
  if (p.clock < kStepWindow) return;
  const uint64_t oldest = p.clock - kStepWindow;
  while (p.step_count > 0 && p.steps[p.step_start].time < oldest) {
    p.step_start = (p.step_start + 1) % kPaulaRingSize;
    p.step_count -= 1;
  }
}

}  // namespace

const BlepTable& blep_table() {
  static BlepTable table;
  static std::once_flag built;
  std::call_once(built, [] { build_blep(table); });
  return table;
}

PaulaChannel new_paula_channel(uint32_t output_rate, uint8_t mix_mode) {
  PaulaChannel p;
  const double fs = std::max<uint32_t>(output_rate, 1);
  p.clock_ratio = kPaulaClock / fs;
  if (mix_mode == 1) p.rc_coefficient = static_cast<float>(1.0 - std::exp(-2.0 * kPi * 4900.0 / fs));
  else if (mix_mode == 2) p.rc_coefficient = static_cast<float>(1.0 - std::exp(-2.0 * kPi * 32000.0 / fs));
  else p.rc_coefficient = 1.0f;
  const double w = 2.0 * fs * std::tan(kPi * kLedCutoff / fs);
  const double a = 4.0 * fs * fs / (w * w);
  const double b = 2.0 * kLedInverseQ * fs / w;
  const double a0 = 1.0 + b + a;
  p.b0 = static_cast<float>(1.0 / a0);
  p.b1 = static_cast<float>(2.0 / a0);
  p.b2 = static_cast<float>(1.0 / a0);
  p.a1 = static_cast<float>((2.0 - 2.0 * a) / a0);
  p.a2 = static_cast<float>((1.0 - b + a) / a0);
  p.led_allowed = mix_mode != 0;
  return p;
}

namespace {

// Steps 1 to 3 and 7 to 10 of a frame, with what stays fixed for a whole call (the step table and the
// sample's playable frames) found once by the caller: the pass end, the DAC value into `dac`, the clock and
// the fetches within the frame. False when the sample has run out (the frame then has no value).
inline bool dac_frame(ChannelState& ch, PaulaChannel& p, const Sample& sample, const BlepTable& table,
                      uint32_t playable, float& dac) {
  if (!mod_pass_end(ch, sample, playable)) return false;
  const uint32_t k = std::min(playable, ch.sample_end);
  if (k == 0) return false;
  const uint32_t last = k - 1;

  uint32_t i = frame_index(ch.position);
  push_step(p, p.clock, frame_value(sample, std::min(i, last)));

  float d = p.level;
  for (uint64_t e = 0; e < p.step_count; ++e) {
    const PaulaStep& s = p.steps[(p.step_start + e) % kPaulaRingSize];
    d -= s.delta * table[p.clock - s.time];
  }
  dac = d;

  const double c = p.clock_ratio + p.clock_fraction;
  const double clamped = std::clamp(c, 0.0, 4294967295.0);
  const uint64_t n = static_cast<uint64_t>(clamped);
  p.clock_fraction = c - static_cast<double>(n);

  const uint64_t frame_start = p.clock;
  const uint64_t period = std::max<uint32_t>(ch.output_period, 1);
  const uint64_t to_next = (uint64_t{1} << 32) - static_cast<uint32_t>(ch.position);
  uint64_t b = static_cast<uint64_t>((static_cast<unsigned __int128>(to_next) * period) >> 32);
  for (; b <= n; b += period) {
    p.clock = frame_start + b;
    drop_old_steps(p);
    if (i < ch.sample_end - 1) i += 1;
    else if (sample.loop_kind == 1) i = sample.loop_start;
    else if (sample.loop_kind == 2) i = i > 0 ? i - 1 : 0;
    push_step(p, p.clock, frame_value(sample, std::min(i, last)));
  }
  p.clock = frame_start + n;
  drop_old_steps(p);

  ch.position = add_saturating(ch.position, ch.step);
  return true;
}

// Steps 4 and 5: the RC and LED filters of one frame's DAC value; returns the value mixed.
inline float filter_frame(PaulaChannel& p, bool led, float d) {
  p.rc_state += (d - p.rc_state) * p.rc_coefficient;
  const float x = p.rc_state;
  if (!led) {
    // Kept equal to the input so that switching the filter on starts without a jump.
    p.x1 = p.x2 = p.y1 = p.y2 = x;
    return x;
  }
  const float y = p.b0 * x + p.b1 * p.x1 + p.b2 * p.x2 - p.a1 * p.y1 - p.a2 * p.y2;
  p.x2 = p.x1;
  p.x1 = x;
  p.y2 = p.y1;
  p.y1 = y;
  return y;
}

// One frame: its DAC value, the filters and the mix (step 6).
inline bool frame(ChannelState& ch, PaulaChannel& p, const Sample& sample, const BlepTable& table, uint32_t playable,
                  bool led_filter, float* out) {
  float d;
  if (!dac_frame(ch, p, sample, table, playable, d)) return false;
  const float y = filter_frame(p, led_filter && p.led_allowed, d);
  out[0] += y * ch.output_volume * ch.gain_left;
  out[1] += y * ch.output_volume * ch.gain_right;
  return true;
}

}  // namespace

// --- The same model a run of frames at a time, and the filters of several voices side by side -----------
//
// What a frame hears depends on the steps of the last 2,047 cycles, and which steps those are depends only
// on the sample, the position and the clock, never on what the frames put out. So a voice's DAC values for a
// run of up to 128 frames are found in two passes, each with exactly the arithmetic of the frame-by-frame
// model:
//  1. the steps. The stretches of frames up to each pass end; every frame's clock; which frames fetch, four
//     at once (a frame fetches where its position's fraction is past a bound that depends only on the
//     frame's length in cycles); then only the frames that fetch, or whose position may be on another sample
//     frame than their level's, are visited, in order, for the level changes, which make the list of steps;
//  2. the DAC: each group of eight frames takes off, oldest first as from the ring, every step that reaches
//     it, reading a step's eight weights from the table at the frames' distances in cycles.
// Then the filters and the mix, frame after frame, for up to four voices side by side in the lanes of a
// vector: each lane does its voice's float operations in the frame-by-frame order, so its values are that
// voice's bit for bit, and the voices are added into the output one after another, in their order. Each
// frame's filters wait on the frame before; side by side, four voices take the time of one.
//
// A run is taken only where a frame fetches once at most (the period is longer than any frame) and the
// ring cannot overflow: frame by frame, a step added to a full ring pushes out the oldest even while it
// still shapes the output, which a run does not follow. Within any 2,047 cycles at most `reach` frames
// start (each may set a level) and at most reach + 1 frames fetch, so the ring never holds more than the
// steps it held before the run and 2 x reach + 1 more; then it is exactly the list of the steps made in the
// last 2,047 cycles. With an empty ring that allows frames of 33 cycles or more, and the table pass 2 reads
// allows frames of 584 cycles or fewer: runs are taken at output rates from 6,064 to 107,481 Hz. A step
// 2,047 cycles old or more weighs 0, and so does a step for a frame before the first it shapes: the DAC
// value is never -0 (a level is never -0, and x - x is +0), so taking a zero off it changes nothing, and a
// group of frames can take off every step that reaches any of them.
//
// The clock: cycles per frame plus the carried fraction, in 64-bit floats, is exact when the ratio is at
// least 1 and the ratio plus a fraction below 1 stays in the ratio's binade; the fraction is then a whole
// number of the ratio's last bits, and integers follow the clock exactly.

namespace {

std::atomic<PaulaRunFault> planted_fault{PaulaRunFault::None};

constexpr uint32_t kRunFrames = 256;
constexpr uint32_t kGroup = 8;  // the frames pass 2 takes at once, at most; the arrays' padding
constexpr uint32_t kRunSteps = kPaulaRingSize + 2 * kRunFrames;
// The step table with zeros before and after it, so that a step of any age a run meets, a step still to come
// included, reads its weight without a bound: the weight of age a is at kFuture + a. A second copy follows
// with the weight of age 0 zero too, for a step that its own frame does not hear (see Reaching).
constexpr uint32_t kFuture = 4096;
constexpr uint32_t kLongTaps = kFuture + 16384;
using LongBlepTable = std::array<float, 2 * kLongTaps>;
constexpr int32_t kWindow = static_cast<int32_t>(kStepWindow);

// The clock as integers: cycles in units of the ratio's last bit.
struct FixedClock {
  uint64_t ratio = 0;     // clock_ratio / unit
  uint64_t fraction = 0;  // clock_fraction / unit
  int shift = 0;          // unit = 2^-shift
};

bool fixed_clock(const PaulaChannel& p, FixedClock& clock) {
  const double ratio = p.clock_ratio;
  if (!(ratio >= 1.0 && ratio < 65536.0)) return false;
  if (!(p.clock_fraction >= 0.0 && p.clock_fraction < 1.0)) return false;
  int exponent = 0;
  std::frexp(ratio, &exponent);  // ratio in [2^(exponent-1), 2^exponent)
  clock.shift = 53 - exponent;
  const double fraction_units = std::ldexp(p.clock_fraction, clock.shift);
  if (fraction_units != std::floor(fraction_units)) return false;
  clock.ratio = static_cast<uint64_t>(std::ldexp(ratio, clock.shift));
  clock.fraction = static_cast<uint64_t>(fraction_units);
  // The sum with a fraction just below 1 must stay below the next power of two.
  return clock.ratio + (uint64_t{1} << clock.shift) <= (uint64_t{1} << 53);
}

// Whether a run follows the frame-by-frame way exactly from where the voice stands (see above): the clock in
// integers, a period longer than any frame, a ring that cannot overflow, a step below one sample frame (as
// it is wherever the period is longer than a frame), and positions far from the 64-bit limit (every
// position a run reaches is below the one it starts from, plus the loop's start, plus a run's steps).
bool run_fits(const ChannelState& ch, const PaulaChannel& p, const Sample& sample, uint32_t playable,
              FixedClock& fixed) {
  if (playable == 0 || !fixed_clock(p, fixed)) return false;
  const uint64_t period = std::max<uint32_t>(ch.output_period, 1);
  const uint64_t shortest_frame = fixed.ratio >> fixed.shift;
  const uint64_t reach = kStepWindow / shortest_frame + 1;
  if (period <= shortest_frame + 1 || period >= (uint64_t{1} << 24)) return false;
  if (p.step_count + 2 * reach + 1 > kPaulaRingSize) return false;
  // The long table must hold every age pass 2 meets (see Reaching).
  const uint64_t old_frames = (kStepWindow + shortest_frame - 1) / shortest_frame;
  if ((kGroup - 1) * (shortest_frame + 1) > kFuture ||
      kFuture + (old_frames + kGroup - 1) * (shortest_frame + 1) + kBlepTaps > kLongTaps)
    return false;
  constexpr int64_t kFar = int64_t{1} << 61;
  return ch.position >= 0 && ch.position < kFar && ch.step > 0 && ch.step < (int64_t{1} << 32) &&
         frames_fp(sample.loop_start) < kFar;
}

// A run's frames and steps (not initialised: every field is written before it is read).
struct Run {
  uint32_t frames;
  uint32_t steps;
  uint32_t old_frames;  // frames of the shortest length that make 2,047 cycles or more
  alignas(32) int32_t clock[kRunFrames + kGroup];  // each frame's clock at its output, from the base
  alignas(32) float dac[kRunFrames + kGroup];
  alignas(32) uint32_t seen_by[kRunFrames + kGroup];  // the steps seen by each frame (the first so many)
  int32_t time[kRunSteps + 1];                     // from the base
  float delta[kRunSteps + 1];
  int32_t weights[kRunSteps + 1];  // the step's weight for a frame of clock c is the long table's at weights + c
  uint32_t seen_from[kRunSteps + 1];  // the first frame that hears the step
};
// A stretch of frames without a pass end: its first frame, the position there and the part of the sample
// playing (the channel's sample end, and the last frame that can be read).
struct Stretch {
  uint32_t first;
  int64_t position;
  uint32_t end, last;
};

struct Fetches {
  Stretch stretches[kRunFrames];
  uint64_t fetches[kRunFrames / 64];  // bit f: frame f fetches
  uint64_t checks[kRunFrames / 64];   // bit f: frame f may start on another sample frame than its level's
};

// Which frames fetch, four frames at once. A frame of n cycles whose position has the fraction x fetches
// when ((2^32 - x) x period) >> 32 <= n, which falls as x grows: when x is at least 2^32 + 1 - ceil((n + 1)
// x 2^32 / period); a frame is n = the shortest or one cycle longer. The position moves on to the next
// sample frame when x + step reaches 2^32 (the step is below one sample frame). A frame whose fetch and move
// disagree (it fetches without moving on, or moves on without fetching) may leave the next frame's position
// on another sample frame than the level's: the next frame is marked for a check. The fraction never
// changes at a pass end, which moves the position by whole frames.
void find_fetches(const int32_t* clock, uint32_t frames, uint32_t fraction, uint32_t step, uint32_t period,
                  uint32_t shortest, Fetches& plan) {
  const auto threshold = [period](uint64_t cycles) {
    return static_cast<uint32_t>((uint64_t{1} << 32) + 1 - (((cycles + 1) << 32) + period - 1) / period);
  };
  std::fill(std::begin(plan.fetches), std::end(plan.fetches), 0);
  std::fill(std::begin(plan.checks), std::end(plan.checks), 0);
  uint64_t disagree[kRunFrames / 64] = {};
#if defined(__SSE2__)
  // Unsigned comparisons as signed ones, with the top bit flipped.
  constexpr uint32_t kFlip = 0x80000000u;
  const __m128i shortest_threshold = _mm_set1_epi32(static_cast<int32_t>(threshold(shortest) ^ kFlip));
  const __m128i longer_threshold = _mm_set1_epi32(static_cast<int32_t>((threshold(shortest) ^ threshold(shortest + 1))));
  const __m128i move_threshold = _mm_set1_epi32(static_cast<int32_t>((0u - step) ^ kFlip));
  const __m128i shortest_cycles = _mm_set1_epi32(static_cast<int32_t>(shortest));
  const __m128i four_steps = _mm_set1_epi32(static_cast<int32_t>(4 * step));
  __m128i x = _mm_setr_epi32(static_cast<int32_t>(fraction ^ kFlip), static_cast<int32_t>((fraction + step) ^ kFlip),
                             static_cast<int32_t>((fraction + 2 * step) ^ kFlip),
                             static_cast<int32_t>((fraction + 3 * step) ^ kFlip));
  for (uint32_t w = 0; w * 64 < frames; ++w) {
    uint64_t fetch_bits = 0, disagree_bits = 0;
    for (uint32_t b = 0; b < 64 && w * 64 + b < frames; b += 4, x = _mm_add_epi32(x, four_steps)) {
      const uint32_t f = w * 64 + b;
      const __m128i start = _mm_loadu_si128(reinterpret_cast<const __m128i*>(clock + f));
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(clock + f + 1));
      const __m128i longer = _mm_cmpgt_epi32(_mm_sub_epi32(next, start), shortest_cycles);
      const __m128i limit = _mm_xor_si128(shortest_threshold, _mm_and_si128(longer, longer_threshold));
      const uint64_t fetches = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(limit, x))) ^ 0xF;
      const uint64_t moves = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(move_threshold, x))) ^ 0xF;
      fetch_bits |= fetches << b;
      disagree_bits |= (fetches ^ moves) << b;
    }
    // Bits past the last frame off.
    const uint64_t in_run = frames - w * 64 >= 64 ? ~uint64_t{0} : (uint64_t{1} << (frames - w * 64)) - 1;
    plan.fetches[w] = fetch_bits & in_run;
    disagree[w] = disagree_bits & in_run;
  }
#else
  for (uint32_t f = 0; f < frames; ++f, fraction += step) {
    const uint32_t limit = threshold(static_cast<uint32_t>(clock[f + 1] - clock[f]));
    const uint64_t fetches = fraction >= limit, moves = fraction >= 0u - step;
    plan.fetches[f / 64] |= fetches << (f % 64);
    disagree[f / 64] |= (fetches ^ moves) << (f % 64);
  }
#endif
  plan.checks[0] = disagree[0] << 1 | 1;  // the first frame starts from the level before the run
  for (uint32_t w = 1; w < kRunFrames / 64; ++w) plan.checks[w] = disagree[w] << 1 | disagree[w - 1] >> 63;
}

// Pass 1 for up to `want` frames, from the ring as it stands; the channel, the clock, the level and the
// ring move as the frames do, and each frame's DAC value starts from its level. `Data` is int8_t or
// int16_t, read times `scale`. Returns false when the sample ran out: the run then ends at the frame that
// found it so.
//
// A frame sets a level at its start only where its position is on another sample frame than the one its
// level was read from: at the run's first frame, at a pass end, and after a frame whose fetch and move
// disagree (see find_fetches). Everywhere else the level stands until the next fetch, so only the frames
// that fetch or are checked are visited, one after another, and the frames between take the level.
template <typename Data>
bool make_steps(ChannelState& ch, PaulaChannel& p, FixedClock& fixed, const Sample& sample, const Data* data,
                float scale, uint32_t playable, uint32_t want, Run& run, Fetches& plan) {
  const uint64_t base = p.clock >= kStepWindow ? p.clock - kStepWindow : 0;
  int32_t* __restrict times = run.time;
  float* __restrict deltas = run.delta;
  int32_t* __restrict weights = run.weights;
  uint32_t* __restrict seen_from = run.seen_from;
  int32_t* __restrict clock = run.clock;
  float* __restrict dac = run.dac;
  uint32_t steps = 0;
  for (uint64_t e = 0; e < p.step_count; ++e, ++steps) {
    const PaulaStep& s = p.steps[(p.step_start + e) % kPaulaRingSize];
    times[steps] = static_cast<int32_t>(s.time - base);
    deltas[steps] = s.delta;
    weights[steps] = static_cast<int32_t>(kFuture) - times[steps];
    seen_from[steps] = 0;
  }
  // The stretches up to each pass end.
  const uint64_t step = static_cast<uint64_t>(ch.step);
  const uint32_t fraction = static_cast<uint32_t>(ch.position);
  int64_t position = ch.position;
  bool ran_out = false;
  uint32_t frames = 0, stretches = 0;
  while (frames < want) {
    if (position >= frames_fp(ch.sample_end)) {
      ch.position = position;
      const bool sounding = mod_pass_end(ch, sample, playable);
      position = ch.position;
      if (!sounding || std::min(playable, ch.sample_end) == 0) {
        ran_out = true;
        break;
      }
    }
    // A position still at or beyond the end after a pass end (an instrument taken without a note onto a
    // shorter sample whose loop ends before the old position) plays one frame there and passes the end
    // again on the next, as frame by frame.
    const int64_t end = frames_fp(ch.sample_end);
    const uint64_t frames_to_end = position >= end ? 1 : (static_cast<uint64_t>(end - position) + step - 1) / step;
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(want - frames, frames_to_end));
    plan.stretches[stretches++] = {frames, position, ch.sample_end, std::min(playable, ch.sample_end) - 1};
    frames += count;
    position += static_cast<int64_t>(count * step);
  }
  if (!ran_out) ch.position = position;
  // Each frame's clock, and the clock after the last.
  const int32_t start_clock = static_cast<int32_t>(p.clock - base);
  const uint64_t ratio = fixed.ratio;
  const int shift = fixed.shift;
  uint64_t units = fixed.fraction;
  for (uint32_t k = 0; k <= frames; ++k, units += ratio) clock[k] = start_clock + static_cast<int32_t>(units >> shift);
  const uint32_t period = std::max<uint32_t>(ch.output_period, 1);
  find_fetches(clock, frames, fraction, static_cast<uint32_t>(step), period,
               static_cast<uint32_t>(fixed.ratio >> fixed.shift), plan);
  for (uint32_t s = 1; s < stretches; ++s) plan.checks[plan.stretches[s].first / 64] |= uint64_t{1} << (plan.stretches[s].first % 64);
  // The frames that fetch or are checked, in order: a frame's start, then its fetch. The frames before each
  // take the level and the count of steps as they stand, eight at a time (overwritten where too many).
  float level = p.level;
  uint32_t filled = 0, s = 0;
  uint32_t* __restrict seen_by = run.seen_by;
  const auto fill_to = [&](uint32_t k) {
#if defined(__SSE2__)
    const __m128 levels = _mm_set1_ps(level);
    const __m128i counts = _mm_set1_epi32(static_cast<int32_t>(steps));
    while (filled < k) {
      _mm_storeu_ps(dac + filled, levels), _mm_storeu_ps(dac + filled + 4, levels);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(seen_by + filled), counts);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(seen_by + filled + 4), counts);
      filled += kGroup;
    }
#else
    for (; filled < k; ++filled) dac[filled] = level, seen_by[filled] = steps;
#endif
    filled = k;
  };
  for (uint32_t w = 0; w < kRunFrames / 64; ++w) {
    const uint64_t fetches = plan.fetches[w], checks = plan.checks[w];
    for (uint64_t any = fetches | checks; any != 0; any &= any - 1) {
      const uint32_t bit = static_cast<uint32_t>(std::countr_zero(any)), k = w * 64 + bit;
      if (k >= frames) break;
      fill_to(k);
      while (s + 1 < stretches && plan.stretches[s + 1].first <= k) ++s;
      const Stretch& stretch = plan.stretches[s];
      const uint64_t at = static_cast<uint64_t>(stretch.position) + (k - stretch.first) * step;
      uint32_t i = static_cast<uint32_t>(at >> 32);
      if ((checks >> bit) & 1) {
        const float value = static_cast<float>(data[std::min(i, stretch.last)]) * scale;
        if (value != level) {
          times[steps] = clock[k], deltas[steps] = value - level;
          weights[steps] = static_cast<int32_t>(kFuture) - clock[k], seen_from[steps] = k;
          ++steps;
          level = value;
        }
      }
      dac[k] = level, seen_by[k] = steps, filled = k + 1;
      if ((fetches >> bit) & 1) {
        if (i < stretch.end - 1) i += 1;
        else if (sample.loop_kind == 1) i = sample.loop_start;
        else if (sample.loop_kind == 2) i = i > 0 ? i - 1 : 0;
        const float value = static_cast<float>(data[std::min(i, stretch.last)]) * scale;
        if (value != level) {
          // ((2^32 - fraction) x period) >> 32 cycles into the frame
          const auto into = static_cast<int32_t>((((uint64_t{1} << 32) - static_cast<uint32_t>(at)) * period) >> 32);
          times[steps] = clock[k] + into, deltas[steps] = value - level, seen_from[steps] = k + 1;
          // A fetch at the very start of the frame has the age 0 in the frame it was made in, which does not
          // hear it: its weights are the second copy's.
          weights[steps] = static_cast<int32_t>(into == 0 ? kLongTaps + kFuture : kFuture) - times[steps];
          ++steps;
          level = value;
        }
      }
    }
  }
  fill_to(frames);
  std::fill_n(dac + frames, kGroup, 0.0f);  // pass 2 reads whole groups
  const PaulaRunFault fault = planted_fault.load(std::memory_order_relaxed);
  const int32_t end_clock = clock[frames];
  fixed.fraction = (fixed.fraction + frames * fixed.ratio) & ((uint64_t{1} << fixed.shift) - 1);
  if (fault == PaulaRunFault::ClockFractionNudged) fixed.fraction ^= 1;
  run.frames = frames;
  run.steps = steps;
  // Frames after the last, which pass 2 works out with the others in a group and nothing reads, at the end
  // clock: their steps' ages stay within the long table.
  std::fill_n(clock + frames, kGroup, end_clock);
  // The ring as the frames leave it: the steps made in the last 2,047 cycles. Its write position moves one
  // slot per step made.
  const uint64_t made = steps - p.step_count;
  const uint64_t write = (p.step_start + p.step_count + made) % kPaulaRingSize;
  const int32_t too_old = end_clock - kWindow + (fault == PaulaRunFault::OldestStepDroppedEarly);
  uint32_t first = 0;
  while (first < steps && times[first] < too_old) ++first;
  p.step_count = steps - first;
  p.step_start = (write + kPaulaRingSize - p.step_count) % kPaulaRingSize;
  for (uint32_t e = first; e < steps; ++e)
    p.steps[(p.step_start + e - first) % kPaulaRingSize] = {base + static_cast<uint32_t>(times[e]), deltas[e]};
  p.clock = base + static_cast<uint32_t>(end_clock);
  p.level = level;
  return !ran_out;
}

const LongBlepTable& long_blep_table() {
  static LongBlepTable table;
  static std::once_flag built;
  std::call_once(built, [] {
    table.fill(0.0f);
    std::copy(blep_table().begin(), blep_table().end(), table.begin() + kFuture);
    std::copy(blep_table().begin() + 1, blep_table().end(), table.begin() + kLongTaps + kFuture + 1);
  });
  return table;
}

// The steps that reach a group of frames, oldest first: from the oldest one not yet 2,047 cycles old at the
// group's first frame (or a few older, which weigh 0) to the newest one seen by its last. Each end is found
// from the count of steps each frame sees: a step seen from frame s was made at or before frame s's clock
// and at or after frame s - 1's, so the steps seen by the frame old_frames before the first are all 2,047
// cycles old there. So no step reaching a group is older at its last frame than (old_frames + 7) frames of
// the longest length and 2,047 cycles (a step in the ring at the run's start is at most 2,047 cycles old
// then), and none is more than 7 frames of the longest length to come at its first; the long table covers
// both (see run_fits). A step to come weighs 0, as it should, and so does a fetch at the very start of a
// frame, seen from the next, in the frame it was made in, where its age is 0: it reads the second copy.
struct Reaching {
  uint32_t oldest = 0, newest = 0;
  Reaching(const Run& run, uint32_t first, uint32_t count) {
    const uint32_t last = std::min(first + count, run.frames) - 1;
    newest = run.seen_by[last];
    oldest = std::min(first >= run.old_frames ? run.seen_by[first - run.old_frames] : 0, newest);
  }
};

// Pass 2: every frame's DAC value, eight frames at a time in two vectors of four (the table read one weight
// at a time: a step's weights are the long table from its age at the group's first frame on, at each
// frame's distance in cycles from the first).
void dac_values(Run& run, const LongBlepTable& table) {
  const bool late = planted_fault.load(std::memory_order_relaxed) == PaulaRunFault::StepHeardAFrameLate;
  for (uint32_t f = 0; f < run.frames; f += kGroup) {
    const Reaching reaching(run, f, kGroup);
    const int32_t* c = run.clock + f;
    const uint32_t c1 = c[1] - c[0], c2 = c[2] - c[0], c3 = c[3] - c[0], c4 = c[4] - c[0], c5 = c[5] - c[0],
                   c6 = c[6] - c[0], c7 = c[7] - c[0];
#if defined(__SSE2__)
    __m128 low = _mm_load_ps(run.dac + f), high = _mm_load_ps(run.dac + f + 4);
    const auto take = [&](uint32_t e, const float (&w)[kGroup]) {
      const __m128 delta = _mm_set1_ps(run.delta[e]);
      low = _mm_sub_ps(low, _mm_mul_ps(delta, _mm_setr_ps(w[0], w[1], w[2], w[3])));
      high = _mm_sub_ps(high, _mm_mul_ps(delta, _mm_setr_ps(w[4], w[5], w[6], w[7])));
    };
#else
    float* d = run.dac + f;
    const auto take = [&](uint32_t e, const float (&w)[kGroup]) {
      for (uint32_t k = 0; k < kGroup; ++k) d[k] -= run.delta[e] * w[k];
    };
#endif
    if (late) [[unlikely]] {
      // The fault planted: every step heard from the frame after the first that should hear it.
      for (uint32_t e = reaching.oldest; e < reaching.newest; ++e) {
        const auto weight = [&](uint32_t k) {
          return table[f + k <= run.seen_from[e] ? 0 : run.weights[e] + c[k]];
        };
        take(e, {weight(0), weight(1), weight(2), weight(3), weight(4), weight(5), weight(6), weight(7)});
      }
    } else {
      for (uint32_t e = reaching.oldest; e < reaching.newest; ++e) {
        const float* w = table.data() + (run.weights[e] + c[0]);
        take(e, {w[0], w[c1], w[c2], w[c3], w[c4], w[c5], w[c6], w[c7]});
      }
    }
#if defined(__SSE2__)
    _mm_store_ps(run.dac + f, low), _mm_store_ps(run.dac + f + 4, high);
#endif
  }
}

// One voice's DAC values for up to `want` frames into run.dac: a run where one follows the frame-by-frame
// way exactly, else frame by frame. Returns the frames done; fewer when the sample ran out (`ran_out`).
uint32_t voice_dac(const PaulaVoice& voice, uint32_t want, Run& run, Fetches& plan, bool& ran_out) {
  ChannelState& ch = *voice.channel;
  PaulaChannel& p = *voice.paula;
  const Sample& sample = *voice.sample;
  const BlepTable& table = blep_table();
  const uint32_t playable = sample.playable_frames();
  FixedClock fixed;
  if (!run_fits(ch, p, sample, playable, fixed)) {
    uint32_t f = 0;
    while (f < want && dac_frame(ch, p, sample, table, playable, run.dac[f])) ++f;
    ran_out = f < want;
    return f;
  }
  const uint32_t shortest = static_cast<uint32_t>(fixed.ratio >> fixed.shift);
  run.old_frames = (kWindow + shortest - 1) / shortest;
  ran_out = sample.data16 ? !make_steps(ch, p, fixed, sample, sample.data16->data(), 1.0f / 32768.0f, playable,
                                        want, run, plan)
                          : !make_steps(ch, p, fixed, sample, sample.data8.data(), 1.0f / 128.0f, playable, want,
                                        run, plan);
  dac_values(run, long_blep_table());
  p.clock_fraction = std::ldexp(static_cast<double>(fixed.fraction), -fixed.shift);
  return run.frames;
}

// Up to four voices whose filters run side by side, one lane each, for a whole call.
constexpr uint32_t kLanes = 4;

struct Lanes {
  uint32_t count = 0;
  bool led = false;
  PaulaVoice voices[kLanes];
  bool live[kLanes] = {};      // the voice's sample has not run out in this call
  bool filtered[kLanes] = {};  // the lane has filtered a frame in this call
  uint32_t heard[kLanes];      // the lanes heard, in order
  uint32_t heard_count = 0;
  // Each lane's filter state and what stays fixed for the call; a lane without a live voice holds zeros.
  alignas(16) float rc[kLanes] = {}, x1[kLanes] = {}, x2[kLanes] = {}, y1[kLanes] = {}, y2[kLanes] = {};
  alignas(16) float coefficient[kLanes] = {}, b0[kLanes] = {}, b1[kLanes] = {}, b2[kLanes] = {}, a1[kLanes] = {},
                    a2[kLanes] = {}, volume[kLanes] = {}, left[kLanes] = {}, right[kLanes] = {};
  const float* dac[kLanes];
};

const float kSilence[kRunFrames] = {};

void load_lane(Lanes& lanes, uint32_t k) {
  const PaulaChannel& p = *lanes.voices[k].paula;
  const ChannelState& ch = *lanes.voices[k].channel;
  lanes.rc[k] = p.rc_state, lanes.x1[k] = p.x1, lanes.x2[k] = p.x2, lanes.y1[k] = p.y1, lanes.y2[k] = p.y2;
  lanes.coefficient[k] = p.rc_coefficient, lanes.b0[k] = p.b0, lanes.b1[k] = p.b1, lanes.b2[k] = p.b2;
  lanes.a1[k] = p.a1, lanes.a2[k] = p.a2;
  lanes.volume[k] = ch.output_volume, lanes.left[k] = ch.gain_left, lanes.right[k] = ch.gain_right;
}

// Into the voice's Paula channel. Without the LED filter the lanes carry no history: it is kept equal to
// the input, as frame by frame does.
void store_lane(Lanes& lanes, uint32_t k) {
  if (!lanes.filtered[k]) return;
  PaulaChannel& p = *lanes.voices[k].paula;
  p.rc_state = lanes.rc[k];
  if (lanes.led) p.x1 = lanes.x1[k], p.x2 = lanes.x2[k], p.y1 = lanes.y1[k], p.y2 = lanes.y2[k];
  else p.x1 = p.x2 = p.y1 = p.y2 = lanes.rc[k];
}

// The lanes heard: a voice at volume 0 adds nothing (y x 0 is a zero, and adding a zero to the output, never
// -0, changes nothing), so it is left out.
void find_heard(Lanes& lanes) {
  lanes.heard_count = 0;
  for (uint32_t k = 0; k < lanes.count; ++k) {
    const ChannelState& ch = *lanes.voices[k].channel;
    if (lanes.live[k] && ch.output_volume != 0.0f && (ch.gain_left != 0.0f || ch.gain_right != 0.0f))
      lanes.heard[lanes.heard_count++] = k;
  }
}

// A lane whose voice has run out: zeros, which stay zeros.
void silence_lane(Lanes& lanes, uint32_t k) {
  lanes.live[k] = false;
  lanes.dac[k] = kSilence;
  for (float* v : {lanes.rc, lanes.x1, lanes.x2, lanes.y1, lanes.y2, lanes.volume}) v[k] = 0.0f;
}

// The filters and the mix of every lane for frames [0, frames): each lane's mixed frames first, then the
// lanes heard added into out one after another (so every frame adds the voices in their order).
template <bool kLed>
void filter_lanes(Lanes& lanes, uint32_t frames, float* out) {
  alignas(16) float mixed[kLanes][2 * kRunFrames];
#if defined(__SSE2__)
  __m128 rc = _mm_load_ps(lanes.rc), x1 = _mm_load_ps(lanes.x1), x2 = _mm_load_ps(lanes.x2),
         y1 = _mm_load_ps(lanes.y1), y2 = _mm_load_ps(lanes.y2);
  const __m128 coefficient = _mm_load_ps(lanes.coefficient), b0 = _mm_load_ps(lanes.b0), b1 = _mm_load_ps(lanes.b1),
               b2 = _mm_load_ps(lanes.b2), a1 = _mm_load_ps(lanes.a1), a2 = _mm_load_ps(lanes.a2),
               volume = _mm_load_ps(lanes.volume), left = _mm_load_ps(lanes.left), right = _mm_load_ps(lanes.right);
  float *m0 = mixed[0], *m1 = mixed[1], *m2 = mixed[2], *m3 = mixed[3];
  const auto filter = [&](uint32_t f, __m128 d) {
    rc = _mm_add_ps(rc, _mm_mul_ps(_mm_sub_ps(d, rc), coefficient));
    __m128 y = rc;
    if constexpr (kLed) {
      y = _mm_sub_ps(_mm_sub_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(b0, rc), _mm_mul_ps(b1, x1)), _mm_mul_ps(b2, x2)),
                                _mm_mul_ps(a1, y1)),
                     _mm_mul_ps(a2, y2));
      x2 = x1;
      x1 = rc;
      y2 = y1;
      y1 = y;
    }
    const __m128 scaled = _mm_mul_ps(y, volume);
    const __m128 l = _mm_mul_ps(scaled, left), r = _mm_mul_ps(scaled, right);
    const __m128 low = _mm_unpacklo_ps(l, r), high = _mm_unpackhi_ps(l, r);
    _mm_storel_pi(reinterpret_cast<__m64*>(m0 + 2 * f), low);
    _mm_storeh_pi(reinterpret_cast<__m64*>(m1 + 2 * f), low);
    _mm_storel_pi(reinterpret_cast<__m64*>(m2 + 2 * f), high);
    _mm_storeh_pi(reinterpret_cast<__m64*>(m3 + 2 * f), high);
  };
  const float *d0 = lanes.dac[0], *d1 = lanes.dac[1], *d2 = lanes.dac[2], *d3 = lanes.dac[3];
  uint32_t f = 0;
  for (; f + 4 <= frames; f += 4) {
    // Four frames of the four lanes, turned into four frames of lanes.
    __m128 e0 = _mm_loadu_ps(d0 + f), e1 = _mm_loadu_ps(d1 + f), e2 = _mm_loadu_ps(d2 + f), e3 = _mm_loadu_ps(d3 + f);
    _MM_TRANSPOSE4_PS(e0, e1, e2, e3);
    filter(f, e0), filter(f + 1, e1), filter(f + 2, e2), filter(f + 3, e3);
  }
  for (; f < frames; ++f) filter(f, _mm_setr_ps(d0[f], d1[f], d2[f], d3[f]));
  _mm_store_ps(lanes.rc, rc);
  _mm_store_ps(lanes.x1, x1), _mm_store_ps(lanes.x2, x2), _mm_store_ps(lanes.y1, y1), _mm_store_ps(lanes.y2, y2);
  for (uint32_t h = 0; h < lanes.heard_count; ++h) {
    const float* m = mixed[lanes.heard[h]];
    uint32_t i = 0;
    for (; i + 4 <= 2 * frames; i += 4) _mm_storeu_ps(out + i, _mm_add_ps(_mm_loadu_ps(out + i), _mm_loadu_ps(m + i)));
    for (; i < 2 * frames; ++i) out[i] += m[i];
  }
#else
  for (uint32_t f = 0; f < frames; ++f) {
    for (uint32_t k = 0; k < kLanes; ++k) {
      lanes.rc[k] += (lanes.dac[k][f] - lanes.rc[k]) * lanes.coefficient[k];
      float y = lanes.rc[k];
      if constexpr (kLed) {
        y = lanes.b0[k] * y + lanes.b1[k] * lanes.x1[k] + lanes.b2[k] * lanes.x2[k] - lanes.a1[k] * lanes.y1[k] -
            lanes.a2[k] * lanes.y2[k];
        lanes.x2[k] = lanes.x1[k], lanes.x1[k] = lanes.rc[k], lanes.y2[k] = lanes.y1[k], lanes.y1[k] = y;
      }
      mixed[k][2 * f] = y * lanes.volume[k] * lanes.left[k];
      mixed[k][2 * f + 1] = y * lanes.volume[k] * lanes.right[k];
    }
  }
  for (uint32_t h = 0; h < lanes.heard_count; ++h)
    for (uint32_t i = 0; i < 2 * frames; ++i) out[i] += mixed[lanes.heard[h]][i];
#endif
}

// A whole call for the lanes' voices, a run of up to 128 frames at a time: each voice's DAC values, then
// the filters and the mix of all lanes side by side. Where a voice runs out before the others, the lanes go
// side by side up to there and each goes on alone, in order, so that every frame still adds the voices in
// their order.
void mix_lanes(Lanes& lanes, uint32_t frames, float* out) {
  // On the stack (about 60 KB): the audio thread's own, without the cost of reaching thread-local storage
  // from a shared library.
  Run runs[kLanes];
  Fetches plan;
  for (uint32_t k = 0; k < kLanes; ++k) {
    if (k < lanes.count) {
      lanes.live[k] = true;
      load_lane(lanes, k);
    } else {
      silence_lane(lanes, k);
    }
  }
  find_heard(lanes);
  for (uint32_t done = 0; done < frames;) {
    const uint32_t want = std::min(frames - done, kRunFrames);
    uint32_t made[kLanes] = {}, together = want;
    for (uint32_t k = 0; k < lanes.count; ++k) {
      if (!lanes.live[k]) continue;
      bool ran_out = false;
      made[k] = voice_dac(lanes.voices[k], want, runs[k], plan, ran_out);
      lanes.dac[k] = runs[k].dac;
      together = std::min(together, made[k]);
    }
    float* block = out + 2 * size_t{done};
    if (lanes.led) filter_lanes<true>(lanes, together, block);
    else filter_lanes<false>(lanes, together, block);
    for (uint32_t k = 0; k < lanes.count; ++k) lanes.filtered[k] = lanes.filtered[k] || (lanes.live[k] && together > 0);
    if (together < want) {
      for (uint32_t k = 0; k < lanes.count; ++k) {
        if (!lanes.live[k]) continue;
        store_lane(lanes, k);
        PaulaChannel& p = *lanes.voices[k].paula;
        const ChannelState& ch = *lanes.voices[k].channel;
        for (uint32_t f = together; f < made[k]; ++f) {
          const float y = filter_frame(p, lanes.led, runs[k].dac[f]);
          block[2 * f] += y * ch.output_volume * ch.gain_left;
          block[2 * f + 1] += y * ch.output_volume * ch.gain_right;
        }
        lanes.filtered[k] = lanes.filtered[k] || made[k] > 0;
        if (made[k] < want) silence_lane(lanes, k);
        else load_lane(lanes, k);
      }
      find_heard(lanes);
    }
    done += want;
  }
  for (uint32_t k = 0; k < lanes.count; ++k)
    if (lanes.live[k]) store_lane(lanes, k);
}

}  // namespace

bool paula_frame(ChannelState& ch, PaulaChannel& p, const Sample& sample, bool led_filter, float* out) {
  return frame(ch, p, sample, blep_table(), sample.playable_frames(), led_filter, out);
}

uint32_t paula_frames(ChannelState& ch, PaulaChannel& p, const Sample& sample, bool led_filter, float* out,
                      uint32_t frames) {
  const BlepTable& table = blep_table();
  const uint32_t playable = sample.playable_frames();
  uint32_t f = 0;
  while (f < frames && frame(ch, p, sample, table, playable, led_filter, out + 2 * size_t{f})) ++f;
  return f;
}

PaulaRunFault plant_paula_run_fault(PaulaRunFault fault) { return planted_fault.exchange(fault); }

void paula_voices_at_once(std::span<const PaulaVoice> voices, bool led_filter, float* out, uint32_t frames) {
  for (size_t v = 0; v < voices.size();) {
    Lanes lanes;
    lanes.led = led_filter && voices[v].paula->led_allowed;
    while (lanes.count < kLanes && v < voices.size() && (led_filter && voices[v].paula->led_allowed) == lanes.led)
      lanes.voices[lanes.count++] = voices[v++];
    mix_lanes(lanes, frames, out);
  }
}

}  // namespace trevmor
