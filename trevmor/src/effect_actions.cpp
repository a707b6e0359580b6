// What each decoded effect does: the first-tick action on the row tick and the action of every later tick,
// for MOD (ProTracker rules) and for XM and S3M (one path with the formats' exceptions).
#include <algorithm>
#include <cstdlib>

#include "trevmor/effects.h"
#include "trevmor/engine.h"
#include "trevmor/periods.h"

namespace trevmor {

namespace {

constexpr int32_t kVibratoSine[32] = {0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212, 224, 235, 244, 250, 253,
                                      255, 253, 250, 244, 235, 224, 212, 197, 180, 161, 141, 120, 97,  74,  49,  24};

constexpr uint32_t kModPeriodMin = 113;
constexpr uint32_t kModPeriodMax = 856;

int8_t signed_param(uint8_t p) { return static_cast<int8_t>(p); }

float slide_volume(float volume, int amount) { return std::clamp(volume + static_cast<float>(amount), 0.0f, 64.0f); }

// The XM/S3M voice's sample when it is a PCM sample that exists.
const Sample* pcm_voice_sample(const Song& song, const ChannelState& ch) {
  if (ch.has_sample != 1) return nullptr;
  const Sample* s = sample_at(song, ch.sample_index);
  return s && s->kind == 0 ? s : nullptr;
}

uint32_t add_u32_saturating(uint32_t a, uint64_t b) {
  return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{a} + b, UINT32_MAX));
}

// Waveform numbers as MOD and XM set them (E4x, E7x), and as S3M sets them (S3x, S4x).
constexpr uint8_t kModWaveforms[4] = {0, 1, 3, 3};
constexpr uint8_t kS3mWaveforms[4] = {0, 2, 3, 3};

// Vibrato or tremolo offset: waveform value x depth / divisor, truncated toward zero.
int32_t modulation(uint32_t position, uint8_t waveform, uint32_t mirror, uint32_t depth, int32_t divisor) {
  return static_cast<int32_t>(int64_t{waveform_value(position, waveform, mirror)} * depth / divisor);
}

void set_period_xm_s3m(ChannelState& ch, const Song& song, int64_t period) {
  ch.period = clamp_period(song, period);
}

void vibrato_step(ChannelState& ch, const Song& song) {
  const int32_t w = modulation(ch.vibrato_position, ch.vibrato_waveform, ch.vibrato_position, ch.vibrato_depth, 128);
  set_period_xm_s3m(ch, song, int64_t{ch.base_period} + w);
  ch.vibrato_position += ch.vibrato_speed;
}

// The tremolo's ramp takes its mirror bit from the vibrato position.
int32_t tremolo(const ChannelState& ch, int32_t divisor) {
  const uint32_t mirror = ch.tremolo_waveform == 1 ? ch.vibrato_position : ch.tremolo_position;
  return modulation(ch.tremolo_position, ch.tremolo_waveform, mirror, ch.tremolo_depth, divisor);
}

void tremolo_xm_s3m(ChannelState& ch) { ch.tremolo_offset = static_cast<float>(tremolo(ch, 128)); }

// The restart of a multi-retrigger, with its volume change.
void multi_retrigger(const Song& song, ChannelState& ch) {
  restart_voice(song, ch);
  float v = ch.volume;
  static constexpr int kAdd[16] = {0, -1, -2, -4, -8, -16, 0, 0, 0, 1, 2, 4, 8, 16, 0, 0};
  const uint8_t change = ch.effect_param & 15;
  switch (change) {
    case 6: v = v * 2.0f / 3.0f; break;
    case 7: v = v / 2.0f; break;
    case 14: v = v * 3.0f / 2.0f; break;
    case 15: v = v * 2.0f; break;
    default: v += static_cast<float>(kAdd[change]); break;
  }
  ch.volume = std::clamp(v, 0.0f, 64.0f);
}

// S3M Qxy counts every tick that carries it, the row's first included, from the last note on and across
// rows: it fires when that count is a nonzero multiple of the current interval.
void s3m_retrigger_tick(const Song& song, ChannelState& ch) {
  const uint8_t interval = ch.effect_param2;
  if (interval == 0) return;
  const uint32_t count = ch.retrigger_counter;
  ch.retrigger_counter = count + 1;
  if (count != 0 && count % interval == 0) multi_retrigger(song, ch);
}

uint8_t vibrato_depth_scale(const Song& song) { return song.st2_vibrato ? 8 : 4; }

// Fxx of MOD and XM: a tempo from 32 up, a speed below; F00 changes nothing.
void speed_tempo(PlayerState& player, uint8_t p1) {
  if (p1 >= 32) player.samples_per_tick = samples_per_tick_for_tempo(player.output_rate, p1);
  else if (p1 != 0) player.speed = p1;
}

// The S3M volume slide of a row's first tick: every slide in songs with fast slides, and otherwise the
// slides by 15 (D0F, DF0, K0F, L0F and their like), which slide on every tick.
void s3m_first_tick_slide(const Song& song, ChannelState& ch, int amount) {
  if (song.fast_volume_slides || amount == 15 || amount == -15) ch.volume = slide_volume(ch.volume, amount);
}

// First-tick actions every format shares unchanged.
bool shared_first_tick(PlayerState& player, uint32_t channel, const DecodedEffect& fx) {
  switch (fx.code) {
    case kPositionJump: player.pending_jump_order = fx.p1; return true;
    case kSetFilter: player.led_filter = (fx.p1 & 1) == 0; return true;
    case kPatternLoop: pattern_loop(player, channel, fx.p1); return true;
    case kPatternDelay:
      if (player.pattern_delay == 0) player.pattern_delay = fx.p1;
      return true;
    default: return false;
  }
}

}  // namespace

void restart_voice(const Song& song, ChannelState& ch) {
  if (song.format == FormatKind::Mod) {
    // A MOD channel names its sample by instrument; the whole sample plays again before its loop.
    if (const Sample* s = ch.instrument ? sample_at(song, ch.instrument - 1u) : nullptr) ch.sample_end = s->length;
    ch.position = 0;
    return;
  }
  capture_fade_tail(ch);
  ch.position = 0;
  ch.direction = 1;
  const Sample* s = ch.has_sample == 1 ? sample_at(song, ch.sample_index) : nullptr;
  ch.active = s && (ch.sample_end != 0 || s->kind == 1);
  ch.opl_key_request = s && s->kind == 1;
}

bool retrigger_due(ChannelState& ch, uint32_t interval) {
  if (interval == 0) return false;
  if (++ch.retrigger_counter < interval) return false;
  ch.retrigger_counter = 0;
  return true;
}

int32_t waveform_value(uint32_t position, uint8_t waveform, uint32_t mirror_position) {
  const uint32_t q = position & 63;
  uint32_t r = (8 * position) & 255;
  if (mirror_position & 32) r ^= 255;
  const int32_t ramp = static_cast<int32_t>(r);
  switch (waveform) {
    case 1: return q < 32 ? ramp : -ramp;
    case 2: return q < 32 ? -ramp : ramp;
    case 3: return q < 32 ? 255 : -255;
    default: return q < 32 ? kVibratoSine[q] : -kVibratoSine[q - 32];
  }
}

// ---- MOD ----

bool mod_fine_slide(ChannelState& ch, uint8_t code, uint8_t amount) {
  switch (code) {
    case kFinePortaUp:
    case kFinePortaDown: {
      int64_t p = int64_t{ch.amiga_period} + (code == kFinePortaUp ? -int64_t{amount} : int64_t{amount});
      if (p < 114) p = kModPeriodMin;
      if (p > kModPeriodMax) p = kModPeriodMax;
      ch.amiga_period = static_cast<uint32_t>(p);
      return true;
    }
    case kFineVolumeUp: ch.volume = std::min(ch.volume + amount, 64.0f); return true;
    case kFineVolumeDown: ch.volume = std::max(ch.volume - amount, 0.0f); return true;
    default: return false;
  }
}

void mod_first_tick_action(PlayerState& player, uint32_t channel, const Song& song, const Cell& cell,
                           const DecodedEffect& fx, const ModRowMemory& before, uint32_t t) {
  if (shared_first_tick(player, channel, fx)) return;
  ChannelState& ch = player.channels[channel];
  if (mod_fine_slide(ch, fx.code, fx.p1)) return;
  switch (fx.code) {
    case kArpeggio:
      ch.arpeggio_x = fx.p1;
      ch.arpeggio_y = fx.p2;
      break;
    case kPortaUp:
    case kPortaDown:
      ch.porta_target = 0;
      ch.porta_speed = fx.code == kPortaUp ? -int32_t{fx.p1} : int32_t{fx.p1};
      break;
    case kTonePorta: {
      uint32_t target = cell.period != 0 ? ch.amiga_period : ch.last_porta_target;
      if (target == 0) target = before.amiga_period;
      ch.porta_target = ch.last_porta_target = target;
      ch.tone_porta_active = true;
      ch.amiga_period = before.amiga_period;
      if (fx.p1 != 0) ch.memory_porta_mod = fx.p1;
      ch.porta_speed = static_cast<int32_t>(ch.memory_porta_mod);
      if (cell.instrument == 0 || cell.instrument == before.instrument) ch.position = before.position;
      break;
    }
    case kTonePortaVolumeSlide: {
      const uint32_t target = cell.period != 0 ? ch.amiga_period : ch.last_porta_target;
      ch.volume_slide = signed_param(fx.p1);
      ch.tone_porta_active = true;
      ch.porta_target = ch.last_porta_target = target;
      ch.amiga_period = before.amiga_period;
      ch.position = before.position;
      ch.porta_speed = static_cast<int32_t>(ch.memory_porta_mod);
      break;
    }
    case kVibrato:
      if (fx.p1) ch.vibrato_speed = fx.p1;
      if (fx.p2) ch.vibrato_depth = fx.p2;
      ch.vibrato_active = true;
      break;
    case kVibratoVolumeSlide:
      ch.volume_slide = signed_param(fx.p1);
      ch.vibrato_active = true;
      break;
    case kTremolo:
      if (fx.p1) ch.tremolo_speed = fx.p1;
      if (fx.p2) ch.tremolo_depth = fx.p2;
      ch.tremolo_active = true;
      break;
    case kSetPanning:
      if (!song.ignore_pan_effects) {
        ch.panning = song.pan_effects_7bit ? (fx.p1 >= 128 ? 255 : static_cast<uint8_t>(fx.p1 * 2)) : fx.p1;
      }
      break;
    case kSampleOffset: {
      const uint8_t k = cell.instrument ? cell.instrument : ch.instrument;
      const Sample* s = k ? sample_at(song, k - 1u) : nullptr;
      if (cell.period == 0 || !s) break;
      ch.sample_offset = add_u32_saturating(ch.sample_offset, uint32_t{fx.p1} * 256);
      uint64_t end = s->loop_kind != 0 ? uint64_t{s->loop_start} + s->loop_length : s->length;
      end = std::min<uint64_t>(end, s->playable_frames());
      const uint32_t start = s->loop_kind != 0 && ch.sample_offset >= end ? s->loop_start : ch.sample_offset;
      ch.position = int64_t{start} << 32;
      // The offset keeps growing over rows until an instrument number resets it.
      ch.sample_offset = add_u32_saturating(ch.sample_offset, uint32_t{fx.p1} * 256);
      break;
    }
    case kVolumeSlide: ch.volume_slide = signed_param(fx.p1); break;
    case kSetVolume: ch.volume = fx.p1; break;
    case kPatternBreak: player.pending_break_row = fx.p1 < 64 ? fx.p1 : 0; break;
    case kSpeedTempo: speed_tempo(player, fx.p1); break;
    case kGlissando: ch.glissando = fx.p1 & 1; break;
    case kVibratoWaveform:
      ch.vibrato_retrigger = (fx.p1 & 4) == 0;
      ch.vibrato_waveform = kModWaveforms[fx.p1 & 3];
      break;
    case kTremoloWaveform:
      ch.tremolo_retrigger = (fx.p1 & 4) == 0;
      ch.tremolo_waveform = kModWaveforms[fx.p1 & 3];
      break;
    case kCoarsePanning:
      if (!song.ignore_pan_effects) ch.panning = static_cast<uint8_t>(fx.p1 * 17);
      break;
    case kRetrigger:
      ch.retrigger_interval = fx.p1;
      ch.retrigger_counter = 0;
      break;
    case kNoteCut:
      ch.cut_pending = 1;
      ch.cut_tick = fx.p1;
      if (fx.p1 == t) ch.volume = 0.0f;
      break;
    case kSetFinetune:
      ch.mod_finetune = fx.p1;
      if (cell.period != 0) ch.amiga_period = finetune_period(ch.note_period, fx.p1, song.standard_periods);
      break;
    default: break;
  }
}

void mod_tick_effects(PlayerState& player, uint32_t channel, const Song&) {
  ChannelState& ch = player.channels[channel];
  if (ch.tremolo_active) {
    ch.tremolo_offset = static_cast<float>(tremolo(ch, 64));
    ch.tremolo_position += ch.tremolo_speed;
  }
  if (ch.arpeggio_x != 0 || ch.arpeggio_y != 0) {
    const uint32_t phase = player.tick % 3;
    const uint32_t o = phase == 0 ? 0 : phase == 1 ? ch.arpeggio_x : ch.arpeggio_y;
    if (o == 0) {
      ch.arpeggio_override = 0;
    } else {
      const auto& row = kFinetunePeriods[ch.mod_finetune & 15];
      const int64_t at_or_below = std::upper_bound(row.begin(), row.end(), ch.amiga_period) - row.begin();
      const int64_t i = std::max<int64_t>(at_or_below - 1, 0);
      ch.arpeggio_period = row[static_cast<size_t>(std::max<int64_t>(i - o, 0))];
      ch.arpeggio_override = 1;
    }
  }
  if (ch.vibrato_active) {
    ch.vibrato_offset = modulation(ch.vibrato_position, ch.vibrato_waveform, ch.vibrato_position, ch.vibrato_depth, 128);
    ch.vibrato_position += ch.vibrato_speed;
  }
  if (ch.porta_speed != 0) {
    const int64_t period = ch.amiga_period;
    int64_t p;
    if (ch.porta_target == 0) {
      p = period + ch.porta_speed;
      if (p < 114) p = kModPeriodMin;
      if (p >= kModPeriodMax) p = kModPeriodMax;
    } else if (ch.porta_target > period) {
      p = period + ch.porta_speed;
      if (p < 114) p = kModPeriodMin;
      p = std::min<int64_t>(p, ch.porta_target);
      p = std::min<int64_t>(p, kModPeriodMax);
    } else {
      p = period - ch.porta_speed;
      if (p < 114) p = kModPeriodMin;
      if (p >= kModPeriodMax) p = kModPeriodMax;
      p = std::max<int64_t>(p, ch.porta_target);
    }
    ch.amiga_period = static_cast<uint32_t>(p);
  }
}

// ---- XM and S3M ----

void apply_row_effect(PlayerState& player, uint32_t channel, const Song& song, const Cell& cell,
                      const DecodedEffect& fx) {
  if (shared_first_tick(player, channel, fx)) return;
  ChannelState& ch = player.channels[channel];
  const bool s3m = song.format == FormatKind::S3m;
  switch (fx.code) {
    case kVibrato:
      ch.vibrato_speed = fx.p1;
      ch.vibrato_depth = uint32_t{fx.p2} * (s3m ? vibrato_depth_scale(song) : 4);
      break;
    case kVibratoVolumeSlide:
      if (s3m) {
        ch.vibrato_speed = ch.memory_s3m_vibrato >> 4;
        ch.vibrato_depth = uint32_t{ch.memory_s3m_vibrato & 15u} * vibrato_depth_scale(song);
        s3m_first_tick_slide(song, ch, signed_param(fx.p1));
      } else {
        ch.vibrato_speed = ch.memory_vibrato_speed;
        ch.vibrato_depth = uint32_t{ch.memory_vibrato_depth} * 4;
      }
      break;
    case kTremolo:
      ch.tremolo_speed = fx.p1;
      ch.tremolo_depth = s3m ? fx.p2 : uint32_t{fx.p2} * 2;
      break;
    case kSetPanning: ch.panning = fx.p1; break;
    case kSampleOffset: {
      const Sample* s = pcm_voice_sample(song, ch);
      if (!s) break;
      capture_fade_tail(ch);
      const uint32_t offset = uint32_t{fx.p1} * 256;
      if (offset < s->playable_frames()) {
        ch.position = int64_t{offset} << 32;
        ch.direction = 1;
      } else if (s3m && s->loop_kind != 0) {
        // Past the end of a looped S3M sample the note plays its loop, as Scream Tracker does.
        ch.position = int64_t{s->loop_start} << 32;
        ch.direction = 1;
      } else {
        ch.active = false;
      }
      break;
    }
    case kVolumeSlide:
    case kTonePortaVolumeSlide:
      if (s3m) s3m_first_tick_slide(song, ch, signed_param(fx.p1));
      break;
    case kSetVolume:
      if (!s3m) ch.volume = std::min<uint8_t>(fx.p1, 64);
      break;
    case kPatternBreak: player.pending_break_row = fx.p1; break;
    case kSpeedTempo:
      if (!s3m) speed_tempo(player, fx.p1);
      break;
    case kFinePortaUp:
    case kFinePortaDown:
    case kExtraFinePortaUp:
    case kExtraFinePortaDown: {
      const bool up = fx.code == kFinePortaUp || fx.code == kExtraFinePortaUp;
      const bool extra = fx.code == kExtraFinePortaUp || fx.code == kExtraFinePortaDown;
      const int64_t amount = int64_t{fx.p1} * (extra ? 1 : 4);
      set_period_xm_s3m(ch, song, int64_t{ch.period} + (up ? -amount : amount));
      ch.base_period = ch.period;
      break;
    }
    case kGlissando: ch.glissando = fx.p1 != 0; break;
    case kVibratoWaveform:
    case kTremoloWaveform: {
      const bool retrigger = s3m || (fx.p1 & 4) == 0;
      const uint8_t waveform = (s3m ? kS3mWaveforms : kModWaveforms)[fx.p1 & 3];
      if (fx.code == kVibratoWaveform) {
        ch.vibrato_retrigger = retrigger;
        ch.vibrato_waveform = waveform;
      } else {
        ch.tremolo_retrigger = retrigger;
        ch.tremolo_waveform = waveform;
      }
      break;
    }
    case kCoarsePanning: ch.panning = fx.p1 > 15 ? 255 : static_cast<uint8_t>(fx.p1 * 17); break;
    case kFineVolumeUp: ch.volume = slide_volume(ch.volume, fx.p1); break;
    case kFineVolumeDown: ch.volume = slide_volume(ch.volume, -int{fx.p1}); break;
    case kNoteCut:
      if (!s3m && fx.p1 == 0) ch.volume = 0.0f;
      break;
    case kSetFinetune:
      if (s3m) break;
      ch.finetune = static_cast<int8_t>(static_cast<uint8_t>(fx.p1 * 16 - 128));
      if (cell.note != 0 && cell.note != 254) {
        ch.base_period = ch.period = xm_period(song.frequency_mode, ch.note_index, ch.finetune);
      }
      break;
    case kSetGlobalVolume: player.global_volume = std::min<uint8_t>(fx.p1, 64); break;
    case kKeyOff:
      if (!s3m && fx.p1 == 0) key_off_note(ch, song);
      break;
    case kSetEnvelopePosition: {
      if (s3m || ch.instrument == 0 || ch.instrument > song.instruments.size()) break;
      const Instrument& inst = song.instruments[ch.instrument - 1u];
      ch.volume_envelope_tick = fx.p1;
      ch.volume_envelope_value = envelope_value_at(inst.volume_envelope, fx.p1);
      if (inst.panning_envelope.loop_enabled) {
        ch.panning_envelope_tick = fx.p1;
        ch.panning_envelope_value = envelope_value_at(inst.panning_envelope, fx.p1);
      }
      break;
    }
    case kSetSpeed:
      if (fx.p1 != 0) player.speed = fx.p1;
      break;
    case kSetTempo: player.samples_per_tick = samples_per_tick_for_tempo(player.output_rate, fx.p1); break;
    case kFineVibrato:
      ch.vibrato_speed = fx.p1;
      ch.vibrato_depth = uint32_t{fx.p2} * (song.st2_vibrato ? 2 : 1);
      break;
    case kMultiRetrigger:
      if (s3m) s3m_retrigger_tick(song, ch);
      break;
    default: break;
  }
}

void xm_s3m_tick_effects(PlayerState& player, uint32_t channel, const Song& song) {
  ChannelState& ch = player.channels[channel];
  const uint8_t p1 = ch.effect_param, p2 = ch.effect_param2;
  switch (ch.effect) {
    case kArpeggio: {
      const uint32_t phase = player.tick % 3;
      const int64_t o = phase == 0 ? 0 : phase == 1 ? p1 : p2;
      const uint32_t n = static_cast<uint32_t>(std::max<int64_t>(int64_t{ch.note_index} + o, 0));
      if (song.format == FormatKind::S3m) ch.period = static_cast<int32_t>(s3m_period(std::min<uint32_t>(n, 119), ch.c2spd));
      else ch.period = xm_period(song.frequency_mode, std::min<uint32_t>(n, 118), ch.finetune);
      break;
    }
    case kPortaUp:
    case kPortaDown:
      set_period_xm_s3m(ch, song, int64_t{ch.period} + (ch.effect == kPortaUp ? -4 : 4) * int64_t{p1});
      ch.base_period = ch.period;
      break;
    case kTonePorta: tone_porta_step(song, ch, p1); break;
    case kVibrato:
    case kFineVibrato: vibrato_step(ch, song); break;
    case kTonePortaVolumeSlide:
      tone_porta_step(song, ch, ch.memory_tone_porta);
      ch.volume = slide_volume(ch.volume, signed_param(p1));
      break;
    case kVibratoVolumeSlide:
      vibrato_step(ch, song);
      ch.volume = slide_volume(ch.volume, signed_param(p1));
      break;
    case kTremolo:
      tremolo_xm_s3m(ch);
      ch.tremolo_position += ch.tremolo_speed;
      break;
    case kVolumeSlide: ch.volume = slide_volume(ch.volume, signed_param(p1)); break;
    case kRetrigger:
      if (retrigger_due(ch, p1)) restart_voice(song, ch);
      break;
    case kNoteCut:
      if (player.tick == p1) ch.volume = 0.0f;
      break;
    case kGlobalVolumeSlide:
      player.global_volume = static_cast<uint32_t>(std::clamp<int64_t>(int64_t{player.global_volume} + signed_param(p1), 0, 64));
      break;
    case kKeyOff:
      if (player.tick == p1) key_off_note(ch, song);
      break;
    case kPanningSlide:
      ch.panning = static_cast<uint8_t>(std::clamp(int{ch.panning} + signed_param(p1), 0, 255));
      break;
    case kMultiRetrigger:
      if (song.format == FormatKind::S3m) {
        s3m_retrigger_tick(song, ch);
      } else if (retrigger_due(ch, p2)) {
        multi_retrigger(song, ch);
      }
      break;
    case kTremor:
      ch.tremor_muted = ch.tremor_counter > p1;
      ch.tremor_counter += 1;
      if (ch.tremor_counter >= uint32_t{p1} + p2 + 2) ch.tremor_counter = 0;
      break;
    default: break;
  }
}

bool s3m_repeat_slide(PlayerState& player, uint32_t channel, const Song& song) {
  ChannelState& ch = player.channels[channel];
  switch (ch.effect) {
    case kVibrato:
      row_vibrato_tremolo(song, ch);  // held at its position, as beside a slide
      return true;
    case kVibratoVolumeSlide:
      row_vibrato_tremolo(song, ch);  // the vibrato too, at its position without moving on
      [[fallthrough]];
    case kVolumeSlide:
    case kTonePortaVolumeSlide:
    case kTonePorta:
    case kPortaUp:
    case kPortaDown:
    case kFineVolumeUp:
    case kFineVolumeDown:
    case kFinePortaUp:
    case kFinePortaDown:
    case kExtraFinePortaUp:
    case kExtraFinePortaDown:
      apply_row_effect(player, channel, song, Cell{}, {ch.effect, ch.effect_param, ch.effect_param2});
      return true;
    default: return false;
  }
}

void row_vibrato_tremolo(const Song& song, ChannelState& ch) {
  if (ch.effect == kVibrato || ch.effect == kVibratoVolumeSlide || ch.effect == kFineVibrato || ch.volume_command == 7) {
    const int32_t w = modulation(ch.vibrato_position, ch.vibrato_waveform, ch.vibrato_position, ch.vibrato_depth, 128);
    set_period_xm_s3m(ch, song, int64_t{ch.base_period} + w);
  }
  if (ch.effect == kTremolo) tremolo_xm_s3m(ch);
}

namespace {

// Volume-column vibrato: the column's speed and depth, through the memories the effects share.
void volume_column_vibrato_setting(ChannelState& ch) {
  uint8_t y = ch.volume_command_param;
  if (y != 0) ch.memory_vibrato_depth = y;
  else y = ch.memory_vibrato_depth;
  ch.vibrato_depth = uint32_t{y} * 4;
  ch.vibrato_speed = ch.memory_vibrato_speed;
}

}  // namespace

void apply_volume_column(ChannelState& ch, const Song&) {
  const uint8_t y = ch.volume_command_param;
  switch (ch.volume_command) {
    case 1: ch.volume = y; break;
    case 4: ch.volume = slide_volume(ch.volume, -int{y}); break;
    case 5: ch.volume = slide_volume(ch.volume, y); break;
    case 6:
      if (y != 0) ch.memory_vibrato_speed = y;
      ch.vibrato_speed = ch.memory_vibrato_speed;
      break;
    case 7: volume_column_vibrato_setting(ch); break;
    case 8: ch.panning = y; break;
    case 11:
      if (y != 0) ch.memory_tone_porta = y;
      break;
    default: break;
  }
}

void volume_column_tick(ChannelState& ch, const Song& song) {
  const uint8_t y = ch.volume_command_param;
  switch (ch.volume_command) {
    case 2: ch.volume = slide_volume(ch.volume, -int{y}); break;
    case 3: ch.volume = slide_volume(ch.volume, y); break;
    case 7:
      volume_column_vibrato_setting(ch);
      vibrato_step(ch, song);
      break;
    case 9: ch.panning = static_cast<uint8_t>(std::max(int{ch.panning} - y, 0)); break;
    case 10: ch.panning = static_cast<uint8_t>(std::min(int{ch.panning} + y, 255)); break;
    default: break;
  }
}

void tone_porta_step(const Song& song, ChannelState& ch, uint32_t speed) {
  const int64_t d = int64_t{speed} * 4;
  int64_t b = ch.base_period;
  const int64_t c = ch.target_period;
  b = b < c ? std::min(b + d, c) : std::max(b - d, c);
  ch.base_period = static_cast<int32_t>(b);
  int64_t heard = b;
  if (ch.glissando) {
    if (song.format == FormatKind::S3m) {
      uint32_t lo = 0, hi = 120;  // first note whose period is at or below b
      while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (int64_t{s3m_period(mid, ch.c2spd)} <= b) hi = mid;
        else lo = mid + 1;
      }
      uint32_t note = std::min<uint32_t>(lo, 119);
      if (note > 0 && std::llabs(int64_t{s3m_period(note - 1, ch.c2spd)} - b) < std::llabs(int64_t{s3m_period(note, ch.c2spd)} - b)) {
        note -= 1;
      }
      heard = s3m_period(note, ch.c2spd);
    } else {
      const uint32_t note = std::min<uint32_t>(period_to_note(song.frequency_mode, ch.base_period, ch.finetune), 118);
      heard = xm_period(song.frequency_mode, note, ch.finetune);
    }
  }
  set_period_xm_s3m(ch, song, heard);
}

}  // namespace trevmor
