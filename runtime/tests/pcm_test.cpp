// PCM channels: the channel records a start and the setters leave for the audio thread, the sequence
// byte around a start, samples of every format loaded through the fake host, and the refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qvn_harness.h"
#include "runtime_state.h"

namespace {

using qvn_test::ConsoleHarness;

constexpr char kNotInWram[] = "is not in WRAM";

class Pcm : public testing::Test {
 protected:
  uint8_t* rec(int c) const { return h.base() + QUARN_PCM_CHANNELS_OFFSET + 64 * c; }
  uint32_t u32(int c, int off) const { return quarn_load_u32le(rec(c) + off); }
  uint64_t u64(int c, int off) const {
    uint64_t v;
    memcpy(&v, rec(c) + off, 8);
    return v;
  }
  std::vector<uint8_t> channels() const {
    const uint8_t* p = h.base() + QUARN_PCM_CHANNELS_OFFSET;
    return {p, p + QUARN_PCM_CHANNELS_SIZE};
  }
  // Turns the runtime's log on, echoed to standard output, which the test captures.
  void log_to_stdout() const {
    qvn::LogSwitches& log = qvn::log_switches();
    log.on = true;
    log.echo = true;
  }

  ConsoleHarness h;
};

TEST_F(Pcm, AStartWritesTheWholeRecordBetweenTwoSequenceSteps) {
  auto* data = static_cast<uint8_t*>(qvn_memory_reserve(256));
  ASSERT_NE(data, nullptr);
  qvn_pcm_set_mode(3, 2);                // the voice mode byte is the cartridge's, kept across starts
  memset(rec(3) + 40, 0xAB, 8);          // the engine's play position: never the runtime's to write
  qvn_pcm_play_looped(3, data + 16, 64, 0, 11025, 200, 255, 0, 64);

  const uint8_t* r = rec(3);
  EXPECT_EQ(r[0], 2);  // made odd, then even again
  EXPECT_EQ(r[1], 1);  // trigger
  EXPECT_EQ(r[2], 2);  // loop
  EXPECT_EQ(r[3], 0);  // format
  EXPECT_EQ(r[4], 200);
  EXPECT_EQ(r[5], 255);
  EXPECT_EQ(r[6], 2);
  EXPECT_EQ(r[7], 0);
  EXPECT_EQ(u32(3, 8), 11025u);
  EXPECT_EQ(u32(3, 12), QUARN_WRAM_OFFSET + 16);
  EXPECT_EQ(u32(3, 16), 64u);
  EXPECT_EQ(u32(3, 20), 0u);
  EXPECT_EQ(u32(3, 24), 64u);
  EXPECT_EQ(u64(3, 32), 0u);
  EXPECT_EQ(u64(3, 40), 0xABABABABABABABABu);
  for (int off : {28, 29, 30, 31}) EXPECT_EQ(r[off], 0) << off;
  for (int off = 48; off < 64; ++off) EXPECT_EQ(r[off], 0) << off;
  // The other channels stay silent.
  for (int c : {0, 1, 2, 4, 5, 6, 7}) EXPECT_EQ(u32(c, 0), 0u) << c;
}

TEST_F(Pcm, OneShotsAndLoopsWithoutAnEndPlayOnce) {
  auto* data = static_cast<uint8_t*>(qvn_memory_reserve(64));
  qvn_pcm_play(0, data, 10, 1, 22050, 64, 128);
  qvn_pcm_play_looped(1, data, 10, 2, 22050, 64, 128, 4, 0);
  EXPECT_EQ(rec(0)[2], 1);
  EXPECT_EQ(u32(0, 20), 0u);
  EXPECT_EQ(u32(0, 24), 0u);
  EXPECT_EQ(rec(1)[2], 1);
  EXPECT_EQ(u32(1, 20), 4u);  // loop points as given
  EXPECT_EQ(u32(1, 24), 0u);
}

TEST_F(Pcm, EveryFormatPassesThroughToTheRecord) {
  auto* data = static_cast<uint8_t*>(qvn_memory_reserve(64));
  for (uint8_t format : {0, 1, 2, 3, 4, 5, 9}) {
    SCOPED_TRACE(int(format));
    qvn_pcm_play(2, data, 8, format, 44100, 255, 0);
    EXPECT_EQ(rec(2)[3], format);
  }
}

TEST_F(Pcm, RestartsRaiseTheTriggerAndClearTheStopRequest) {
  auto* data = static_cast<uint8_t*>(qvn_memory_reserve(64));
  qvn_pcm_play(5, data, 8, 0, 8000, 255, 128);
  qvn_pcm_stop(5);
  EXPECT_EQ(rec(5)[7], 1);
  EXPECT_EQ(rec(5)[0], 2);  // the stop request does not touch the sequence
  qvn_pcm_play(5, data + 8, 16, 0, 8000, 255, 128);
  EXPECT_EQ(rec(5)[0], 4);
  EXPECT_EQ(rec(5)[1], 2);
  EXPECT_EQ(rec(5)[7], 0);
  EXPECT_EQ(u32(5, 12), QUARN_WRAM_OFFSET + 8);
  EXPECT_EQ(u32(5, 16), 16u);

  rec(5)[1] = 255;  // the trigger wraps
  qvn_pcm_play(5, data, 8, 0, 8000, 255, 128);
  EXPECT_EQ(rec(5)[1], 0);
  EXPECT_EQ(rec(5)[0], 6);
}

TEST_F(Pcm, SettersWriteOneFieldAndIgnoreChannelsAbove7) {
  auto* data = static_cast<uint8_t*>(qvn_memory_reserve(64));
  qvn_pcm_play(7, data, 8, 0, 8000, 10, 20);
  std::vector<uint8_t> expected = channels();
  qvn_pcm_set_volume(7, 99);
  qvn_pcm_set_rate(7, 3546895 / 428);
  qvn_pcm_set_mode(7, 2);
  qvn_pcm_stop(7);
  uint8_t* r = expected.data() + 7 * 64;
  r[4] = 99;
  quarn_store_u32le(r + 8, 3546895 / 428);
  r[6] = 2;
  r[7] = 1;
  EXPECT_EQ(channels(), expected);

  qvn_pcm_set_volume(8, 1);
  qvn_pcm_set_rate(200, 1);
  qvn_pcm_set_mode(8, 1);
  qvn_pcm_stop(255);
  EXPECT_EQ(channels(), expected);
}

TEST_F(Pcm, RefusedStartsLeaveTheRecordsUntouched) {
  auto* data = static_cast<uint8_t*>(qvn_memory_reserve(64));
  const std::vector<uint8_t> before = channels();
  log_to_stdout();

  // No channel or no frames: refused without a word.
  testing::internal::CaptureStdout();
  qvn_pcm_play(8, data, 8, 0, 8000, 255, 128);
  qvn_pcm_play_looped(0, data, 0, 0, 8000, 255, 128, 0, 4);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(channels(), before);

  // Buffers outside work RAM: the C heap, null, the byte before WRAM and the byte after its end.
  std::vector<uint8_t> heap(16);
  for (const void* p : {static_cast<const void*>(heap.data()), static_cast<const void*>(nullptr),
                        static_cast<const void*>(h.wram() - 1),
                        static_cast<const void*>(h.wram() + QUARN_WRAM_SIZE)}) {
    testing::internal::CaptureStdout();
    qvn_pcm_play(0, p, 8, 0, 8000, 255, 128);
    const std::string out = testing::internal::GetCapturedStdout();
    char address[32];
    snprintf(address, sizeof address, "0x%zx ", reinterpret_cast<size_t>(p));
    EXPECT_NE(out.find(std::string("qvn_pcm: buffer at ") + address + kNotInWram), std::string::npos) << out;
    EXPECT_EQ(channels(), before);
  }

  // Only the start is checked here; the last byte of WRAM is a valid start.
  qvn_pcm_play(0, h.wram() + QUARN_WRAM_SIZE - 1, 8, 0, 8000, 255, 128);
  EXPECT_EQ(u32(0, 12), QUARN_WRAM_OFFSET + QUARN_WRAM_SIZE - 1);
}

TEST_F(Pcm, LoadedSamplesCountWholeFramesOfTheirFormat) {
  std::vector<uint8_t> bytes(1001);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
  h.host().data_files["data/pcm/pool.s8.pcm"] = bytes;
  const struct {
    uint8_t format;
    uint32_t frames;
  } cases[] = {{0, 1001}, {1, 500}, {2, 1001}, {3, 250}, {4, 250}, {5, 125}, {9, 1001}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.format));
    PcmSample s;
    EXPECT_EQ(qvn_pcm_load(&s, "pcm/pool.s8.pcm", c.format, 11025), &s);
    EXPECT_EQ(s.frames, c.frames);
    EXPECT_EQ(s.format, c.format);
    EXPECT_EQ(s.rate, 11025u);
    ASSERT_NE(s.data, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(s.data), static_cast<uint8_t*>(s.data) + 1001), bytes);
    EXPECT_TRUE(qvn_pcm_sample_ready(&s));
  }
}

TEST_F(Pcm, AFailedLoadIsNotReady) {
  log_to_stdout();
  PcmSample s{&s, 5, 0, 0};
  testing::internal::CaptureStdout();
  EXPECT_EQ(qvn_pcm_load(&s, "pcm/missing.pcm", 1, 8000), &s);
  qvn_pcm_load(&s, nullptr, 1, 8000);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(s.data, nullptr);
  EXPECT_EQ(s.frames, 0u);
  EXPECT_EQ(s.format, 1u);
  EXPECT_EQ(s.rate, 8000u);
  EXPECT_FALSE(qvn_pcm_sample_ready(&s));
  EXPECT_NE(out.find("qvn_pcm: failed to load sample 'pcm/missing.pcm' (missing file or WRAM full)"),
            std::string::npos);
  EXPECT_NE(out.find("qvn_pcm: failed to load sample '(null)' (missing file or WRAM full)"), std::string::npos);
  EXPECT_EQ(qvn_memory_used(), 0u);
  EXPECT_EQ(qvn_pcm_load(nullptr, "pcm/missing.pcm", 0, 8000), nullptr);

  PcmSample empty{nullptr, 0, 0, 0};
  PcmSample no_frames{h.wram(), 0, 0, 0};
  PcmSample ready{h.wram(), 1, 0, 0};
  EXPECT_FALSE(qvn_pcm_sample_ready(nullptr));
  EXPECT_FALSE(qvn_pcm_sample_ready(&empty));
  EXPECT_FALSE(qvn_pcm_sample_ready(&no_frames));
  EXPECT_TRUE(qvn_pcm_sample_ready(&ready));
}

// Reads a record the way the audio thread does: skip it while the sequence is odd or when it changed
// during the copy.
bool read_like_the_engine(const uint8_t* rec, uint8_t (&out)[64]) {
  auto byte = [&](int i) {
    return std::atomic_ref<uint8_t>(*const_cast<uint8_t*>(rec + i)).load(std::memory_order_relaxed);
  };
  const uint8_t seq = std::atomic_ref<uint8_t>(*const_cast<uint8_t*>(rec)).load(std::memory_order_acquire);
  if (seq & 1) return false;
  for (int i = 0; i < 64; ++i) out[i] = byte(i);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return std::atomic_ref<uint8_t>(*const_cast<uint8_t*>(rec)).load(std::memory_order_acquire) == seq;
}

TEST_F(Pcm, AReaderUnderTheSequenceNeverSeesAHalfWrittenStart) {
  auto* data = static_cast<uint8_t*>(qvn_memory_reserve(1 << 16));
  std::atomic<bool> done{false};
  std::atomic<int> taken{0}, torn{0}, attempts{0};
  std::thread reader([&] {
    uint8_t r[64];
    while (!done.load()) {
      const bool read = read_like_the_engine(rec(4), r);
      ++attempts;
      if (!read) continue;
      ++taken;
      // Every start below writes one number k into frames, rate, loop start and loop end, its low byte
      // into volume and pan, and a data offset from it; a record mixing two starts breaks that.
      const uint32_t k = quarn_load_u32le(r + 16);
      if (k == 0) continue;  // before the first start
      const bool whole = quarn_load_u32le(r + 8) == k && quarn_load_u32le(r + 20) == k && quarn_load_u32le(r + 24) == k &&
                         r[4] == uint8_t(k) && r[5] == uint8_t(k) && quarn_load_u32le(r + 12) == QUARN_WRAM_OFFSET + k % 4096;
      if (!whole) ++torn;
    }
  });
  // The sequence is one byte and comes round after 128 starts. A real cartridge starts a few sounds a
  // frame; this loop could start hundreds while the reader sleeps in the middle of one copy, so it lets the
  // reader finish an attempt after every 32 starts and no copy ever spans a full turn of the byte.
  for (uint32_t k = 1; k <= 200000; ++k) {
    qvn_pcm_play_looped(4, data + k % 4096, k, 0, k, uint8_t(k), uint8_t(k), k, k);
    if (k % 32 == 0) {
      const int seen = attempts.load();
      while (attempts.load() == seen) std::this_thread::yield();
    }
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(taken.load(), 0);
  EXPECT_EQ(rec(4)[0], uint8_t(2 * 200000));
}

}  // namespace
