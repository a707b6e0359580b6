// Playback transport: building a player for a song, repositioning it, and advancing it tick by tick.
#pragma once

#include <cstdint>

#include "trevmor/player_state.h"
#include "trevmor/song.h"

namespace trevmor {

PlayerState new_player_state(const Song& song, uint32_t output_rate);

// Brings the player in line with `song` (the one it plays or its replacement); restarts the position
// when it lies beyond the song's end.
void restart_playback(PlayerState& player, const Song& song);

// Continues playback at (order, row), clamped into the song.
void jump_to_position(PlayerState& player, const Song& song, uint8_t order, uint8_t row);

// Renders at most `frames` stereo frames (interleaved left, right) into `out`, running the tick first when
// one is due; stops at the next tick boundary and returns the frames written (at least 1).
uint32_t render_frames(const Song& song, PlayerState& player, float* out, uint32_t frames);

// Advances the song by exactly one tick.
void process_tick(const Song& song, PlayerState& player);

// Row step of one channel: the row tick, or the delay tick of a delayed MOD note.
void process_row_cell(const Cell& cell, PlayerState& player, uint32_t channel, const Song& song);

// Note triggers of S3M and XM (the MOD trigger is part of the MOD row step).
void trigger_note_s3m(uint8_t note, uint8_t instrument, ChannelState& ch, const Song& song);
void trigger_note_xm(uint8_t note, uint8_t instrument, ChannelState& ch, const Song& song);
// Hands a sounding voice to the channel's fade-out tail, so a cut-off note fades instead of clicking.
void capture_fade_tail(ChannelState& ch);
// Note 254 (S3M note cut, XM key-off): with an enabled volume envelope the envelope ends the note,
// otherwise it stops at once.
void key_off_note(ChannelState& ch, const Song& song);
int32_t s3m_porta_target(const ChannelState& ch, const Song& song, uint32_t note);

// Frames per tick for a tempo in beats per minute, as the tracker computes it.
uint32_t samples_per_tick_for_tempo(uint32_t output_rate, uint32_t tempo);

}  // namespace trevmor
