// Real songs, as game music is written: a few MOD, S3M and XM files from Debian's game packages (installed
// by scripts/deps.sh), played once by ours, by libxmp and by libopenmpt. The three must agree on the song's
// length and, second by second, on how loud it is.
#include <gtest/gtest.h>
#include <xmp.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <libopenmpt/libopenmpt.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tick_levels.h"
#include "tick_trace.h"
#include "trevmor/engine.h"
#include "trevmor/reader.h"

namespace trevmor {
namespace {

constexpr uint32_t kRate = 48000;
constexpr double kMaxSeconds = 600.0;

struct RealSong {
  const char* path;
  const char* package;
};
// Test logs name the song instead of dumping its bytes.
void PrintTo(const RealSong& f, std::ostream* os) { *os << f.path; }

const RealSong kSongs[] = {
    {"/usr/share/games/njam/data/ritam.s3m", "njam-data"},
    {"/usr/share/games/njam/data/dali.xm", "njam-data"},
    {"/usr/share/games/tecnoballz/musics/area1-game.mod", "tecnoballz-data"},
    {"/usr/share/games/tecnoballz/musics/mon-lapin_reg-zbb.mod", "tecnoballz-data"},
    {"/usr/share/games/tecnoballz/musics/termigator_reg-zbb.mod", "tecnoballz-data"},
};

// How one player heard the song: its length and the RMS of every whole second (both sides together).
struct Hearing {
  double seconds = 0.0;
  std::vector<double> levels;
};

struct Levels {
  std::vector<double> levels;
  double power = 0.0;
  size_t frames = 0;
  void add(double left, double right) {
    power += left * left + right * right;
    if (++frames == kRate) {
      levels.push_back(std::sqrt(power / kRate));
      power = 0.0;
      frames = 0;
    }
  }
};

Hearing ours(const std::vector<uint8_t>& file) {
  Result<Song> loaded = load_module(file);
  if (!loaded) {
    ADD_FAILURE() << "ours refused the song";
    return {};
  }
  const Song& song = loaded.value();
  PlayerState p = new_player_state(song, kRate);
  Levels levels;
  size_t frames = 0;
  std::vector<float> block(2 * 1024);
  while (frames < kMaxSeconds * kRate) {
    const uint32_t n = render_frames(song, p, block.data(), 1024);
    for (uint32_t f = 0; f < n; ++f) levels.add(block[2 * f], block[2 * f + 1]);
    frames += n;
    if (p.song_ended && p.samples_in_tick >= p.samples_per_tick) break;
  }
  return {static_cast<double>(frames) / kRate, levels.levels};
}

Hearing libxmp(const std::vector<uint8_t>& file) {
  Hearing h;
  xmp_context ctx = xmp_create_context();
  if (xmp_load_module_from_memory(ctx, file.data(), static_cast<long>(file.size())) != 0) {
    ADD_FAILURE() << "libxmp refused the song";
    xmp_free_context(ctx);
    return h;
  }
  xmp_start_player(ctx, kRate, 0);
  Levels levels;
  size_t frames = 0;
  xmp_frame_info fi{};
  while (frames < kMaxSeconds * kRate && xmp_play_frame(ctx) == 0) {
    xmp_get_frame_info(ctx, &fi);
    if (fi.loop_count > 0) break;
    const auto* pcm = static_cast<const int16_t*>(fi.buffer);
    const size_t n = static_cast<size_t>(fi.buffer_size) / 4;
    for (size_t f = 0; f < n; ++f) levels.add(pcm[2 * f] / 32768.0, pcm[2 * f + 1] / 32768.0);
    frames += n;
  }
  xmp_end_player(ctx);
  xmp_release_module(ctx);
  xmp_free_context(ctx);
  return {static_cast<double>(frames) / kRate, levels.levels};
}

Hearing libopenmpt(const std::vector<uint8_t>& file) {
  openmpt::module mod(file.data(), file.size());
  const size_t total = static_cast<size_t>(std::llround(std::min(mod.get_duration_seconds(), kMaxSeconds) * kRate));
  Levels levels;
  std::vector<float> left(4096), right(4096);
  size_t frames = 0;
  while (frames < total) {
    const size_t n = mod.read(kRate, std::min<size_t>(4096, total - frames), left.data(), right.data());
    if (n == 0) break;
    for (size_t f = 0; f < n; ++f) levels.add(left[f], right[f]);
    frames += n;
  }
  return {static_cast<double>(frames) / kRate, levels.levels};
}

// Where the per-second levels part by more than `tolerance_db`, after one gain for the players' overall
// loudness (the median difference); seconds quiet on both sides (40 dB under the loudest) are left out.
std::string level_differences(const Hearing& reference, const Hearing& actual, double tolerance_db) {
  const size_t n = std::min(reference.levels.size(), actual.levels.size());
  const double loudest = *std::max_element(reference.levels.begin(), reference.levels.end());
  std::vector<double> gains;
  for (size_t s = 0; s < n; ++s) {
    if (reference.levels[s] > loudest / 100 && actual.levels[s] > 0) gains.push_back(test::decibels(actual.levels[s], reference.levels[s]));
  }
  if (gains.empty()) return "nothing heard in common";
  std::nth_element(gains.begin(), gains.begin() + gains.size() / 2, gains.end());
  const double gain = gains[gains.size() / 2];
  std::ostringstream out;
  int shown = 0;
  for (size_t s = 0; s < n; ++s) {
    const double e = test::decibels(reference.levels[s], loudest);
    const double a = test::decibels(actual.levels[s], loudest) - gain;
    if (std::max(e, a) < -40.0 || std::fabs(e - a) <= tolerance_db) continue;
    if (shown++ < 10) out << "second " << s << ": reference " << e << " dB, ours " << a << " dB\n";
  }
  if (shown > 0) out << shown << " seconds differ";
  return out.str();
}

class RealSongs : public ::testing::TestWithParam<RealSong> {};

TEST_P(RealSongs, LengthAndLoudnessAgreeWithBothReferences) {
  std::ifstream in(GetParam().path, std::ios::binary);
  ASSERT_TRUE(in) << GetParam().path << " is missing: scripts/deps.sh installs " << GetParam().package;
  const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), {}};
  const Hearing mine = ours(file);
  const Hearing xmp = libxmp(file);
  const Hearing mpt = libopenmpt(file);
  ASSERT_GT(mpt.seconds, 10.0);
  // Within a tick at the songs' tempo, so that a last row cut short shows.
  EXPECT_NEAR(mine.seconds, mpt.seconds, 0.015) << "libopenmpt";
  EXPECT_NEAR(mine.seconds, xmp.seconds, 0.015) << "libxmp";
  const std::string from_mpt = level_differences(mpt, mine, 2.0);
  EXPECT_TRUE(from_mpt.empty()) << "against libopenmpt:\n" << from_mpt;
  const std::string from_xmp = level_differences(xmp, mine, 2.0);
  EXPECT_TRUE(from_xmp.empty()) << "against libxmp:\n" << from_xmp;
}

INSTANTIATE_TEST_SUITE_P(DebianGameMusic, RealSongs, ::testing::ValuesIn(kSongs), [](const auto& info) {
  std::string name = info.param.path;
  return test::fixture_test_name(name.substr(name.rfind('/') + 1));
});

}  // namespace
}  // namespace trevmor
