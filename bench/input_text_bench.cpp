// A long paste on its way into the text ring: appended in one frame, then drained 254 bytes a tick while
// more text keeps arriving. The cost per byte must not grow with the paste (reported as the complexity).
#include <benchmark/benchmark.h>

#include "input/input_registers.h"
#include "quarn/console_memory_block.h"

namespace {

using namespace quarn;

void BM_PasteDrain(benchmark::State& state) {
  ConsoleMemoryBlock block = allocate_console_memory();
  input::KeyScanState keys;
  input::MouseState mouse;
  GamepadState pads;
  ShellEvents events;
  events.text.assign(static_cast<size_t>(state.range(0)), U'x');
  ShellEvents trickle;
  trickle.text.assign(16, U'y');
  for (auto _ : state) {
    input::TextQueue text;
    input::append_typed_text(text, events);
    for (int tick = 0; text.size() > 0; ++tick) {
      // A frame of typing now and then, as a user keeps typing behind a paste.
      if (tick % 6 == 0) input::append_typed_text(text, trickle);
      input::write_input_registers({mouse, keys, pads, text}, block.get());
      if (tick > 1'000'000) break;
    }
    benchmark::DoNotOptimize(block.get()[QUARN_TEXT_RING_OFFSET]);
  }
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PasteDrain)->RangeMultiplier(4)->Range(1 << 12, 1 << 20)->Complexity(benchmark::oN);

}  // namespace
