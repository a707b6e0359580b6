/*
 * Reads a sound-effect bank from raw bytes into fixed tables of definitions, wavetables and
 * curves. load_sfx_bank picks a reader by the eight-byte magic. Two tags share one layout and copy
 * definition records as they are. A third tag uses the same layout but converts each definition
 * record. A fourth tag gives an empty bank, and bytes with no known magic are read as a bare table
 * of parameter blocks. Every reader starts from new_sfx_bank's zeroed tables, so anything the file
 * lacks stays zero, and all but the empty bank pass each definition through fix_drum_model.
 */
#include "quarn/audio/sfx_bank.h"

#include <algorithm>
#include <cstring>

#include "quarn/audio/sfx_definition.h"

namespace quarn::audio {

namespace {

constexpr size_t kHeaderSize = 24;
constexpr size_t kMagicSize = 8;

bool has_magic(std::span<const uint8_t> b, const char* magic) {
  return b.size() >= kMagicSize && std::memcmp(b.data(), magic, kMagicSize) == 0;
}

uint32_t u32_at(std::span<const uint8_t> b, size_t off) {
  uint32_t v;
  std::memcpy(&v, b.data() + off, 4);
  return v;
}

// Whole entries of `size` bytes that fit from `start`, at most `count` and 256; 0 when the file ends first.
uint32_t entries_from(std::span<const uint8_t> b, uint64_t start, uint64_t count, uint64_t size) {
  if (start > b.size()) return 0;
  // Worked example: a 100-byte file, start 24 and 24-byte entries gives (100-24)/24 = 3, which is
  // then capped by count.
  return static_cast<uint32_t>(std::min<uint64_t>({count, (b.size() - start) / size, kSfxBankEntries}));
}

// The older definition record: FM operators of 8 bytes (six kept) and the parameter block at 0x28.
void convert_v3_definition(const uint8_t* in, uint8_t* out) {
  std::memcpy(out, in, 8);
  // Output operator slots are 12 bytes apart, so the bytes past the six copied keep the zeros from
  // new_sfx_bank.
  for (size_t k = 0; k < 4; ++k) std::memcpy(out + 0x08 + 12 * k, in + 0x08 + 8 * k, 6);
  std::memcpy(out + kDefParams, in + 0x28, kSfxParamsSize);
}

using DefinitionCopy = void (*)(const uint8_t* in, uint8_t* out);

void copy_definition(const uint8_t* in, uint8_t* out) { std::memcpy(out, in, kSfxDefinitionSize); }

SfxBank read_layout(std::span<const uint8_t> b, DefinitionCopy copy) {
  SfxBank bank = new_sfx_bank();
  // A file shorter than the header gives the empty bank.
  if (b.size() < kHeaderSize) return bank;
  // Header counts are read in host byte order; x counts definition-sized records that are skipped
  // between the definitions and the wavetables.
  const uint64_t d = u32_at(b, 8), x = u32_at(b, 12), w = u32_at(b, 16), c = u32_at(b, 20);
  bank.definition_count = entries_from(b, kHeaderSize, d, kSfxDefinitionSize);
  for (uint32_t n = 0; n < bank.definition_count; ++n)
    copy(b.data() + kHeaderSize + kSfxDefinitionSize * n, bank.definitions.data() + kSfxDefinitionSize * n);
  // Offsets come from the header counts, not the clamped ones, so a short section never shifts the
  // next; e.g. d=2, x=1 puts wavetables at 24 + 3 definition sizes.
  const uint64_t waves = kHeaderSize + kSfxDefinitionSize * (d + x);  // 64-bit: no header value overflows
  bank.wavetable_count = entries_from(b, waves, w, kSfxWavetableSize);
  std::memcpy(bank.wavetables.data(), b.data() + waves, size_t{bank.wavetable_count} * kSfxWavetableSize);
  const uint64_t curves = waves + kSfxWavetableSize * w;
  bank.curve_count = entries_from(b, curves, c, kSfxCurveSize);
  std::memcpy(bank.curves.data(), b.data() + curves, size_t{bank.curve_count} * kSfxCurveSize);
  return bank;
}

// Records of parameter blocks only: 32 bytes each in an 8,192-byte file, 64 otherwise.
SfxBank read_bare_table(std::span<const uint8_t> b) {
  SfxBank bank = new_sfx_bank();
  const size_t record = b.size() == 8192 ? 32 : 64;
  // Worked example: an 8,192-byte file gives 256 records of 32 bytes; a 1,000-byte file gives 15
  // records of 64.
  bank.definition_count = static_cast<uint32_t>(std::min(b.size() / record, kSfxBankEntries));
  for (uint32_t n = 0; n < bank.definition_count; ++n)
    std::memcpy(bank.definitions.data() + kSfxDefinitionSize * n + kDefParams, b.data() + record * n, record);
  return bank;
}

}  // namespace

SfxBank new_sfx_bank() {
  SfxBank bank;
  bank.definitions.assign(kSfxBankEntries * kSfxDefinitionSize, 0);
  bank.wavetables.assign(kSfxBankEntries * kSfxWavetableSize, 0);
  bank.curves.assign(kSfxBankEntries * kSfxCurveSize, 0);
  return bank;
}

SfxBank read_sfx_bank(std::span<const uint8_t> bytes) { return read_layout(bytes, copy_definition); }

SfxBank load_sfx_bank(std::span<const uint8_t> bytes) {
  SfxBank bank;
  if (has_magic(bytes, "KZVSFX05") || has_magic(bytes, "KZVSFX04")) bank = read_sfx_bank(bytes);
  else if (has_magic(bytes, "KZVSFX03")) bank = read_layout(bytes, convert_v3_definition);
  else if (has_magic(bytes, "KZVSFX02")) return new_sfx_bank();
  else bank = read_bare_table(bytes);
  // All kSfxBankEntries slots pass through fix_drum_model, the zeroed unused ones included.
  for (size_t n = 0; n < kSfxBankEntries; ++n) {
    SfxDefinition d;
    uint8_t* entry = bank.definitions.data() + kSfxDefinitionSize * n;
    std::memcpy(d.bytes.data(), entry, kSfxDefinitionSize);
    fix_drum_model(d);
    std::memcpy(entry, d.bytes.data(), kSfxDefinitionSize);
  }
  return bank;
}

}  // namespace quarn::audio
