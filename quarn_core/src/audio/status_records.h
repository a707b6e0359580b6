// The records the audio thread writes into the console memory for the cartridge side.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "quarn/audio/engine.h"
#include "quarn/console_memory.h"

namespace quarn::audio {

// One entry per channel, matching the 32 four-byte meter slots. `level` is in 0..64, and
// `sample_song_meters` only ever raises it.
struct MeterEntry {
  uint16_t pitch = 0;
  uint8_t instrument = 0;
  float level = 0.0f;
};
using MeterEntries = std::array<MeterEntry, 32>;

// Relaxed atomic word access at `p`, which must be aligned for the word size.
uint32_t load_u32(const uint8_t* p);
void store_u32(uint8_t* p, uint32_t v);
uint64_t load_u64(const uint8_t* p);
void store_u64(uint8_t* p, uint64_t v);

void clear_song_status(uint8_t* base);
void write_failed_request(uint8_t* base, uint32_t request_sequence);
void set_pattern_view_rows(uint8_t* base, uint8_t rows);
void write_song_status(uint8_t* base, const std::optional<SongSlot>& slot);
void write_pattern_view(uint8_t* base, std::optional<SongSlot>& slot);
void write_music_meters(uint8_t* base, const MeterEntries& meters);

void write_pcm_info(uint8_t* base, float output_rate);
// Magic, 1, 2, rate and 7, then frames-in-block.
void write_scope_fixed_fields(uint8_t* base, float output_rate, uint32_t frames_in_block);
uint32_t read_scope_write_count(const uint8_t* base);
void write_scope_write_count(uint8_t* base, uint32_t count);
void write_scope_row_change(uint8_t* base, uint32_t frame, uint8_t order, uint8_t row);
// Views the scope ring as floats, so its offset must keep float alignment.
inline float* scope_ring(uint8_t* base) {
  return reinterpret_cast<float*>(base + QUARN_SCOPE_RING_OFFSET);
}

}  // namespace quarn::audio
