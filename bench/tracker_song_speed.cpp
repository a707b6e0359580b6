// Real songs, one at a time: each of our interpolation settings against libxmp's matching mode (none
// against nearest, linear against linear, cubic against spline), and the Paula model that plays MOD songs
// against libxmp's own Amiga mixer (XMP_FLAGS_A500), each rendering the same minute of the same file, in CPU
// time, the two players taking turns so that other work on the machine weighs on both alike; the best of the
// rounds counts. "loaded" is what the game plays: a MOD through the Paula model with the game's filter (mix
// mode 2, unless the song sets its own), an S3M or XM song in cubic against libxmp's spline. libxmp takes
// its Amiga mixer only for a file it takes for an Amiga module, and says which mixer it used: the last
// column names it (A500, A500F with the LED filter, or std where it mixed without it). A MOD whose empty
// sample slots have a repeat length of 0 is taken for another tracker's; libxmp is then given the file as
// ProTracker writes it, with a repeat length of one word there (marked *), which sounds the same.
// With --hash it prints instead a hash of every output float of every song in each setting, so that a
// change meant to keep the sound can be checked bit for bit.
//
//   tracker_song_speed [--rounds N] [--seconds S] [--hash] [--no-avx2] [--frame-by-frame] [--settings a,b,..]
//                      FILE...
//   (--no-avx2: our span mixers' SSE2 copies, as on a processor without AVX2; --frame-by-frame: our mixer
//   without its shortcuts, every voice a frame at a time)
//   (settings: none, linear, cubic, loaded, paula; paula, the Paula model with the 4,900 Hz filter, is for
//   MOD songs only)
//   (no files: the MOD, S3M and XM songs of Debian's njam-data and tecnoballz-data packages, the render
//   benchmark's four-channel MOD of 8-bit samples with long loops, bench-4ch-8bit.mod, a chip-tune MOD of
//   tiny loops, bench-chip-4ch-8bit.mod, and the same kind of MOD with one voice playing and three looping
//   at volume 0 for 62 rows of every 64, bench-muted-4ch-8bit.mod; any of them may be named as a FILE)
#include <xmp.h>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_chip_mod_song.h"
#include "bench_mod_song.h"
#include "trevmor/engine.h"
#include "trevmor/reader.h"
#include "trevmor/sampler.h"

namespace {

constexpr uint32_t kRate = 48000;
constexpr size_t kBlock = 1024;

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> default_songs() {
  std::vector<std::string> out;
  for (const char* dir : {"/usr/share/games/njam/data", "/usr/share/games/tecnoballz/musics"}) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
      const std::string ext = e.path().extension().string();
      if (ext == ".mod" || ext == ".s3m" || ext == ".xm") out.push_back(e.path().string());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// 64-bit FNV-1a over the bytes of every float.
struct Hash {
  uint64_t h = 1469598103934665603ull;
  void add(const float* v, size_t n) {
    const auto* b = reinterpret_cast<const unsigned char*>(v);
    for (size_t i = 0; i < n * sizeof(float); ++i) h = (h ^ b[i]) * 1099511628211ull;
  }
};

// One of our settings and libxmp's matching mode.
struct Setting {
  const char* name;
  int mode;          // our mix mode; -1: what the game plays
  bool as_loaded;    // each sample's interpolation flag as loaded, instead of every sample interpolated
  bool mod_only;
  int xmp_interp;
};
constexpr Setting kSettings[] = {
    {"none", 6, false, false, XMP_INTERP_NEAREST},
    {"linear", 3, false, false, XMP_INTERP_LINEAR},
    {"cubic", 5, false, false, XMP_INTERP_SPLINE},
    {"loaded", -1, true, false, XMP_INTERP_SPLINE},
    {"paula", 1, true, true, XMP_INTERP_SPLINE},
};

bool plays_paula(const trevmor::Song& song) {
  return song.format == trevmor::FormatKind::Mod && song.mix_mode <= 2;
}

// The song as a setting plays it: "loaded" takes the game's mode for a song that sets none (its music mode
// 1: mix mode 2).
trevmor::Song song_in(const trevmor::Song& loaded, const Setting& setting) {
  trevmor::Song song = loaded;
  if (setting.mode >= 0) song.mix_mode = static_cast<uint8_t>(setting.mode);
  else if (!song.mode_set) song.mix_mode = 2;
  if (!setting.as_loaded)
    for (trevmor::Sample& s : song.samples) s.interpolate = true;
  return song;
}

// Our engine for `frames` frames in one setting.
void ours(const trevmor::Song& loaded, const Setting& setting, size_t frames, Hash* hash) {
  trevmor::Song song = song_in(loaded, setting);
  trevmor::PlayerState player = trevmor::new_player_state(song, kRate);
  std::vector<float> out(2 * kBlock);
  for (size_t done = 0; done < frames;) {
    const uint32_t n = static_cast<uint32_t>(std::min(kBlock, frames - done));
    uint32_t filled = 0;
    while (filled < n) filled += trevmor::render_frames(song, player, out.data() + 2 * filled, n - filled);
    if (hash) hash->add(out.data(), 2 * size_t{n});
    done += n;
  }
}

// libxmp for `frames` frames; with `amiga`, its Amiga mixer where it takes the file for an Amiga module.
// Returns the mixer it used last (XMP_MIXER_*), or -1 when the file does not load.
int xmp_render(const std::vector<uint8_t>& file, int interp, bool amiga, size_t frames) {
  std::vector<int16_t> out(2 * kBlock);
  int mixer = -1;
  xmp_context ctx = xmp_create_context();
  if (xmp_load_module_from_memory(ctx, file.data(), static_cast<long>(file.size())) == 0) {
    xmp_start_player(ctx, kRate, 0);
    xmp_set_player(ctx, XMP_PLAYER_INTERP, interp);
    // libxmp takes the player flags (XMP_PLAYER_FLAGS) at a start but refuses them before one, so the Amiga
    // mixer is asked for in the current module's flags.
    if (amiga) xmp_set_player(ctx, XMP_PLAYER_CFLAGS, xmp_get_player(ctx, XMP_PLAYER_CFLAGS) | XMP_FLAGS_A500);
    for (size_t done = 0; done < frames; done += kBlock) {
      xmp_play_buffer(ctx, out.data(), static_cast<int>(kBlock * 2 * sizeof(int16_t)), 0);
      mixer = std::max(mixer, xmp_get_player(ctx, XMP_PLAYER_MIXER_TYPE));
    }
    xmp_end_player(ctx);
    xmp_release_module(ctx);
  }
  xmp_free_context(ctx);
  return mixer;
}

// The MOD as ProTracker writes it: an empty sample slot's repeat length is one word. A file whose empty
// slots say 0 is taken by libxmp for another tracker's and mixed without its Amiga mixer; the slots are
// empty either way, so the song sounds the same.
std::vector<uint8_t> as_protracker_writes_it(std::vector<uint8_t> file) {
  if (file.size() < 1084) return file;
  for (size_t slot = 0; slot < 31; ++slot) {
    uint8_t* header = file.data() + 20 + 30 * slot;
    const bool empty = header[22] == 0 && header[23] == 0;
    if (empty && header[28] == 0 && header[29] == 0) header[29] = 1;
  }
  return file;
}

const char* mixer_name(int mixer) {
  switch (mixer) {
    case XMP_MIXER_STANDARD: return "std";
    case XMP_MIXER_A500: return "A500";
    case XMP_MIXER_A500F: return "A500F";
    default: return "?";
  }
}

}  // namespace

int main(int argc, char** argv) {
#if defined(__SSE__)
  _mm_setcsr(_mm_getcsr() | 0x8040);  // denormals flushed, as on the audio thread
#endif
  int rounds = 5;
  double seconds = 60.0;
  bool hash_mode = false;
  std::string wanted = "none,linear,cubic,loaded,paula";
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = std::max(1.0, std::atof(argv[++i]));
    else if (!std::strcmp(argv[i], "--hash")) hash_mode = true;
    else if (!std::strcmp(argv[i], "--no-avx2")) trevmor::use_avx2_span_mixers(false);
    else if (!std::strcmp(argv[i], "--frame-by-frame")) trevmor::use_mixing_shortcuts(false);
    else if (!std::strcmp(argv[i], "--settings") && i + 1 < argc) wanted = argv[++i];
    else files.push_back(argv[i]);
  }
  std::vector<const Setting*> settings;
  for (const Setting& s : kSettings)
    if (("," + wanted + ",").find("," + std::string(s.name) + ",") != std::string::npos) settings.push_back(&s);
  const bool defaults = files.empty();
  if (defaults) files = default_songs();
  if (files.empty()) std::fprintf(stderr, "no real songs: install njam-data and tecnoballz-data, or name files\n");
  std::vector<std::pair<std::string, std::vector<uint8_t>>> songs;
  const std::pair<std::string, std::vector<uint8_t>> shapes[] = {{"bench-4ch-8bit.mod", bench_mod_song()},
                                                                  {"bench-chip-4ch-8bit.mod", bench_chip_mod_song()},
                                                                  {"bench-muted-4ch-8bit.mod", bench_muted_mod_song()}};
  for (const std::string& path : files) {
    const auto shape = std::find_if(std::begin(shapes), std::end(shapes), [&](const auto& s) { return s.first == path; });
    songs.push_back(shape != std::end(shapes) ? *shape : std::pair{path, read_file(path)});
  }
  if (defaults) songs.insert(songs.end(), std::begin(shapes), std::end(shapes));
  const size_t frames = static_cast<size_t>(seconds * kRate);
  if (!hash_mode)
    std::printf("%-34s %-7s %10s %10s %7s %s\n", "song", "setting", "ours x", "libxmp x", "ratio", "libxmp mixer");
  int failures = 0;
  for (const auto& [path, file] : songs) {
    trevmor::Result<trevmor::Song> loaded = trevmor::load_module(file);
    const std::string name = std::filesystem::path(path).filename().string();
    if (!loaded) {
      std::fprintf(stderr, "%s: does not load (error variant %zu)\n", path.c_str(), loaded.error().index());
      ++failures;
      continue;
    }
    const bool mod = loaded.value().format == trevmor::FormatKind::Mod;
    if (hash_mode) std::printf("%-34s", name.c_str());
    for (const Setting* setting : settings) {
      if (setting->mod_only && !mod) continue;
      if (hash_mode) {
        Hash h;
        ours(loaded.value(), *setting, frames, &h);
        std::printf(" %s:%016llx", setting->name, static_cast<unsigned long long>(h.h));
        continue;
      }
      const bool paula = plays_paula(song_in(loaded.value(), *setting));
      // The Paula model's peer is libxmp's Amiga mixer: a file libxmp would mix without it is given to it as
      // ProTracker writes it (marked *).
      std::vector<uint8_t> peer_file = file;
      bool rewritten = false;
      if (paula && xmp_render(file, setting->xmp_interp, true, kBlock) < XMP_MIXER_A500) {
        peer_file = as_protracker_writes_it(file);
        rewritten = true;
      }
      double best_ours = 1e9, best_xmp = 1e9;
      int mixer = -1;
      for (int r = 0; r < rounds; ++r) {
        double t = cpu_seconds();
        ours(loaded.value(), *setting, frames, nullptr);
        best_ours = std::min(best_ours, cpu_seconds() - t);
        t = cpu_seconds();
        mixer = xmp_render(peer_file, setting->xmp_interp, paula, frames);
        best_xmp = std::min(best_xmp, cpu_seconds() - t);
      }
      std::printf("%-34s %-7s %9.0fx %9.0fx %7.2f %s%s\n", name.c_str(), setting->name, seconds / best_ours,
                  seconds / best_xmp, best_xmp / best_ours, mixer_name(mixer), rewritten ? "*" : "");
      std::fflush(stdout);
    }
    if (hash_mode) std::printf("\n");
  }
  return failures == 0 ? 0 : 1;
}
