// The audio engine's view of the tracker: its song model, player state and transport calls, and the seam
// through which the master mix asks it for music.
#pragma once

#include <cstdint>
#include <memory>

#include <trevmor/engine.h>
#include <trevmor/player_state.h>
#include <trevmor/song.h>

namespace quarn::audio {

using SongRef = std::shared_ptr<trevmor::Song>;

// The master mix's music source: renders between 1 and `frames` stereo frames of the song into `out`
// (interleaved left, right), stopping at the end of the current tracker tick; returns how many.
uint32_t render_song_frames(const trevmor::Song& song, trevmor::PlayerState& player, float* out,
                            uint32_t frames);

}  // namespace quarn::audio
