/*
 * Checks how command-line arguments become launch key/value pairs and how those pairs are packed
 * into a block. collect_launch_pairs filters and decodes the arguments, add_launch_pair appends
 * one pair while tracking bytes used and a full flag, and build_launch_block writes a 16-byte
 * header followed by the pairs.
 */
#include "host/launch_args.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quarn {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Adds a program name in front, so each case lists only the arguments after it.
Pairs pairs_of(std::vector<std::string> args) {
  args.insert(args.begin(), "quarn");
  return collect_launch_pairs(args).pairs;
}

TEST(LaunchArgs, SelectsDecodesAndDropsAsTheCommandLineRulesSay) {
  struct Case {
    std::vector<std::string> args;
    Pairs expected;
  };
  // The cases show these rules. A -- prefix is optional only when there is an = sign. After
  // decoding, the first of any duplicate keys wins. A %00 in a key drops every pair with that key.
  // Both + and %20 become spaces. Malformed escapes stay as they are, and %ff becomes U+FFFD.
  // Names such as scale or force-neon are dropped only on an exact match.
  const Case cases[] = {
      {{"--edition=ENHANCED"}, {{"edition", "ENHANCED"}}},
      {{"edition=ENHANCED"}, {{"edition", "ENHANCED"}}},
      {{"--sound"}, {{"sound", ""}}},
      {{"sound"}, {}},
      {{"--a=1", "--a=2"}, {{"a", "1"}}},
      {{"--a%00b=1", "--a%00b=2", "--c=3"}, {{"c", "3"}}},
      {{"--x%2Fy=1", "--x/y=2", "--x\\y=3"}, {{"x/y", "1"}}},
      {{"--k=a+b%20c"}, {{"k", "a b c"}}},
      {{"--k=100%"}, {{"k", "100%"}}},
      {{"--k=%zz"}, {{"k", "%zz"}}},
      {{"--k=%4"}, {{"k", "%4"}}},
      {{"--k=%ff"}, {{"k", "\xEF\xBF\xBD"}}},
      {{"--=v"}, {}},
      {{"--play", "file.qvn", "--difficulty=3"}, {{"difficulty", "3"}}},
      {{"--play"}, {{"play", ""}}},
      {{"--fullscreen", "--scale=2", "--scale", "--scaled=2"}, {{"scaled", "2"}}},
      {{"--force-neon", "--disable_neon", "--force-neonx"}, {{"force-neonx", ""}}},
      {{"x", "--difficulty=2", "--play", "f"}, {{"difficulty", "2"}, {"play", ""}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pairs_of(c.args), c.expected) << c.args.front();
  }
}

TEST(LaunchArgs, PairsStopExactlyAtTheBlocksSpace) {
  LaunchPairs p;
  // 2,032 bytes: 8 pairs of key "kN" (2) and a 252-byte value, each 256 bytes... 7 of them, then an exact fit.
  std::string value(252, 'v');
  for (int i = 0; i < 7; ++i) add_launch_pair(p, std::string("k").append(std::to_string(i)), value);
  EXPECT_EQ(p.used, 7u * 256u);
  // Each earlier pair is key, NUL, value, NUL: 2+1+252+1 = 256 bytes. This leaves 2032-1792-2-2 =
  // 236 'w' bytes, so "zz" takes 3+237 = 240 bytes and fills exactly 2032.
  std::string last_value(2032 - 7 * 256 - 2 - 2, 'w');
  add_launch_pair(p, "zz", last_value);
  EXPECT_EQ(p.used, 2032u);
  EXPECT_FALSE(p.full);
  add_launch_pair(p, "q", "");  // one byte too many: full, and everything after is dropped
  EXPECT_TRUE(p.full);
  EXPECT_EQ(p.pairs.size(), 8u);

  auto block = build_launch_block(p);
  EXPECT_EQ(block[block.size() - 1], 0);  // the last value's terminator is the block's last byte
  EXPECT_EQ(block[block.size() - 2], 'w');
}

TEST(LaunchArgs, TheBlockImageHoldsHeaderAndPairs) {
  LaunchPairs p;
  add_launch_pair(p, "edition", "ENHANCED");
  add_launch_pair(p, "sound", "");
  auto block = build_launch_block(p);
  const uint8_t header[16] = {'Q', 'L', 'N', 'C', 1, 0, 2, 0, 24, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(block.data(), header, 16), 0);
  // sizeof counts the literal's closing NUL, which ends the empty sound value, so all 24 pair
  // bytes are compared. Every byte after them must be zero.
  const char pairs[] = "edition\0ENHANCED\0sound\0";
  EXPECT_EQ(std::memcmp(block.data() + 16, pairs, sizeof pairs), 0);
  for (size_t i = 16 + sizeof pairs; i < block.size(); ++i) ASSERT_EQ(block[i], 0) << i;
}

}  // namespace
}  // namespace quarn
