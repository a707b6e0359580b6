// The master mix and the buffer step around it: buses, gains and flags, equaliser selection, master gain,
// mono fold, limiter and clamp, scope and analysis rings, 16-bit conversion and the record tap.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "audio_test_support.h"
#include "quarn/audio/mixer.h"
#include "quarn/project_config.h"

using namespace quarn::audio;
using namespace audio_test;

namespace {

// Sample data for the fixture's PCM channel goes at this address inside work RAM.
constexpr uint32_t kData = QUARN_WRAM_OFFSET + 0x2000;
// The pan table's centre gain: its square, taken for left and right, sums to one, so a centred
// mono voice keeps equal power.
constexpr float kCentre = 0.70710677f;

// The project's mix without a mix section: equaliser off, limiter on.
MixSettings project_defaults() { return quarn::ProjectMixConfig{}; }

// Members are set up in declaration order, so mem exists before the engine takes mem.base(), and
// state can alias engine.state only after engine is built.
struct Mix : ::testing::Test {
  ConsoleMemory mem;
  AudioEngineParts engine = audio_engine_new(mem.base(), 2, 48000.0f);
  AudioEngineState& state = *engine.state;

  // ASSERT_TRUE inside a void helper returns only from the helper, so a refused command also marks
  // the test failed.
  void send(AudioCommand c) { ASSERT_TRUE(engine.commands.send(std::move(c))); }
  std::vector<float> render(size_t frames, const CallbackGains& gains = {}) {
    // The -9 fill shows any sample the callback leaves unwritten; the size follows channel_count,
    // so use_channels must come before render.
    std::vector<float> out(frames * state.channel_count, -9.0f);
    audio_callback_f32(state, out.data(), out.size(), gains);
    return out;
  }
  void use_channels(uint64_t c) { state.channel_count = c; }
  // Each ring slot holds one stereo frame as two floats, 8 bytes, with the right channel 4 bytes
  // after the left.
  float scope(uint32_t slot, int ch) const {
    return mem.get<float>(QUARN_SCOPE_RING_OFFSET + 8 * slot + 4 * ch);
  }
  uint32_t scope_u32(uint32_t field) const { return mem.get<uint32_t>(QUARN_SCOPE_HEADER_OFFSET + field); }
  // frame_count is the sample count, so the vector is read as mono frames; the shared pointer to a
  // const vector lets the command hold the samples without a mutable copy.
  void play_command_pcm(std::vector<float> samples, bool loop = false, uint32_t rate = 48000) {
    auto buf = std::make_shared<const std::vector<float>>(std::move(samples));
    send(PlayPcm{.volume = 255, .loop = uint8_t(loop), .source_rate = rate, .buffer = buf, .frame_count = buf->size()});
  }
};

}  // namespace

// The pan index runs 0 (full left) to 255 (full right), with 128 as the exact centre.
TEST(PanTable, EndsAndCentreAreExact) {
  const auto& t = pan_table();
  EXPECT_EQ(t[0].left, 1.0f);
  EXPECT_EQ(t[0].right, 0.0f);
  EXPECT_EQ(t[128].left, kCentre);
  EXPECT_EQ(t[128].right, kCentre);
  EXPECT_EQ(t[255].left, 0.0f);
  EXPECT_EQ(t[255].right, 1.0f);
  for (int i = 1; i < 256; ++i) EXPECT_LT(t[i].left, t[i - 1].left) << i;  // strictly from left to right
}

// With the limiter on, 0.75 passes unchanged and 1.0 gives 0.875. Off, values are hard-clamped to
// [-1, 1]. Infinity and NaN become 0 in either setting.
TEST(Limiter, SoftKneeAboveThreeQuartersThenClamp) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float in;
    bool on;
    float out;
  };
  const Case cases[] = {
      {0.75f, true, 0.75f},   {1.0f, true, 0.875f}, {-1.0f, true, -0.875f}, {0.5f, true, 0.5f},
      {1.5f, false, 1.0f},    {0.9f, false, 0.9f},  {-3.0f, false, -1.0f},  {inf, true, 0.0f},
      {std::nanf(""), false, 0.0f},
  };
  for (const Case& c : cases) EXPECT_EQ(limit_and_clamp(c.in, c.on), c.out) << c.in << " limiter " << c.on;
  // Large finite inputs approach 1 without reaching it: 1e5 stays below, while 1e9 rounds to
  // within 1e-6 of 1.
  EXPECT_NEAR(limit_and_clamp(2.0f, true), 0.9583333f, 1e-6f);
  EXPECT_NEAR(limit_and_clamp(1e9f, true), 1.0f, 1e-6f);
  EXPECT_LT(limit_and_clamp(1e5f, true), 1.0f);
}

// Each case passes its mute, music gain and sfx gain to mix_buses; the expected values follow from
// the defaults listed on the next line.
TEST(Buses, EachSourceTakesItsBusGainsAndSaturator) {
  const MixSettings m;  // drums 1.5 / 0.85, sfx 1.2 / 0.9, gains pcm 1, synth 0.8, sfx 0.8, drum 1
  struct Case {
    const char* name;
    BusInputs in;
    float mute, music_gain, sfx_gain;
    float expected;
  };
  // Synth 0.5 times its bus gain 0.8 gives 0.4. Drum 1.0 under music gain 0.5 gives 0.5399, not
  // half of 0.7694, so the music gain is not a plain scale of the saturated drum. A command voice
  // at 0.5 matches sfx at 0.5, so it goes through the sfx saturator but not the sfx gain.
  const Case cases[] = {
      {"music on the pcm bus", {.music = 0.5f}, 1, 0.5f, 1, 0.25f},
      {"pcm channels muted", {.pcm = 0.5f}, 0, 1, 1, 0.0f},
      {"command pcm ignores every gain", {.command_pcm = 0.5f}, 0, 0, 0, 0.5f},
      {"synth bus", {.synth = 0.5f}, 1, 1, 1, 0.4f},
      {"drum saturator", {.drum = 1.0f}, 1, 1, 1, 0.76937602f},
      {"drum under music gain", {.drum = 1.0f}, 1, 0.5f, 1, 0.53987661f},
      {"sfx saturator", {.sfx = 0.5f}, 1, 1, 1, 0.38667569f},
      {"command voice ignores the sfx gain", {.command = 0.5f}, 1, 1, 0, 0.38667569f},
      {"everything", {0.5f, 0.25f, 0.3f, 0.4f, 0.2f, 0.1f, 0.1f}, 1, 1, 1, 1.79504624f},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(mix_buses(m, c.in, c.mute, c.music_gain, c.sfx_gain), c.expected, 1e-6f) << c.name;
}

TEST_F(Mix, PcmChannelThroughThePcmBusAndTheMasterGain) {
  struct Case {
    const char* name;
    MixSettings mix;
    float expected;
  };
  // Channel sample 0.5, volume 255 of 255 and the centre pan give about 0.354 on each side before
  // the buses.
  const float pcm = 0.5f * 1.0f * (255.0f / 255.0f) * kCentre;
  MixSettings loud = project_defaults();
  loud.bus_gain_pcm = 2.0f;
  loud.master_gain_active = 1.0f;
  MixSettings other_buses = project_defaults();
  other_buses.bus_gain_synth = 7.0f;  // buses without a source add nothing
  other_buses.bus_gain_drum = 7.0f;
  other_buses.bus_gain_sfx = 7.0f;
  MixSettings flat_eq = project_defaults();
  flat_eq.master_eq_enabled = 1;
  // The first two cases both apply a 0.5 master gain. In the loud case, 0.354 times 2 is about
  // 0.707, below the 0.75 knee, so the limiter leaves it unchanged. With the equaliser enabled and
  // its bands as project_defaults leaves them, the output must stay bit-exact.
  const Case cases[] = {
      {"project defaults", project_defaults(), pcm * 1.0f * 0.5f},
      {"engine start values", MixSettings{}, pcm * 1.0f * 0.5f},
      {"louder pcm bus, limiter", loud, limit_and_clamp(pcm * 2.0f * 1.0f, true)},
      {"empty buses", other_buses, pcm * 0.5f},
      {"flat equaliser", flat_eq, pcm * 0.5f},
  };
  constant_pcm(mem, 0, 0.5f, 48000, kData);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The SetMix sent before each render governs every one of its 64 frames, since all of them are
    // checked with exact equality.
    send(SetMix{c.mix});
    std::vector<float> out = render(64);
    for (float x : out) ASSERT_EQ(x, c.expected);
  }
}

TEST_F(Mix, GainsAndFlagsReachOnlyTheirSources) {
  constant_pcm(mem, 0, 0.5f, 48000, kData);
  send(SetMix{project_defaults()});
  // 0.5 sample times centre pan times master gain 0.5.
  const float channel = 0.5f * kCentre * 0.5f;
  EXPECT_EQ(render(4)[0], channel);
  EXPECT_EQ(render(4, {.second_gain = 0.0f, .music_gain = 0.0f})[0], channel);  // neither gain scales PCM
  EXPECT_EQ(render(4, {.minimised = true})[0], 0.0f);

  // The command PCM voice is scaled by no gain and sounds while minimised.
  mem.put<uint8_t>(pcm_record(0) + QUARN_PCM_CHANNEL_MODE, 0);
  play_command_pcm(std::vector<float>(4096, 0.25f), true);
  const float command = 0.25f * 1.0f * 1.0f * kCentre * 0.5f;
  // Index 1 is the right side of frame 0; it still sounds with both gains at zero while minimised.
  EXPECT_EQ(render(4, {.second_gain = 0.0f, .music_gain = 0.0f, .minimised = true})[1], command);
}

TEST_F(Mix, HostPauseFreezesThePcmVoices) {
  std::vector<float> ramp(1000);
  for (int i = 0; i < 1000; ++i) ramp[i] = i / 1024.0f;
  put_floats(mem, kData, ramp);
  // Pan 0 puts the ramp on the left only, at full gain.
  write_pcm_record(mem, 0, PcmRecordFields{.pan = 0, .data_offset = kData, .frames = 1000});
  render(10);
  EXPECT_EQ(play_position(mem, 0), 10u);
  std::vector<float> held = render(10, {.host_pause = true});
  EXPECT_EQ(held[0], 0.0f);
  EXPECT_EQ(play_position(mem, 0), 10u);
  std::vector<float> resumed = render(1);
  // After the pause, the voice resumes at frame 10 of the ramp, times master gain 0.5, with no pan
  // factor.
  EXPECT_EQ(resumed[0], limit_and_clamp(ramp[10] * 0.5f, true));
}

TEST_F(Mix, MonoFoldsBothSidesBeforeTheLimiter) {
  use_channels(1);
  constant_pcm(mem, 0, 2.0f, 48000, kData);
  // Left 2.0 and right 0.0 are averaged to 1.0, then multiplied by master gain 1.
  mem.put<uint8_t>(pcm_record(0) + QUARN_PCM_CHANNEL_PAN, 0);  // left only
  MixSettings m = project_defaults();
  m.master_gain_active = 1.0f;
  send(SetMix{m});
  std::vector<float> out = render(8);
  const float folded = (2.0f + 0.0f) * 0.5f * 1.0f;
  // The folded 1.0 goes through the limiter, giving 0.875, while the scope on the next lines
  // receives the unlimited 1.0 on both slots.
  for (float x : out) EXPECT_EQ(x, limit_and_clamp(folded, true));
  EXPECT_EQ(scope(0, 0), folded);
  EXPECT_EQ(scope(0, 1), folded);
}

TEST_F(Mix, ChannelsBeyondTheSecondAreSilent) {
  use_channels(4);
  constant_pcm(mem, 0, 0.5f, 48000, kData);
  std::vector<float> out = render(16);
  for (size_t f = 0; f < 16; ++f) {
    // Channels 2 and 3 are written as zero rather than left at the -9 fill.
    EXPECT_NE(out[4 * f], 0.0f);
    EXPECT_NE(out[4 * f + 1], 0.0f);
    EXPECT_EQ(out[4 * f + 2], 0.0f);
    EXPECT_EQ(out[4 * f + 3], 0.0f);
  }
}

TEST_F(Mix, ScopeRecordsAndPcmInfoEveryBlock) {
  constant_pcm(mem, 0, 0.5f, 48000, kData);
  // 0xFFFFFFF0 plus 100 frames wraps the 32-bit counter to 84.
  mem.put<uint32_t>(QUARN_SCOPE_HEADER_OFFSET + QUARN_SCOPE_WRITE_COUNT, 0xFFFFFFF0u);  // about to wrap
  render(100);
  EXPECT_EQ(std::memcmp(mem.base() + QUARN_SCOPE_HEADER_OFFSET, "KSCP", 4), 0);
  EXPECT_EQ(mem.get<uint16_t>(QUARN_SCOPE_HEADER_OFFSET + QUARN_SCOPE_VERSION), 1);
  EXPECT_EQ(mem.get<uint16_t>(QUARN_SCOPE_HEADER_OFFSET + QUARN_SCOPE_CHANNELS), 2);
  EXPECT_EQ(scope_u32(QUARN_SCOPE_RATE), 48000u);
  EXPECT_EQ(scope_u32(QUARN_SCOPE_KIND), 7u);
  EXPECT_EQ(scope_u32(QUARN_SCOPE_BLOCK_FRAMES), 100u);
  EXPECT_EQ(scope_u32(QUARN_SCOPE_WRITE_COUNT), 84u);  // 0xFFFFFFF0 + 100, wrapped
  // Frame f of the block went to slot (base + f) mod 8192: the last 16 before the wrap sit at the ring's end.
  const float expected = 0.5f * kCentre * 0.5f;
  EXPECT_EQ(scope(8191, 0), expected);
  EXPECT_EQ(scope(83, 1), expected);
  EXPECT_EQ(scope(84, 0), 0.0f);
  EXPECT_EQ(mem.get<uint32_t>(QUARN_PCM_INFO_OFFSET + QUARN_PCM_INFO_RATE), 48000u);
  EXPECT_EQ(mem.get<uint8_t>(QUARN_PCM_INFO_OFFSET + QUARN_PCM_INFO_CHANNELS), 8u);

  // The override replaces the reported block length even though only 10 frames are rendered.
  state.scope_block_override = 512;
  render(10);
  EXPECT_EQ(scope_u32(QUARN_SCOPE_BLOCK_FRAMES), 512u);
}

TEST_F(Mix, AnalysisRingRecordsOnlyWhileItsCountdownRuns) {
  constant_pcm(mem, 0, 0.5f, 48000, kData);
  // With the countdown at zero, nothing is recorded.
  render(50);
  EXPECT_EQ(engine.analysis->write_index.load(), 0u);
  // The countdown counts buffers, not frames: a value of 1 records one whole 50-frame buffer and
  // then reaches 0.
  engine.analysis->countdown.store(1);
  render(50);
  EXPECT_EQ(engine.analysis->countdown.load(), 0u);
  EXPECT_EQ(engine.analysis->write_index.load(), 50u);
  // Frames are stored interleaved as stereo pairs, so index 2 * 49 is the left side of the last
  // frame.
  EXPECT_EQ(engine.analysis->frames[2 * 49], 0.5f * kCentre * 0.5f);
  render(50);
  EXPECT_EQ(engine.analysis->write_index.load(), 50u);
}

TEST_F(Mix, CommandPcmVoiceLoopsByFmodStopsAndFades) {
  send(SetMix{project_defaults()});
  // Without a loop it stops at its length.
  play_command_pcm({0.1f, 0.2f, 0.3f}, false);
  std::vector<float> out = render(5);
  const float k = 1.0f * (255.0f / 255.0f) * kCentre;
  // out[4] is frame 2, the last sample; out[6] is frame 3, past the end, which is silent.
  EXPECT_EQ(out[0], 0.1f * k * 0.5f);
  EXPECT_EQ(out[4], 0.3f * k * 0.5f);
  EXPECT_EQ(out[6], 0.0f);
  // Looping at twice the output rate passes the length and wraps: positions 0, 2, 1 (4 mod 3), 0, 2.
  play_command_pcm({0.1f, 0.2f, 0.3f}, true, 96000);
  out = render(5);
  for (auto [f, v] : {std::pair{0, 0.1f}, {1, 0.3f}, {2, 0.2f}, {3, 0.1f}, {4, 0.3f}})
    EXPECT_EQ(out[2 * f], v * k * 0.5f) << f;
  // A release fades it out over 5 ms (240 frames at 48 kHz).
  play_command_pcm(std::vector<float>(64, 1.0f), true);
  render(4);
  send(ReleasePcmLoop{});
  // The fade starts at the first frame after ReleasePcmLoop; frame 238 still sounds, frame 241 is
  // silent, and the voice ends inactive.
  out = render(300);
  EXPECT_GT(out[2 * 238], 0.0f);
  EXPECT_EQ(out[2 * 241], 0.0f);
  EXPECT_FALSE(state.command_pcm.active);
}

TEST_F(Mix, NonFiniteSamplesNeverReachTheOutputOrTheEqualiser) {
  MixSettings m = project_defaults();
  m.master_eq_enabled = 1;
  m.master_eq_bands_db[5] = 6.0f;
  send(SetMix{m});
  // Frames 0 and 1 are not finite; frame 2 is 0.5. With band 5 boosted, a non-finite value
  // reaching the filters would leave their state non-finite.
  play_command_pcm({std::numeric_limits<float>::infinity(), std::nanf(""), 0.5f}, false);
  std::vector<float> out = render(3);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[2], 0.0f);
  EXPECT_NE(out[4], 0.0f);
  for (const Biquad& b : state.eq.left) {
    EXPECT_TRUE(std::isfinite(b.z1));
    EXPECT_TRUE(std::isfinite(b.z2));
  }
}

TEST_F(Mix, SixteenBitOutputTruncatesAndClamps) {
  MixSettings m = project_defaults();
  // With the limiter off and gain 1, only the 16-bit conversion shapes the value.
  m.limiter_enabled = 0;
  m.master_gain_active = 1.0f;
  send(SetMix{m});
  struct Case {
    float sample;
    int16_t expected;
  };
  // A float stereo sample at pan 128 plays at full level, so the mix equals the sample.
  for (Case c : {Case{1.0f, 32767}, {-1.0f, -32767}, {3.0f, 32767}, {-3.0f, -32767}, {0.00001f, 0}, {0.5f, 16383}}) {
    std::vector<float> stereo = {c.sample, c.sample};
    put_floats(mem, kData, stereo);
    // Consecutive cases get triggers 127, 1, 127, 1, 0, 127, which always differ, so each record
    // restarts. Mode 2 with loop_end 1 repeats the single frame across all eight output samples.
    write_pcm_record(mem, 0, PcmRecordFields{.trigger = uint8_t(c.expected & 0x7F), .mode = 2, .format = 5,
                                           .data_offset = kData, .frames = 1, .loop_end = 1});
    std::vector<int16_t> out(8);
    audio_callback_i16(state, out.data(), out.size(), {});
    EXPECT_EQ(out[0], c.expected) << c.sample;
    EXPECT_EQ(out[7], c.expected) << c.sample;
  }
}

TEST_F(Mix, RecordTapTakesTheFirstTwoChannels) {
  for (uint64_t channels : {1, 4}) {
    SCOPED_TRACE(channels);
    use_channels(channels);
    // Each pass makes a new tap and resets the PCM channel, so the two channel counts do not share
    // state.
    auto tap = make_record_tap(64, false);
    send(AttachRecordTap{tap});
    constant_pcm(mem, 0, 0.5f, 48000, kData);
    mem.put<uint8_t>(pcm_record(0) + QUARN_PCM_CHANNEL_PAN, 0);
    std::vector<float> out = render(10);
    EXPECT_EQ(tap->committed_end.load(), 10u);
    EXPECT_EQ(tap->reserved_end.load(), 10u);
    std::vector<float> frames(20);
    ASSERT_EQ(read_record_tap(*tap, frames.data(), 10), 10u);
    for (size_t f = 0; f < 10; ++f) {
      EXPECT_EQ(frames[2 * f], out[channels * f]);
      // With a single output channel, the tap's left and right both carry the mono sample.
      EXPECT_EQ(frames[2 * f + 1], channels == 1 ? out[f] : out[channels * f + 1]);
    }
    send(DetachRecordTap{});
    render(10);
    // After detaching, rendering no longer advances the tap.
    EXPECT_EQ(tap->committed_end.load(), 10u);
  }
}

TEST_F(Mix, RecordTapSkipsHeldBuffersWhenAsked) {
  auto tap = make_record_tap(16, true);
  send(AttachRecordTap{tap});
  // In this skipping mode a paused buffer commits nothing.
  render(5, {.host_pause = true});
  EXPECT_EQ(tap->committed_end.load(), 0u);
  render(20);  // longer than the ring: the oldest frames are overwritten
  EXPECT_EQ(tap->committed_end.load(), 20u);
  std::vector<float> frames(64);
  // committed_end counts all 20 frames, but only 16 can be read back from the 32 requested.
  EXPECT_EQ(read_record_tap(*tap, frames.data(), 32), 16u);
}

TEST_F(Mix, RowChangesInsideABufferStampTheScopeHeader) {
  auto song = small_song("rows");
  song->initial_speed = 1;    // a row every tick
  song->initial_tempo = 125;  // 960 frames a tick at 48 kHz
  send(PlaySong{.request_sequence = 1, .song = song});
  mem.put<uint32_t>(QUARN_SCOPE_HEADER_OFFSET + QUARN_SCOPE_WRITE_COUNT, 100);
  // The tick length is 960 frames, so rows start at frames 0, 960, 1920 and 2880 of the 3000-frame
  // buffer.
  render(3000);  // ticks begin at frames 0, 960, 1920 and 2880 of the buffer
  EXPECT_EQ(state.song->player.rows_played, 4u);
  // The stamp is the write count at buffer start, 100, plus the frame of the last row change,
  // 2880.
  EXPECT_EQ(scope_u32(QUARN_SCOPE_ROW_FRAME), 100u + 2880u);
  EXPECT_EQ(mem.base()[QUARN_SCOPE_HEADER_OFFSET + QUARN_SCOPE_ROW_ROW], 3);
  EXPECT_EQ(mem.base()[QUARN_SCOPE_HEADER_OFFSET + QUARN_SCOPE_ROW_ORDER], 0);
  EXPECT_EQ(scope_u32(QUARN_SCOPE_WRITE_COUNT), 3100u);
}

TEST_F(Mix, HostPauseHoldsOnlyACartridgeSong) {
  for (uint8_t owner : {0, 1}) {
    SCOPED_TRACE(int(owner));
    auto song = small_song();
    song->initial_speed = 1;
    send(PlaySong{.owner = owner, .request_sequence = 1, .song = song});
    render(10);
    const uint64_t rows = state.song->player.rows_played;
    render(5000, {.host_pause = true});
    // Only for owner 1 do rows keep advancing during host pause; for owner 0 they are held.
    EXPECT_EQ(state.song->player.rows_played > rows, owner == 1);
  }
}

TEST_F(Mix, BufferStepAcknowledgesTheMemoryBaseItUsed) {
  // Clearing the acknowledgement first shows that the render itself stores mem.base().
  engine.memory_base_ack->store(nullptr);
  render(1);
  EXPECT_EQ(engine.memory_base_ack->load(), mem.base());
  render(0);  // no whole frame: the records are still read and written
  // A zero-frame buffer still rewrites the scope header, reporting 0 block frames.
  EXPECT_EQ(scope_u32(QUARN_SCOPE_BLOCK_FRAMES), 0u);
}
