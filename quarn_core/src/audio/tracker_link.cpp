/*
 * Forwards song rendering to trevmor's `render_frames` and returns its frame count.
 */
#include "quarn/audio/tracker_link.h"

namespace quarn::audio {

uint32_t render_song_frames(const trevmor::Song& song, trevmor::PlayerState& player, float* out, uint32_t frames) {
  return trevmor::render_frames(song, player, out, frames);
}

}  // namespace quarn::audio
