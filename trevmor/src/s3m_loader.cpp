#include "trevmor/reader.h"

namespace trevmor {

// The S3M loader proper joins later; until then an S3M file is refused at its header.
Result<Song> load_s3m(Bytes) { return s3m_truncated("file header"); }

}  // namespace trevmor
