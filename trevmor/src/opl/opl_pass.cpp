/*
 * Drives an OPL chip from the tracker channels that the song maps to OPL melodic voices or rhythm
 * drums. opl_pass walks the channels, and opl_sample picks each channel's OPL sample. program then
 * writes the patch at the current volume and the frequency, and key turns the note on or off.
 * state.opl_keyed holds one flag per channel, so keys change only on a request or a transition.
 * state.opl_rhythm shadows the drum bits because one rhythm write sets them all at once.
 */
#include "opl_pass.h"

#include <algorithm>

namespace trevmor {

namespace {

constexpr uint8_t kMelodic = 0;
constexpr uint8_t kBassDrum = 1;
constexpr uint8_t kSampleChannel = 6;
constexpr uint8_t kRhythmMode = 0x20;
constexpr unsigned kModulator = 0, kCarrier = 1;

// Bass drum 0x10, snare 0x08, tom 0x04, cymbal 0x02, hi-hat 0x01.
uint8_t drum_bit(uint8_t kind) { return static_cast<uint8_t>(0x20 >> kind); }

// Null unless the channel is active with a sample, the index is in range, and the sample is kind 1
// with the S3M type that plays on this channel kind; a snare channel (kind 2), for example, takes
// only type 4.
const Sample* opl_sample(const Song& song, const ChannelState& ch, uint8_t kind) {
  if (!ch.has_sample || !ch.active || ch.sample_index >= song.samples.size()) return nullptr;
  const Sample& s = song.samples[ch.sample_index];
  // S3M types 2..7 play on channel kinds 0..5 in the same order.
  if (s.kind != 1 || s.s3m_type != kind + 2) return nullptr;
  return &s;
}

// Melodic voices use channel `index` and the bass drum uses channel 6, both with a whole patch.
// The other drums get one operator each from kDrums, indexed by kind - 2: snare (2) is channel 7's
// carrier and hi-hat (5) is its modulator. The channel's 0xC0 register is set to 1 first.
void program(OplChip& chip, uint8_t kind, unsigned index, const OplPatch& patch, OplFrequency f) {
  struct Drum { unsigned channel; unsigned op; };
  // Snare, tom, cymbal and hi-hat are single operators of channels 7 and 8.
  static constexpr Drum kDrums[] = {{7, kCarrier}, {8, kModulator}, {8, kCarrier}, {7, kModulator}};
  if (kind == kMelodic || kind == kBassDrum) {
    const unsigned channel = kind == kMelodic ? index : 6;
    opl_set_channel_patch(chip, channel, patch);
    opl_set_channel_frequency(chip, channel, f.fnum, f.block);
    return;
  }
  const Drum d = kDrums[kind - 2];
  opl_write(chip, static_cast<uint8_t>(0xC0 + d.channel), 1);
  opl_set_operator_patch(chip, d.channel, d.op, d.op == kCarrier ? patch.carrier : patch.modulator);
  opl_set_operator_frequency(chip, d.channel, d.op, f.fnum, f.block);
}

// Melodic indexes above 17 are ignored. A drum flips its own bit in the shadow, and the whole
// shadow is written with the rhythm-mode bit always set, so the other drums keep their state.
void key(OplChip& chip, OplState& state, uint8_t kind, unsigned index, bool on) {
  if (kind == kMelodic) {
    if (index > 17) return;
    on ? opl_key_on(chip, index) : opl_key_off(chip, index);
    return;
  }
  state.opl_rhythm = static_cast<uint8_t>(on ? state.opl_rhythm | drum_bit(kind) : state.opl_rhythm & ~drum_bit(kind));
  opl_write_rhythm(chip, state.opl_rhythm | kRhythmMode);
}

}  // namespace

void opl_pass(const Song& song, PlayerState& player, OplChip& chip) {
  if (!player.opl) return;
  OplState& state = *player.opl;
  // The shortest of the three lists bounds the loop, so no index runs past any of them.
  const size_t channels = std::min({player.channels.size(), song.channel_types.size(), state.opl_keyed.size()});
  for (size_t i = 0; i < channels; ++i) {
    const ChannelType type = song.channel_types[i];
    if (type.kind >= kSampleChannel) continue;
    ChannelState& ch = player.channels[i];
    uint8_t& keyed = state.opl_keyed[i];
    if (const Sample* s = opl_sample(song, ch, type.kind)) {
      // Volume plus tremolo, clamped to 0..64, or 0 while tremor mutes; it is truncated to a whole
      // number for the patch.
      const float level = ch.tremor_muted ? 0.0f : std::clamp(ch.volume + ch.tremolo_offset, 0.0f, 64.0f);
      const OplPatch patch = opl_patch_from_registers(s->opl_registers, static_cast<uint32_t>(level), s->s3m_type);
      // Patch and frequency are rewritten every tick, whether or not the key changes.
      program(chip, type.kind, type.index, patch, opl_frequency_for_period(ch.period));
      if (ch.opl_key_request || !keyed) {
        // A drum is let go before it is struck again; a melodic key-on restarts by itself.
        if (keyed && type.kind != kMelodic) key(chip, state, type.kind, type.index, false);
        key(chip, state, type.kind, type.index, true);
        keyed = 1;
      }
    } else if (keyed) {
      key(chip, state, type.kind, type.index, false);
      keyed = 0;
    }
    // Cleared every tick, so a request only acts in the tick that sees it.
    ch.opl_key_request = false;
  }
}

}  // namespace trevmor
