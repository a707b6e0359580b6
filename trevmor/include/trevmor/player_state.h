// Everything that changes while a song plays. Owned and touched by the audio thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "trevmor/paula.h"
#include "trevmor/row_visitor.h"
#include "trevmor/song.h"

namespace trevmor {

// A voice that was cut off and fades out instead of clicking.
struct FadeTail {
  int64_t position = 0;  // 32.32 frames
  int64_t step = 0;      // 32.32
  uint32_t sample_index = 0;
  uint32_t end = 0;
  float gains[2] = {0.0f, 0.0f};
  bool active = false;
  uint8_t direction = 1;
};

struct ChannelState {
  uint32_t cut_pending = 0;
  uint32_t cut_tick = 0;
  uint32_t arpeggio_override = 0;
  uint32_t arpeggio_period = 0;
  uint32_t delay_pending = 0;
  Cell delayed_cell{};
  uint32_t delay_tick = 0;
  uint32_t has_sample = 0;
  uint32_t sample_index = 0;
  FadeTail tail{};
  uint32_t volume_envelope_tick = 0;
  float volume_envelope_value = 0.0f;
  uint32_t panning_envelope_tick = 0;
  float panning_envelope_value = 0.0f;
  uint32_t autovibrato_sweep = 0;
  uint32_t autovibrato_position = 0;
  int32_t period = 0;
  int32_t base_period = 0;
  int32_t target_period = 0;
  uint32_t note_index = 0;
  uint32_t c2spd = 8363;
  float ramp_gains[2] = {0.0f, 0.0f};
  uint32_t fadeout = 0;
  uint32_t tremor_counter = 0;
  uint8_t memory_porta_up = 0;
  uint8_t memory_porta_down = 0;
  uint8_t memory_tone_porta = 0;
  uint8_t memory_vibrato_speed = 0;
  uint8_t memory_vibrato_depth = 0;
  uint8_t memory_tremolo_speed = 0;
  uint8_t memory_tremolo_depth = 0;
  uint8_t memory_volume_slide = 0;
  uint8_t memory_panning_slide = 0;
  uint8_t memory_fine_porta_up = 0;
  uint8_t memory_fine_porta_down = 0;
  uint8_t memory_extra_fine_up = 0;
  uint8_t memory_extra_fine_down = 0;
  uint8_t memory_fine_volume_up = 0;
  uint8_t memory_fine_volume_down = 0;
  uint8_t memory_sample_offset = 0;
  uint8_t memory_retrig_volume = 0;
  uint8_t memory_retrig_interval = 0;
  uint8_t memory_tremor_on = 0;
  uint8_t memory_tremor_off = 0;
  uint8_t volume_command = 0;
  uint8_t volume_command_param = 0;
  uint8_t memory_s3m = 0;
  uint8_t memory_s3m_vibrato = 0;
  bool active = false;
  bool opl_key_request = false;
  bool key_off = false;
  uint8_t direction = 1;  // 1 forward, 0 backward
  bool tremor_muted = false;
  uint8_t effect = 0;
  uint8_t effect_param = 0;
  uint8_t effect_param2 = 0;
  int8_t finetune = 0;
  int8_t relative_note = 0;
  int64_t position = 0;  // 32.32 frames
  int64_t step = 0;      // 32.32 frames per output frame
  uint32_t arpeggio_x = 0;
  uint32_t arpeggio_y = 0;
  uint32_t amiga_period = 0;
  uint32_t output_period = 0;
  float output_volume = 0.0f;
  float gain_left = 0.0f;
  float gain_right = 0.0f;
  uint32_t mod_finetune = 0;
  uint32_t sample_end = 0;
  float volume = 0.0f;
  float volume_slide = 0.0f;
  int32_t porta_speed = 0;
  uint32_t porta_target = 0;
  uint32_t memory_porta_mod = 0;
  uint32_t last_porta_target = 0;
  uint32_t note_period = 0;
  uint32_t vibrato_position = 0;
  uint32_t vibrato_speed = 0;
  uint32_t vibrato_depth = 0;
  int32_t vibrato_offset = 0;
  uint32_t tremolo_position = 0;
  uint32_t tremolo_speed = 0;
  uint32_t tremolo_depth = 0;
  float tremolo_offset = 0.0f;
  uint32_t retrigger_interval = 0;
  uint32_t retrigger_counter = 0;
  uint32_t sample_offset = 0;
  uint32_t loop_row = 0;
  uint32_t loop_count = 0;
  bool vibrato_retrigger = true;
  uint8_t vibrato_waveform = 0;
  bool tremolo_retrigger = true;
  uint8_t tremolo_waveform = 0;
  bool vibrato_active = false;
  bool tremolo_active = false;
  bool glissando = false;
  bool tone_porta_active = false;
  uint8_t instrument = 0;
  uint8_t panning = 0;
};

// The sample a channel plays now: in MOD songs the one its instrument number names, in S3M and XM songs
// the one its last note chose.
inline const Sample* channel_sample(const Song& song, const ChannelState& ch) {
  if (song.format == FormatKind::Mod) return ch.instrument ? sample_at(song, ch.instrument - 1u) : nullptr;
  return ch.has_sample == 1 ? sample_at(song, ch.sample_index) : nullptr;
}

// What one channel received in the row just read.
struct RowEvent {
  uint64_t channel = 0;
  uint32_t amiga_period = 0;
  uint32_t note_period = 0;
  float volume = 0.0f;
  uint8_t instrument = 0;
  uint8_t effect = 0;  // the cell's raw effect byte
  uint8_t param = 0;   // the cell's raw parameter byte
  bool has_note = false;
  bool has_instrument = false;
};

struct OplChip;
struct OplChipFree {
  void operator()(OplChip* chip) const;
};

// Present only for songs that need the OPL2 chip.
struct OplState {
  std::vector<uint8_t> opl_keyed;
  uint32_t rate = 0;
  uint8_t opl_rhythm = 0;
  std::unique_ptr<OplChip, OplChipFree> chip;
};

struct PlayerState {
  std::vector<ChannelState> channels;
  // One per channel for MOD songs played through the Paula model (mix modes 0 to 2), else empty.
  std::vector<PaulaChannel> paula_channels;
  RowVisitor visitor;
  std::vector<RowEvent> row_events;
  std::optional<OplState> opl;
  uint32_t loop_jump_pending = 0;
  uint32_t loop_jump_row = 0;
  double clock_ratio = 0.0;
  uint64_t rows_played = 0;
  uint32_t order = 0;
  uint32_t row = 0;
  uint32_t output_rate = 0;
  uint32_t speed = 6;
  uint32_t tick = 0;
  uint32_t samples_per_tick = 0;
  uint32_t samples_in_tick = 0;
  int32_t pending_break_row = -1;
  int32_t pending_jump_order = -1;
  uint32_t pattern_delay = 0;
  uint32_t global_volume = 64;
  float ramp_step = 0.0f;
  float channel_scale = 1.0f;
  bool led_filter = false;
  bool song_ended = false;
  // The song has come to its end but its last row is still playing: `song_ended` is raised once that
  // row's last tick (with its pattern delay and speed) has been processed.
  bool song_end_pending = false;
  bool pattern_repeat = false;
  uint8_t last_row_order = 0;
  uint8_t last_row_row = 0;
  uint8_t memory_global_volume_slide = 0;
};

}  // namespace trevmor
