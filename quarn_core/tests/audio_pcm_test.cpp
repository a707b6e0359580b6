// PCM channel voices: formats, interpolation, loops, ring mode, the stop fade and the record checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <tuple>

#include "audio_test_support.h"
#include "quarn/audio/pcm.h"

using namespace quarn::audio;
using namespace audio_test;

namespace {

constexpr float kRate = 48000.0f;
constexpr uint32_t kData = QUARN_WRAM_OFFSET + 0x1000;

struct Pcm : ::testing::Test {
  ConsoleMemory mem;
  PcmVoices voices = new_pcm_voices();

  void poll(float rate = kRate) { poll_pcm_channels(voices, kPcmVoiceCount, mem.base(), rate); }
  std::pair<float, float> frame(uint32_t k = 0) {
    float l = 0, r = 0;
    pcm_voice_frame(voices[k], l, r);
    return {l, r};
  }
  std::vector<float> left(size_t n, uint32_t k = 0) {
    std::vector<float> out;
    for (size_t i = 0; i < n; ++i) out.push_back(frame(k).first);
    return out;
  }
};

}  // namespace

TEST_F(Pcm, EveryFormatDecodesToItsValue) {
  struct Case {
    uint8_t format;
    std::vector<uint8_t> bytes;
    uint8_t pan;
    float left, right;
  };
  auto f32 = [](float a) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &a, 4);
    return b;
  };
  auto f32x2 = [&](float a, float c) {
    auto b = f32(a);
    auto d = f32(c);
    b.insert(b.end(), d.begin(), d.end());
    return b;
  };
  const Case cases[] = {
      {0, {0x40}, 0, 0.5f, 0.0f},               // signed 8-bit
      {0, {0x80}, 0, -1.0f, 0.0f},
      {1, {0x00, 0x40}, 0, 0.5f, 0.0f},         // signed 16-bit
      {2, {0xC0}, 0, 0.5f, 0.0f},               // unsigned 8-bit
      {2, {0x00}, 255, 0.0f, -1.0f},
      {3, f32(0.25f), 0, 0.25f, 0.0f},          // float, clamped to [-4, 4], NaN as 0
      {3, f32(10.0f), 0, 4.0f, 0.0f},
      {3, f32(std::numeric_limits<float>::quiet_NaN()), 0, 0.0f, 0.0f},
      {3, f32(-std::numeric_limits<float>::infinity()), 0, -4.0f, 0.0f},
      {4, {0x00, 0x40, 0x00, 0xC0}, 128, 0.5f, -0.5f},  // stereo 16-bit, centre plays at full level
      {5, f32x2(0.25f, -0.75f), 128, 0.25f, -0.75f},
      {9, {0x40}, 0, 0.5f, 0.0f},               // unknown formats play as signed 8-bit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "format " << int(c.format));
    std::memcpy(mem.base() + kData, c.bytes.data(), c.bytes.size());
    voices = new_pcm_voices();
    write_pcm_record(mem, 0, PcmRecordFields{.format = c.format, .pan = c.pan, .data_offset = kData, .frames = 1});
    poll();
    auto [l, r] = frame();
    EXPECT_EQ(l, c.left);
    EXPECT_EQ(r, c.right);
  }
}

TEST_F(Pcm, PanEndsAndCentreOnMono) {
  put_floats(mem, kData, {1.0f});
  for (auto [pan, l, r] : {std::tuple{0, 1.0f, 0.0f}, {128, 0.70710677f, 0.70710677f}, {255, 0.0f, 1.0f}}) {
    voices = new_pcm_voices();
    write_pcm_record(mem, 0, PcmRecordFields{.pan = uint8_t(pan), .data_offset = kData, .frames = 1});
    poll();
    EXPECT_EQ(frame(), std::make_pair(l, r)) << "pan " << pan;
  }
}

TEST_F(Pcm, OneShotPlaysEveryFrameThenReportsItsEnd) {
  std::vector<float> ramp(100);
  for (int i = 0; i < 100; ++i) ramp[i] = i / 128.0f;
  put_floats(mem, kData, ramp);
  write_pcm_record(mem, 0, PcmRecordFields{.pan = 0, .data_offset = kData, .frames = 100});
  poll();
  EXPECT_EQ(left(100), ramp);
  EXPECT_EQ(left(5), std::vector<float>(5, 0.0f));
  EXPECT_FALSE(voices[0].active);
  write_pcm_play_positions(voices, mem.base());
  EXPECT_EQ(play_position(mem, 0), 100u);
  EXPECT_EQ(mem.get<uint8_t>(pcm_record(0) + QUARN_PCM_CHANNEL_MODE), 1);
  EXPECT_EQ(mem.get<uint8_t>(pcm_record(0) + QUARN_PCM_CHANNEL_TRIGGER), 1);
  poll();  // the same trigger does not start it again
  EXPECT_FALSE(voices[0].active);
}

TEST_F(Pcm, InterpolationsOfAHalfAndDoubleRate) {
  put_floats(mem, kData, {0.0f, 1.0f, 0.5f, 0.25f});
  struct Case {
    uint8_t interpolation;
    uint32_t rate;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {0, 24000, {0.0f, 0.5f, 1.0f, 0.75f, 0.5f, 0.375f, 0.25f, 0.25f}},  // linear; the last frame holds
      {1, 24000, {0.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0.5f, 0.25f, 0.25f}},     // nearest
      {2, 24000, {0.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0.5f, 0.25f, 0.25f}},     // averaging: each half lies in one frame
      {2, 96000, {0.5f, 0.375f, 0.0f}},                                  // averaging two frames, then the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "interpolation " << int(c.interpolation) << " rate " << c.rate);
    voices = new_pcm_voices();
    write_pcm_record(mem, 0,
                     PcmRecordFields{.pan = 0, .interpolation = c.interpolation, .rate = c.rate, .data_offset = kData,
                                   .frames = 4});
    poll();
    EXPECT_EQ(left(c.expected.size()), c.expected);
  }
}

// Averaging at any source rate, up to the largest the record holds, still gives the mean of the interval:
// on a ramp, the value at its middle.
TEST_F(Pcm, AveragingAtVeryHighRatesGivesTheIntervalsMean) {
  constexpr uint32_t kFrames = 1u << 20;
  std::vector<float> ramp(kFrames);
  for (uint32_t i = 0; i < kFrames; ++i) ramp[i] = static_cast<float>(i) / kFrames;
  put_floats(mem, kData, ramp);
  for (uint32_t rate : {2'000'000u, 4'000'000u, 16'000'000u, 4'294'967'295u}) {
    SCOPED_TRACE(::testing::Message() << "rate " << rate);
    voices = new_pcm_voices();
    write_pcm_record(mem, 0, PcmRecordFields{.pan = 0, .interpolation = 2, .rate = rate, .data_offset = kData,
                                             .frames = kFrames});
    poll();
    const double step = rate / double{kRate};
    std::vector<float> out = left(8);
    for (size_t n = 0; n < out.size(); ++n) {
      const double middle = (n + 0.5) * step - 0.5;  // the mean of the truncated positions
      EXPECT_NEAR(out[n], middle / kFrames, 1.5 / kFrames) << "frame " << n;
    }
  }
}

TEST_F(Pcm, LoopedSamplesReadTheLoopStartAfterTheirLastFrame) {
  std::vector<float> wave(64);
  for (int i = 0; i < 64; ++i) wave[i] = (i + 1) / 64.0f;
  put_floats(mem, kData, wave);
  auto start = [&](uint8_t interpolation, uint32_t rate) {
    voices = new_pcm_voices();
    write_pcm_record(mem, 0,
                     PcmRecordFields{.mode = 2, .pan = 0, .interpolation = interpolation, .rate = rate,
                                   .data_offset = kData, .frames = 64, .loop_end = 64});
    poll();
  };
  // Linear at half rate: position 63.5 blends frame 63 into frame 0.
  start(0, 24000);
  std::vector<float> out = left(256);
  EXPECT_EQ(out[126], wave[63]);
  EXPECT_EQ(out[127], wave[63] + (wave[0] - wave[63]) * 0.5f);
  EXPECT_EQ(out[128], wave[0]);
  EXPECT_EQ(out[255], out[127]);
  // Averaging at 1.5 frames per output frame: position 63 covers frame 63 and half of frame 0.
  start(2, 72000);
  out = left(43);
  EXPECT_EQ(out[42], static_cast<float>((double{wave[63]} * 1.0 + double{wave[0]} * 0.5) / 1.5));
}

TEST_F(Pcm, LoopThatEndsBeforeTheSamplePlaysTheTailOnce) {
  put_floats(mem, kData, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f});
  write_pcm_record(mem, 0,
                   PcmRecordFields{.mode = 2, .pan = 0, .data_offset = kData, .frames = 5, .loop_start = 1,
                                   .loop_end = 3});
  poll();
  EXPECT_EQ(left(9), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.2f, 0.3f, 0.2f, 0.3f}));
}

TEST_F(Pcm, StopRequestFadesOverFiveMilliseconds) {
  put_floats(mem, kData, std::vector<float>(64, 1.0f));
  PcmRecordFields fields{.mode = 2, .pan = 0, .data_offset = kData, .frames = 64, .loop_end = 64};
  write_pcm_record(mem, 0, fields);
  poll(44100.0f);
  left(10);
  fields.flags = 1;
  write_pcm_record(mem, 0, fields);
  poll(44100.0f);
  std::vector<float> fade = left(230);
  int sounding = 0;
  for (int n = 0; n < 230; ++n) {
    if (fade[n] == 0.0f) break;
    EXPECT_NEAR(fade[n], 1.0f - n / 220.5f, 1e-4f) << n;
    ++sounding;
  }
  EXPECT_EQ(sounding, 221);
  EXPECT_FALSE(voices[0].active);
  write_pcm_play_positions(voices, mem.base());
  EXPECT_EQ(play_position(mem, 0), 0u);
  poll(44100.0f);  // the request stays set, the trigger is the same: the channel stays silent
  EXPECT_FALSE(voices[0].active);
}

// The mixer renders a voice a chunk at a time: a chunk adds exactly what its frames one by one would, onto
// what the buffers hold, and a voice that ends or fades out inside a chunk adds nothing after that.
TEST_F(Pcm, AChunkAddsWhatItsFramesOneByOneWould) {
  std::vector<float> ramp(300);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = std::sin(0.05f * static_cast<float>(i));
  put_floats(mem, kData, ramp);
  const PcmRecordFields cases[] = {
      {.pan = 40, .data_offset = kData, .frames = 300},                                      // ends mid-chunk
      {.mode = 2, .pan = 200, .data_offset = kData, .frames = 300, .loop_start = 100, .loop_end = 250},
      {.mode = 2, .pan = 128, .flags = 1, .data_offset = kData, .frames = 300, .loop_end = 300},  // fades out
  };
  uint8_t trigger = 0;
  for (const PcmRecordFields& fields : cases) {
    for (uint32_t rate : {22050u, 48000u, 96000u}) {
      for (uint8_t interpolation : {0, 1, 2}) {
        PcmRecordFields f = fields;
        f.trigger = ++trigger;
        f.rate = rate;
        f.interpolation = interpolation;
        write_pcm_record(mem, 0, f);
        write_pcm_record(mem, 1, f);
        poll();
        std::vector<float> frames_l(700), frames_r(700), chunk_l(700, 0.25f), chunk_r(700, -0.25f);
        for (size_t i = 0; i < frames_l.size(); ++i) pcm_voice_frame(voices[0], frames_l[i], frames_r[i]);
        for (size_t at = 0; at < chunk_l.size(); at += 97) {
          const size_t n = std::min<size_t>(97, chunk_l.size() - at);
          pcm_voice_block(voices[1], chunk_l.data() + at, chunk_r.data() + at, n);
        }
        for (size_t i = 0; i < frames_l.size(); ++i) {
          ASSERT_EQ(chunk_l[i], frames_l[i] + 0.25f) << rate << " " << int{interpolation} << " " << i;
          ASSERT_EQ(chunk_r[i], frames_r[i] - 0.25f) << rate << " " << int{interpolation} << " " << i;
        }
        EXPECT_EQ(voices[0].active, voices[1].active);
        EXPECT_EQ(voices[0].position, voices[1].position);
        EXPECT_NE(*std::max_element(frames_l.begin(), frames_l.end()), 0.0f);
        // The one-shot and the fade have fallen silent before the end; the loop goes on.
        EXPECT_EQ(voices[0].active, f.mode == 2 && f.flags == 0);
      }
    }
  }
}

// A plain model of a voice read a frame at a time: its value each output frame, before gain, volume and
// pan.
struct VoiceModel {
  std::function<std::pair<float, float>(uint64_t)> frame;  // frame i of the sample, i below its length
  uint64_t frames, loop_start, loop_length;
  bool loops;
  uint8_t interpolation;
  double step;
  uint64_t ring_write = 0;  // for a ring voice, the frames the producer has written
  double position = 0.0, end = static_cast<double>(frames);
  bool ended = false;

  std::pair<float, float> at(uint64_t i) const { return frame(ring_write ? i % frames : std::min(i, frames - 1)); }

  std::pair<float, float> next() {
    if (ended) return {0.0f, 0.0f};
    if (ring_write) return next_of_ring();
    if (position >= end) {
      if (!loops) {
        ended = true;
        return {0.0f, 0.0f};
      }
      const double ls = static_cast<double>(loop_start), ll = static_cast<double>(loop_length);
      double r = std::fmod(position - ls, ll);
      if (r < 0.0) r += ll;
      position = ls + r;
      end = ls + ll;
    }
    const uint64_t i0 = static_cast<uint64_t>(position);
    std::pair<float, float> out;
    if (interpolation == 0) {
      uint64_t i1 = i0 + 1;
      if (loops && static_cast<double>(i1) >= end) i1 = loop_start;
      const float t = static_cast<float>(position - std::floor(position));
      const auto [al, ar] = at(i0);
      const auto [bl, br] = at(i1);
      out = {al + (bl - al) * t, ar + (br - ar) * t};
    } else if (interpolation == 2) {  // the mean over [position, position + step), piece by piece
      const double limit = loops ? end : std::numeric_limits<double>::infinity();
      double p = position, remaining = step, sum_l = 0.0, sum_r = 0.0;
      while (remaining > 0.0) {
        const double q = p >= limit ? static_cast<double>(loop_start) : p;
        const double w = std::min(remaining, std::min(std::floor(q) + 1.0, limit) - q);
        if (!(w > 0.0)) break;
        const auto [l, r] = at(static_cast<uint64_t>(q));
        sum_l += l * w;
        sum_r += r * w;
        remaining -= w;
        p = q + w;
      }
      out = {static_cast<float>(sum_l / step), static_cast<float>(sum_r / step)};
    } else {
      out = at(i0);
    }
    position += step;
    return out;
  }

  std::pair<float, float> next_of_ring() {
    const uint64_t k = static_cast<uint64_t>(position);
    if (k >= ring_write) return {0.0f, 0.0f};  // caught up: silent, and the position waits
    std::pair<float, float> out = at(k);
    if (interpolation == 0 && k + 1 < ring_write) {
      const float t = static_cast<float>(position - std::floor(position));
      const auto [al, ar] = at(k);
      const auto [bl, br] = at(k + 1);
      out = {al + (bl - al) * t, ar + (br - ar) * t};
    } else if (interpolation == 2 && static_cast<double>(k) + std::floor(step) < static_cast<double>(ring_write)) {
      double p = position, remaining = step, sum_l = 0.0, sum_r = 0.0;
      while (remaining > 0.0) {
        const double w = std::min(remaining, std::floor(p) + 1.0 - p);
        const auto [l, r] = at(static_cast<uint64_t>(p));
        sum_l += l * w;
        sum_r += r * w;
        remaining -= w;
        p += w;
      }
      out = {static_cast<float>(sum_l / step), static_cast<float>(sum_r / step)};
    }
    position += step;
    return out;
  }
};

// Long renders in mixer-sized chunks match the model exactly: every format and reading, source rates below,
// at and above the output's, through a sample's tail, many loop wraps (also of a loop set past the
// sample's end, read as its last frame), a one-shot's end, and a ring read round several times until it
// catches up with its producer.
TEST_F(Pcm, LongRendersMatchAFrameByFrameModel) {
  constexpr uint32_t kFrames = 1200, kBytes = kFrames * 8;
  uint32_t seed = 3;
  for (uint32_t i = 0; i < kBytes; ++i) {
    seed = seed * 1664525u + 1013904223u;
    mem.put<uint8_t>(kData + i, static_cast<uint8_t>(seed >> 24));
  }
  const uint32_t floats = kData + kBytes;
  std::vector<float> noise(2 * kFrames);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<int8_t>(mem.base()[kData + i]) / 100.0f;
  put_floats(mem, floats, noise);
  const uint8_t* bytes = mem.base() + kData;
  auto s16 = [&](uint64_t k) { return static_cast<int16_t>(bytes[2 * k] | bytes[2 * k + 1] << 8) / 32768.0f; };
  using Decode = std::function<std::pair<float, float>(uint64_t)>;
  const Decode decoders[6] = {
      [&](uint64_t i) { float s = static_cast<int8_t>(bytes[i]) / 128.0f; return std::pair{s, s}; },
      [&](uint64_t i) { return std::pair{s16(i), s16(i)}; },
      [&](uint64_t i) { float s = (bytes[i] - 128) / 128.0f; return std::pair{s, s}; },
      [&](uint64_t i) { return std::pair{noise[i], noise[i]}; },
      [&](uint64_t i) { return std::pair{s16(2 * i), s16(2 * i + 1)}; },
      [&](uint64_t i) { return std::pair{noise[2 * i], noise[2 * i + 1]}; },
  };
  uint8_t trigger = 0;
  for (uint8_t format = 0; format <= 5; ++format) {
    const bool stereo = format >= 4;
    for (uint8_t interpolation : {0, 1, 2}) {
      for (uint32_t rate : {8363u, 22050u, 44100u, 48000u, 61000u, 96000u}) {
        for (const auto& [mode, loop_start, loop_end] : {std::tuple{1, 0u, 0u}, {2, 300u, 900u}, {2, 1300u, 1500u}, {3, 0u, 0u}}) {
          SCOPED_TRACE(::testing::Message() << "format " << int{format} << " interpolation " << int{interpolation}
                                            << " rate " << rate << " mode " << mode << " loop " << loop_start);
          write_pcm_record(mem, 0,
                           PcmRecordFields{.trigger = ++trigger, .mode = uint8_t(mode), .format = format,
                                           .pan = uint8_t(stereo ? 128 : 0), .interpolation = interpolation,
                                           .rate = rate, .data_offset = format == 3 || format == 5 ? floats : kData,
                                           .frames = kFrames, .loop_start = loop_start, .loop_end = loop_end,
                                           .ring_write = mode == 3 ? 5000u : 0u});
          poll();
          VoiceModel model{decoders[format], kFrames, loop_start, loop_end - loop_start, mode == 2, interpolation,
                           rate / double{kRate}, mode == 3 ? 5000u : 0u};
          std::vector<float> l(1024), r(1024);
          for (int block = 0; block < 24; ++block) {
            std::fill(l.begin(), l.end(), 0.0f);
            std::fill(r.begin(), r.end(), 0.0f);
            pcm_voice_block(voices[0], l.data(), r.data(), l.size());
            for (size_t i = 0; i < l.size(); ++i) {
              const auto [ml, mr] = model.next();
              ASSERT_EQ(l[i], ml) << "frame " << 1024 * block + i;
              if (stereo) {
                ASSERT_EQ(r[i], mr) << "frame " << 1024 * block + i;
              }
            }
          }
          EXPECT_EQ(voices[0].active, mode != 1);
        }
      }
    }
  }
}

TEST_F(Pcm, RecordsCaughtWhileWrittenKeepTheVoice) {
  constant_pcm(mem, 0, 0.5f, 48000, kData);
  poll();
  left(3);
  PcmVoice before = voices[0];
  mem.put<uint8_t>(pcm_record(0) + QUARN_PCM_CHANNEL_MODE, 0);  // a stop, but the writer is still busy
  mem.put<uint8_t>(pcm_record(0) + QUARN_PCM_CHANNEL_SEQUENCE, 1);
  for (int block = 0; block < 3; ++block) {
    poll();
    EXPECT_TRUE(voices[0].active);
    EXPECT_EQ(voices[0].position, before.position);
  }
  mem.put<uint8_t>(pcm_record(0) + QUARN_PCM_CHANNEL_SEQUENCE, 2);
  poll();
  EXPECT_FALSE(voices[0].active);  // mode 0 stops at once
}

TEST_F(Pcm, RateChangesReachAPlayingVoiceAndZeroPlaysAsOneHertz) {
  put_floats(mem, kData, std::vector<float>(8, 0.5f));
  PcmRecordFields fields{.pan = 0, .rate = 0, .data_offset = kData, .frames = 8};
  write_pcm_record(mem, 0, fields);
  poll();
  EXPECT_EQ(voices[0].step, 1.0 / 48000.0);
  fields.rate = 96000;
  write_pcm_record(mem, 0, fields);
  poll();
  EXPECT_EQ(voices[0].step, 2.0);
}

TEST_F(Pcm, RingModeWaitsForTheProducer) {
  std::vector<float> ring = {0.1f, 0.2f, 0.3f, 0.4f};
  put_floats(mem, kData, ring);
  PcmRecordFields fields{.mode = 3, .pan = 0, .data_offset = kData, .frames = 4, .ring_write = 2};
  write_pcm_record(mem, 0, fields);
  poll();
  EXPECT_EQ(left(4), (std::vector<float>{0.1f, 0.2f, 0.0f, 0.0f}));
  write_pcm_play_positions(voices, mem.base());
  EXPECT_EQ(play_position(mem, 0), 2u);
  fields.ring_write = 7;  // the producer wrapped around the four-frame ring
  write_pcm_record(mem, 0, fields);
  poll();
  EXPECT_EQ(left(6), (std::vector<float>{0.3f, 0.4f, 0.1f, 0.2f, 0.3f, 0.0f}));
  write_pcm_play_positions(voices, mem.base());
  EXPECT_EQ(play_position(mem, 0), 7u);  // not clamped to the ring's size
}

// At half a frame per output frame each interpolation reads only frames the producer has written: the
// last written frame is held, never blended with or averaged into the frame after it.
TEST_F(Pcm, RingModeInterpolationsStopAtTheLastWrittenFrame) {
  put_floats(mem, kData, {0.1f, 0.2f, 0.3f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f});  // 0.9: not yet written
  struct Case {
    uint8_t interpolation;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {0, {0.1f, 0.15f, 0.2f, 0.25f, 0.3f, 0.3f, 0.0f, 0.0f}},  // linear, then the last frame held
      {1, {0.1f, 0.1f, 0.2f, 0.2f, 0.3f, 0.3f, 0.0f, 0.0f}},    // nearest
      {2, {0.1f, 0.1f, 0.2f, 0.2f, 0.3f, 0.3f, 0.0f, 0.0f}},    // averaging over half a frame
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "interpolation " << int(c.interpolation));
    voices = new_pcm_voices();
    write_pcm_record(mem, 0, PcmRecordFields{.mode = 3, .pan = 0, .interpolation = c.interpolation, .rate = 24000,
                                             .data_offset = kData, .frames = 8, .ring_write = 3});
    poll();
    const std::vector<float> out = left(c.expected.size());
    for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], c.expected[i], 1e-6f) << "frame " << i;
  }
}

TEST_F(Pcm, RecordsOutsideWorkRamOrWithoutFramesStaySilent) {
  put_floats(mem, kData, {0.5f});
  struct Case {
    const char* name;
    PcmRecordFields fields;
  };
  const Case cases[] = {
      {"below WRAM", {.data_offset = QUARN_WRAM_OFFSET - 4, .frames = 1}},
      {"past the end of WRAM", {.data_offset = QUARN_WRAM_OFFSET + QUARN_WRAM_SIZE - 4, .frames = 2}},
      {"4 GiB of data", {.format = 5, .data_offset = QUARN_WRAM_OFFSET, .frames = 0x20000000}},
      {"no frames, once", {.data_offset = kData, .frames = 0}},
      {"no frames, loop", {.mode = 2, .data_offset = kData, .frames = 0, .loop_end = 1}},
      {"no frames, ring", {.mode = 3, .data_offset = kData, .frames = 0, .ring_write = 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    voices = new_pcm_voices();
    write_pcm_record(mem, 0, c.fields);
    poll();
    EXPECT_FALSE(voices[0].active);
    EXPECT_EQ(frame(), std::make_pair(0.0f, 0.0f));
  }
}

TEST_F(Pcm, ShrunkRecordWithoutANewTriggerCannotLeadTheVoiceOutOfWorkRam) {
  const uint32_t near_end = QUARN_WRAM_OFFSET + QUARN_WRAM_SIZE - 4;
  write_pcm_record(mem, 0, PcmRecordFields{.data_offset = kData, .frames = 1000});
  poll();
  ASSERT_TRUE(voices[0].active);
  // The record now names one frame at the very end of WRAM; the voice would still read 1000 frames there.
  write_pcm_record(mem, 0, PcmRecordFields{.data_offset = near_end, .frames = 1});
  poll();
  EXPECT_FALSE(voices[0].active);
}
