/*
 * Checks the path helpers against fixed tables: which names count as plain relative file names,
 * how a "path|text" argument splits, which extension lists a name matches, the bare name taken
 * from a full path, and names read from a 256-byte slot.
 */
#include "host/path_rules.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace quarn {
namespace {

TEST(PathRules, PlainFileNames) {
  for (const char* name : {"a.mod", "a/b.mod", "sub\\x.xm", ".hidden", "a.b.c"}) {
    EXPECT_TRUE(is_plain_file_name(name)) << name;
  }
  // Empty names, any "..", a leading slash or backslash and any colon are refused; "a..b" shows
  // that the two dots are refused even inside one component.
  for (const char* name : {"", "..", "../x", "a/../b", "a..b", "/x", "\\x", "C:x", "user:x"}) {
    EXPECT_FALSE(is_plain_file_name(name)) << name;
  }
}

TEST(PathRules, SplitAtBar) {
  auto pair = split_at_bar("saves/a.dat|hello|world");
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(pair->first, "saves/a.dat");
  // Only the first bar splits; any later bars stay in the text.
  EXPECT_EQ(pair->second, "hello|world");
  auto whole = split_at_bar("a.dat");
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->second, "");
  EXPECT_FALSE(split_at_bar("../a|b").has_value());
  EXPECT_FALSE(split_at_bar("|b").has_value());
}

TEST(PathRules, ExtensionMatches) {
  struct Case {
    const char* name;
    const char* list;
    bool matches;
  };
  const Case cases[] = {
      {"song.MOD", "mod,xm", true}, {"song.mod", "", true},      {"song", "mod", false},
      {"song.", "mod", false},      {"song.xm", "mod,,xm", true}, {"song.mod", " mod", false},
      {"song.mod", ".mod", false},  {"a.tar.S3M", "s3m", true},   {"song.mo", "mod", false},
  };
  // An empty list matches any name, empty entries are skipped, case is ignored and only the last
  // extension counts ("a.tar.S3M" matches "s3m"); entries are compared as written, so " mod" and
  // ".mod" never match.
  for (const Case& c : cases) EXPECT_EQ(extension_matches(c.name, c.list), c.matches) << c.name << " " << c.list;
}

TEST(PathRules, SafeFileName) {
  EXPECT_EQ(safe_file_name("/home/u/Music/song.mod"), "song.mod");
  EXPECT_EQ(safe_file_name("C:\\x\\tune.xm"), "tune.xm");
  EXPECT_EQ(safe_file_name("plain.s3m"), "plain.s3m");
  for (const char* bad : {"", "/a/", "/a/.hidden", "dir/a:b", "x\\"}) EXPECT_FALSE(safe_file_name(bad)) << bad;
}

TEST(PathRules, SlotNamesStopAtNulOrByte254) {
  std::array<uint8_t, 256> slot{};
  std::memcpy(slot.data() + 5, "data/a.pcm", 10);
  EXPECT_EQ(read_slot_name(slot.data(), 5), "data/a.pcm");
  EXPECT_EQ(read_slot_name(slot.data(), 0), "");  // NUL at the offset: the empty text

  slot.fill('n');
  auto full = read_slot_name(slot.data(), 5);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->size(), 250u);  // bytes 5 to 254; byte 255 is never read

  slot.fill(0);
  slot[5] = 0xC3;  // a lone lead byte
  EXPECT_FALSE(read_slot_name(slot.data(), 5).has_value());
}

}  // namespace
}  // namespace quarn
