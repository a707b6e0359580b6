// The end of every tick: each channel's state becomes what the mixer reads until the next tick (step,
// volume, pan gains and, for MOD, the period Paula plays), with XM envelopes, fadeout and auto-vibrato.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "trevmor/effects.h"
#include "trevmor/output_stage.h"
#include "trevmor/periods.h"

namespace trevmor {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Constant-power pan. The angle rises linearly to pi/4 at 128 and to pi/2 at 255, so 0 gives left
// 1 and right 0, 128 gives about 0.707 each, and 255 gives about 0 left and 1 right.
std::array<PanGains, 256> build_pan_law() {
  std::array<PanGains, 256> law{};
  for (int p = 0; p < 256; ++p) {
    const double a = p <= 128 ? p * kPi / 512.0 : kPi / 4.0 + (p - 128) * kPi / 508.0;
    law[p] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
  }
  return law;
}

// A quarter sine of a 256-step cycle scaled to 64: t[0] = 0, and t[64] = 64 at a quarter turn.
std::array<int32_t, 65> build_autovibrato_sine() {
  std::array<int32_t, 65> t{};
  for (int i = 0; i <= 64; ++i) t[i] = static_cast<int32_t>(std::lround(64.0 * std::sin(i * kPi / 128.0)));
  return t;
}

const std::array<int32_t, 65> kAutoVibratoSine = build_autovibrato_sine();

// Step in 32.32 frames per output frame; saturates at the top, NaN gives 0.
int64_t step_from_ratio(double frames_per_frame) {
  // 32.32 fixed point: a ratio of 0.5 (22,050 Hz played at 44,100) gives 2^31.
  const double v = frames_per_frame * 4294967296.0;
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// q is a position 0..255, and each shape spans about -64..64. Type 1 is a square, -64 for the
// first half. Type 2 reads q as a signed byte halved (0 at 0, 63 at 127, -64 at 128). Type 3 falls
// by one every two steps, wrapping from -64 to 63 at q = 130. The default sine mirrors the quarter
// table and is negative on the first half, so q = 64 gives -64.
int32_t autovibrato_waveform(uint8_t type, uint32_t q) {
  switch (type) {
    case 1: return q < 128 ? -64 : 64;
    case 2: return static_cast<int8_t>(static_cast<uint8_t>(q)) >> 1;
    case 3: return static_cast<int32_t>((64 - (q >> 1)) & 127) - 64;
    default: {
      const uint32_t i = q & 127;
      const int32_t v = kAutoVibratoSine[std::min(i, 128 - i)];
      return q < 128 ? -v : v;
    }
  }
}

// Moves the position on by the rate each call. The shape is scaled by an amplitude that sweeps up
// to depth x 256 in steps of depth x 256 / sweep, one step per call, until the count passes depth;
// the shape's ±64 then gives ±depth. For example, depth 8 and sweep 4 counting from 0 give
// amplitudes 512, 1,024, 1,536 and 2,048, then 2,048 from then on.
int32_t autovibrato_offset(ChannelState& ch, const Instrument& inst) {
  ch.autovibrato_position = (ch.autovibrato_position + inst.vibrato_rate) & 255;
  const uint32_t depth = uint32_t{inst.vibrato_depth} * 256;
  uint32_t amplitude = depth;
  if (inst.vibrato_sweep != 0) {
    const uint32_t s = depth / inst.vibrato_sweep;
    const uint64_t reached = uint64_t{s} * ch.autovibrato_sweep;
    if (reached > depth) {
      amplitude = depth;
    } else if (ch.key_off) {
      amplitude = s;
    } else {
      ch.autovibrato_sweep += 1;
      amplitude = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{s} * ch.autovibrato_sweep, depth));
    }
  }
  const int64_t w = autovibrato_waveform(inst.vibrato_type, ch.autovibrato_position);
  return static_cast<int32_t>(w * amplitude / 16384);
}

void xm_s3m_channel(const Song& song, const PlayerState& player, ChannelState& ch) {
  if (!ch.active) {
    ch.output_volume = 0.0f;
    return;
  }
  // Instrument numbers are 1-based. A 0, or a number past the list, gives no instrument, and the
  // envelopes then return their defaults (volume 64, pan 32).
  const Instrument* inst =
      ch.instrument >= 1 && ch.instrument <= song.instruments.size() ? &song.instruments[ch.instrument - 1u] : nullptr;
  const bool sustain = !ch.key_off;
  EnvelopeState vol{ch.volume_envelope_tick, ch.volume_envelope_value};
  EnvelopeState pan{ch.panning_envelope_tick, ch.panning_envelope_value};
  // Both envelopes step on copies that are written back, so each call moves each enabled envelope
  // one tick.
  const float ev = envelope_step(vol, inst ? &inst->volume_envelope : nullptr, sustain, 64.0f);
  const float ep = envelope_step(pan, inst ? &inst->panning_envelope : nullptr, sustain, 32.0f);
  ch.volume_envelope_tick = vol.tick;
  ch.volume_envelope_value = vol.value;
  ch.panning_envelope_tick = pan.tick;
  ch.panning_envelope_value = pan.value;

  if (inst && ch.key_off && inst->volume_envelope.enabled && inst->fadeout != 0) {
    // The file's fadeout counts against a level of 32,768, as FT2 plays it: twice as fast on our 65,536.
    const uint32_t fade = 2 * uint32_t{inst->fadeout};
    if (ch.fadeout <= fade) {
      ch.fadeout = 0;
      ch.active = false;
      ch.output_volume = 0.0f;
      return;
    }
    ch.fadeout -= fade;
  }
  const int32_t offset = inst && inst->vibrato_depth != 0 ? autovibrato_offset(ch, *inst) : 0;
  // Vibrato is added in 64 bits and clamped to int32 first, so a period near the limit cannot
  // overflow before clamp_period.
  int64_t p64 = int64_t{ch.period} + offset;
  p64 = std::clamp<int64_t>(p64, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  const int32_t p = clamp_period(song, p64);

  const float f = period_frequency(song.frequency_mode, p);
  ch.step = step_from_ratio(static_cast<double>(f) / player.output_rate);
  ch.amiga_period = amiga_equivalent_period(song.format, song.frequency_mode, ch, p);

  if (ch.tremor_muted) {
    ch.output_volume = 0.0f;
  } else {
    const float v = std::clamp(ch.volume + ch.tremolo_offset, 0.0f, 64.0f);
    // Each factor is a fraction of its full scale: volume 32 with a full envelope, no fade and
    // global volume 64 gives 0.5 x channel_scale.
    ch.output_volume = v / 64.0f * ev / 64.0f * static_cast<float>(ch.fadeout) / 65536.0f *
                       (static_cast<float>(player.global_volume) / 64.0f * player.channel_scale);
  }
  // The pan envelope (32 is centre) moves the pan by at most the distance to the nearer edge. At
  // pan 192 the room is 64, so envelope 0 gives 128 and envelope 64 gives 256, clamped to 255.
  const float room = 128.0f - std::fabs(static_cast<float>(ch.panning) - 128.0f);
  const float x = std::clamp(ch.panning + (ep - 32.0f) * room / 32.0f, 0.0f, 255.0f);
  const PanGains g = pan_law()[static_cast<size_t>(x)];
  ch.gain_left = g.left;
  ch.gain_right = g.right;
}

void mod_channel(const Song& song, const PlayerState& player, ChannelState& ch) {
  // The tick within the row; a speed of 0 counts as 1 so the modulo never divides by zero.
  const uint32_t t = player.tick % std::max<uint32_t>(player.speed, 1);
  uint64_t p = ch.amiga_period;
  if (ch.arpeggio_override) {
    p = ch.arpeggio_period;
  } else if (ch.glissando && ch.tone_porta_active && t != 0) {
    // The heard pitch moves in semitones while the period slides smoothly.
    const auto above = std::upper_bound(kStandardPeriods.begin(), kStandardPeriods.end(), ch.amiga_period);
    const uint32_t g = above == kStandardPeriods.begin() ? kStandardPeriods.front() : *(above - 1);
    p = finetune_period(g, ch.mod_finetune & 15, song.standard_periods);
  }
  ch.output_period = static_cast<uint32_t>(std::clamp<int64_t>(static_cast<int64_t>(p) + ch.vibrato_offset, 0, UINT32_MAX));
  // A period of 0 gives a step of 0 rather than dividing by zero.
  ch.step = ch.output_period == 0 ? 0 : step_from_ratio(player.clock_ratio / ch.output_period);
  ch.output_volume = std::clamp(ch.volume + ch.tremolo_offset, 0.0f, 64.0f) / 64.0f;
  const PanGains g = pan_law()[ch.panning];
  ch.gain_left = g.left;
  ch.gain_right = g.right;
}

}  // namespace

// Built once, on the first call; the initialisation of a function-local static is thread-safe.
const std::array<PanGains, 256>& pan_law() {
  static const std::array<PanGains, 256> law = build_pan_law();
  return law;
}

// Returns default_value for a missing or disabled envelope, and the last value for one without
// points. A tick at or past the loop end jumps back to the loop start before the value is read.
// The tick then holds while sustain is active and it sits on the sustain point; otherwise it moves
// on one, never past UINT32_MAX.
float envelope_step(EnvelopeState& state, const Envelope* envelope, bool sustain_active, float default_value) {
  if (!envelope || !envelope->enabled) return default_value;
  const auto& pts = envelope->points;
  if (pts.empty()) return state.value;
  if (envelope->loop_enabled && envelope->loop_start < pts.size() && envelope->loop_end < pts.size() &&
      state.tick >= pts[envelope->loop_end].tick) {
    state.tick = pts[envelope->loop_start].tick;
  }
  const uint32_t b = state.tick;
  const float value = envelope_value_at(*envelope, b);
  state.value = value;
  if (sustain_active && envelope->sustain_enabled && envelope->sustain_point < pts.size() &&
      b == pts[envelope->sustain_point].tick) {
    return value;
  }
  if (state.tick != UINT32_MAX) state.tick = b + 1;
  return value;
}

// MOD channels get a Paula period and step; every other format goes through the envelopes, fadeout
// and auto-vibrato.
void output_stage(const Song& song, PlayerState& player) {
  for (ChannelState& ch : player.channels) {
    if (song.format == FormatKind::Mod) mod_channel(song, player, ch);
    else xm_s3m_channel(song, player, ch);
  }
}

}  // namespace trevmor
