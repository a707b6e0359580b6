// Pieces of the S3M loader that stand on their own.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "trevmor/reader.h"
#include "trevmor/song.h"

namespace trevmor {

// The playable orders: 254 markers skipped, 255 ends the list; never empty (a lone 0 at worst).
std::vector<uint8_t> collect_s3m_orders(Bytes order_bytes);

// Walks the instrument parapointers, one sample per call. Returns nothing when the list is done or a
// load failure was put into `error`.
struct S3mInstrumentCursor {
  Bytes file;
  const std::vector<uint32_t>* pointers = nullptr;
  size_t next = 0;
  bool signed_data = false;  // sample format word 1
  std::optional<LoadError> error;
};
std::optional<Sample> load_s3m_instrument(S3mInstrumentCursor& cursor);

// Keeps the first `count` channels of every row; a count at or above the pattern's width changes nothing.
void retain_channels(Pattern& pattern, uint32_t count);

}  // namespace trevmor
