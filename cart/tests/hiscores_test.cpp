/*
 * Tests the high-score module and its name-entry editor. Covered are the file name and key taken
 * from the preferences, the big-endian file image with its old and short layouts, saving and
 * loading through the harness sandbox, ranking and insertion, and the editor's input. Helpers
 * build default tables, fill a table with falling scores, and make game results with a fixed rank,
 * board and counters. `feed` waits out the entry delay before each input, since the editor takes
 * none while it runs. Tests that write files build a GameHarness first, so the files land in its
 * temporary sandbox.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "game_harness.h"
#include "hiscores.h"
#include "prefs.h"
#include "qvn.h"

namespace szorbix {
namespace {

using szorbix_test::GameHarness;

HiscoreTables fresh() {
  // The static is reset, then given the defaults; the return is a copy, so callers never share
  // tables.
  static HiscoreTables tables;
  tables = HiscoreTables{};
  hiscore_defaults(tables);
  return tables;
}

// Fills table t with scores 2000, 1900, ..., 100.
void fill_table(HiscoreTables& tables, int t) {
  for (int p = 0; p < kHiscorePlaces; ++p) tables.tables[t][p].score = uint32_t(2000 - 100 * p);
}

GameResult result(uint32_t score, uint32_t storm = 0) {
  GameResult r{};
  r.score = score;
  r.storm_points = storm;
  // Rank 3, board 6 and counters {500, 40, 30} are fixed; the storm test checks board 6.
  r.rank = 3;
  r.board = 6;
  r.counters = {500, 40, 30};
  return r;
}

NameEntryInput typed(char c) {
  NameEntryInput in{};
  in.typed = uint8_t(c);
  return in;
}

// Runs the entry until its delay allows the next input, then feeds `in` once.
bool feed(HiscoreTables& tables, const NameEntryInput& in) {
  while (tables.entry_delay > 0) name_entry_update(tables, NameEntryInput{});
  // Returns the editor's result for that input; the tests read true as the entry ending.
  return name_entry_update(tables, in);
}

TEST(HiscoreFile, NameAndKeyFollowThePreferences) {
  PrefsImage prefs = prefs_defaults();  // word 0x0020
  char name[21];
  hiscore_file_name(prefs, 0, name);
  // The default word 0x0020 gives the suffix 32.
  EXPECT_STREQ(name, "ZORBIX.HISCORE.32");
  // High byte 0x01, low byte (0x20 + 1 + 2 + 3 + 4 + 250) mod 256 = 0x24: key 292, digits 92.
  prefs_set_byte(prefs, 16, 1);
  prefs_set_byte(prefs, 28, 1);
  prefs_set_byte(prefs, 29, 2);
  prefs_set_byte(prefs, 30, 3);
  prefs_set_byte(prefs, 33, 4);
  prefs_set_byte(prefs, 35, 250);
  EXPECT_EQ(hiscore_file_key(prefs), 0x0124);
  hiscore_file_name(prefs, 1, name);
  EXPECT_STREQ(name, "ENHANCED.HISCORE.92");
}

TEST(HiscoreFile, ImageIsBigEndianWithKeyTrailerAndReadsBack) {
  HiscoreTables tables = fresh();
  HiscoreEntry& e = tables.tables[2][1];
  std::memcpy(e.name, "ABC\0", 4);
  e.rank = 4;
  e.score = 0x01020304u;
  e.reserved = 0x0506;
  e.board = 0x0708;
  e.ticks_played = 0x090A0B0Cu;
  e.shots_fired = 0x0D0E0F10u;
  e.shots_hit = 0x11121314u;
  PrefsImage prefs = prefs_defaults();
  prefs_set_byte(prefs, 16, 0x12);
  static uint8_t image[kHiscoreFileSize];
  hiscore_image_write(tables, prefs, image);

  // Place 1 of table 2 is record 2 × 20 + 1 = 41, at byte 41 × 34 = 1394.
  const uint8_t* r = image + (2 * 20 + 1) * 34;
  EXPECT_EQ(std::memcmp(r, "ABC", 4), 0);
  // After the 13 name bytes come the rank, the score (4 bytes), reserved (2), board (2) and three
  // 4-byte counters, all big-endian: 21 bytes, ending the 34-byte record.
  const uint8_t want[] = {4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  EXPECT_EQ(std::memcmp(r + 13, want, sizeof want), 0);
  EXPECT_EQ(std::memcmp(image, "TALLO BRIGHT\0", 13), 0);
  const uint8_t trailer[] = {0x12, 0x20, 0x12, 0x20};
  // The trailer follows the 80 records at 80 × 34 = 2720 and holds key 0x1220 twice.
  EXPECT_EQ(std::memcmp(image + 2720, trailer, 4), 0);

  HiscoreTables back = fresh();
  ASSERT_TRUE(hiscore_image_read(back, image, sizeof image));
  EXPECT_EQ(std::memcmp(&back.tables, &tables.tables, sizeof tables.tables), 0);
}

TEST(HiscoreFile, OldLayoutShortFilesAndBadNames) {
  // The 1,760-byte layout: 22-byte records, counters read as 0.
  std::vector<uint8_t> old(kHiscoreOldFileSize, 0);
  // 80 records × 22 bytes = 1,760. The rank is at 13, the score at 14..17 (low byte 17), and the
  // board at 20..21 (low byte 21).
  for (int i = 0; i < 80; ++i) std::memcpy(&old[size_t(i) * 22], "OLD NAME HER\0", 13);
  old[13] = 2;
  old[14 + 3] = 77;
  old[21] = 5;
  HiscoreTables tables = fresh();
  ASSERT_TRUE(hiscore_image_read(tables, old.data(), old.size()));
  EXPECT_STREQ(tables.tables[0][0].name, "OLD NAME HER");
  EXPECT_EQ(tables.tables[0][0].rank, 2);
  EXPECT_EQ(tables.tables[0][0].score, 77u);
  EXPECT_EQ(tables.tables[0][0].board, 5);
  EXPECT_EQ(tables.tables[0][0].ticks_played, 0u);

  // A short 34-byte image: the storm table's negative scores become positive.
  HiscoreTables src = fresh();
  src.tables[3][0].score = uint32_t(-1234);
  static uint8_t image[kHiscoreFileSize];
  hiscore_image_write(src, prefs_defaults(), image);
  tables = fresh();
  // A length of 2723 ends inside the trailer written at 2720.
  ASSERT_TRUE(hiscore_image_read(tables, image, 2723));
  EXPECT_EQ(tables.tables[3][0].score, 1234u);
  // At full length the score is kept as it is.
  ASSERT_TRUE(hiscore_image_read(tables, image, kHiscoreFileSize));
  EXPECT_EQ(tables.tables[3][0].score, uint32_t(-1234));

  // 1,000 bytes whose third record on is zero: those names fail, and the defaults come back.
  struct Bad {
    const char* what;
    size_t length;
    size_t offset;
    uint8_t byte;
  };
  const Bad bads[] = {{"zero-filled tail", 1000, 0, 'T'},
                      {"lower case in a long name", kHiscoreFileSize, 34 * 3 + 5, 'a'},
                      {"control byte in the first three", kHiscoreFileSize, 1, 7}};
  for (const Bad& b : bads) {
    hiscore_image_write(src, prefs_defaults(), image);
    // Offset 34 × 3 + 5 = 107 is inside record 3's name; offset 1 is the first name's second byte.
    image[b.offset] = b.byte;
    // Bytes from 100 on are zeroed, so every later name fails.
    if (b.length == 1000) std::memset(image + 100, 0, kHiscoreFileSize - 100);
    tables = fresh();
    // The 99 shows that a failed read puts the defaults back.
    tables.tables[0][0].score = 99;
    EXPECT_FALSE(hiscore_image_read(tables, image, b.length)) << b.what;
    EXPECT_EQ(tables.tables[0][0].score, 0u) << b.what;
    EXPECT_STREQ(tables.tables[1][7].name, "TALLO BRIGHT") << b.what;
  }
  // A short name (character 3 below 32) passes.
  hiscore_image_write(src, prefs_defaults(), image);
  // The name "AB " ends at byte 3.
  std::memcpy(image, "AB \0", 4);
  EXPECT_TRUE(hiscore_image_read(tables, image, kHiscoreFileSize));
}

TEST(HiscoreFile, SavedOnlyWhenChangedAndLoadedBack) {
  GameHarness harness;
  PrefsImage prefs = prefs_defaults();
  HiscoreTables tables = fresh();
  // No file exists yet in the fresh sandbox.
  EXPECT_FALSE(load_hiscores(tables, prefs, 1));
  EXPECT_TRUE(save_hiscores(tables, prefs));
  // Tables left clean report success yet write no file.
  EXPECT_TRUE(harness.saves().empty()) << "clean tables write nothing";

  ASSERT_EQ(hiscore_insert(tables, 1, result(5000, 0), 2), kHiscoreInserted);
  EXPECT_EQ(tables.dirty, 1);
  // Lower case typed is stored upper case, as the later ORVALD check shows.
  for (char c : std::string("orvald")) feed(tables, typed(c));
  NameEntryInput confirm{};
  confirm.confirm = true;
  ASSERT_TRUE(feed(tables, confirm));
  EXPECT_TRUE(save_hiscores(tables, prefs));
  EXPECT_EQ(tables.dirty, 0);
  auto saves = harness.saves();
  ASSERT_EQ(saves.count("ENHANCED.HISCORE.32"), 1u);
  EXPECT_EQ(saves["ENHANCED.HISCORE.32"].size(), kHiscoreFileSize);
  // The name's thirteenth byte is its terminator in the file too (table 1, place 0: record 20, 34 bytes each).
  EXPECT_EQ(saves["ENHANCED.HISCORE.32"][20 * 34 + 11], ' ');
  EXPECT_EQ(saves["ENHANCED.HISCORE.32"][20 * 34 + 12], 0);

  HiscoreTables back = fresh();
  EXPECT_TRUE(load_hiscores(back, prefs, 1));
  EXPECT_EQ(back.variant, 1);
  EXPECT_EQ(back.tables[1][0].score, 5000u);
  EXPECT_EQ(std::string(back.tables[1][0].name, 13), std::string("ORVALD      \0", 13));
  EXPECT_TRUE(hiscore_has_name(back, 1, "ORVALD"));
  EXPECT_FALSE(hiscore_has_name(back, 0, "ORVALD"));
  // `name_in_file` reads the saved file of the given variant, not the tables in memory.
  EXPECT_TRUE(name_in_file(prefs, 1, 1, "ORVALD"));
  EXPECT_FALSE(name_in_file(prefs, 0, 1, "ORVALD"));

  // The hidden name in the classic file's HARD table counts under ENHANCED.
  HiscoreTables classic = fresh();
  classic.variant = 0;
  std::memcpy(classic.tables[2][5].name, "58K2        ", 13);
  classic.dirty = 1;
  ASSERT_TRUE(save_hiscores(classic, prefs));
  // `back` has variant 1, so the classic file's name counts; with variant 0 it does not.
  EXPECT_TRUE(hiscore_hidden_name_present(back, prefs));
  back.variant = 0;
  EXPECT_FALSE(hiscore_hidden_name_present(back, prefs));
}

TEST(HiscoreTables, PlacesMustBeBeaten) {
  HiscoreTables tables = fresh();
  fill_table(tables, 0);
  EXPECT_EQ(hiscore_rank(tables, 0, 1100), 10);  // equal to place 10 (index 9) lands after it
  EXPECT_EQ(hiscore_rank(tables, 0, 1101), 9);
  EXPECT_EQ(hiscore_rank(tables, 0, 100), -1);  // equal to the twentieth is refused
  EXPECT_EQ(hiscore_rank(tables, 4, 99999), -1);
  EXPECT_EQ(hiscore_best(tables, 0), 2000u);
  EXPECT_EQ(hiscore_best(tables, 4), 0u);

  std::strcpy(tables.entry_name, "NEW");
  // The returned index 10 is where the new 1100 lands, right after the old 1100 at index 9.
  EXPECT_EQ(hiscore_add(tables, 0, 1100, 1, 2, {3, 4, 5}), 10);
  EXPECT_EQ(tables.tables[0][9].score, 1100u);
  EXPECT_EQ(tables.tables[0][10].score, 1100u);
  EXPECT_EQ(tables.tables[0][11].score, 1000u);
  EXPECT_EQ(tables.tables[0][19].score, 200u);  // the old twentieth dropped out
  EXPECT_EQ(tables.tables[0][10].ticks_played, 3u);
  // Adding directly starts no name entry.
  EXPECT_FALSE(entry_active_now(tables));

  // Neither table takes it: -1, nothing dirty.
  HiscoreTables full = fresh();
  fill_table(full, 2);
  fill_table(full, 3);
  // 50 does not beat the last 100 of table 2, and a storm score of 50 does not beat table 3's.
  EXPECT_EQ(hiscore_insert(full, 2, result(50, 50), 1), -1);
  EXPECT_EQ(full.dirty, 0);
  // Any other difficulty goes into table 0.
  EXPECT_EQ(hiscore_insert(full, 9, result(50, 0), 1), kHiscoreInserted);
  EXPECT_EQ(full.tables[0][0].score, 50u);
}

TEST(NameEntry, TypingEditingAndConfirming) {
  HiscoreTables tables = fresh();
  ASSERT_EQ(hiscore_insert(tables, 0, result(700), 0), kHiscoreInserted);
  ASSERT_TRUE(entry_active_now(tables));
  EXPECT_EQ(entry_player_index(tables), 0);
  char prompt[28];
  entry_prompt(tables, prompt);
  EXPECT_STREQ(prompt, "        ENTER NAME PLAYER 1");
  // Insertion starts the entry with a delay of 7, so `feed` runs 7 empty updates first.
  EXPECT_EQ(tables.entry_delay, 7);

  // '!' is dropped, letters are upper-cased, and no typed key ends the entry.
  for (char c : std::string("ab!c")) EXPECT_FALSE(feed(tables, typed(c)));
  EXPECT_EQ(std::string(tables.tables[0][0].name, 4), "ABC ");
  NameEntryInput back{};
  back.backspace = true;
  feed(tables, back);  // clears under the cursor and before it
  EXPECT_EQ(std::string(tables.entry_name, 3), "AB ");
  EXPECT_EQ(tables.entry_cursor, 2);
  // Each accepted input restarts the delay at 7.
  EXPECT_EQ(tables.entry_delay, 7);

  // Stick: up gives the previous letter of the alphabet (wrapping blank -> '.'), down the next.
  NameEntryInput up{};
  up.dy = 1;
  feed(tables, up);
  EXPECT_EQ(tables.entry_name[2], ',');
  NameEntryInput down{};
  down.dy = -1;
  feed(tables, down);
  EXPECT_EQ(tables.entry_name[2], ' ');
  EXPECT_EQ(tables.entry_by_stick, 1);
  NameEntryInput left{};
  left.dx = -1;
  for (int i = 0; i < 4; ++i) feed(tables, left);
  EXPECT_EQ(tables.entry_cursor, 0);
  NameEntryInput right{};
  right.dx = 1;
  // The cursor stops at 11, the twelfth character.
  for (int i = 0; i < 20; ++i) feed(tables, right);
  EXPECT_EQ(tables.entry_cursor, 11);
  // Twelve characters fit; the thirteenth is ignored.
  feed(tables, typed('Z'));
  // After 'Z' at 11 the cursor sits at 12, so 'Y' is dropped.
  feed(tables, typed('Y'));
  EXPECT_EQ(tables.entry_cursor, 12);
  EXPECT_EQ(tables.tables[0][0].name[11], 'Z');

  NameEntryInput fire{};
  fire.fire = true;
  EXPECT_TRUE(feed(tables, fire));  // fire ends it once the stick was used
  EXPECT_FALSE(entry_active_now(tables));
}

TEST(NameEntry, FireNeedsTheStickAndStormWaitsForTheName) {
  HiscoreTables tables = fresh();
  ASSERT_EQ(hiscore_insert(tables, 1, result(700, 300), 2), kHiscoreInserted);
  // The storm score is held until the name is confirmed; table 3 stays untouched.
  EXPECT_EQ(tables.storm_pending, 1);
  EXPECT_EQ(tables.tables[3][0].score, 0u);
  NameEntryInput fire{};
  fire.fire = true;
  // Fire is ignored because the stick has not been used in this entry.
  EXPECT_FALSE(feed(tables, fire));
  EXPECT_TRUE(entry_active_now(tables));
  feed(tables, typed('Q'));
  NameEntryInput confirm{};
  confirm.confirm = true;
  EXPECT_TRUE(feed(tables, confirm));
  EXPECT_EQ(tables.storm_pending, 0);
  EXPECT_EQ(tables.tables[3][0].score, 300u);
  EXPECT_EQ(tables.tables[3][0].name[0], 'Q');
  EXPECT_EQ(tables.tables[3][0].board, 6);

  // A second qualifying player gets an entry of their own afterwards.
  ASSERT_EQ(hiscore_insert(tables, 1, result(650), 1), kHiscoreInserted);
  EXPECT_TRUE(entry_active_now(tables));
  // 650 ranks below the 700 just entered, so the second entry takes place 1.
  EXPECT_EQ(tables.entry_place, 1);
  EXPECT_EQ(entry_player_index(tables), 0);
}

}  // namespace
}  // namespace szorbix
