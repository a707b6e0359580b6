// The sixteen sound-effect channel records driving the pool of twenty voices through the master mix:
// note starts from the definition table, updates on the same trigger, voice changes and stealing, the
// sequence byte, and no allocation on the render path.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "allocation_counter.h"
#include "audio_sfx_test_support.h"
#include "quarn/audio/sfx_pool.h"

using namespace quarn::audio;
using namespace sfx_test;
using audio_test::ConsoleMemory;


namespace {

// One channel record as the tests write it. The defaults give a new note (trigger 1) at 440 with
// full volume and centred pan. Source 1 takes the definition from the table, and the even sequence
// byte lets the record be read.
struct Note {
  uint8_t trigger = 1;
  uint8_t model = 1;
  uint8_t volume = 255;
  uint8_t pan = 128;
  uint16_t freq = 440;
  uint8_t sustain = 255;  // the record's own block plays: held notes unless a test says otherwise
  uint8_t definition = 0;
  float ratio = 1.0f;
  uint8_t source = 1;
  uint8_t sequence = 0;
};

// Members are initialised in declaration order, so the engine is built on mem before the
// constructor stores the definitions; the engine reads them from memory later.
struct Channels : ::testing::Test {
  ConsoleMemory mem;
  AudioEngineParts engine = audio_engine_new(mem.base(), 2, kRate);
  AudioEngineState& state = *engine.state;
  SfxChannelMap& map = state.sfx_channels;

  Channels() {
    // 1: a held wavetable note on table 1; 2: the same on table 2; 3: a held FM note; 4: a long sfxr note
    put_wavetable(mem, 1, std::vector<uint8_t>(256, 40));
    put_wavetable(mem, 2, std::vector<uint8_t>(256, 200));
    for (uint8_t n : {1, 2}) {
      Def wt(kWavetableEngine, 1, 440);
      wt.b(kDefWavetableIndex) = n;
      wt.p(kParamSustain) = 255;
      // These 200 ms become the 0.2 s release time the wavetable voice shows after its note-off.
      wt.b(kDefReleaseMs) = 200;
      put_definition(mem, n, wt.d);
    }
    Def fm(kFmEngine, 1, 440);
    fm.p(kParamSustain) = 255;
    fm.op(0, kOpLevel) = 255;
    fm.op(0, kOpSustain) = 255;
    fm.op(0, kOpRelease) = 100;
    put_definition(mem, 3, fm.d);
    Def sfxr(kSfxrEngine, 1, 1000);
    sfxr.p(kParamSustain) = 255;
    put_definition(mem, 4, sfxr.d);
  }

  // Each channel owns 64 bytes, so channel 3 starts 192 bytes into the channel area.
  uint32_t record(size_t channel) const { return QUARN_SFX_CHANNELS_OFFSET + 64 * static_cast<uint32_t>(channel); }
  // Every field is rewritten on each call, so a Note left at its defaults also resets fields an
  // earlier write changed.
  void write(size_t channel, const Note& n) {
    const uint32_t r = record(channel);
    mem.put<uint8_t>(r + kParamTrigger, n.trigger);
    mem.put<uint8_t>(r + kParamModel, n.model);
    mem.put<uint8_t>(r + kParamVolume, n.volume);
    mem.put<uint8_t>(r + kParamPan, n.pan);
    mem.put<uint16_t>(r + kParamFreq, n.freq);
    mem.put<uint8_t>(r + kParamSustain, n.sustain);
    mem.put<uint8_t>(r + kChannelDefinition, n.definition);
    mem.put<float>(r + kChannelPitchRatio, n.ratio);
    mem.put<uint8_t>(r + kChannelSource, n.source);
    mem.put<uint8_t>(r + kChannelSequence, n.sequence);
  }
  // Frames are interleaved left and right, so the callback gets twice as many samples as frames.
  std::vector<float> render(size_t frames) {
    std::vector<float> out(frames * 2);
    audio_callback_f32(state, out.data(), out.size(), CallbackGains{});
    return out;
  }
  // A new note can move the channel to another voice, so look the voice up again after each render
  // instead of keeping a reference.
  SfxVoice& voice_of(size_t channel) { return map.voices[map.channel_voice[channel]]; }

  // Every voice number stands exactly once in the map, the release list or the spare list.
  void expect_every_voice_once() {
    std::multiset<int> seen(map.channel_voice.begin(), map.channel_voice.end());
    seen.insert(map.released.begin(), map.released.begin() + map.released_count);
    seen.insert(map.spare.begin(), map.spare.begin() + map.spare_count);
    // Sixteen voices are held by channels, so the other four of the twenty are split between the
    // release and spare lists.
    EXPECT_EQ(map.released_count + map.spare_count, 4);
    for (int n = 0; n < 20; ++n) EXPECT_EQ(seen.count(n), 1u) << n;
  }
};

}  // namespace

TEST_F(Channels, ANewTriggerPlaysTheTableDefinitionOnTheChannelsVoice) {
  write(5, Note{.definition = 1});
  std::vector<float> out = render(256);
  SfxVoice& v = voice_of(5);
  // A channel's first note starts on the voice of the same number.
  EXPECT_EQ(map.channel_voice[5], 5);
  EXPECT_TRUE(sfx_voice_active(v));
  EXPECT_EQ(v.trigger_seen, 1);
  EXPECT_EQ(v.definition.bytes[kDefWavetableIndex], 1);
  EXPECT_NE(out[2 * 255], 0.0f);  // heard on the sfx bus

  write(6, Note{.definition = 1, .source = 0});  // any other source: an all-zero definition
  render(16);
  EXPECT_EQ(voice_of(6).definition.bytes, SfxDefinition{}.bytes);
  // An all-zero definition reports the sfxr engine.
  EXPECT_EQ(voice_of(6).definition.engine(), kSfxrEngine);
}

TEST_F(Channels, TheSameTriggerUpdatesReleasesOrEndsTheNote) {
  write(0, Note{.definition = 3});
  render(64);
  // The trigger is unchanged, so no new note starts: volume and pan follow the record, but a model
  // of 3 is not taken.
  write(0, Note{.model = 3, .volume = 100, .pan = 20, .definition = 3});
  render(16);
  EXPECT_EQ(voice_of(0).params[kParamVolume], 100);
  EXPECT_EQ(voice_of(0).params[kParamPan], 20);
  EXPECT_EQ(voice_of(0).params[kParamModel], 1);
  // On this FM note a model of 255 releases the operators and leaves the voice's own release flag
  // unset.
  write(0, Note{.model = 255, .definition = 3});
  render(16);
  EXPECT_EQ(voice_of(0).stage, kStageReleased);  // FM: its operators release
  EXPECT_FALSE(voice_of(0).releasing);

  write(1, Note{.definition = 1});
  render(64);
  // On the wavetable note a model of 0 starts the voice's release, timed by the definition's 200
  // ms.
  write(1, Note{.model = 0, .definition = 1});
  render(16);
  EXPECT_TRUE(voice_of(1).releasing);
  EXPECT_EQ(voice_of(1).release_time, 0.2f);
}

TEST_F(Channels, ANewNoteOnASoundingVoiceMovesTheChannelAndFadesTheOldNote) {
  write(0, Note{.trigger = 1, .definition = 1});
  render(64);
  write(0, Note{.trigger = 2, .definition = 3});
  render(16);
  // Going from a wavetable definition to an FM one takes the voice at the end of the spare list.
  // Voice 0 joins the release list to fade.
  EXPECT_EQ(map.channel_voice[0], 19);  // the last spare
  ASSERT_EQ(map.released_count, 1);
  EXPECT_EQ(map.released[0], 0);
  const SfxVoice& old = map.voices[0];
  EXPECT_TRUE(old.releasing);
  EXPECT_LE(old.release_time, 0.005f);
  EXPECT_EQ(map.voices[19].noise_seed, map.voices[0].noise_seed);  // the channel's noise runs on
  EXPECT_EQ(map.voices[19].definition.engine(), kFmEngine);
  expect_every_voice_once();

  render(480);  // the fade is over: back to the spare list at the end of the block
  EXPECT_EQ(map.released_count, 0);
  // The freed voice goes to the end of the spare list, the place the next voice change takes from.
  EXPECT_EQ(map.spare[map.spare_count - 1], 0);
  expect_every_voice_once();
}

TEST_F(Channels, TheFifthReplacementCutsTheOldestFadingNote) {
  for (uint8_t t = 1; t <= 6; ++t) {
    // Odd triggers play FM definition 3 and even ones sfxr definition 4, so each new trigger moves
    // the channel. Triggers 2 to 5 use spares 19, 18, 17 and 16, while voices 0, 19, 18 and 17
    // fill the four release slots. Trigger 6 finds no spare, cuts voice 0 and reuses it, and 16
    // joins the release list.
    write(0, Note{.trigger = t, .definition = static_cast<uint8_t>(t % 2 ? 3 : 4)});
    render(16);
    expect_every_voice_once();
  }
  // Notes on 0, 19, 18, 17, 16 were replaced in turn; the last took the oldest fading voice, 0.
  EXPECT_EQ(map.channel_voice[0], 0);
  EXPECT_EQ(map.spare_count, 0);
  EXPECT_EQ(map.released, (std::array<uint8_t, 4>{19, 18, 17, 16}));
  EXPECT_TRUE(sfx_voice_active(map.voices[0]));
  EXPECT_FALSE(map.voices[0].releasing);  // stopped dead, then started afresh
  EXPECT_EQ(map.voices[0].definition.engine(), kSfxrEngine);
}

TEST_F(Channels, WavetableNotesOfTheSameTableStayOnTheirVoice) {
  write(2, Note{.trigger = 1, .definition = 1});
  render(64);
  write(2, Note{.trigger = 2, .definition = 1});
  render(16);
  // Same table with a new trigger: the note restarts on its own voice and nothing goes to the
  // release list.
  EXPECT_EQ(map.channel_voice[2], 2);
  EXPECT_EQ(map.released_count, 0);
  EXPECT_EQ(voice_of(2).trigger_seen, 2);
  write(2, Note{.trigger = 3, .definition = 2});  // another table: a voice change
  render(16);
  EXPECT_EQ(map.channel_voice[2], 19);
}

TEST_F(Channels, ARecordWhoseSequenceByteStaysOddIsNeverRead) {
  write(3, Note{.definition = 1, .sequence = 1});
  for (int i = 0; i < 5; ++i) render(64);
  EXPECT_FALSE(sfx_voice_active(voice_of(3)));
  // Only the sequence byte changes; the rest of the record, written earlier, is now read.
  mem.put<uint8_t>(record(3) + kChannelSequence, 2);
  render(64);
  EXPECT_TRUE(sfx_voice_active(voice_of(3)));
}

TEST_F(Channels, PitchRatioTransposesAndNonsenseRatiosCountAsOne) {
  struct Case {
    float ratio;
    uint16_t freq;
  };
  const Case cases[] = {{2.0f, 880},
                        {0.5f, 220},
                        {0.0f, 440},
                        {-2.0f, 440},
                        {std::numeric_limits<float>::infinity(), 440},
                        {std::numeric_limits<float>::quiet_NaN(), 440}};
  uint8_t trigger = 1;
  for (const Case& c : cases) {
    // Each case uses a new trigger, so the ratio is applied to a fresh note: 440 x 2 = 880 and 440
    // x 0.5 = 220.
    write(4, Note{.trigger = trigger++, .definition = 3, .ratio = c.ratio});
    render(16);
    // The transposed frequency is read back from the voice's own copy of the definition, not from
    // the channel record.
    EXPECT_EQ(quarn_load_u16le(&voice_of(4).definition.bytes[kDefParams + kParamFreq]), c.freq) << c.ratio;
  }
}

TEST_F(Channels, RenderingAllocatesNothing) {
  render(64);  // first block outside the count
  allocation_counter::counting = true;
  // The probe must register at least one allocation, showing the counter is live before its total
  // is reset.
  allocation_counter::probe();
  ASSERT_GT(allocation_counter::allocations.load(), 0);
  allocation_counter::allocations = 0;
  uint8_t trigger = 1;
  for (int block = 0; block < 40; ++block) {
    // Counting is off while the test writes records, builds the output buffer and sets the command
    // voice, so only the callback is measured.
    allocation_counter::counting = false;
    if (block % 4 == 0) {
      ++trigger;
      // Every fourth block, all sixteen channels get a new trigger at 200 to 755 Hz, with a
      // definition that shifts by one each round. That makes more voice changes than there are
      // free voices inside the measured callback.
      for (size_t c = 0; c < 16; ++c)
        write(c, Note{.trigger = trigger, .freq = static_cast<uint16_t>(200 + 37 * c),
                      .definition = static_cast<uint8_t>(1 + (c + block / 4) % 4)});
    }
    std::vector<float> out(512 * 2);
    state.command_voice.params = Def(kDrumEngine, 7).params(static_cast<uint8_t>(block / 8));
    allocation_counter::counting = true;
    audio_callback_f32(state, out.data(), out.size(), CallbackGains{});
  }
  allocation_counter::counting = false;
  EXPECT_EQ(allocation_counter::allocations.load(), 0);
}

// The cartridge's sound-effect volume scales the sound-effect channels' voices and not the command voice,
// which shares their bus: each source heard alone, at full volume and at volume 0.
TEST(SoundEffectVolume, ScalesTheChannelsNotTheCommandVoice) {
  struct Case {
    const char* name;
    bool command_voice;
    float sfx_volume;
    bool heard;
  };
  const Case cases[] = {{"channel voice", false, 1.0f, true},
                        {"channel voice at volume 0", false, 0.0f, false},
                        {"command voice", true, 1.0f, true},
                        {"command voice at volume 0", true, 0.0f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleMemory mem;
    put_wavetable(mem, 1, std::vector<uint8_t>(256, 40));
    Def wt(kWavetableEngine, 1, 440);
    wt.b(kDefWavetableIndex) = 1;
    wt.p(kParamSustain) = 255;
    put_definition(mem, 1, wt.d);
    AudioEngineParts engine = audio_engine_new(mem.base(), 2, kRate);
    if (c.command_voice) {
      // The command voice is sent the definition bytes themselves rather than a table index.
      ASSERT_TRUE(engine.commands.send(PlaySfx{.volume = 255, .definition = wt.d}));
    } else {
      // Channel 0's record sits at the start of the channel area. Its fields match the fixture's
      // write of a held note on table definition 1.
      const uint32_t r = QUARN_SFX_CHANNELS_OFFSET;
      mem.put<uint8_t>(r + kParamTrigger, 1);
      mem.put<uint8_t>(r + kParamModel, 1);
      mem.put<uint8_t>(r + kParamVolume, 255);
      mem.put<uint8_t>(r + kParamPan, 128);
      mem.put<uint16_t>(r + kParamFreq, 440);
      mem.put<uint8_t>(r + kParamSustain, 255);
      mem.put<uint8_t>(r + kChannelDefinition, 1);
      mem.put<float>(r + kChannelPitchRatio, 1.0f);
      mem.put<uint8_t>(r + kChannelSource, 1);
    }
    std::vector<float> out(2 * 1024);
    // second_gain carries the cartridge's sound-effect volume for each case.
    audio_callback_f32(*engine.state, out.data(), out.size(), CallbackGains{.second_gain = c.sfx_volume});
    float peak = 0.0f;
    for (float x : out) peak = std::max(peak, std::fabs(x));
    if (c.heard) EXPECT_GT(peak, 0.05f);
    else EXPECT_EQ(peak, 0.0f);
  }
}
