// The internal effect set every format's effects are decoded into, the row step, and the effect actions:
// the first-tick action on the row tick and the action of every later tick, for MOD, XM and S3M.
#pragma once

#include <cstdint>

#include "trevmor/player_state.h"
#include "trevmor/song.h"

namespace trevmor {

enum EffectCode : uint8_t {
  kNoEffect = 0, kArpeggio, kPortaUp, kPortaDown, kTonePorta, kVibrato, kTonePortaVolumeSlide,
  kVibratoVolumeSlide, kTremolo, kSetPanning, kSampleOffset, kVolumeSlide, kPositionJump, kSetVolume,
  kPatternBreak, kSpeedTempo, kSetFilter, kFinePortaUp, kFinePortaDown, kGlissando, kPatternLoop,
  kTremoloWaveform, kCoarsePanning, kRetrigger, kFineVolumeUp, kFineVolumeDown, kNoteCut, kNoteDelay,
  kPatternDelay, kInvertLoop, kVibratoWaveform, kSetFinetune, kSetGlobalVolume, kGlobalVolumeSlide, kKeyOff,
  kSetEnvelopePosition, kPanningSlide, kMultiRetrigger, kTremor, kExtraFinePortaUp, kExtraFinePortaDown,
  kSetSpeed, kSetTempo, kFineVibrato,
};

struct DecodedEffect {
  uint8_t code = kNoEffect;
  uint8_t p1 = 0;
  uint8_t p2 = 0;
  bool operator==(const DecodedEffect&) const = default;
};

// MOD cells hold a 4-bit effect number; anything above 15 is a broken invariant.
DecodedEffect decode_mod_effect(uint8_t effect, uint8_t param);

// XM effect numbers (0..15 as MOD, then G = 16 ...) and S3M effect letters (A = 1 .. Z = 26).
DecodedEffect decode_xm_effect(uint8_t effect, uint8_t param);
DecodedEffect decode_s3m_effect(uint8_t letter, uint8_t param);

// XM volume-column byte (S3M volumes arrive converted) into (volume_command, volume_command_param).
void decode_volume_column(ChannelState& ch, uint8_t byte);

// Signed slide amount of a volume or pan slide byte: below 16 slides down by the low nibble, otherwise up
// by the high nibble.
uint8_t slide_param(uint8_t param);

// XM and S3M first-tick action of the decoded effect, with each format's scalings.
void apply_row_effect(PlayerState& player, uint32_t channel, const Song& song, const Cell& cell,
                      const DecodedEffect& fx);
void pattern_loop(PlayerState& player, uint32_t channel, uint8_t count);

// What a MOD row step remembers of the channel before its trigger, for the first-tick actions.
struct ModRowMemory {
  uint32_t amiga_period = 0;
  int64_t position = 0;
  uint8_t instrument = 0;
};

// MOD: first-tick action of the decoded effect (t is the tick within the row).
void mod_first_tick_action(PlayerState& player, uint32_t channel, const Song& song, const Cell& cell,
                           const DecodedEffect& fx, const ModRowMemory& before, uint32_t t);
// MOD fine slides (E1x, E2x, EAx, EBx): on the row tick, and again at the start of every repeat of a
// row that a pattern delay repeats. False for any other effect.
bool mod_fine_slide(ChannelState& ch, uint8_t code, uint8_t amount);
// MOD later ticks: tremolo, arpeggio, vibrato, portamento.
void mod_tick_effects(PlayerState& player, uint32_t channel, const Song& song);
// XM and S3M row step of one channel.
void process_row_cell_xm_s3m(const Cell& cell, PlayerState& player, uint32_t channel, const Song& song);
// XM and S3M end of the row step: the vibrato's pitch or the tremolo's level that the effect's first tick
// holds at its position.
void row_vibrato_tremolo(const Song& song, ChannelState& ch);
// XM and S3M volume column: first-tick action and per-tick action.
void apply_volume_column(ChannelState& ch, const Song& song);
void volume_column_tick(ChannelState& ch, const Song& song);
void tone_porta_step(const Song& song, ChannelState& ch, uint32_t speed);
// XM and S3M later ticks of the decoded effect.
void xm_s3m_tick_effects(PlayerState& player, uint32_t channel, const Song& song);
// XM and S3M, the first tick of each repeat of a row that a pattern delay repeats: the effect acts as on a
// later tick, or as on the row's first tick (its cell is not read again), as each format's players do.
void xm_s3m_repeat_effects(PlayerState& player, uint32_t channel, const Song& song);
// Every retrigger's restart: the sample starts again from its first frame, also when it had finished
// (the XM and S3M voice hands its sound to the fade-out tail first; an OPL instrument is keyed again).
void restart_voice(const Song& song, ChannelState& ch);
// The retrigger count of MOD E9x, XM E9x and XM Rxy: true on every `interval`th later tick of the row
// (never for an interval of 0). S3M Qxy counts its own way, across rows.
bool retrigger_due(ChannelState& ch, uint32_t interval);
// Vibrato and tremolo waveform value (-255..255) at a position, for waveform 0 (sine), 1 (ramp down),
// 2 (ramp up) or 3 (square). The ramp of a tremolo takes its mirror bit from `mirror_position`.
int32_t waveform_value(uint32_t position, uint8_t waveform, uint32_t mirror_position);

}  // namespace trevmor
