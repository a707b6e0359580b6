/*
 * Tests publish.ron and the fixed-layout publish block. read_publish_record gives a PublishRecord
 * of six keys, or nullopt together with exactly one warning line; an absent file gives the
 * defaults. build_publish_block lays a record out in PublishBlockBytes: a four-byte tag, a 16-bit
 * field, the sequence at 8, the three version numbers from split_version at 16, 20 and 24, and
 * NUL-ended text slots at fixed offsets. next_publish_sequence advances the sequence, and
 * store_publish_block writes the block into console memory.
 */
#include "quarn/publish_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

namespace quarn {
namespace {

std::vector<uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Reads four bytes at at in host byte order; memcpy avoids any alignment need.
uint32_t u32(const PublishBlockBytes& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, &b[at], 4);
  return v;
}
// The text runs to the first NUL or to size bytes, whichever comes first.
std::string slot(const PublishBlockBytes& b, size_t at, size_t size) {
  const char* p = reinterpret_cast<const char*>(&b[at]);
  return std::string(p, strnlen(p, size));
}

constexpr const char* kFull = R"(PublishRecord(
    app_name: "Sorvan Zorbix",
    publisher: "Kelzev",
    description: "A shoot-'em-up.",
    version: "1.2.3",
    copyright: "\u{A9} 1994",
    publish_enabled: true,
    web_splash: (enabled: false, image: None),
    player_window: (width: 960, height: 819),
))";

// web_splash and player_window are other records and are skipped; only the six keys land in the
// record.
TEST(PublishRecord, ReadsTheSixKeysAndSkipsOtherRecords) {
  std::ostringstream out;
  const std::vector<uint8_t> file = bytes(kFull);
  const auto record = read_publish_record(&file, out);
  ASSERT_TRUE(record);
  EXPECT_EQ(*record, (PublishRecord{"Sorvan Zorbix", "Kelzev", "A shoot-'em-up.", "1.2.3", "\u00A9 1994", true}));
  EXPECT_EQ(out.str(), "");
}

TEST(PublishRecord, RejectedFilesPrintOneLineAndGiveNoRecord) {
  const char* rejected[] = {
      "",  // empty file
      R"((app_name: "a", publisher: "b", description: "c", version: "1", publish_enabled: false))",
      R"((app_name: "a", publisher: "b", description: "c", version: "1", copyright: "d", publish_enabled: false,
          app_name: "e"))",
      R"((app_name: "a", publisher: "b", description: "c", version: 1, copyright: "d", publish_enabled: false))",
      R"((app_name: "a", publisher: "b", description: "c", version: "1", copyright: "d", publish_enabled: false);)",
  };
  for (const char* text : rejected) {
    SCOPED_TRACE(text);
    std::ostringstream out;
    const std::vector<uint8_t> file = bytes(text);
    EXPECT_EQ(read_publish_record(&file, out), std::nullopt);
    const std::string line = out.str();
    EXPECT_EQ(line.rfind("Warning: publish.ron rejected, so the cart has no publishing record: ", 0), 0u) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  }
  std::ostringstream out;
  const std::vector<uint8_t> missing = bytes(R"((app_name: "a", publisher: "b", description: "c", version: "1",
    publish_enabled: false))");
  read_publish_record(&missing, out);
  EXPECT_EQ(out.str(),
            "Warning: publish.ron rejected, so the cart has no publishing record: 1:1: missing field `copyright`\n");
}

TEST(PublishRecord, AbsentFileGivesTheDefaultsInTheBlock) {
  std::ostringstream out;
  const auto record = read_publish_record(nullptr, out);
  ASSERT_TRUE(record);
  const PublishBlockBytes b = build_publish_block(record, next_publish_sequence(0));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[0]), 4), "QPUB");
  EXPECT_EQ(b[4] | b[5] << 8, 1);
  EXPECT_EQ(u32(b, 8), 2u);
  EXPECT_EQ(u32(b, 12), 0u);
  EXPECT_EQ(u32(b, 16), 1u);
  EXPECT_EQ(u32(b, 20), 0u);
  EXPECT_EQ(u32(b, 24), 0u);
  EXPECT_EQ(slot(b, 64, 128), "My Quarn Game");
  EXPECT_EQ(slot(b, 192, 128), "Indie Developer");
  EXPECT_EQ(slot(b, 320, 32), "1.0.0");
  EXPECT_EQ(slot(b, 352, 256), "\xC2\xA9 2026");
  EXPECT_EQ(slot(b, 608, 1024), "A retro game built with Quarn.");
  EXPECT_EQ(out.str(), "");
}

// Without a record every byte is zero except the sequence at offset 8.
TEST(PublishRecord, NoRecordLeavesOnlyTheSequence) {
  const PublishBlockBytes b = build_publish_block(std::nullopt, 2);
  PublishBlockBytes want{};
  want[8] = 2;
  EXPECT_EQ(b, want);
}

// Blanks, including non-ASCII ones, are trimmed. Up to three dot-separated fields are read, and an
// empty field counts as 0. A field stops at its first non-digit, so "10-rc1" gives 10 and "v1"
// gives 0. Overflow is clamped to 4294967295, and a fourth field is ignored.
TEST(PublishRecord, SplitVersion) {
  struct Case {
    const char* text;
    VersionNumbers want;
  };
  const Case cases[] = {
      {" 2.10.3-beta ", {2, 10, 3}},     {"1..5", {1, 0, 5}},       {"99999999999", {4294967295u, 0, 0}},
      {"7", {7, 0, 0}},                  {"", {0, 0, 0}},           {"10-rc1.x2.-3", {10, 0, 0}},
      {"1.2.3.4", {1, 2, 3}},            {"\u3000\t4.5\u00A0", {4, 5, 0}}, {"v1.2", {0, 2, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_version(c.text), c.want) << c.text;
}

TEST(PublishRecord, TextSlotsAreCutOnCharacterBoundaries) {
  PublishRecord r = PublishRecord::defaults();
  r.app_name = std::string(200, 'a');
  r.publisher = "";
  for (int i = 0; i < 64; ++i) r.publisher += "\xC3\xA9";  // 64 two-byte characters
  r.copyright = std::string("left\0right", 10);
  r.version = " 2.10.3-beta ";
  const PublishBlockBytes b = build_publish_block(r, 2);
  EXPECT_EQ(slot(b, 64, 128), std::string(127, 'a'));
  EXPECT_EQ(b[64 + 127], 0);
  EXPECT_EQ(slot(b, 192, 128).size(), 126u);
  EXPECT_EQ(slot(b, 352, 256), "left");
  EXPECT_EQ(slot(b, 320, 32), " 2.10.3-beta ");  // untrimmed
  EXPECT_EQ(u32(b, 16), 2u);
  EXPECT_EQ(u32(b, 20), 10u);
  EXPECT_EQ(u32(b, 24), 3u);
}

// The result is the next even number above old: 3 gives 4 and 2 gives 4. Past the top of the range
// it wraps to 2, not 0.
TEST(PublishRecord, SequenceNumbers) {
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 2}, {2, 4}, {3, 4}, {4294967294u, 2}, {4294967295u, 2}};
  for (const auto& [old, next] : cases) EXPECT_EQ(next_publish_sequence(old), next) << old;
}

// The bytes around the block are filled with 0xEE to catch stray writes. The old sequence 3
// becomes 4, and the bytes just before and just after the block stay untouched.
TEST(PublishRecord, StoreTouchesOnlyTheBlockAndAdvancesTheSequence) {
  std::vector<uint8_t> memory(QUARN_PUBLISH_BLOCK_OFFSET + QUARN_PUBLISH_BLOCK_SIZE + 16, 0xEE);
  std::memset(&memory[QUARN_PUBLISH_BLOCK_OFFSET], 0, QUARN_PUBLISH_BLOCK_SIZE);
  memory[QUARN_PUBLISH_BLOCK_OFFSET + 8] = 3;
  store_publish_block(memory.data(), std::nullopt);
  EXPECT_EQ(memory[QUARN_PUBLISH_BLOCK_OFFSET + 8], 4);
  EXPECT_EQ(memory[QUARN_PUBLISH_BLOCK_OFFSET - 1], 0xEE);
  EXPECT_EQ(memory[QUARN_PUBLISH_BLOCK_OFFSET + QUARN_PUBLISH_BLOCK_SIZE], 0xEE);
}

}  // namespace
}  // namespace quarn
