// Pieces of the XM loader that stand on their own.
#pragma once

#include <cstdint>

#include "trevmor/reader.h"
#include "trevmor/song.h"

namespace trevmor {

// An envelope from the instrument header's 48 point bytes (12 pairs of tick and value) and its counts:
// points cut at 12 and at the first tick that does not increase, values at 64, indices inside the points.
Envelope read_xm_envelope(Bytes points, uint8_t point_count, uint8_t type, uint8_t sustain_point, uint8_t loop_start,
                          uint8_t loop_end);

}  // namespace trevmor
