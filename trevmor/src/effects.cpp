#include "trevmor/effects.h"

#include <cstdio>
#include <cstdlib>

#include "trevmor/engine.h"

namespace trevmor {

uint8_t slide_param(uint8_t param) {
  const int v = param < 16 ? -(param & 0x0F) : (param >> 4);
  return static_cast<uint8_t>(static_cast<int8_t>(v));
}

DecodedEffect decode_mod_effect(uint8_t effect, uint8_t param) {
  const uint8_t x = param >> 4, y = param & 0x0F;
  switch (effect) {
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
    case 0xD: return {kPatternBreak, static_cast<uint8_t>(param - 6 * x), 0};
    case 0xE: {
      static constexpr uint8_t kExtended[16] = {
          kSetFilter, kFinePortaUp, kFinePortaDown, kGlissando, kVibratoWaveform, kSetFinetune,
          kPatternLoop, kTremoloWaveform, kCoarsePanning, kRetrigger, kFineVolumeUp, kFineVolumeDown,
          kNoteCut, kNoteDelay, kPatternDelay, kInvertLoop};
      const uint8_t p1 = (x == 0x3) ? (y ? 1 : 0) : y;
      return {kExtended[x], p1, 0};
    }
    case 0xF: return {kSpeedTempo, param, 0};
    default:
      std::fprintf(stderr, "effect numbers are 4-bit\n");
      std::abort();
  }
}

void set_mod_speed_tempo(PlayerState& player, uint8_t p1) {
  if (p1 < 32) {
    player.speed = p1;
  } else {
    player.samples_per_tick = samples_per_tick_for_tempo(player.output_rate, p1);
  }
}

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

namespace trevmor {

void mod_first_tick_action(PlayerState& player, uint32_t channel, const Song&, const Cell&, const DecodedEffect& fx,
                           const ModRowMemory&, uint32_t t) {
  ChannelState& ch = player.channels[channel];
  switch (fx.code) {
    case kPositionJump: player.pending_jump_order = fx.p1; break;
    case kPatternBreak: player.pending_break_row = fx.p1 < 64 ? fx.p1 : 0; break;
    case kSpeedTempo: set_mod_speed_tempo(player, fx.p1); break;
    case kSetFilter: player.led_filter = (fx.p1 & 1) == 0; break;
    case kPatternLoop: pattern_loop(player, channel, fx.p1); break;
    case kPatternDelay:
      if (player.pattern_delay == 0) player.pattern_delay = fx.p1;
      break;
    case kNoteCut:
      ch.cut_pending = 1;
      ch.cut_tick = fx.p1;
      if (fx.p1 == t) ch.volume = 0.0f;
      break;
    default: break;  // the sound-shaping effects act in the effect actions
  }
}

// The sound-shaping effect actions, the XM and S3M row step and the output stage join these hooks with the
// effect engine; the transport above does not depend on them.
void mod_tick_effects(PlayerState&, uint32_t, const Song&) {}
void process_row_cell_xm_s3m(const Cell&, PlayerState&, uint32_t, const Song&) {}
void apply_volume_column(ChannelState&, const Song&) {}
void volume_column_tick(ChannelState&, const Song&) {}
void tone_porta_step(const Song&, ChannelState&, uint32_t) {}
void xm_s3m_tick_effects(PlayerState&, uint32_t, const Song&) {}
void channel_output_stage(const Song&, PlayerState&) {}

}  // namespace trevmor
