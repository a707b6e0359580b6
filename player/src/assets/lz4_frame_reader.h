// Pull decoder of one LZ4 frame: decodes only as much as the caller asks for, and reports corrupt,
// truncated or checksum-failing input as an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace quarn {

class Lz4FrameReader {
 public:
  // `max_output` bounds the decoded size: a frame that decodes to more fails.
  Lz4FrameReader(std::span<const uint8_t> frame, uint64_t max_output);
  ~Lz4FrameReader();
  Lz4FrameReader(const Lz4FrameReader&) = delete;
  Lz4FrameReader& operator=(const Lz4FrameReader&) = delete;

  // Up to `size` decoded bytes into `out`: the count, 0 at the end of the frame, -1 on error.
  ptrdiff_t read(uint8_t* out, size_t size);
  // Decodes and drops the rest of the frame, which verifies its content checksum. False on error.
  bool finish();
  const std::string& error() const { return error_; }
  uint64_t decoded() const { return decoded_; }

 private:
  struct Context;
  Context* ctx_ = nullptr;
  std::span<const uint8_t> in_;
  size_t pos_ = 0;
  uint64_t max_output_;
  uint64_t decoded_ = 0;
  bool ended_ = false;
  std::string error_;
};

}  // namespace quarn
