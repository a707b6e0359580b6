// Any bytes into load_module, then rendered through every output path: the Paula model in each of its
// three filter modes, and every mixer (nearest, linear and cubic) for every format. Nothing may read
// outside a sample or produce NaN, and the Paula model run a run of frames at a time must give what it
// gives frame by frame, bit for bit.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "trevmor/engine.h"
#include "trevmor/reader.h"
#include "trevmor/sampler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  trevmor::Result<trevmor::Song> loaded = trevmor::load_module({data, size});
  if (!loaded) return 0;
  trevmor::Song song = std::move(loaded.value());
  // Mix modes 0 to 2 are the Paula model's (MOD songs; other formats mix them cubic); 3 and 4 mix linear
  // and 5 cubic where a sample asks for interpolation, else nearest.
  static constexpr struct {
    uint8_t mode;
    bool interpolate;
  } kPaths[] = {{0, false}, {1, false}, {2, false}, {3, true}, {4, false}, {5, true}};
  float out[2 * 512], frame_by_frame[2 * 512];
  for (const auto& path : kPaths) {
    song.mix_mode = path.mode;
    for (trevmor::Sample& s : song.samples) s.interpolate = path.interpolate;
    const bool paula = song.format == trevmor::FormatKind::Mod && path.mode <= 2;
    trevmor::PlayerState player = trevmor::new_player_state(song, 22050);
    trevmor::PlayerState beside = trevmor::new_player_state(song, 22050);
    for (int block = 0; block < 200; ++block) {
      uint32_t n = trevmor::render_frames(song, player, out, 512);
      for (uint32_t i = 0; i < 2 * n; ++i) {
        if (!std::isfinite(out[i])) std::abort();
      }
      player.song_ended = false;
      if (paula) {
        const bool had = trevmor::use_mixing_shortcuts(false);
        const uint32_t m = trevmor::render_frames(song, beside, frame_by_frame, 512);
        trevmor::use_mixing_shortcuts(had);
        beside.song_ended = false;
        if (m != n || std::memcmp(out, frame_by_frame, 2 * size_t{n} * sizeof(float)) != 0) std::abort();
      }
    }
  }
  return 0;
}
