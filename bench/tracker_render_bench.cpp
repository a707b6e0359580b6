// One minute of music rendered by each of our modes and by libxmp and libopenmpt on the same songs, in the
// same run: a busy four-channel MOD, an eight-channel S3M (8-bit samples), an eight-channel XM and a
// 26-channel XM (16-bit samples). Each benchmark reports output frames per second and `x_realtime`, the multiple of real time;
// the table at the end puts them side by side. Denormal floats are flushed to zero, as on the audio thread.
#include <benchmark/benchmark.h>
#include <xmp.h>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include <chrono>
#include <cstdio>
#include <functional>
#include <libopenmpt/libopenmpt.hpp>
#include <map>
#include <string>
#include <vector>

#include "bench_mod_song.h"
#include "looping_sample.h"
#include "modwriter/mod_writer.h"
#include "s3m_xm_writer.h"
#include "trevmor/engine.h"
#include "trevmor/reader.h"

namespace {

constexpr uint32_t kRate = 48000;
constexpr size_t kFrames = size_t{60} * kRate;
constexpr size_t kBlock = 1024;

// Eight channels, a note every two rows on each, volume slides, vibrato and portamentos.
std::vector<uint8_t> s3m_song() {
  using trevmor::test::S3mEvent;
  trevmor::test::S3mModule m;
  m.title = "bench";
  for (int c = 0; c < 32; ++c) m.settings[c] = c < 8 ? static_cast<uint8_t>(c % 2 ? 8 + c / 2 : c / 2) : 255;
  for (int s = 0; s < 8; ++s) {
    std::vector<uint8_t> data;
    for (int i = 0; i < 4096; ++i) data.push_back(static_cast<uint8_t>(128 + (i * (s + 3)) % 200 - 100));
    m.instruments.push_back({.data = data, .loop_begin = 1024, .loop_end = 4096, .flags = 1, .c2spd = 8363u + 500u * s});
  }
  static constexpr int kEffects[][2] = {{4, 0x02}, {8, 0x46}, {10, 0x37}, {5, 0x02}, {6, 0x03}, {0, 0}};
  for (int p = 0; p < 8; ++p) {
    std::vector<S3mEvent> events;
    for (int r = 0; r < 64; ++r) {
      for (int c = 0; c < 8; ++c) {
        const auto& e = kEffects[(r + c + p) % 6];
        S3mEvent ev{.row = r, .channel = c};
        if ((r + c) % 2 == 0) {
          ev.note = 0x30 + ((r * 3 + c * 5 + p) % 24) / 12 * 16 + (r * 3 + c * 5 + p) % 12;
          ev.instrument = 1 + (r + c) % 8;
        }
        if (e[0] != 0) {
          ev.effect = e[0];
          ev.param = e[1];
        }
        if (ev.note >= 0 || ev.effect >= 0) events.push_back(ev);
      }
    }
    m.patterns.push_back(trevmor::test::pack_s3m(events));
  }
  m.orders = {0, 1, 2, 3, 4, 5, 6, 7};
  return trevmor::test::write_s3m(m);
}

// `channels` channels of 16-bit samples, a note every two rows on each, volume slides, vibrato, arpeggio
// and portamentos; with `ping_pong`, half the samples played loop back and forth. 26 channels with ping-pong
// loops are the mixer's wide case: nearly all voices sound at once, a good part of them backwards.
std::vector<uint8_t> xm_song(uint16_t channels, bool ping_pong) {
  using trevmor::test::XmCell;
  trevmor::test::XmModule m;
  m.title = "bench";
  m.channels = channels;
  for (int s = 0; s < 8; ++s) {
    std::vector<int16_t> data;
    for (int i = 0; i < 4096; ++i) data.push_back(static_cast<int16_t>(((i * (s + 3)) % 200 - 100) * 256));
    trevmor::test::XmInstrumentDef in;
    // A ping-pong loop over 512 frames turns several times a note; the notes play samples 0, 2, 4 and 6.
    const bool back_and_forth = ping_pong && s % 4 == 2;
    in.samples.push_back({.data = trevmor::test::xm_delta16(data), .loop_start = 2048,
                          .loop_length = back_and_forth ? 1024u : 6144u,
                          .type = static_cast<uint8_t>(back_and_forth ? 0x12 : 0x11),
                          .relative_note = static_cast<int8_t>(s - 4)});
    m.instruments.push_back(in);
  }
  static constexpr uint8_t kEffects[][2] = {{0xA, 0x02}, {0x4, 0x46}, {0x0, 0x37}, {0x1, 0x02}, {0x2, 0x03}, {0, 0}};
  for (int p = 0; p < 8; ++p) {
    std::vector<XmCell> cells(64 * channels);
    for (int r = 0; r < 64; ++r) {
      for (int c = 0; c < channels; ++c) {
        const auto& e = kEffects[(r + c + p) % 6];
        XmCell& cell = cells[r * channels + c];
        if ((r + c) % 2 == 0) {
          cell.note = static_cast<uint8_t>(37 + (r * 3 + c * 5 + p) % 24);
          cell.instrument = static_cast<uint8_t>(1 + (r + c) % 8);
        }
        cell.effect = e[0];
        cell.param = e[1];
      }
    }
    m.patterns.push_back({.rows = 64, .packed = trevmor::test::pack_xm(cells)});
  }
  m.song_length = 8;
  m.orders = {0, 1, 2, 3, 4, 5, 6, 7};
  return trevmor::test::write_xm(m);
}

const std::vector<uint8_t>& song_file(const std::string& kind) {
  static const std::map<std::string, std::vector<uint8_t>> files = {
      {"mod", bench_mod_song()}, {"s3m", s3m_song()}, {"xm", xm_song(8, false)}, {"xm26", xm_song(26, true)}};
  return files.at(kind);
}

void flush_denormals() {
#if defined(__SSE__)
  _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
}

// One minute through our engine in the given mix mode.
void ours_minute(const trevmor::Song& song, std::vector<float>& out) {
  trevmor::PlayerState player = trevmor::new_player_state(song, kRate);
  for (size_t done = 0; done < kFrames;) {
    const uint32_t n = static_cast<uint32_t>(std::min(kBlock, kFrames - done));
    uint32_t filled = 0;
    while (filled < n) filled += trevmor::render_frames(song, player, out.data() + 2 * filled, n - filled);
    done += n;
  }
}

void openmpt_minute(const std::vector<uint8_t>& file, bool amiga, std::vector<float>& out) {
  openmpt::module mod(file.data(), file.size());
  mod.ctl_set_text("play.at_end", "continue");
  mod.ctl_set_boolean("render.resampler.emulate_amiga", amiga);
  for (size_t done = 0; done < kFrames;) {
    const size_t n = mod.read_interleaved_stereo(kRate, std::min(kBlock, kFrames - done), out.data());
    done += n ? n : kBlock;
  }
}

void xmp_minute(const std::vector<uint8_t>& file, int interpolation, std::vector<int16_t>& out) {
  xmp_context ctx = xmp_create_context();
  if (xmp_load_module_from_memory(ctx, file.data(), static_cast<long>(file.size())) == 0) {
    xmp_start_player(ctx, kRate, 0);
    xmp_set_player(ctx, XMP_PLAYER_INTERP, interpolation);
    for (size_t done = 0; done < kFrames; done += kBlock)
      xmp_play_buffer(ctx, out.data(), static_cast<int>(kBlock * 2 * sizeof(int16_t)), 0);
    xmp_end_player(ctx);
    xmp_release_module(ctx);
  }
  xmp_free_context(ctx);
}

// Multiples of real time by song and player, for the closing table.
std::map<std::string, std::map<std::string, double>>& results() {
  static std::map<std::string, std::map<std::string, double>> r;
  return r;
}

void run(benchmark::State& state, const std::string& song, const std::string& player, const std::function<void()>& minute) {
  flush_denormals();
  double best = 1e9;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    minute();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  using benchmark::Counter;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFrames));
  state.counters["x_realtime"] = Counter(60.0, Counter::kIsIterationInvariantRate);
  results()[song][player] = 60.0 / best;
}

void BM_Ours(benchmark::State& state, const char* song, uint8_t mix_mode, const char* name) {
  trevmor::Song s = std::move(trevmor::load_module(song_file(song)).value());
  s.mix_mode = mix_mode;
  for (trevmor::Sample& sample : s.samples) sample.interpolate = true;
  std::vector<float> out(2 * kBlock);
  run(state, song, name, [&] {
    ours_minute(s, out);
    benchmark::DoNotOptimize(out.data());
  });
}

void BM_Libopenmpt(benchmark::State& state, const char* song, bool amiga) {
  std::vector<float> out(2 * kBlock);
  run(state, song, amiga ? "libopenmpt amiga" : "libopenmpt", [&] {
    openmpt_minute(song_file(song), amiga, out);
    benchmark::DoNotOptimize(out.data());
  });
}

void BM_Libxmp(benchmark::State& state, const char* song, int interpolation) {
  std::vector<int16_t> out(2 * kBlock);
  run(state, song, interpolation == XMP_INTERP_SPLINE ? "libxmp spline" : "libxmp", [&] {
    xmp_minute(song_file(song), interpolation, out);
    benchmark::DoNotOptimize(out.data());
  });
}

#define OURS(song, mode, name) \
  BENCHMARK_CAPTURE(BM_Ours, song##_##name, #song, uint8_t{mode}, #name)->Unit(benchmark::kMillisecond)
OURS(mod, 1, paula_a500);
OURS(mod, 3, linear);
OURS(mod, 5, cubic);
OURS(s3m, 3, linear);
OURS(s3m, 5, cubic);
OURS(xm, 3, linear);
OURS(xm, 5, cubic);
OURS(xm26, 3, linear);
OURS(xm26, 5, cubic);
#undef OURS
// libxmp's default (linear) interpolation, and its spline beside our cubic.
BENCHMARK_CAPTURE(BM_Libxmp, mod, "mod", XMP_INTERP_LINEAR)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Libxmp, s3m, "s3m", XMP_INTERP_LINEAR)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Libxmp, xm, "xm", XMP_INTERP_LINEAR)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Libxmp, mod_spline, "mod", XMP_INTERP_SPLINE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Libxmp, s3m_spline, "s3m", XMP_INTERP_SPLINE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Libxmp, xm_spline, "xm", XMP_INTERP_SPLINE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Libxmp, xm26, "xm26", XMP_INTERP_LINEAR)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Libxmp, xm26_spline, "xm26", XMP_INTERP_SPLINE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Libopenmpt, mod, "mod", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Libopenmpt, mod_amiga, "mod", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Libopenmpt, s3m, "s3m", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Libopenmpt, xm, "xm", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Libopenmpt, xm26, "xm26", false)->Unit(benchmark::kMillisecond);

// Multiples of real time (best run), one line per song, with each of our modes over the fastest
// reference beside it.
void print_table() {
  const char* columns[] = {"paula_a500", "linear", "cubic", "libxmp", "libxmp spline", "libopenmpt",
                           "libopenmpt amiga"};
  std::printf("\nMultiples of real time at %u Hz (best run)\n%-5s", kRate, "song");
  for (const char* c : columns) std::printf(" %17s", c);
  std::printf("\n");
  for (const auto& [song, row] : results()) {
    std::printf("%-5s", song.c_str());
    for (const char* c : columns) {
      auto it = row.find(c);
      if (it == row.end()) std::printf(" %17s", "-");
      else std::printf(" %16.0fx", it->second);
    }
    std::printf("\n");
  }
  for (const auto& [song, row] : results()) {
    auto get = [&](const char* c) { auto it = row.find(c); return it == row.end() ? 0.0 : it->second; };
    if (get("libxmp") > 0 && get("linear") > 0)
      std::printf("%s: linear / libxmp %.2f, cubic / libxmp spline %.2f, linear / libopenmpt %.2f\n", song.c_str(),
                  get("linear") / get("libxmp"), get("cubic") / get("libxmp spline"),
                  get("linear") / get("libopenmpt"));
    if (get("paula_a500") > 0 && get("libopenmpt amiga") > 0)
      std::printf("%s: paula_a500 / libopenmpt amiga %.2f\n", song.c_str(), get("paula_a500") / get("libopenmpt amiga"));
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_table();
  return 0;
}
