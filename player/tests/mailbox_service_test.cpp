/*
 * Runs serve_host_mailboxes on a real console-memory block and the process-wide host_slots. It
 * checks file and map requests copied into work RAM, system calls that set slots or call hooks,
 * volume registers fed into the gain atomics, opening user folders, and palette loads. Each helper
 * zeroes a 256-byte slot, writes its fields, and sets the command byte last. It then serves once
 * and expects that byte back at zero as the sign the request was taken.
 */
#include "host/mailbox_service.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>

#include "host_slots.h"
#include "quarn/console_memory_block.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

class MailboxService : public ::testing::Test {
 protected:
  // host_slots is shared by the whole process, so it is reset here before memory and cart files
  // are set, and again in TearDown. A hook or pointer left behind would otherwise leak into the
  // next test.
  void SetUp() override {
    memory_ = allocate_console_memory();
    files_ = std::make_shared<CartFiles>();
    (*files_)["data/pcm/a.pcm"] = {1, 2};
    (*files_)["data/font.rom"] = {9};
    (*files_)["data/maps/level1.map"] = {7, 7, 7};
    // A full 1024-byte palette of 0x40 beside a 3-byte one lets the palette test tell a load from
    // a refusal.
    std::vector<uint8_t> palette(1024, 0x40);
    (*files_)["data/palettes/grey.pal"] = palette;
    (*files_)["data/palettes/short.pal"] = {1, 2, 3};
    host_slots() = HostSlots{};
    host_slots().memory = memory_.get();
    host_slots().cart_files = files_;
  }
  void TearDown() override { host_slots() = HostSlots{}; }

  uint8_t* at(uint32_t offset) { return memory_.get() + offset; }

  // Posts a data-file (or map) request and serves it; returns the slot's result word.
  uint32_t request_file(uint32_t slot_offset, const std::string& name, uint32_t wram_offset) {
    // Byte 0 is the request flag. Bytes 1-4 hold the work-RAM offset going in and the result
    // coming out. The name starts at byte 5, and the memset leaves it NUL-terminated.
    uint8_t* slot = at(slot_offset);
    std::memset(slot, 0, 256);
    std::memcpy(slot + 1, &wram_offset, 4);
    std::memcpy(slot + 5, name.data(), name.size());
    slot[0] = 1;
    serve_host_mailboxes();
    EXPECT_EQ(slot[0], 0);
    uint32_t result;
    std::memcpy(&result, slot + 1, 4);
    return result;
  }

  void syscall(uint8_t command, float f = 0, int32_t i = 0, const std::string& text = "") {
    // System-call box: command at byte 0, a float at 4, an int32 at 8 and text from 12, with the
    // rest zeroed.
    uint8_t* box = at(QUARN_SYSCALL_MAILBOX_OFFSET);
    std::memset(box, 0, 256);
    std::memcpy(box + 4, &f, 4);
    std::memcpy(box + 8, &i, 4);
    std::memcpy(box + 12, text.data(), text.size());
    box[0] = command;
    serve_host_mailboxes();
    EXPECT_EQ(box[0], 0);
  }

  void set_volumes(float music, float second) {
    std::memcpy(at(QUARN_VOLUME_REGISTERS_OFFSET), &music, 4);
    std::memcpy(at(QUARN_VOLUME_REGISTERS_OFFSET + 4), &second, 4);
  }

  ConsoleMemoryBlock memory_;
  std::shared_ptr<CartFiles> files_;
};

TEST_F(MailboxService, DataFilesAreCopiedIntoWorkRamOnlyWhenNameAndSizeAreSafe) {
  EXPECT_EQ(request_file(QUARN_DATA_FILE_MAILBOX_OFFSET, "data/pcm/a.pcm", 0x100), 2u);
  EXPECT_EQ(at(QUARN_WRAM_OFFSET + 0x100)[0], 1);
  EXPECT_EQ(at(QUARN_WRAM_OFFSET + 0x100)[1], 2);

  struct Case {
    const char* name;
    uint32_t offset;
  };
  // These are refused: a .. step, a file directly under data/, a missing file, a name outside
  // data/, a bare folder, an empty path step, and two offsets where the 2-byte file does not fit.
  const Case refused[] = {
      {"data/../x", 0},       {"data/font.rom", 0}, {"data/missing.pcm", 0}, {"pcm/a.pcm", 0},
      {"data/", 0},           {"data/pcm/a.pcm", 0x3FFFFFF}, {"data/pcm/a.pcm", 0xFFFFFFFF},
      {"data//etc/passwd", 0},
  };
  // A result of 0 means refused. Together with the accepted 0x3FFFFFE + 2 below, this puts the end
  // of work RAM at 0x4000000.
  for (const Case& c : refused) {
    EXPECT_EQ(request_file(QUARN_DATA_FILE_MAILBOX_OFFSET, c.name, c.offset), 0u) << c.name;
  }
  EXPECT_EQ(at(QUARN_WRAM_OFFSET + 0x3FFFFFF)[0], 0);  // nothing written for the refused one
  EXPECT_EQ(request_file(QUARN_DATA_FILE_MAILBOX_OFFSET, "data/pcm/a.pcm", 0x3FFFFFE), 2u);  // ends the region
}

TEST_F(MailboxService, MapFilesComeFromTheMapsFolder) {
  // Map names carry no folder or extension: level1 is served as the 3 bytes of
  // data/maps/level1.map.
  EXPECT_EQ(request_file(QUARN_MAP_FILE_SLOT_OFFSET, "level1", 0), 3u);
  EXPECT_EQ(request_file(QUARN_MAP_FILE_SLOT_OFFSET, "level2", 0), 0u);
}

TEST_F(MailboxService, NothingIsServedBeforeStartUpEnablesIt) {
  // Without cart_files the service leaves every request as it is, so the quit byte stays posted
  // and quit stays false.
  host_slots().cart_files.reset();
  at(QUARN_SYSCALL_MAILBOX_OFFSET)[0] = QUARN_SYSCALL_REQUEST_QUIT;
  serve_host_mailboxes();
  EXPECT_EQ(at(QUARN_SYSCALL_MAILBOX_OFFSET)[0], QUARN_SYSCALL_REQUEST_QUIT);
  EXPECT_FALSE(host_slots().quit);
}

TEST_F(MailboxService, SystemRequestsSetTheirSlots) {
  // Fullscreen and scale keep their integer as given, even -1 and 300. Vsync stores only 0 or 1.
  // The bar pair and commands 12 and 200 are still acknowledged, without setting quit.
  syscall(QUARN_SYSCALL_REQUEST_FULLSCREEN, 0, 5);
  EXPECT_EQ(host_slots().fullscreen_request, 5);
  syscall(QUARN_SYSCALL_REQUEST_SCALE, 0, -1);
  EXPECT_EQ(host_slots().scale_request, -1);
  syscall(QUARN_SYSCALL_REQUEST_SCALE, 0, 300);
  EXPECT_EQ(host_slots().scale_request, 300);
  syscall(QUARN_SYSCALL_SET_VSYNC, 0, 7);
  EXPECT_EQ(system_block(memory_.get()).vsync, 1u);
  syscall(QUARN_SYSCALL_SET_VSYNC, 0, 0);
  EXPECT_EQ(system_block(memory_.get()).vsync, 0u);
  syscall(QUARN_SYSCALL_REQUEST_CAPTURE);
  EXPECT_TRUE(host_slots().capture);
  syscall(QUARN_SYSCALL_REQUEST_VIDEO_BACKEND, 0, 0);
  EXPECT_EQ(host_slots().video_backend_request, 0);
  syscall(QUARN_SYSCALL_CYCLE_SCALE);
  EXPECT_TRUE(host_slots().cycle_scale);
  syscall(QUARN_SYSCALL_BAR_PAIR, 0, 0, "a.txt|b");
  syscall(12);
  syscall(200);
  EXPECT_FALSE(host_slots().quit);
  syscall(QUARN_SYSCALL_REQUEST_QUIT);
  EXPECT_TRUE(host_slots().quit);
}

TEST_F(MailboxService, TheVolumeRegistersWinOverGainRequests) {
  host_slots().music_gain = std::make_shared<std::atomic<float>>(1.0f);
  host_slots().second_gain = std::make_shared<std::atomic<float>>(1.0f);
  // The registers are read on every serve and override each gain request: music ends at 0.25
  // whatever was asked, and 7.0 is clamped to 1.0.
  set_volumes(0.25f, 7.0f);
  syscall(QUARN_SYSCALL_SET_MUSIC_GAIN, 0.9f);
  syscall(QUARN_SYSCALL_SET_MUSIC_GAIN, 0.1f);
  EXPECT_EQ(host_slots().music_gain->load(), 0.25f);
  EXPECT_EQ(host_slots().second_gain->load(), 1.0f);  // clamped
  // Negative and NaN volumes both come out as 0, and a serve with no request posted still applies
  // them.
  set_volumes(-3.0f, std::nanf(""));
  serve_host_mailboxes();
  EXPECT_EQ(host_slots().music_gain->load(), 0.0f);
  EXPECT_EQ(host_slots().second_gain->load(), 0.0f);
}

TEST_F(MailboxService, UserFoldersOpenOnlyForPlainNames) {
  std::string pattern = (fs::temp_directory_path() / "quarn_mailbox_test-XXXXXX").string();
  fs::path dir = ::mkdtemp(pattern.data());
  host_slots().user_directory = dir.string();
  std::vector<std::string> opened;
  host_slots().open_folder = [&](const std::string& folder) { opened.push_back(folder); };
  // Parent steps, absolute paths, a drive-style prefix and an empty name are all refused before
  // the hook is called.
  for (const char* bad : {"../x", "/x", "C:x", ""}) syscall(QUARN_SYSCALL_OPEN_USER_FOLDER, 0, 0, bad);
  EXPECT_TRUE(opened.empty());
  syscall(QUARN_SYSCALL_OPEN_USER_FOLDER, 0, 0, "screenshots");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], (dir / "screenshots").string());
  EXPECT_TRUE(fs::is_directory(dir / "screenshots"));
  // A link at any part of the way leads outside the user directory: nothing is made there or opened.
  const fs::path outside = dir / "outside";
  fs::create_directories(dir / "user" / "real");
  fs::create_directories(outside / "ssh");
  fs::create_directory_symlink(outside, dir / "user" / "out");
  fs::create_directory_symlink(outside, dir / "user" / "link");
  host_slots().user_directory = (dir / "user").string();
  opened.clear();
  // A link is refused whether it is a middle step, the last step, or reached through .. from a
  // real folder.
  for (const char* linked : {"out/made_by_cartridge", "link/ssh", "link", "real/../out"}) {
    syscall(QUARN_SYSCALL_OPEN_USER_FOLDER, 0, 0, linked);
  }
  EXPECT_TRUE(opened.empty());
  EXPECT_FALSE(fs::exists(outside / "made_by_cartridge"));
  syscall(QUARN_SYSCALL_OPEN_USER_FOLDER, 0, 0, "real/deeper");
  EXPECT_EQ(opened, (std::vector<std::string>{(dir / "user" / "real" / "deeper").string()}));
  // The music folder may be the user's own link: it opens where it leads.
  fs::create_directories(dir / "Songs");
  fs::create_directory_symlink(dir / "Songs", dir / "user" / "music");
  opened.clear();
  syscall(QUARN_SYSCALL_OPEN_USER_FOLDER, 0, 0, "music");
  EXPECT_EQ(opened, (std::vector<std::string>{fs::canonical(dir / "Songs").string()}));
  fs::remove_all(dir);
}

TEST_F(MailboxService, KeepDisplayAwakeIsPassedOn) {
  std::vector<bool> calls;
  host_slots().keep_display_awake = [&](bool on) { calls.push_back(on); };
  // The int32 argument reaches the hook as a bool.
  syscall(QUARN_SYSCALL_KEEP_DISPLAY_AWAKE, 0, 1);
  syscall(QUARN_SYSCALL_KEEP_DISPLAY_AWAKE, 0, 0);
  EXPECT_EQ(calls, (std::vector<bool>{true, false}));
}

TEST_F(MailboxService, PaletteRequestsLoadUnlessTheCartridgeChangedThePalette) {
  auto request = [&](const char* name) {
    uint8_t* slot = at(QUARN_PALETTE_REQUEST_SLOT_OFFSET);
    std::memset(slot, 0, 256);
    std::memcpy(slot + 1, name, std::strlen(name));
    slot[0] = 1;
  };
  uint8_t* palette = at(QUARN_HARDWARE_PALETTE_OFFSET);
  // With palette_dirty set, the first request is dropped and the flag cleared, so only the second
  // request loads.
  system_block(memory_.get()).palette_dirty = 1;
  request("grey");
  serve_host_mailboxes();
  EXPECT_EQ(palette[0], 0);  // the cartridge's own change wins
  EXPECT_EQ(system_block(memory_.get()).palette_dirty, 0u);
  request("grey");
  serve_host_mailboxes();
  EXPECT_EQ(palette[0], 0x40);
  EXPECT_EQ(palette[3], 0xFF);  // alpha forced opaque

  ::testing::internal::CaptureStdout();
  request("short");
  serve_host_mailboxes();
  request("none");
  serve_host_mailboxes();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Warning: qvn_load_palette(\"short\"): data/palettes/short.pal is 3 bytes, not 1024; keeping "
                     "the current palette.\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Warning: qvn_load_palette(\"none\"): data/palettes/none.pal is not in the cartridge; keeping "
                     "the current palette.\n"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace quarn
