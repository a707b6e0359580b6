// The game's reads of its own files once it plays: every file of its list is answered from what the save
// layer holds, a file off the list comes from the loader on a later read, and a walk through every screen
// makes no file call on the game's thread under the user folder (the stand-in linked in records them).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "entry_internal.h"
#include "fake_formation.h"
#include "file_call_record.h"
#include "game_files.h"
#include "game_harness.h"
#include "game_state.h"
#include "game_tick.h"
#include "hiscores.h"
#include "house_settings.h"
#include "phases.h"
#include "player_input.h"
#include "prefs.h"
#include "qvn.h"
#include "save_files.h"
#include "szorbix/entry.h"

namespace szorbix {
namespace {

namespace fs = std::filesystem;
using szorbix_test::fake;

constexpr int kEnhancedEdition = 2;
constexpr int kRestorationEdition = 0;
constexpr int kEditionRow = 12;

void put_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The calls recorded since the start, one line each.
std::string recorded_calls() {
  const size_t count = file_call_record_stop();
  std::string text = std::to_string(count) + " file calls:";
  for (size_t i = 0; const char* line = file_call_record_line(i); ++i) text += std::string("\n  ") + line;
  return text;
}

class GameReads : public szorbix_test::GameTest {
 protected:
  GameReads() : GameTest("4242", 2, 3) {}
  void SetUp() override {
    sandbox_ = harness_.console().sandbox();
    // Files of an earlier run: a preferences file, so the game starts on its title; a classic and an
    // enhanced hiscore table of the default key, so both variants have a file to read.
    const PrefsImage prefs = prefs_defaults();
    put_file(sandbox_ / kPrefsFileName, std::vector<uint8_t>(prefs.bytes.begin(), prefs.bytes.end()));
    for (int variant = 0; variant < 2; ++variant) {
      HiscoreTables tables{};
      hiscore_defaults(tables);
      std::memcpy(tables.tables[2][3].name, variant == 0 ? "58K2        " : "ORVALD      ", 13);
      std::vector<uint8_t> image(kHiscoreFileSize);
      hiscore_image_write(tables, prefs_defaults(), image.data());
      char name[21];
      hiscore_file_name(prefs_defaults(), variant, name);
      put_file(sandbox_ / name, image);
    }
    GameTest::SetUp();
    // Ship pixels the hazard can meet (as the phase tests do).
    for (int32_t y = 73; y < 89; ++y) std::memset(qvn_vram_mask + y * 128, 0xFF, 6);
    file_call_record_start(sandbox_.c_str());
  }
  void TearDown() override {
    file_call_record_stop();
    GameTest::TearDown();
  }

  // One host frame through the entry points; the host's own answer to a music folder listing is no call
  // of the game's (the real host lists on a thread of its own).
  void host_frame() {
    harness_.update();
    harness_.update();
    qvn_input_end_frame();
    page_ ^= 1;
    qvn_host_select_framebuffer(page_);
    cart_draw();
    harness_.console().system().buffer_ready = page_;
    file_call_record_pause(1);
    harness_.serve_music_folder();
    file_call_record_pause(0);
  }
  bool run_until(const std::function<bool()>& done, int limit, const InputFrame& in = InputFrame{}) {
    for (int i = 0; i < limit && !done(); ++i) tick(in);
    return done();
  }
  // The options screen opened from the title and closed on SAVE PREFERENCES with the edition chosen.
  void options_with_edition(int edition) {
    open_options(game());
    ASSERT_EQ(game().top_mode, MODE_OPTIONS);
    ASSERT_TRUE(run_until([this] { return game().options.wait_release == 0 && game().options.start_delay == 0; }, 200));
    // Up to the edition row, one step every other tick, each after its release.
    InputFrame up{};
    up.p1_dy = -1;
    for (int guard = 0; game().options.cursor != kEditionRow; ++guard) {
      ASSERT_LT(guard, 100);
      tick(up);
      tick();
      tick();
    }
    InputFrame side{};
    side.p1_dx = edition < game().options.values[kEditionRow] ? -1 : 1;
    for (int guard = 0; game().options.values[kEditionRow] != edition; ++guard) {
      ASSERT_LT(guard, 100);
      tick(side);
      tick();
      tick();
    }
    InputFrame fire{};
    fire.p1_fire_held = 1;
    // Fire away from the last row jumps there; on it, after its release, the screen closes.
    for (int guard = 0; game().top_mode == MODE_OPTIONS; ++guard) {
      ASSERT_LT(guard, 100);
      tick(fire);
      tick();
      tick();
    }
  }

  fs::path sandbox_;
  uint32_t page_ = 0;
};

// By construction: every file of the game's list reads, once the game plays, as the disk had it at start
// (bytes or missing), with no file call on the game's thread and no question to the loader.
TEST_F(GameReads, EveryFileOfTheListIsAnsweredFromWhatIsHeld) {
  const std::vector<std::string> names = game_file_names();
  std::vector<std::vector<uint8_t>> read_back;
  std::vector<bool> present;
  for (const std::string& name : names) {
    std::vector<uint8_t> bytes(64 * 1024);
    const std::optional<size_t> got = read_save_file(name.c_str(), bytes.data(), bytes.size());
    EXPECT_FALSE(save_file_pending(name.c_str())) << name;
    present.push_back(got.has_value());
    bytes.resize(got.value_or(0));
    read_back.push_back(bytes);
  }
  EXPECT_EQ(file_call_record_stop(), 0u) << recorded_calls();
  EXPECT_EQ(save_loader_questions(), 0u);
  ASSERT_TRUE(szorbix_test::GameHarness::settle_saves());
  for (size_t i = 0; i < names.size(); ++i) {
    const fs::path path = sandbox_ / names[i];
    EXPECT_EQ(present[i], fs::exists(path)) << names[i];
    if (present[i]) {
      EXPECT_EQ(read_back[i], file_bytes(path)) << names[i];
    }
  }
}

// A file off the list is asked of the loader: it reads as missing, the game's thread makes no file call,
// and a later read gives its bytes.
TEST_F(GameReads, AFileOffTheListComesFromTheLoaderOnALaterRead) {
  file_call_record_pause(1);
  put_file(sandbox_ / "OTHER.FILE", {1, 2, 3});
  file_call_record_pause(0);
  uint8_t out[8] = {};
  EXPECT_FALSE(read_save_file("OTHER.FILE", out, sizeof out).has_value());
  // The loader may have answered already: a later read asks nothing more either way.
  (void)read_save_file("OTHER.FILE", out, sizeof out);
  EXPECT_EQ(save_loader_questions(), 1u);  // asked once, however often it is read meanwhile
  // Bound only a hang reaches; the loader's thread reads the disk.
  for (int i = 0; i < 60000 && save_file_pending("OTHER.FILE"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(save_file_pending("OTHER.FILE"));
  EXPECT_EQ(read_save_file("OTHER.FILE", out, sizeof out), std::optional<size_t>(3));
  EXPECT_EQ(out[2], 3);
  EXPECT_EQ(file_call_record_stop(), 0u) << recorded_calls();
}

// The record itself: a read, a listing and a save made at once on the game's thread are all seen.
TEST_F(GameReads, TheRecordSeesReadsListingsAndSavesOfTheGamesThread) {
  FILE* file = qvn_file_open(kPrefsFileName, "rb");
  ASSERT_NE(file, nullptr);
  uint8_t byte = 0;
  EXPECT_EQ(qvn_file_read(&byte, 1, 1, file), 1u);
  qvn_file_close(file);
  char names[4][256];
  EXPECT_GT(qvn_file_list(".", names, 4), 0);
  set_last_saves(true);  // the game's end: saves are written at once
  const uint8_t house[3] = {1, 2, 3};
  EXPECT_TRUE(write_save_file("OTHER.FILE", house, sizeof house));
  const size_t count = file_call_record_stop();
  std::string calls;
  for (size_t i = 0; const char* line = file_call_record_line(i); ++i) calls += std::string(line) + "\n";
  EXPECT_GE(count, 5u) << calls;
  for (const char* call : {"openat", "read ", "readdir", "write ", "fsync", "rename"}) {
    EXPECT_NE(calls.find(call), std::string::npos) << call << " missing from:\n" << calls;
  }
  set_last_saves(false);
}

// Every screen of the game, walked with the file calls of the game's thread recorded: none is made.
TEST_F(GameReads, EveryScreenWalkedWithoutAFileCall) {
  // The title through the entry points, with its attract pages and hiscore tables.
  for (int f = 0; f < 40; ++f) host_frame();
  for (int i = 0; i < 3000; ++i) tick();
  ASSERT_EQ(game().top_mode, MODE_TITLE);

  // The song keys: F6 to F9, E, F10, +, - and *.
  for (uint8_t code = 1; code <= 9; ++code) {
    InputFrame key{};
    key.music_keys.codes[0] = code;
    key.music_keys.count = 1;
    tick(key);
    for (int i = 0; i < 4; ++i) tick();
  }

  // The options, in and out, switching the edition (the hiscore variant) each way and back.
  ASSERT_EQ(game().hiscores.variant, 1);
  options_with_edition(kRestorationEdition);
  EXPECT_EQ(game().hiscores.variant, 0);
  options_with_edition(kEnhancedEdition);
  EXPECT_EQ(game().hiscores.variant, 1);
  EXPECT_STREQ(std::string(game().hiscores.tables[2][3].name, 12).c_str(), "ORVALD      ");

  // A game: the shop after the first warp, then pause, then every ship lost through the continue screen.
  game_start(game());
  game().players[0].purse.credits = 300;
  ASSERT_TRUE(run_until([this] { return game().top_mode == MODE_GAME && game().phase == PHASE_SHOP; }, 3000));
  InputFrame quit{};
  quit.quit_pressed = 1;
  ASSERT_TRUE(run_until([this] { return game().phase != PHASE_SHOP; }, 2000, quit));
  ASSERT_TRUE(run_until([this] { return game().phase == PHASE_PLAYING; }, 2000));
  InputFrame pause{};
  pause.pause_pressed = 1;
  tick(pause);
  EXPECT_EQ(game().paused, 1);
  for (int i = 0; i < 50; ++i) tick();
  tick(pause);
  EXPECT_EQ(game().paused, 0);

  game().players[0].score = 9999999;
  fake().hazard_on_ship = true;
  bool saw_continue = false;
  for (int i = 0; i < 20000 && game().top_mode == MODE_GAME; ++i) {
    tick();
    if (game().top_mode == MODE_GAME && game().phase == PHASE_CONTINUE) saw_continue = true;
    game().players[0].ship.shield_ticks = 0;
  }
  fake().hazard_on_ship = false;
  EXPECT_TRUE(saw_continue);
  ASSERT_EQ(game().top_mode, MODE_TITLE);

  // The name entry of the new best score, typed through the entry points, which saves the tables.
  ASSERT_TRUE(name_entry_active(game()));
  for (int f = 0; f < 20; ++f) host_frame();
  for (const char c : std::string("ZORB")) {
    harness_.press_key(uint8_t(c));
    harness_.put_text(uint8_t(c - 'A' + 'a'));
    host_frame();
    harness_.release_key(uint8_t(c));
    host_frame();
  }
  harness_.press_key(QVN_KEY_ENTER);
  harness_.put_text(QVN_KEY_ENTER);
  host_frame();
  harness_.release_key(QVN_KEY_ENTER);
  for (int f = 0; f < 40 && name_entry_active(game()); ++f) host_frame();
  EXPECT_FALSE(name_entry_active(game()));
  for (int f = 0; f < 200; ++f) host_frame();
  // The ENHANCED tables lack the hidden name; the probe found it in the classic file the game holds.
  ASSERT_EQ(game().hiscores.variant, 1);
  EXPECT_FALSE(hiscore_has_name(game().hiscores, 2, "58K2"));
  EXPECT_TRUE(hiscore_hidden_name_present(game().hiscores, game().prefs));

  EXPECT_EQ(file_call_record_stop(), 0u) << recorded_calls();
  EXPECT_EQ(save_loader_questions(), 0u);
}

// What the game reads back while it plays is what it last wrote: tables saved under one options key, the
// options changed (another file) and changed back show the saved tables, with no file call.
TEST_F(GameReads, TablesReadBackAreTheOnesLastWritten) {
  HiscoreTables& tables = game().hiscores;
  std::memcpy(tables.entry_name, "NEWEST      ", 13);
  ASSERT_GE(hiscore_add(tables, 1, 123456u, 2, 4, HiscoreCounters{}), 0);
  tables.dirty = 1;
  ASSERT_TRUE(save_hiscores(tables, game().prefs));
  auto shows_newest = [this] { return std::memcmp(game().hiscores.tables[1][0].name, "NEWEST      ", 12) == 0; };
  ASSERT_TRUE(shows_newest());

  // A money limit gives another file key: the tables are that file's (none: the defaults).
  const PrefsImage before = game().prefs;
  prefs_set_byte(game().prefs, 29, 2);
  apply_options(game());
  EXPECT_FALSE(shows_newest());
  game().prefs = before;
  apply_options(game());
  EXPECT_TRUE(shows_newest());
  EXPECT_EQ(file_call_record_stop(), 0u) << recorded_calls();
  EXPECT_EQ(save_loader_questions(), 0u);

  // And the disk has them once the writer is done.
  ASSERT_TRUE(szorbix_test::GameHarness::settle_saves());
  char name[21];
  hiscore_file_name(before, 1, name);
  const std::vector<uint8_t> on_disk = file_bytes(sandbox_ / name);
  ASSERT_EQ(on_disk.size(), size_t(kHiscoreFileSize));
  EXPECT_EQ(std::memcmp(on_disk.data() + 20 * 34, "NEWEST      ", 12), 0);
}

}  // namespace
}  // namespace szorbix
