// The RON text form of ScaleMode: PixelPerfect, AspectFit, Stretch or Fixed(n) with n in 0..255.
#ifndef QUARN_SCALE_MODE_RON_H
#define QUARN_SCALE_MODE_RON_H

#include <string>

#include "quarn/picture_scale.h"
#include "quarn/ron.h"

namespace quarn {

// Reads a ScaleMode variant; any other name, a missing or out-of-range factor, or a factor on another
// variant throws RonError (caught by ron_decode). Fixed(0) is returned as written.
ScaleMode read_scale_mode(const RonIn& in);

// "PixelPerfect", "AspectFit", "Stretch" or "Fixed(n)".
std::string scale_mode_ron(ScaleMode mode);

}  // namespace quarn

#endif
