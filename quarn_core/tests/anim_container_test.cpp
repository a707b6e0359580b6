/*
 * Tests read_anim_container against byte images built by hand. container() lays out a 24-byte
 * header, then 128-byte definition slots, then 16-byte frame records, all zeroed. The header holds
 * the tag, a version word at 8, the definition count at 12, the frame count at 16 and a reserved
 * word at 20. set_definition, put16 and put32 then poke fields at fixed offsets. rejection() and
 * diagnostics() reduce one read to either its error text or its diagnostic list, so each test
 * compares plain strings. Inputs without the tag, such as an empty vector or 256 zero bytes, are
 * read as a legacy bank of whole 128-byte slots.
 */
#include "quarn/anim_container.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quarn {
namespace {

// Copies the value's bytes in the host's byte order. There is no bounds check, so at must leave
// room for 4 or 2 bytes.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }

// A current container with zeroed definitions and frame records.
std::vector<uint8_t> container(uint32_t defs, uint32_t frames, uint32_t version = 2) {
  // For example, container(1, 0) is 24 + 128 = 152 bytes, which the mismatch case later cuts to
  // 150.
  std::vector<uint8_t> b(24 + 128 * size_t{defs} + 16 * size_t{frames}, 0);
  std::memcpy(b.data(), "QUARNANI", 8);
  put32(b, 8, version);
  put32(b, 12, defs);
  put32(b, 16, frames);
  return b;
}
size_t def_at(uint32_t i) { return 24 + 128 * size_t{i}; }
// For example, frame_at(3, 0) is 24 + 3 * 128 = 408, just past the last definition slot.
size_t frame_at(uint32_t defs, uint32_t k) { return 24 + 128 * size_t{defs} + 16 * size_t{k}; }

// Going by the tests, byte 65 is the mode that the cell checks apply to (mode 1; CellChecks shows
// mode 2 skips them), 68 is the first frame, 72 is the frame count and 80 is the cell size.
void set_definition(std::vector<uint8_t>& b, uint32_t i, uint32_t first, uint32_t count, uint16_t cell) {
  b[def_at(i) + 65] = 1;
  put32(b, def_at(i) + 68, first);
  put32(b, def_at(i) + 72, count);
  put16(b, def_at(i) + 80, cell);
}

// A read that succeeds yields "accepted", so an unexpected success shows up as a readable string
// mismatch.
std::string rejection(const std::vector<uint8_t>& b) {
  const AnimReadResult r = read_anim_container(b);
  return r.container ? "accepted" : r.error.text;
}
std::vector<std::string> diagnostics(const std::vector<uint8_t>& b) {
  const AnimReadResult r = read_anim_container(b);
  // A rejected read fails the test here and returns an empty list.
  EXPECT_TRUE(r.container) << r.error.text;
  return r.container ? r.container->diagnostics : std::vector<std::string>{};
}

TEST(AnimContainer, BuiltInHeaderAloneIsAnEmptyBank) {
  const AnimReadResult r = read_anim_container(container(0, 0));
  ASSERT_TRUE(r.container);
  EXPECT_TRUE(r.container->definitions.empty());
  EXPECT_TRUE(r.container->frames.empty());
  EXPECT_TRUE(r.container->diagnostics.empty());
}

TEST(AnimContainer, Rejections) {
  std::vector<uint8_t> truncated = container(0, 0);
  // 23 bytes is one short of the 24-byte header.
  truncated.resize(23);
  std::vector<uint8_t> too_many_defs = container(0, 0);
  put32(too_many_defs, 12, 1025);
  // With the length matching, only the count limit can reject this case.
  too_many_defs.resize(24 + 128 * 1025);  // even when the length would match
  std::vector<uint8_t> too_many_frames = container(0, 0);
  put32(too_many_frames, 16, 32769);
  std::vector<uint8_t> mismatch = container(1, 0);
  mismatch.resize(150);
  std::vector<uint8_t> huge_counts = container(0, 0);
  // Even 0xFFFFFFFF is reported by the count limit, and the message prints it in full rather than
  // a payload size.
  put32(huge_counts, 12, 0xFFFFFFFF);
  const std::pair<std::vector<uint8_t>, std::string> cases[] = {
      {truncated, "animation container header is truncated (expected 24 bytes)"},
      {container(0, 0, 1), "animation container version 1 is newer than 2"},
      {container(0, 0, 3), "animation container version 3 is newer than 2"},
      {too_many_defs, "animation container declares 1025 definitions; the bank holds 1024"},
      {huge_counts, "animation container declares 4294967295 definitions; the bank holds 1024"},
      {too_many_frames, "animation container declares 32769 frames; the bank holds 32768"},
      {mismatch, "animation container payload size mismatch (expected 152, found 150)"},
      {std::vector<uint8_t>(7, 1), "legacy animation bank of 7 bytes is not a whole number of 128-byte slots"},
      {std::vector<uint8_t>(262144, 0), "animation container declares 2048 definitions; the bank holds 1024"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(rejection(bytes), text);
}

TEST(AnimContainer, LegacyLayout) {
  // An empty input is accepted and yields no diagnostics.
  EXPECT_TRUE(diagnostics({}).empty());
  std::vector<uint8_t> legacy(256, 0);
  // A non-zero reserved byte in slot 1 only adds a diagnostic. The definitions come back byte for
  // byte as given.
  legacy[128 + 66] = 1;
  const AnimReadResult r = read_anim_container(legacy);
  ASSERT_TRUE(r.container);
  EXPECT_EQ(r.container->definitions, legacy);
  EXPECT_TRUE(r.container->frames.empty());
  EXPECT_EQ(r.container->diagnostics, std::vector<std::string>{"animation definition 1 has non-zero reserved bytes"});
}

TEST(AnimContainer, FrameRangeDiagnosticStopsTheCellChecks) {
  std::vector<uint8_t> b = container(2, 12);
  set_definition(b, 0, 10, 5, 64);
  // 10 + 4294967290 is 4294967300, which does not fit in 32 bits. The expected text shows the
  // range end held at 4294967295 rather than wrapped. Definition 0 also has cell size 64, yet
  // neither definition gets a cell diagnostic.
  set_definition(b, 1, 10, 4294967290u, 0);
  EXPECT_EQ(diagnostics(b),
            (std::vector<std::string>{
                "animation definition 0 wants frames 10..15 but the bank holds 12; it will draw nothing",
                "animation definition 1 wants frames 10..4294967295 but the bank holds 12; it will draw nothing"}));
}

TEST(AnimContainer, CellChecks) {
  std::vector<uint8_t> b = container(3, 3);
  set_definition(b, 0, 0, 2, 64);  // 16 x 64 grid
  // Going by the expected messages, a frame record starts with its cell index, byte 12 is its
  // width and byte 13 its height in cells. So 15 + 2 runs past the 16-cell row, and cell 1023 sits
  // in row 63 of 64, where a height of 2 runs past the last row.
  put32(b, frame_at(3, 0), 15);
  b[frame_at(3, 0) + 12] = 2;
  put32(b, frame_at(3, 1), 1023);
  b[frame_at(3, 1) + 12] = 1;
  b[frame_at(3, 1) + 13] = 2;
  // Cell size 2000 gives 1 column and 2 rows. Frame 2 at cell 1 is therefore in row 1, the last
  // row, and raises nothing.
  set_definition(b, 1, 2, 1, 2000);  // 1 column, 2 rows
  put32(b, frame_at(3, 2), 1);
  b[frame_at(3, 2) + 13] = 0;  // height 0 counts as 1: row 1 of 2 fits
  // Definition 2 covers frames 0 and 1 again but adds no diagnostics.
  set_definition(b, 2, 0, 2, 0);  // cell size 0: no checks
  EXPECT_EQ(diagnostics(b),
            (std::vector<std::string>{
                "animation definition 0 frame 0 spans 2 cells from cell 15, which crosses the end of its 16-cell "
                "atlas row",
                "animation definition 0 frame 1 spans 2 cell rows from cell 1023, which runs past the atlas' 64 "
                "rows"}));
  b[def_at(0) + 65] = 2;  // another mode skips the checks
  EXPECT_TRUE(diagnostics(b).empty());
}

TEST(AnimContainer, ReservedDiagnosticsComeInOrder) {
  std::vector<uint8_t> b = container(1, 1);
  // The order checked is header, then frame records, then definitions, although definitions come
  // first in the bytes.
  put32(b, 20, 7);
  b[frame_at(1, 0) + 15] = 1;
  b[def_at(0) + 127] = 1;
  EXPECT_EQ(diagnostics(b), (std::vector<std::string>{"animation bank header reserved word is 7, not 0",
                                                      "animation frame record 0 has non-zero reserved bytes",
                                                      "animation definition 0 has non-zero reserved bytes"}));
}

TEST(AnimContainer, DiagnosticFloodIsCountedNotListed) {
  // Every definition runs over every frame record, each of which crosses its row.
  std::vector<uint8_t> b = container(1024, 32768);
  // That is 1024 * 32768 = 33554432 row crossings. The list keeps kAnimMaxDiagnostics of them plus
  // one line that counts the rest.
  for (uint32_t i = 0; i < 1024; ++i) set_definition(b, i, 0, 32768, 1024);
  for (uint32_t k = 0; k < 32768; ++k) b[frame_at(1024, k) + 12] = 2;
  const std::vector<std::string> d = diagnostics(b);
  ASSERT_EQ(d.size(), kAnimMaxDiagnostics + 1);
  EXPECT_EQ(d.back(), "animation bank has " + std::to_string(1024ull * 32768 - kAnimMaxDiagnostics) +
                          " further diagnostics, not listed");
}

}  // namespace
}  // namespace quarn
