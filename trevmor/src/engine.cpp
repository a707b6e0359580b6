/*
 * Drives playback tick by tick: render_frames runs process_tick whenever the current tick's
 * samples are used up, then mixes the song and OPL frames. process_tick picks a row tick, the
 * first tick of a pattern-delay repeat, or a later tick for the song's format, and then runs the
 * output stage and OPL pass. Row ticks hand each cell to process_row_cell (the MOD path is here,
 * XM and S3M in the effects code), record RowEvents, and move the position through
 * advance_position. That function resolves breaks, jumps, loops and wraps, and asks the row
 * visitor whether to end the song. Ending takes two steps: end_song sets song_end_pending, and
 * process_tick turns it into song_ended after the row's last tick.
 */
#include "trevmor/engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "trevmor/effects.h"
#include "trevmor/output_stage.h"
#include "trevmor/paula.h"
#include "trevmor/sampler.h"
#include "trevmor/periods.h"
#include "opl/chip.h"
#include "opl/opl_pass.h"

namespace trevmor {

namespace {

// The OPL2 chip's output, added last; while no operator is audible the chip is not run, so its time stands
// still.
void mix_opl_frames(PlayerState& player, OplChip& chip, float* out, uint32_t frames) {
  // Chip samples are scaled by the channel scale and the global volume capped at 64, over 32768.
  // For example, 4 channels at global volume 64 give 0.5/32768.
  const float scale = player.channel_scale * (static_cast<float>(std::min<uint32_t>(player.global_volume, 64)) / 64.0f) /
                      32768.0f;
  for (uint32_t f = 0; f < frames; ++f) {
    if (!opl_is_sounding(chip)) continue;
    const auto [left, right] = opl_next_frame(chip);
    out[2 * f] += static_cast<float>(left) * scale;
    out[2 * f + 1] += static_cast<float>(right) * scale;
  }
}

// Default MOD panning repeats per group of four channels: the first and fourth get 0, the middle
// two get 255.
constexpr uint8_t kModPans[4] = {0, 255, 255, 0};

// Forgets the voices of the OPL chip and makes it fresh and silent, in place: this runs on the audio thread.
void reset_opl(PlayerState& player) {
  // Without OPL state nothing happens. The keyed flags and rhythm are cleared even when no chip
  // exists; only the chip reset needs one.
  if (!player.opl) return;
  std::fill(player.opl->opl_keyed.begin(), player.opl->opl_keyed.end(), 0);
  player.opl->opl_rhythm = 0;
  if (player.opl->chip) opl_reset(*player.opl->chip, player.opl->rate);
}

// The end becomes final in process_tick after the row's last tick. The visitor reset is carried
// out on the next row tick.
void end_song(PlayerState& player, const Song& song, bool reset_global_volume) {
  player.song_end_pending = true;
  player.visitor.reset_pending = true;
  if (reset_global_volume) {
    player.global_volume = std::min<uint32_t>(song.global_volume, 64);
    player.memory_global_volume_slide = 0;
  }
}

void wrap_song(PlayerState& player, const Song& song) {
  // A restart position past the song's end falls back to order 0.
  player.order = song.restart_position < song.song_length ? song.restart_position : 0;
  end_song(player, song, true);
}

[[noreturn]] void channel_index_fault() {
  std::fprintf(stderr, "pattern channel index beyond the player's channels\n");
  std::abort();
}

// Precedence: a pending break or jump, then a loop jump, then the next row. A break alone goes to
// the next order at the break row, and a jump alone goes to row 0 of the target order. For
// example, a break to 16 at order 3 lands on order 4, row 16.
void advance_position(PlayerState& player, const Song& song) {
  if (player.pending_jump_order != -1 || player.pending_break_row != -1) {
    const uint32_t order = player.pending_jump_order != -1 ? static_cast<uint32_t>(player.pending_jump_order) : player.order + 1;
    const uint32_t row = player.pending_break_row != -1 ? static_cast<uint32_t>(player.pending_break_row) : 0;
    player.pending_jump_order = player.pending_break_row = -1;
    // A break or jump on the same row cancels any loop jump.
    player.loop_jump_pending = 0;
    player.order = order;
    player.row = row;
    if (order >= song.song_length) wrap_song(player, song);
  } else if (player.loop_jump_pending) {
    player.row = player.loop_jump_row;
    player.loop_jump_pending = 0;
  } else {
    player.row += 1;
    if (player.row >= song.rows_at(player.order)) {
      player.row = 0;
      // With pattern_repeat the same pattern restarts from row 0, and the song is marked as ending
      // without restoring the global volume.
      if (player.pattern_repeat) {
        end_song(player, song, false);
      } else {
        player.order += 1;
        if (player.order >= song.song_length) wrap_song(player, song);
      }
    }
  }
  // A break row beyond the target pattern's last row, or any row left out of range after a wrap,
  // becomes row 0.
  if (player.row >= song.rows_at(player.order)) player.row = 0;
  // No visitor check is made while an end is pending or reached, or for rows above 255. A true
  // result from visit_row ends the song and restores the global volume.
  if (!player.song_ended && !player.song_end_pending && player.row <= 255 &&
      visit_row(player.visitor, player.order, player.row, player.channels)) {
    end_song(player, song, true);
  }
}

void row_tick(const Song& song, PlayerState& player) {
  player.tick = 0;
  player.pattern_delay = 0;
  // Carries out the visitor reset requested by end_song at the new position, unless the song has
  // already ended.
  if (!player.song_ended && player.visitor.reset_pending) {
    reset_row_visitor(player.visitor, player.order, player.row, player.channels);
  }
  player.last_row_order = static_cast<uint8_t>(player.order);
  player.last_row_row = static_cast<uint8_t>(player.row);
  player.row_events.clear();

  // An order or pattern index out of range processes no cells, but the row is still counted and
  // the position still advances.
  if (player.order < song.orders.size() && song.orders[player.order] < song.patterns.size()) {
    const Pattern& pattern = song.patterns[song.orders[player.order]];
    const uint64_t channels = pattern.channels;
    // A pattern whose cells do not cover this row is skipped whole.
    if (channels > 0 && (uint64_t{player.row} + 1) * channels <= pattern.cells.size()) {
      if (channels > player.channels.size()) channel_index_fault();
      for (uint32_t i = 0; i < channels; ++i) {
        const Cell& cell = pattern.cells[player.row * channels + i];
        process_row_cell(cell, player, i, song);
        const ChannelState& ch = player.channels[i];
        RowEvent e;
        e.channel = i;
        e.amiga_period = ch.amiga_period;
        e.note_period = ch.note_period;
        e.volume = ch.volume;
        e.instrument = ch.instrument;
        e.effect = cell.effect;
        e.param = cell.param;
        // MOD cells mark a note by a nonzero period; the others by a nonzero note that is not 254
        // (key off).
        e.has_note = song.format == FormatKind::Mod ? cell.period != 0 : (cell.note != 0 && cell.note != 254);
        e.has_instrument = cell.instrument != 0;
        player.row_events.push_back(e);
      }
    }
  }
  player.rows_played += 1;
  advance_position(player, song);
}

// Runs every channel on tick t (t > 0) of a MOD row, or on t = 0 for a pattern-delay repeat.
void mod_later_tick(const Song& song, PlayerState& player, uint32_t t) {
  for (uint32_t i = 0; i < player.channels.size(); ++i) {
    ChannelState& ch = player.channels[i];
    if (ch.delay_pending) {
      if (t < ch.delay_tick) continue;
      if (t == ch.delay_tick) {
        // The cell and tick are copied before process_row_cell runs, because with t ≠ 0 it does
        // not re-arm the delay and clears delay_pending.
        const Cell cell = ch.delayed_cell;
        const uint32_t delay_tick = ch.delay_tick;
        process_row_cell(cell, player, i, song);
        // Re-arming keeps the delay in force. Ticks after delay_tick then fall through to the tick
        // effects, and each repeat of the row under a pattern delay waits again and replays the
        // cell at its delay tick.
        ch.delay_pending = 1;
        ch.delayed_cell = cell;
        ch.delay_tick = delay_tick;
        continue;
      }
    }
    // Channels that have never had an instrument get no tick effects.
    if (ch.instrument == 0) continue;
    if (ch.cut_pending && ch.cut_tick == t) ch.volume = 0.0f;
    if (retrigger_due(ch, ch.retrigger_interval)) restart_voice(song, ch);
    // The row's volume slide is applied once per later tick and held within 0–64.
    ch.volume = std::clamp(ch.volume + ch.volume_slide, 0.0f, 64.0f);
    mod_tick_effects(player, i, song);
  }
}

// A later tick of the row, or (`repeat`) the first tick of a repeat under a pattern delay.
void xm_s3m_later_tick(const Song& song, PlayerState& player, uint32_t t, bool repeat = false) {
  for (uint32_t i = 0; i < player.channels.size(); ++i) {
    ChannelState& ch = player.channels[i];
    if (ch.delay_pending) {
      if (t < ch.delay_tick) continue;
      // The delayed note gets only its trigger and volume column, and tick effects are skipped on
      // that tick; from the next tick on, t exceeds delay_tick and processing goes on as usual.
      if (t == ch.delay_tick) {
        const Cell& cell = ch.delayed_cell;
        if (song.format == FormatKind::S3m) trigger_note_s3m(cell.note, cell.instrument, ch, song);
        else trigger_note_xm(cell.note, cell.instrument, ch, song);
        apply_volume_column(ch, song);
        continue;
      }
    }
    volume_column_tick(ch, song);
    // Volume-column tone portamento (command 11) steps with the tone-portamento memory, except
    // when the effect column itself holds a tone portamento.
    if (ch.volume_command == 11 && ch.effect != kTonePorta && ch.effect != kTonePortaVolumeSlide) {
      tone_porta_step(song, ch, ch.memory_tone_porta);
    }
    if (repeat) xm_s3m_repeat_effects(player, i, song);
    else xm_s3m_tick_effects(player, i, song);
  }
}

// The first tick of each repeat of a row that a pattern delay repeats. The row's cells are not read
// again; what the row's effects do on it is each format's own.
void repeat_row_tick(const Song& song, PlayerState& player) {
  switch (song.format) {
    case FormatKind::Mod:
      // ProTracker: the fine slides act again, then the tick runs as any later tick.
      for (ChannelState& ch : player.channels) {
        // Only channels with an instrument get the repeated fine slide; the call with t = 0 then
        // leaves channels with a pending delay waiting.
        if (ch.instrument != 0) mod_fine_slide(ch, ch.effect, ch.effect_param);
      }
      mod_later_tick(song, player, 0);
      break;
    case FormatKind::S3m:
    case FormatKind::Xm:
      // Each effect as the effect table says for a repeat; a delayed note is still to come.
      xm_s3m_later_tick(song, player, 0, true);
      break;
  }
}

// Rebinds the channel's voice to what the (possibly replaced) song holds.
void clamp_voice_to_song(ChannelState& ch, const Song& song) {
  const Sample* s = channel_sample(song, ch);
  const uint32_t playable = s ? s->playable_frames() : 0;
  // The end shrinks to the playable frames of the channel's sample in the current song, or to 0
  // when there is none.
  ch.sample_end = std::min(ch.sample_end, playable);
  if (ch.sample_end == 0) {
    ch.position = 0;
  } else {
    // Position is 32.32 fixed point with the frame in the upper half. A position past the end
    // wraps by modulo: end 1000 and frame 1200 give frame 200.
    const int64_t end = int64_t{ch.sample_end} << 32;
    if (ch.position >= end) ch.position %= end;
  }
}

// An envelope without points starts at 64.
float first_point_value(const Envelope& e) { return e.points.empty() ? 64.0f : e.points.front().value; }

// Instrument numbers start at 1; 0 or a number past the list gives null.
const Instrument* instrument_at(const Song& song, uint8_t number) {
  return number >= 1 && number <= song.instruments.size() ? &song.instruments[number - 1u] : nullptr;
}

void reset_envelopes(ChannelState& ch, const Instrument* inst) {
  ch.volume_envelope_tick = ch.panning_envelope_tick = 0;
  ch.volume_envelope_value = inst ? first_point_value(inst->volume_envelope) : 64.0f;
  ch.panning_envelope_value = inst ? first_point_value(inst->panning_envelope) : 64.0f;
}

// Only the positions whose retrigger flag is set go back to 0.
void reset_modulation_positions(ChannelState& ch) {
  if (ch.vibrato_retrigger) ch.vibrato_position = 0;
  if (ch.tremolo_retrigger) ch.tremolo_position = 0;
}

}  // namespace

// Note 254: with an enabled volume envelope the envelope ends the note, otherwise it stops at once.
void key_off_note(ChannelState& ch, const Song& song) {
  ch.key_off = true;
  const Instrument* inst = instrument_at(song, ch.instrument);
  // With an enabled volume envelope only the key_off flag is set, and the envelope handles the
  // release.
  if (inst && inst->volume_envelope.enabled) return;
  // The voice's state goes to the fade tail before the channel is silenced.
  capture_fade_tail(ch);
  ch.volume = 0.0f;
  ch.active = false;
}

// Ticks per second are tempo·0.4: at 48000 Hz and tempo 125 this gives 48000/50 = 960 samples per
// tick.
uint32_t samples_per_tick_for_tempo(uint32_t output_rate, uint32_t tempo) {
  return float_to_u32(static_cast<float>(output_rate) / (static_cast<float>(tempo) * 0.4f));
}

PlayerState new_player_state(const Song& song, uint32_t output_rate) {
  PlayerState p;
  p.channels.assign(song.channel_count, ChannelState{});
  for (uint32_t i = 0; i < song.channel_count; ++i) {
    // Non-MOD channels start centred at 128; the song's default_pans override any channel they
    // cover.
    uint8_t pan = song.format == FormatKind::Mod ? kModPans[i % 4] : 128;
    if (i < song.default_pans.size()) pan = song.default_pans[i];
    p.channels[i].panning = pan;
  }
  p.output_rate = output_rate;
  // Speed is at least 1. Starting tick at speed makes the first process_tick a row tick, since
  // tick ≥ speed·(0+1).
  p.speed = p.tick = std::max<uint32_t>(song.initial_speed, 1);
  // 50 ticks per second unless the song gives an initial tempo.
  p.samples_per_tick = output_rate / 50;
  if (song.initial_tempo != 0) p.samples_per_tick = samples_per_tick_for_tempo(output_rate, song.initial_tempo);
  // A full tick counter makes the first render_frames call process a tick at once.
  p.samples_in_tick = p.samples_per_tick;
  p.global_volume = std::min<uint32_t>(song.global_volume, 64);
  p.clock_ratio = static_cast<double>(kPaulaClock) / output_rate;
  // Ramps last 0.5 ms: at 48000 Hz that is 24 frames, a step of 1/24.
  p.ramp_step = 1.0f / (static_cast<float>(output_rate) * 0.0005f);
  // Mix headroom is 1/√channels: 4 channels give 0.5, and 0 channels are treated as 1.
  p.channel_scale = 1.0f / std::sqrt(static_cast<float>(std::max<uint32_t>(song.channel_count, 1)));
  p.row_events.reserve(song.channel_count);

  // OPL state is built only when some sample has kind 1, some channel type's kind is not 6, and
  // the OPL core is available.
  const bool opl_samples = std::any_of(song.samples.begin(), song.samples.end(), [](const Sample& s) { return s.kind == 1; });
  const bool opl_channels =
      std::any_of(song.channel_types.begin(), song.channel_types.end(), [](const ChannelType& t) { return t.kind != 6; });
  // The song's loader has loaded the core's library already, so this only looks it up.
  if (opl_samples && opl_channels && opl_core_available()) {
    p.opl = OplState{std::vector<uint8_t>(song.channel_count, 0), output_rate, 0,
                     std::unique_ptr<OplChip, OplChipFree>(new OplChip(opl_new(output_rate)))};
  }

  // Paula channels exist only for MOD songs with mix_mode 2 or below, and blep_table runs before
  // they are made.
  if (song.format == FormatKind::Mod && song.mix_mode <= 2) {
    blep_table();
    p.paula_channels.assign(song.channel_count, new_paula_channel(output_rate, song.mix_mode));
  }

  // The song's own visitor capacity is used when nonzero; otherwise row_visitor_capacity computes
  // one.
  p.visitor = new_row_visitor(song.visitor_capacity ? song.visitor_capacity : row_visitor_capacity(song));
  p.visitor.visited[0] |= 1;  // order 0, row 0
  return p;
}

void restart_playback(PlayerState& player, const Song& song) {
  // With the order still inside the song, playback continues where it was and only the visitor is
  // reset. Otherwise it moves to the restart position (or 0) and the song counts as ended.
  if (player.order < song.song_length) {
    reset_row_visitor(player.visitor, player.order, player.row, player.channels);
  } else {
    player.order = song.restart_position < song.song_length ? song.restart_position : 0;
    player.row = 0;
    reset_row_visitor(player.visitor, player.order, 0, player.channels);
    player.song_ended = true;
    player.song_end_pending = false;
    player.visitor.reset_pending = true;
  }
  reset_opl(player);
  // Pending delays and fade tails are dropped, and each voice is rebound to the song's current
  // samples.
  for (ChannelState& ch : player.channels) {
    ch.delay_pending = 0;
    ch.tail = FadeTail{};
    clamp_voice_to_song(ch, song);
  }
}

void jump_to_position(PlayerState& player, const Song& song, uint8_t order, uint8_t row) {
  // An empty song leaves the player unchanged.
  if (song.song_length == 0) return;
  player.order = std::min<uint32_t>(order, song.song_length - 1);
  // The row is clamped to the target pattern's last row, to 63 when the order or pattern index is
  // invalid, and to 0 for a pattern with no rows.
  uint32_t last_row = 63;
  if (player.order < song.orders.size() && song.orders[player.order] < song.patterns.size()) {
    const uint32_t rows = song.patterns[song.orders[player.order]].rows();
    last_row = rows ? rows - 1 : 0;
  }
  player.row = std::min<uint32_t>(row, last_row);
  // Setting tick to speed with pattern_delay 0 makes the next process_tick a row tick, so the
  // target row plays from its first tick.
  player.tick = std::max<uint32_t>(player.speed, 1);
  player.samples_in_tick = player.samples_per_tick;
  player.pattern_delay = 0;
  player.pending_break_row = player.pending_jump_order = -1;
  player.loop_jump_pending = 0;
  reset_opl(player);
  // All voices stop at once and loop state is cleared; no fade tail is kept.
  for (ChannelState& ch : player.channels) {
    ch.sample_end = 0;
    ch.position = 0;
    ch.volume_slide = 0.0f;
    ch.delay_pending = 0;
    ch.tone_porta_active = false;
    ch.loop_row = ch.loop_count = 0;
    ch.active = false;
    ch.tail = FadeTail{};
  }
  reset_row_visitor(player.visitor, player.order, player.row, player.channels);
  player.song_ended = false;
  player.song_end_pending = false;
}

// Renders at most to the end of the current tick and returns the number of frames written, so
// callers loop. With 960 samples per tick, 900 already used and 256 requested, it writes 60.
uint32_t render_frames(const Song& song, PlayerState& player, float* out, uint32_t frames) {
  if (player.samples_in_tick >= player.samples_per_tick) process_tick(song, player);
  const uint32_t n = player.samples_per_tick > player.samples_in_tick
                         ? std::min(player.samples_per_tick - player.samples_in_tick, frames)
                         : 1;
  // Output is interleaved stereo; it is zeroed first because mix_opl_frames adds onto it.
  std::fill(out, out + 2 * size_t{n}, 0.0f);
  mix_song_frames(song, player, out, n);
  if (player.opl && player.opl->chip) mix_opl_frames(player, *player.opl->chip, out, n);
  player.samples_in_tick += n;
  return n;
}

// tick counts through the whole row including pattern-delay repeats, so the row lasts
// speed·(delay+1) ticks. At speed 6 with delay 2, ticks 6 and 12 start repeats and tick 18 starts
// the next row. row_tick sets tick and pattern_delay to 0, and the row's effects may set a new
// delay.
void process_tick(const Song& song, PlayerState& player) {
  player.samples_in_tick = 0;
  const uint32_t s = std::max<uint32_t>(player.speed, 1);
  if (uint64_t{player.tick} >= uint64_t{s} * (uint64_t{player.pattern_delay} + 1)) {
    row_tick(song, player);
  } else if (player.tick % s == 0) {
    repeat_row_tick(song, player);
  } else if (song.format == FormatKind::Mod) {
    mod_later_tick(song, player, player.tick % s);
  } else {
    xm_s3m_later_tick(song, player, player.tick % s);
  }
  output_stage(song, player);
  if (player.opl && player.opl->chip) opl_pass(song, player, *player.opl->chip);
  player.tick += 1;
  // The end is signalled with the last tick of the song's last row, so that the frames rendered for it
  // are the song's last: the listener hears the whole row before the player moves on.
  const uint64_t row_ticks = uint64_t{std::max<uint32_t>(player.speed, 1)} * (uint64_t{player.pattern_delay} + 1);
  if (player.song_end_pending && player.tick >= row_ticks) {
    player.song_end_pending = false;
    player.song_ended = true;
  }
}

void process_row_cell(const Cell& cell, PlayerState& player, uint32_t channel, const Song& song) {
  if (channel >= player.channels.size()) channel_index_fault();
  if (song.format != FormatKind::Mod) {
    process_row_cell_xm_s3m(cell, player, channel, song);
    return;
  }
  ChannelState& ch = player.channels[channel];
  // t is 0 on the row tick, and nonzero when mod_later_tick replays a delayed cell.
  const uint32_t t = player.tick % std::max<uint32_t>(player.speed, 1);
  // Masking to 4 bits keeps decode_mod_effect's abort unreachable from here.
  const DecodedEffect fx = decode_mod_effect(cell.effect & 0x0F, cell.param);
  ch.effect = fx.code;
  ch.effect_param = fx.p1;
  ch.effect_param2 = fx.p2;

  // ProTracker's per-row reset: slides, vibrato and the like last exactly one row unless repeated.
  ch.volume_slide = 0.0f;
  ch.porta_speed = 0;
  ch.cut_pending = 0;
  ch.vibrato_active = ch.tremolo_active = false;
  ch.vibrato_offset = 0;
  ch.tremolo_offset = 0.0f;
  ch.retrigger_interval = 0;
  ch.tone_porta_active = false;
  ch.arpeggio_x = ch.arpeggio_y = 0;
  ch.arpeggio_override = 0;
  // The period, position and instrument from before this row go to mod_first_tick_action.
  const ModRowMemory before{ch.amiga_period, ch.position, ch.instrument};

  // The delay is armed only on tick 0; a replay at the delay tick runs the cell normally.
  if (fx.code == kNoteDelay && fx.p1 != 0 && t == 0) {
    if (cell.instrument != 0) {
      ch.sample_offset = 0;
      const Sample* s = sample_at(song, cell.instrument - 1u);
      // The new instrument's volume is heard at once when a note already sounds.
      if (s && ch.amiga_period != 0 && ch.sample_end >= 3) {
        ch.volume = s->volume;
        ch.mod_finetune = s->finetune;
      }
    }
    ch.delay_pending = 1;
    ch.delayed_cell = cell;
    ch.delay_tick = fx.p1;
    return;
  }
  ch.delay_pending = 0;

  if (cell.instrument != 0) {
    if (const Sample* s = sample_at(song, cell.instrument - 1u)) {
      ch.volume = s->volume;
      // An instrument without a period never restarts a sample that has finished (its end below 3):
      // the channel stays silent until the next note, as on ProTracker.
      if (ch.sample_end >= 3) ch.sample_end = s->length;
      ch.mod_finetune = s->finetune;
    }
    ch.instrument = cell.instrument;
    ch.sample_offset = 0;
  }
  if (cell.period != 0) {
    // Only the low 4 bits of the finetune select the period.
    ch.amiga_period = finetune_period(cell.period, ch.mod_finetune & 15, song.standard_periods);
    ch.note_period = cell.period;
    ch.position = 0;
    if (const Sample* s = ch.instrument ? sample_at(song, ch.instrument - 1u) : nullptr) {
      ch.sample_end = s->length;
      const uint32_t playable = s->playable_frames();
      // The sample offset is clamped to the last playable frame: 1000 playable frames and offset
      // 5000 start at frame 999, and no playable frames start at 0.
      const uint32_t start = std::min(ch.sample_offset, playable ? playable - 1 : 0);
      ch.position = int64_t{start} << 32;
    }
    // A new note restarts vibrato and tremolo except under tone portamento or note delay.
    if (fx.code != kTonePorta && fx.code != kTonePortaVolumeSlide && fx.code != kNoteDelay) {
      if (ch.vibrato_retrigger) ch.vibrato_position = 0;
      if (ch.tremolo_retrigger) ch.tremolo_position = 0;
    }
  }
  mod_first_tick_action(player, channel, song, cell, fx, before, t);
}

}  // namespace trevmor

namespace trevmor {

// Only an active voice with a sample and a gain above 1/256 is captured. Its playback state goes
// to the tail, any earlier tail is overwritten, and the channel's ramp gains drop to 0 so the tail
// alone carries the old sound.
void capture_fade_tail(ChannelState& ch) {
  constexpr float kAudible = 1.0f / 256.0f;
  if (!ch.active || !ch.has_sample || (ch.ramp_gains[0] <= kAudible && ch.ramp_gains[1] <= kAudible)) return;
  ch.tail.position = ch.position;
  ch.tail.step = ch.step;
  ch.tail.sample_index = ch.sample_index;
  ch.tail.end = ch.sample_end;
  ch.tail.gains[0] = ch.ramp_gains[0];
  ch.tail.gains[1] = ch.ramp_gains[1];
  ch.tail.direction = ch.direction;
  ch.tail.active = true;
  ch.ramp_gains[0] = ch.ramp_gains[1] = 0.0f;
}

int32_t s3m_porta_target(const ChannelState& ch, const Song& song, uint32_t note) {
  // Notes are capped at 119 before the period is clamped.
  return clamp_period(song, s3m_period(std::min<uint32_t>(note, 119), ch.c2spd));
}

void trigger_note_s3m(uint8_t note, uint8_t instrument, ChannelState& ch, const Song& song) {
  const uint32_t n = note - 1u;
  // Portamento comes from either the effect column or volume-column command 11.
  const bool porta = ch.effect == kTonePorta || ch.effect == kTonePortaVolumeSlide || ch.volume_command == 11;
  auto instrument_reset = [&] {
    const Sample* s = sample_at(song, instrument - 1u);
    if (!s) return;
    ch.volume = s->volume;
    ch.has_sample = 1;
    ch.sample_index = instrument - 1u;
    ch.c2spd = s->c2spd;
    ch.sample_end = s->end_frame();
    ch.key_off = false;
    ch.fadeout = 65536;
    reset_envelopes(ch, instrument_at(song, instrument));
  };
  // The instrument number is stored even when the cell has no note.
  if (instrument != 0) ch.instrument = instrument;
  if (note == 0) {
    if (instrument != 0) instrument_reset();
    return;
  }
  if (note == 254) {
    key_off_note(ch, song);
    return;
  }
  // Under portamento only the target period changes and the sample keeps playing; an instrument
  // number resets just the volume.
  if (porta) {
    ch.target_period = s3m_porta_target(ch, song, n);
    if (instrument != 0) {
      if (const Sample* s = sample_at(song, instrument - 1u)) ch.volume = s->volume;
    }
    return;
  }
  capture_fade_tail(ch);
  const Sample* s = ch.instrument ? sample_at(song, ch.instrument - 1u) : nullptr;
  if (!s) {
    ch.active = false;
    return;
  }
  ch.has_sample = 1;
  ch.sample_index = ch.instrument - 1u;
  ch.c2spd = s->c2spd;
  ch.note_index = n;
  const int32_t period = clamp_period(song, s3m_period(std::min<uint32_t>(n, 119), ch.c2spd));
  ch.base_period = ch.period = ch.target_period = period;
  ch.note_period = amiga_equivalent_period(song.format, song.frequency_mode, ch, period);
  ch.position = 0;
  ch.direction = 1;
  ch.retrigger_counter = 0;
  ch.sample_end = s->end_frame();
  // A kind-1 sample stays active without frames and sets opl_key_request.
  ch.active = ch.sample_end != 0 || s->kind == 1;
  ch.opl_key_request = s->kind == 1;
  // The sample's volume is applied only when the cell carries an instrument number.
  if (instrument != 0) ch.volume = s->volume;
  ch.key_off = false;
  ch.fadeout = 65536;
  reset_envelopes(ch, instrument_at(song, ch.instrument));
  reset_modulation_positions(ch);
}

void trigger_note_xm(uint8_t note, uint8_t instrument, ChannelState& ch, const Song& song) {
  const bool porta_effect = ch.effect == kTonePorta || ch.effect == kTonePortaVolumeSlide;
  // A bare instrument number resets only a channel that has a sample; a tone-portamento target with an
  // instrument number always releases the note.
  auto instrument_reset = [&](bool only_with_sample) {
    if (only_with_sample && !ch.has_sample) return;
    if (ch.has_sample) {
      if (const Sample* s = sample_at(song, ch.sample_index)) {
        ch.volume = s->volume;
        if (s->has_panning) ch.panning = s->panning;
      }
    }
    ch.key_off = false;
    ch.fadeout = 65536;
    if (const Instrument* inst = instrument_at(song, ch.instrument)) reset_envelopes(ch, inst);
  };
  auto retarget = [&] {
    // The target note is clamped to 0–118, so an out-of-range relative note still gives a target.
    // A new note outside that range silences the channel instead.
    const int32_t m = std::clamp<int32_t>(note - 1 + ch.relative_note, 0, 118);
    ch.target_period = xm_period(song.frequency_mode, static_cast<uint32_t>(m), ch.finetune);
  };
  if (instrument != 0) ch.instrument = instrument;
  if (note == 0) {
    if (instrument != 0) instrument_reset(true);
    return;
  }
  if (note == 254) {
    key_off_note(ch, song);
    return;
  }
  if (porta_effect || ch.volume_command == 11) {
    retarget();
    if (instrument != 0) instrument_reset(false);
    return;
  }
  capture_fade_tail(ch);
  const Instrument* inst = instrument_at(song, ch.instrument);
  if (!inst || inst->sample_count == 0) {
    ch.active = false;
    return;
  }
  // Notes above 96 use sample 0 of the instrument. The keymap entry is clamped to the instrument's
  // last sample and added to sample_base to index the song's samples.
  const uint32_t e = note - 1u > 95 ? 0 : inst->keymap[note - 1u];
  const uint64_t index = uint64_t{inst->sample_base} + std::min(inst->sample_count - 1, e);
  const Sample* s = index < song.samples.size() ? &song.samples[static_cast<size_t>(index)] : nullptr;
  if (!s) {
    ch.active = false;
    return;
  }
  ch.has_sample = 1;
  ch.sample_index = static_cast<uint32_t>(index);
  ch.finetune = s->xm_finetune;
  ch.relative_note = s->relative_note;
  ch.c2spd = s->c2spd;
  const int32_t h = note - 1 + ch.relative_note;
  // A note that relative_note shifts outside 0–118 silences the channel.
  if (h < 0 || h >= 119) {
    ch.active = false;
    return;
  }
  ch.note_index = static_cast<uint32_t>(h);
  const int32_t period = xm_period(song.frequency_mode, static_cast<uint32_t>(h), ch.finetune);
  ch.base_period = ch.period = ch.target_period = period;
  ch.note_period = amiga_equivalent_period(song.format, song.frequency_mode, ch, period);
  ch.position = 0;
  ch.direction = 1;
  ch.sample_end = s->end_frame();
  ch.active = ch.sample_end != 0;
  // Sample volume and panning apply only when the cell carries an instrument number.
  if (instrument != 0) {
    ch.volume = s->volume;
    if (s->has_panning) ch.panning = s->panning;
  }
  ch.key_off = false;
  ch.fadeout = 65536;
  reset_envelopes(ch, inst);
  reset_modulation_positions(ch);
  // Auto-vibrato restarts with each new note.
  ch.autovibrato_sweep = ch.autovibrato_position = 0;
}

}  // namespace trevmor
