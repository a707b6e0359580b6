// Tracker-voiced instruments: tagged MOD samples play definitions on the engine's voices, row by row, and
// the voices follow their channels' level and period between rows.
#include <gtest/gtest.h>

#include <cmath>

#include "../src/audio/tracker_voices.h"
#include "audio_sfx_test_support.h"
#include "quarn/audio/mixer.h"

using namespace quarn::audio;
using namespace sfx_test;
using audio_test::ConsoleMemory;

namespace {

struct TrackerVoices : ::testing::Test {
  ConsoleMemory mem;
  AudioEngineParts engine = audio_engine_new(mem.base(), 2, kRate);
  AudioEngineState& state = *engine.state;
  std::shared_ptr<trevmor::Song> song = std::make_shared<trevmor::Song>();

  TrackerVoices() {
    for (uint8_t n = 0; n < 32; ++n) {
      Def wt(kWavetableEngine, 1, 440);
      wt.b(kDefWavetableIndex) = 1;
      wt.p(kParamSustain) = 255;
      wt.b(kDefReleaseMs) = n;  // tells the definitions apart
      put_definition(mem, n, wt.d);
    }
    put_wavetable(mem, 1, std::vector<uint8_t>(256, 64));
    song->format = trevmor::FormatKind::Mod;
    song->channel_count = 4;
    state.song.emplace();
    state.song->song = song;
    state.song->player.channels.resize(4);
  }

  void name_samples(std::vector<std::string> names) {
    song->samples.clear();
    for (std::string& n : names) {
      trevmor::Sample sample;
      sample.name = std::move(n);
      song->samples.push_back(std::move(sample));
    }
  }
  void row(std::vector<trevmor::RowEvent> events) {
    state.song->player.row_events = std::move(events);
    start_tracker_voiced_notes(state);
  }
  SfxVoice& voice(size_t c) { return state.tracker_voices[c]; }
  uint16_t freq(size_t c) { return quarn_load_u16le(&voice(c).params[kParamFreq]); }
  static trevmor::RowEvent note(uint64_t channel, uint8_t instrument, uint32_t period, float volume = 64.0f) {
    return {.channel = channel, .amiga_period = period, .volume = volume, .instrument = instrument,
            .has_note = true, .has_instrument = instrument != 0};
  }
};

}  // namespace

TEST_F(TrackerVoices, TheNumberAfterTheTagChoosesTheDefinitionAndThePeriodThePitch) {
  name_samples({"SYN:12"});
  row({note(0, 1, 214)});
  EXPECT_TRUE(sfx_voice_active(voice(0)));
  EXPECT_EQ(voice(0).definition.release_ms(), 12);
  EXPECT_EQ(voice(0).params[kChannelDefinition], 12);
  EXPECT_EQ(freq(0), 440);
  row({note(0, 1, 428)});
  EXPECT_EQ(freq(0), 220);  // an octave lower
  row({note(0, 1, 107)});
  EXPECT_EQ(freq(0), 880);
  EXPECT_EQ(voice(0).params[kParamPan], 48);
  EXPECT_EQ(voice(0).params[kParamVolume], 255);
}

TEST_F(TrackerVoices, TagsAndDefinitionNumbers) {
  struct Case {
    std::string name;
    uint8_t sample;  // 1-based
    int definition;  // -1: not tagged
  };
  const Case cases[] = {
      {"PATCH: 7 lead", 1, 7},
      {"KZ8:", 4, 3},
      {"SYN:300", 10, 9},
      {std::string("QVN:  \0", 7), 2, 1},
      {"KOZV:5", 3, 5},
      {"AB:", 1, -1},
      {"PATCH", 1, -1},
      {"syn:3", 1, -1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names(12, "plain");
    names[c.sample - 1] = c.name;
    name_samples(names);
    state.tracker_voices[1] = fresh_sfx_voice(1);
    row({note(1, c.sample, 214)});
    if (c.definition < 0) {
      EXPECT_FALSE(sfx_voice_active(voice(1))) << c.name;
    } else {
      EXPECT_TRUE(sfx_voice_active(voice(1))) << c.name;
      EXPECT_EQ(voice(1).definition.release_ms(), c.definition) << c.name;
    }
  }
}

TEST_F(TrackerVoices, EventsThatPlayNothing) {
  name_samples({"SYN:1"});
  row({note(0, 0, 214), note(1, 2, 214), note(2, 1, 0)});
  for (size_t c = 0; c < 3; ++c) EXPECT_FALSE(sfx_voice_active(voice(c))) << c;
  song->format = trevmor::FormatKind::S3m;
  row({note(3, 1, 214)});
  EXPECT_FALSE(sfx_voice_active(voice(3)));
}

TEST_F(TrackerVoices, NoteCutReleasesAndC00SendsANoteOff) {
  name_samples({"SYN:1"});
  row({note(0, 1, 214), note(1, 1, 214)});
  trevmor::RowEvent cut = note(0, 0, 0);
  cut.instrument = 1;  // the channel's sample, without an instrument in the cell
  cut.has_note = false;
  cut.effect = 0xE;
  cut.param = 0xC3;
  trevmor::RowEvent off = cut;
  off.channel = 1;
  off.effect = 0xC;
  off.param = 0;
  row({cut, off});
  EXPECT_TRUE(voice(0).releasing);
  EXPECT_EQ(voice(1).stage, kStageRelease);  // wavetable note-off: its own release
  EXPECT_FALSE(voice(1).releasing);
}

TEST_F(TrackerVoices, APeriodWithoutAnInstrumentGlidesThePlayingVoice) {
  name_samples({"SYN:1"});
  row({note(2, 1, 214)});
  const uint8_t trigger = voice(2).trigger_seen;
  trevmor::RowEvent glide = note(2, 1, 428, 32.0f);
  glide.has_instrument = false;
  row({glide});
  EXPECT_EQ(voice(2).trigger_seen, trigger);  // not restarted
  EXPECT_EQ(freq(2), 220);
  EXPECT_EQ(voice(2).params[kParamVolume], 127);
  EXPECT_EQ(voice(2).params[kParamPan], 207);
  EXPECT_EQ(voice(2).tuned_period, 428u);
}

TEST_F(TrackerVoices, DrumsPlayCentredFromTheirOwnReferencePeriod) {
  Def drum(kDrumEngine, 0);
  put16(&drum.b(kDefDrumFreqStart), 100);
  drum.b(kDefDrumToneDecay) = 255;
  put_definition(mem, 20, drum.d);
  name_samples({"KZ8:20"});
  row({note(1, 1, 856)});
  EXPECT_EQ(voice(1).params[kParamPan], 128);
  EXPECT_EQ(voice(1).params[kParamModel], 7);  // a drum without a model plays as 7
  EXPECT_EQ(quarn_load_u16le(&voice(1).definition.bytes[kDefDrumFreqStart]), 100);
  row({note(1, 1, 428)});
  EXPECT_EQ(quarn_load_u16le(&voice(1).definition.bytes[kDefDrumFreqStart]), 200);
}

TEST_F(TrackerVoices, VoicesFollowTheirChannelsLevelAndPeriod) {
  Def sfxr(kSfxrEngine, 1, 1000);
  sfxr.p(kParamSustain) = 255;
  put_definition(mem, 9, sfxr.d);
  name_samples({"SYN:1", "SYN:9"});
  row({note(0, 1, 214), note(1, 2, 214)});
  auto& ch = state.song->player.channels;
  for (size_t c = 0; c < 2; ++c) {
    ch[c].sample_end = 10;
    ch[c].amiga_period = 214;
    ch[c].output_period = 214;
    ch[c].volume = 32.0f;
  }
  ch[0].output_period = 428;
  follow_tracker_voices(state);
  EXPECT_EQ(voice(0).params[kParamVolume], 127);
  EXPECT_EQ(freq(0), 220);
  EXPECT_EQ(voice(1).params[kParamVolume], 127);

  // The channels slide to silence: the sfxr voice is released, the wavetable voice sounds on at volume 0.
  for (size_t c = 0; c < 2; ++c) ch[c].volume = 0.0f;
  follow_tracker_voices(state);
  EXPECT_FALSE(voice(0).releasing);
  EXPECT_TRUE(sfx_voice_active(voice(0)));
  EXPECT_TRUE(voice(1).releasing);
}

namespace {

// A song whose first row plays the tagged sample "SYN:2" at period 214 on channel 1, mixed with `mix` with
// the equaliser off, at the music volume `music_gain`: definition 2 is `def`, wavetable 1 holds bytes of 64.
// `out` holds its first 2,048 frames.
struct TaggedNote {
  ConsoleMemory mem;
  AudioEngineParts engine = audio_engine_new(mem.base(), 2, kRate);
  std::vector<float> out = std::vector<float>(2 * 2048);

  TaggedNote(const Def& def, MixSettings mix, float music_gain = 1.0f) {
    put_wavetable(mem, 1, std::vector<uint8_t>(256, 64));
    put_definition(mem, 2, def.d);
    auto song = audio_test::small_song("tagged");
    trevmor::Sample sample;
    sample.name = "SYN:2";
    sample.volume = 64;
    song->samples.push_back(sample);
    trevmor::instruments_from_samples(*song);
    song->patterns[0].cells[1] = trevmor::Cell{.period = 214, .instrument = 1};
    mix.master_eq_enabled = 0;
    EXPECT_TRUE(engine.commands.send(SetMix{mix}));
    EXPECT_TRUE(engine.commands.send(PlaySong{.request_sequence = 1, .song = song}));
    audio_callback_f32(*engine.state, out.data(), out.size(), CallbackGains{.music_gain = music_gain});
  }
  const SfxVoice& voice() const { return engine.state->tracker_voices[1]; }
};

Def held_wavetable() {
  Def wt(kWavetableEngine, 1, 440);
  wt.b(kDefWavetableIndex) = 1;
  wt.p(kParamSustain) = 255;
  return wt;
}

}  // namespace

// The whole road: a MOD row with a tagged sample, played by the tracker, starts the channel's voice at the
// row change and is heard on the synth bus.
TEST(TrackerVoicedSong, ATaggedSampleInAPlayingSongSoundsOnItsChannelsVoice) {
  const TaggedNote note(held_wavetable(), MixSettings{});
  const SfxVoice& v = note.voice();
  EXPECT_TRUE(sfx_voice_active(v));
  EXPECT_EQ(v.params[kChannelDefinition], 2);
  EXPECT_EQ(v.params[kParamPan], 207);
  // Wavetable bytes 64: -0.5, heard through the synth bus (0.8) and the master gain (0.5), panned right.
  const PanGains& pan = pan_table()[207];
  EXPECT_NEAR(note.out[2 * 2047], -0.5f * pan.left * 0.8f * 0.5f, 1e-5f);
  EXPECT_NEAR(note.out[2 * 2047 + 1], -0.5f * pan.right * 0.8f * 0.5f, 1e-5f);
}

// A tagged sample whose definition uses the drum engine is heard on the drum bus, any other on the synth
// bus: each is heard with only its own bus open and silent with only the other open; both buses follow the
// music volume.
TEST(TrackerVoicedSong, DrumDefinitionsGoToTheDrumBusAndOthersToTheSynthBus) {
  const Def wt = held_wavetable();
  Def kick(kDrumEngine, 7);
  kick.b(kDefDrumToneLevel) = 200;
  kick.b(kDefDrumToneDecay) = 255;
  put16(&kick.b(kDefDrumFreqStart), 100);
  put16(&kick.b(kDefDrumFreqEnd), 60);
  struct Case {
    const char* name;
    const Def& def;
    bool drum_bus_open;
    bool heard;
    float music_gain = 1.0f;
  };
  for (const Case& c : {Case{"wavetable, synth bus open", wt, false, true}, Case{"wavetable, drum bus open", wt, true, false},
                        Case{"drum, drum bus open", kick, true, true}, Case{"drum, synth bus open", kick, false, false},
                        Case{"wavetable, music volume 0", wt, false, false, 0.0f},
                        Case{"drum, music volume 0", kick, true, false, 0.0f}}) {
    SCOPED_TRACE(c.name);
    MixSettings mix;
    mix.bus_gain_synth = c.drum_bus_open ? 0.0f : 1.0f;
    mix.bus_gain_drum = c.drum_bus_open ? 1.0f : 0.0f;
    const TaggedNote note(c.def, mix, c.music_gain);
    ASSERT_TRUE(sfx_voice_active(note.voice()));
    float peak = 0.0f;
    for (float x : note.out) peak = std::max(peak, std::fabs(x));
    if (c.heard) EXPECT_GT(peak, 0.05f);
    else EXPECT_EQ(peak, 0.0f);
  }
}
