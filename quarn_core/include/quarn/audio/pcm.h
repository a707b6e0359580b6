// Playback of the console's eight PCM channel records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quarn::audio {

inline constexpr size_t kPcmVoiceCount = 8;

struct PcmVoice {
  float pan_left = 0.70710677f;
  float pan_right = 0.70710677f;
  const uint8_t* data = nullptr;  // frame 0 in the console memory, valid only while active
  uint64_t frames = 0;
  uint64_t loop_start = 0;
  uint64_t loop_length = 0;
  double end = 0.0;
  double position = 0.0;
  double step = 0.0;
  uint64_t ring_write = 0;
  uint64_t play_position = 0;
  float gain = 1.0f;
  float fade_step = 0.0f;
  uint8_t mode = 0;
  uint8_t format = 0;
  uint8_t interpolation = 0;
  uint8_t volume = 0;
  uint8_t trigger_seen = 0;
  bool active = false;
  bool fading = false;
};

using PcmVoices = std::array<PcmVoice, kPcmVoiceCount>;

PcmVoices new_pcm_voices();

// Bytes per frame of a PcmFormat byte (values above 5 read as format 0).
uint32_t pcm_bytes_per_frame(uint8_t format);

// Brings the voices in line with the channel records, once per block before the frame loop.
void poll_pcm_channels(PcmVoices& voices, size_t count, const uint8_t* console_memory, float output_rate);

// Renders one frame of one voice and adds its contribution to (left, right). Inactive voices add nothing.
void pcm_voice_frame(PcmVoice& v, float& left, float& right);
// The same for `frames` frames in a row, frame i added to left[i] and right[i].
void pcm_voice_block(PcmVoice& v, float* left, float* right, size_t frames);

// Stores every voice's play position into its channel record, after the block.
void write_pcm_play_positions(const PcmVoices& voices, uint8_t* console_memory);

}  // namespace quarn::audio
