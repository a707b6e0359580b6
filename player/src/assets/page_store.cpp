#include "assets/page_store.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

namespace quarn {

namespace {

constexpr uintptr_t kPage = 4096;

// The bytes from p to the end of its page, at most n.
size_t to_page_end(const uint8_t* p, size_t n) {
  const uintptr_t room = kPage - reinterpret_cast<uintptr_t>(p) % kPage;
  return std::min<size_t>(n, room);
}

bool all_zero(const uint8_t* p, size_t n) {
  return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0);
}

}  // namespace

void store_bytes(uint8_t* dst, const uint8_t* src, size_t n) {
  while (n > 0) {
    const size_t step = to_page_end(dst, n);
    // Bytes other than zeros are written without reading the page first: reading an untouched page maps
    // the shared zero page, and writing it afterwards replaces that mapping, which costs every other
    // running thread of the process a TLB flush. A run of zeros goes only over a page that needs it.
    if (!all_zero(src, step) || !all_zero(dst, step)) std::memcpy(dst, src, step);
    dst += step;
    src += step;
    n -= step;
  }
}

void store_zeros(uint8_t* dst, size_t n) {
  while (n > 0) {
    const size_t step = to_page_end(dst, n);
    if (!all_zero(dst, step)) std::memset(dst, 0, step);
    dst += step;
    n -= step;
  }
}

void release_file_pages(std::span<const uint8_t> bytes) {
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(bytes.data()) + kPage - 1) / kPage * kPage;
  const uintptr_t end = (reinterpret_cast<uintptr_t>(bytes.data()) + bytes.size()) / kPage * kPage;
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

}  // namespace quarn
