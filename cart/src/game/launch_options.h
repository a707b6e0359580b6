// The start-up step that reads the game's launch options from the launch arguments.
#pragma once

#include <cstdint>

namespace szorbix {

// Where launch arguments come from: the runtime's launch block, or a stand-in in tests.
struct LaunchSource {
  int32_t (*count)();
  int32_t (*get)(const char* key, char* out, uint32_t size);
  int32_t (*key)(int32_t index, char* out, uint32_t size);
};
LaunchSource runtime_launch_source();

// Applies "sound", "edition" and "difficulty" as launch-only overrides, in that order, then reports
// every key that is not one of them.
void apply_launch_options(const LaunchSource& source);

}  // namespace szorbix
