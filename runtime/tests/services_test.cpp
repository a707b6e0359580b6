// Log, publish info, clock and random numbers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qvn_harness.h"
#include "runtime_state.h"

namespace {

using qvn_test::ConsoleHarness;

std::vector<int32_t> draws(int n) {
  std::vector<int32_t> v;
  for (int i = 0; i < n; ++i) v.push_back(qvn_random());
  return v;
}

// Runs `qvn_random_seed` in a fresh process state with the variable as given (null: unset).
std::vector<int32_t> seeded_run(const char* seed, int seeds = 1) {
  qvn_test::reset_runtime();
  if (seed != nullptr) setenv("QUARN_ENTROPY_SEED", seed, 1);
  else unsetenv("QUARN_ENTROPY_SEED");
  for (int i = 0; i < seeds; ++i) qvn_random_seed();
  unsetenv("QUARN_ENTROPY_SEED");
  return draws(4);
}

TEST(Random, MinstdSteps) {
  ConsoleHarness h;
  // Unseeded, the state starts at 322420463.
  EXPECT_EQ(qvn_random(), int32_t(322420463ull * 48271 % 0x7FFFFFFF));
  std::vector<int32_t> a = seeded_run("42");
  // From the state of a seeded run, each value is the previous one times 48271 modulo 2^31 - 1.
  for (size_t i = 1; i < a.size(); ++i) EXPECT_EQ(a[i], int32_t(uint64_t(a[i - 1]) * 48271 % 0x7FFFFFFF));
}

TEST(Random, SeedFromTheEnvironmentFixesTheSequence) {
  ConsoleHarness h;
  const std::vector<int32_t> expected = seeded_run("42");
  EXPECT_EQ(seeded_run("42"), expected);
  EXPECT_NE(seeded_run("43"), expected);
  // The n-th seeding of a run is fixed too, and differs from the first.
  EXPECT_EQ(seeded_run("42", 3), seeded_run("42", 3));
  EXPECT_NE(seeded_run("42", 3), expected);
  EXPECT_EQ(seeded_run("18446744073709551615"), seeded_run("18446744073709551615"));
}

TEST(Random, SeedFortyTwoGivesKnownValues) {
  ConsoleHarness h;
  // Golden values, worked out apart from this code from the seeding rule and MINSTD.
  EXPECT_EQ(seeded_run("42"), (std::vector<int32_t>{63705961, 2101344574, 1908832803, 1334875431}));
}

TEST(Random, OnlyAWholeDecimalU64CountsAsASeed) {
  ConsoleHarness h;
  const std::vector<int32_t> seeded = seeded_run("42");
  // These fall back to the clock, which differs between two runs (the state mixes in nanoseconds).
  for (const char* bad : {"42x", "", " 42", "+42", "-1", "18446744073709551616", "0x2A"}) {
    SCOPED_TRACE(bad);
    std::vector<int32_t> first = seeded_run(bad);
    std::vector<int32_t> second = seeded_run(bad);
    EXPECT_NE(first, seeded);
    EXPECT_NE(first, second);
  }
  EXPECT_NE(seeded_run(nullptr), seeded_run(nullptr));
  EXPECT_EQ(seeded_run("0"), seeded_run("0"));
}

TEST(Random, TheVariableIsReadOncePerProcess) {
  ConsoleHarness h;
  qvn_test::reset_runtime();
  setenv("QUARN_ENTROPY_SEED", "42", 1);
  qvn_random_seed();
  setenv("QUARN_ENTROPY_SEED", "7", 1);
  qvn_random_seed();  // still seeded from 42: the second seeding of that run
  unsetenv("QUARN_ENTROPY_SEED");
  const std::vector<int32_t> later = draws(4);
  EXPECT_EQ(later, seeded_run("42", 2));
}

TEST(Random, Ranges) {
  ConsoleHarness h;
  seeded_run("42");
  const int32_t before = qvn_random();
  seeded_run("42");
  EXPECT_EQ(qvn_random_range(5, 5), 5);
  EXPECT_EQ(qvn_random_range(7, 3), 7);
  EXPECT_EQ(qvn_random(), before);  // neither call advanced the state

  seeded_run("42");
  const int32_t next = int32_t(uint64_t(before) * 48271 % 0x7FFFFFFF);
  EXPECT_EQ(qvn_random_range(-3, 3), -3 + before % 7);
  EXPECT_EQ(qvn_random_range(INT32_MIN, -1), int32_t(uint32_t(INT32_MIN) + uint32_t(next) % 0x80000000u));
}

TEST(Random, TheWholeI32Span) {
  // The span of INT32_MIN..INT32_MAX is 2^32, which wraps to 0 in 32 bits: it was a division by zero.
  ConsoleHarness h;
  seeded_run("42");
  std::vector<int32_t> states = draws(4);
  seeded_run("42");
  for (int32_t state : states) {
    EXPECT_EQ(qvn_random_range(INT32_MIN, INT32_MAX), int32_t(uint32_t(INT32_MIN) + uint32_t(state)));
  }
  // One short of the whole span still takes the remainder.
  const int32_t next = qvn_random();
  seeded_run("42");
  for (int i = 0; i < 4; ++i) qvn_random_range(INT32_MIN, INT32_MAX);
  EXPECT_EQ(qvn_random_range(INT32_MIN + 1, INT32_MAX), int32_t(uint32_t(INT32_MIN) + 1u + uint32_t(next)));
}

TEST(Publish, SnapshotFollowsTheSequenceRule) {
  ConsoleHarness h;
  EXPECT_EQ(qvn_sys_publish_info()->valid, 0);
  uint8_t* block = h.base() + QUARN_PUBLISH_BLOCK_OFFSET;
  auto write_block = [&](uint32_t sequence, uint16_t version, const std::string& name) {
    memset(block, 0, QUARN_PUBLISH_BLOCK_SIZE);
    memcpy(block, "QPUB", 4);
    memcpy(block + QUARN_PUBLISH_VERSION, &version, 2);
    memcpy(block + QUARN_PUBLISH_SEQUENCE, &sequence, 4);
    const uint32_t words[4] = {3, 1, 2, 3};  // flags (bit 0), major, minor, patch
    memcpy(block + QUARN_PUBLISH_FLAGS, words, sizeof words);
    memcpy(block + QUARN_PUBLISH_APP_NAME, name.data(), std::min<size_t>(name.size(), 200));
    memcpy(block + QUARN_PUBLISH_DESCRIPTION, "about", 5);
  };

  write_block(2, 1, std::string(200, 'n'));  // a name running through its slot without a NUL
  const PublishInfo* info = qvn_sys_publish_info();
  EXPECT_EQ(info->valid, 1);
  EXPECT_EQ(info->publish_enabled, 1);
  EXPECT_EQ(info->version_major, 1u);
  EXPECT_EQ(info->version_patch, 3u);
  EXPECT_EQ(std::string(info->app_name), std::string(127, 'n'));
  EXPECT_STREQ(info->description, "about");

  write_block(3, 1, "Busy");  // odd: the host is rewriting
  EXPECT_EQ(std::string(qvn_sys_publish_info()->app_name), std::string(127, 'n'));
  write_block(4, 2, "Other");  // complete, but a layout this runtime does not know
  EXPECT_EQ(qvn_sys_publish_info()->valid, 0);
  EXPECT_STREQ(qvn_sys_publish_info()->app_name, "");
  write_block(6, 1, "Sorvan");
  EXPECT_STREQ(qvn_sys_publish_info()->app_name, "Sorvan");
  memcpy(block + QUARN_PUBLISH_APP_NAME, "Changed", 8);  // same sequence: no new snapshot
  EXPECT_STREQ(qvn_sys_publish_info()->app_name, "Sorvan");
}

TEST(Publish, SequenceZeroIsNeverTaken) {
  ConsoleHarness h;
  // The host never publishes with sequence 0, so a block still at 0 is not a record.
  uint8_t* block = h.base() + QUARN_PUBLISH_BLOCK_OFFSET;
  memcpy(block, "QPUB", 4);
  block[QUARN_PUBLISH_VERSION] = 1;
  block[QUARN_PUBLISH_SEQUENCE] = 0;
  EXPECT_EQ(qvn_sys_publish_info()->valid, 0);  // sequence 0 equals the start value: nothing taken
  block[QUARN_PUBLISH_SEQUENCE] = 2;
  EXPECT_EQ(qvn_sys_publish_info()->valid, 1);
}

TEST(Clock, LocalTimeAndFrameStats) {
  ConsoleHarness h;
  EXPECT_FALSE(qvn_sys_local_time(nullptr));
  LocalTime t{};
  ASSERT_TRUE(qvn_sys_local_time(&t));
  EXPECT_GE(t.year, 2024);
  EXPECT_TRUE(t.month >= 1 && t.month <= 12);
  EXPECT_TRUE(t.day >= 1 && t.day <= 31);
  EXPECT_TRUE(t.weekday >= 0 && t.weekday <= 6);

  h.system().fps = 60;
  h.system().fps_uncapped = 900;
  h.system().vsync = 2;
  const FrameStats s = qvn_sys_frame_stats();
  EXPECT_EQ(s.fps, 60u);
  EXPECT_EQ(s.fps_uncapped, 900u);
  EXPECT_TRUE(s.vsync);
}

TEST(Log, OffByDefault) {
  ConsoleHarness h;
  testing::internal::CaptureStdout();
  qvn_log(QVN_LOG_FATAL, "nothing %d", 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Log, LinesGoToTheFileAndTheEcho) {
  ConsoleHarness h;
  qvn::LogSwitches& log = qvn::log_switches();
  log.on = true;
  log.min_level = QVN_LOG_INFO;
  log.echo = true;
  strcpy(log.path, "runtime.log");
  testing::internal::CaptureStdout();
  qvn_log(QVN_LOG_DEBUG, "below the minimum");
  qvn_log(QVN_LOG_WARN, "channel %d", 3);
  qvn_log(9, "odd level");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[WARN ] \U0001f7e0 channel 3\n[UNK]  odd level\n");
  std::ifstream file(h.sandbox() + "/runtime.log");
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(text.str(), "* **[WARN ]** \U0001f7e0 channel 3\n* **[UNK]**  odd level\n");
}

}  // namespace
