// Rendering one minute of a four-channel MOD: through the Paula model and through the interpolating mixer,
// beside libopenmpt rendering the same file in the same run. Reports output frames per second, the multiple
// of real time, and the ratio to libopenmpt (above 1: faster than libopenmpt).
#include <benchmark/benchmark.h>

#include <chrono>
#include <libopenmpt/libopenmpt.hpp>
#include <vector>

#include "modwriter/mod_writer.h"
#include "trevmor/engine.h"
#include "trevmor/reader.h"

namespace {

constexpr uint32_t kRate = 48000;
constexpr size_t kFrames = size_t{60} * kRate;
constexpr size_t kBlock = 1024;

// Four busy channels: looping samples, a note every two rows, slides, vibrato and arpeggio.
std::vector<uint8_t> four_channel_module() {
  modwriter::Module m;
  m.title = "bench";
  for (int s = 0; s < 8; ++s) {
    modwriter::Sample sample;
    sample.name = "s";
    for (int i = 0; i < 2048; ++i) sample.data.push_back(static_cast<int8_t>((i * (s + 3)) % 200 - 100));
    sample.loop_start = 512;
    sample.loop_length = 1536;
    m.samples.push_back(sample);
  }
  static constexpr uint16_t kPeriods[] = {856, 762, 678, 640, 570, 508, 453, 428, 381, 339, 302, 285, 254, 226, 214, 190};
  static constexpr uint8_t kEffects[][2] = {{0xA, 0x01}, {0x4, 0x46}, {0x0, 0x37}, {0x1, 0x02}, {0x7, 0x24}, {0x0, 0x00}};
  for (int p = 0; p < 8; ++p) {
    std::vector<modwriter::Cell> cells(64 * 4);
    for (int r = 0; r < 64; ++r) {
      for (int c = 0; c < 4; ++c) {
        const auto& e = kEffects[(r + c + p) % 6];
        const bool note = (r + c) % 2 == 0;
        cells[r * 4 + c] = {note ? kPeriods[(r * 3 + c * 5 + p) % 16] : uint16_t{0},
                            static_cast<uint8_t>(note ? 1 + (r + c) % 8 : 0), e[0], e[1]};
      }
    }
    m.patterns.push_back(cells);
    m.orders.push_back(static_cast<uint8_t>(p));
  }
  return modwriter::write_mod(m);
}

const std::vector<uint8_t>& module_file() {
  static const std::vector<uint8_t> file = four_channel_module();
  return file;
}

void render_minute(const trevmor::Song& song, std::vector<float>& out) {
  trevmor::PlayerState player = trevmor::new_player_state(song, kRate);
  size_t done = 0;
  while (done < kFrames) {
    const uint32_t n = static_cast<uint32_t>(std::min(kBlock, kFrames - done));
    uint32_t filled = 0;
    while (filled < n) filled += trevmor::render_frames(song, player, out.data() + 2 * filled, n - filled);
    done += n;
  }
}

double openmpt_minute(std::vector<float>& out, bool amiga) {
  openmpt::module mod(module_file().data(), module_file().size());
  mod.ctl_set_text("play.at_end", "continue");
  mod.ctl_set_boolean("render.resampler.emulate_amiga", amiga);
  const auto start = std::chrono::steady_clock::now();
  size_t done = 0;
  while (done < kFrames) {
    const size_t n = mod.read_interleaved_stereo(kRate, std::min(kBlock, kFrames - done), out.data());
    done += n ? n : kBlock;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// libopenmpt's times for the minute, with its default and with its Amiga resampler, measured once in this
// run (best of three each).
struct OpenmptTimes {
  double plain = 0.0;
  double amiga = 0.0;
};

const OpenmptTimes& openmpt_times() {
  static const OpenmptTimes times = [] {
    std::vector<float> out(2 * kBlock);
    OpenmptTimes t{1e9, 1e9};
    for (int i = 0; i < 3; ++i) {
      t.plain = std::min(t.plain, openmpt_minute(out, false));
      t.amiga = std::min(t.amiga, openmpt_minute(out, true));
    }
    return t;
  }();
  return times;
}

// Counters: output frames per second, multiple of real time, and libopenmpt's time over ours (shown with
// a "/s" unit by the rate counter; above 1 means faster than libopenmpt).
void report(benchmark::State& state) {
  using benchmark::Counter;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFrames));
  state.counters["frames_per_second"] = Counter(static_cast<double>(kFrames), Counter::kIsIterationInvariantRate);
  state.counters["x_realtime"] = Counter(60.0, Counter::kIsIterationInvariantRate);
  state.counters["ratio_to_libopenmpt"] = Counter(openmpt_times().plain, Counter::kIsIterationInvariantRate);
  state.counters["ratio_to_libopenmpt_amiga"] = Counter(openmpt_times().amiga, Counter::kIsIterationInvariantRate);
}

void BM_RenderMinute(benchmark::State& state, uint8_t mix_mode) {
  trevmor::Song song = std::move(trevmor::load_module(module_file()).value());
  song.mix_mode = mix_mode;
  for (trevmor::Sample& s : song.samples) s.interpolate = true;
  std::vector<float> out(2 * kBlock);
  openmpt_times();
  for (auto _ : state) {
    render_minute(song, out);
    benchmark::DoNotOptimize(out.data());
  }
  report(state);
}
BENCHMARK_CAPTURE(BM_RenderMinute, paula_a500, uint8_t{1})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RenderMinute, cubic_mixer, uint8_t{5})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RenderMinute, linear_mixer, uint8_t{3})->Unit(benchmark::kMillisecond);

void BM_LibopenmptMinute(benchmark::State& state, bool amiga) {
  std::vector<float> out(2 * kBlock);
  openmpt_times();
  for (auto _ : state) benchmark::DoNotOptimize(openmpt_minute(out, amiga));
  report(state);
}
BENCHMARK_CAPTURE(BM_LibopenmptMinute, default_resampler, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LibopenmptMinute, amiga_resampler, true)->Unit(benchmark::kMillisecond);

}  // namespace
