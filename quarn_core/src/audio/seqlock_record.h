// Reading a record that the game side may be writing at the same moment. The writer makes the record's
// sequence byte odd while it writes and even again when done; a reader copies the record between two looks
// at that byte and keeps the copy only when the byte was even and did not change. Lock-free and without
// allocation, so the audio thread may use it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace quarn::audio {

// Copies `size` bytes of the record at `src` into `out`; false when the writer was busy before or during the
// copy. Every byte comes in through an atomic load, as the game may be writing it.
inline bool read_seqlocked_record(const uint8_t* src, size_t size, size_t sequence_offset, uint8_t* out) {
  auto load = [](const uint8_t* p, std::memory_order order) {
    return std::atomic_ref<uint8_t>(*const_cast<uint8_t*>(p)).load(order);
  };
  const uint8_t before = load(src + sequence_offset, std::memory_order_acquire);
  if (before & 1) return false;
  for (size_t i = 0; i < size; ++i) out[i] = load(src + i, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return load(src + sequence_offset, std::memory_order_relaxed) == before;
}

}  // namespace quarn::audio
