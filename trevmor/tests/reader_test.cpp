/*
 * Tests format detection in load_module, the bounds-checked ModuleReader, repair_loop and
 * lossy_utf8. ModuleReader takes a truncation error builder and an out-of-range one, so one reader
 * reports either XM or S3M errors. Each read either advances the position or fails and leaves it
 * where it was.
 */
#include "trevmor/reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace trevmor {
namespace {

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// True only for a failed load whose error variant holds T.
template <class T>
bool holds(const Result<Song>& r) {
  return !r.ok() && std::holds_alternative<T>(r.error());
}

TEST(Detection, RoutesByContent) {
  // Short and empty inputs are MOD and fail as a truncated MOD header.
  EXPECT_TRUE(holds<ModTruncatedHeader>(load_module({})));
  EXPECT_TRUE(holds<ModTruncatedHeader>(load_module(bytes_of("Extended Module:"))));
  // Only the full signature with its trailing space selects XM; anything else falls back to MOD.
  EXPECT_TRUE(holds<ModTruncatedHeader>(load_module(bytes_of("Extended Module:x and more text"))));

  const Result<Song> xm = load_module(bytes_of("Extended Module: short"));
  ASSERT_TRUE(holds<XmTruncated>(xm));
  EXPECT_EQ(std::get<XmTruncated>(xm.error()).context, "file header");

  std::vector<uint8_t> s3m(48, 0);
  std::memcpy(s3m.data() + 0x2C, "SCRM", 4);
  // S3M needs both SCRM at 0x2C and the byte 0x10 at 0x1D; with 0x11 the file goes to MOD.
  s3m[0x1D] = 0x11;
  EXPECT_TRUE(holds<ModTruncatedHeader>(load_module(s3m)));
  s3m[0x1D] = 0x10;
  const Result<Song> r = load_module(s3m);
  ASSERT_TRUE(holds<S3mTruncated>(r));
  EXPECT_EQ(std::get<S3mTruncated>(r.error()).context, "file header");
}

TEST(ModuleReader, ReadsLittleEndianAndNeverPastTheEnd) {
  const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7};
  ModuleReader r(data, xm_truncated, xm_out_of_range);
  EXPECT_EQ(r.read_u8("a").value(), 1);
  // Little-endian: bytes 2 then 3 give 0x0302.
  EXPECT_EQ(r.read_u16("b").value(), 0x0302);
  ASSERT_EQ(r.position(), 3u);
  EXPECT_TRUE(r.read_u32("c").ok());  // 4..7
  ASSERT_EQ(r.position(), 7u);
  EXPECT_TRUE(r.seek(4, "d").ok());
  // At position 4 only 3 bytes remain, so a 4-byte read fails, names its context and leaves the
  // position at 4.
  const Result<uint32_t> fail = r.read_u32("pattern data");
  ASSERT_FALSE(fail.ok());
  EXPECT_EQ(std::get<XmTruncated>(fail.error()).context, "pattern data");
  EXPECT_EQ(r.position(), 4u);
  // Sizes near SIZE_MAX fail and move nothing, though position plus size would overflow.
  EXPECT_FALSE(r.skip(SIZE_MAX, "e").ok());
  EXPECT_FALSE(r.read_bytes(SIZE_MAX - 1, "e").ok());
  EXPECT_EQ(r.position(), 4u);
  // Seeking to the end, 7, is allowed, but one past it is not.
  EXPECT_FALSE(r.seek(8, "f").ok());
  EXPECT_TRUE(r.seek(7, "f").ok());
  const auto empty = r.read_u16_list(0, "g");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().empty());
  ModuleReader s3m(data, s3m_truncated, s3m_out_of_range);
  const auto s3m_fail = s3m.skip(8, "parapointed region");
  ASSERT_FALSE(s3m_fail.ok());
  EXPECT_TRUE(std::holds_alternative<S3mTruncated>(s3m_fail.error()));
}

TEST(ModuleReader, U16ListWidensEachValue) {
  const std::vector<uint8_t> data = {0x34, 0x12, 0xFF, 0xFF, 0x01};
  ModuleReader r(data, s3m_truncated, s3m_out_of_range);
  const auto list = r.read_u16_list(2, "pattern parapointer table");
  ASSERT_TRUE(list.ok());
  // 0xFFFF stays 0xFFFF when widened, and the one byte left is too short for another entry.
  EXPECT_EQ(list.value(), (std::vector<uint32_t>{0x1234, 0xFFFF}));
  EXPECT_FALSE(r.read_u16_list(1, "x").ok());
}

TEST(RepairLoop, CutsLoopsAtTheEndOfTheData) {
  struct Case { uint32_t length, start, loop_length; LoopSpan expected; };
  // Each case gives data length, loop start and loop length, with the expected span. A loop past
  // the end is cut (90 + 20 → 90 + 10). A start past the end, or 0xFFFFFFF0 + 0x100 which wraps in
  // 32 bits, gives no loop. Data of length 0 keeps the loop as given.
  const Case cases[] = {
      {100, 90, 20, {90, 10}}, {100, 200, 100, {0, 0}}, {100, 150, 0, {0, 0}}, {100, 10, 20, {10, 20}},
      {0, 50, 70, {50, 70}},   {100, 0xFFFFFFF0, 0x100, {0, 0}}, {100, 0, 0xFFFFFFFF, {0, 100}}, {100, 99, 5, {99, 1}}};
  for (const Case& c : cases) {
    EXPECT_EQ(repair_loop(c.length, c.start, c.loop_length), c.expected) << c.length << " " << c.start << "+" << c.loop_length;
  }
}

TEST(LossyUtf8, KeepsValidTextAndReplacesEachBadByte) {
  const std::vector<uint8_t> ff(3, 0xFF);
  EXPECT_EQ(lossy_utf8(ff), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  const std::vector<uint8_t> mixed = {'a', 0xC3, 0xA9, 0, ' ', 0xE2, 0x82};
  // 'a', the valid two-byte sequence, the NUL and the space are kept. The unfinished tail 0xE2
  // 0x82 becomes a single replacement, giving 8 bytes.
  EXPECT_EQ(lossy_utf8(mixed), std::string("a\xC3\xA9\0 \xEF\xBF\xBD", 8));
}

}  // namespace
}  // namespace trevmor
