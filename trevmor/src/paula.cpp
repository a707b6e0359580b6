#include "trevmor/paula.h"

#include <algorithm>
#include <cmath>
#include <mutex>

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

}  // namespace trevmor
