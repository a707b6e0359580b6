/*
 * Reads an animation bank from raw bytes and checks it. The bank is either a "QUARNANI" container
 * (a header with version, definition count, frame count and a reserved word, then the definitions
 * and the frame records) or a headerless legacy run of definition slots. A failed size, version or
 * limit check returns no container, only an error kind and text. Otherwise the bytes are copied
 * into an AnimContainer, and reserved-byte and frame-range findings go through Diagnostics into
 * its diagnostics list, which finish() closes after the last check.
 */
#include <algorithm>
#include <cstring>

#include "quarn/anim_container.h"
#include "quarn/console_memory.h"

namespace quarn {

namespace {


bool any_nonzero(const uint8_t* p, size_t n) {
  return std::any_of(p, p + n, [](uint8_t b) { return b != 0; });
}

// Builds the failure result: no container, with the given error kind and message.
AnimReadResult reject(AnimContainerErrorKind kind, std::string text) { return {std::nullopt, {kind, std::move(text)}}; }

// A crafted bank of 1,024 definitions over 32,768 bad frame records would yield tens of millions of
// lines; the list keeps the first kAnimMaxDiagnostics and counts the rest.
class Diagnostics {
 public:
  explicit Diagnostics(std::vector<std::string>& out) : out_(out) {}
  // Takes a text-making callable, so a message is only formatted when it will be kept, not for
  // each dropped one.
  template <class MakeText>
  void add(MakeText make_text) {
    if (out_.size() < kAnimMaxDiagnostics) {
      out_.push_back(make_text());
    } else {
      ++dropped_;
    }
  }
  // Must run after the last add; it appends one summary line with the dropped count, so the list
  // can end up one entry past the cap.
  void finish() {
    if (dropped_ > 0)
      out_.push_back("animation bank has " + std::to_string(dropped_) + " further diagnostics, not listed");
  }

 private:
  std::vector<std::string>& out_;
  uint64_t dropped_ = 0;
};

// Frame-range and cell checks of one definition with mode byte 1.
void check_definition_cells(const uint8_t* def, uint32_t index, const std::vector<uint8_t>& frames,
                            Diagnostics& out) {
  const uint32_t frame_count = static_cast<uint32_t>(frames.size() / kAnimFrameSize);
  const uint32_t first = quarn_load_u32le(def + 68);
  const uint32_t count = quarn_load_u32le(def + 72);
  // Saturates instead of wrapping. For example, first 0xFFFFFFF0 with count 0x20 gives UINT32_MAX,
  // which is past any frame count and is reported below.
  const uint32_t end = first > UINT32_MAX - count ? UINT32_MAX : first + count;
  const auto name = "animation definition " + std::to_string(index);
  if (end > frame_count) {
    out.add([&] {
      return name + " wants frames " + std::to_string(first) + ".." + std::to_string(end) +
             " but the bank holds " + std::to_string(frame_count) + "; it will draw nothing";
    });
    return;
  }
  const uint16_t cell = quarn_load_u16le(def + 80);
  // A zero cell size would divide by zero just below; with zero frames there is nothing to check.
  if (cell == 0 || count == 0) return;
  // At least one column (and one row below), even when the cell is larger than the sheet.
  const uint16_t columns = static_cast<uint16_t>(std::max(QUARN_VRAM_SHEET_WIDTH / cell, 1u));
  const uint16_t rows = static_cast<uint16_t>(std::max(QUARN_VRAM_SHEET_HEIGHT / cell, 1u));
  for (uint32_t k = first; k < end; ++k) {
    const uint8_t* rec = frames.data() + size_t{k} * kAnimFrameSize;
    const uint32_t c = quarn_load_u32le(rec);
    // A width or height byte of 0 counts as one cell.
    const uint32_t w = std::max<uint32_t>(rec[12], 1);
    const uint32_t h = std::max<uint32_t>(rec[13], 1);
    const auto frame = [&] { return name + " frame " + std::to_string(k); };
    // Widened to 64 bits so adding w cannot wrap. Example: 8 columns, c = 14, w = 3 gives 14 % 8 +
    // 3 = 9 > 8, which is reported.
    if (uint64_t{c % columns} + w > columns)
      out.add([&] {
        return frame() + " spans " + std::to_string(w) + " cells from cell " + std::to_string(c) +
               ", which crosses the end of its " + std::to_string(columns) + "-cell atlas row";
      });
    // The row where cell c sits, plus the height, must fit in the sheet's rows.
    if (uint64_t{c / columns} + h > rows)
      out.add([&] {
        return frame() + " spans " + std::to_string(h) + " cell rows from cell " + std::to_string(c) +
               ", which runs past the atlas' " + std::to_string(rows) + " rows";
      });
  }
}

}  // namespace

AnimReadResult read_anim_container(std::span<const uint8_t> bytes) {
  AnimContainer out;
  Diagnostics diagnostics(out.diagnostics);
  const size_t length = bytes.size();
  // Only the eight-byte magic picks the container format; any other input is read as a legacy
  // bank.
  if (length >= 8 && std::memcmp(bytes.data(), "QUARNANI", 8) == 0) {
    if (length < kAnimHeaderSize)
      return reject(AnimContainerErrorKind::Truncated, "animation container header is truncated (expected " +
                                                           std::to_string(kAnimHeaderSize) + " bytes)");
    const uint32_t version = quarn_load_u32le(&bytes[8]);
    const uint32_t defs = quarn_load_u32le(&bytes[12]);
    const uint32_t frames = quarn_load_u32le(&bytes[16]);
    const uint32_t reserved = quarn_load_u32le(&bytes[20]);
    if (version != kAnimContainerVersion)
      return reject(AnimContainerErrorKind::UnsupportedVersion, "animation container version " +
                                                                    std::to_string(version) + " is newer than " +
                                                                    std::to_string(kAnimContainerVersion));
    if (defs > kAnimMaxDefinitions)
      return reject(AnimContainerErrorKind::TooManyDefinitions,
                    "animation container declares " + std::to_string(defs) + " definitions; the bank holds " +
                        std::to_string(kAnimMaxDefinitions));
    if (frames > kAnimMaxFrames)
      return reject(AnimContainerErrorKind::TooManyFrames, "animation container declares " +
                                                               std::to_string(frames) + " frames; the bank holds " +
                                                               std::to_string(kAnimMaxFrames));
    // Both counts are already capped and are widened to size_t, so these products cannot overflow
    // a 32-bit multiply.
    const size_t def_bytes = size_t{defs} * kAnimDefinitionSize;
    const size_t frame_bytes = size_t{frames} * kAnimFrameSize;
    const size_t expected = kAnimHeaderSize + def_bytes + frame_bytes;
    // The length must match exactly, so trailing bytes are rejected as well as missing ones.
    if (length != expected)
      return reject(AnimContainerErrorKind::SizeMismatch, "animation container payload size mismatch (expected " +
                                                              std::to_string(expected) + ", found " +
                                                              std::to_string(length) + ")");
    const uint8_t* p = bytes.data() + kAnimHeaderSize;
    out.definitions.assign(p, p + def_bytes);
    out.frames.assign(p + def_bytes, p + def_bytes + frame_bytes);
    if (reserved != 0)
      diagnostics.add([&] { return "animation bank header reserved word is " + std::to_string(reserved) + ", not 0"; });
  } else {
    // The legacy path fills no frame records, so any mode-1 definition that asks for frames is
    // reported as drawing nothing.
    if (length % kAnimDefinitionSize != 0)
      return reject(AnimContainerErrorKind::LegacyBadLength,
                    "legacy animation bank of " + std::to_string(length) + " bytes is not a whole number of " +
                        std::to_string(kAnimDefinitionSize) + "-byte slots");
    if (length > size_t{kAnimMaxDefinitions} * kAnimDefinitionSize)
      return reject(AnimContainerErrorKind::TooManyDefinitions,
                    "animation container declares " + std::to_string(length / kAnimDefinitionSize) +
                        " definitions; the bank holds " + std::to_string(kAnimMaxDefinitions));
    out.definitions.assign(bytes.begin(), bytes.end());
  }

  for (size_t k = 0; k < out.frames.size() / kAnimFrameSize; ++k) {
    const uint8_t* rec = out.frames.data() + k * kAnimFrameSize;
    // Bytes 14 and 15 of each frame record are reserved.
    if (rec[14] != 0 || rec[15] != 0)
      diagnostics.add([&] { return "animation frame record " + std::to_string(k) + " has non-zero reserved bytes"; });
  }
  for (size_t i = 0; i < out.definitions.size() / kAnimDefinitionSize; ++i) {
    const uint8_t* def = out.definitions.data() + i * kAnimDefinitionSize;
    // Reserved spans are bytes 66–67 and 82–127 of each definition.
    if (any_nonzero(def + 66, 2) || any_nonzero(def + 82, 46))
      diagnostics.add([&] { return "animation definition " + std::to_string(i) + " has non-zero reserved bytes"; });
    // Cell and atlas checks run only for definitions whose byte 65 is 1.
    if (def[65] == 1) check_definition_cells(def, static_cast<uint32_t>(i), out.frames, diagnostics);
  }
  diagnostics.finish();
  return {std::move(out), {}};
}

}  // namespace quarn
