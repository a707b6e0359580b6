#include "trevmor/reader.h"

namespace trevmor {

// The XM loader proper joins later; until then an XM file is refused at its header.
Result<Song> load_xm(Bytes) { return xm_truncated("file header"); }

}  // namespace trevmor
