// The game's save files on a disk that fails: every save, made to fail in turn, leaves the old file whole
// and stays pending; a whole run that cannot write keeps the old files and writes them once it can. And
// the reading side: files one byte too long or too short are not taken.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "controls.h"
#include "game_harness.h"
#include "hiscores.h"
#include "house_settings.h"
#include "prefs.h"
#include "entry_internal.h"

namespace szorbix {
namespace {

namespace fs = std::filesystem;
using qvn_test::FileSizeLimit;
using szorbix_test::GameHarness;

std::vector<uint8_t> file_bytes(GameHarness& h, const std::string& name) {
  std::ifstream in(fs::path(h.console().sandbox()) / name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void put_file(GameHarness& h, const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream(fs::path(h.console().sandbox()) / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

size_t sandbox_entries(GameHarness& h) {
  return size_t(std::distance(fs::directory_iterator(h.console().sandbox()), {}));
}

// One save of the game: its file, a way to put a first good copy in place, a change, and the save itself
// (true when the game counts it saved).
struct SaveCase {
  const char* name;
  const char* file;
  std::function<void()> first;
  std::function<void()> change;
  std::function<bool()> save;
};

TEST(Saves, EachSaveThatCannotBeWrittenKeepsTheOldFileAndStaysPending) {
  GameHarness harness;
  PrefsImage prefs = prefs_defaults();
  const PrefsImage hiscore_prefs = prefs_defaults();
  HiscoreTables tables{};
  hiscore_defaults(tables);
  tables.variant = 0;
  char hiscore_file[21];
  hiscore_file_name(hiscore_prefs, 0, hiscore_file);
  int volume = 0;
  house_defaults();

  const SaveCase cases[] = {
      {"preferences", "ZORBIX.PREFERENCES", [&] { ASSERT_TRUE(save_prefs_file(prefs)); },
       [&] { prefs_toggle_video(prefs); }, [&] { return save_prefs_file(prefs); }},
      {"house settings", "SZORBIX.HOUSE", [&] { save_house_file(); },
       [&] {
         volume = house_get(kHouseVolume) == 10 ? 11 : 10;
         house_set(kHouseVolume, volume);
       },
       [&] {
         save_house_file();  // it tells nothing: the file shows whether it was written
         return file_bytes(harness, "SZORBIX.HOUSE")[11] == volume;
       }},
      {"hiscores", hiscore_file,
       [&] {
         tables.dirty = 1;
         ASSERT_TRUE(save_hiscores(tables, hiscore_prefs));
       },
       [&] {
         tables.tables[0][0].score += 1000;
         tables.dirty = 1;
       },
       [&] { return save_hiscores(tables, hiscore_prefs) && tables.dirty == 0; }},
      {"controls", "SZORBIX.CONTROLS",
       [&] {
         ASSERT_EQ(set_binding(0, 0, 1, InputBinding{1, 'Q', 0}), 0);
         ASSERT_TRUE(save_controls_file());
       },
       [&] { ASSERT_EQ(set_binding(0, 0, 1, InputBinding{1, 'W', 0}), 0); },
       [&] { return save_controls_file(); }},
  };
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.first();
    const std::vector<uint8_t> good = file_bytes(harness, c.file);
    ASSERT_FALSE(good.empty());
    const size_t entries = sandbox_entries(harness);
    c.change();
    // No room at all, then room for all but the last byte: the old file stays whole, nothing is left
    // beside it, and the save is not counted as done.
    for (const uint64_t room : {uint64_t{0}, uint64_t{good.size() - 1}}) {
      bool saved = true;
      {
        FileSizeLimit full(room);
        saved = c.save();
      }
      EXPECT_FALSE(saved) << room;
      EXPECT_EQ(file_bytes(harness, c.file), good) << room;
      EXPECT_EQ(sandbox_entries(harness), entries) << room;
    }
    // Still pending: the next save with room writes it.
    EXPECT_TRUE(c.save());
    EXPECT_NE(file_bytes(harness, c.file), good);
    EXPECT_EQ(file_bytes(harness, c.file).size(), good.size());
  }
}

// A whole player run on a disk that takes no byte: two settings changed on the title (PAL / NTSC with TAB,
// the music volume with '-') leave the old files whole (the writer keeps them); once the disk has room
// again, the game's exit writes what was pending.
TEST(Saves, ARunThatCannotWriteKeepsTheOldFilesAndWritesThemAtExit) {
  GameHarness harness;
  PrefsImage prefs = prefs_defaults();
  ASSERT_TRUE(save_prefs_file(prefs));
  house_defaults();
  save_house_file();
  const std::vector<uint8_t> old_prefs = file_bytes(harness, "ZORBIX.PREFERENCES");
  const std::vector<uint8_t> old_house = file_bytes(harness, "SZORBIX.HOUSE");
  ASSERT_EQ(old_prefs.size(), 36u);
  ASSERT_EQ(old_house.size(), 13u);

  harness.init_quietly();
  for (int f = 0; f < 120; ++f) harness.frame();
  const size_t entries = sandbox_entries(harness);
  ASSERT_EQ(game_state().top_mode, MODE_TITLE);
  {
    FileSizeLimit full(0);
    for (uint8_t key : {uint8_t(9), uint8_t('-')}) {
      harness.press_key(key);
      harness.frame();
      harness.release_key(key);
      for (int f = 0; f < 10; ++f) harness.frame();
    }
    ASSERT_TRUE(GameHarness::settle_saves());
    EXPECT_EQ(file_bytes(harness, "ZORBIX.PREFERENCES"), old_prefs);
    EXPECT_EQ(file_bytes(harness, "SZORBIX.HOUSE"), old_house);
    EXPECT_EQ(sandbox_entries(harness), entries);
  }
  testing::internal::CaptureStdout();
  harness.shutdown();
  testing::internal::GetCapturedStdout();
  const std::vector<uint8_t> new_prefs = file_bytes(harness, "ZORBIX.PREFERENCES");
  const std::vector<uint8_t> new_house = file_bytes(harness, "SZORBIX.HOUSE");
  ASSERT_EQ(new_prefs.size(), 36u);
  EXPECT_NE(new_prefs[17] & 0x20, old_prefs[17] & 0x20);  // the video standard switched
  ASSERT_EQ(new_house.size(), 13u);
  EXPECT_LT(new_house[11], old_house[11]);  // the music volume went down
}

// A save the runtime refuses (the file was replaced by a symbolic link) prints one line naming the file and
// stays pending: the link is left as it is, and once a plain file can go there the change is written.
TEST(Saves, ARefusedSaveSaysSoAndStaysPending) {
  GameHarness harness;
  const fs::path sandbox(harness.console().sandbox());
  put_file(harness, "elsewhere", {1, 2, 3});
  fs::create_symlink("elsewhere", sandbox / "ZORBIX.PREFERENCES");
  const PrefsImage prefs = prefs_defaults();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(save_prefs_file(prefs));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[szorbix] ZORBIX.PREFERENCES was not saved; the change is kept and tried again at the next save.\n");
  EXPECT_TRUE(fs::is_symlink(sandbox / "ZORBIX.PREFERENCES"));
  EXPECT_EQ(file_bytes(harness, "elsewhere"), (std::vector<uint8_t>{1, 2, 3}));
  fs::remove(sandbox / "ZORBIX.PREFERENCES");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(save_prefs_file(prefs));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(file_bytes(harness, "ZORBIX.PREFERENCES").size(), 36u);
}

// The saves the game makes as it ends are its last: one refused then says the change is lost, where the same
// refusal during the run says it is tried again.
TEST(Saves, ALastSaveThatFailsSaysTheChangeIsLost) {
  GameHarness harness;
  const fs::path sandbox(harness.console().sandbox());
  ASSERT_TRUE(save_prefs_file(prefs_defaults()));
  harness.init_quietly();
  for (int f = 0; f < 120; ++f) harness.frame();
  ASSERT_EQ(game_state().top_mode, MODE_TITLE);
  put_file(harness, "elsewhere", {1, 2, 3});
  fs::remove(sandbox / "ZORBIX.PREFERENCES");
  fs::create_symlink("elsewhere", sandbox / "ZORBIX.PREFERENCES");
  testing::internal::CaptureStdout();
  harness.press_key(9);  // TAB: PAL / NTSC, saved at once
  harness.frame();
  harness.release_key(9);
  for (int f = 0; f < 10; ++f) harness.frame();
  ASSERT_TRUE(GameHarness::settle_saves());
  const std::string during = testing::internal::GetCapturedStdout();
  EXPECT_NE(during.find("[szorbix] ZORBIX.PREFERENCES was not saved; the change is kept and tried again at the "
                        "next save.\n"),
            std::string::npos)
      << during;
  testing::internal::CaptureStdout();
  harness.shutdown();
  const std::string last = testing::internal::GetCapturedStdout();
  EXPECT_NE(last.find("[szorbix] ZORBIX.PREFERENCES was not saved; the game is ending and the change is lost.\n"),
            std::string::npos)
      << last;
  EXPECT_EQ(last.find("tried again"), std::string::npos) << last;
}

// A save cut short leaves nothing the game must clean: the game's start removes no file, not even the
// hidden temporaries earlier versions left beside its saves, nor a user's files named like them.
TEST(Saves, TheStartRemovesNoFile) {
  GameHarness harness;
  const char* const files[] = {".SZORBIX.HOUSE.0a1b2c3d.tmp", ".ZORBIX.PREFERENCES.deadbeef.tmp",
                               ".ENHANCED.HISCORE.07.12345678.tmp", ".notes.cafebabe.tmp", "notes.txt"};
  for (const char* name : files) put_file(harness, name, {7});
  harness.init_quietly();
  for (const char* name : files) EXPECT_TRUE(fs::exists(fs::path(harness.console().sandbox()) / name)) << name;
}

// Files one byte away from their length are not taken: the defaults stay.
TEST(Saves, FilesOfTheWrongLengthAreIgnored) {
  GameHarness harness;
  house_defaults();
  house_set(kHouseEdition, 0);
  save_house_file();
  std::vector<uint8_t> house = file_bytes(harness, "SZORBIX.HOUSE");
  ASSERT_EQ(house.size(), 13u);
  house_defaults();
  ASSERT_TRUE(load_house_file());
  EXPECT_EQ(house_get(kHouseEdition), 0);

  house.push_back(0);
  put_file(harness, "SZORBIX.HOUSE", house);
  house_defaults();
  EXPECT_FALSE(load_house_file());
  EXPECT_EQ(house_get(kHouseEdition), 2);

  PrefsImage prefs = prefs_defaults();
  prefs_set_byte(prefs, 30, 1);
  ASSERT_TRUE(save_prefs_file(prefs));
  std::vector<uint8_t> bytes = file_bytes(harness, "ZORBIX.PREFERENCES");
  for (const size_t length : {size_t{35}, size_t{37}}) {
    std::vector<uint8_t> cut = bytes;
    cut.resize(length, 0);
    put_file(harness, "ZORBIX.PREFERENCES", cut);
    PrefsImage read = prefs_defaults();
    EXPECT_FALSE(load_prefs_file(read)) << length;
    EXPECT_TRUE(prefs_equal(read, prefs_defaults())) << length;
  }
  put_file(harness, "ZORBIX.PREFERENCES", bytes);
  PrefsImage read = prefs_defaults();
  EXPECT_TRUE(load_prefs_file(read));
  EXPECT_EQ(prefs_get_byte(read, 30), 1);
}

}  // namespace
}  // namespace szorbix
