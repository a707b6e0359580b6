// Any bytes into load_module; what loads is checked against the song invariants and played for a while.
#include <cstdint>
#include <cstdlib>

#include "trevmor/engine.h"
#include "trevmor/reader.h"

namespace {

// Aborting turns each failed check into a crash that the fuzzer reports.
void require(bool ok) {
  if (!ok) std::abort();
}

void check_song(const trevmor::Song& song) {
  for (uint8_t o : song.orders) require(o < song.patterns.size());
  for (const trevmor::Pattern& p : song.patterns) require(p.channels == song.channel_count);
  for (const trevmor::Sample& s : song.samples) {
    // Widening to 64 bits keeps a large loop start plus length from wrapping round and passing.
    if (s.length > 0) require(uint64_t{s.loop_start} + s.loop_length <= s.length);
    if (song.format == trevmor::FormatKind::Mod) require(s.data8.size() == s.length);
    if (song.format != trevmor::FormatKind::Mod) require(s.volume <= 64 && s.playable_frames() == s.length);
  }
  for (const trevmor::Instrument& in : song.instruments) {
    require(uint64_t{in.sample_base} + in.sample_count <= song.samples.size());
    // A keymap entry of 0 always passes, so an instrument with no samples may still carry an
    // all-zero keymap.
    for (uint8_t k : in.keymap) require(k < in.sample_count || k == 0);
  }
  require(song.channel_count >= 1 && song.channel_count <= 32);
  require(song.song_length <= song.orders.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  trevmor::Result<trevmor::Song> loaded = trevmor::load_module({data, size});
  if (!loaded) return 0;
  const trevmor::Song& song = loaded.value();
  check_song(song);
  trevmor::PlayerState player = trevmor::new_player_state(song, 8000);
  for (int t = 0; t < 2000; ++t) {
    trevmor::process_tick(song, player);
    // Clearing the flag after each tick keeps all 2000 ticks driving the player, even past the
    // song's end.
    player.song_ended = false;
  }
  trevmor::restart_playback(player, song);
  // The first two input bytes pick the jump target; a one-byte input uses 0 as the second.
  trevmor::jump_to_position(player, song, data[0], size > 1 ? data[1] : 0);
  float out[2 * 256];
  for (int i = 0; i < 50; ++i) trevmor::render_frames(song, player, out, 256);
  return 0;
}
