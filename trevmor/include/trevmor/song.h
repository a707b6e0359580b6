// The format-neutral song model every loader fills and the player reads. Built on the main thread, then
// shared read-only (by reference count) with the audio thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trevmor {

enum class FormatKind : uint8_t { Mod = 0, Xm = 1, S3m = 2 };

// How a period becomes a playback rate.
enum FrequencyMode : uint8_t {
  kFreqAmiga = 0,       // ProTracker periods, Paula clock
  kFreqXmLinear = 1,
  kFreqXmAmiga = 2,     // four times the ProTracker scale
  kFreqS3m = 3,         // four times the ProTracker scale, with the sample's c2spd
};

struct Cell {
  uint16_t period = 0;      // MOD: 12-bit Amiga period, 0 = none
  uint8_t note = 0;         // S3M/XM: 1-based note, 254 = note cut / key off
  uint8_t instrument = 0;   // 1-based, 0 = none
  uint8_t volume = 0;       // XM volume-column encoding
  uint8_t effect = 0;       // the file's effect byte
  uint8_t param = 0;
  bool operator==(const Cell&) const = default;
};

struct Pattern {
  std::vector<Cell> cells;  // rows x channels, row-major
  uint32_t channels = 0;
  uint32_t rows() const { return channels ? static_cast<uint32_t>(cells.size() / channels) : 0; }
};

struct Sample {
  std::string name;
  std::vector<int8_t> data8;
  std::optional<std::vector<int16_t>> data16;
  uint32_t length = 0;       // frames
  uint32_t loop_start = 0;   // frames
  uint32_t loop_length = 0;  // frames
  uint32_t c2spd = 8363;
  bool has_panning = false;
  uint8_t panning = 0;
  uint8_t kind = 0;          // 0 PCM, 1 OPL2 instrument
  std::array<uint8_t, 12> opl_registers{};
  uint8_t s3m_type = 0;
  bool interpolate = false;
  uint8_t loop_kind = 0;     // 0 none, 1 forward, 2 ping-pong
  uint8_t volume = 0;        // 0..64 (MOD keeps the header byte; the player clamps)
  uint8_t finetune = 0;      // MOD nibble
  int8_t relative_note = 0;
  int8_t xm_finetune = 0;

  // Frames the player may read.
  uint32_t playable_frames() const;
  // End of the part that plays: the loop end when looping, else the length, never past the data.
  uint32_t end_frame() const;
};

struct EnvelopePoint {
  uint16_t tick = 0;
  uint16_t value = 0;
};

struct Envelope {
  std::vector<EnvelopePoint> points;  // at most 12, ticks strictly increasing
  bool sustain_enabled = false;
  uint8_t sustain_point = 0;
  bool enabled = false;
  bool loop_enabled = false;
  uint8_t loop_start = 0;
  uint8_t loop_end = 0;
};

// The envelope's value at a tick: its points joined by straight lines, held before the first and after the
// last; 64 without points.
float envelope_value_at(const Envelope& e, uint32_t tick);

struct Instrument {
  std::string name;
  Envelope volume_envelope;
  Envelope panning_envelope;
  std::array<uint8_t, 96> keymap{};
  uint32_t sample_base = 0;
  uint32_t sample_count = 0;
  uint8_t vibrato_type = 0;
  uint8_t vibrato_sweep = 0;
  uint8_t vibrato_depth = 0;
  uint8_t vibrato_rate = 0;
  uint16_t fadeout = 0;
};

struct ChannelType {
  uint8_t kind = 6;   // 6 sample channel; 0 OPL2 melody; 1..5 OPL2 rhythm voices
  uint8_t index = 0;
};

struct Song {
  std::string title;
  std::vector<Sample> samples;
  std::vector<Pattern> patterns;
  std::vector<uint8_t> orders;
  std::vector<Instrument> instruments;
  std::vector<uint8_t> default_pans;
  std::vector<ChannelType> channel_types;
  uint32_t channel_count = 0;
  uint32_t instrument_count = 0;
  uint32_t song_length = 0;
  uint32_t restart_position = 0;
  uint32_t initial_speed = 6;
  uint32_t initial_tempo = 125;
  uint32_t global_volume = 64;
  bool standard_periods = false;
  bool fast_volume_slides = false;
  bool amiga_limits = false;
  bool st2_vibrato = false;
  bool ignore_pan_effects = false;
  bool pan_effects_7bit = false;
  FormatKind format = FormatKind::Mod;
  uint8_t frequency_mode = kFreqAmiga;
  uint8_t mix_mode = 3;
  // Set when mix_mode is final as loaded, so the host does not replace it from the cartridge's music mode
  // (which applies to MOD songs only).
  bool mode_set = false;
  // Size of the row-visitor table the song needs, found by `load_module` from every cell; 0 when the
  // song was built otherwise, and then found when it starts.
  uint64_t visitor_capacity = 0;

  // Rows of the pattern that order o names; 64 when the order or its pattern does not exist.
  uint32_t rows_at(uint32_t order) const;
};

// The song's sample at `index`, or none: the one place that finds a sample by number.
inline const Sample* sample_at(const Song& song, uint64_t index) {
  return index < song.samples.size() ? &song.samples[static_cast<size_t>(index)] : nullptr;
}

// A pattern of rows x channels empty cells. Fatal on 0 channels or a size that cannot be addressed.
Pattern new_pattern(uint32_t rows, uint32_t channels);

// Points every order at an existing pattern: out-of-range entries go to one appended blank pattern.
void normalize_orders(std::vector<Pattern>& patterns, std::vector<uint8_t>& orders, uint32_t channels);

// One instrument per sample (MOD, S3M). Returns the count.
uint32_t instruments_from_samples(Song& song);

// A sample or song name without the NULs and spaces that pad it to its field's width.
std::string_view unpadded_name(std::string_view name);

// Samples the audio engine voices itself; the tracker leaves them out of its MOD mix.
bool is_tagged_sample_name(std::string_view name);

}  // namespace trevmor
