#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "samplesynth/samplesynth.h"

namespace {

namespace fs = std::filesystem;
namespace sd = szorbix::sound_data;

fs::path sources() {
  const char* dir = std::getenv("QUARN_SOUND_SOURCES");
  return dir ? fs::path(dir) : fs::path("cart/assets/sounds");
}

fs::path temp_dir(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / (name + "_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::string read_recipe_text(const std::string& text, std::vector<samplesynth::Recipe>& out) {
  const fs::path dir = temp_dir("recipes");
  std::ofstream(dir / "effects.txt") << text;
  const std::string error = samplesynth::read_recipes((dir / "effects.txt").string(), out);
  fs::remove_all(dir);
  return error;
}

// Recipes read their layers; a line the format does not know is refused with its line number.
TEST(SampleSynth, RecipesReadTheirLayersAndRefuseWhatTheyDoNotKnow) {
  std::vector<samplesynth::Recipe> ok;
  ASSERT_EQ(read_recipe_text("clip Coin  # a coin\nsquare notes 83,88 amp 0.4 decay 2\nnoise hz 3000 200 span 0 0.5\n",
                             ok),
            "");
  ASSERT_EQ(ok.size(), 1u);
  ASSERT_EQ(ok[0].layers.size(), 2u);
  EXPECT_EQ(ok[0].layers[0].notes, (std::vector<int>{83, 88}));
  EXPECT_EQ(ok[0].layers[1].hz_end, 200.0);
  EXPECT_EQ(ok[0].layers[1].to, 0.5);
  const struct {
    const char* text;
    const char* error;
  } bad[] = {
      {"square hz 100\n", ":1: a layer before any clip"},
      {"clip A\nwhistle hz 100\n", ":2: unknown layer shape 'whistle'"},
      {"clip A\nsine hz 100 loudness 3\n", ":2: cannot read 'loudness'"},
      {"clip A\nsine span 0.5 0.2\n", ":2: cannot read 'span'"},
      {"clip A\nnoise notes 60,62\n", ":2: noise has no notes"},
      {"clip A\nsine notes 60,x\n", ":2: cannot read 'notes'"},
  };
  for (const auto& k : bad) {
    std::vector<samplesynth::Recipe> out;
    const std::string error = read_recipe_text(k.text, out);
    EXPECT_NE(error.find(k.error), std::string::npos) << k.text << " -> " << error;
  }
}

// The same sources always give the same bytes; the three pools share their effects and differ in voice.
TEST(SampleSynth, PoolsAreTheSameOnEveryRunAndVoicedApart) {
  std::array<std::vector<int8_t>, sd::kBankCount> first, second;
  ASSERT_EQ(samplesynth::build_pools(sources().string(), first), "");
  ASSERT_EQ(samplesynth::build_pools(sources().string(), second), "");
  EXPECT_EQ(first, second);
  const size_t spoken = size_t(sd::clip_offset(sd::kFirstSpokenClip));
  for (int b = 1; b < sd::kBankCount; ++b) {
    EXPECT_TRUE(std::equal(first[0].begin(), first[0].begin() + long(spoken), first[size_t(b)].begin())) << b;
    EXPECT_FALSE(std::equal(first[0].begin() + long(spoken), first[0].end(), first[size_t(b)].begin() + long(spoken)))
        << b;
  }
  // Every effect piece starts and ends quietly, so slices never click.
  for (int c = 0; c < sd::kFirstSpokenClip; ++c) {
    const size_t at = size_t(sd::clip_offset(c)), n = size_t(sd::kClipWords[c]) * 2;
    EXPECT_LE(std::abs(first[0][at]), 1) << sd::kClipNames[c];
    EXPECT_LE(std::abs(first[0][at + n - 1]), 1) << sd::kClipNames[c];
  }
}

// The spoken lines keep headroom in every pool (a clipped line buzzes, BRANN's helmet most), and the
// bright reward dings, heard all through a board, peak under the player's shot and the big explosion. How
// far under the shot they sit as heard is the effects test's measure (the engine's output, BS.1770).
TEST(SampleSynth, VoicesNeverClipAndDingsStayUnderShotAndExplosion) {
  std::array<std::vector<int8_t>, sd::kBankCount> pools;
  ASSERT_EQ(samplesynth::build_pools(sources().string(), pools), "");
  const size_t spoken = size_t(sd::clip_offset(sd::kFirstSpokenClip));
  for (int b = 0; b < sd::kBankCount; ++b) {
    int loudest = 0;
    for (size_t i = spoken; i < pools[size_t(b)].size(); ++i) loudest = std::max(loudest, std::abs(int(pools[size_t(b)][i])));
    EXPECT_LT(loudest, 125) << "pool " << b;
  }
  const auto level = [&pools](int id) { return samplesynth::played_level_db(pools[0], sd::kSounds[size_t(id)]); };
  const double floor = std::min(level(1), level(21));  // the single shot, the big explosion
  for (int ding : {65, 47, 16, 44, 42, 10, 108}) EXPECT_LT(level(ding), floor) << "sound " << ding;
}

// Sources that leave a piece without its sound, or name one the pools do not have, are refused.
TEST(SampleSynth, SourcesMustCoverEveryPieceOnce) {
  const fs::path dir = temp_dir("sources");
  for (const char* f : {"effects.txt", "voices.txt", "voice_lines.txt"}) fs::copy_file(sources() / f, dir / f);
  std::array<std::vector<int8_t>, sd::kBankCount> pools;
  std::ofstream(dir / "voice_lines.txt", std::ios::app) << "SayNothing  Nothing.\n";
  EXPECT_EQ(samplesynth::build_pools(dir.string(), pools), "voice_lines.txt: no spoken piece named SayNothing");
  fs::copy_file(sources() / "voice_lines.txt", dir / "voice_lines.txt", fs::copy_options::overwrite_existing);
  std::ofstream(dir / "effects.txt") << "clip ShotSingle\nsquare hz 1000\n";
  EXPECT_EQ(samplesynth::build_pools(dir.string(), pools), "effects.txt: no recipe for ShotDouble");
  std::ofstream(dir / "voices.txt") << "0 FEMALE nobody 200 20 1 clean\n";
  EXPECT_NE(samplesynth::build_pools(dir.string(), pools).find("voices.txt:1"), std::string::npos);
  fs::remove_all(dir);
}

TEST(SampleSynth, WritesEveryFileTheGameLoadsAndReportsAFailedWrite) {
  const fs::path dir = temp_dir("samplesynth");
  ASSERT_EQ(samplesynth::write_all(dir.string(), sources().string()), "");
  for (const char* f : sd::kPoolFiles) EXPECT_EQ(fs::file_size(dir / f), sd::kPoolBytes) << f;
  for (int w = 0; w < sd::kWaveCount; ++w) {
    std::ifstream in(dir / sd::kWaveFiles[w], std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    const std::vector<int8_t> wave = samplesynth::waveform(w);
    EXPECT_EQ(std::vector<int8_t>(bytes.begin(), bytes.end()), wave) << w;
  }
  // A pool's folder that is a file: the write fails and says so.
  fs::remove_all(dir / "pcm" / "sfx_big_res");
  std::ofstream(dir / "pcm" / "sfx_big_res") << "in the way";
  EXPECT_EQ(samplesynth::write_all(dir.string(), sources().string()),
            "cannot write pcm/sfx_big_res/sample_pool.s8.pcm");
  fs::remove_all(dir);
}

}  // namespace
