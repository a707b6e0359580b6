// The real ALSA output path, with ALSA_CONFIG_PATH pointing at test configurations: the default PCM is
// the file plugin over the null device, so every sample the player writes lands in a file. The null device
// does not pace the stream: tests wait for a number of frames, then look at the steady state.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "allocation_counter.h"
#include "audio_test_support.h"
#include "quarn/audio/sink.h"
#include "quarn/project_config.h"

using namespace quarn::audio;
using namespace audio_test;
namespace fs = std::filesystem;


namespace {

constexpr uint32_t kData = QUARN_WRAM_OFFSET + 0x4000;
constexpr float kCentre = 0.70710677f;
// How long a test waits for the audio thread: only a hang takes this long, however busy the machine is.
constexpr auto kHangBound = std::chrono::minutes(5);

// Looks at `done` every millisecond until it holds; false only when it still did not after kHangBound.
template <typename Done>
bool eventually(Done done) {
  const auto end = std::chrono::steady_clock::now() + kHangBound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Whether a thread of this process waits in a write to the file at `path`.
bool a_thread_waits_writing_to(const fs::path& path) {
  std::vector<std::string> fds;
  std::error_code ec;
  // Stepped with the error's overloads: a descriptor or thread that goes meanwhile ends the walk, never throws.
  for (fs::directory_iterator fd("/proc/self/fd", ec), end; !ec && fd != end; fd.increment(ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(fd->path(), link_ec) != path) continue;
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lx", std::stoul(fd->path().filename().string()));
    fds.push_back(hex);
  }
  for (fs::directory_iterator task("/proc/self/task", ec), end; !ec && task != end; task.increment(ec)) {
    std::ifstream in(task->path() / "syscall");
    long number = -1;
    std::string fd;
    in >> number >> fd;
    if (number == SYS_write && std::find(fds.begin(), fds.end(), fd) != fds.end()) return true;
  }
  return false;
}

struct Sink : ::testing::Test {
  fs::path dir;
  fs::path capture;
  ConsoleMemory mem;
  SharedFlag enable = std::make_shared<std::atomic<bool>>(true);

  void SetUp() override {
    dir = fs::temp_directory_path() / ("quarn_audio_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    capture = dir / "capture.raw";
  }
  void TearDown() override {
    fs::remove_all(dir);
    snd_config_update_free_global();
  }

  // Points ALSA at a configuration of our own and makes it read it afresh.
  void use_config(const std::string& text) {
    fs::path conf = dir / "asound.conf";
    std::ofstream(conf) << text;
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    snd_config_update_free_global();
  }
  void use_float_capture() {
    use_config("pcm.!default { type file; slave.pcm \"nullout\"; file \"" + capture.string() +
               "\"; format \"raw\" }\npcm.nullout { type null }\n");
  }
  // The linear plugin offers integer formats only, so the player falls back to 16-bit.
  void use_s16_capture() {
    use_config("pcm.!default { type linear; slave { pcm \"cap\"; format S16_LE } }\n"
               "pcm.cap { type file; slave.pcm \"nullout\"; file \"" + capture.string() +
               "\"; format \"raw\" }\npcm.nullout { type null }\n");
  }

  uint32_t frames_rendered() const {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(mem.base() + QUARN_SCOPE_HEADER_OFFSET +
                                                                  QUARN_SCOPE_WRITE_COUNT))
        .load(std::memory_order_relaxed);
  }
  bool wait_for_frames(uint32_t n) const {
    return eventually([&] { return frames_rendered() >= n; });
  }

  // The last `count` samples of the capture file.
  template <typename T>
  std::vector<T> tail_of_capture(size_t count) const {
    std::ifstream in(capture, std::ios::binary | std::ios::ate);
    std::streamoff size = in.tellg();
    std::streamoff bytes = static_cast<std::streamoff>(count * sizeof(T));
    std::vector<T> out(count);
    if (size < bytes) return {};
    in.seekg((size - bytes) / 4 * 4);
    in.read(reinterpret_cast<char*>(out.data()), bytes);
    return out;
  }
};

// The host's start-up step: the mix configuration of a project without a mix section.
MixSettings project_defaults() { return quarn::ProjectMixConfig{}; }

}  // namespace

TEST_F(Sink, FloatDeviceGivesTheExactMixedSample) {
  use_float_capture();
  constant_pcm(mem, 0, 0.5f, 48000, kData);
  {
    AudioEngineHandle audio = open_audio_sink(mem.base(), enable);
    ASSERT_TRUE(audio.has_stream());
    EXPECT_EQ(audio.output_rate, 48000.0f);
    EXPECT_TRUE(audio.send(SetMix{project_defaults()}));
    ASSERT_TRUE(wait_for_frames(48000));
  }
  const float expected = 0.5f * 1.0f * (255.0f / 255.0f) * kCentre * 1.0f * 0.5f;
  std::vector<float> tail = tail_of_capture<float>(2048);
  ASSERT_EQ(tail.size(), 2048u);
  for (float x : tail) ASSERT_EQ(x, expected);
  EXPECT_EQ(mem.get<uint32_t>(QUARN_PCM_INFO_OFFSET), 48000u);
}

TEST_F(Sink, SixteenBitDeviceGivesTheExactInteger) {
  use_s16_capture();
  constant_pcm(mem, 0, 0.5f, 48000, kData);
  {
    AudioEngineHandle audio = open_audio_sink(mem.base(), enable);
    ASSERT_TRUE(audio.has_stream());
    audio.send(SetMix{project_defaults()});
    ASSERT_TRUE(wait_for_frames(48000));
  }
  const float mixed = 0.5f * 1.0f * (255.0f / 255.0f) * kCentre * 1.0f * 0.5f;
  const int16_t expected = static_cast<int16_t>(mixed * 32767.0f);
  EXPECT_EQ(expected, 5792);
  std::vector<int16_t> tail = tail_of_capture<int16_t>(2048);
  ASSERT_EQ(tail.size(), 2048u);
  for (int16_t x : tail) ASSERT_EQ(x, expected);
}

// The audio thread flushes denormal floats to zero (their arithmetic is many times slower): a PCM voice
// of a denormal value comes out as exact silence.
TEST_F(Sink, TheAudioThreadFlushesDenormalsToZero) {
  use_float_capture();
  constant_pcm(mem, 0, 1e-39f, 48000, kData);
  {
    AudioEngineHandle audio = open_audio_sink(mem.base(), enable);
    ASSERT_TRUE(audio.has_stream());
    MixSettings mix = project_defaults();
    mix.master_gain_active = 1.0f;
    mix.limiter_enabled = 0;
    audio.send(SetMix{mix});
    ASSERT_TRUE(wait_for_frames(48000));
  }
  std::vector<float> tail = tail_of_capture<float>(2048);
  ASSERT_EQ(tail.size(), 2048u);
  for (float x : tail) ASSERT_EQ(x, 0.0f);
}

TEST_F(Sink, NoDeviceGivesAHandleWithoutAStreamAndPrintsNothing) {
  use_config("");
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  AudioEngineHandle audio = open_audio_sink(mem.base(), enable);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(audio.has_stream());
  EXPECT_FALSE(audio.send(StopMusic{}));
  EXPECT_EQ(frames_rendered(), 0u);
}

// The start-up records are in place when the sink returns: they were written before its thread started
// (here a disabled engine's, which never touches them).
TEST_F(Sink, OpeningWritesTheStartRecordsBeforeTheStreamRuns) {
  use_float_capture();
  enable->store(false);
  AudioEngineHandle audio = open_audio_sink(mem.base(), enable);
  ASSERT_TRUE(audio.has_stream());
  const uint8_t* scope = mem.base() + QUARN_SCOPE_HEADER_OFFSET;
  EXPECT_EQ(mem.get<uint32_t>(QUARN_PCM_INFO_OFFSET), 48000u);
  EXPECT_EQ(std::memcmp(scope + QUARN_SCOPE_MAGIC, "KSCP", 4), 0);
  EXPECT_EQ(mem.get<uint16_t>(QUARN_SCOPE_HEADER_OFFSET + QUARN_SCOPE_VERSION), 1u);
  EXPECT_EQ(mem.get<uint16_t>(QUARN_SCOPE_HEADER_OFFSET + QUARN_SCOPE_CHANNELS), 2u);
  EXPECT_EQ(mem.get<uint32_t>(QUARN_SCOPE_HEADER_OFFSET + QUARN_SCOPE_RATE), 48000u);
  EXPECT_EQ(mem.get<uint32_t>(QUARN_SCOPE_HEADER_OFFSET + QUARN_SCOPE_KIND), 7u);
  EXPECT_EQ(mem.get<uint32_t>(QUARN_SCOPE_HEADER_OFFSET + QUARN_SCOPE_BLOCK_FRAMES), 0u);
}

TEST_F(Sink, DisabledEngineIsSilentAndKeepsItsCommandsQueued) {
  use_float_capture();
  constant_pcm(mem, 0, 0.5f, 48000, kData);
  enable->store(false);
  AudioEngineHandle audio = open_audio_sink(mem.base(), enable);
  ASSERT_TRUE(audio.has_stream());
  MixSettings full = project_defaults();
  full.master_gain_active = 1.0f;
  audio.send(SetMix{full});
  // The disabled stream still writes its silence.
  std::error_code ec;
  eventually([&] { return fs::file_size(capture, ec) >= 1024 * sizeof(float) && !ec; });
  EXPECT_EQ(frames_rendered(), 0u);  // the engine was never stepped
  ASSERT_GE(fs::file_size(capture), 1024 * sizeof(float));
  for (float x : tail_of_capture<float>(256)) ASSERT_EQ(x, 0.0f);
  enable->store(true);
  ASSERT_TRUE(wait_for_frames(48000));
  audio = AudioEngineHandle{};
  for (float x : tail_of_capture<float>(256)) ASSERT_EQ(x, 0.5f * kCentre * 1.0f);  // the queued SetMix applied
}

TEST_F(Sink, AudioThreadAllocatesNothingInSteadyState) {
  use_float_capture();
  for (uint32_t k = 0; k < 8; ++k) constant_pcm(mem, k, 0.1f, 44100 + 1000 * k, kData + 0x1000 * k);
  AudioEngineHandle audio = open_audio_sink(mem.base(), enable);
  ASSERT_TRUE(audio.has_stream());
  audio.send(SetMix{project_defaults()});
  auto buffer = std::make_shared<const std::vector<float>>(4096, 0.2f);
  audio.send(PlayPcm{.volume = 255, .loop = 1, .source_rate = 22050, .buffer = buffer, .frame_count = 4096});
  auto song = small_song("steady");
  song->initial_speed = 1;  // a row every tick, so rows, ends and meters keep changing
  audio.send(PlaySong{.request_sequence = 1, .song = song});
  ASSERT_TRUE(wait_for_frames(48000));
  allocation_counter::foreign_threads_only = true;
  allocation_counter::counting = true;
  std::thread([] { allocation_counter::probe(); }).join();  // the counter sees other threads' allocations
  ASSERT_GT(allocation_counter::allocations.load(), 0);
  allocation_counter::allocations = 0;
  const uint32_t start = frames_rendered();
  bool ran = wait_for_frames(start + 10 * 48000);
  allocation_counter::counting = false;
  ASSERT_TRUE(ran);
  EXPECT_EQ(allocation_counter::allocations.load(), 0);
}

// A device that stops taking samples: the file plugin writes into a pipe that nobody reads, so the worker
// ends up stuck in a write. Releasing the handle still returns promptly, and the worker left behind
// renders nothing more once the pipe moves again.
TEST_F(Sink, ReleaseReturnsWhileTheDeviceIsStalled) {
  fs::path fifo = dir / "stalled.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // present, so the plugin's open succeeds
  ASSERT_GE(reader, 0);
  use_config("pcm.!default { type file; slave.pcm \"nullout\"; file \"" + fifo.string() +
             "\"; format \"raw\" }\npcm.nullout { type null }\n");
  constant_pcm(mem, 0, 0.5f, 48000, kData);
  auto audio = std::make_unique<AudioEngineHandle>(open_audio_sink(mem.base(), enable));
  ASSERT_TRUE(audio->has_stream());
  // Once the pipe is full the worker waits in its write.
  ASSERT_TRUE(eventually([&] { return a_thread_waits_writing_to(fifo); })) << "the pipe never stalled the worker";
  // The pipe moves only after the release returned: a release that waited for the device never would. It says
  // that the worker was left behind.
  auto release = std::async(std::launch::async, [&] { return audio->release(); });
  const bool returned = release.wait_for(kHangBound) == std::future_status::ready;
  // Drain the pipe until its writer has closed it, so that the stalled worker can finish either way.
  const uint32_t after_release = frames_rendered();
  char sink_bytes[65536];
  const bool closed = eventually([&] { return ::read(reader, sink_bytes, sizeof sink_bytes) == 0; });
  const bool ended = release.get();
  ::close(reader);
  EXPECT_FALSE(ended) << "a worker stuck in its write was said to have ended";
  EXPECT_TRUE(returned) << "release waited for the stalled device";
  EXPECT_TRUE(closed) << "the stalled worker never let go of the device";
  if (returned) {
    EXPECT_EQ(frames_rendered(), after_release) << "the worker rendered after release";
  }
}
