// The audio engine's state, built once on the main thread and then owned by the audio thread, and the
// step that renders one output buffer.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "quarn/audio/command.h"
#include "quarn/audio/eq.h"
#include "quarn/audio/mix_settings.h"
#include "quarn/audio/pcm.h"
#include "quarn/audio/sfx_pool.h"
#include "quarn/audio/sfx_voice.h"
#include "quarn/audio/tracker_link.h"

namespace quarn::audio {

using SharedFlag = std::shared_ptr<std::atomic<bool>>;
using SharedGain = std::shared_ptr<std::atomic<float>>;
using MemoryBaseCell = std::atomic<uint8_t*>;

inline constexpr size_t kTrackerVoiceCount = 32;
inline constexpr size_t kAnalysisFrames = 4096;
inline constexpr size_t kMusicChunkFrames = 1024;

struct AnalysisRing {
  std::array<float, kAnalysisFrames * 2> frames{};
  std::atomic<uint64_t> write_index{0};
  std::atomic<uint32_t> countdown{0};  // blocks still to record; set by a reader
};

struct SongSlot {
  trevmor::PlayerState player;
  SongRef song;
  uint32_t request_sequence = 0;
  uint32_t end_counter = 0;
  uint32_t pattern_view_page = 0;
  bool owner = false;
  bool paused = false;
};

struct CommandPcmVoice {
  SampleBuffer buffer;
  uint64_t frame_count = 0;
  double position = 0.0;
  double step = 0.0;
  uint32_t source_rate = 1;
  float gain = 1.0f;
  float fade_step = 0.0f;
  uint8_t volume = 0;
  bool loop = false;
  bool active = false;
  bool releasing = false;
};

struct CallbackGains {
  float second_gain = 1.0f;
  float music_gain = 1.0f;
  bool minimised = false;
  bool host_pause = false;
};

// The most synthesiser voices a chunk mixes: the sound-effect pool, the tracker's voices and the command voice.
inline constexpr size_t kMixedSynthVoices = kSfxPoolVoices + kTrackerVoiceCount + 1;

// One chunk of the mix, per bus and side: the sound-effect channels' voices; the sfx bus (the command voice,
// then with the channels' voices, driven and saturated); the tracker's synth voices; its drum voices (then
// driven and saturated); the PCM voices; and every bus summed. Also the command PCM voice's samples (one
// side) and each synthesiser voice's samples.
struct SynthBuses {
  std::array<float, kMusicChunkFrames> sfx_voices_l{}, sfx_voices_r{}, sfx_bus_l{}, sfx_bus_r{}, synth_l{}, synth_r{},
      drum_l{}, drum_r{}, pcm_l{}, pcm_r{}, sum_l{}, sum_r{}, command_pcm{};
  std::array<float, kMusicChunkFrames * kMixedSynthVoices> voices{};  // a chunk of each voice, in mixing order
  // The sums that voices are added into start at 0.
  void clear(size_t frames) {
    for (auto* b : {&sfx_voices_l, &sfx_voices_r, &sfx_bus_l, &sfx_bus_r, &synth_l, &synth_r, &drum_l, &drum_r, &pcm_l,
                    &pcm_r})
      std::fill(b->begin(), b->begin() + static_cast<std::ptrdiff_t>(frames), 0.0f);
  }
};

struct AudioEngineState {
  std::vector<float> scratch;
  std::optional<SongSlot> song;
  CommandPcmVoice command_pcm;
  SfxVoice command_voice;
  SfxChannelMap sfx_channels;
  std::vector<SfxVoice> tracker_voices;
  PcmVoices pcm_voices;
  AudioCommandReceiver commands;
  std::shared_ptr<MemoryBaseCell> memory_base;
  std::shared_ptr<MemoryBaseCell> memory_base_ack;
  std::shared_ptr<AnalysisRing> analysis;
  uint64_t last_tracker_rows = 0;
  MixSettings mix;
  uint8_t* console_memory = nullptr;
  uint64_t channel_count = 2;
  std::shared_ptr<RecordTapRing> record_tap;
  EqState eq;
  float output_rate = 48000.0f;
  uint32_t scope_block_override = 0;
  bool paused_state = false;
  std::array<float, kMusicChunkFrames * 2> music_buffer{};  // the render's chunk of tracker output
  SynthBuses synth_buses;
};

// The host's side of an engine: the command sender and the single-word cells the audio thread reads and
// answers through.
struct AudioEngineShared {
  SharedFlag minimised;
  SharedFlag host_pause;
  AudioCommandSender commands;
  SharedGain second_gain;
  SharedGain music_gain;
  std::shared_ptr<MemoryBaseCell> memory_base;
  std::shared_ptr<MemoryBaseCell> memory_base_ack;
  std::shared_ptr<AnalysisRing> analysis;
  float output_rate = 0.0f;
};

// What audio_engine_new hands back: the state for the audio thread and the shared values for the handle.
struct AudioEngineParts : AudioEngineShared {
  std::unique_ptr<AudioEngineState> state;
};

AudioEngineParts audio_engine_new(uint8_t* console_memory, uint16_t channel_count, float output_rate);

// Float rate to u32: truncated, negative as 0, saturated at the top.
uint32_t rate_to_u32(float rate);

// Applies every queued command (first thing in every buffer).
void drain_audio_commands(AudioEngineState& state);
void apply_audio_command(AudioEngineState& state, AudioCommand& command);
void reset_song_state(AudioEngineState& state);

// One output buffer: commands, hold decision, mix, conversion, record tap, base acknowledgement.
void audio_callback_f32(AudioEngineState& state, float* buffer, size_t sample_count, const CallbackGains& gains);
void audio_callback_i16(AudioEngineState& state, int16_t* buffer, size_t sample_count,
                        const CallbackGains& gains);

}  // namespace quarn::audio
