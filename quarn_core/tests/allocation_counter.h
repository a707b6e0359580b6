// Counts C++ allocations while counting is on, for the tests that hold the audio path to allocating
// nothing. Replaces the global operator new and delete, so include it in exactly one file of a test binary.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace allocation_counter {

inline std::atomic<bool> counting{false};
inline std::atomic<long> allocations{0};
// When set, only allocations made by threads other than this one count.
inline std::atomic<bool> foreign_threads_only{false};
inline const std::thread::id counting_thread = std::this_thread::get_id();

inline void note() {
  if (!counting.load(std::memory_order_relaxed)) return;
  if (foreign_threads_only.load(std::memory_order_relaxed) && std::this_thread::get_id() == counting_thread) return;
  allocations.fetch_add(1, std::memory_order_relaxed);
}

// One allocation the compiler may not leave out (a new-expression may be elided, a direct call not), to
// show that the counter sees allocations.
void probe();

}  // namespace allocation_counter

void* operator new(std::size_t n) {
  allocation_counter::note();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, std::align_val_t a) {
  allocation_counter::note();
  std::size_t align = static_cast<std::size_t>(a);
  if (void* p = std::aligned_alloc(align, (n + align - 1) / align * align)) return p;
  throw std::bad_alloc();
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

inline void allocation_counter::probe() { ::operator delete(::operator new(8)); }
