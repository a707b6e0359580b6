// Writing into the freshly zeroed console memory without committing pages that would only hold zeros.
// A page that is never touched costs no memory; reading it maps the shared zero page, or on some kernels
// commits a page of its own. The destination is therefore never read: these rely on it holding zeros, as the
// console memory does before the cartridge is loaded into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quarn {

// Copies n bytes from src over dst, which holds zeros: the destination's part of a page that would only
// get zeros is left alone. The result is the same as memcpy.
void store_bytes(uint8_t* dst, const uint8_t* src, size_t n);

// Drops the pages that lie wholly inside `bytes` from this process's memory. Only for bytes mapped
// read-only from a file, such as the executable's own data: touched again, they are read back from the file.
void release_file_pages(std::span<const uint8_t> bytes);

}  // namespace quarn
