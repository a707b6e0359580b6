#include "quarn/audio/tracker_link.h"

#include <algorithm>

namespace quarn::audio {

// The tracker's render loop takes over here once it exists; until then the music is silence and the song
// does not advance.
uint32_t render_song_frames(const trevmor::Song&, trevmor::PlayerState&, float* out, uint32_t frames) {
  std::fill(out, out + 2 * size_t{frames}, 0.0f);
  return frames;
}

}  // namespace quarn::audio
