// The machine's default audio output (ALSA "default") with the audio engine attached to it.
#pragma once

#include <cstdint>
#include <memory>

#include "quarn/audio/engine.h"

namespace quarn::audio {

struct AudioStream;
struct AudioStreamCloser {
  void operator()(AudioStream* stream) const;
};

// What the host keeps of the running engine. Without a stream nothing else in it is used.
struct AudioEngineHandle : AudioEngineShared {
  std::unique_ptr<AudioStream, AudioStreamCloser> stream;

  AudioEngineHandle() = default;
  AudioEngineHandle(AudioEngineHandle&&) noexcept = default;
  AudioEngineHandle& operator=(AudioEngineHandle&&) noexcept;
  // Stops the stream (its worker ends and drops the engine) before the shared values go.
  ~AudioEngineHandle();

  // Stops the stream as the destructor does, and says whether its worker ended within the time limit. One
  // left behind in a stalled device may be in the middle of a period, which it renders from the console
  // memory: that memory must then outlive it. True without a stream.
  bool release();

  bool has_stream() const { return stream != nullptr; }
  // Sends one command; ignored without a stream.
  bool send(AudioCommand command);
};

// Opens the default output and starts the engine on it. Never fails: any failure gives a handle without a
// stream. With a stream, the start-up records (write_audio_start_records) are written before the engine's
// thread starts. `console_memory` must outlive the handle, and its worker when release() says it was left
// behind.
AudioEngineHandle open_audio_sink(uint8_t* console_memory, SharedFlag enable);

// The same in two steps, for a caller that cannot wait on the device: opening and setting up the device,
// which a sound server may take any time to answer and which touches nothing but the device, on any
// thread; then the engine attached to it and started, which is quick. Dropping an opened device that was
// never attached closes it without a sound.
struct AudioDevice;
struct AudioDeviceCloser {
  void operator()(AudioDevice* device) const;
};
using OpenedAudioDevice = std::unique_ptr<AudioDevice, AudioDeviceCloser>;
// None when there is no usable device (said in the sink's log, as open_audio_sink says it).
OpenedAudioDevice open_audio_device();
AudioEngineHandle attach_audio_engine(OpenedAudioDevice device, uint8_t* console_memory, SharedFlag enable);

// Start-up records: PcmInfo's rate and the ScopeHeader's fixed fields (frames-in-block 0).
void write_audio_start_records(uint8_t* console_memory, float output_rate);

// The sample format chosen for a device: float when offered, else 16-bit, else none.
enum class StreamFormat { F32, I16, None };
StreamFormat choose_stream_format(bool float_offered, bool s16_offered);

}  // namespace quarn::audio
