// The benchmarks' test songs share one kind of sample: 2,048 frames of a saw-like ramp whose slope `s`
// picks, looping over its last 1,536 frames.
#pragma once

#include <cstdint>

#include "modwriter/mod_writer.h"

inline modwriter::Sample looping_bench_sample(int s) {
  modwriter::Sample sample;
  sample.name = "s";
  for (int i = 0; i < 2048; ++i) sample.data.push_back(static_cast<int8_t>((i * (s + 3)) % 200 - 100));
  sample.loop_start = 512;
  sample.loop_length = 1536;
  return sample;
}
