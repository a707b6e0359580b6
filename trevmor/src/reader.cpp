/*
 * Picks a loader for a module from its leading bytes and, on success, prepares data that playback
 * would otherwise compute later. Also provides ModuleReader, a cursor over the file's bytes whose
 * reads check the remaining length before consuming anything and report failures through
 * short_read_, using the caller's context string. A few helpers shared by the format loaders
 * follow: error builders, loop-span repair and lossy text decoding.
 */
#include "trevmor/reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "opl/chip.h"
#include "quarn/utf8.h"
#include "trevmor/row_visitor.h"

namespace trevmor {

namespace {

Result<Song> load_by_content(Bytes bytes) {
  static constexpr char kXmMagic[] = "Extended Module: ";
  if (bytes.size() >= 17 && std::memcmp(bytes.data(), kXmMagic, 17) == 0) return load_xm(bytes);
  // A file is taken as S3M when it is at least 0x30 bytes long, has "SCRM" at offset 0x2C and byte
  // 0x1D equal to 0x10.
  if (bytes.size() >= 0x30 && std::memcmp(bytes.data() + 0x2C, "SCRM", 4) == 0 && bytes[0x1D] == 0x10) {
    return load_s3m(bytes);
  }
  // MOD has no signature check here, so any input that matches neither test goes to load_mod.
  return load_mod(bytes);
}

}  // namespace

Result<Song> load_module(Bytes bytes) {
  Result<Song> loaded = load_by_content(bytes);
  // What playing needs to know of every cell is found here, on the loading thread, not when it starts.
  if (loaded.ok()) loaded.value().visitor_capacity = row_visitor_capacity(loaded.value());
  // Its OPL instruments' chip comes from a library loaded here, so the audio thread never waits for it.
  if (loaded.ok() && std::any_of(loaded.value().samples.begin(), loaded.value().samples.end(),
                                 [](const Sample& s) { return s.kind == 1; }))
    opl_core_available();
  return loaded;
}

Result<uint8_t> ModuleReader::read_u8(std::string_view context) {
  if (!fits(1)) return short_read_(context);
  return data_[position_++];
}

Result<uint16_t> ModuleReader::read_u16(std::string_view context) {
  if (!fits(2)) return short_read_(context);
  // Little-endian: the first byte is the low byte.
  const uint16_t v = static_cast<uint16_t>(data_[position_] | (data_[position_ + 1] << 8));
  position_ += 2;
  return v;
}

Result<uint32_t> ModuleReader::read_u32(std::string_view context) {
  if (!fits(4)) return short_read_(context);
  uint32_t v = 0;
  // Assembles from the last byte down, so bytes 01 02 03 04 give 0x04030201.
  for (int i = 3; i >= 0; --i) v = (v << 8) | data_[position_ + i];
  position_ += 4;
  return v;
}

Result<Bytes> ModuleReader::read_bytes(size_t count, std::string_view context) {
  if (!fits(count)) return short_read_(context);
  const Bytes view = data_.subspan(position_, count);
  position_ += count;
  return view;
}

Result<std::monostate> ModuleReader::skip(size_t count, std::string_view context) {
  if (!fits(count)) return short_read_(context);
  position_ += count;
  return std::monostate{};
}

Result<std::monostate> ModuleReader::seek(size_t offset, std::string_view context) {
  // An offset equal to the data size is allowed and leaves the cursor at the end.
  if (offset > data_.size()) return short_read_(context);
  position_ = offset;
  return std::monostate{};
}

Result<std::vector<uint32_t>> ModuleReader::read_u16_list(size_t count, std::string_view context) {
  std::vector<uint32_t> out;
  // The reservation is capped by the bytes left, so a huge count read from a file cannot reserve
  // matching memory.
  out.reserve(std::min(count, (data_.size() - position_) / 2));
  for (size_t i = 0; i < count; ++i) {
    auto v = read_u16(context);
    // On a short read the partial list is dropped, though position_ stays past the values already
    // read.
    if (!v) return v.error();
    out.push_back(v.value());
  }
  return out;
}

LoadError xm_truncated(std::string_view context) { return XmTruncated{context}; }
LoadError s3m_truncated(std::string_view context) { return S3mTruncated{context}; }
LoadError xm_out_of_range(std::string_view context, uint32_t value, uint32_t limit) {
  return XmOutOfRange{context, value, limit};
}
LoadError s3m_out_of_range(std::string_view context, uint32_t value, uint32_t limit) {
  return S3mOutOfRange{context, value, limit};
}

LoopSpan repair_loop(uint32_t length, uint32_t loop_start, uint32_t loop_length) {
  // The loop end saturates at the uint32_t maximum so that start + length cannot wrap.
  const uint64_t end = std::min<uint64_t>(uint64_t{loop_start} + loop_length, std::numeric_limits<uint32_t>::max());
  // A loop that ends within the sample, or a sample of length 0, is left as given.
  if (length == 0 || end <= length) return {loop_start, loop_length};
  // A loop starting at or beyond the sample's end is removed entirely.
  if (loop_start >= length) return {0, 0};
  // Otherwise the loop is cut to end at the sample's end, e.g. length 100, start 80, loop 40 gives
  // {80, 20}.
  return {loop_start, length - loop_start};
}

std::string lossy_utf8(Bytes field) {
  return quarn::utf8_lossy(std::string_view(reinterpret_cast<const char*>(field.data()), field.size()));
}

}  // namespace trevmor
