#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <utility>
#include <string>
#include <vector>

#include "fixtures.h"
#include "trevmor/engine.h"
#include "trevmor/paula.h"
#include "trevmor/sampler.h"

namespace trevmor {
namespace {

Sample ramp_sample(uint32_t frames, uint8_t loop_kind, uint32_t loop_start = 0, uint32_t loop_length = 0) {
  Sample s;
  for (uint32_t i = 0; i < frames; ++i) s.data8.push_back(static_cast<int8_t>(i % 100));
  s.length = frames;
  s.loop_kind = loop_kind;
  s.loop_start = loop_start;
  s.loop_length = loop_length;
  s.volume = 64;
  s.interpolate = true;
  return s;
}

// A one-channel S3M song whose only sample is `s`, its note already triggered and playing one frame a frame.
struct Voice {
  Song song;
  PlayerState player;
};

Voice s3m_voice(const Sample& s) {
  Voice v;
  v.song.format = FormatKind::S3m;
  v.song.frequency_mode = kFreqS3m;
  v.song.channel_count = 1;
  v.song.mix_mode = 5;
  v.song.samples = {s};
  instruments_from_samples(v.song);
  v.player = new_player_state(v.song, 48000);
  ChannelState& ch = v.player.channels[0];
  ch.has_sample = 1;
  ch.active = true;
  ch.sample_end = s.end_frame();
  ch.step = int64_t{1} << 32;
  ch.output_volume = 1.0f;
  ch.gain_left = ch.gain_right = 1.0f;
  ch.ramp_gains[0] = ch.ramp_gains[1] = 1.0f;
  return v;
}

// Every fast span mixer against the frame-by-frame path: each interpolation, sample width and loop (none,
// forward, ping-pong, a ping-pong loop from the sample's first frame, loops of one and two frames), over
// irregular data at steps with a fraction, so that a weight given to the wrong neighbour or a neighbour
// fetched from the wrong frame changes the sound, and a read outside the data is caught by the sanitiser.
struct SpanLoop {
  const char* name;
  uint8_t kind;
  uint32_t start, length;
};
constexpr SpanLoop kSpanLoops[] = {{"once", 0, 0, 0},          {"loop", 1, 100, 200},      {"pingpong", 2, 100, 200},
                                   {"pingpong_from_0", 2, 0, 300}, {"loop_of_1", 1, 299, 1}, {"loop_of_2", 1, 298, 2},
                                   {"pingpong_of_2", 2, 298, 2}};

struct SpanCase {
  Interpolation kind;
  bool wide;
  SpanLoop loop;
};

std::string span_case_name(const SpanCase& c) {
  static const char* kKinds[] = {"nearest", "linear", "cubic"};
  return std::string(kKinds[static_cast<int>(c.kind)]) + (c.wide ? "_16bit_" : "_8bit_") + c.loop.name;
}

Sample irregular_sample(bool wide, const SpanLoop& loop) {
  Sample s;
  uint32_t seed = 2463534242u;
  for (int i = 0; i < 300; ++i) {
    seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
    const int16_t v = static_cast<int16_t>(seed);
    if (wide) {
      if (!s.data16) s.data16.emplace();
      s.data16->push_back(v);
    }
    s.data8.push_back(static_cast<int8_t>(v >> 8));
  }
  s.length = 300;
  s.loop_kind = loop.kind;
  s.loop_start = loop.start;
  s.loop_length = loop.length;
  s.volume = 64;
  return s;
}

// Renders a voice in calls of uneven lengths. `frame_by_frame` keeps its gains a hair away from where they
// are heading, with no room to move, which sends every frame down the per-frame path at the same gains.
std::vector<float> render_voice(const SpanCase& c, int64_t step, bool frame_by_frame) {
  Sample s = irregular_sample(c.wide, c.loop);
  s.interpolate = c.kind != Interpolation::None;
  Voice v = s3m_voice(s);
  v.song.mix_mode = c.kind == Interpolation::Linear ? 3 : 5;
  EXPECT_EQ(interpolation_for(v.song, s), c.kind);
  ChannelState& ch = v.player.channels[0];
  v.player.ramp_step = 0.0f;
  ch.position = (int64_t{3} << 32) + (int64_t{1} << 30);
  ch.step = step;
  ch.gain_left = 0.8f;
  ch.gain_right = 0.6f;
  ch.ramp_gains[0] = 0.8f;
  ch.ramp_gains[1] = 0.6f;
  if (frame_by_frame) ch.output_volume = 0.999f;
  std::vector<float> out(2 * 2000, 0.0f);
  size_t done = 0;
  for (size_t n : {37u, 5u, 600u, 1u, 1357u}) {
    mix_song_frames(v.song, v.player, out.data() + 2 * done, static_cast<uint32_t>(n));
    done += n;
  }
  return out;
}

// The same table through the AVX2 copies (where the processor has them) and through the SSE2 ones.
class FastSpans : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { had_avx2_ = use_avx2_span_mixers(GetParam()); }
  void TearDown() override { use_avx2_span_mixers(had_avx2_); }
  bool had_avx2_ = false;
};

TEST_P(FastSpans, SoundAsTheFrameByFramePath) {
  for (Interpolation kind : {Interpolation::None, Interpolation::Linear, Interpolation::Cubic}) {
    for (bool wide : {false, true}) {
      for (const SpanLoop& loop : kSpanLoops) {
        const SpanCase c{kind, wide, loop};
        for (double step : {0.6180339887, 1.7320508075}) {
          SCOPED_TRACE(span_case_name(c) + " step " + std::to_string(step));
          const int64_t fixed = static_cast<int64_t>(step * 4294967296.0);
          const std::vector<float> fast = render_voice(c, fixed, false);
          const std::vector<float> reference = render_voice(c, fixed, true);
          int differ = 0;
          size_t first = 0;
          for (size_t i = 0; i < fast.size(); ++i) {
            if (fast[i] != reference[i] && differ++ == 0) first = i;  // the same samples, bit for bit
          }
          EXPECT_EQ(differ, 0) << "first at frame " << first / 2 << ": " << fast[first] << " against " << reference[first];
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sampler, FastSpans, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "Avx2WhereThere" : "Sse2"); });

TEST(Sampler, UnloopedVoiceEndsAndItsLastFrameFadesThroughTheTail) {
  Voice v = s3m_voice(ramp_sample(100, 0));
  std::vector<float> out(2 * 200, 0.0f);
  mix_song_frames(v.song, v.player, out.data(), 200);
  const ChannelState& ch = v.player.channels[0];
  EXPECT_FALSE(ch.active);
  EXPECT_FLOAT_EQ(out[2 * 99], 99 / 128.0f);
  // After the voice's last frame, the tail repeats it with a gain falling by 1/24 per frame.
  EXPECT_FLOAT_EQ(out[2 * 100], 99 / 128.0f);
  EXPECT_NEAR(out[2 * 101], 99 / 128.0f * (1.0f - v.player.ramp_step), 1e-6f);
  int fading = 0;
  for (int f = 100; f < 200; ++f) fading += out[2 * f] > 0.0f;
  EXPECT_EQ(fading, 24);  // about 24 frames at 48 kHz from full gain
  EXPECT_FALSE(ch.tail.active);
}

TEST(Sampler, PingPongTurnsWithoutDoublingAFrame) {
  Voice v = s3m_voice(ramp_sample(10, 2, 4, 6));
  v.song.mix_mode = 6;  // no interpolation: the frames as read
  std::vector<float> out(2 * 20, 0.0f);
  mix_song_frames(v.song, v.player, out.data(), 20);
  std::vector<int> frames;
  for (int f = 0; f < 20; ++f) frames.push_back(static_cast<int>(std::lround(out[2 * f] * 128)));
  EXPECT_EQ(frames, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 8, 7, 6, 5, 4, 5, 6, 7, 8, 9}));
}

TEST(Sampler, NeighboursBeyondTheEndFollowTheLoop) {
  const Sample fwd = ramp_sample(10, 1, 4, 6);
  // At the last frame (9) with t = 0.5: y2 is the loop start (4), y3 the frame after it (5).
  const int64_t at = (int64_t{9} << 32) + (int64_t{1} << 31);
  const float y0 = 8 / 128.0f, y1 = 9 / 128.0f, y2 = 4 / 128.0f, y3 = 5 / 128.0f, t = 0.5f;
  const float cubic = y1 + t * (0.5f * (y2 - y0) + t * ((y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3) + t * (1.5f * (y1 - y2) + 0.5f * (y3 - y0))));
  EXPECT_FLOAT_EQ(interpolated_value(fwd, at, 10, Interpolation::Cubic), cubic);
  EXPECT_FLOAT_EQ(interpolated_value(fwd, at, 10, Interpolation::Linear), (9 + 4) / 2.0f / 128.0f);
  EXPECT_FLOAT_EQ(interpolated_value(ramp_sample(10, 0), at, 10, Interpolation::Linear), 9 / 128.0f);
  EXPECT_FLOAT_EQ(interpolated_value(ramp_sample(10, 2, 4, 6), at, 10, Interpolation::Linear), (9 + 8) / 2.0f / 128.0f);
  // A loop end past the data never reads outside it.
  EXPECT_FLOAT_EQ(interpolated_value(ramp_sample(10, 1, 4, 60), at, 64, Interpolation::Linear), (9 + 4) / 2.0f / 128.0f);
}

TEST(Sampler, InterpolationFollowsTheMixModeAndTheSampleFlag) {
  Song song;
  Sample flagged = ramp_sample(4, 0), plain = ramp_sample(4, 0);
  plain.interpolate = false;
  struct Case { uint8_t mode; Interpolation flagged, plain; };
  const Case cases[] = {{3, Interpolation::Linear, Interpolation::None},
                        {4, Interpolation::Linear, Interpolation::None},
                        {5, Interpolation::Cubic, Interpolation::None},
                        {6, Interpolation::None, Interpolation::None}};
  for (const Case& c : cases) {
    song.mix_mode = c.mode;
    EXPECT_EQ(interpolation_for(song, flagged), c.flagged) << int(c.mode);
    EXPECT_EQ(interpolation_for(song, plain), c.plain) << int(c.mode);
  }
  song.format = FormatKind::Xm;
  song.mix_mode = 1;
  EXPECT_EQ(interpolation_for(song, plain), Interpolation::Cubic);
}

// A MOD song with one sample, its channel playing it at one frame per output frame.
Voice mod_voice(const Sample& s, const char* name = "plain") {
  Voice v;
  v.song.channel_count = 1;
  v.song.mix_mode = 6;
  v.song.samples = {s};
  v.song.samples[0].name = name;
  instruments_from_samples(v.song);
  v.player = new_player_state(v.song, 48000);
  ChannelState& ch = v.player.channels[0];
  ch.instrument = 1;
  ch.amiga_period = 428;
  ch.sample_end = s.length;
  ch.step = int64_t{1} << 32;
  ch.output_volume = 1.0f;
  ch.gain_left = ch.gain_right = 1.0f;
  return v;
}

TEST(Sampler, ModSamplePlaysOnceThenItsLoop) {
  Voice v = mod_voice(ramp_sample(1000, 1, 400, 200));
  std::vector<float> out(2 * 1400, 0.0f);
  mix_song_frames(v.song, v.player, out.data(), 1400);
  EXPECT_EQ(std::lround(out[2 * 999] * 128), 99);
  EXPECT_EQ(std::lround(out[2 * 1000] * 128), 0);   // frame 400
  EXPECT_EQ(std::lround(out[2 * 1199] * 128), 99);  // frame 599
  EXPECT_EQ(std::lround(out[2 * 1200] * 128), 0);   // frame 400 again
  EXPECT_EQ(v.player.channels[0].sample_end, 600u);

  Voice once = mod_voice(ramp_sample(100, 0, 0, 2));
  std::fill(out.begin(), out.end(), 0.0f);
  mix_song_frames(once.song, once.player, out.data(), 200);
  EXPECT_NE(out[2 * 99], 0.0f);
  EXPECT_TRUE(std::all_of(out.begin() + 2 * 100, out.begin() + 400, [](float x) { return x == 0.0f; }));
  EXPECT_LT(once.player.channels[0].sample_end, 3u);
}

TEST(Sampler, TaggedModSampleAdvancesSilently) {
  Voice v = mod_voice(ramp_sample(1000, 0), "KZ8:kick");
  std::vector<float> out(2 * 100, 0.0f);
  mix_song_frames(v.song, v.player, out.data(), 100);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return x == 0.0f; }));
  EXPECT_EQ(v.player.channels[0].position, int64_t{100} << 32);
}

TEST(Sampler, RenderedModSongIsHeardThroughEveryPath) {
  modwriter::Module m = test::basic_module(1);
  test::put(m, 0, 0, 0, test::note(428, 1));
  m.samples[0].loop_length = 64;
  for (uint8_t mode : {0, 1, 2, 3, 5, 6}) {
    Song song = test::load_ok(m);
    song.mix_mode = mode;
    PlayerState p = new_player_state(song, 48000);
    EXPECT_EQ(p.paula_channels.size(), mode <= 2 ? 4u : 0u);
    std::vector<float> out(2 * 4800);
    size_t done = 0;
    double energy = 0.0;
    while (done < 4800) {
      const uint32_t n = render_frames(song, p, out.data(), static_cast<uint32_t>(std::min<size_t>(1024, 4800 - done)));
      for (uint32_t i = 0; i < n; ++i) energy += out[2 * i] * out[2 * i];
      done += n;
    }
    EXPECT_GT(energy, 100.0) << int(mode);
  }
}

// Renders `frames` frames of a song in calls of uneven lengths, with the mixer's shortcuts on or off, and
// the channels as they stand after each call.
struct Rendered {
  std::vector<float> out;
  std::vector<int64_t> positions;
  std::vector<uint32_t> ends;
  std::vector<uint64_t> paula;  // per call and channel of a MOD song played through the Paula model, hashed
};

// A channel and its Paula channel: the position, the clock, the level, the filters and the steps the ring
// holds, oldest first.
uint64_t paula_digest(const ChannelState& ch, const PaulaChannel& p) {
  uint64_t h = 1469598103934665603ull;
  const auto add = [&h](const void* v, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const unsigned char*>(v)[i]) * 1099511628211ull;
  };
  add(&ch.position, sizeof ch.position);
  add(&ch.sample_end, sizeof ch.sample_end);
  add(&p.clock, sizeof p.clock);
  add(&p.clock_fraction, sizeof p.clock_fraction);
  for (const float* v : {&p.level, &p.rc_state, &p.x1, &p.x2, &p.y1, &p.y2}) add(v, sizeof *v);
  add(&p.step_count, sizeof p.step_count);
  for (uint64_t e = 0; e < p.step_count; ++e) {  // the steps the ring holds, oldest first
    const PaulaStep& step = p.steps[(p.step_start + e) % kPaulaRingSize];
    add(&step.time, sizeof step.time);
    add(&step.delta, sizeof step.delta);
  }
  return h;
}


Rendered render_song(const Song& song, uint32_t rate, size_t frames, bool shortcuts) {
  const bool had = use_mixing_shortcuts(shortcuts);
  PlayerState p = new_player_state(song, rate);
  Rendered r;
  r.out.resize(2 * frames);
  static constexpr uint32_t kCalls[] = {1024, 37, 5, 600, 1, 1357, 256};
  for (size_t done = 0, call = 0; done < frames; ++call) {
    const auto want = static_cast<uint32_t>(std::min<size_t>(kCalls[call % std::size(kCalls)], frames - done));
    done += render_frames(song, p, r.out.data() + 2 * done, want);
    for (const ChannelState& ch : p.channels) {
      r.positions.push_back(ch.position);
      r.ends.push_back(ch.sample_end);
    }
    for (size_t c = 0; c < p.paula_channels.size(); ++c) r.paula.push_back(paula_digest(p.channels[c], p.paula_channels[c]));
  }
  use_mixing_shortcuts(had);
  return r;
}

// A chip-tune MOD: tiny loops (4 to 128 frames, from the sample's start or after an attack, with the frame
// before the loop equal to its last frame or not), a long loop and no loop; notes from the lowest period to
// the highest, and channels silenced with C00 and by volume slides, then struck again.
Song chip_mod() {
  struct Shape { uint32_t attack, loop; bool seamless; };
  static constexpr Shape kShapes[] = {{0, 4, false}, {32, 16, false}, {10, 18, true}, {0, 128, true},
                                      {6, 64, false}, {100, 1500, false}, {40, 0, false}};
  modwriter::Module m = test::basic_module(2);
  m.samples.clear();
  uint32_t seed = 2463534242u;
  for (const Shape& shape : kShapes) {
    modwriter::Sample sample;
    sample.name = "chip";
    for (uint32_t i = 0; i < shape.attack + std::max(shape.loop, 20u); ++i) {
      seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
      sample.data.push_back(static_cast<int8_t>(seed));
    }
    if (shape.seamless && shape.attack > 0) sample.data[shape.attack - 1] = sample.data[shape.attack + shape.loop - 1];
    sample.loop_start = shape.attack;
    sample.loop_length = shape.loop;
    m.samples.push_back(sample);
  }
  static constexpr uint16_t kPeriods[] = {856, 113, 428, 254, 160, 570, 127, 381};
  static constexpr modwriter::Cell kEffects[] = {{0, 0, 0xC, 0x00}, {0, 0, 0xA, 0x0F}, {0, 0, 0x0, 0x37},
                                                 {0, 0, 0x9, 0x01}, {0, 0, 0x1, 0x08}, {0, 0, 0xA, 0xF0}};
  for (int p = 0; p < 2; ++p) {
    for (int r = 0; r < 64; ++r) {
      for (int c = 0; c < 4; ++c) {
        modwriter::Cell cell = kEffects[(r + c * 2 + p) % std::size(kEffects)];
        if ((r + c) % 5 == 0) {
          cell.period = kPeriods[(r + c + p) % std::size(kPeriods)];
          cell.sample = static_cast<uint8_t>(1 + (r * 3 + c) % std::size(kShapes));
        }
        test::put(m, p, r, c, cell);
      }
    }
  }
  return test::load_ok(m);
}

// An XM song of 16-bit samples: short and long forward loops, ping-pong loops (one from the first frame),
// no loop; notes set to volume 0 and struck again, turned down by volume slides, and panned.
Song xm_song() {
  struct Shape { uint8_t kind; uint32_t start, length; };
  static constexpr Shape kShapes[] = {{1, 0, 16}, {1, 40, 3}, {2, 10, 30}, {2, 0, 64}, {1, 500, 1000}, {0, 0, 0}};
  std::vector<Sample> samples;
  for (const Shape& shape : kShapes) {
    Sample s = irregular_sample(true, {"", shape.kind, shape.start, shape.length});
    if (shape.length > 200) {
      s.data16->resize(1600);
      s.data8.resize(1600);
      s.length = 1600;
    }
    s.volume = 64;
    s.interpolate = true;
    samples.push_back(s);
  }
  Song song = test::tracker_song(FormatKind::Xm, 4, samples[0]);
  song.samples = samples;
  instruments_from_samples(song);
  song.mix_mode = 5;
  for (int r = 0; r < 64; ++r) {
    for (int c = 0; c < 4; ++c) {
      Cell& cell = test::cell(song, r, c);
      if ((r + c) % 4 == 0) {
        cell.note = static_cast<uint8_t>(25 + (r * 7 + c * 5) % 72);
        cell.instrument = static_cast<uint8_t>(1 + (r + c) % std::size(kShapes));
      }
      if ((r + c) % 4 == 1) cell.effect = 0xC;  // C00: silent until the next note
      if ((r + c) % 8 == 2) cell.effect = 0xA, cell.param = 0x0F;
      if ((r + c) % 8 == 6) cell.effect = 0x8, cell.param = static_cast<uint8_t>(r * 4);  // panning
    }
  }
  return song;
}

// The shortcuts (spans, short loops read from copies, silent voices moved on at once) against the
// frame-by-frame path, over whole songs in every interpolation setting: the same samples bit for bit, and
// the channels at the same positions after every call. At 4 kHz a MOD voice steps past a tiny loop's length
// in one frame.
TEST_P(FastSpans, ShortcutsSoundAsTheFrameByFramePathInWholeSongs) {
  struct Setting { const char* name; uint8_t mode; bool interpolate_all; };
  static constexpr Setting kSettings[] = {
      {"as loaded", 0, false}, {"none", 6, true}, {"linear", 3, true}, {"cubic", 5, true}};
  for (const auto& [song_name, loaded] : {std::pair{"chip mod", chip_mod()}, std::pair{"xm", xm_song()}}) {
    for (const Setting& setting : kSettings) {
      Song song = loaded;
      if (setting.mode != 0) song.mix_mode = setting.mode;
      if (song.format == FormatKind::Mod && setting.mode == 0) song.mix_mode = 3;
      for (Sample& s : song.samples) s.interpolate = s.interpolate || setting.interpolate_all;
      for (uint32_t rate : {48000u, 4000u}) {
        SCOPED_TRACE(std::string(song_name) + ", " + setting.name + ", " + std::to_string(rate) + " Hz");
        const Rendered fast = render_song(song, rate, 96000, true), slow = render_song(song, rate, 96000, false);
        size_t differ = 0, first = 0;
        for (size_t i = 0; i < fast.out.size(); ++i) {
          if (std::memcmp(&fast.out[i], &slow.out[i], sizeof(float)) != 0 && differ++ == 0) first = i;
        }
        EXPECT_EQ(differ, 0u) << "first at frame " << first / 2 << ": " << fast.out[first] << " against " << slow.out[first];
        EXPECT_TRUE(std::any_of(slow.out.begin(), slow.out.end(), [](float x) { return x != 0.0f; }));
        EXPECT_EQ(fast.positions, slow.positions);
        EXPECT_EQ(fast.ends, slow.ends);
      }
    }
  }
}

// The Paula model a run of frames at a time against its frame-by-frame way, over whole MOD songs.

// Each sample's frames as 16-bit data too, which the model then reads.
void widen(Song& song) {
  for (Sample& sample : song.samples) {
    std::vector<int16_t> data;
    for (size_t i = 0; i < sample.data8.size(); ++i) data.push_back(static_cast<int16_t>(sample.data8[i] * 256 + int(i % 7) * 37));
    sample.data16 = data;
  }
}

// The chip-tune MOD with the LED filter switched on and off, its samples 8-bit or made 16-bit.
Song paula_song(uint8_t mix_mode, bool wide) {
  Song song = chip_mod();
  song.mix_mode = mix_mode;
  for (Pattern& pattern : song.patterns) {
    for (uint32_t row : {8u, 40u}) pattern.cells[row * pattern.channels + 1] = {0, 0, 0, 0, 0xE, 0x00};  // LED on
    for (uint32_t row : {24u, 56u}) pattern.cells[row * pattern.channels + 1] = {0, 0, 0, 0, 0xE, 0x01};  // off
  }
  if (wide) widen(song);
  return song;
}

// A MOD at the edges of what a run may take, at speed 3 (a row is 2,880 frames at 48 kHz), the LED filter on:
//  - channel 0 takes an instrument without a note onto a shorter sample whose loop (frames 10 to 30) ends
//    well before its data (600 frames) while the position is beyond its end, so that after the pass end the
//    position is still past the loop's end and passes it again frame after frame, over 10 to 25 frames; once
//    the position is past the data too, so that the channel falls silent;
//  - channel 1 plays periods at the bound of a period longer than every frame, at 48,000, 22,050 and 8,000 Hz
//    (frames of 73 or 74, 160 or 161, 443 or 444 cycles): one cycle shorter than the longest frame, as long,
//    one and two cycles longer;
//  - channel 2 fills the ring with a period of 16 (more than 128 steps in 2,047 cycles), then plays a long one;
//  - channels 4 and 5, past the four whose filters run side by side, play notes silenced with C00 and struck
//    again, and slide in volume, so that the voices of the second four are added after the first.
Song paula_guard_song(uint8_t mix_mode, bool wide) {
  modwriter::Module m = test::basic_module(1, 6);
  m.samples.clear();
  uint32_t seed = 88172645u;
  const auto noise = [&seed](size_t bytes, uint32_t loop_start, uint32_t loop_length) {
    modwriter::Sample sample;
    sample.name = "guard";
    for (size_t i = 0; i < bytes; ++i) {
      seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
      sample.data.push_back(static_cast<int8_t>(seed));
    }
    sample.loop_start = loop_start;
    sample.loop_length = loop_length;
    return sample;
  };
  m.samples = {noise(4000, 2000, 2000), noise(600, 10, 20), noise(256, 0, 256)};
  test::put(m, 0, 0, 3, test::fx(0xF, 3));
  test::put(m, 0, 1, 3, test::fx(0xE, 0x00));  // LED on
  // A note, then the shorter sample without one two or more rows later, once past its data.
  struct Swap { int row; uint16_t period; int rows_later; };
  for (const Swap& swap : {Swap{0, 508, 2}, Swap{6, 428, 2}, Swap{12, 381, 2}, Swap{18, 600, 3}, Swap{24, 856, 6},
                           Swap{32, 508, 2}}) {
    test::put(m, 0, swap.row, 0, test::note(swap.period, 1));
    test::put(m, 0, swap.row + swap.rows_later, 0, {0, 2, 0, 0});
  }
  int row = 0;
  for (uint16_t period : {73, 74, 75, 76, 160, 161, 162, 163, 443, 444, 445, 446}) {
    test::put(m, 0, row, 1, test::note(period, 3));
    row += 3;
  }
  for (int at : {4, 16, 28}) {
    test::put(m, 0, at, 2, test::note(16, 3));
    test::put(m, 0, at + 1, 2, test::note(static_cast<uint16_t>(500 + at * 10), 3));
  }
  for (int at = 0; at < 64; at += 4) {
    test::put(m, 0, at, 4, test::note(static_cast<uint16_t>(254 + at * 5), 3));
    test::put(m, 0, at + 2, 4, test::fx(0xC, 0x00));
    test::put(m, 0, at + 1, 5, test::note(static_cast<uint16_t>(600 - at * 3), 1, 0xA, at % 8 == 0 ? 0x0F : 0x40));
  }
  Song song = test::load_ok(m);
  song.mix_mode = mix_mode;
  if (wide) widen(song);
  return song;
}

// Every filter setting, LED on and off, 8- and 16-bit samples, at 48 kHz (every frame fetches once at most,
// so every voice runs) and at 22,050 and 8,000 Hz (the highest notes fetch more often and go frame by
// frame, the others run): the same samples bit for bit, and after every call the same positions and the
// same Paula channels, the steps their rings hold included. The chip-tune shape's tiny loops, its channels
// silenced (C00, volume slides) and struck again, its long loop and its unlooped sample are all in it, and
// the guard song's sample swaps, periods at the bound and full ring.
TEST_P(FastSpans, PaulaRunsSoundAsTheFrameByFrameModelInWholeSongs) {
  using MakeSong = Song (*)(uint8_t, bool);
  for (const auto& [name, make] : {std::pair<const char*, MakeSong>{"chip", paula_song}, {"guard", paula_guard_song}}) {
    for (uint8_t mode : {0, 1, 2}) {
      for (bool wide : {false, true}) {
        const Song song = make(mode, wide);
        for (uint32_t rate : {48000u, 22050u, 8000u}) {
          SCOPED_TRACE(std::string(name) + ", mix mode " + std::to_string(mode) + (wide ? ", 16-bit, " : ", 8-bit, ") +
                       std::to_string(rate) + " Hz");
          const Rendered runs = render_song(song, rate, rate * 3, true);
          const Rendered frames = render_song(song, rate, rate * 3, false);
          size_t differ = 0, first = 0;
          for (size_t i = 0; i < runs.out.size(); ++i) {
            if (std::memcmp(&runs.out[i], &frames.out[i], sizeof(float)) != 0 && differ++ == 0) first = i;
          }
          EXPECT_EQ(differ, 0u) << "first at frame " << first / 2 << ": " << runs.out[first] << " against " << frames.out[first];
          EXPECT_EQ(runs.paula, frames.paula);
          EXPECT_TRUE(std::any_of(frames.out.begin(), frames.out.end(), [](float x) { return x != 0.0f; }));
        }
      }
    }
  }
}

// The comparison above catches a small fault planted in the runs: each is a fault the runs could have.
TEST_P(FastSpans, APaulaRunFaultIsCaughtByTheComparison) {
  const Song song = paula_song(2, false);
  for (PaulaRunFault fault : {PaulaRunFault::OldestStepDroppedEarly, PaulaRunFault::StepHeardAFrameLate,
                              PaulaRunFault::ClockFractionNudged}) {
    SCOPED_TRACE(static_cast<int>(fault));
    const Rendered frames = render_song(song, 48000, 48000, false);
    plant_paula_run_fault(fault);
    const Rendered runs = render_song(song, 48000, 48000, true);
    plant_paula_run_fault(PaulaRunFault::None);
    // A fraction one unit off moves no cycle within a second, so only the state shows it.
    EXPECT_TRUE(runs.paula != frames.paula ||
                std::memcmp(runs.out.data(), frames.out.data(), runs.out.size() * sizeof(float)) != 0);
  }
}

// A voice at volume 0 moves as a sounding one: through every loop kind, at steps below a frame, above one
// and beyond a loop's length, forward and (ping-pong) back; the mix stays +0.
TEST(Sampler, SilentVoicesMoveAsTheFrameByFramePathMovesThem) {
  for (const SpanLoop& loop : kSpanLoops) {
    for (double step : {0.6180339887, 1.7320508075, 250.5}) {
      for (bool mod : {false, true}) {
        SCOPED_TRACE(std::string(loop.name) + " step " + std::to_string(step) + (mod ? " MOD" : " S3M"));
        Sample s = irregular_sample(false, loop);
        s.interpolate = true;
        const auto run = [&](bool shortcuts) {
          Voice v = mod ? mod_voice(s) : s3m_voice(s);
          if (mod) v.song.samples[0].loop_kind = loop.length > 0 ? 1 : 0;  // MOD loops run forward only
          ChannelState& ch = v.player.channels[0];
          ch.position = (int64_t{3} << 32) + (int64_t{1} << 30);
          ch.step = static_cast<int64_t>(step * 4294967296.0);
          ch.output_volume = 0.0f;
          ch.ramp_gains[0] = ch.ramp_gains[1] = 0.0f;
          const bool had = use_mixing_shortcuts(shortcuts);
          std::vector<float> out(2 * 2000, 0.0f);
          std::vector<int64_t> states;
          size_t done = 0;
          for (size_t n : {37u, 5u, 600u, 1u, 1357u}) {
            mix_song_frames(v.song, v.player, out.data() + 2 * done, static_cast<uint32_t>(n));
            done += n;
            states.insert(states.end(), {ch.position, ch.direction, ch.active, ch.sample_end});
          }
          use_mixing_shortcuts(had);
          EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return x == 0.0f && !std::signbit(x); }));
          return states;
        };
        EXPECT_EQ(run(true), run(false));
      }
    }
  }
}

}  // namespace
}  // namespace trevmor
