// The audio output layer on ALSA: the default PCM, one worker thread that renders and writes one period
// at a time, and the engine attached to it.
#include "quarn/audio/sink.h"

#include <alsa/asoundlib.h>
#include <pthread.h>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quarn/audio/log.h"
#include "quarn/console_memory.h"
#include "status_records.h"

namespace quarn::audio {

namespace {

constexpr std::string_view kTarget = "sink";

// ALSA prints its own diagnostics to standard error unless told otherwise; the player stays quiet.
void silent_alsa_errors(const char*, int, const char*, int, const char*, ...) {}

void install_silent_error_handler() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(silent_alsa_errors); });
}

struct PcmCloser {
  void operator()(snd_pcm_t* p) const {
    if (p) snd_pcm_close(p);
  }
};
using PcmPtr = std::unique_ptr<snd_pcm_t, PcmCloser>;

struct DeviceConfig {
  unsigned channels = 2;
  unsigned rate = 48000;
  StreamFormat format = StreamFormat::None;
};

// The device's default configuration: stereo and 48 kHz where it allows, float samples when offered.
bool default_config(snd_pcm_t* pcm, DeviceConfig& out) {
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  if (snd_pcm_hw_params_any(pcm, hw) < 0) return false;
  if (snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) return false;
  bool f32 = snd_pcm_hw_params_test_format(pcm, hw, SND_PCM_FORMAT_FLOAT_LE) == 0;
  bool s16 = snd_pcm_hw_params_test_format(pcm, hw, SND_PCM_FORMAT_S16_LE) == 0;
  unsigned channels = 2, rate = 48000;
  if (snd_pcm_hw_params_set_channels_near(pcm, hw, &channels) < 0) return false;
  if (snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr) < 0) return false;
  if (channels == 0 || channels > 0xFFFF || rate == 0) return false;
  out = DeviceConfig{channels, rate, choose_stream_format(f32, s16)};
  return true;
}

// Sets the stream up for the configuration; returns 0 or a negative ALSA error.
int configure(snd_pcm_t* pcm, const DeviceConfig& c, snd_pcm_uframes_t& period) {
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  int err;
  if ((err = snd_pcm_hw_params_any(pcm, hw)) < 0) return err;
  if ((err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0) return err;
  snd_pcm_format_t fmt = c.format == StreamFormat::F32 ? SND_PCM_FORMAT_FLOAT_LE : SND_PCM_FORMAT_S16_LE;
  if ((err = snd_pcm_hw_params_set_format(pcm, hw, fmt)) < 0) return err;
  if ((err = snd_pcm_hw_params_set_channels(pcm, hw, c.channels)) < 0) return err;
  if ((err = snd_pcm_hw_params_set_rate(pcm, hw, c.rate, 0)) < 0) return err;
  // About 10 ms periods in a 40 ms buffer: short enough for sound effects, long enough not to underrun.
  unsigned buffer_us = 40000, period_us = 10000;
  int dir = 0;
  if ((err = snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer_us, &dir)) < 0) return err;
  if ((err = snd_pcm_hw_params_set_period_time_near(pcm, hw, &period_us, &dir)) < 0) return err;
  if ((err = snd_pcm_hw_params(pcm, hw)) < 0) return err;
  if ((err = snd_pcm_hw_params_get_period_size(hw, &period, &dir)) < 0) return err;
  if (period == 0) return -EINVAL;
  snd_pcm_uframes_t buffer_size = 0;
  snd_pcm_hw_params_get_buffer_size(hw, &buffer_size);

  snd_pcm_sw_params_t* sw;
  snd_pcm_sw_params_alloca(&sw);
  if ((err = snd_pcm_sw_params_current(pcm, sw)) < 0) return err;
  if ((err = snd_pcm_sw_params_set_start_threshold(pcm, sw, buffer_size > period ? buffer_size - period : 1)) < 0)
    return err;
  if ((err = snd_pcm_sw_params_set_avail_min(pcm, sw, period)) < 0) return err;
  return snd_pcm_sw_params(pcm, sw);
}

void stream_error_callback(int err) {
  if (!audio_log_enabled()) return;
  audio_log(LogLevel::Error, kTarget, std::string("Audio stream error: ") + snd_strerror(err));
}

}  // namespace

// How long releasing the stream waits for its worker. A healthy device takes one period (about 10 ms) at
// most; a device stuck in a write is left to its worker, which ends on its own if the write ever returns.
constexpr auto kWorkerExitLimit = std::chrono::milliseconds(500);
// How long one wait for room in the device lasts before the worker looks at its stop flag again.
constexpr int kDeviceWaitMs = 50;

// Signalled by the worker once it has let go of the stream.
struct WorkerExit {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
};

// The stream: the device, its worker thread and the data callback's belongings (the engine state and its
// references to the shared values). The worker holds a reference of its own, so that a worker stuck in a
// stalled device keeps what it uses alive after the handle has let go.
struct AudioStream {
  PcmPtr pcm;
  DeviceConfig config;
  snd_pcm_uframes_t period = 0;
  std::unique_ptr<AudioEngineState> engine;
  SharedFlag enable;
  SharedFlag minimised;
  SharedFlag host_pause;
  SharedGain second_gain;
  SharedGain music_gain;
  std::vector<float> f32;
  std::vector<int16_t> i16;
  std::atomic<bool> stop{false};
  std::shared_ptr<AudioStream> self;  // the handle's reference, dropped on release
  std::shared_ptr<WorkerExit> exit = std::make_shared<WorkerExit>();

  CallbackGains gains() const {
    return CallbackGains{second_gain->load(std::memory_order_relaxed), music_gain->load(std::memory_order_relaxed),
                         minimised->load(std::memory_order_relaxed), host_pause->load(std::memory_order_relaxed)};
  }

  void output_adaptor_f32(float* buf, size_t samples) {
    if (!enable->load(std::memory_order_relaxed)) {
      std::fill(buf, buf + samples, 0.0f);
      return;
    }
    audio_callback_f32(*engine, buf, samples, gains());
  }

  void output_adaptor_i16(int16_t* buf, size_t samples) {
    if (!enable->load(std::memory_order_relaxed)) {
      std::fill(buf, buf + samples, int16_t{0});
      return;
    }
    audio_callback_i16(*engine, buf, samples, gains());
  }

  // Writes one period, recovering from underruns and suspends. The device is in non-blocking mode: while it
  // has no room the worker waits for it a little at a time, so that a stalled device never keeps it from
  // seeing the stop flag.
  void write_period(const void* data, size_t bytes_per_frame) {
    snd_pcm_uframes_t done = 0;
    while (done < period && !stop.load(std::memory_order_relaxed)) {
      const auto* p = static_cast<const uint8_t*>(data) + done * bytes_per_frame;
      snd_pcm_sframes_t r = snd_pcm_writei(pcm.get(), p, period - done);
      if (r >= 0) {
        done += static_cast<snd_pcm_uframes_t>(r);
        continue;
      }
      if (r == -EAGAIN) {
        int w = snd_pcm_wait(pcm.get(), kDeviceWaitMs);
        if (w >= 0) continue;
        r = w;
      }
      int rec = snd_pcm_recover(pcm.get(), static_cast<int>(r), 1);
      if (rec < 0) {
        stream_error_callback(rec);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a device gone away: do not spin
        return;
      }
    }
  }

  void run() {
#if defined(__SSE__)
    // Denormal-sized values in filters and fades cost far more than they are worth: flush them to zero.
    _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
    const size_t samples = period * config.channels;
    while (!stop.load(std::memory_order_relaxed)) {
      if (config.format == StreamFormat::F32) {
        output_adaptor_f32(f32.data(), samples);
        write_period(f32.data(), sizeof(float) * config.channels);
      } else {
        output_adaptor_i16(i16.data(), samples);
        write_period(i16.data(), sizeof(int16_t) * config.channels);
      }
    }
  }

  ~AudioStream() {
    if (pcm) {
      snd_pcm_pause(pcm.get(), 1);
      snd_pcm_drop(pcm.get());
    }
  }
};

namespace {

// Named, so that a fatal report on it says it is the sound's.
constexpr const char* kWorkerName = "quarn-audio";

void start_worker(AudioStream& s) {
  std::thread worker([stream = s.self, exit = s.exit]() mutable {
    stream->run();
    stream.reset();  // the last reference after a timed-out release: the stream ends here
    std::lock_guard lock(exit->m);
    exit->done = true;
    exit->cv.notify_all();
  });
  ::pthread_setname_np(worker.native_handle(), kWorkerName);
  worker.detach();
}

}  // namespace

namespace {

// Stops the worker and waits for it, within a time limit: whether it ended. The handle's reference goes
// either way. After a normal stop the stream is closed here, on the releasing thread.
bool stop_stream(AudioStream* stream) {
  if (!stream) return true;
  std::shared_ptr<AudioStream> mine = std::move(stream->self);
  std::shared_ptr<WorkerExit> exit = stream->exit;
  stream->stop.store(true, std::memory_order_relaxed);
  bool ended;
  {
    std::unique_lock lock(exit->m);
    ended = exit->cv.wait_for(lock, kWorkerExitLimit, [&] { return exit->done; });
  }
  if (!ended && audio_log_enabled())
    audio_log(LogLevel::Warn, kTarget, "Audio output stalled; leaving its worker behind.");
  return ended;
}

}  // namespace

void AudioStreamCloser::operator()(AudioStream* stream) const { (void)stop_stream(stream); }

bool AudioEngineHandle::release() {
  const bool ended = stop_stream(stream.release());
  static_cast<AudioEngineShared&>(*this) = AudioEngineShared{};
  return ended;
}


StreamFormat choose_stream_format(bool float_offered, bool s16_offered) {
  if (float_offered) return StreamFormat::F32;
  if (s16_offered) return StreamFormat::I16;
  return StreamFormat::None;
}

AudioEngineHandle& AudioEngineHandle::operator=(AudioEngineHandle&& o) noexcept {
  stream.reset();
  stream = std::move(o.stream);
  static_cast<AudioEngineShared&>(*this) = std::move(static_cast<AudioEngineShared&>(o));
  return *this;
}

AudioEngineHandle::~AudioEngineHandle() { stream.reset(); }

bool AudioEngineHandle::send(AudioCommand command) {
  if (!stream) return false;
  return commands.send(std::move(command));
}

// A device opened and set up, not yet attached to an engine.
struct AudioDevice {
  PcmPtr pcm;
  DeviceConfig config;
  snd_pcm_uframes_t period = 0;
};

void AudioDeviceCloser::operator()(AudioDevice* device) const { delete device; }

OpenedAudioDevice open_audio_device() {
  install_silent_error_handler();
  snd_pcm_t* raw = nullptr;
  // Opened without blocking, so that a device held by another program fails at once instead of waiting
  // for it; it stays non-blocking, and the worker waits for room with a time limit.
  if (snd_pcm_open(&raw, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
    audio_log(LogLevel::Info, kTarget, "No default audio output device available.");
    return nullptr;
  }
  OpenedAudioDevice device(new AudioDevice);
  device->pcm.reset(raw);
  if (!default_config(device->pcm.get(), device->config)) return nullptr;
  if (audio_log_enabled())
    audio_log(LogLevel::Info, kTarget,
              std::string("Initializing audio stream on device: ") + snd_pcm_name(device->pcm.get()));
  if (device->config.format == StreamFormat::None) return nullptr;
  if (int err = configure(device->pcm.get(), device->config, device->period); err < 0) {
    if (audio_log_enabled())
      audio_log(LogLevel::Info, kTarget, std::string("Failed to build audio stream: ") + snd_strerror(err));
    return nullptr;
  }
  return device;
}

AudioEngineHandle attach_audio_engine(OpenedAudioDevice device, uint8_t* console_memory, SharedFlag enable) {
  AudioEngineHandle handle;
  if (!device) return handle;
  const DeviceConfig config = device->config;
  const snd_pcm_uframes_t period = device->period;
  AudioEngineParts parts =
      audio_engine_new(console_memory, static_cast<uint16_t>(config.channels), static_cast<float>(config.rate));

  auto owner = std::make_shared<AudioStream>();
  auto stream = std::unique_ptr<AudioStream, AudioStreamCloser>(owner.get());
  stream->self = std::move(owner);
  stream->pcm = std::move(device->pcm);
  stream->config = config;
  stream->period = period;
  stream->engine = std::move(parts.state);
  stream->enable = std::move(enable);
  stream->minimised = parts.minimised;
  stream->host_pause = parts.host_pause;
  stream->second_gain = parts.second_gain;
  stream->music_gain = parts.music_gain;
  if (config.format == StreamFormat::F32) stream->f32.assign(period * config.channels, 0.0f);
  else stream->i16.assign(period * config.channels, 0);
  // The 16-bit path's scratch buffer starts at one period, so steady state never grows it.
  stream->engine->scratch.reserve(period * config.channels);
  // Written before the worker starts: from then on the audio thread writes these records itself.
  write_audio_start_records(console_memory, static_cast<float>(config.rate));
  start_worker(*stream);

  handle.stream = std::move(stream);
  static_cast<AudioEngineShared&>(handle) = std::move(static_cast<AudioEngineShared&>(parts));
  return handle;
}

AudioEngineHandle open_audio_sink(uint8_t* console_memory, SharedFlag enable) {
  return attach_audio_engine(open_audio_device(), console_memory, std::move(enable));
}

void write_audio_start_records(uint8_t* console_memory, float output_rate) {
  store_u32(console_memory + QUARN_PCM_INFO_OFFSET + QUARN_PCM_INFO_RATE, rate_to_u32(output_rate));
  write_scope_fixed_fields(console_memory, output_rate, 0);
}

}  // namespace quarn::audio
