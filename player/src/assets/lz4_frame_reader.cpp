/*
 * Decodes one LZ4 frame held in memory on demand, giving back decoded bytes with each read. `pos_`
 * marks how much input has been consumed, and `decoded_` counts output against `max_output_`. An
 * error sticks: once `error_` is set, every later read returns -1. `finish` drains the rest of the
 * frame so that its end, including any content checksum, is checked.
 */
#include "assets/lz4_frame_reader.h"

#include <lz4frame.h>

#include <vector>

namespace quarn {

struct Lz4FrameReader::Context {
  LZ4F_dctx* dctx = nullptr;
};

Lz4FrameReader::Lz4FrameReader(std::span<const uint8_t> frame, uint64_t max_output)
    : ctx_(new Context), in_(frame), max_output_(max_output) {
  const LZ4F_errorCode_t rc = LZ4F_createDecompressionContext(&ctx_->dctx, LZ4F_VERSION);
  if (LZ4F_isError(rc)) error_ = std::string("LZ4 decoder: ") + LZ4F_getErrorName(rc);
}

Lz4FrameReader::~Lz4FrameReader() {
  if (ctx_->dctx != nullptr) LZ4F_freeDecompressionContext(ctx_->dctx);
  delete ctx_;
}

ptrdiff_t Lz4FrameReader::read(uint8_t* out, size_t size) {
  if (!error_.empty()) return -1;
  if (ended_ || size == 0) return 0;
  size_t produced = 0;
  // A call may consume header or block bytes without producing output; go on until some arrives.
  while (produced == 0) {
    size_t dst = size;
    size_t src = in_.size() - pos_;
    const size_t hint = LZ4F_decompress(ctx_->dctx, out, &dst, in_.data() + pos_, &src, nullptr);
    if (LZ4F_isError(hint)) {
      error_ = std::string("corrupt LZ4 data: ") + LZ4F_getErrorName(hint);
      return -1;
    }
    pos_ += src;
    produced = dst;
    // A hint of zero means the frame is complete; later reads return 0.
    if (hint == 0) {
      ended_ = true;
      break;
    }
    // Nothing consumed and nothing produced while the frame is still open means the input ran out
    // mid-frame.
    if (dst == 0 && src == 0) {
      error_ = "the LZ4 data ends inside its frame";
      return -1;
    }
  }
  decoded_ += produced;
  // Checked after the chunk is decoded, so `out` already holds it when -1 is returned.
  if (decoded_ > max_output_) {
    error_ = "the cartridge unpacks to more than " + std::to_string(max_output_) + " bytes";
    return -1;
  }
  return static_cast<ptrdiff_t>(produced);
}

bool Lz4FrameReader::finish() {
  // Output is thrown away; only reaching the frame's end without an error matters.
  std::vector<uint8_t> sink(64 * 1024);
  for (;;) {
    const ptrdiff_t n = read(sink.data(), sink.size());
    if (n < 0) return false;
    if (n == 0) return true;
  }
}

}  // namespace quarn
