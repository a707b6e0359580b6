// Start-up cost of the cartridge: unpacking the built-in bundle (4 MiB font ROM streamed into the font
// slots, the rest into CartFiles) and reading the project configuration.
#include <benchmark/benchmark.h>

#include "assets/builtin_cart_bundle.h"
#include "assets/cart_bundle.h"
#include "quarn/console_memory_block.h"
#include "quarn/project_config.h"

namespace {

void BM_UnpackBuiltInBundle(benchmark::State& state) {
  // Allocated once, so each iteration unpacks over the same memory and only the unpacking is
  // timed.
  quarn::ConsoleMemoryBlock memory = quarn::allocate_console_memory();
  const std::span<const uint8_t> bundle = quarn::builtin_cart_bundle();
  for (auto _ : state) {
    quarn::UnpackResult r = quarn::unpack_cart_bundle(bundle, memory.get());
    // An unpack that yields no file set is reported with its own error message rather than timed
    // as a success.
    if (!r.files) state.SkipWithError(r.error.c_str());
    benchmark::DoNotOptimize(r);
  }
  // Throughput is given per byte of the packed bundle: iterations times its size.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bundle.size()));
}
BENCHMARK(BM_UnpackBuiltInBundle)->Unit(benchmark::kMillisecond);

void BM_ParseProjectConfig(benchmark::State& state) {
  quarn::ConsoleMemoryBlock memory = quarn::allocate_console_memory();
  // The bundle is unpacked once before timing; the loop measures only parsing the configuration
  // text.
  const quarn::UnpackResult r = quarn::unpack_cart_bundle(quarn::builtin_cart_bundle(), memory.get());
  const std::unique_ptr<const std::vector<uint8_t>> file =
      r.files ? quarn::cart_file_bytes(*r.files, "data/project.ron") : nullptr;
  if (file == nullptr) {
    state.SkipWithError("no data/project.ron in the built-in bundle");
    return;
  }
  // The view borrows the bytes owned by file, which lives until the function returns, past the
  // timed loop.
  const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  for (auto _ : state) benchmark::DoNotOptimize(quarn::parse_project_config(text));
}
BENCHMARK(BM_ParseProjectConfig);

}  // namespace
