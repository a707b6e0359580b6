#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "samplesynth/samplesynth.h"
#include "sound_data.h"

namespace {

namespace sd = szorbix::sound_data;

// Every piece the game slices out of a pool starts and ends quietly and is heard in between, in each bank.
TEST(SampleSynth, PiecesSitWhereTheGameSlicesThem) {
  for (int b = 0; b < sd::kBankCount; ++b) {
    SCOPED_TRACE(b);
    const std::vector<int8_t> pool = samplesynth::pool(b);
    ASSERT_EQ(pool.size(), sd::kPoolBytes);
    for (int c = 0; c < sd::kClipCount; ++c) {
      const size_t at = size_t(sd::clip_offset(c));
      const size_t n = size_t(sd::kClipWords[c]) * 2;
      EXPECT_LE(std::abs(pool[at]), 1) << "clip " << c;
      EXPECT_LE(std::abs(pool[at + n - 1]), 1) << "clip " << c;
      int peak = 0;
      for (size_t i = at; i < at + n; ++i) peak = std::max(peak, std::abs(int(pool[i])));
      EXPECT_GT(peak, 40) << "clip " << c;
    }
  }
  // The banks are voiced apart.
  EXPECT_NE(samplesynth::pool(0), samplesynth::pool(1));
  EXPECT_NE(samplesynth::pool(0), samplesynth::pool(2));
}

// Every slice record of the game lies inside the pool.
TEST(SampleSynth, EverySliceRecordFitsThePool) {
  for (int id = 0; id < sd::kSoundCount; ++id) {
    const sd::SoundRecord& r = sd::kSounds[size_t(id)];
    if (!r.present || (r.flags & sd::kSynth)) continue;
    EXPECT_LE(uint32_t(r.offset) + uint32_t(r.words) * 2, sd::kPoolBytes) << id;
  }
}

TEST(SampleSynth, WritesEveryFileTheGameLoads) {
  const auto dir = std::filesystem::temp_directory_path() / ("samplesynth_" + std::to_string(::getpid()));
  ASSERT_EQ(samplesynth::write_all(dir.string()), "");
  for (const char* f : sd::kPoolFiles) EXPECT_EQ(std::filesystem::file_size(dir / f), sd::kPoolBytes) << f;
  for (int w = 0; w < sd::kWaveCount; ++w) {
    EXPECT_EQ(std::filesystem::file_size(dir / sd::kWaveFiles[w]), uint64_t(sd::kWaveFrames));
    std::ifstream in(dir / sd::kWaveFiles[w], std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    const std::vector<int8_t> wave = samplesynth::waveform(w);
    EXPECT_TRUE(std::equal(wave.begin(), wave.end(), bytes.begin(), [](int8_t a, char b) { return a == int8_t(b); }));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
