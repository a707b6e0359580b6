// The spoken lines: rendered by the flite speech synthesiser (linked, so the build needs no other
// program and no network), then lifted in the consonants, given the pack's character, resampled to the
// pools' rate, trimmed of silence and normalised. flite is deterministic, and all our processing is
// plain double arithmetic.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "samplesynth/samplesynth.h"

extern "C" {
#include <flite/flite.h>
cst_voice* register_cmu_us_slt(const char* voxdir);
cst_voice* register_cmu_us_rms(const char* voxdir);
cst_voice* register_cmu_us_awb(const char* voxdir);
cst_voice* register_cmu_us_kal16(const char* voxdir);
}

namespace samplesynth {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A second-order filter section (the usual cookbook low- and high-pass).
struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  static Biquad make(bool high, double hz, double rate) {
    const double w = 2.0 * kPi * hz / rate, c = std::cos(w), alpha = std::sin(w) / (2.0 * 0.7071);
    const double a0 = 1.0 + alpha;
    Biquad f;
    f.b0 = (high ? (1.0 + c) / 2.0 : (1.0 - c) / 2.0) / a0;
    f.b1 = (high ? -(1.0 + c) : 1.0 - c) / a0;
    f.b2 = f.b0;
    f.a1 = -2.0 * c / a0;
    f.a2 = (1.0 - alpha) / a0;
    return f;
  }
  double next(double x) {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

cst_voice* speaker_voice(const std::string& name) {
  // flite's voices are registered once and kept for the run.
  static std::once_flag once;
  std::call_once(once, [] { flite_init(); });
  static cst_voice* slt = nullptr;
  static cst_voice* rms = nullptr;
  static cst_voice* awb = nullptr;
  static cst_voice* kal = nullptr;
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  if (name == "slt") return slt ? slt : (slt = register_cmu_us_slt(nullptr));
  if (name == "rms") return rms ? rms : (rms = register_cmu_us_rms(nullptr));
  if (name == "awb") return awb ? awb : (awb = register_cmu_us_awb(nullptr));
  if (name == "kal16") return kal ? kal : (kal = register_cmu_us_kal16(nullptr));
  return nullptr;
}

// Lifts everything above 2 kHz by 8 dB: the consonants that tell one word from another are much quieter
// than the vowels, and without the lift they sink into the 8-bit samples' noise.
void presence(std::vector<double>& x, double rate) {
  const double lift = std::pow(10.0, 8.0 / 20.0) - 1.0;
  Biquad high = Biquad::make(true, 2000.0, rate);
  for (double& s : x) s += lift * high.next(s);
}

// The character of BRANN: a voice through a helmet radio: the telephone band, driven a little and with a
// short metallic echo. The drive stays gentle, so the words keep their shape through it.
void helmet(std::vector<double>& x, double rate) {
  Biquad hp = Biquad::make(true, 250.0, rate), lp = Biquad::make(false, 3400.0, rate);
  const size_t echo = size_t(rate * 0.0023);
  std::vector<double> y(x.size(), 0.0);
  for (size_t i = 0; i < x.size(); ++i) {
    const double band = lp.next(hp.next(x[i]));
    y[i] = std::tanh(2.0 * band) / std::tanh(2.0);
    if (i >= echo) y[i] += 0.35 * y[i - echo];
  }
  x.swap(y);
}

}  // namespace

// Windowed-sinc resampling (Blackman window, 24 taps a side), low-passed below the new Nyquist rate.
std::vector<double> resample(const std::vector<double>& x, double from, double to) {
  const double ratio = from / to;
  const double cutoff = 0.45 * std::min(1.0, to / from);  // cycles per input sample
  constexpr int kTaps = 24;
  const size_t n = size_t(std::floor(double(x.size()) / ratio));
  std::vector<double> out(n, 0.0);
  for (size_t j = 0; j < n; ++j) {
    const double t = double(j) * ratio;
    const long centre = long(std::floor(t));
    double acc = 0.0;
    for (long k = centre - kTaps + 1; k <= centre + kTaps; ++k) {
      if (k < 0 || k >= long(x.size())) continue;
      const double d = t - double(k);
      const double arg = 2.0 * cutoff * d;
      const double sinc = std::abs(arg) < 1e-12 ? 1.0 : std::sin(kPi * arg) / (kPi * arg);
      const double wpos = (d + kTaps) / (2.0 * kTaps);  // 0..1 across the window
      const double window =
          wpos <= 0.0 || wpos >= 1.0 ? 0.0 : 0.42 - 0.5 * std::cos(2.0 * kPi * wpos) + 0.08 * std::cos(4.0 * kPi * wpos);
      acc += x[size_t(k)] * 2.0 * cutoff * sinc * window;
    }
    out[j] = acc;
  }
  return out;
}

namespace {

// Cuts the silence before and after the words (keeping a short lead-in and tail) and fades the ends,
// then brings every line to the same loudness where its peaks allow: no line is squeezed or clipped,
// since either blurs the words more than a quieter line does.
void trim_and_normalise(std::vector<double>& x, double rate) {
  double peak = 0.0;
  for (double v : x) peak = std::max(peak, std::abs(v));
  if (peak <= 0.0) {
    x.clear();
    return;
  }
  const double floor = 0.02 * peak;
  size_t first = 0, last = x.size();
  while (first < x.size() && std::abs(x[first]) < floor) ++first;
  while (last > first && std::abs(x[last - 1]) < floor) --last;
  const size_t lead = size_t(rate * 0.008), tail = size_t(rate * 0.03);
  first = first > lead ? first - lead : 0;
  last = std::min(x.size(), last + tail);
  std::vector<double> y(x.begin() + long(first), x.begin() + long(last));
  const size_t fade_in = size_t(rate * 0.003), fade_out = size_t(rate * 0.02);
  double sum = 0.0, top = 0.0;
  for (size_t i = 0; i < y.size(); ++i) {
    double v = y[i] / peak;
    if (i < fade_in) v *= double(i) / double(fade_in);
    if (y.size() - 1 - i < fade_out) v *= double(y.size() - 1 - i) / double(fade_out);
    y[i] = v;
    sum += v * v;
    top = std::max(top, std::abs(v));
  }
  constexpr double kTargetRms = 0.25;   // about -12 dB, which speech's peaks mostly allow
  constexpr double kLeastPeak = 0.6;    // a dense line still uses most of the samples' range
  constexpr double kHighestPeak = 0.94;  // 119 of 127 in the 8-bit samples
  const double rms = std::sqrt(sum / double(std::max<size_t>(y.size(), 1)));
  const double gain = rms > 0.0 ? std::min(std::max(kTargetRms / rms, kLeastPeak / top), kHighestPeak / top) : 1.0;
  for (double& v : y) v *= gain;
  x.swap(y);
}

std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

}  // namespace

std::string read_voices(const std::string& path, std::vector<Voice>& out) {
  return each_source_line(path, [&out](const std::string& where, const std::string& line) -> std::string {
    std::istringstream words(line);
    Voice v;
    if (!(words >> v.bank >> v.name >> v.speaker >> v.pitch_hz >> v.pitch_spread_hz >> v.pace >> v.effect) ||
        v.bank < 0 || v.bank >= sd::kBankCount || v.pace <= 0.0 || (v.effect != "clean" && v.effect != "helmet") ||
        speaker_voice(v.speaker) == nullptr) {
      return where + "expected: pool name speaker pitch spread pace clean|helmet";
    }
    out.push_back(v);
    return {};
  });
}

std::string read_lines(const std::string& path, std::vector<SpokenText>& out) {
  return each_source_line(path, [&out](const std::string& where, const std::string& text) -> std::string {
    const std::string line = trim(text);
    const size_t gap = line.find_first_of(" \t");
    if (gap == std::string::npos) return where + "a piece name, then its words";
    out.push_back({line.substr(0, gap), trim(line.substr(gap))});
    return {};
  });
}

std::string speak_raw(const Voice& voice, const std::string& text, std::vector<double>& out, double& rate) {
  cst_voice* v = speaker_voice(voice.speaker);
  if (v == nullptr) return "no speaker " + voice.speaker;
  if (voice.pitch_hz > 0.0) {
    feat_set_float(v->features, "int_f0_target_mean", float(voice.pitch_hz));
    feat_set_float(v->features, "int_f0_target_stddev", float(voice.pitch_spread_hz));
  }
  feat_set_float(v->features, "duration_stretch", float(voice.pace));
  // flite draws the noise of its voiced sounds from the C library's rand(): seed it the same before
  // every line, so a line sounds the same whatever was spoken before it in the run.
  std::srand(1);
  cst_wave* w = flite_text_to_wave(text.c_str(), v);
  if (w == nullptr || w->num_samples <= 0) {
    if (w != nullptr) delete_wave(w);
    return voice.name + " could not say \"" + text + "\"";
  }
  rate = w->sample_rate;
  out.assign(size_t(w->num_samples), 0.0);
  for (size_t i = 0; i < out.size(); ++i) out[i] = w->samples[i] / 32768.0;
  delete_wave(w);
  return {};
}

std::string speak(const Voice& voice, const std::string& text, std::vector<double>& out) {
  double rate = 0.0;
  std::vector<double> x;
  const std::string error = speak_raw(voice, text, x, rate);
  if (!error.empty()) return error;
  // Take out the rumble below the voice first.
  Biquad hp = Biquad::make(true, 70.0, rate);
  for (double& s : x) s = hp.next(s);
  presence(x, rate);
  if (voice.effect == "helmet") helmet(x, rate);
  out = resample(x, rate, double(sd::kPoolRate));
  trim_and_normalise(out, double(sd::kPoolRate));
  if (out.empty()) return voice.name + " said nothing for \"" + text + "\"";
  return {};
}

}  // namespace samplesynth
