// The built sample pools, as the game plays them: every sound the game asks for has sound in it, no two
// sounds for different events play the same audio, every spoken line is spoken in each voice pack's own
// voice, and the pools fit their slot. Prints each piece's level, length and brightness as it goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "music.h"
#include "sound.h"
#include "sound_data.h"

namespace szorbix {
namespace {

namespace sd = sound_data;
namespace fs = std::filesystem;

// Every sound id the game's code asks for (directly, through its effects, announcements, stations and
// weapons), and 56, the board-start sound "Get ready!" falls back to.
constexpr int kPlayedIds[] = {0,  1,  2,  3,  4,  5,  6,   7,   8,   9,   10,  11,  12,  13,  14,  15,  16,
                              17, 19, 21, 22, 23, 30, 31,  32,  33,  34,  35,  36,  37,  38,  39,  40,  41,
                              42, 43, 44, 45, 47, 48, 49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,
                              63, 65, 66, 67, 68, 69, 70,  72,  73,  74,  75,  76,  87,  88,  102, 106, 107,
                              108, 109, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 126,
                              127, 128, 129};
// The banks a voice pack plays ids below 53 and the others from.
constexpr int kPackBanks[3][2] = {{0, 0}, {1, 1}, {0, 2}};

fs::path data_dir() {
  const char* dir = std::getenv("QUARN_CART_DATA");
  return dir ? fs::path(dir) : fs::path("cart_data/data");
}

std::vector<int8_t> read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  return {bytes.begin(), bytes.end()};
}

struct Measure {
  double peak = 0, rms_db = -99, seconds = 0, centroid_hz = 0;
};

// Level, sounding length (from the first to the last sample above 1% of the peak) and spectral centroid.
Measure measure(const int8_t* x, size_t n) {
  Measure m;
  size_t first = n, last = 0;
  int top = 0;
  for (size_t i = 0; i < n; ++i) top = std::max(top, std::abs(int(x[i])));
  m.peak = top / 128.0;
  for (size_t i = 0; i < n; ++i) {
    if (std::abs(int(x[i])) * 100 > top) {
      first = std::min(first, i);
      last = i;
    }
  }
  if (first > last) return m;
  const size_t len = last - first + 1;
  m.seconds = double(len) / sd::kPoolRate;
  double sum = 0;
  for (size_t i = first; i <= last; ++i) sum += (x[i] / 128.0) * (x[i] / 128.0);
  m.rms_db = 10.0 * std::log10(sum / double(len) + 1e-12);
  // Centroid over a power-of-two FFT of the sounding part.
  size_t size = 1;
  while (size < len && size < 16384) size <<= 1;
  std::vector<std::complex<double>> a(size);
  for (size_t i = 0; i < size && i < len; ++i) a[i] = x[first + i] / 128.0;
  for (size_t i = 1, j = 0; i < size; ++i) {
    size_t bit = size >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t step = 2; step <= size; step <<= 1) {
    const std::complex<double> w = std::polar(1.0, -2.0 * M_PI / double(step));
    for (size_t i = 0; i < size; i += step) {
      std::complex<double> t = 1.0;
      for (size_t k = 0; k < step / 2; ++k, t *= w) {
        const std::complex<double> u = a[i + k], v = a[i + k + step / 2] * t;
        a[i + k] = u + v;
        a[i + k + step / 2] = u - v;
      }
    }
  }
  double num = 0, den = 0;
  for (size_t k = 1; k < size / 2; ++k) {
    const double mag = std::abs(a[k]);
    num += mag * double(k) * sd::kPoolRate / double(size);
    den += mag;
  }
  m.centroid_hz = den > 0 ? num / den : 0;
  return m;
}

// The median pitch of the voiced parts of a spoken piece (autocorrelation over 40 ms frames, 60..400 Hz).
double median_pitch(const int8_t* x, size_t n) {
  const size_t frame = sd::kPoolRate / 25;
  const size_t shortest = sd::kPoolRate / 400, longest = sd::kPoolRate / 60;
  std::vector<double> pitches;
  for (size_t at = 0; at + frame + longest + 2 <= n; at += frame / 2) {
    double energy = 0;
    for (size_t i = 0; i < frame; ++i) energy += double(x[at + i]) * x[at + i];
    if (energy / double(frame) < 400.0) continue;  // quiet or silent: no pitch
    std::vector<double> c(longest + 2, 0.0);
    double best = 0;
    for (size_t lag = shortest; lag <= longest + 1; ++lag) {
      for (size_t i = 0; i < frame; ++i) c[lag] += double(x[at + i]) * x[at + i + lag];
      best = std::max(best, c[lag]);
    }
    if (best < 0.3 * energy) continue;  // unvoiced
    // The shortest lag that comes close to the best one is the period (its multiples correlate as well).
    for (size_t lag = shortest + 1; lag <= longest; ++lag) {
      if (c[lag] >= 0.85 * best && c[lag] >= c[lag - 1] && c[lag] >= c[lag + 1]) {
        pitches.push_back(double(sd::kPoolRate) / double(lag));
        break;
      }
    }
  }
  if (pitches.empty()) return 0;
  std::nth_element(pitches.begin(), pitches.begin() + long(pitches.size() / 2), pitches.end());
  return pitches[pitches.size() / 2];
}

// The pool piece a sound slices, -1 for a synthesised sound.
int clip_of(int id) {
  const sd::SoundRecord& r = sd::kSounds[size_t(id)];
  for (int c = 0; c < sd::kClipCount; ++c) {
    if (r.source != 0 && sd::clip_offset(c) == r.offset) return c;
  }
  return -1;
}

class SoundPools : public testing::Test {
 protected:
  void SetUp() override {
    for (int b = 0; b < sd::kBankCount; ++b) {
      pools_[b] = read(data_dir() / sd::kPoolFiles[b]);
      ASSERT_EQ(pools_[b].size(), sd::kPoolBytes) << sd::kPoolFiles[b];
    }
    for (int w = 0; w < sd::kWaveCount; ++w) {
      waves_[w] = read(data_dir() / sd::kWaveFiles[w]);
      ASSERT_EQ(waves_[w].size(), size_t(sd::kWaveFrames)) << sd::kWaveFiles[w];
    }
    set_extended_sound_modes(true);
  }
  void TearDown() override {
    set_voice_pack(0);
    set_sound_variants(true);
  }

  // What a request for `id` plays in `pack`: the bytes of its slice in its bank's pool, or, for a
  // synthesised sound, its waveform with the script's start values.
  std::vector<int> audio_of(int pack, int id) {
    set_voice_pack(pack);
    const int c = resolve_sound(id);
    const sd::SoundRecord& r = sd::kSounds[size_t(c)];
    if (r.flags & sd::kSynth) {
      std::vector<int> out{-1, r.flags, r.period, r.period_bound, r.slide, r.a_start, r.a_bound, r.a_step,
                           r.b_start, r.b_bound, r.b_step, r.volume, r.volume_slide};
      for (int w = 0; w < sd::kWaveCount; ++w) {
        if (std::string(r.file) == sd::kWaveFiles[w]) out.insert(out.end(), waves_[w].begin(), waves_[w].end());
      }
      return out;
    }
    const std::vector<int8_t>& pool = pools_[kPackBanks[pack][c < 53 ? 0 : 1]];
    std::vector<int> out{r.period, r.a_start};
    out.insert(out.end(), pool.begin() + r.offset, pool.begin() + r.offset + r.words * 2);
    return out;
  }

  std::vector<int8_t> pools_[sd::kBankCount];
  std::vector<int8_t> waves_[sd::kWaveCount];
};

TEST_F(SoundPools, FitTheirSlotAndTheRecords) {
  // SetUp checked the files against the layout; the layout must fit the slot and hold every slice.
  for (int b = 0; b < sd::kBankCount; ++b) EXPECT_LE(pools_[b].size(), sd::kPoolSlotBytes) << b;
  for (int id = 0; id < sd::kSoundCount; ++id) {
    const sd::SoundRecord& r = sd::kSounds[size_t(id)];
    if (r.present && r.source != 0) {
      EXPECT_LE(uint32_t(r.offset) + r.words * 2u, sd::kPoolBytes) << id;
    }
  }
}

// Every sound the game asks for exists, and what it plays in every pack is heard: a slice with a real
// level over most of its length, or a waveform with a volume.
TEST_F(SoundPools, EverySoundTheGamePlaysIsHeard) {
  std::printf("%-4s %-18s %4s %6s %7s %7s %9s\n", "id", "piece", "pool", "peak", "rms dB", "seconds", "centroid");
  for (int id : kPlayedIds) {
    const sd::SoundRecord& r = sd::kSounds[size_t(id)];
    ASSERT_TRUE(r.present) << id;
    if (r.flags & sd::kSynth) {
      EXPECT_GT(r.volume, 0) << id;
      int wave_peak = 0;
      for (int w = 0; w < sd::kWaveCount; ++w) {
        if (std::string(r.file) != sd::kWaveFiles[w]) continue;
        for (int8_t v : waves_[w]) wave_peak = std::max(wave_peak, std::abs(int(v)));
      }
      EXPECT_GT(wave_peak, 60) << id;
      std::printf("%-4d %-18s %4s  waveform %s, period %d\n", id, "(synthesised)", "-", r.file, r.period);
      continue;
    }
    const int clip = clip_of(id);
    ASSERT_GE(clip, 0) << id;
    for (int b = 0; b < sd::kBankCount; ++b) {
      if (b > 0 && !sd::is_spoken(clip)) break;  // the effects are the same in every pool
      const Measure m = measure(pools_[b].data() + r.offset, size_t(r.words) * 2);
      std::printf("%-4d %-18s %4d %6.2f %7.1f %7.3f %9.0f\n", id, sd::kClipNames[clip], b, m.peak, m.rms_db,
                  m.seconds, m.centroid_hz);
      EXPECT_GT(m.peak, 0.5) << id << " pool " << b;
      EXPECT_GT(m.rms_db, -25.0) << id << " pool " << b;
      // An effect sounds through a good part of its piece; a spoken line (whose slot fits the longest of
      // the three voices) lasts at least a short word.
      const double slot = double(r.words) * 2 / sd::kPoolRate;
      EXPECT_GT(m.seconds, sd::is_spoken(clip) ? 0.12 : 0.4 * slot) << id << " pool " << b;
    }
  }
}

// With speech on, in every pack, no two sounds the game plays for different events play the same audio.
TEST_F(SoundPools, DifferentEventsSoundDifferent) {
  set_sound_variants(true);
  for (int pack = 0; pack < 3; ++pack) {
    std::map<std::vector<int>, int> seen;
    for (int id : kPlayedIds) {
      const auto [it, fresh] = seen.emplace(audio_of(pack, id), id);
      EXPECT_TRUE(fresh) << "pack " << pack << ": sounds " << it->second << " and " << id << " play the same";
    }
  }
}

// Every spoken line speaks in all three packs, each in its own voice (told apart by pitch); with speech
// off it is a plain sound.
TEST_F(SoundPools, SpokenLinesDifferBetweenThePacks) {
  std::vector<double> pitches[3];
  for (const sd::SpokenLine& line : sd::kSpokenLines) {
    SCOPED_TRACE(int(line.id));
    set_sound_variants(true);
    std::vector<std::vector<int>> spoken;
    for (int pack = 0; pack < 3; ++pack) {
      set_voice_pack(pack);
      EXPECT_EQ(resolve_sound(line.id), line.id) << "pack " << pack;
      spoken.push_back(audio_of(pack, line.id));
    }
    EXPECT_NE(spoken[0], spoken[1]);
    EXPECT_NE(spoken[0], spoken[2]);
    EXPECT_NE(spoken[1], spoken[2]);
    const sd::SoundRecord& r = sd::kSounds[line.id];
    for (int b = 0; b < 3; ++b) pitches[b].push_back(median_pitch(pools_[b].data() + r.offset, size_t(r.words) * 2));
    std::printf("%-4d pitch FEMALE %.0f Hz, MALE %.0f Hz, BRANN %.0f Hz\n", line.id, pitches[0].back(),
                pitches[1].back(), pitches[2].back());
    set_sound_variants(false);
    for (int pack = 0; pack < 3; ++pack) {
      set_voice_pack(pack);
      const int plain = resolve_sound(line.id);
      EXPECT_EQ(plain, line.fallback);
      EXPECT_FALSE(sd::is_spoken(clip_of(plain))) << plain;
    }
  }
  // Heard apart: over all the lines, FEMALE speaks high, MALE low, BRANN lower still.
  double median[3];
  for (int b = 0; b < 3; ++b) {
    std::nth_element(pitches[b].begin(), pitches[b].begin() + long(pitches[b].size() / 2), pitches[b].end());
    median[b] = pitches[b][pitches[b].size() / 2];
  }
  EXPECT_GT(median[0], 170.0);
  EXPECT_GT(median[1], 80.0);
  EXPECT_LT(median[1], 140.0);
  EXPECT_GT(median[2], 50.0);
  EXPECT_LT(median[2], 75.0);
}

}  // namespace
}  // namespace szorbix
