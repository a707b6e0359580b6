// Sample mixing: interpolated reads of sample frames, the S3M/XM voices with gain gliding and fade-out
// tails, and the MOD paths (interpolating, or through the Paula model).
#pragma once

#include <cstdint>

#include "trevmor/player_state.h"
#include "trevmor/song.h"

namespace trevmor {

enum class Interpolation : uint8_t { None = 0, Linear = 1, Cubic = 2 };

// The interpolation of a voice from the song's mix mode and the sample's flag.
Interpolation interpolation_for(const Song& song, const Sample& sample);

// The sample's value at a 32.32 position, for a voice whose part now playing ends at frame `end`;
// neighbours beyond the end continue by the sample's loop kind, never outside its data.
float interpolated_value(const Sample& sample, int64_t position, uint32_t end, Interpolation kind);

// Adds the song's voices for `frames` stereo frames into `out` (cleared by the caller).
void mix_song_frames(const Song& song, PlayerState& player, float* out, uint32_t frames);

// Whether the span mixers' AVX2 copies run where the processor has them (they do unless turned off); off,
// the SSE2 copies run, so that tests reach them on any machine. Returns whether the AVX2 copies ran.
bool use_avx2_span_mixers(bool allowed);

// Whether voices take the mixer's shortcuts where they apply (they do unless turned off): whole spans
// through the span mixers, short loops read from copies laid end to end, silent voices moved on without
// mixing, MOD voices through the Paula model a run of frames at a time. Off, every frame goes the
// frame-by-frame way, which the shortcuts match bit for bit; tests compare the two. Returns whether the
// shortcuts were on.
bool use_mixing_shortcuts(bool allowed);

// Mixes one fading tail into `frames` stereo frames of `out` (S3M/XM path only).
void mix_tail(const Song& song, FadeTail& tail, float* out, uint32_t frames, float ramp_step);

}  // namespace trevmor
