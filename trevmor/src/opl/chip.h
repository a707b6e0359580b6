// The OPL2 (YM3812) chip the tracker's AdLib instruments play on: libadplug's Nuked OPL core behind the
// few operations the tracker needs, in OPL2 register terms.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>

struct _opl3_chip;

namespace trevmor {

// One operator's settings, each in its register field's range.
struct OplOperator {
  uint8_t key_scale_rate = 0;        // 0/1
  uint8_t sustain = 0;               // envelope type, 0/1
  uint8_t amplitude_modulation = 0;  // 0/1
  uint8_t vibrato = 0;               // 0/1
  uint8_t multiplier = 0;            // 0..15
  uint8_t waveform = 0;              // 0..3
  uint8_t total_level = 0;           // 0..63, attenuation
  uint8_t key_scale_level = 0;       // 0..3
  uint8_t attack = 0, decay = 0, sustain_level = 0, release = 0;  // 0..15 each
  bool operator==(const OplOperator&) const = default;
};

struct OplPatch {
  OplOperator modulator;
  OplOperator carrier;
  uint8_t connection = 0;  // 0 frequency modulation, 1 additive
  uint8_t feedback = 0;    // 0..7
};

// The shared library the OPL core comes from.
inline constexpr const char* kOplLibrary = "libadplug-2.3.3.so.0";

// Loads the OPL core's library on the first call, so it may block: call it first where a song is loaded,
// never first on the audio thread. False when the library or one of its functions is missing; no chip can
// be made then.
bool opl_core_available();

struct OplChipDeleter {
  void operator()(_opl3_chip* chip) const;
};

// A chip, with the B0 registers it was last given (the key bit is kept apart from block and F-number).
struct OplChip {
  std::unique_ptr<_opl3_chip, OplChipDeleter> core;
  std::array<uint8_t, 9> block_fnum_high{};
  std::array<bool, 9> keyed{};
};

// A fresh, silent chip whose frames come at `output_rate` (resampled from the chip's 49,716 Hz). Needs
// opl_core_available().
OplChip opl_new(uint32_t output_rate);
// Makes `chip` fresh and silent again in place, allocating nothing.
void opl_reset(OplChip& chip, uint32_t output_rate);
void opl_write(OplChip& chip, uint8_t reg, uint8_t value);
// Register 0xBD: a drum bit going from 0 to 1 keys that drum on, from 1 to 0 off.
void opl_write_rhythm(OplChip& chip, uint8_t value);
void opl_set_channel_patch(OplChip& chip, unsigned channel, const OplPatch& patch);
// `op` 0 is the modulator, 1 the carrier.
void opl_set_operator_patch(OplChip& chip, unsigned channel, unsigned op, const OplOperator& settings);
void opl_set_channel_frequency(OplChip& chip, unsigned channel, uint16_t fnum, uint8_t block);
// The OPL2 keeps one frequency per channel, so this sets the channel's: the two drums sharing channel 7
// (and 8) follow whichever was set last.
void opl_set_operator_frequency(OplChip& chip, unsigned channel, unsigned op, uint16_t fnum, uint8_t block);
// Key on restarts both operators (attack phase, oscillator phase 0); key off sends them to release.
void opl_key_on(OplChip& chip, unsigned channel);
void opl_key_off(OplChip& chip, unsigned channel);
// Some operator is neither off nor fully released.
bool opl_is_sounding(const OplChip& chip);
// The next output frame, left and right on a 16-bit scale.
std::pair<int32_t, int32_t> opl_next_frame(OplChip& chip);

// The patch of an S3M AdLib instrument (registers R0..R10) at level 0..64; `s3m_type` 5 (tom) and 7
// (hi-hat) scale the modulator too, as does the additive connection.
OplPatch opl_patch_from_registers(const std::array<uint8_t, 12>& r, uint32_t level, uint8_t s3m_type);

struct OplFrequency {
  uint16_t fnum = 0;
  uint8_t block = 0;
  bool operator==(const OplFrequency&) const = default;
};
// The lowest block whose F-number fits for the S3M/XM output period (447,040 / period Hz).
OplFrequency opl_frequency_for_period(int32_t period);

}  // namespace trevmor
