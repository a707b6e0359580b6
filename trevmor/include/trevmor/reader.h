// Module detection, the loaders' failure value, and the bounded little-endian reader of the S3M and XM
// loaders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "trevmor/song.h"

namespace trevmor {

struct XmTruncated { std::string_view context; };
struct XmOutOfRange { std::string_view context; uint32_t value; uint32_t limit; };
struct XmUnsupportedVersion { uint16_t version; };
struct XmUnsupportedPacking { uint8_t packing; };
struct XmAdpcmSample {};
struct S3mTruncated { std::string_view context; };
struct S3mOutOfRange { std::string_view context; uint32_t value; uint32_t limit; };
struct S3mPackedSample {};
struct ModUnsupported { std::string signature; std::string_view reason; };
struct ModTruncatedHeader {};
struct ModSamplesBeyondEnd {};
struct ModTruncatedPatterns {};

using LoadError = std::variant<XmTruncated, XmOutOfRange, XmUnsupportedVersion, XmUnsupportedPacking, XmAdpcmSample,
                               S3mTruncated, S3mOutOfRange, S3mPackedSample, ModUnsupported, ModTruncatedHeader,
                               ModSamplesBeyondEnd, ModTruncatedPatterns>;

// A value or the error that stopped it.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(LoadError error) : v_(std::move(error)) {}
  template <class E, class = std::enable_if_t<std::is_constructible_v<LoadError, E>>>
  Result(E error) : v_(LoadError(std::move(error))) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  const LoadError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, LoadError> v_;
};

using Bytes = std::span<const uint8_t>;

// Recognises XM, S3M, and takes everything else as MOD. Nothing of the result refers into `bytes`.
Result<Song> load_module(Bytes bytes);

// The format loaders load_module hands the bytes to.
Result<Song> load_mod(Bytes bytes);
Result<Song> load_s3m(Bytes bytes);
Result<Song> load_xm(Bytes bytes);

class ModuleReader {
 public:
  using ShortRead = LoadError (*)(std::string_view context);
  using OutOfRange = LoadError (*)(std::string_view context, uint32_t value, uint32_t limit);

  ModuleReader(Bytes data, ShortRead short_read, OutOfRange out_of_range)
      : data_(data), short_read_(short_read), out_of_range_(out_of_range) {}

  Result<uint8_t> read_u8(std::string_view context);
  Result<uint16_t> read_u16(std::string_view context);
  Result<uint32_t> read_u32(std::string_view context);
  Result<Bytes> read_bytes(size_t count, std::string_view context);
  Result<std::monostate> skip(size_t count, std::string_view context);
  Result<std::monostate> seek(size_t offset, std::string_view context);
  Result<std::vector<uint32_t>> read_u16_list(size_t count, std::string_view context);

  LoadError out_of_range(std::string_view context, uint32_t value, uint32_t limit) const {
    return out_of_range_(context, value, limit);
  }
  size_t position() const { return position_; }
  size_t length() const { return data_.size(); }
  Bytes data() const { return data_; }

 private:
  bool fits(size_t count) const { return count <= data_.size() - position_; }

  Bytes data_;
  ShortRead short_read_;
  OutOfRange out_of_range_;
  size_t position_ = 0;
};

LoadError xm_truncated(std::string_view context);
LoadError s3m_truncated(std::string_view context);
LoadError xm_out_of_range(std::string_view context, uint32_t value, uint32_t limit);
LoadError s3m_out_of_range(std::string_view context, uint32_t value, uint32_t limit);

struct LoopSpan {
  uint32_t start;
  uint32_t length;
  bool operator==(const LoopSpan&) const = default;
};
// Cuts a loop that runs past the sample's end at the end (a loop starting at or past it is no loop).
LoopSpan repair_loop(uint32_t length, uint32_t loop_start, uint32_t loop_length);

// A fixed-width text field as UTF-8, invalid sequences replaced by U+FFFD, nothing trimmed.
std::string lossy_utf8(Bytes field);

}  // namespace trevmor
