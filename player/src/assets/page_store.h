// Writing into the freshly zeroed console memory without committing pages that would only hold zeros.
// A page that is never written stays the kernel's shared zero page and costs no memory, so these leave
// alone every page whose bytes are already what they would write. The result is the same as memcpy or
// memset.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarn {

// Copies n bytes from src over dst.
void store_bytes(uint8_t* dst, const uint8_t* src, size_t n);

// Sets n bytes at dst to zero.
void store_zeros(uint8_t* dst, size_t n);

}  // namespace quarn
