/*
 * Copies into console memory that already holds zeros, one destination page at a time, and skips
 * any piece of the source that is all zeros so its page is never written. It also hands whole
 * read-only file pages back to the kernel with madvise.
 */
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

// Compares the buffer with itself shifted by one byte: if the first byte is zero and each byte
// equals the next, every byte is zero. An n of 0 counts as all zero.
bool all_zero(const uint8_t* p, size_t n) {
  return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0);
}

}  // namespace

void store_bytes(uint8_t* dst, const uint8_t* src, size_t n) {
  while (n > 0) {
    const size_t step = to_page_end(dst, n);
    if (!all_zero(src, step)) std::memcpy(dst, src, step);
    dst += step;
    src += step;
    n -= step;
  }
}

void release_file_pages(std::span<const uint8_t> bytes) {
  // The start is rounded up and the end rounded down to page boundaries, so a page only partly
  // inside the span is kept; e.g. 8200 bytes at address 4100 release 8192 up to 12288.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(bytes.data()) + kPage - 1) / kPage * kPage;
  const uintptr_t end = (reinterpret_cast<uintptr_t>(bytes.data()) + bytes.size()) / kPage * kPage;
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

}  // namespace quarn
