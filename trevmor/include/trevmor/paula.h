// The Amiga output model for MOD songs: each channel's DAC holds a sample value until Paula fetches the
// next one, every period of the PAL clock, and each level change is rendered as a band-limited step;
// after it come the one-pole RC low-pass and the switchable two-pole "LED" filter.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace trevmor {

struct ChannelState;
struct Sample;

inline constexpr uint32_t kBlepTaps = 2048;
inline constexpr uint32_t kPaulaRingSize = 128;

// Entry j: the part of a unit step not yet arrived j clock cycles after it (1 falling to 0).
using BlepTable = std::array<float, kBlepTaps>;

struct PaulaStep {
  uint64_t time = 0;  // clock cycle
  float delta = 0.0f;
};

struct PaulaChannel {
  std::array<PaulaStep, kPaulaRingSize> steps{};  // level changes of the last 2,047 cycles, oldest first
  uint64_t step_start = 0;
  uint64_t step_count = 0;
  uint64_t clock = 0;
  double clock_ratio = 0.0;  // cycles per output frame
  double clock_fraction = 0.0;
  float rc_coefficient = 1.0f;
  float rc_state = 0.0f;
  float level = 0.0f;
  float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
  float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
  bool led_allowed = false;
};

// Built once, on first use, under a once-only guard; read-only afterwards.
const BlepTable& blep_table();

PaulaChannel new_paula_channel(uint32_t output_rate, uint8_t mix_mode);

// One output frame of one MOD channel, added into out[0] (left) and out[1] (right). The channel must have
// a sample end of at least 3 and a nonzero period. Returns false once the sample has run out (no loop), so
// the caller leaves the channel silent for the rest of its block.
bool paula_frame(ChannelState& ch, PaulaChannel& paula, const Sample& sample, bool led_filter, float* out);
// Up to `frames` frames into out (stereo pairs), as paula_frame one after another; returns how many were
// rendered before the sample ran out.
uint32_t paula_frames(ChannelState& ch, PaulaChannel& paula, const Sample& sample, bool led_filter, float* out,
                      uint32_t frames);
// A MOD voice played through the Paula model: its channel, its Paula channel and its sample.
struct PaulaVoice {
  ChannelState* channel;
  PaulaChannel* paula;
  const Sample* sample;
};

// The voices' frames added into out one voice after another, with the same output and the same state, bit
// for bit, as paula_frames for each voice in turn, but a run of frames at a time: the steps of every frame
// first, then each frame's DAC value, then the filters of up to four voices side by side. A voice whose
// period is not longer than every frame, or whose clock, position or ring a run cannot follow exactly, goes
// frame by frame until a run can.
void paula_voices_at_once(std::span<const PaulaVoice> voices, bool led_filter, float* out, uint32_t frames);

// For tests that show their comparison of the two ways catches a fault: makes the run-at-a-time way wrong
// in one small way until set back to None. Returns the fault planted before.
enum class PaulaRunFault : uint8_t {
  None,
  OldestStepDroppedEarly,  // a step 2,046 cycles old at the end of a run no longer weighs
  StepHeardAFrameLate,     // a step shapes the frames from the one after the first it should
  ClockFractionNudged,     // the clock's carried fraction comes back one unit off
};
PaulaRunFault plant_paula_run_fault(PaulaRunFault fault);

}  // namespace trevmor
