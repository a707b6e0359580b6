// Any bytes into load_module, then rendered through every MOD output path: the Paula model with and
// without its filters and the interpolating mixers. Nothing may read outside a sample or produce NaN.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "trevmor/engine.h"
#include "trevmor/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  trevmor::Result<trevmor::Song> loaded = trevmor::load_module({data, size});
  if (!loaded) return 0;
  trevmor::Song song = std::move(loaded.value());
  static constexpr uint8_t kModes[] = {0, 1, 3, 5};
  float out[2 * 512];
  for (uint8_t mode : kModes) {
    song.mix_mode = mode;
    for (trevmor::Sample& s : song.samples) s.interpolate = mode == 5;
    trevmor::PlayerState player = trevmor::new_player_state(song, 22050);
    for (int block = 0; block < 200; ++block) {
      uint32_t n = trevmor::render_frames(song, player, out, 512);
      for (uint32_t i = 0; i < 2 * n; ++i) {
        if (!std::isfinite(out[i])) std::abort();
      }
      player.song_ended = false;
    }
  }
  return 0;
}
