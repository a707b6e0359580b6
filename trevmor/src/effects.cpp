/*
 * Turns MOD, XM and S3M effect cells into one DecodedEffect (a code and two parameters) and runs
 * the first tick of an XM or S3M row cell. decode_xm_effect hands effects 0–15 to
 * decode_mod_effect, while S3M has its own letter table, with volume slides parsed by s3m_slide.
 * process_row_cell_xm_s3m applies parameter memory: S3M does it on the raw byte before decoding,
 * XM on the decoded values after. It then stores the result in the channel, decodes the volume
 * column, and either defers the cell for a note delay or triggers the note and applies the
 * effects. pattern_loop keeps each channel's loop row and count, and posts a jump on the player
 * that advance_position later consumes.
 */
#include "trevmor/effects.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "trevmor/engine.h"

namespace trevmor {

// Packs a two-nibble slide into one signed byte: a nonzero high nibble gives +x, otherwise -y. For
// example 0x30 gives 3, 0x05 gives -5 (stored as 0xFB), and 0x35 gives 3 because x wins.
uint8_t slide_param(uint8_t param) {
  const int v = param < 16 ? -(param & 0x0F) : (param >> 4);
  return static_cast<uint8_t>(static_cast<int8_t>(v));
}

// Slide effects return the signed slide in p1 and the raw high nibble in p2; two-value effects
// split the byte into its nibbles.
DecodedEffect decode_mod_effect(uint8_t effect, uint8_t param) {
  const uint8_t x = param >> 4, y = param & 0x0F;
  switch (effect) {
    // A 000 cell means nothing, so a zero parameter decodes to an empty effect rather than an
    // arpeggio.
    case 0x0: return param ? DecodedEffect{kArpeggio, x, y} : DecodedEffect{};
    case 0x1: return {kPortaUp, param, 0};
    case 0x2: return {kPortaDown, param, 0};
    case 0x3: return {kTonePorta, param, 0};
    case 0x4: return {kVibrato, x, y};
    case 0x5: return {kTonePortaVolumeSlide, slide_param(param), x};
    case 0x6: return {kVibratoVolumeSlide, slide_param(param), x};
    case 0x7: return {kTremolo, x, y};
    case 0x8: return {kSetPanning, param, 0};
    case 0x9: return {kSampleOffset, param, 0};
    case 0xA: return {kVolumeSlide, slide_param(param), x};
    case 0xB: return {kPositionJump, param, 0};
    case 0xC: return {kSetVolume, param, 0};
    // The break row is stored as two decimal digits; subtracting 6 per tens digit converts it,
    // e.g. 0x25 (37) minus 12 gives row 25.
    case 0xD: return {kPatternBreak, static_cast<uint8_t>(param - 6 * x), 0};
    case 0xE: {
      static constexpr uint8_t kExtended[16] = {
          kSetFilter, kFinePortaUp, kFinePortaDown, kGlissando, kVibratoWaveform, kSetFinetune,
          kPatternLoop, kTremoloWaveform, kCoarsePanning, kRetrigger, kFineVolumeUp, kFineVolumeDown,
          kNoteCut, kNoteDelay, kPatternDelay, kInvertLoop};
      // E3x becomes a 0/1 glissando flag; every other Ex command passes its low nibble, and x as a
      // nibble always indexes inside kExtended.
      const uint8_t p1 = (x == 0x3) ? (y ? 1 : 0) : y;
      return {kExtended[x], p1, 0};
    }
    case 0xF: return {kSpeedTempo, param, 0};
    default:
      // Reached only for values above 15; the MOD caller masks the effect to 4 bits, and
      // decode_xm_effect passes only 0–15 here.
      std::fprintf(stderr, "effect numbers are 4-bit\n");
      std::abort();
  }
}

// Effect numbers above 15 that have no case, and X with any high nibble other than 1 or 2, decode
// to an empty effect.
DecodedEffect decode_xm_effect(uint8_t effect, uint8_t param) {
  if (effect <= 0xF) return decode_mod_effect(effect, param);
  const uint8_t x = param >> 4, y = param & 0x0F;
  switch (effect) {
    case 16: return {kSetGlobalVolume, param, 0};
    case 17: return {kGlobalVolumeSlide, slide_param(param), x};
    case 20: return {kKeyOff, param, 0};
    case 21: return {kSetEnvelopePosition, param, 0};
    case 25: return {kPanningSlide, slide_param(param), x};
    case 27: return {kMultiRetrigger, x, y};
    case 29: return {kTremor, x, y};
    case 33:
      if (x == 1) return {kExtraFinePortaUp, y, 0};
      if (x == 2) return {kExtraFinePortaDown, y, 0};
      return {};
    default: return {};
  }
}

namespace {

// S3M volume-slide parameter: D0F and DF0 are full-speed slides, DxF and DFy fine ones.
struct S3mSlide {
  bool fine_up = false, fine_down = false;
  int amount = 0;  // signed slide, or the fine amount
};

// The order of checks decides the overlaps: DFF is a fine slide up by 15, D0F a full slide down by
// 15, 0x3F a fine slide up by 3, 0xF2 a fine slide down by 2.
S3mSlide s3m_slide(uint8_t param) {
  const uint8_t x = param >> 4, y = param & 0x0F;
  if (y == 0xF && x != 0) return {true, false, x};
  if (param == 0x0F) return {false, false, -15};
  if (x == 0xF && y != 0) return {false, true, y};
  if (param == 0xF0) return {false, false, 15};
  // When both nibbles are nonzero the low one wins here (0x24 gives -4), which is the reverse of
  // slide_param.
  return {false, false, y ? -y : x};
}

// Stores a signed amount as its two's-complement byte, the same encoding slide_param uses.
uint8_t as_param(int v) { return static_cast<uint8_t>(static_cast<int8_t>(v)); }

}  // namespace

// Letter numbers count from 1, so case 4 is the D volume slide that s3m_slide parses.
DecodedEffect decode_s3m_effect(uint8_t letter, uint8_t param) {
  const uint8_t x = param >> 4, y = param & 0x0F;
  switch (letter) {
    case 1: return {kSetSpeed, param, 0};
    case 2: return {kPositionJump, param, 0};
    case 3: return {kPatternBreak, static_cast<uint8_t>(param - 6 * x), 0};
    case 4: {
      const S3mSlide s = s3m_slide(param);
      // Fine slides carry their unsigned amount; the plain kVolumeSlide carries the signed one.
      if (s.fine_up) return {kFineVolumeUp, as_param(s.amount), 0};
      if (s.fine_down) return {kFineVolumeDown, as_param(s.amount), 0};
      return {kVolumeSlide, as_param(s.amount), 0};
    }
    case 5:
      // EFx and EEx select the fine and extra-fine forms with the low nibble; any other byte is a
      // plain slide using the whole byte.
      if (x == 0xF) return {kFinePortaDown, y, 0};
      if (x == 0xE) return {kExtraFinePortaDown, y, 0};
      return {kPortaDown, param, 0};
    case 6:
      if (x == 0xF) return {kFinePortaUp, y, 0};
      if (x == 0xE) return {kExtraFinePortaUp, y, 0};
      return {kPortaUp, param, 0};
    case 7: return {kTonePorta, param, 0};
    case 8: return {kVibrato, x, y};
    case 9: return {kTremor, x, y};
    case 10: return param ? DecodedEffect{kArpeggio, x, y} : DecodedEffect{};
    case 11:
    case 12: {
      const S3mSlide s = s3m_slide(param);
      // For letters 11 and 12 a fine-form parameter gives a slide of 0, so only full-speed slides
      // combine with vibrato or portamento.
      const uint8_t slide = (s.fine_up || s.fine_down) ? 0 : as_param(s.amount);
      return {letter == 11 ? kVibratoVolumeSlide : kTonePortaVolumeSlide, slide, 0};
    }
    case 15: return {kSampleOffset, param, 0};
    case 16: return {kPanningSlide, slide_param(param), x};
    case 17: return {kMultiRetrigger, x, y};
    case 18: return {kTremolo, x, y};
    case 19: {
      static constexpr uint8_t kSub[16] = {kSetFilter, kGlissando, kNoEffect, kVibratoWaveform, kTremoloWaveform,
                                           kNoEffect, kNoEffect, kNoEffect, kCoarsePanning, kNoEffect, kNoEffect,
                                           kPatternLoop, kNoteCut, kNoteDelay, kPatternDelay, kNoEffect};
      // kSub is indexed by the high nibble; entries holding kNoEffect decode to an empty effect.
      if (kSub[x] == kNoEffect) return {};
      // S1x becomes a 0/1 glissando flag; the other subcommands keep the low nibble.
      return {kSub[x], x == 1 ? static_cast<uint8_t>(y ? 1 : 0) : y, 0};
    }
    // Values below 32 give no tempo change.
    case 20: return param >= 32 ? DecodedEffect{kSetTempo, param, 0} : DecodedEffect{};
    case 21: return {kFineVibrato, x, y};
    case 22: return {kSetGlobalVolume, param, 0};
    case 23: return {kGlobalVolumeSlide, slide_param(param), x};
    // Maps panning 0–128 onto 0–255, clamping above 128: 64 gives 127 (64·255/128 = 127.5,
    // truncated) and 128 gives 255.
    case 24: return {kSetPanning, static_cast<uint8_t>(std::min<uint32_t>(param, 128) * 255 / 128), 0};
    default: return {};
  }
}

// Bytes 0x10–0x50 become command 1 with a volume of 0–64. Bytes 0x60 and above become commands
// 2–11 (high nibble minus 4). Everything else becomes command 0.
void decode_volume_column(ChannelState& ch, uint8_t byte) {
  const uint8_t y = byte & 0x0F;
  uint8_t command = 0, param = 0;
  if (byte >= 0x10 && byte <= 0x50) {
    command = 1;
    param = byte - 0x10;
  } else if (byte >= 0x60) {
    // 0x6y .. 0xFy: slide down, slide up, fine down, fine up, vibrato speed, vibrato, pan, pan left, pan
    // right, tone portamento.
    command = static_cast<uint8_t>((byte >> 4) - 4);
    param = y;
    // Panning nibbles spread over 0–255: 15·17 = 255.
    if (command == 8) param = static_cast<uint8_t>(y * 17);
    // The tone-portamento nibble is scaled to a speed: 0xF3 gives 48.
    if (command == 11) param = static_cast<uint8_t>(y * 16);
  }
  // Both fields are written on every row, so an empty column clears the previous row's command.
  ch.volume_command = command;
  ch.volume_command_param = param;
}

namespace {

// Parameter memory: a nonzero parameter is kept, a zero one takes the kept value.
void remember(uint8_t& param, uint8_t& memory) {
  if (param != 0) memory = param;
  else param = memory;
}

// XM keeps a separate memory per effect, global volume slide on the player, filled after decoding,
// so slide memories hold slide_param's signed byte. Effects 5, 6 and A share the volume-slide
// memory. Two-value effects remember each nibble on its own, so vibrato 0x40 keeps speed 4 and
// takes the remembered depth. p2 of single-value effects is never remembered.
void xm_memory(ChannelState& ch, PlayerState& player, DecodedEffect& fx) {
  auto one = [&](uint8_t& m) { remember(fx.p1, m); };
  auto two = [&](uint8_t& m1, uint8_t& m2) {
    remember(fx.p1, m1);
    remember(fx.p2, m2);
  };
  switch (fx.code) {
    case kPortaUp: one(ch.memory_porta_up); break;
    case kPortaDown: one(ch.memory_porta_down); break;
    case kTonePorta: one(ch.memory_tone_porta); break;
    case kVibrato: two(ch.memory_vibrato_speed, ch.memory_vibrato_depth); break;
    case kTonePortaVolumeSlide:
    case kVibratoVolumeSlide:
    case kVolumeSlide: one(ch.memory_volume_slide); break;
    case kTremolo: two(ch.memory_tremolo_speed, ch.memory_tremolo_depth); break;
    case kSampleOffset: one(ch.memory_sample_offset); break;
    case kFinePortaUp: one(ch.memory_fine_porta_up); break;
    case kFinePortaDown: one(ch.memory_fine_porta_down); break;
    case kFineVolumeUp: one(ch.memory_fine_volume_up); break;
    case kFineVolumeDown: one(ch.memory_fine_volume_down); break;
    case kGlobalVolumeSlide: one(player.memory_global_volume_slide); break;
    case kPanningSlide: one(ch.memory_panning_slide); break;
    case kMultiRetrigger: two(ch.memory_retrig_volume, ch.memory_retrig_interval); break;
    case kTremor: two(ch.memory_tremor_on, ch.memory_tremor_off); break;
    case kExtraFinePortaUp: one(ch.memory_extra_fine_up); break;
    case kExtraFinePortaDown: one(ch.memory_extra_fine_down); break;
    default: break;
  }
}

// S3M keeps one shared memory for most letters, on the raw byte before decoding.
uint8_t s3m_memory(ChannelState& ch, uint8_t letter, uint8_t param) {
  switch (letter) {
    // A cell with no letter still stores a nonzero parameter into the shared memory, without
    // reading it back.
    case 0:
      if (param != 0) ch.memory_s3m = param;
      return param;
    case 4: case 5: case 6: case 9: case 10: case 11: case 12: case 15: case 17: case 18: case 19:
      // These letters share one memory: D05 followed by E00 plays as E05.
      remember(param, ch.memory_s3m);
      return param;
    // Tone portamento has its own memory, and H and U share a separate vibrato memory.
    case 7: remember(param, ch.memory_tone_porta); return param;
    case 8: case 21: remember(param, ch.memory_s3m_vibrato); return param;
    default: return param;
  }
}

}  // namespace

// The S3M memory works on the raw byte before decoding, so remembered bytes are decoded again
// under the current letter.
void process_row_cell_xm_s3m(const Cell& cell, PlayerState& player, uint32_t channel, const Song& song) {
  ChannelState& ch = player.channels[channel];
  const bool s3m = song.format == FormatKind::S3m;
  DecodedEffect fx;
  if (s3m) {
    fx = decode_s3m_effect(cell.effect, s3m_memory(ch, cell.effect, cell.param));
  } else {
    fx = decode_xm_effect(cell.effect, cell.param);
    xm_memory(ch, player, fx);
  }
  ch.effect = fx.code;
  ch.effect_param = fx.p1;
  ch.effect_param2 = fx.p2;
  decode_volume_column(ch, cell.volume);
  ch.tremolo_offset = 0.0f;
  // Tremor state carries on only while the row keeps the tremor effect.
  if (fx.code != kTremor) {
    ch.tremor_muted = false;
    ch.tremor_counter = 0;
  }
  if (!s3m) ch.retrigger_counter = 0;  // S3M counts on across rows, from the last note
  // A nonzero note delay stores the whole cell and triggers nothing. xm_s3m_later_tick triggers
  // the note and volume column at delay_tick, and the cell's effects are not applied on that path.
  // A delay of 0 plays as a normal row.
  if (fx.code == kNoteDelay && fx.p1 != 0) {
    ch.delay_pending = 1;
    ch.delayed_cell = cell;
    ch.delay_tick = fx.p1;
    return;
  }
  ch.delay_pending = 0;
  if (s3m) trigger_note_s3m(cell.note, cell.instrument, ch, song);
  else trigger_note_xm(cell.note, cell.instrument, ch, song);
  // The period is taken from base_period again before this row's volume column and effects modify
  // it.
  ch.period = ch.base_period;
  apply_volume_column(ch, song);
  apply_row_effect(player, channel, song, cell, fx);
  row_vibrato_tremolo(song, ch);
}

// A count of 0 records the current row as the loop start. On first arrival a nonzero count arms
// loop_count and requests a jump; later arrivals count down and jump while the count stays
// nonzero. With count 2 the body plays three times: jump (2), jump (1), then fall through (0). A
// break or jump on the same row cancels the request in advance_position.
void pattern_loop(PlayerState& player, uint32_t channel, uint8_t count) {
  ChannelState& ch = player.channels[channel];
  if (count == 0) {
    ch.loop_row = player.row;
  } else if (ch.loop_count != 0) {
    ch.loop_count -= 1;
    if (ch.loop_count != 0) {
      player.loop_jump_pending = 1;
      player.loop_jump_row = ch.loop_row;
    }
  } else {
    ch.loop_count = count;
    player.loop_jump_pending = 1;
    player.loop_jump_row = ch.loop_row;
  }
}

}  // namespace trevmor
