// The cartridge's songs, as the build wrote them: each loads with the project's tracker, uses no tagged
// sample names, and plays to a detectable end after a song's or a jingle's length. libxmp, an independent
// player, must agree on the length.
#include <gtest/gtest.h>
#include <xmp.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "trevmor/engine.h"
#include "trevmor/reader.h"

namespace {

struct SongFile {
  const char* name;
  bool jingle;
};

constexpr SongFile kSongs[] = {
    {"coming_from_the_sky", false}, {"enigma", false},      {"music", false},       {"starlit_drift", false},
    {"nodes_of_yeondir", false},    {"planetarium", false}, {"space_flight", false}, {"the_alibi", false},
    {"jingle2", true},              {"jingle1", true},
};

std::vector<uint8_t> read_song(const std::string& name) {
  const char* dir = std::getenv("QUARN_CART_DATA");
  std::ifstream in(std::string(dir ? dir : "cart_data/data") + "/mod/" + name + ".mod", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Seconds until the tracker reports the song's end; negative when it never does within ten minutes.
double tracker_seconds(const trevmor::Song& song) {
  constexpr uint32_t kRate = 48000;
  trevmor::PlayerState player = trevmor::new_player_state(song, kRate);
  double seconds = 0.0;
  while (seconds < 600.0) {
    trevmor::process_tick(song, player);
    if (player.song_ended) return seconds;
    seconds += static_cast<double>(player.samples_per_tick) / kRate;
  }
  return -1.0;
}

double reference_seconds(const std::vector<uint8_t>& bytes) {
  xmp_context ctx = xmp_create_context();
  double seconds = -1.0;
  if (xmp_load_module_from_memory(ctx, bytes.data(), static_cast<long>(bytes.size())) == 0) {
    if (xmp_start_player(ctx, 48000, 0) == 0) {
      xmp_frame_info info;
      xmp_get_frame_info(ctx, &info);
      seconds = info.total_time / 1000.0;
      xmp_end_player(ctx);
    }
    xmp_release_module(ctx);
  }
  xmp_free_context(ctx);
  return seconds;
}

TEST(CartSongs, EachLoadsAndPlaysToItsEnd) {
  for (const SongFile& f : kSongs) {
    SCOPED_TRACE(f.name);
    const std::vector<uint8_t> bytes = read_song(f.name);
    ASSERT_GT(bytes.size(), 1084u);
    EXPECT_EQ(std::memcmp(&bytes[1080], "M.K.", 4), 0);

    const trevmor::Result<trevmor::Song> loaded = trevmor::load_module(bytes);
    ASSERT_TRUE(loaded.ok());
    const trevmor::Song& song = loaded.value();
    EXPECT_EQ(song.channel_count, 4u);
    for (const trevmor::Sample& s : song.samples) {
      for (const char* tag : {"KZ8:", "QVN:", "KOZV:", "SYN:", "PATCH:"})
        EXPECT_NE(s.name.rfind(tag, 0), 0u) << s.name;
      EXPECT_EQ(s.name.find(':'), std::string::npos) << s.name;
    }

    const double seconds = tracker_seconds(song);
    const double reference = reference_seconds(bytes);
    if (f.jingle) {
      EXPECT_GE(seconds, 1.5);
      EXPECT_LE(seconds, 8.0);
    } else {
      EXPECT_GE(seconds, 60.0);
      EXPECT_LE(seconds, 180.0);
    }
    EXPECT_NEAR(seconds, reference, 0.02 * reference + 0.1);
  }
}

// Bass on channel 1, melody on channel 2, drums on channel 3: notes on each through the played patterns,
// and the bass below the melody.
TEST(CartSongs, EachHasMelodyBassAndDrums) {
  for (const SongFile& f : kSongs) {
    SCOPED_TRACE(f.name);
    const std::vector<uint8_t> bytes = read_song(f.name);
    ASSERT_GT(bytes.size(), 1084u);
    const int song_length = bytes[950];
    int notes[4] = {};
    long period_sum[4] = {};
    for (int o = 0; o < song_length; ++o) {
      const std::size_t pattern = 1084 + std::size_t(bytes[952 + o]) * 1024;
      ASSERT_LE(pattern + 1024, bytes.size());
      for (int cell = 0; cell < 256; ++cell) {
        const uint8_t* c = &bytes[pattern + cell * 4];
        const int period = (c[0] & 0x0F) << 8 | c[1];
        if (period == 0) continue;
        ++notes[cell % 4];
        period_sum[cell % 4] += period;
      }
    }
    EXPECT_GE(notes[1], f.jingle ? 6 : 60);
    EXPECT_GE(notes[0], f.jingle ? 2 : 100);
    EXPECT_GE(notes[2], f.jingle ? 2 : 100);
    ASSERT_GT(notes[0] * notes[1], 0);
    EXPECT_GT(period_sum[0] / notes[0], period_sum[1] / notes[1]);  // a longer period is a lower note
  }
}

TEST(CartSongs, EverySongIsItsOwn) {
  for (std::size_t i = 0; i < std::size(kSongs); ++i)
    for (std::size_t j = i + 1; j < std::size(kSongs); ++j)
      EXPECT_NE(read_song(kSongs[i].name), read_song(kSongs[j].name)) << kSongs[i].name << " " << kSongs[j].name;
}

}  // namespace
