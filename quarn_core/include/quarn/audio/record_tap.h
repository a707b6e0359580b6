// A ring of recent stereo output frames that someone outside the audio thread may attach and read.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quarn::audio {

struct RecordTapRing {
  std::vector<float> frames;  // length x {left, right}
  uint64_t length = 0;        // a power of two
  uint64_t mask = 0;          // length - 1
  std::atomic<uint64_t> reserved_end{0};
  std::atomic<uint64_t> committed_end{0};
  bool skip_while_held = false;
};

// A tap of `length_pow2` frames (rounded up to a power of two, at least 1).
std::shared_ptr<RecordTapRing> make_record_tap(uint64_t length_pow2, bool skip_while_held);

// Writer side (audio thread): appends the first two channels of every frame; mono is duplicated.
void copy_into_record_tap(RecordTapRing& tap, const float* samples, size_t sample_count, size_t channels);

// Reader side: copies up to `max_frames` of the newest complete frames into `out` (interleaved pairs) and
// returns how many are valid, or 0 when the writer wrapped over them while they were copied.
size_t read_record_tap(const RecordTapRing& tap, float* out, size_t max_frames);

}  // namespace quarn::audio
