// Sound effects through the game harness: the PCM channel records the effect scripts write, the start
// queue, the channel choice by priority, fallbacks by voice pack, mute and the pools' readiness.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "actors.h"
#include "cash_sucker.h"
#include "collision.h"
#include "entry_internal.h"
#include "game_harness.h"
#include "game_state.h"
#include "hurry_up_squad.h"
#include "music.h"
#include "sound.h"
#include "sound_data.h"
#include "stage_table.h"

namespace szorbix {
namespace {

namespace sd = sound_data;
using szorbix_test::GameHarness;

struct PcmRecord {
  uint8_t mode, format, volume, pan, flags;
  uint32_t rate, data_offset, frames, loop_start, loop_end;
};

class SoundTest : public testing::Test {
 protected:
  // Pools with a distinct byte pattern per bank, so a record's data offset shows which bank and slice.
  void SetUp() override {
    auto& files = h_.console().host().data_files;
    for (int b = 0; b < sd::kBankCount; ++b) {
      std::vector<uint8_t> pool(sd::kPoolBytes);
      for (size_t i = 0; i < pool.size(); ++i) pool[i] = uint8_t(i * 7 + b);
      files[std::string("data/") + sd::kPoolFiles[b]] = pool;
    }
    for (const char* wave : sd::kWaveFiles) files[std::string("data/") + wave] = std::vector<uint8_t>(64, 0x20);
  }

  void load() {
    load_sample_pools();
    ASSERT_TRUE(sound_ready());
    pool_base_[0] = find_offset();
  }

  // Where the host put a loaded file: the runtime loads in order, so search WRAM for the pattern.
  uint32_t find_offset() {
    const uint8_t* wram = h_.console().wram();
    for (uint32_t at = 0; at < 0x100000; ++at) {
      if (wram[at] == 0 && wram[at + 1] == 7 && wram[at + 2] == 14 && wram[at + 3] == 21) {
        return QUARN_WRAM_OFFSET + at;
      }
    }
    return 0;
  }

  PcmRecord record(int c) const {
    const uint8_t* r = h_.base() + QUARN_PCM_CHANNELS_OFFSET + c * QUARN_PCM_CHANNEL_RECORD_SIZE;
    auto u32 = [r](uint32_t f) {
      uint32_t v;
      std::memcpy(&v, r + f, 4);
      return v;
    };
    return {r[QUARN_PCM_CHANNEL_MODE],   r[QUARN_PCM_CHANNEL_FORMAT], r[QUARN_PCM_CHANNEL_VOLUME],
            r[QUARN_PCM_CHANNEL_PAN],    r[QUARN_PCM_CHANNEL_FLAGS],  u32(QUARN_PCM_CHANNEL_RATE),
            u32(QUARN_PCM_CHANNEL_DATA_OFFSET), u32(QUARN_PCM_CHANNEL_FRAMES), u32(QUARN_PCM_CHANNEL_LOOP_START),
            u32(QUARN_PCM_CHANNEL_LOOP_END)};
  }
  uint8_t trigger(int c) const {
    return h_.base()[QUARN_PCM_CHANNELS_OFFSET + c * QUARN_PCM_CHANNEL_RECORD_SIZE + QUARN_PCM_CHANNEL_TRIGGER];
  }

  void ticks(int n) {
    for (int i = 0; i < n; ++i) effect_tick();
  }

  GameHarness h_;
  uint32_t pool_base_[3] = {};
};

uint8_t volume_byte(int v) { return uint8_t(v * 255 / 64); }

// The tests name sounds by the ids the figures below are written for.
void start_now(int id) { start_sound(Sound(id), SoundStart::now); }
void queue(int id) { start_sound(Sound(id)); }
bool playing(int id) { return sound_playing(Sound(id)); }

TEST_F(SoundTest, LoadingReadiesTheFourEffectChannels) {
  load();
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(h_.base()[QUARN_PCM_CHANNELS_OFFSET + c * 64 + QUARN_PCM_CHANNEL_INTERPOLATION], 2) << c;
  }
  EXPECT_EQ(h_.base()[QUARN_PCM_CHANNELS_OFFSET + 4 * 64 + QUARN_PCM_CHANNEL_INTERPOLATION], 0);
  // A second call loads nothing more.
  const uint32_t used = qvn_memory_used();
  load_sample_pools();
  EXPECT_EQ(qvn_memory_used(), used);
}

// A started sound reaches its PCM channel on the second script tick: rate from the Amiga period, volume
// 0..64 as a byte, pan by channel, a slice of the pool once or a waveform looped. The figures are the
// sounds' own, written out here rather than read back from the table under test: sound 3 the sine sweep
// (period 400, volume 48), 12 the beast's hit (period 400, volume 44), 38 the menu cursor and 56 the board's
// start jingle (both at the pools' own period 322, volumes 40 and 54).
TEST_F(SoundTest, StartedSoundsWriteTheirChannelRecords) {
  load();
  set_effect_channel_mask(0xF);
  struct Case {
    int id;
    int channel;
    uint8_t pan;
    uint32_t rate;
    uint8_t volume;
    bool looped;
    uint32_t offset;  // into the pool, for a slice
    uint32_t frames;
  };
  const Case cases[] = {{3, 0, 0, 8867, 191, true, 0, 64},
                        {12, 1, 255, 8867, 175, false, 15200, 1800},
                        {38, 2, 255, 11015, 159, false, 66700, 500},
                        {56, 3, 0, 11015, 215, false, 158700, 5600}};
  for (const Case& k : cases) start_now(k.id);
  ticks(1);
  for (const Case& k : cases) EXPECT_EQ(trigger(k.channel), 0) << "the first script tick only stops";
  ticks(2);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.id);
    const PcmRecord r = record(k.channel);
    EXPECT_EQ(trigger(k.channel), 1);
    EXPECT_EQ(r.rate, k.rate);
    EXPECT_EQ(r.volume, k.volume);
    EXPECT_EQ(r.pan, k.pan);
    EXPECT_EQ(r.format, 0);
    EXPECT_EQ(r.frames, k.frames);
    if (k.looped) {
      EXPECT_EQ(r.mode, 2);
      EXPECT_EQ(r.loop_start, 0u);
      EXPECT_EQ(r.loop_end, 64u);
    } else {
      EXPECT_EQ(r.mode, 1);
      EXPECT_EQ(r.data_offset, pool_base_[0] + k.offset);
      EXPECT_EQ(r.loop_end, 0u);
    }
  }
}

// The script of sound 3: pitch = period + oscillator A, which bounces between 79 and 480; the period
// slides by 16; the volume falls by 1 a script tick.
TEST_F(SoundTest, SynthesisedScriptMovesPitchAndVolume) {
  load();
  set_effect_channel_mask(0x1);
  start_now(3);
  ticks(3);  // started
  const int expected_pitch[] = {479, 495, 912, 527};
  for (int k = 0; k < 4; ++k) {
    ticks(2);
    EXPECT_EQ(record(0).rate, uint32_t(3546895 / expected_pitch[k])) << k;
    EXPECT_EQ(record(0).volume, volume_byte(48 - 1 - k)) << k;
  }
}

// A slice's period slides each script tick and its duration ends it; the channel then stops and frees.
TEST_F(SoundTest, SliceSlidesThenEndsAndFreesTheChannel) {
  load();
  set_effect_channel_mask(0x1);
  start_now(12);  // period 400, slide -12
  ticks(3);
  ticks(2);  // first script tick of the slice: no change yet
  EXPECT_EQ(record(0).rate, uint32_t(3546895 / 400));
  ticks(2);
  EXPECT_EQ(record(0).rate, uint32_t(3546895 / 388));
  EXPECT_TRUE(playing(12));
  ticks(2 * (sd::kSounds[12].slide + 2));
  EXPECT_EQ(effect_channel(0).state, 0);
  EXPECT_FALSE(playing(12));
  EXPECT_EQ(record(0).flags & 1, 1) << "stopped";
}

TEST_F(SoundTest, FallingVolumeEndsTheSoundAtZero) {
  load();
  set_effect_channel_mask(0x1);
  start_now(3);  // volume 48, slide -1
  ticks(3);
  int script_ticks = 0;
  while (effect_channel(0).state == 4 && script_ticks < 100) {
    ticks(2);
    ++script_ticks;
  }
  // 48 ticks down to 0, then the tick that finds 0 ends it.
  EXPECT_EQ(script_ticks, 49);
  EXPECT_EQ(effect_channel(0).state, 5);
}

TEST_F(SoundTest, ChannelChoiceTakesIdleThenLowerPriority) {
  load();
  set_effect_channel_mask(0xF);
  for (int i = 0; i < 4; ++i) start_now(1);  // priority 1 on all four
  for (int c = 0; c < 4; ++c) EXPECT_EQ(effect_channel(c).sound, 1);
  start_now(1);  // equal priority: nothing is taken
  for (int c = 0; c < 4; ++c) EXPECT_EQ(effect_channel(c).priority, 1);
  start_now(0);  // priority 7: the first channel below it
  EXPECT_EQ(effect_channel(0).sound, 0);
  start_now(11);  // priority 8: channel 0 (7) is below too, and comes first
  EXPECT_EQ(effect_channel(0).sound, 11);
  EXPECT_EQ(effect_channel(1).sound, 1);
  // Disabled channels are never taken.
  stop_all_sounds();
  set_effect_channel_mask(0x4);
  start_now(0);
  EXPECT_EQ(effect_channel(2).sound, 0);
  EXPECT_EQ(effect_channel(0).state, 0);
  set_effect_channel_mask(0);
  stop_all_sounds();
  start_now(0);
  EXPECT_EQ(effect_channel(2).state, 0);
}

// Three queued sounds in one tick: the lowest priority is dropped unless it beats the first entry.
TEST_F(SoundTest, QueueKeepsTwoByPriority) {
  struct Case {
    int ids[3];
    int kept[2];
    int dropped;
  };
  // Priorities: 1 -> 1, 2 -> 4, 65 -> 3.
  const Case cases[] = {{{1, 2, 65}, {65, 2}, 1}, {{2, 65, 1}, {2, 65}, 1}, {{65, 2, 1}, {65, 2}, 1}};
  load();
  set_effect_channel_mask(0xF);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.dropped);
    stop_all_sounds();
    for (int id : k.ids) queue(id);
    for (int id : k.kept) EXPECT_TRUE(playing(id)) << id;
    EXPECT_FALSE(playing(k.dropped));
    for (int c = 0; c < 4; ++c) EXPECT_EQ(effect_channel(c).state, 0);
    ticks(5);  // the fifth tick serves the queue: the second entry first
    EXPECT_EQ(effect_channel(0).sound, k.kept[1]);
    EXPECT_EQ(effect_channel(1).sound, k.kept[0]);
  }
}

// A start names its sound and its rule: queued (the default) or at once, as many times as asked; no sound,
// and ids past the banks, start nothing.
TEST_F(SoundTest, StartsQueueOrTakeChannelsAsAsked) {
  load();
  set_effect_channel_mask(0xF);
  start_sound(Sound::explosion, SoundStart::now, 3);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(effect_channel(c).sound, 0) << c;
  EXPECT_EQ(effect_channel(3).state, 0);
  stop_all_sounds();
  start_sound(Sound::beast_hit);
  EXPECT_EQ(effect_channel(0).state, 0);
  EXPECT_TRUE(playing(12));
  start_sound(Sound::none, SoundStart::now);
  start_sound(Sound(130), SoundStart::now);
  EXPECT_EQ(effect_channel(0).state, 0);
  stop_all_sounds();
  start_sound(Sound::malfunction, SoundStart::now, 4);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(effect_channel(c).sound, 102) << c;
  // Two queued starts of one sound fill both entries; both start when the queue is served.
  stop_all_sounds();
  start_sound(Sound::fanfare, SoundStart::queued, 2);
  ticks(5);
  EXPECT_EQ(effect_channel(0).sound, 109);
  EXPECT_EQ(effect_channel(1).sound, 109);
}

// Spoken lines play when their pack's mask has them and speech is on; otherwise the end of their chain,
// a plain sound of the same event.
TEST_F(SoundTest, VariantsFollowTheVoicePackAndSpeechFlag) {
  set_extended_sound_modes(true);
  struct Case {
    int pack;
    bool variants;
    int id;
    int plays;
  };
  const Case cases[] = {
      {0, true, 123, 123}, {0, false, 123, 109}, {0, true, 129, 129},  // every pack speaks every line
      {1, true, 128, 128}, {1, false, 53, 56},   {1, true, 53, 53},
      {2, true, 126, 126}, {2, false, 54, 2},    {2, false, 106, 70},
      {2, false, 12, 12},                                              // no fallback: itself
  };
  for (const Case& k : cases) {
    set_voice_pack(k.pack);
    set_sound_variants(k.variants);
    EXPECT_EQ(resolve_sound(k.id), k.plays) << k.pack << " " << k.variants << " " << k.id;
  }
}

TEST_F(SoundTest, VoicePackPlaysFromItsBanksAndChangeStopsEverything) {
  set_extended_sound_modes(true);
  load();
  set_effect_channel_mask(0xF);
  set_voice_pack(2);
  start_now(0);
  start_now(109);
  EXPECT_EQ(effect_channel(0).bank, 0);
  EXPECT_EQ(effect_channel(1).bank, 2);
  queue(2);
  set_voice_pack(1);
  EXPECT_EQ(voice_pack(), 1);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(effect_channel(c).state, 0);
  EXPECT_FALSE(playing(2));
  // Out of range for two packs: back to pack 0.
  set_extended_sound_modes(false);
  set_voice_pack(2);
  EXPECT_EQ(voice_pack(), 0);
  EXPECT_EQ(clamp_voice_pack(2, true), 2);
  EXPECT_EQ(voice_pack_count(false), 2);
}

TEST_F(SoundTest, MuteSilencesPlayingChannelsAndPausesTheMusic) {
  load();
  set_effect_channel_mask(0x1);
  start_now(0);
  ticks(3);
  ASSERT_EQ(record(0).volume, volume_byte(60));
  h_.base()[QUARN_MUSIC_MAILBOX_OFFSET] = 0;  // the host took the song request of the start
  set_audio_paused(true);
  EXPECT_EQ(record(0).volume, 0);
  EXPECT_EQ(h_.base()[QUARN_MUSIC_MAILBOX_OFFSET], 3);
  ticks(2);
  EXPECT_EQ(record(0).volume, 0) << "stays silent while muted";
  set_audio_paused(false);
  EXPECT_EQ(record(0).volume, volume_byte(60));
  EXPECT_EQ(h_.base()[QUARN_MUSIC_MAILBOX_OFFSET], 4);
}

TEST_F(SoundTest, NothingSoundsWithoutThePools) {
  h_.console().host().data_files.erase(std::string("data/") + sd::kPoolFiles[0]);
  load_sample_pools();
  set_effect_channel_mask(0xF);
  start_sound(Sound::explosion, SoundStart::now, 3);
  start_now(0);
  queue(2);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(effect_channel(c).state, 0);
  EXPECT_FALSE(playing(2));
}

TEST_F(SoundTest, SoundPairs) {
  EXPECT_EQ(sound_pair_id(0), Sound::beast_bolt);
  EXPECT_EQ(sound_pair_id(1), Sound::beast_hit);
  use_warped_sound_pair();
  EXPECT_EQ(sound_pair_id(0), Sound::warped_bolt);
  EXPECT_EQ(sound_pair_id(1), Sound::warped_hit);
  use_normal_sound_pair();
  EXPECT_EQ(sound_pair_id(0), Sound::beast_bolt);
}

// A hit that does not kill a big squad member, a cash sucker or a mother ship plays the hit of the sound pair
// in force (the beasts' hit; the warped one in the arena), and a straight squad member's the beasts' hit.
TEST(SoundNames, HitsThatDoNotKillPlayTheHitSound) {
  GameHarness h;
  h.init_quietly();
  GameState& game = mutable_game_state();
  set_collision_mode(1);  // box tests decide, so no sheet is needed
  auto probe = [](int x, int y) {
    return ShotProbe{.box = HitBox{0, 0, x, y, 16, 6, 2}, .x = float(x), .y = float(y), .width = 2, .shot_kind = 0,
                     .damage = 1, .player = 0, .slot_hint = -1, .marking_kinds = 0};
  };
  auto squad_hit = [&](uint8_t kind) {
    squad_init(game.squad);
    SquadMember& m = game.squad.members[5];
    m = SquadMember{};
    m.live = 1;
    m.kind = kind;
    m.x = 100;
    m.y = 30;
    m.dx = -2;
    m.hit_points = 100;
    return probe(110, 35);
  };
  auto sucker_hit = [&] {
    sucker_clear(game.cash_sucker);
    EXPECT_TRUE(sucker_summon(game.cash_sucker, game.random, kBoardNormal));
    game.cash_sucker.x = 100;
    game.cash_sucker.y = 50;
    return probe(120, 60);
  };
  auto crossing_hit = [&] {
    crossing_init(game.crossing_targets, false);
    game.crossing_targets.others_mask = 1;
    EXPECT_TRUE(crossing_launch(game.crossing_targets, game.random));
    game.crossing_targets.ships[1].x = 100;
    game.crossing_targets.ships[1].y = 60;
    return probe(110, 62);
  };
  struct Row {
    const char* target;
    ActorKindId kind;
    std::function<ShotProbe()> place;
    Sound normal, warped;
  };
  const Row rows[] = {
      {"big squad member", kKindSquad, [&] { return squad_hit(SQUAD_BIG); }, Sound::beast_hit, Sound::warped_hit},
      {"straight squad member", kKindSquad, [&] { return squad_hit(SQUAD_STRAIGHT); }, Sound::beast_hit,
       Sound::beast_hit},
      {"cash sucker", kKindSucker, sucker_hit, Sound::beast_hit, Sound::warped_hit},
      {"mother ship", kKindCrossing, crossing_hit, Sound::beast_hit, Sound::warped_hit},
  };
  for (const Row& row : rows) {
    for (bool warped : {false, true}) {
      SCOPED_TRACE(std::string(row.target) + (warped ? ", warped" : ""));
      warped ? use_warped_sound_pair() : use_normal_sound_pair();
      const ShotProbe shot = row.place();
      HitReport report{};
      ASSERT_EQ(actor_kind(row.kind).shot_hit(game, shot, report), kHitHit);
      EXPECT_EQ(report.hit_sound, warped ? row.warped : row.normal);
    }
  }
  use_normal_sound_pair();
  set_collision_mode(0);
}

}  // namespace
}  // namespace szorbix
