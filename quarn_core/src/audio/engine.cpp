// Building the engine, and the step that renders one output buffer.
#include "quarn/audio/engine.h"

#include <algorithm>
#include <cmath>

#include "quarn/audio/mixer.h"

namespace quarn::audio {

uint32_t rate_to_u32(float rate) {
  // Zero, negatives and NaN all give 0.
  if (!(rate > 0.0f)) return 0;
  // Saturates instead of overflowing the cast; otherwise the value is truncated, e.g. 44100.7
  // gives 44100.
  if (rate >= 4294967296.0f) return 4294967295u;
  return static_cast<uint32_t>(rate);
}

AudioEngineParts audio_engine_new(uint8_t* console_memory, uint16_t channel_count, float output_rate) {
  auto [sender, receiver] = make_command_channel();
  auto analysis = std::make_shared<AnalysisRing>();
  auto base = std::make_shared<MemoryBaseCell>(console_memory);
  // One shared cell is kept by the engine state and one by the returned parts, so both sides see
  // the same memory base and acknowledgement.
  auto ack = std::make_shared<MemoryBaseCell>(console_memory);

  auto s = std::make_unique<AudioEngineState>();
  s->tracker_voices.reserve(kTrackerVoiceCount);
  for (uint32_t i = 0; i < kTrackerVoiceCount; ++i) s->tracker_voices.push_back(fresh_sfx_voice(22222u + 7919u * i));
  s->sfx_channels = new_sfx_channel_map();
  s->pcm_voices = new_pcm_voices();
  s->eq = new_eq_state(output_rate);
  s->command_voice = fresh_sfx_voice(99999u);
  s->command_pcm = CommandPcmVoice{};
  s->mix = MixSettings{};
  s->commands = std::move(receiver);
  s->memory_base = base;
  s->memory_base_ack = ack;
  s->analysis = analysis;
  s->console_memory = console_memory;
  // At least one channel, so the later divisions by the channel count are safe.
  s->channel_count = std::max<uint16_t>(channel_count, 1);
  s->output_rate = output_rate;

  AudioEngineParts parts;
  parts.state = std::move(s);
  parts.minimised = std::make_shared<std::atomic<bool>>(false);
  parts.host_pause = std::make_shared<std::atomic<bool>>(false);
  parts.commands = std::move(sender);
  parts.second_gain = std::make_shared<std::atomic<float>>(1.0f);
  parts.music_gain = std::make_shared<std::atomic<float>>(1.0f);
  parts.memory_base = std::move(base);
  parts.memory_base_ack = std::move(ack);
  parts.analysis = std::move(analysis);
  parts.output_rate = output_rate;
  return parts;
}

namespace {

// Steps 1 to 6 of a buffer, shared by both sample types; returns the memory base it used.
uint8_t* render_step(AudioEngineState& s, float* buffer, size_t sample_count, const CallbackGains& gains) {
  drain_audio_commands(s);
  bool held = false;
  // A song is held while it is paused. A host pause holds it only when its owner flag is clear.
  if (s.song) held = s.song->paused || (!s.song->owner && gains.host_pause);
  // Tracker voices are released only on the change into the held state, not on every held buffer.
  if (held && !s.paused_state) release_voice_pool(s.tracker_voices);
  s.paused_state = held;

  const size_t channels = static_cast<size_t>(s.channel_count);
  const uint32_t frames = static_cast<uint32_t>(sample_count / channels);
  // A non-zero override replaces the buffer's frame count as the block length given to the scope.
  const uint32_t frames_in_block = s.scope_block_override != 0 ? s.scope_block_override : frames;
  // The acquire load pairs with whoever publishes a new base; the same base is reported back
  // through the acknowledgement once the buffer is done.
  uint8_t* base = s.memory_base->load(std::memory_order_acquire);
  render_mix(s, buffer, sample_count, channels, base, gains, frames_in_block);
  return base;
}

void record(AudioEngineState& s, const float* buffer, size_t sample_count, const CallbackGains& gains) {
  if (s.record_tap && !(gains.host_pause && s.record_tap->skip_while_held))
    copy_into_record_tap(*s.record_tap, buffer, sample_count, static_cast<size_t>(s.channel_count));
}

}  // namespace

void audio_callback_f32(AudioEngineState& s, float* buffer, size_t sample_count, const CallbackGains& gains) {
  uint8_t* base = render_step(s, buffer, sample_count, gains);
  record(s, buffer, sample_count, gains);
  // Release store, so a reader of the acknowledgement sees every write this buffer made through
  // that base.
  s.memory_base_ack->store(base, std::memory_order_release);
}

void audio_callback_i16(AudioEngineState& s, int16_t* buffer, size_t sample_count, const CallbackGains& gains) {
  // Grows only when a buffer is longer than any before it.
  s.scratch.resize(sample_count);
  // The mix is rendered into a zeroed float scratch buffer, then converted.
  std::fill(s.scratch.begin(), s.scratch.end(), 0.0f);
  uint8_t* base = render_step(s, s.scratch.data(), sample_count, gains);
  for (size_t i = 0; i < sample_count; ++i)
    buffer[i] = static_cast<int16_t>(std::clamp(s.scratch[i] * 32767.0f, -32768.0f, 32767.0f));
  // The tap receives the float mix, not the converted samples.
  record(s, s.scratch.data(), sample_count, gains);
  s.memory_base_ack->store(base, std::memory_order_release);
}

}  // namespace quarn::audio
