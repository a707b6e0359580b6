// Instrument synthesis. Everything is computed in double and rounded once, so the same score always gives
// the same bytes.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "songcomposer/composer.h"

namespace songcomposer {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kPaulaClock = 3546895.0;
// Drums are rendered at the rate their fixed period plays at, so sample i lies i / kDrumRate
// seconds in; a 0.30 s kick takes 0.30 × kDrumRate samples.
const double kDrumRate = kPaulaClock / kDrumPeriod;

// A missing key gives the fallback; a value strtod cannot parse gives 0.
double param(const Instrument& in, const char* key, double fallback) {
  const auto it = in.params.find(key);
  return it == in.params.end() ? fallback : std::strtod(it->second.c_str(), nullptr);
}

std::string text_param(const Instrument& in, const char* key, const char* fallback) {
  const auto it = in.params.find(key);
  return it == in.params.end() ? fallback : it->second;
}

// Clamping first keeps the result within ±127, so -128 never appears; 0.75 gives 95.25, which
// rounds to 95.
int8_t to_s8(double v) { return static_cast<int8_t>(std::lround(std::clamp(v, -1.0, 1.0) * 127.0)); }

// Deterministic white noise in [-1, 1].
struct Noise {
  // Each Noise starts from the same seed, so every drum of a kind gets identical samples.
  uint32_t state = 0x12345678u;
  double next() {
    state = state * 1664525u + 1013904223u;
    // The top 24 bits span 0 to 16777215, and dividing by half that range maps them onto [-1, 1].
    return static_cast<double>(state >> 8) / 8388607.5 - 1.0;
  }
};

// Any shape that is not saw, tri or sine is a pulse, high while the wrapped phase is below duty.
double wave(const std::string& shape, double phase, double duty) {
  phase -= std::floor(phase);
  if (shape == "saw") return 1.0 - 2.0 * phase;
  if (shape == "tri") return phase < 0.5 ? 4.0 * phase - 1.0 : 3.0 - 4.0 * phase;
  if (shape == "sine") return std::sin(2.0 * kPi * phase);
  return phase < duty ? 1.0 : -1.0;  // pulse
}

// Lays down `cycles` periods of `cycle` samples each; pwm sweeps the duty through one sine over
// them, and a pluck scales each period by a falling exponential.
modwriter::Sample tonal(const Instrument& in) {
  modwriter::Sample s;
  const int cycle = static_cast<int>(param(in, "cycle", 32));
  const double amp = param(in, "amp", 0.75);
  const double duty = param(in, "duty", 0.5);
  const double pwm = param(in, "pwm", 0.0);
  const bool pluck = in.kind == "pluck";
  const std::string shape = pluck ? text_param(in, "wave", "saw") : in.kind;
  // With pwm, 16 periods give the duty sweep room; otherwise one period looped is enough.
  const int cycles = static_cast<int>(param(in, "cycles", pluck ? 48 : (pwm > 0 ? 16 : 1)));
  for (int k = 0; k < cycles; ++k) {
    const double d = duty + pwm * std::sin(2.0 * kPi * k / cycles);
    // For 48 plucked periods the last (k = 47) is scaled by exp(-4.41), about 0.012.
    const double env = pluck ? std::exp(-4.5 * k / cycles) : 1.0;
    for (int j = 0; j < cycle; ++j) {
      const double phase = static_cast<double>(j) / cycle;
      s.data.push_back(to_s8(amp * env * wave(shape, phase, d)));
    }
  }
  // The loop spans whole periods, so a sustained note keeps its pitch; plucks get no loop and die
  // away.
  if (!pluck) {
    s.loop_start = 0;
    s.loop_length = static_cast<uint32_t>(s.data.size());
  }
  return s;
}

modwriter::Sample drum(const Instrument& in) {
  modwriter::Sample s;
  const double amp = param(in, "amp", 0.95);
  const double tone = param(in, "tone", 1.0);  // scales the pitch of pitched drums
  Noise noise;
  double phase = 0.0, last = 0.0;
  struct Shape {
    double length, decay;
  };
  const std::string& k = in.kind;
  // Length is the sample's duration in seconds, and decay is the envelope's time constant.
  const Shape shape = k == "kick"    ? Shape{0.30, 0.11}
                      : k == "snare" ? Shape{0.25, 0.07}
                      : k == "hat"   ? Shape{0.06, 0.014}
                      : k == "openhat" ? Shape{0.30, 0.10}
                      : k == "crash" ? Shape{1.20, 0.45}
                                     : Shape{0.35, 0.14};  // tom
  const int n = static_cast<int>(shape.length * kDrumRate);
  for (int i = 0; i < n; ++i) {
    const double t = i / kDrumRate;
    const double env = std::exp(-t / shape.decay);
    double v = 0.0;
    if (k == "kick" || k == "tom") {
      // At tone 1 the kick sweeps from 168 Hz down toward 48 Hz within tens of milliseconds, and
      // the tom from 185 Hz toward 95 Hz.
      const double f = k == "kick" ? (48.0 + 120.0 * std::exp(-t / 0.025)) * tone
                                   : (95.0 + 90.0 * std::exp(-t / 0.04)) * tone;
      phase += f / kDrumRate;
      v = std::sin(2.0 * kPi * phase) * env;
      // The kick's first 40 samples get a noise click that fades linearly to nothing.
      if (k == "kick" && i < 40) v += 0.4 * noise.next() * (1.0 - i / 40.0);
    } else if (k == "snare") {
      phase += 185.0 * tone / kDrumRate;
      v = 0.75 * noise.next() * env + 0.45 * std::sin(2.0 * kPi * phase) * std::exp(-t / 0.045);
    } else {
      // Hats and cymbals: differenced noise keeps only the hiss.
      const double x = noise.next();
      v = 0.7 * (x - last) * env;
      last = x;
    }
    s.data.push_back(to_s8(amp * v));
  }
  return s;
}

}  // namespace

// A 32-sample cycle plays MIDI 60; each doubling of cycle drops an octave, so 64 gives 48 and 16
// gives 72.
int base_note(const Instrument& in) {
  const int cycle = static_cast<int>(param(in, "cycle", 32));
  int note = 60;
  for (int c = 32; c < cycle; c *= 2) note -= 12;
  for (int c = 32; c > cycle; c /= 2) note += 12;
  return note;
}

uint16_t period_for(const Instrument& in, int midi_note) {
  static constexpr uint16_t kPeriods[36] = {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
                                            428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
                                            214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};
  // The table holds three octaves with the instrument's base note at index 12; for base 60, note
  // 60 gives 428, 83 gives 113, and 47 falls outside and gives 0.
  const int index = midi_note - base_note(in) + 12;
  return index >= 0 && index < 36 ? kPeriods[index] : 0;
}

modwriter::Sample synthesise(const Instrument& in) {
  const bool is_drum = in.kind == "kick" || in.kind == "snare" || in.kind == "hat" || in.kind == "openhat" ||
                       in.kind == "crash" || in.kind == "tom";
  // Only the six drum kinds go to drum(); every other kind is treated as a tonal wave.
  modwriter::Sample s = is_drum ? drum(in) : tonal(in);
  s.name = in.name;
  // Volume defaults to 48 and is clamped into the 0 to 64 range.
  s.volume = static_cast<uint8_t>(std::clamp(param(in, "vol", 48), 0.0, 64.0));
  return s;
}

}  // namespace songcomposer
