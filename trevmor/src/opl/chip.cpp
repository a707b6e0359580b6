/*
 * Drives a nine-channel OPL2 through an OPL3 core whose three functions are looked up in a shared
 * library on first use. Every register write goes through core_write. The chip keeps its own copy
 * of each channel's B0 register (block, high F-number bits and key bit), so frequency and key
 * calls can rewrite it without reading the core back. opl_new or opl_reset must run before any
 * other call, and opl_core_available must be true. opl_next_frame pulls frames one at a time, and
 * opl_is_sounding reads the core's envelope state directly.
 */
#include "chip.h"

#include <dlfcn.h>

#include <algorithm>

extern "C" {
#include <adplug/nukedopl.h>
}

#include "trevmor/player_state.h"

namespace trevmor {

namespace {

// Only the OPL2's nine channels are addressed; calls with a higher channel return without writing.
constexpr unsigned kChannels = 9;
// Key-on bit of registers B0..B8.
constexpr uint8_t kKeyBit = 0x20;
// Envelope phases of the core: off, and release (which turns off once fully attenuated at 0x1FF).
constexpr uint8_t kOffPhase = 0;
constexpr uint8_t kReleasePhase = 4;
constexpr int16_t kSilent = 0x1FF;

// The OPL core's functions, from a library loaded when the first song with OPL instruments is loaded: the
// songs most cartridges play never map it.
struct OplApi {
  decltype(&::OPL3_Reset) reset = nullptr;
  decltype(&::OPL3_WriteReg) write_reg = nullptr;
  decltype(&::OPL3_GenerateResampled) generate_resampled = nullptr;
};

// Returns an all-null OplApi unless the library opens and all three symbols resolve, so a partial
// lookup never leaves some pointers set.
OplApi load_opl_api() {
  OplApi api;
  // Loaded for the rest of the process: any later song may play on the chip.
  void* handle = ::dlopen(kOplLibrary, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return api;
  OplApi found;
  found.reset = reinterpret_cast<decltype(found.reset)>(::dlsym(handle, "OPL3_Reset"));
  found.write_reg = reinterpret_cast<decltype(found.write_reg)>(::dlsym(handle, "OPL3_WriteReg"));
  found.generate_resampled =
      reinterpret_cast<decltype(found.generate_resampled)>(::dlsym(handle, "OPL3_GenerateResampled"));
  if (found.reset == nullptr || found.write_reg == nullptr || found.generate_resampled == nullptr) return api;
  return found;
}

const OplApi& opl_api() {
  // Function-local static, so the lookup runs once and every later call gets the same result, even
  // a failed one.
  static const OplApi api = load_opl_api();
  return api;
}

// These call through the pointers with no check, so they rely on opl_core_available() having been
// true.
void core_reset(opl3_chip* chip, uint32_t rate) { opl_api().reset(chip, rate); }
void core_write(opl3_chip* chip, uint16_t reg, uint8_t v) { opl_api().write_reg(chip, reg, v); }
void core_generate(opl3_chip* chip, int16_t* buf) { opl_api().generate_resampled(chip, buf); }

// Operator offsets come in groups of 8 per three channels, with the carrier 3 past the modulator.
// Channel 4's modulator is at 9 and its carrier at 12.
unsigned operator_offset(unsigned channel, unsigned op) { return (channel / 3) * 8 + channel % 3 + (op ? 3 : 0); }

// Rebuilds B0 from the cached block and F-number bits and the key flag.
void write_b0(OplChip& chip, unsigned channel) {
  core_write(chip.core.get(), static_cast<uint16_t>(0xB0 + channel),
                static_cast<uint8_t>(chip.block_fnum_high[channel] | (chip.keyed[channel] ? kKeyBit : 0)));
}

}  // namespace

bool opl_core_available() { return opl_api().reset != nullptr; }

void OplChipDeleter::operator()(_opl3_chip* chip) const { delete chip; }

OplChip opl_new(uint32_t output_rate) {
  OplChip chip;
  chip.core.reset(new opl3_chip{});
  opl_reset(chip, output_rate);
  return chip;
}

void opl_reset(OplChip& chip, uint32_t output_rate) {
  *chip.core = opl3_chip{};
  chip.block_fnum_high = {};
  chip.keyed = {};
  core_reset(chip.core.get(), output_rate);
  core_write(chip.core.get(), 0x01, 0x20);  // waveform select on, as an OPL2 needs it
}

void opl_write(OplChip& chip, uint8_t reg, uint8_t value) {
  // Writes to B0..B8 also update the cached copy, so later frequency and key calls keep what was
  // set here.
  if (reg >= 0xB0 && reg < 0xB0 + kChannels) {
    chip.block_fnum_high[reg - 0xB0] = value & 0x1F;
    chip.keyed[reg - 0xB0] = (value & kKeyBit) != 0;
  }
  core_write(chip.core.get(), reg, value);
}

// Goes straight to the core, and this register is not cached.
void opl_write_rhythm(OplChip& chip, uint8_t value) { core_write(chip.core.get(), 0xBD, value); }

void opl_set_operator_patch(OplChip& chip, unsigned channel, unsigned op, const OplOperator& o) {
  if (channel >= kChannels) return;
  const unsigned at = operator_offset(channel, op);
  opl3_chip* c = chip.core.get();
  // Packs AM, vibrato, sustain type, KSR and multiplier from bit 7 down, each masked to its field
  // width first.
  core_write(c, static_cast<uint16_t>(0x20 + at),
                static_cast<uint8_t>((o.amplitude_modulation & 1) << 7 | (o.vibrato & 1) << 6 | (o.sustain & 1) << 5 |
                                     (o.key_scale_rate & 1) << 4 | (o.multiplier & 15)));
  core_write(c, static_cast<uint16_t>(0x40 + at), static_cast<uint8_t>((o.key_scale_level & 3) << 6 | (o.total_level & 63)));
  core_write(c, static_cast<uint16_t>(0x60 + at), static_cast<uint8_t>((o.attack & 15) << 4 | (o.decay & 15)));
  core_write(c, static_cast<uint16_t>(0x80 + at), static_cast<uint8_t>((o.sustain_level & 15) << 4 | (o.release & 15)));
  core_write(c, static_cast<uint16_t>(0xE0 + at), static_cast<uint8_t>(o.waveform & 3));
}

void opl_set_channel_patch(OplChip& chip, unsigned channel, const OplPatch& patch) {
  if (channel >= kChannels) return;
  opl_set_operator_patch(chip, channel, 0, patch.modulator);
  opl_set_operator_patch(chip, channel, 1, patch.carrier);
  // Feedback goes in bits 1..3 and connection in bit 0.
  core_write(chip.core.get(), static_cast<uint16_t>(0xC0 + channel),
                static_cast<uint8_t>((patch.feedback & 7) << 1 | (patch.connection & 1)));
}

void opl_set_channel_frequency(OplChip& chip, unsigned channel, uint16_t fnum, uint8_t block) {
  if (channel >= kChannels) return;
  // F-numbers have 10 bits, so larger values are clamped to 1023 rather than wrapped.
  fnum = std::min<uint16_t>(fnum, 1023);
  core_write(chip.core.get(), static_cast<uint16_t>(0xA0 + channel), static_cast<uint8_t>(fnum & 0xFF));
  // Block goes in bits 2..4 and F-number bits 8..9 in bits 0..1. For example, fnum 0x2A5 with
  // block 4 gives 0x12.
  chip.block_fnum_high[channel] = static_cast<uint8_t>((block & 7) << 2 | fnum >> 8);
  write_b0(chip, channel);
}

void opl_set_operator_frequency(OplChip& chip, unsigned channel, unsigned, uint16_t fnum, uint8_t block) {
  opl_set_channel_frequency(chip, channel, fnum, block);
}

void opl_key_on(OplChip& chip, unsigned channel) {
  if (channel >= kChannels) return;
  // Through key off first, so a sounding note starts again from its attack.
  chip.keyed[channel] = false;
  write_b0(chip, channel);
  chip.keyed[channel] = true;
  write_b0(chip, channel);
}

void opl_key_off(OplChip& chip, unsigned channel) {
  if (channel >= kChannels) return;
  chip.keyed[channel] = false;
  write_b0(chip, channel);
}

bool opl_is_sounding(const OplChip& chip) {
  // The first 18 operators are the OPL2's nine channels.
  const opl3_slot* slots = chip.core->slot;
  // An operator counts as sounding unless its envelope is off, or is in release and already at
  // full attenuation.
  return std::any_of(slots, slots + 2 * kChannels,
                     [](const opl3_slot& s) {
                       return s.eg_gen != kOffPhase && (s.eg_gen != kReleasePhase || s.eg_rout < kSilent);
                     });
}

std::pair<int32_t, int32_t> opl_next_frame(OplChip& chip) {
  int16_t frame[2] = {0, 0};
  core_generate(chip.core.get(), frame);
  // The OPL2 is mono; the core's right output trails its left by one chip sample, so both take the left.
  return {frame[0], frame[0]};
}

OplPatch opl_patch_from_registers(const std::array<uint8_t, 12>& r, uint32_t level, uint8_t s3m_type) {
  // Capped at 64, where scaled leaves the register's attenuation as it is.
  level = std::min<uint32_t>(level, 64);
  // Scales loudness, not attenuation: 63 - TL is multiplied by level / 64. For example, TL 15 at
  // level 32 gives 63 - ((48 * 32) >> 6) = 39.
  auto scaled = [level](uint8_t reg) { return static_cast<uint8_t>(63 - (((63 - (reg & 63)) * level) >> 6)); };
  // Splits the register bytes into fields: the character byte into AM, vibrato, sustain, KSR and
  // multiplier, the top two bits of the scale-level byte, the attack/decay and sustain/release
  // nibbles, and the wave byte's low two bits.
  auto op = [](uint8_t character, uint8_t scale_level, uint8_t attack_decay, uint8_t sustain_release, uint8_t wave) {
    OplOperator o;
    o.key_scale_rate = (character >> 4) & 1;
    o.sustain = (character >> 5) & 1;
    o.amplitude_modulation = (character >> 7) & 1;
    o.vibrato = (character >> 6) & 1;
    o.multiplier = character & 15;
    o.waveform = wave & 3;
    o.key_scale_level = scale_level >> 6;
    o.attack = attack_decay >> 4;
    o.decay = attack_decay & 15;
    o.sustain_level = sustain_release >> 4;
    o.release = sustain_release & 15;
    return o;
  };
  OplPatch p;
  // Even bytes belong to the modulator and odd bytes to the carrier; r[10] holds feedback and
  // connection, and r[11] is not read.
  p.modulator = op(r[0], r[2], r[4], r[6], r[8]);
  p.carrier = op(r[1], r[3], r[5], r[7], r[9]);
  p.connection = r[10] & 1;
  p.feedback = (r[10] >> 1) & 7;
  // Only operators that are heard follow the channel volume: an FM modulator sets the timbre instead.
  const bool modulator_heard = p.connection == 1 || s3m_type == 5 || s3m_type == 7;
  p.modulator.total_level = modulator_heard ? scaled(r[2]) : (r[2] & 63);
  p.carrier.total_level = scaled(r[3]);
  return p;
}

OplFrequency opl_frequency_for_period(int32_t period) {
  // Periods below 1 are treated as 1.
  const uint64_t p = static_cast<uint64_t>(std::max<int32_t>(period, 1));
  const uint64_t divisor = p * 49716;
  for (uint8_t block = 0; block < 8; ++block) {
    // Computes F-number = (447040 / period) * 2^(20 - block) / 49716, rounded to nearest, trying
    // blocks upward so the lowest block that fits 10 bits wins. For example, period 428 gives 1376
    // at block 4 and 688 at block 5, so the result is {688, 5}.
    const uint64_t f = (uint64_t{447040} * (uint64_t{1} << (20 - block)) + divisor / 2) / divisor;
    // An F-number that rounds to 0 is raised to 1.
    if (f <= 1023) return {static_cast<uint16_t>(std::max<uint64_t>(f, 1)), block};
  }
  // Periods too short to fit even block 7 get the highest frequency.
  return {1023, 7};
}

void OplChipFree::operator()(OplChip* chip) const { delete chip; }

}  // namespace trevmor
