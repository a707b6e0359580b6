// What each decoded effect does: the first-tick action on the row tick and the action of every later tick,
// for MOD (ProTracker rules) and for XM and S3M (one path with the formats' exceptions).
#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "trevmor/effects.h"
#include "trevmor/engine.h"
#include "trevmor/periods.h"

namespace trevmor {

namespace {

// Indexed by the low five bits of a position in waveform_value; the second half of each 64-step
// cycle reads the same entries negated.
constexpr int32_t kVibratoSine[32] = {0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212, 224, 235, 244, 250, 253,
                                      255, 253, 250, 244, 235, 224, 212, 197, 180, 161, 141, 120, 97,  74,  49,  24};

// Bounds that the MOD fine slides and the MOD portamento clamp periods into.
constexpr uint32_t kModPeriodMin = 113;
constexpr uint32_t kModPeriodMax = 856;

// Reads the parameter byte as two's complement: 0x0F gives 15 and 0xFF gives -1, so one byte
// carries a slide in either direction.
int8_t signed_param(uint8_t p) { return static_cast<int8_t>(p); }

// Every slide in this file ends inside 0..64: 60 + 10 gives 64, and 3 - 8 gives 0.
float slide_volume(float volume, int amount) { return std::clamp(volume + static_cast<float>(amount), 0.0f, 64.0f); }

// The XM/S3M voice's sample when it is a PCM sample that exists.
const Sample* pcm_voice_sample(const Song& song, const ChannelState& ch) {
  // has_sample must be exactly 1, and the sample must exist and be of kind 0 (PCM), so OPL2 voices
  // are left out.
  if (ch.has_sample != 1) return nullptr;
  const Sample* s = sample_at(song, ch.sample_index);
  return s && s->kind == 0 ? s : nullptr;
}

// The sum is formed in 64 bits before clamping, so a growing offset stops at UINT32_MAX instead of
// wrapping: UINT32_MAX - 100 plus 256 gives UINT32_MAX.
uint32_t add_u32_saturating(uint32_t a, uint64_t b) {
  return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{a} + b, UINT32_MAX));
}

// Waveform numbers as MOD and XM set them (E4x, E7x), and as S3M sets them (S3x, S4x).
constexpr uint8_t kModWaveforms[4] = {0, 1, 3, 3};
// S3M's selector 1 picks waveform 2, the ramp with the opposite sign in waveform_value, where MOD
// and XM pick waveform 1; selectors 2 and 3 both pick waveform 3.
constexpr uint8_t kS3mWaveforms[4] = {0, 2, 3, 3};

// Vibrato or tremolo offset: waveform value x depth / divisor, truncated toward zero.
int32_t modulation(uint32_t position, uint8_t waveform, uint32_t mirror, uint32_t depth, int32_t divisor) {
  // The product is formed in 64 bits, then divided with truncation toward zero. For example, sine
  // position 8 reads 180, and at depth 12 with divisor 128 this gives 2160 / 128 = 16.
  return static_cast<int32_t>(int64_t{waveform_value(position, waveform, mirror)} * depth / divisor);
}

// All XM and S3M period writes in this file go through here, so clamp_period's limits hold for
// every one of them.
void set_period_xm_s3m(ChannelState& ch, const Song& song, int64_t period) {
  ch.period = clamp_period(song, period);
}

// The vibrato's pitch at its position, without moving on.
void hold_vibrato(ChannelState& ch, const Song& song) {
  // Uses the vibrato position as its own mirror and leaves the position where it is, so a first
  // tick or a repeat can show the vibrato's pitch without moving it on.
  const int32_t w = modulation(ch.vibrato_position, ch.vibrato_waveform, ch.vibrato_position, ch.vibrato_depth, 128);
  set_period_xm_s3m(ch, song, int64_t{ch.base_period} + w);
}

// Reads the offset before advancing, so the first later tick sounds the position that the row's
// first tick held.
void vibrato_step(ChannelState& ch, const Song& song) {
  hold_vibrato(ch, song);
  ch.vibrato_position += ch.vibrato_speed;
}

// The tremolo's ramp takes its mirror bit from the vibrato position.
int32_t tremolo(const ChannelState& ch, int32_t divisor) {
  // Only waveforms 1 and 2 read the mirror bit. With waveform 1 the ramp's direction follows bit
  // 32 of the vibrato position rather than the tremolo's own position.
  const uint32_t mirror = ch.tremolo_waveform == 1 ? ch.vibrato_position : ch.tremolo_position;
  return modulation(ch.tremolo_position, ch.tremolo_waveform, mirror, ch.tremolo_depth, divisor);
}

// The divisor of 128 here, against 64 in mod_tick_effects, gives XM and S3M half the MOD tremolo
// offset for the same depth.
void tremolo_xm_s3m(ChannelState& ch) { ch.tremolo_offset = static_cast<float>(tremolo(ch, 128)); }

// The restart of a multi-retrigger, with its volume change.
void multi_retrigger(const Song& song, ChannelState& ch) {
  // The voice restarts before the volume changes, and the change is picked by the low nibble. From
  // volume 40: nibble 3 gives 36, nibble 6 gives about 26.7, nibble 7 gives 20, and nibble 15
  // gives 80, which is clamped to 64.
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
  // With an interval of 0 nothing happens and the count is not touched. With an interval of 3,
  // counts 3, 6, 9 and so on fire; count 0 never fires.
  const uint8_t interval = ch.effect_param2;
  if (interval == 0) return;
  const uint32_t count = ch.retrigger_counter;
  ch.retrigger_counter = count + 1;
  if (count != 0 && count % interval == 0) multi_retrigger(song, ch);
}

// st2_vibrato doubles the scale that S3M vibrato depths are multiplied by.
uint8_t vibrato_depth_scale(const Song& song) { return song.st2_vibrato ? 8 : 4; }

// Fxx of MOD and XM: a tempo from 32 up, a speed below; F00 changes nothing.
void speed_tempo(PlayerState& player, uint8_t p1) {
  // F7D (125) sets the tempo through the output rate; F06 sets speed 6.
  if (p1 >= 32) player.samples_per_tick = samples_per_tick_for_tempo(player.output_rate, p1);
  else if (p1 != 0) player.speed = p1;
}

// The S3M volume slide of a row's first tick: every slide in songs with fast slides, and otherwise the
// slides by 15 (D0F, DF0, K0F, L0F and their like), which slide on every tick.
void s3m_first_tick_slide(const Song& song, ChannelState& ch, int amount) {
  // Without fast slides, D05 does nothing on this tick, while D0F and DF0 slide by 15 here as well
  // as on later ticks.
  if (song.fast_volume_slides || amount == 15 || amount == -15) ch.volume = slide_volume(ch.volume, amount);
}

// First-tick actions every format shares unchanged.
bool shared_first_tick(PlayerState& player, uint32_t channel, const DecodedEffect& fx) {
  // Returns true when the effect was handled, so callers skip their own switch.
  switch (fx.code) {
    case kPositionJump: player.pending_jump_order = fx.p1; return true;
    // A clear bit 0 turns the filter on.
    case kSetFilter: player.led_filter = (fx.p1 & 1) == 0; return true;
    case kPatternLoop: pattern_loop(player, channel, fx.p1); return true;
    case kPatternDelay:
      // Only the first pattern delay counts while one is pending; later EEx on the same row are
      // ignored until it runs out.
      if (player.pattern_delay == 0) player.pattern_delay = fx.p1;
      return true;
    default: return false;
  }
}

}  // namespace

// The MOD path reopens the whole sample, sets sample_end to its length and rewinds. The XM/S3M
// path first hands the old sound to a fade tail, then rewinds and plays forward.
void restart_voice(const Song& song, ChannelState& ch) {
  if (song.format == FormatKind::Mod) {
    // A MOD channel names its sample by instrument; the whole sample plays again before its loop.
    if (const Sample* s = ch.instrument ? sample_at(song, ch.instrument - 1u) : nullptr) ch.sample_end = s->length;
    ch.position = 0;
    return;
  }
  // This must come before the position is reset, so the tail starts from where the old sound was.
  capture_fade_tail(ch);
  ch.position = 0;
  ch.direction = 1;
  const Sample* s = ch.has_sample == 1 ? sample_at(song, ch.sample_index) : nullptr;
  // A PCM voice stays active only when it has a nonzero end; an OPL2 sample is active even without
  // one.
  ch.active = s && (ch.sample_end != 0 || s->kind == 1);
  // OPL2 samples ask for a new key-on instead of reading frames.
  ch.opl_key_request = s && s->kind == 1;
}

// The counter rises before the test, so with interval 3 the calls go false, false, true, and the
// counter is back at 0 after the one that fires.
bool retrigger_due(ChannelState& ch, uint32_t interval) {
  if (interval == 0) return false;
  if (++ch.retrigger_counter < interval) return false;
  ch.retrigger_counter = 0;
  return true;
}

// Positions repeat every 64 steps, positive in the first half and negative in the second. The ramp
// is 8 × position mod 256, flipped when bit 32 of the mirror is set. For example, position 36
// gives r = 288 & 255 = 32; bit 32 of 36 is set, so r becomes 223; waveform 1 with q = 36 returns
// -223. Sine at position 40 returns -kVibratoSine[8].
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
  // Returns true for the four fine slides. Fine porta up subtracts from the period, because a
  // lower period plays higher.
  switch (code) {
    case kFinePortaUp:
    case kFinePortaDown: {
      int64_t p = int64_t{ch.amiga_period} + (code == kFinePortaUp ? -int64_t{amount} : int64_t{amount});
      // Any period below 114 is set to the minimum of 113.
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

// `before` is the channel as it was before this row's note was applied, so portamentos and offsets
// can undo what the note set. `t` is the tick, which a note cut compares against.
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
      // With a note on the row, amiga_period already holds the new note and becomes the target;
      // otherwise the remembered target is used. With neither, the old period is the target, so
      // the slide goes nowhere.
      uint32_t target = cell.period != 0 ? ch.amiga_period : ch.last_porta_target;
      if (target == 0) target = before.amiga_period;
      ch.porta_target = ch.last_porta_target = target;
      ch.tone_porta_active = true;
      // Puts the pitch back to where it was before the note, so the slide starts from the old
      // pitch.
      ch.amiga_period = before.amiga_period;
      if (fx.p1 != 0) ch.memory_porta_mod = fx.p1;
      ch.porta_speed = static_cast<int32_t>(ch.memory_porta_mod);
      // Keeps the sample playing from where it was unless a different instrument was named, so the
      // note is not struck again.
      if (cell.instrument == 0 || cell.instrument == before.instrument) ch.position = before.position;
      break;
    }
    case kTonePortaVolumeSlide: {
      // Unlike 3xx, a zero target stays zero, the position is always kept, and the speed comes
      // only from memory.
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
        // In 7-bit mode the value is doubled, so 64 gives 128 and 127 gives 254; 128 and above
        // give 255.
        ch.panning = song.pan_effects_7bit ? (fx.p1 >= 128 ? 255 : static_cast<uint8_t>(fx.p1 * 2)) : fx.p1;
      }
      break;
    case kSampleOffset: {
      // The offset only applies when the row has a note and a sample. It is added before use: with
      // p1 = 2 and a stored offset of 0, the note starts at 512 and 1024 is kept for the next row.
      const uint8_t k = cell.instrument ? cell.instrument : ch.instrument;
      const Sample* s = k ? sample_at(song, k - 1u) : nullptr;
      if (cell.period == 0 || !s) break;
      ch.sample_offset = add_u32_saturating(ch.sample_offset, uint32_t{fx.p1} * 256);
      uint64_t end = s->loop_kind != 0 ? uint64_t{s->loop_start} + s->loop_length : s->length;
      end = std::min<uint64_t>(end, s->playable_frames());
      // On a looped sample, an offset at or beyond the loop end starts the note at loop_start.
      const uint32_t start = s->loop_kind != 0 && ch.sample_offset >= end ? s->loop_start : ch.sample_offset;
      ch.position = int64_t{start} << 32;
      // The offset keeps growing over rows until an instrument number resets it.
      ch.sample_offset = add_u32_saturating(ch.sample_offset, uint32_t{fx.p1} * 256);
      break;
    }
    case kVolumeSlide: ch.volume_slide = signed_param(fx.p1); break;
    case kSetVolume: ch.volume = fx.p1; break;
    // A break row of 64 or more becomes row 0.
    case kPatternBreak: player.pending_break_row = fx.p1 < 64 ? fx.p1 : 0; break;
    case kSpeedTempo: speed_tempo(player, fx.p1); break;
    case kGlissando: ch.glissando = fx.p1 & 1; break;
    case kVibratoWaveform:
      // Bit 2 clear sets the retrigger flag; the low two bits pick the waveform through
      // kModWaveforms.
      ch.vibrato_retrigger = (fx.p1 & 4) == 0;
      ch.vibrato_waveform = kModWaveforms[fx.p1 & 3];
      break;
    case kTremoloWaveform:
      ch.tremolo_retrigger = (fx.p1 & 4) == 0;
      ch.tremolo_waveform = kModWaveforms[fx.p1 & 3];
      break;
    case kCoarsePanning:
      // Multiplying by 17 spreads 0..15 over 0..255: 8 gives 136 and 15 gives 255.
      if (!song.ignore_pan_effects) ch.panning = static_cast<uint8_t>(fx.p1 * 17);
      break;
    case kRetrigger:
      ch.retrigger_interval = fx.p1;
      ch.retrigger_counter = 0;
      break;
    case kNoteCut:
      ch.cut_pending = 1;
      ch.cut_tick = fx.p1;
      // A cut whose tick is the current one silences the voice at once. Otherwise only cut_pending
      // and cut_tick are recorded.
      if (fx.p1 == t) ch.volume = 0.0f;
      break;
    case kSetFinetune:
      ch.mod_finetune = fx.p1;
      // The finetune is stored in every case, but the period is only recomputed when the row has a
      // note.
      if (cell.period != 0) ch.amiga_period = finetune_period(ch.note_period, fx.p1, song.standard_periods);
      break;
    default: break;
  }
}

// Runs on every later MOD tick in this order: tremolo, arpeggio, vibrato, portamento. Each effect
// reads its offset at the current position and then advances, so the first later tick uses
// position 0 after a retrigger.
void mod_tick_effects(PlayerState& player, uint32_t channel, const Song&) {
  ChannelState& ch = player.channels[channel];
  if (ch.tremolo_active) {
    ch.tremolo_offset = static_cast<float>(tremolo(ch, 64));
    ch.tremolo_position += ch.tremolo_speed;
  }
  if (ch.arpeggio_x != 0 || ch.arpeggio_y != 0) {
    // Tick mod 3 picks the base note (0), the first semitone offset (1) or the second (2).
    const uint32_t phase = player.tick % 3;
    const uint32_t o = phase == 0 ? 0 : phase == 1 ? ch.arpeggio_x : ch.arpeggio_y;
    if (o == 0) {
      ch.arpeggio_override = 0;
    } else {
      const auto& row = kFinetunePeriods[ch.mod_finetune & 15];
      // Finds the entry in the channel's finetune row at or below the current period, then steps o
      // entries back. Both indices are floored at 0.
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
  // A zero porta_target means a free slide in porta_speed's direction (negative for 1xx).
  // Otherwise the period moves by the speed toward the target and never passes it: period 400,
  // target 428, speed 8 gives 408, 416, 424, 428.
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

namespace {

// One effect's action on one tick: the channel, the row's cell (empty off the row tick) and the decoded
// parameters.
struct EffectCall {
  PlayerState& player;
  uint32_t channel;
  // The same channel as player.channels[channel], held by reference so actions can write it.
  ChannelState& ch;
  const Song& song;
  const Cell& cell;
  // On later ticks and repeats these come from the channel's stored effect, effect_param and
  // effect_param2.
  uint8_t code, p1, p2;
  // True for S3M songs; actions that the two formats share branch on it.
  bool s3m;
};
using EffectAction = void (*)(EffectCall&);

// What the row's first tick holds at its position without stepping: the vibrato's pitch or the tremolo's
// level.
enum class Held : uint8_t { Nothing, Vibrato, Tremolo };

// The first tick of each repeat of a row that a pattern delay repeats: the row's first-tick action again,
// with what it holds (the cells are not read again), or the action of any later tick.
enum class Repeat : uint8_t { Later, First };

// What one effect does on each kind of tick of its row, in XM and S3M.
struct EffectTicks {
  uint8_t code;
  EffectAction first;  // the row's first tick; null: nothing
  EffectAction later;  // every later tick; null: nothing
  // What row_vibrato_tremolo holds on a first tick or a repeat.
  Held held;
  Repeat xm_repeat;   // FastTracker 2: every repeat's first tick is a later tick
  Repeat s3m_repeat;  // Scream Tracker: slides, portamentos, vibratos and tremolo act as on a first tick
};

// -- First-tick actions --

// Position jump, filter, pattern loop and pattern delay: as in MOD.
void first_shared(EffectCall& c) { shared_first_tick(c.player, c.channel, {c.code, c.p1, c.p2}); }

// Depth is stored premultiplied, so p2 = 3 gives 12 in XM (24 in S3M with st2_vibrato). At sine's
// peak, 255 × 12 / 128 gives an offset of 23.
void first_vibrato(EffectCall& c) {
  c.ch.vibrato_speed = c.p1;
  c.ch.vibrato_depth = uint32_t{c.p2} * (c.s3m ? vibrato_depth_scale(c.song) : 4);
}

// Speed and depth come from the memories, not from this effect's parameters. S3M packs speed into
// the high nibble: memory 0x46 gives speed 4 and depth 6 × the scale. p1 is only the slide.
void first_vibrato_volume_slide(EffectCall& c) {
  ChannelState& ch = c.ch;
  if (c.s3m) {
    ch.vibrato_speed = ch.memory_s3m_vibrato >> 4;
    ch.vibrato_depth = uint32_t{ch.memory_s3m_vibrato & 15u} * vibrato_depth_scale(c.song);
    s3m_first_tick_slide(c.song, ch, signed_param(c.p1));
  } else {
    ch.vibrato_speed = ch.memory_vibrato_speed;
    ch.vibrato_depth = uint32_t{ch.memory_vibrato_depth} * 4;
  }
}

void first_tremolo(EffectCall& c) {
  c.ch.tremolo_speed = c.p1;
  // S3M keeps the raw depth; XM doubles it, because tremolo divides by 128.
  c.ch.tremolo_depth = c.s3m ? c.p2 : uint32_t{c.p2} * 2;
}

void first_set_panning(EffectCall& c) { c.ch.panning = c.p1; }

// Offset p1 × 256: 0x10 gives frame 4096. Within the playable frames the note plays from there. A
// looped S3M sample plays from loop_start. Otherwise the voice stops, and the old sound is still
// handed to a fade tail.
void first_sample_offset(EffectCall& c) {
  ChannelState& ch = c.ch;
  const Sample* s = pcm_voice_sample(c.song, ch);
  if (!s) return;
  capture_fade_tail(ch);
  const uint32_t offset = uint32_t{c.p1} * 256;
  if (offset < s->playable_frames()) {
    ch.position = int64_t{offset} << 32;
    ch.direction = 1;
  } else if (c.s3m && s->loop_kind != 0) {
    // Past the end of a looped S3M sample the note plays its loop, as Scream Tracker does.
    ch.position = int64_t{s->loop_start} << 32;
    ch.direction = 1;
  } else {
    ch.active = false;
  }
}

// An XM volume slide does nothing on the first tick; an S3M one follows s3m_first_tick_slide.
void first_volume_slide(EffectCall& c) {
  if (c.s3m) s3m_first_tick_slide(c.song, c.ch, signed_param(c.p1));
}

void first_set_volume(EffectCall& c) {
  // In S3M nothing happens here.
  if (!c.s3m) c.ch.volume = std::min<uint8_t>(c.p1, 64);
}

// Unlike MOD, the break row is passed through without a range check.
void first_pattern_break(EffectCall& c) { c.player.pending_break_row = c.p1; }

void first_speed_tempo(EffectCall& c) {
  // S3M does nothing here; the table has separate kSetSpeed and kSetTempo rows.
  if (!c.s3m) speed_tempo(c.player, c.p1);
}

// E1x, E2x and the extra-fine X1x, X2x.
template <bool up, int scale>
void first_fine_porta(EffectCall& c) {
  // Scale 4 for E1x/E2x and 1 for the extra-fine forms: E12 from period 1000 gives 992, while X12
  // gives 998. base_period follows, so a later vibrato centres on the new pitch.
  const int64_t amount = int64_t{c.p1} * scale;
  set_period_xm_s3m(c.ch, c.song, int64_t{c.ch.period} + (up ? -amount : amount));
  c.ch.base_period = c.ch.period;
}

void first_glissando(EffectCall& c) { c.ch.glissando = c.p1 != 0; }

template <bool vibrato>
void first_waveform(EffectCall& c) {
  // S3M always sets retrigger; XM does so when bit 2 is clear.
  const bool retrigger = c.s3m || (c.p1 & 4) == 0;
  const uint8_t waveform = (c.s3m ? kS3mWaveforms : kModWaveforms)[c.p1 & 3];
  (vibrato ? c.ch.vibrato_retrigger : c.ch.tremolo_retrigger) = retrigger;
  (vibrato ? c.ch.vibrato_waveform : c.ch.tremolo_waveform) = waveform;
}

// Values above 15 give 255.
void first_coarse_panning(EffectCall& c) { c.ch.panning = c.p1 > 15 ? 255 : static_cast<uint8_t>(c.p1 * 17); }

template <int sign>
void first_fine_volume(EffectCall& c) {
  c.ch.volume = slide_volume(c.ch.volume, sign * int{c.p1});
}

void first_note_cut(EffectCall& c) {
  // An XM EC0 silences at once; other tick values act in later_note_cut. S3M does nothing here.
  if (!c.s3m && c.p1 == 0) c.ch.volume = 0.0f;
}

void first_set_finetune(EffectCall& c) {
  if (c.s3m) return;
  ChannelState& ch = c.ch;
  // The nibble is centred on 8: p1 = 0 gives -128, 8 gives 0, and 15 gives 112. The period is
  // recomputed only when the cell holds a real note (not 0 or key-off 254).
  ch.finetune = static_cast<int8_t>(static_cast<uint8_t>(c.p1 * 16 - 128));
  if (c.cell.note != 0 && c.cell.note != 254) {
    ch.base_period = ch.period = xm_period(c.song.frequency_mode, ch.note_index, ch.finetune);
  }
}

// Any value above 64 is stored as 64.
void first_set_global_volume(EffectCall& c) { c.player.global_volume = std::min<uint8_t>(c.p1, 64); }

void first_key_off(EffectCall& c) {
  // XM K00 keys off on the row tick; other ticks act in later_key_off.
  if (!c.s3m && c.p1 == 0) key_off_note(c.ch, c.song);
}

void first_set_envelope_position(EffectCall& c) {
  ChannelState& ch = c.ch;
  // XM only, with a 1-based instrument that exists. The volume envelope always jumps; the panning
  // envelope jumps only when its loop_enabled flag is set.
  if (c.s3m || ch.instrument == 0 || ch.instrument > c.song.instruments.size()) return;
  const Instrument& inst = c.song.instruments[ch.instrument - 1u];
  ch.volume_envelope_tick = c.p1;
  ch.volume_envelope_value = envelope_value_at(inst.volume_envelope, c.p1);
  if (inst.panning_envelope.loop_enabled) {
    ch.panning_envelope_tick = c.p1;
    ch.panning_envelope_value = envelope_value_at(inst.panning_envelope, c.p1);
  }
}

void first_set_speed(EffectCall& c) {
  // A speed of 0 is ignored.
  if (c.p1 != 0) c.player.speed = c.p1;
}

void first_set_tempo(EffectCall& c) {
  c.player.samples_per_tick = samples_per_tick_for_tempo(c.player.output_rate, c.p1);
}

// Same as first_vibrato but without the ×4, so a fine vibrato's depth is a quarter of a normal
// one's (a half with st2_vibrato, against ×8).
void first_fine_vibrato(EffectCall& c) {
  c.ch.vibrato_speed = c.p1;
  c.ch.vibrato_depth = uint32_t{c.p2} * (c.song.st2_vibrato ? 2 : 1);
}

void first_multi_retrigger(EffectCall& c) {
  // S3M Qxy counts the row's first tick as well; XM does nothing here.
  if (c.s3m) s3m_retrigger_tick(c.song, c.ch);
}

// -- Later-tick actions --

void later_arpeggio(EffectCall& c) {
  ChannelState& ch = c.ch;
  // The semitone offset is added to note_index and floored at 0, then capped at 119 (S3M) or 118
  // (XM) before the period is looked up. The period is set directly, not through the clamp, and
  // base_period is left alone.
  const uint32_t phase = c.player.tick % 3;
  const int64_t o = phase == 0 ? 0 : phase == 1 ? c.p1 : c.p2;
  const uint32_t n = static_cast<uint32_t>(std::max<int64_t>(int64_t{ch.note_index} + o, 0));
  if (c.s3m) ch.period = static_cast<int32_t>(s3m_period(std::min<uint32_t>(n, 119), ch.c2spd));
  else ch.period = xm_period(c.song.frequency_mode, std::min<uint32_t>(n, 118), ch.finetune);
}

template <int sign>
void later_porta(EffectCall& c) {
  // Four period units per parameter step: up (sign -1) from 1000 with p1 = 3 gives 988.
  // base_period follows so that the next vibrato and portamento start there.
  set_period_xm_s3m(c.ch, c.song, int64_t{c.ch.period} + sign * 4 * int64_t{c.p1});
  c.ch.base_period = c.ch.period;
}

void later_tone_porta(EffectCall& c) { tone_porta_step(c.song, c.ch, c.p1); }

void later_vibrato(EffectCall& c) { vibrato_step(c.ch, c.song); }

void later_volume_slide(EffectCall& c) { c.ch.volume = slide_volume(c.ch.volume, signed_param(c.p1)); }

void later_tone_porta_volume_slide(EffectCall& c) {
  // The portamento speed comes from memory_tone_porta, which volume-column command 11 also writes.
  tone_porta_step(c.song, c.ch, c.ch.memory_tone_porta);
  later_volume_slide(c);
}

void later_vibrato_volume_slide(EffectCall& c) {
  vibrato_step(c.ch, c.song);
  later_volume_slide(c);
}

void later_tremolo(EffectCall& c) {
  tremolo_xm_s3m(c.ch);
  c.ch.tremolo_position += c.ch.tremolo_speed;
}

void later_retrigger(EffectCall& c) {
  // E9x counts through retrigger_due with p1 as the interval and restarts without changing volume.
  if (retrigger_due(c.ch, c.p1)) restart_voice(c.song, c.ch);
}

void later_note_cut(EffectCall& c) {
  // Cuts only on the tick equal to p1; a p1 beyond the row's ticks never cuts.
  if (c.player.tick == c.p1) c.ch.volume = 0.0f;
}

void later_global_volume_slide(EffectCall& c) {
  // Works in 64 bits and keeps the result within 0..64.
  c.player.global_volume =
      static_cast<uint32_t>(std::clamp<int64_t>(int64_t{c.player.global_volume} + signed_param(c.p1), 0, 64));
}

void later_key_off(EffectCall& c) {
  if (c.player.tick == c.p1) key_off_note(c.ch, c.song);
}

void later_panning_slide(EffectCall& c) {
  // The slide stops at 0 and 255.
  c.ch.panning = static_cast<uint8_t>(std::clamp(int{c.ch.panning} + signed_param(c.p1), 0, 255));
}

void later_multi_retrigger(EffectCall& c) {
  // S3M counts with s3m_retrigger_tick; XM Rxy uses p2 as the interval and p1's low nibble for the
  // volume change.
  if (c.s3m) s3m_retrigger_tick(c.song, c.ch);
  else if (retrigger_due(c.ch, c.p2)) multi_retrigger(c.song, c.ch);
}

// With p1 = 2 and p2 = 1, counters 0, 1 and 2 play, counters 3 and 4 are muted, and the counter
// returns to 0. Each cycle is p1 + 1 ticks on and p2 + 1 ticks off.
void later_tremor(EffectCall& c) {
  ChannelState& ch = c.ch;
  ch.tremor_muted = ch.tremor_counter > c.p1;
  ch.tremor_counter += 1;
  if (ch.tremor_counter >= uint32_t{c.p1} + c.p2 + 2) ch.tremor_counter = 0;
}

using enum Held;
using enum Repeat;

// Every effect code, in code order. Most effects act on a repeat as on any later tick; in S3M the slides
// (the fine ones slide again, the normal ones only where they slide on a first tick), the portamentos
// (which do not move), the vibratos (held at their position, as beside a slide) and the tremolo (held
// likewise) act as on the row's first tick.
constexpr EffectTicks kEffectTicks[] = {
    {kNoEffect, nullptr, nullptr, Nothing, Later, Later},
    {kArpeggio, nullptr, later_arpeggio, Nothing, Later, Later},
    {kPortaUp, nullptr, later_porta<-1>, Nothing, Later, First},
    {kPortaDown, nullptr, later_porta<1>, Nothing, Later, First},
    {kTonePorta, nullptr, later_tone_porta, Nothing, Later, First},
    {kVibrato, first_vibrato, later_vibrato, Vibrato, Later, First},
    {kTonePortaVolumeSlide, first_volume_slide, later_tone_porta_volume_slide, Nothing, Later, First},
    {kVibratoVolumeSlide, first_vibrato_volume_slide, later_vibrato_volume_slide, Vibrato, Later, First},
    {kTremolo, first_tremolo, later_tremolo, Tremolo, Later, First},
    {kSetPanning, first_set_panning, nullptr, Nothing, Later, Later},
    {kSampleOffset, first_sample_offset, nullptr, Nothing, Later, Later},
    {kVolumeSlide, first_volume_slide, later_volume_slide, Nothing, Later, First},
    {kPositionJump, first_shared, nullptr, Nothing, Later, Later},
    {kSetVolume, first_set_volume, nullptr, Nothing, Later, Later},
    {kPatternBreak, first_pattern_break, nullptr, Nothing, Later, Later},
    {kSpeedTempo, first_speed_tempo, nullptr, Nothing, Later, Later},
    {kSetFilter, first_shared, nullptr, Nothing, Later, Later},
    {kFinePortaUp, first_fine_porta<true, 4>, nullptr, Nothing, Later, First},
    {kFinePortaDown, first_fine_porta<false, 4>, nullptr, Nothing, Later, First},
    {kGlissando, first_glissando, nullptr, Nothing, Later, Later},
    {kPatternLoop, first_shared, nullptr, Nothing, Later, Later},
    {kTremoloWaveform, first_waveform<false>, nullptr, Nothing, Later, Later},
    {kCoarsePanning, first_coarse_panning, nullptr, Nothing, Later, Later},
    {kRetrigger, nullptr, later_retrigger, Nothing, Later, Later},
    {kFineVolumeUp, first_fine_volume<1>, nullptr, Nothing, Later, First},
    {kFineVolumeDown, first_fine_volume<-1>, nullptr, Nothing, Later, First},
    {kNoteCut, first_note_cut, later_note_cut, Nothing, Later, Later},
    {kNoteDelay, nullptr, nullptr, Nothing, Later, Later},  // the row step and the later ticks trigger it
    {kPatternDelay, first_shared, nullptr, Nothing, Later, Later},
    {kInvertLoop, nullptr, nullptr, Nothing, Later, Later},
    {kVibratoWaveform, first_waveform<true>, nullptr, Nothing, Later, Later},
    {kSetFinetune, first_set_finetune, nullptr, Nothing, Later, Later},
    {kSetGlobalVolume, first_set_global_volume, nullptr, Nothing, Later, Later},
    {kGlobalVolumeSlide, nullptr, later_global_volume_slide, Nothing, Later, Later},
    {kKeyOff, first_key_off, later_key_off, Nothing, Later, Later},
    {kSetEnvelopePosition, first_set_envelope_position, nullptr, Nothing, Later, Later},
    {kPanningSlide, nullptr, later_panning_slide, Nothing, Later, Later},
    {kMultiRetrigger, first_multi_retrigger, later_multi_retrigger, Nothing, Later, Later},
    {kTremor, nullptr, later_tremor, Nothing, Later, Later},
    {kExtraFinePortaUp, first_fine_porta<true, 1>, nullptr, Nothing, Later, First},
    {kExtraFinePortaDown, first_fine_porta<false, 1>, nullptr, Nothing, Later, First},
    {kSetSpeed, first_set_speed, nullptr, Nothing, Later, Later},
    {kSetTempo, first_set_tempo, nullptr, Nothing, Later, Later},
    {kFineVibrato, first_fine_vibrato, later_vibrato, Vibrato, Later, First},
};

// Requires the row at index i to hold code i and the table to end at kFineVibrato, so effect_ticks
// can index by code.
constexpr bool in_code_order() {
  for (size_t i = 0; i < std::size(kEffectTicks); ++i)
    if (kEffectTicks[i].code != i) return false;
  return std::size(kEffectTicks) == kFineVibrato + 1u;
}
static_assert(in_code_order(), "one row per effect code, in code order");

// Codes beyond the table get a row with no actions, so unknown effects do nothing.
const EffectTicks& effect_ticks(uint8_t code) {
  static constexpr EffectTicks kNone{kNoEffect, nullptr, nullptr, Nothing, Later, Later};
  return code < std::size(kEffectTicks) ? kEffectTicks[code] : kNone;
}

// A null action does nothing. Each call builds its own EffectCall, with the S3M flag taken from
// the song's format.
void run(EffectAction action, PlayerState& player, uint32_t channel, const Song& song, const Cell& cell,
         const DecodedEffect& fx) {
  if (!action) return;
  EffectCall call{player, channel, player.channels[channel], song, cell, fx.code, fx.p1, fx.p2,
                  song.format == FormatKind::S3m};
  action(call);
}

}  // namespace

// The row tick's first-tick action, with the row's real cell.
void apply_row_effect(PlayerState& player, uint32_t channel, const Song& song, const Cell& cell,
                      const DecodedEffect& fx) {
  run(effect_ticks(fx.code).first, player, channel, song, cell, fx);
}

void xm_s3m_tick_effects(PlayerState& player, uint32_t channel, const Song& song) {
  const ChannelState& ch = player.channels[channel];
  // Later ticks see an empty cell, so actions that test cell.note act only on the row tick.
  run(effect_ticks(ch.effect).later, player, channel, song, Cell{}, {ch.effect, ch.effect_param, ch.effect_param2});
}

// A repeat with Later runs the later-tick action. With First it runs the first-tick action again
// on an empty cell, then holds the vibrato or tremolo. For example, an S3M D05 on a repeat slides
// only in songs with fast slides, while XM slides as on any later tick.
void xm_s3m_repeat_effects(PlayerState& player, uint32_t channel, const Song& song) {
  ChannelState& ch = player.channels[channel];
  const EffectTicks& ticks = effect_ticks(ch.effect);
  if ((song.format == FormatKind::S3m ? ticks.s3m_repeat : ticks.xm_repeat) == Later) {
    xm_s3m_tick_effects(player, channel, song);
    return;
  }
  apply_row_effect(player, channel, song, Cell{}, {ch.effect, ch.effect_param, ch.effect_param2});
  row_vibrato_tremolo(song, ch);
}

void row_vibrato_tremolo(const Song& song, ChannelState& ch) {
  const Held held = effect_ticks(ch.effect).held;
  // Volume-column vibrato (command 7) also holds the pitch, whatever the effect column holds.
  if (held == Vibrato || ch.volume_command == 7) hold_vibrato(ch, song);
  if (held == Tremolo) tremolo_xm_s3m(ch);
}

namespace {

// Volume-column vibrato: the column's speed and depth, through the memories the effects share.
void volume_column_vibrato_setting(ChannelState& ch) {
  // A zero parameter reuses memory_vibrato_depth; a nonzero one replaces it. The speed always
  // comes from memory_vibrato_speed, which command 6 sets.
  uint8_t y = ch.volume_command_param;
  if (y != 0) ch.memory_vibrato_depth = y;
  else y = ch.memory_vibrato_depth;
  ch.vibrato_depth = uint32_t{y} * 4;
  ch.vibrato_speed = ch.memory_vibrato_speed;
}

}  // namespace

// Row-tick volume-column commands: 1 sets the volume, 4 and 5 slide it down and up once, 6 and 7
// set the vibrato, 8 sets the raw panning, and 11 stores a nonzero tone-porta speed. Other
// commands wait for later ticks.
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

// Later-tick volume-column commands: 2 and 3 slide the volume by y each tick, 7 steps the vibrato,
// and 9 and 10 slide the panning, stopping at 0 and 255.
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

// Moves base_period toward target_period by speed × 4 without passing it: base 1000, target 960,
// speed 3 gives 988, 976, 964, 960. With glissando, the heard period snaps to a note while
// base_period keeps sliding smoothly.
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
      // Keeps the note before `lo` when its period is strictly closer to b; on a tie the later
      // note stays.
      if (note > 0 && std::llabs(int64_t{s3m_period(note - 1, ch.c2spd)} - b) < std::llabs(int64_t{s3m_period(note, ch.c2spd)} - b)) {
        note -= 1;
      }
      heard = s3m_period(note, ch.c2spd);
    } else {
      // XM glissando goes through period_to_note, capped at note 118, and back.
      const uint32_t note = std::min<uint32_t>(period_to_note(song.frequency_mode, ch.base_period, ch.finetune), 118);
      heard = xm_period(song.frequency_mode, note, ch.finetune);
    }
  }
  set_period_xm_s3m(ch, song, heard);
}

}  // namespace trevmor
