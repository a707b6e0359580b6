// Writing into the freshly zeroed console memory without committing pages that would only hold zeros.
// A page that is never written stays the kernel's shared zero page and costs no memory, so these leave
// alone every page that would only get zeros and holds zeros already. The result is the same as memcpy or
// memset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quarn {

// Copies n bytes from src over dst.
void store_bytes(uint8_t* dst, const uint8_t* src, size_t n);

// Sets n bytes at dst to zero.
void store_zeros(uint8_t* dst, size_t n);

// Drops the pages that lie wholly inside `bytes` from this process's memory. Only for bytes mapped
// read-only from a file, such as the executable's own data: touched again, they are read back from the file.
void release_file_pages(std::span<const uint8_t> bytes);

}  // namespace quarn
