// Reading the launch block: the pair walk, its limits, the copy-out results and blocks that do not count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "qvn_harness.h"

namespace {

using qvn_test::ConsoleHarness;

// Bytes from the pair offset to the end of the block. write_block copies at most this many pair
// bytes, and the reader's walk must stop there too.
constexpr size_t kPairArea = QUARN_LAUNCH_BLOCK_SIZE - QUARN_LAUNCH_PAIRS;

// Writes a block as the host does: header, then the raw pair bytes; `used` defaults to their length.
void write_block(uint8_t* base, const std::string& pairs, int64_t used = -1, const char* magic = "QLNC",
                 uint16_t version = 1) {
  uint8_t* b = base + QUARN_LAUNCH_BLOCK_OFFSET;
  memset(b, 0, QUARN_LAUNCH_BLOCK_SIZE);
  memcpy(b + QUARN_LAUNCH_MAGIC, magic, 4);
  b[QUARN_LAUNCH_VERSION] = uint8_t(version);
  b[QUARN_LAUNCH_VERSION + 1] = uint8_t(version >> 8);
  // 0xFF is far from every count these tests expect, so qvn_launch_count passes only if it counts
  // by walking the pairs.
  b[QUARN_LAUNCH_PAIR_COUNT] = 0xFF;  // never read
  // A negative used takes the pair string's length; pair("a", "1") gives 4. The value is stored
  // little-endian over four bytes.
  const uint32_t u = used < 0 ? uint32_t(pairs.size()) : uint32_t(used);
  for (int i = 0; i < 4; ++i) b[QUARN_LAUNCH_USED + i] = uint8_t(u >> (8 * i));
  // Pair bytes beyond the area are cut off rather than written past the block.
  memcpy(b + QUARN_LAUNCH_PAIRS, pairs.data(), std::min(pairs.size(), kPairArea));
}

// Key, NUL, value, NUL, so pair("level", "3") is 8 bytes.
std::string pair(const std::string& key, const std::string& value) { return key + '\0' + value + '\0'; }

// The buffer is filled with 'x' first so that unwritten bytes would show. The empty strings
// expected on failures show that the call leaves a NUL at the start whenever size is above zero.
std::pair<int32_t, std::string> get(const char* key, uint32_t size = 64) {
  char out[64];
  memset(out, 'x', sizeof out);
  const int32_t r = qvn_launch_get(key, out, size);
  return {r, size > 0 ? std::string(out, strnlen(out, sizeof out)) : std::string()};
}

std::pair<int32_t, std::string> key_at(int32_t index, uint32_t size = 64) {
  char out[64];
  memset(out, 'x', sizeof out);
  const int32_t r = qvn_launch_key(index, out, size);
  return {r, size > 0 ? std::string(out, strnlen(out, sizeof out)) : std::string()};
}

using Result = std::pair<int32_t, std::string>;

TEST(LaunchReader, PairsWithAnEmptyValueAndTheCopyOutLimits) {
  ConsoleHarness h;
  write_block(h.base(), pair("level", "3") + pair("name", ""));
  EXPECT_EQ(qvn_launch_count(), 2);
  // The result is the value's length without its NUL, so an empty value gives 0.
  EXPECT_EQ(get("name", 8), Result(0, ""));
  EXPECT_EQ(get("level", 1), Result(-2, ""));  // "3" and its NUL need 2
  EXPECT_EQ(get("level", 2), Result(1, "3"));
  EXPECT_EQ(get("lev"), Result(-1, ""));  // exact keys only
  EXPECT_EQ(get("levels"), Result(-1, ""));
  EXPECT_EQ(get(nullptr), Result(-1, ""));
  EXPECT_EQ(qvn_launch_get("level", nullptr, 8), -2);
  char untouched = 'u';
  // With size 0 the call still tells a missing key (-1) from a too-small buffer (-2), and it
  // writes nothing.
  EXPECT_EQ(qvn_launch_get("level", &untouched, 0), -2);
  EXPECT_EQ(qvn_launch_get("missing", &untouched, 0), -1);
  EXPECT_EQ(untouched, 'u');

  EXPECT_EQ(key_at(0), Result(5, "level"));
  EXPECT_EQ(key_at(1), Result(4, "name"));
  // "name" needs 5 bytes with its NUL, so 4 bytes are too few.
  EXPECT_EQ(key_at(1, 4), Result(-2, ""));
  EXPECT_EQ(key_at(2), Result(-1, ""));
  EXPECT_EQ(key_at(-1), Result(-1, ""));
}

TEST(LaunchReader, TheFirstPairOfAKeyAnswers) {
  ConsoleHarness h;
  write_block(h.base(), pair("a", "1") + pair("a", "2") + pair("b", "x y"));
  EXPECT_EQ(qvn_launch_count(), 3);
  // Duplicate keys all count, but a lookup stops at the first match.
  EXPECT_EQ(get("a"), Result(1, "1"));
  EXPECT_EQ(get("b"), Result(3, "x y"));
}

TEST(LaunchReader, TheWalkEndsAtTheFirstMalformedPair) {
  ConsoleHarness h;
  const std::string good = pair("a", "1") + pair("b", "2");
  struct Case {
    const char* name;
    std::string pairs;
    int64_t used;
    int32_t count;
  };
  // In the cases below, used of 6 covers "a\01\0" plus "b\0" but not the value. A used of 7 drops
  // only the final NUL. Either way the second pair is not counted.
  const Case cases[] = {
      {"whole", good, -1, 2},
      {"empty key ends it", pair("a", "1") + std::string(1, '\0') + pair("b", "2"), -1, 1},
      {"length cuts the second value", good, int64_t(good.size()) - 1, 1},
      {"length cuts after the second key", good, int64_t(pair("a", "1").size()) + 2, 1},
      {"length zero", good, 0, 0},
      {"no value at all", pair("a", "1") + "b", -1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_block(h.base(), c.pairs, c.used);
    EXPECT_EQ(qvn_launch_count(), c.count);
    // "b" is found only when both pairs count, and its value "2" has length 1.
    EXPECT_EQ(get("b").first, c.count == 2 ? 1 : -1);
    // The index just past the last counted pair has no key.
    EXPECT_EQ(key_at(c.count).first, -1);
  }
}

TEST(LaunchReader, TheWalkStaysInsideThePairArea) {
  ConsoleHarness h;
  // Pairs that fill the 2,032 bytes exactly all count, even when the length field claims more.
  std::string full;
  int32_t n = 0;
  while (kPairArea - full.size() >= 20) full += pair(std::string("k").append(std::to_string(n++)), "value");
  // The key takes all the remaining bytes except its own NUL and the empty value's NUL. For
  // example, 15 remaining bytes give a 13-byte key.
  const std::string last_key(kPairArea - full.size() - 2, 'z');
  full += pair(last_key, "");
  ASSERT_EQ(full.size(), kPairArea);
  write_block(h.base(), full, 4000);
  EXPECT_EQ(qvn_launch_count(), n + 1);
  EXPECT_EQ(get(last_key.c_str()), Result(0, ""));

  // A last pair whose value would end past the block is not a pair, whatever lies beyond it.
  std::string spill = full;
  // Turning the final NUL into 'v' leaves the last value unterminated inside the block.
  spill.back() = 'v';
  write_block(h.base(), spill, 4000);
  // The byte just past the block is zero. A reader that ran past the block would find a terminator
  // there and accept the pair, which this test would catch.
  ASSERT_EQ(h.base()[QUARN_LAUNCH_BLOCK_OFFSET + QUARN_LAUNCH_BLOCK_SIZE], 0);
  EXPECT_EQ(qvn_launch_count(), n);
  EXPECT_EQ(get(last_key.c_str()).first, -1);
}

TEST(LaunchReader, BlocksThatDoNotCountGiveNoPairs) {
  ConsoleHarness h;
  const std::string pairs = pair("a", "1");
  struct Case {
    const char* name;
    const char* magic;
    uint16_t version;
  };
  // Version 257 has a low byte of 1, so this case fails only if both version bytes are read.
  for (const Case& c : {Case{"magic", "QLNX", 1}, Case{"version 0", "QLNC", 0}, Case{"version 2", "QLNC", 2},
                        Case{"version 257", "QLNC", 257}}) {
    SCOPED_TRACE(c.name);
    write_block(h.base(), pairs, -1, c.magic, c.version);
    EXPECT_EQ(qvn_launch_count(), 0);
    EXPECT_EQ(get("a"), Result(-1, ""));
    EXPECT_EQ(key_at(0), Result(-1, ""));
  }
  // A host that wrote no block at all leaves zeros.
  memset(h.base() + QUARN_LAUNCH_BLOCK_OFFSET, 0, QUARN_LAUNCH_BLOCK_SIZE);
  EXPECT_EQ(qvn_launch_count(), 0);
}

TEST(LaunchReader, NothingBeforeAttach) {
  // A harness built with false gives no pairs, even though a valid block is written below.
  ConsoleHarness h(false);
  write_block(h.base(), pair("a", "1"));
  EXPECT_EQ(qvn_launch_count(), 0);
  EXPECT_EQ(get("a"), Result(-1, ""));
  EXPECT_EQ(key_at(0), Result(-1, ""));
}

}  // namespace
