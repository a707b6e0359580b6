// Loading cartridge data into work RAM through the host's data-file mailbox (the harness's fake host).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qvn_harness.h"
#include "runtime_state.h"

namespace {

using qvn_test::ConsoleHarness;

std::vector<uint8_t> bytes_at(const void* p, uint32_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + n);
}

TEST(DataLoad, AsksForTheDataPathAndClaimsTheBlockTheHostFilled) {
  ConsoleHarness h;
  const std::vector<uint8_t> pcm = {1, 2, 3};
  const std::vector<uint8_t> map = {9, 8, 7, 6, 5};
  h.host().data_files["data/pcm/x.pcm"] = pcm;
  h.host().data_files["data/maps/m.bin"] = map;
  h.base()[QUARN_DATA_FILE_MAILBOX_OFFSET + QUARN_MAILBOX_TEXT_END] = 'z';

  uint32_t size = 99;
  void* first = qvn_data_load("pcm/x.pcm", &size);
  ASSERT_EQ(first, h.wram());
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(bytes_at(first, size), pcm);
  EXPECT_EQ(h.base()[QUARN_DATA_FILE_MAILBOX_OFFSET + QUARN_MAILBOX_TEXT_END], 0);

  // The second lands after the first's block, which the heap keeps 8-byte aligned.
  void* second = qvn_data_load("maps/m.bin", &size);
  ASSERT_EQ(second, h.wram() + 8);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(bytes_at(second, size), map);
  EXPECT_EQ(qvn_memory_used(), 16u);
  EXPECT_EQ(bytes_at(first, 3), pcm);

  // The size pointer is optional.
  EXPECT_EQ(qvn_data_load("pcm/x.pcm", nullptr), h.wram() + 16);
}

TEST(DataLoad, RefusedNamesNeverReachTheHost) {
  ConsoleHarness h;
  const std::string at_limit = std::string(245, 'n');  // "data/" + 245 = 250 characters
  h.host().data_files["data/" + at_limit] = {7};
  h.host().data_files["data/" + at_limit + "m"] = {7};
  h.host().data_files["data/font.rom"] = {7};
  h.host().data_files["data/../x"] = {7};
  const std::string over = at_limit + "m";
  for (const char* name : {"font.rom", "../x", "a..b", "/x", "\\x", "C:x", over.c_str()}) {
    SCOPED_TRACE(name);
    uint32_t size = 99;
    EXPECT_EQ(qvn_data_load(name, &size), nullptr);
    EXPECT_EQ(size, 0u);
  }
  uint32_t size = 99;
  EXPECT_EQ(qvn_data_load(nullptr, &size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(h.host().serve_calls, 0);
  EXPECT_EQ(qvn_memory_used(), 0u);

  // The longest name that fits goes through whole; a font ROM elsewhere is just a file.
  EXPECT_NE(qvn_data_load(at_limit.c_str(), &size), nullptr);
  EXPECT_EQ(size, 1u);
  h.host().data_files["data/fonts/font.rom"] = {1, 2};
  EXPECT_NE(qvn_data_load("fonts/font.rom", &size), nullptr);
  EXPECT_EQ(size, 2u);
}

TEST(DataLoad, AMissingFileOrAFailedCopyClaimsNothing) {
  ConsoleHarness h;
  uint32_t size = 99;
  EXPECT_EQ(qvn_data_load("missing.bin", &size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(h.host().serve_calls, 1);
  EXPECT_EQ(qvn_memory_used(), 0u);

  // Work RAM nearly full: the host refuses a copy that would pass its end.
  h.host().data_files["data/two.bin"] = {1, 2};
  ASSERT_NE(qvn_memory_reserve(QUARN_WRAM_SIZE - 8), nullptr);
  EXPECT_NE(qvn_data_load("two.bin", &size), nullptr);
  h.system().wram_used = QUARN_WRAM_SIZE - 1;
  EXPECT_EQ(qvn_data_load("two.bin", &size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(qvn_memory_used(), QUARN_WRAM_SIZE - 1);
}

TEST(DataLoad, NothingBeforeAttach) {
  ConsoleHarness h(false);
  h.host().memory = h.base();
  h.host().data_files["data/a.bin"] = {1};
  uint32_t size = 99;
  EXPECT_EQ(qvn_data_load("a.bin", &size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(h.host().serve_calls, 0);
}

}  // namespace
