// The cartridge's sound-effect bank file ("data/sfx/sfx.sfx"): definitions, wavetables and curves for the
// synthesiser's tables in the console memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quarn::audio {

inline constexpr size_t kSfxBankEntries = 256;
inline constexpr size_t kSfxWavetableSize = 256;
inline constexpr size_t kSfxCurveSize = 128;

struct SfxBank {
  std::vector<uint8_t> definitions;  // 256 x 128 bytes
  std::vector<uint8_t> wavetables;   // 256 x 256 bytes
  std::vector<uint8_t> curves;       // 256 x 128 bytes
  uint32_t definition_count = 0;     // entries the file filled
  uint32_t wavetable_count = 0;
  uint32_t curve_count = 0;
};

// Three zeroed tables.
SfxBank new_sfx_bank();

// Reads any bank layout; never fails and never reads past `bytes`. Entries the file lacks stay zero.
SfxBank load_sfx_bank(std::span<const uint8_t> bytes);

// The reader of the current layouts ("KZVSFX05", "KZVSFX04").
SfxBank read_sfx_bank(std::span<const uint8_t> bytes);

}  // namespace quarn::audio
