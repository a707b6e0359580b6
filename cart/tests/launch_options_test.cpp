/*
 * Tests how launch arguments become settings that last one launch, and how the settings file is
 * written and read back. run_launch installs fake arguments, runs apply_launch_options with stdout
 * captured, and returns what it printed; the tests compare that text exactly and then read the
 * live value with house_get. reset_house_state runs between cases, so each one starts from the
 * stored values, and an override never reaches house_stored_values or the encoded image. The file
 * tests build byte images with a trailing check byte and give them to decode_house_file together
 * with a table of defaults.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entry_internal.h"
#include "game_harness.h"
#include "house_settings.h"

namespace szorbix {
namespace {

using szorbix_test::GameHarness;
using szorbix_test::set_launch_args;
using Args = std::vector<std::pair<std::string, std::string>>;

// Only the apply_launch_options call is captured, so the returned text holds just the option
// messages, in the order they were printed.
std::string run_launch(const Args& args) {
  set_launch_args(args);
  testing::internal::CaptureStdout();
  apply_launch_options(szorbix_test::fake_launch_source());
  return testing::internal::GetCapturedStdout();
}

// One row: the arguments, the exact expected output, and one setting with the value it must hold
// afterwards.
struct LaunchCase {
  const char* name;
  Args args;
  std::string printed;
  int setting;
  int value;  // house_get(setting) afterwards
};

TEST(LaunchOptions, MatchesReportsAndIgnores) {
  // Shared by every key that is not one of the three options. The key is named before it, or "an
  // option" when it is too long (40 characters here) or not printable.
  const std::string unknown_tail = " ignored: the game's own options are sound, edition and difficulty.\n";
  // Rejected values leave the stored default, as the rows show: difficulty and sound stay 0 and
  // edition stays 2. Accepted values map HARD to 2, Both to 2 and Preservation to 1, whatever
  // their case.
  const LaunchCase cases[] = {
      {"value folded to lower case", {{"difficulty", "HARD"}},
       "SZORBIX: difficulty=HARD, for this launch only.\n", kHouseDifficulty, 2},
      {"sound both", {{"sound", "Both"}}, "SZORBIX: sound=Both, for this launch only.\n", kHouseSoundMode, 2},
      {"key case matters", {{"Difficulty", "hard"}}, "SZORBIX: Difficulty" + unknown_tail, kHouseDifficulty, 0},
      {"capital S", {{"Sound", "off"}}, "SZORBIX: Sound" + unknown_tail, kHouseSoundMode, 0},
      {"bad value", {{"edition", "fancy"}},
       "SZORBIX: edition ignored: it takes restoration, preservation or enhanced.\n", kHouseEdition, 2},
      {"value too long for its buffer", {{"sound", "musicmusicmusicmusic"}},
       "SZORBIX: sound ignored: it takes music, effects, both or off.\n", kHouseSoundMode, 0},
      {"a prefix is no match", {{"difficulty", "har"}},
       "SZORBIX: difficulty ignored: it takes easy, normal or hard.\n", kHouseDifficulty, 0},
      {"key too long", {{std::string(40, 'k'), "1"}}, "SZORBIX: an option" + unknown_tail, kHouseEdition, 2},
      {"unprintable key", {{"caf\xc3\xa9", ""}}, "SZORBIX: an option" + unknown_tail, kHouseEdition, 2},
      // Options in their own order first, whatever the argument order; then the strangers in theirs.
      {"order", {{"zoom", "2"}, {"difficulty", "easy"}, {"edition", "Preservation"}},
       "SZORBIX: edition=Preservation, for this launch only.\n"
       "SZORBIX: difficulty=easy, for this launch only.\n"
       "SZORBIX: zoom" + unknown_tail,
       kHouseEdition, 1},
  };
  for (const LaunchCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous row's override, which would otherwise still show in house_get.
    reset_house_state();
    EXPECT_EQ(run_launch(c.args), c.printed);
    EXPECT_EQ(house_get(c.setting), c.value);
  }
  // Leaves no override behind for later tests in the same process.
  reset_house_state();
}

// An override holds for this launch only: it is never written, a change in the game ends it, and the
// next start is back on the stored values.
TEST(LaunchOptions, OverridesLastOneLaunch) {
  reset_house_state();
  // Both keys are matched, so both become overrides for this launch.
  run_launch({{"sound", "both"}, {"difficulty", "normal"}});
  EXPECT_EQ(house_get(kHouseSoundMode), 2);
  EXPECT_EQ(house_stored_values()[kHouseSoundMode], 0);
  // The image starts with four magic bytes and a version byte, so a setting's byte sits at 5 plus
  // its index. Both stay 0 because only stored values are encoded.
  const HouseImage image = encode_house_file(house_stored_values());
  EXPECT_EQ(image[5 + kHouseSoundMode], 0);
  EXPECT_EQ(image[5 + kHouseDifficulty], 0);

  // Setting an overridden value in the game changes the stored value as well, so the override for
  // that setting ends.
  house_set(kHouseSoundMode, 3);
  EXPECT_EQ(house_get(kHouseSoundMode), 3);
  EXPECT_EQ(house_stored_values()[kHouseSoundMode], 3);
  EXPECT_EQ(house_get(kHouseDifficulty), 1);  // untouched overrides stay

  reset_house_state();  // a new process
  // The stored 0 comes back once the process state is reset.
  EXPECT_EQ(house_get(kHouseDifficulty), 0);
}

// The override lines have to come before the title banner in a single block, so the options are
// applied before the banner is printed.
TEST(LaunchOptions, TheGameStartsOnTheOverrides) {
  set_launch_args({{"difficulty", "hard"}, {"edition", "preservation"}});
  GameHarness harness;
  testing::internal::CaptureStdout();
  harness.init();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("SZORBIX: edition=preservation, for this launch only.\n"
                     "SZORBIX: difficulty=hard, for this launch only.\n"
                     "SZORBIX - Sorvan Zorbix (v"),
            std::string::npos);
  // Hard gives difficulty 2. The preservation edition leaves the first enhancement off.
  EXPECT_EQ(game_state().difficulty, 2);
  EXPECT_EQ(game_state().current_level, 2);
  EXPECT_EQ(game_state().enhancements[0], 0);
}

// Appends the check byte: the low byte of the sum of all body bytes, XOR 0xA5. For example, bytes
// summing to 0x1A3 get 0xA3 ^ 0xA5 = 0x06.
std::vector<uint8_t> house_file(std::vector<uint8_t> body) {
  unsigned sum = 0;
  for (uint8_t b : body) sum += b;
  body.push_back(uint8_t((sum & 0xFF) ^ 0xA5));
  return body;
}

TEST(HouseFile, AcceptedVersionsAndRejections) {
  // Seven values in file order. Only the ones a version carries are replaced.
  const HouseValues defaults = {2, 0, 2, 2, 0, 0, 32};
  // Version 3: edition, sound, song; the rest keep their values and the file is not current.
  auto v3 = decode_house_file(house_file({'S', 'Z', 'H', 'P', 3, 1, 2, 7}), defaults);
  ASSERT_TRUE(v3);
  EXPECT_EQ(v3->values, (HouseValues{1, 2, 2, 7, 0, 0, 32}));
  EXPECT_FALSE(v3->current_version);
  // Version 2 carries a byte that is read and ignored.
  auto v2 = decode_house_file(house_file({'S', 'Z', 'H', 'P', 2, 0, 3, 99}), defaults);
  ASSERT_TRUE(v2);
  EXPECT_EQ(v2->values, (HouseValues{0, 3, 2, 2, 0, 0, 32}));

  // A full round trip through encode and decode gives back every value and is marked as the
  // current version.
  const HouseValues written = {1, 3, 0, 19, 1, 2, 64};
  const HouseImage image = encode_house_file(written);
  auto back = decode_house_file(image, defaults);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->values, written);
  EXPECT_TRUE(back->current_version);

  // Each image breaks one rule: a 65 where the round trip shows 64 is accepted, a missing last
  // value, a different magic, version 10, a trailing byte that is not the check byte, and magic
  // with nothing after it.
  const std::vector<std::vector<uint8_t>> rejected = {
      house_file({'S', 'Z', 'H', 'P', 9, 2, 0, 2, 2, 0, 0, 65}),     // volume out of range
      house_file({'S', 'Z', 'H', 'P', 9, 2, 0, 2, 2, 0, 0}),         // short for its version
      house_file({'S', 'Z', 'H', 'Q', 9, 2, 0, 2, 2, 0, 0, 32}),     // foreign magic
      house_file({'S', 'Z', 'H', 'P', 10, 2, 0, 2, 2, 0, 0, 32}),    // unknown version
      {'S', 'Z', 'H', 'P', 9, 2, 0, 2, 2, 0, 0, 32, 0},             // check byte wrong
      {'S', 'Z', 'H', 'P'},
  };
  // decode_house_file's result tests as false for every one of them.
  for (const auto& bytes : rejected) EXPECT_FALSE(decode_house_file(bytes, defaults));
}

}  // namespace
}  // namespace szorbix
