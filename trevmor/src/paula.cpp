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

// One frame, with what stays fixed for a whole call (the step table and the sample's playable frames)
// found once by the caller.
inline bool frame(ChannelState& ch, PaulaChannel& p, const Sample& sample, const BlepTable& table, uint32_t playable,
                  bool led_filter, float* out) {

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

  p.rc_state += (d - p.rc_state) * p.rc_coefficient;
  const float x = p.rc_state;
  float y;
  if (led_filter && p.led_allowed) {
    y = p.b0 * x + p.b1 * p.x1 + p.b2 * p.x2 - p.a1 * p.y1 - p.a2 * p.y2;
    p.x2 = p.x1;
    p.x1 = x;
    p.y2 = p.y1;
    p.y1 = y;
  } else {
    // Kept equal to the input so that switching the filter on starts without a jump.
    y = x;
    p.x1 = p.x2 = p.y1 = p.y2 = x;
  }
  out[0] += y * ch.output_volume * ch.gain_left;
  out[1] += y * ch.output_volume * ch.gain_right;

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

}  // namespace

// --- The same model a run of frames at a time ------------------------------------------------------------
//
// What a frame hears depends on the steps of the last 2,047 cycles, and which steps those are depends only
// on the sample, the position and the clock, never on what the frames put out. So a run of up to 128
// frames is done in three passes, each with exactly the arithmetic of the frame-by-frame model, in the
// same order for every frame:
//  1. the steps. First, for each stretch of frames up to a pass end, what each frame fetches and when (no
//     frame depends on another there, so eight go at once where the processor has AVX2); then the level
//     changes, frame after frame, as a list of steps, each with the first frame it shapes;
//  2. the DAC: each step, oldest first, taken off the level of every frame of the run it still shapes (so
//     every frame takes its steps off oldest first, as from the ring), four or eight frames at once;
//  3. the filters and the mix, frame after frame. Each frame's filters wait on the frame before; they go
//     along with the next run's pass 1, whose work waits on nothing of theirs.
// A run is taken only where a frame fetches once at most (the period is longer than any frame): then so
// few steps fall within 2,047 cycles that the newest 128 always hold them all, and the ring is the list of
// the steps made in the last 2,047 cycles. A step 2,047 cycles old or more weighs table[2,047], which is 0:
// the DAC value is never -0 (a level is never -0, and x - x is +0), so taking a zero off it changes
// nothing, and a step can be taken off a whole group of frames, whichever of them it still reaches.
//
// The clock: cycles per frame plus the carried fraction, in 64-bit floats, is exact when the ratio is at
// least 1 and the ratio plus a fraction below 1 stays in the ratio's binade; the fraction is then a whole
// number of the ratio's last bits, and integers follow the clock exactly.

namespace {

std::atomic<PaulaRunFault> planted_fault{PaulaRunFault::None};

constexpr uint32_t kRunFrames = 128;
constexpr uint32_t kReachLimit = 64;  // the most frames a step may reach for a run to be taken
constexpr uint32_t kRunSteps = kPaulaRingSize + 2 * kRunFrames;
constexpr uint32_t kNoIndex = UINT32_MAX;  // a level read from no frame of this sample
constexpr int32_t kFarFuture = int32_t{1} << 30;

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

struct Run {
  uint32_t frames = 0;
  uint32_t reach = 0;                        // the most frames a step can shape
  uint64_t per_cycle = 0;                    // 2^32 / the cycles of the shortest frame, rounded up
  int32_t clock[kRunFrames + kReachLimit];   // each frame's clock at its output, from the base
  float dac[kRunFrames + kReachLimit];
  uint32_t steps = 0;
  int32_t time[kRunSteps];                   // from the base
  float delta[kRunSteps];
  uint32_t seen_from[kRunSteps];             // the first frame whose output the step shapes
};

// What a stretch of frames without a pass end fetches, worked out for all its frames at once (no frame
// depends on another here, so the loop runs eight frames at a time where the processor has AVX2): each
// frame's clock, the frame its position is on, the frame a fetch in it reads and when, and whether it
// fetches at all.
struct Stretch {
  int64_t position;        // at the stretch's first frame, at least 0
  int64_t step;            // at least 0
  uint64_t clock_units;    // the first frame's clock in the clock's units, from the run's start clock
  uint64_t ratio;          // cycles per frame in those units
  int shift;
  int32_t start_clock;
  uint32_t period;
  uint32_t end, last, loop_start;
  uint8_t loop_kind;
};

struct Fetches {
  int32_t* clock;                    // the run's
  uint32_t index[kRunFrames];        // the frame read at the frame's start
  uint32_t next_index[kRunFrames];   // the frame a fetch reads
  int32_t fetch_time[kRunFrames];
  uint32_t fetches[kRunFrames];      // 1 when the frame fetches
};

#define TREVMOR_STRETCH_BODY                                                                                \
  const uint32_t forward = s.loop_kind == 1 ? ~0u : 0u, ping_pong = s.loop_kind == 2 ? ~0u : 0u;            \
  int32_t* __restrict clocks = out.clock + at;                                                              \
  uint32_t* __restrict indices = out.index + at;                                                            \
  uint32_t* __restrict next_indices = out.next_index + at;                                                  \
  int32_t* __restrict fetch_times = out.fetch_time + at;                                                    \
  uint32_t* __restrict fetches = out.fetches + at;                                                          \
  uint64_t position = static_cast<uint64_t>(s.position), units = s.clock_units;                            \
  for (uint32_t k = 0; k < count; ++k, position += static_cast<uint64_t>(s.step), units += s.ratio) {       \
    const uint32_t i = static_cast<uint32_t>(position >> 32);                                               \
    const uint32_t fraction = static_cast<uint32_t>(position);                                              \
    const int32_t clock = s.start_clock + static_cast<int32_t>(units >> s.shift);                           \
    const int32_t next_clock = s.start_clock + static_cast<int32_t>((units + s.ratio) >> s.shift);          \
    /* cycles to the next frame of the sample: ((2^32 - fraction) x period) >> 32 */                        \
    const uint32_t to_fetch =                                                                               \
        s.period - static_cast<uint32_t>((uint64_t{fraction} * s.period + 0xFFFFFFFFu) >> 32);              \
    /* the frame after the end: the loop's start, the frame before (ping-pong) or the same (no loop) */    \
    const uint32_t back = i - (i > 0);                                                                      \
    const uint32_t wrap = (s.loop_start & forward) | (back & ping_pong) | (i & ~(forward | ping_pong));     \
    const uint32_t j = i < s.end - 1 ? i + 1 : wrap;                                                        \
    clocks[k] = clock;                                                                                      \
    indices[k] = std::min(i, s.last);                                                                       \
    next_indices[k] = std::min(j, s.last);                                                                  \
    fetch_times[k] = clock + static_cast<int32_t>(to_fetch);                                                \
    fetches[k] = static_cast<int32_t>(to_fetch) <= next_clock - clock;                                      \
  }

void plan_stretch(const Stretch s, uint32_t at, uint32_t count, Fetches& out) { TREVMOR_STRETCH_BODY }
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
[[gnu::target("avx2")]] void plan_stretch_avx2(const Stretch s, uint32_t at, uint32_t count, Fetches& out) {
  TREVMOR_STRETCH_BODY
}
#endif
#undef TREVMOR_STRETCH_BODY

// Pass 1 for up to `want` frames, from the ring as it stands; the channel, the clock, the level and the
// ring move as the frames do. Stops early when the sample runs out (`ran_out`). `Data` is int8_t or int16_t,
// read times `scale`. Pass 3 of the run before goes along, a frame each frame (`earlier`).
template <typename Data, typename Filters>
void make_steps(ChannelState& ch, PaulaChannel& p, FixedClock& fixed, const Sample& sample, const Data* data,
                float scale, uint32_t playable, uint32_t want, bool avx2, Run& run, Fetches& plan, bool& ran_out,
                Filters& earlier_filters) {
  // A copy of its own, which the stores below cannot touch, so that the filters' values stay in registers.
  Filters earlier = earlier_filters;
  const uint64_t base = p.clock >= kStepWindow ? p.clock - kStepWindow : 0;
  int32_t* __restrict times = run.time;
  float* __restrict deltas = run.delta;
  uint32_t* __restrict seen_from = run.seen_from;
  uint32_t steps = 0;
  for (uint64_t e = 0; e < p.step_count; ++e, ++steps) {
    const PaulaStep& s = p.steps[(p.step_start + e) % kPaulaRingSize];
    times[steps] = static_cast<int32_t>(s.time - base);
    deltas[steps] = s.delta;
    seen_from[steps] = 0;
  }
  Stretch stretch{};
  stretch.step = ch.step;
  stretch.ratio = fixed.ratio;
  stretch.shift = fixed.shift;
  stretch.start_clock = static_cast<int32_t>(p.clock - base);
  stretch.period = std::max<uint32_t>(ch.output_period, 1);
  stretch.loop_kind = sample.loop_kind;
  stretch.loop_start = sample.loop_start;
  const uint64_t start_fraction = fixed.fraction;
  float level = p.level;
  int64_t position = ch.position;
  plan.clock = run.clock;
  const PaulaRunFault fault = planted_fault.load(std::memory_order_relaxed);
  uint32_t f = 0;
  while (f < want) {
    if (position >= frames_fp(ch.sample_end)) {
      ch.position = position;
      const bool sounding = mod_pass_end(ch, sample, playable);
      position = ch.position;
      if (!sounding || std::min(playable, ch.sample_end) == 0) {
        ran_out = true;
        break;
      }
    }
    // The frames up to the next pass end (the step is at least 1/2^32: the caller checked).
    const uint64_t to_end = static_cast<uint64_t>(frames_fp(ch.sample_end) - position);
    const uint64_t frames_to_end = (to_end + static_cast<uint64_t>(stretch.step) - 1) / static_cast<uint64_t>(stretch.step);
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(want - f, frames_to_end));
    stretch.position = position;
    stretch.clock_units = start_fraction + f * fixed.ratio;
    stretch.end = ch.sample_end;
    stretch.last = std::min(playable, ch.sample_end) - 1;
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
    if (avx2) plan_stretch_avx2(stretch, f, count, plan);
    else plan_stretch(stretch, f, count, plan);
#else
    plan_stretch(stretch, f, count, plan);
#endif
    // The steps, frame after frame: a step is written in any case and kept when the level changes; whether
    // it does follows no pattern a processor could learn, so it is not a branch.
    // A frame whose position is on the sample frame the level was read from sets no level: the frame's
    // value is the level already. That is most frames, so this branch is learnt.
    uint32_t level_index = kNoIndex;
    for (const uint32_t stop = f + count; f < stop; ++f) {
      if (plan.index[f] != level_index) {
        const float value = static_cast<float>(data[plan.index[f]]) * scale;
        times[steps] = run.clock[f];
        deltas[steps] = value - level;
        seen_from[steps] = f;
        steps += value != level;
        level = value;
        level_index = plan.index[f];
      }
      run.dac[f] = level;  // the DAC value starts from the level
      const float fetched = static_cast<float>(data[plan.next_index[f]]) * scale;
      const uint32_t fetches = plan.fetches[f];
      times[steps] = plan.fetch_time[f];
      deltas[steps] = fetched - level;
      seen_from[steps] = f + 1;
      steps += fetches & (fetched != level);
      const uint32_t keep = fetches - 1;  // all ones when the frame does not fetch
      level = std::bit_cast<float>((std::bit_cast<uint32_t>(fetched) & ~keep) | (std::bit_cast<uint32_t>(level) & keep));
      level_index = (plan.next_index[f] & ~keep) | (level_index & keep);
      earlier.next_frame();
    }
    position += static_cast<int64_t>(count) * stretch.step;
  }
  if (!ran_out) ch.position = position;
  earlier_filters = earlier;
  const int32_t clock = stretch.start_clock + static_cast<int32_t>((start_fraction + f * fixed.ratio) >> fixed.shift);
  fixed.fraction = (start_fraction + f * fixed.ratio) & ((uint64_t{1} << fixed.shift) - 1);
  if (fault == PaulaRunFault::ClockFractionNudged) fixed.fraction ^= 1;
  run.frames = f;
  run.steps = steps;
  // Frames after the last are beyond every step's reach.
  std::fill_n(run.clock + f, kReachLimit, kFarFuture);
  // The ring as the frames leave it: the steps made in the last 2,047 cycles. Its write position moves one
  // slot per step made.
  const uint64_t made = steps - p.step_count;
  const uint64_t write = (p.step_start + p.step_count + made) % kPaulaRingSize;
  const int32_t too_old = clock - static_cast<int32_t>(kStepWindow) + (fault == PaulaRunFault::OldestStepDroppedEarly);
  uint32_t first = 0;
  while (first < steps && times[first] < too_old) ++first;
  p.step_count = steps - first;
  p.step_start = (write + kPaulaRingSize - p.step_count) % kPaulaRingSize;
  for (uint32_t e = first; e < steps; ++e)
    p.steps[(p.step_start + e - first) % kPaulaRingSize] = {base + static_cast<uint32_t>(times[e]), deltas[e]};
  p.clock = base + static_cast<uint32_t>(clock);
  p.level = level;
}

// Each step of the run, oldest first, with the first frame it shapes and how many frames from there on,
// in this run, it may still weigh on, or a few more: a frame lasts at least `shortest` cycles (divided by
// through its reciprocal, rounded up), and a step reaches `reach` frames at most. Later frames are the next
// run's, which takes the step from the ring.
template <typename Shape>
[[gnu::always_inline]] inline void for_each_step(const Run& run, Shape&& shape) {
  const uint32_t late = planted_fault.load(std::memory_order_relaxed) == PaulaRunFault::StepHeardAFrameLate;
  for (uint32_t e = 0; e < run.steps; ++e) {
    const uint32_t from = run.seen_from[e] + late;
    if (from >= run.frames) break;
    const int32_t age = run.clock[from] - run.time[e];
    const uint32_t heard =
        age >= static_cast<int32_t>(kStepWindow)
            ? 1
            : static_cast<uint32_t>((uint64_t{kStepWindow - 1 - static_cast<uint32_t>(age)} * run.per_cycle) >> 32) + 1;
    shape(from, std::min({heard, run.reach, run.frames - from}), run.time[e], run.delta[e]);
  }
}

// Pass 2: every frame's DAC value, four frames at a time (the table read one weight at a time).
void dac_values(Run& run, const BlepTable& table) {
#if defined(__SSE2__)
  const __m128i window = _mm_set1_epi32(static_cast<int32_t>(kStepWindow));
  alignas(16) int32_t ages[4];
  for_each_step(run, [&](uint32_t from, uint32_t frames, int32_t step_time, float step_delta) {
    const __m128i time = _mm_set1_epi32(step_time);
    const __m128 delta = _mm_set1_ps(step_delta);
    for (uint32_t k = 0; k < frames; k += 4) {
      float* dac = run.dac + from + k;
      __m128i age = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(run.clock + from + k)), time);
      const __m128i beyond = _mm_cmpgt_epi32(age, window);
      age = _mm_or_si128(_mm_andnot_si128(beyond, age), _mm_and_si128(beyond, window));
      _mm_store_si128(reinterpret_cast<__m128i*>(ages), age);
      const __m128 weight = _mm_setr_ps(table[ages[0]], table[ages[1]], table[ages[2]], table[ages[3]]);
      _mm_storeu_ps(dac, _mm_sub_ps(_mm_loadu_ps(dac), _mm_mul_ps(delta, weight)));
    }
  });
#else
  for_each_step(run, [&](uint32_t from, uint32_t frames, int32_t time, float delta) {
    for (uint32_t f = from; f < from + frames; ++f)
      run.dac[f] -= delta * table[std::min<uint32_t>(run.clock[f] - time, kStepWindow)];
  });
#endif
}

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
[[gnu::target("avx2")]] void dac_values_avx2(Run& run, const BlepTable& table) {
  const __m256i window = _mm256_set1_epi32(static_cast<int32_t>(kStepWindow));
  for_each_step(run, [&](uint32_t from, uint32_t frames, int32_t step_time, float step_delta)
                         __attribute__((target("avx2"))) {
    const __m256i time = _mm256_set1_epi32(step_time);
    const __m256 delta = _mm256_set1_ps(step_delta);
    for (uint32_t k = 0; k < frames; k += 8) {
      float* dac = run.dac + from + k;
      const __m256i age = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(run.clock + from + k)), time);
      const __m256 weight = _mm256_i32gather_ps(table.data(), _mm256_min_epu32(age, window), 4);
      _mm256_storeu_ps(dac, _mm256_sub_ps(_mm256_loadu_ps(dac), _mm256_mul_ps(delta, weight)));
    }
  });
}
#endif

// Pass 3: the filters and the mix, frame after frame. Each frame's filters wait on the frame before, so
// they go along with the next run's pass 1, whose work waits on nothing of theirs.
template <bool kLed, bool kSounding>
struct Filters {
  const float* dac = nullptr;  // the run's DAC values
  float* out = nullptr;
  uint32_t frames = 0, next = 0;
  float rc, x1, x2, y1, y2;
  float coefficient, b0, b1, b2, a1, a2, volume, left, right;

  Filters(const ChannelState& ch, const PaulaChannel& p)
      : rc(p.rc_state), x1(p.x1), x2(p.x2), y1(p.y1), y2(p.y2), coefficient(p.rc_coefficient), b0(p.b0),
        b1(p.b1), b2(p.b2), a1(p.a1), a2(p.a2), volume(ch.output_volume), left(ch.gain_left), right(ch.gain_right) {}

  void next_frame() {
    if (next == frames) return;
    rc += (dac[next] - rc) * coefficient;
    const float x = rc;
    float y = x;
    if constexpr (kLed) {
      y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
    }
    if constexpr (kSounding) {
      out[2 * next] += y * volume * left;
      out[2 * next + 1] += y * volume * right;
    }
    ++next;
  }
  void finish() {
    while (next < frames) next_frame();
  }
  // Kept equal to the input while the LED filter is off, so that switching it on starts without a jump.
  void store(PaulaChannel& p, bool filtered) {
    if (!kLed && filtered) x1 = x2 = y1 = y2 = rc;
    p.rc_state = rc;
    p.x1 = x1, p.x2 = x2, p.y1 = y1, p.y2 = y2;
  }
};

constexpr uint32_t kRunsInFlight = 2;

// Every run of a call: pass 1 of each run with pass 3 of the one before alongside, then its pass 2.
template <typename Data, bool kLed, bool kSounding>
uint32_t run_frames(ChannelState& ch, PaulaChannel& p, FixedClock& fixed, const Sample& sample, const Data* data,
                    float scale, uint32_t playable, uint32_t frames, bool avx2, float* out, Run (&runs)[kRunsInFlight],
                    Fetches& plan) {
  const BlepTable& table = blep_table();
  Filters<kLed, kSounding> filters(ch, p);
  uint32_t done = 0;
  bool ran_out = false;
  for (uint32_t r = 0; done < frames && !ran_out; ++r) {
    Run& run = runs[r % kRunsInFlight];
    make_steps(ch, p, fixed, sample, data, scale, playable, std::min(frames - done, kRunFrames), avx2, run, plan,
               ran_out, filters);
    filters.finish();
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
    if (avx2) dac_values_avx2(run, table);
    else dac_values(run, table);
#else
    dac_values(run, table);
#endif
    filters.dac = run.dac;
    filters.out = out + 2 * size_t{done};
    filters.frames = run.frames;
    filters.next = 0;
    done += run.frames;
  }
  filters.finish();
  filters.store(p, done > 0);
  return done;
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

uint32_t paula_frames_at_once(ChannelState& ch, PaulaChannel& p, const Sample& sample, bool led_filter, float* out,
                              uint32_t frames, bool avx2) {
  FixedClock fixed;
  const uint32_t playable = sample.playable_frames();
  if (playable == 0 || !fixed_clock(p, fixed)) return paula_frames(ch, p, sample, led_filter, out, frames);
  // Runs need a period longer than any frame, and few enough frames within a step's reach that the newest
  // 128 steps hold every step of 2,047 cycles: one fetch a period and one level set a frame at most.
  const uint64_t period = std::max<uint32_t>(ch.output_period, 1);
  const uint64_t shortest_frame = fixed.ratio >> fixed.shift;
  const uint64_t reach = kStepWindow / shortest_frame + 1;
  // The steps still in the ring count too (a shorter period before may have left many).
  if (period <= shortest_frame + 1 || period >= (uint64_t{1} << 24) || reach > kReachLimit - 8 ||
      p.step_count + kStepWindow / period + 1 + reach > kPaulaRingSize)
    return paula_frames(ch, p, sample, led_filter, out, frames);
  // A position that moves backwards, stands still or could leave 64 bits goes frame by frame too.
  if (ch.position < 0 || ch.step <= 0 ||
      ch.step > (std::numeric_limits<int64_t>::max() -
                 frames_fp(std::max<uint64_t>(ch.sample_end, uint64_t{sample.loop_start} + sample.loop_length))) /
                    (kRunFrames + 1))
    return paula_frames(ch, p, sample, led_filter, out, frames);
  const bool led = led_filter && p.led_allowed;
  const bool sounding = ch.output_volume != 0.0f && (ch.gain_left != 0.0f || ch.gain_right != 0.0f);
  static thread_local Run runs[kRunsInFlight];
  static thread_local Fetches plan;
  for (Run& run : runs) {
    run.reach = static_cast<uint32_t>(reach);
    run.per_cycle = ((uint64_t{1} << 32) + shortest_frame - 1) / shortest_frame;
  }
  const auto go = [&]<bool kLed, bool kSounding>() {
    if (sample.data16)
      return run_frames<int16_t, kLed, kSounding>(ch, p, fixed, sample, sample.data16->data(), 1.0f / 32768.0f,
                                                  playable, frames, avx2, out, runs, plan);
    return run_frames<int8_t, kLed, kSounding>(ch, p, fixed, sample, sample.data8.data(), 1.0f / 128.0f, playable,
                                               frames, avx2, out, runs, plan);
  };
  const uint32_t done = led ? (sounding ? go.template operator()<true, true>() : go.template operator()<true, false>())
                            : (sounding ? go.template operator()<false, true>() : go.template operator()<false, false>());
  p.clock_fraction = std::ldexp(static_cast<double>(fixed.fraction), -fixed.shift);
  return done;
}

}  // namespace trevmor
