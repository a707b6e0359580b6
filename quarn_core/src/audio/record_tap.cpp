/*
 * A ring of stereo frames that one writer fills from interleaved audio and a reader copies its
 * newest frames from, without locks. The writer publishes its reserved end, then writes the
 * frames, then commits. The reader copies up to the committed end and drops the copy when later
 * reservations could have overwritten it.
 */
#include "quarn/audio/record_tap.h"

#include <algorithm>
#include <bit>

namespace quarn::audio {

std::shared_ptr<RecordTapRing> make_record_tap(uint64_t length_pow2, bool skip_while_held) {
  auto tap = std::make_shared<RecordTapRing>();
  // Rounding up to a power of two lets the mask wrap indices: 1000 gives 1024 and mask 1023, and 0
  // gives 1.
  tap->length = std::bit_ceil(std::max<uint64_t>(length_pow2, 1));
  tap->mask = tap->length - 1;
  tap->frames.assign(tap->length * 2, 0.0f);
  tap->skip_while_held = skip_while_held;
  return tap;
}

void copy_into_record_tap(RecordTapRing& tap, const float* samples, size_t sample_count, size_t channels) {
  const uint64_t frames = sample_count / channels;
  const uint64_t w = tap.committed_end.load(std::memory_order_relaxed);
  tap.reserved_end.store(w + frames, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);  // the reservation is seen before any frame
  for (uint64_t i = 0; i < frames; ++i) {
    const float* f = samples + i * channels;
    float* slot = tap.frames.data() + 2 * ((w + i) & tap.mask);
    slot[0] = f[0];
    // Mono input fills both sides, and channels past the second are dropped.
    slot[1] = channels >= 2 ? f[1] : f[0];
  }
  tap.committed_end.store(w + frames, std::memory_order_release);
}

size_t read_record_tap(const RecordTapRing& tap, float* out, size_t max_frames) {
  const uint64_t end = tap.committed_end.load(std::memory_order_acquire);
  const uint64_t n = std::min<uint64_t>({max_frames, end, tap.length});
  const uint64_t start = end - n;
  for (uint64_t i = 0; i < n; ++i) {
    const float* slot = tap.frames.data() + 2 * ((start + i) & tap.mask);
    out[2 * i] = slot[0];
    out[2 * i + 1] = slot[1];
  }
  std::atomic_thread_fence(std::memory_order_acquire);
  // Frames the writer has reserved since may have overwritten the oldest ones copied.
  if (tap.reserved_end.load(std::memory_order_relaxed) - start > tap.length) return 0;
  return static_cast<size_t>(n);
}

}  // namespace quarn::audio
