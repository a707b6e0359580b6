// The Paula model against an independent Amiga resampler: libopenmpt renders the same MOD file, and after
// one gain fit the third-octave spectrum of our output agrees band by band.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <libopenmpt/libopenmpt.hpp>
#include <string>
#include <vector>

#include "fixtures.h"
#include "trevmor/engine.h"

namespace trevmor {
namespace {

using test::note;
using test::put;

constexpr uint32_t kRate = 48000;
constexpr size_t kFrames = size_t{1} << 17;

// Four channels of looping sounds rich in harmonics (square, saw, a noisy burst) over three octaves.
std::vector<uint8_t> spectrum_module() {
  modwriter::Module m;
  m.title = "spectrum";
  modwriter::Sample square, saw, noise;
  square.name = "square";
  for (int i = 0; i < 64; ++i) square.data.push_back(i < 32 ? 100 : -100);
  square.loop_length = 64;
  saw.name = "saw";
  for (int i = 0; i < 100; ++i) saw.data.push_back(static_cast<int8_t>(-100 + 2 * i));
  saw.loop_length = 100;
  noise.name = "noise";
  uint32_t seed = 12345;
  for (int i = 0; i < 4000; ++i) {
    seed = seed * 1103515245u + 12345u;
    noise.data.push_back(static_cast<int8_t>((seed >> 16) & 0xFF));
  }
  noise.volume = 24;
  m.samples = {square, saw, noise};
  m.patterns.emplace_back(64 * 4);
  m.orders = {0};
  const uint16_t periods[] = {428, 214, 113, 856, 320, 160, 254, 508};
  for (int r = 0; r < 64; r += 8) {
    const int k = r / 8;
    put(m, 0, r, 0, note(periods[k % 8], 1));
    put(m, 0, r, 1, note(periods[(k + 3) % 8], 2));
    put(m, 0, r, 2, note(periods[(k + 5) % 8], 1));
    if (k % 2 == 0) put(m, 0, r, 3, note(periods[(k + 1) % 8], 3));
  }
  return modwriter::write_mod(m);
}

// One high sine (8 frames a cycle at periods 120 and 113): a resampler without band limiting folds its
// images back into the upper bands.
std::vector<uint8_t> sine_module() {
  modwriter::Module m;
  m.title = "sine";
  modwriter::Sample sine;
  sine.name = "sine";
  for (int i = 0; i < 64; ++i) sine.data.push_back(static_cast<int8_t>(std::lround(100 * std::sin(i * M_PI / 4))));
  sine.loop_length = 64;
  m.samples = {sine};
  m.patterns.emplace_back(64 * 4);
  m.orders = {0};
  put(m, 0, 0, 0, note(120, 1));
  put(m, 0, 32, 0, note(113, 1));
  return modwriter::write_mod(m);
}

std::vector<float> our_mono(const std::vector<uint8_t>& file, uint8_t mix_mode) {
  Song song = test::load_ok(file);
  song.mix_mode = mix_mode;
  PlayerState p = new_player_state(song, kRate);
  std::vector<float> stereo(2 * kFrames), mono(kFrames);
  size_t done = 0;
  while (done < kFrames) done += render_frames(song, p, stereo.data() + 2 * done, static_cast<uint32_t>(std::min<size_t>(1024, kFrames - done)));
  for (size_t i = 0; i < kFrames; ++i) mono[i] = stereo[2 * i] + stereo[2 * i + 1];
  return mono;
}

std::vector<float> reference_mono(const std::vector<uint8_t>& file, const char* filter) {
  openmpt::module mod(file.data(), file.size());
  mod.ctl_set_boolean("render.resampler.emulate_amiga", true);
  mod.ctl_set_text("render.resampler.emulate_amiga_type", filter);
  std::vector<float> left(kFrames), right(kFrames), mono(kFrames);
  size_t done = 0;
  while (done < kFrames) {
    const size_t n = mod.read(kRate, std::min<size_t>(1024, kFrames - done), left.data() + done, right.data() + done);
    if (n == 0) break;
    done += n;
  }
  for (size_t i = 0; i < kFrames; ++i) mono[i] = left[i] + right[i];
  return mono;
}

void fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> w = std::polar(1.0, -2.0 * M_PI / static_cast<double>(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> z = 1.0;
      for (size_t k = 0; k < len / 2; ++k, z *= w) {
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * z;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
}

// Energy in dB of each third-octave band from 50 Hz to 16 kHz (Hann window over the whole signal).
std::vector<double> third_octave_db(const std::vector<float>& x) {
  std::vector<std::complex<double>> a(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    a[i] = x[i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(x.size())));
  }
  fft(a);
  std::vector<double> bands;
  for (int b = -15; b <= 12; ++b) {
    const double centre = 1000.0 * std::pow(2.0, b / 3.0);
    const double lo = centre * std::pow(2.0, -1.0 / 6), hi = centre * std::pow(2.0, 1.0 / 6);
    double e = 1e-20;
    for (size_t k = 1; k < a.size() / 2; ++k) {
      const double f = static_cast<double>(k) * kRate / static_cast<double>(a.size());
      if (f >= lo && f < hi) e += std::norm(a[k]);
    }
    bands.push_back(10.0 * std::log10(e));
  }
  return bands;
}

struct BandError {
  double db = 0.0;  // largest difference of one band after the gain fit
  double centre = 0.0;
};

// Ours against the reference: one gain fitted over the bands that carry the music (within 45 dB of the
// loudest), then every band compared, bands below that level counting as the level itself (there what
// matters is energy that neither side should have, such as aliasing).
BandError worst_band(const std::vector<uint8_t>& file, uint8_t mix_mode, const char* filter) {
  const std::vector<double> ours = third_octave_db(our_mono(file, mix_mode));
  const std::vector<double> ref = third_octave_db(reference_mono(file, filter));
  const double floor = *std::max_element(ref.begin(), ref.end()) - 45.0;
  double sum = 0.0;
  int count = 0;
  for (size_t b = 0; b < ref.size(); ++b) {
    if (ref[b] > floor) {
      sum += ours[b] - ref[b];
      ++count;
    }
  }
  const double gain = count ? sum / count : 0.0;
  BandError worst;
  for (size_t b = 0; b < ref.size(); ++b) {
    const double d = std::fabs(std::max(ours[b] - gain, floor) - std::max(ref[b], floor));
    if (d > worst.db) worst = {d, 1000.0 * std::pow(2.0, (static_cast<int>(b) - 15) / 3.0)};
  }
  return worst;
}

struct Case {
  const char* name;
  std::vector<uint8_t> (*module)();
  uint8_t mix_mode;
  const char* reference_filter;
};
// Test logs name the fixture instead of dumping its bytes.
void PrintTo(const Case& f, std::ostream* os) { *os << f.name; }

class PaulaSpectrum : public ::testing::TestWithParam<Case> {};

TEST_P(PaulaSpectrum, ThirdOctaveBandsAgreeAfterAGainFit) {
  const BandError e = worst_band(GetParam().module(), GetParam().mix_mode, GetParam().reference_filter);
  EXPECT_LE(e.db, 3.0) << "band at " << e.centre << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Filters, PaulaSpectrum,
                         ::testing::Values(Case{"music_unfiltered", spectrum_module, 0, "unfiltered"},
                                           Case{"music_a500", spectrum_module, 1, "a500"},
                                           Case{"sine_unfiltered", sine_module, 0, "unfiltered"},
                                           Case{"sine_a500", sine_module, 1, "a500"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The comparison sees what band limiting is for: the plain mixer's images fold back into empty bands.
TEST(PaulaSpectrum, MixerWithoutBandLimitingFailsTheComparison) {
  EXPECT_GT(worst_band(sine_module(), 3, "unfiltered").db, 10.0);
  EXPECT_GT(worst_band(spectrum_module(), 0, "a500").db, 6.0);  // and the A500 filter is heard
}

}  // namespace
}  // namespace trevmor
