// Binding to the console memory and the system requests through the host mailbox.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qvn_harness.h"
#include "runtime_state.h"

namespace {

using qvn_test::ConsoleHarness;

// Reads the which-th 4-byte float of the volume registers through memcpy, so no float pointer is
// formed over the byte memory.
float volume(const ConsoleHarness& h, int which) {
  float v;
  memcpy(&v, h.base() + QUARN_VOLUME_REGISTERS_OFFSET + 4 * which, sizeof v);
  return v;
}

TEST(Binding, AttachWritesOnlyTheControlWords) {
  // Built with false, the harness leaves binding to the explicit attach() call, so the host can
  // load memory first.
  ConsoleHarness h(false);
  // What the host loads before binding must survive it.
  h.sheet()[5] = 77;
  h.palette()[8] = 99;
  h.system().wram_used = 4096;
  h.system().fullscreen = 1;
  h.base()[QUARN_MUSIC_MODE_BYTE_OFFSET] = 3;
  h.attach();

  const QuarnSystemBlock& s = h.system();
  EXPECT_EQ(s.width, 1280u);
  EXPECT_EQ(s.height, 720u);
  EXPECT_EQ(s.buffer_mode, 2u);
  EXPECT_EQ(s.cursor_visible, 1u);
  EXPECT_EQ(s.platform_kind, 3u);
  EXPECT_EQ(s.workstation, 0u);
  EXPECT_EQ(s.fullscreen, 0u);
  EXPECT_EQ(s.wram_used, 0u);
  EXPECT_EQ(volume(h, 0), 1.0f);
  EXPECT_EQ(volume(h, 1), 1.0f);
  EXPECT_EQ(h.base()[QUARN_MUSIC_MODE_BYTE_OFFSET], 0);
  EXPECT_EQ(h.sheet()[5], 77);
  EXPECT_EQ(h.palette()[8], 99);
  EXPECT_EQ(qvn_memory, h.base());
  EXPECT_EQ(qvn_vram, h.base() + QUARN_VRAM_SHEET_OFFSET);
  EXPECT_EQ(qvn_vram_mask, h.base() + QUARN_VRAM_MASK_OFFSET);
  EXPECT_EQ(qvn_framebuffer, h.base() + QUARN_FRAMEBUFFERS_OFFSET);
  // The last two fields are 1279 and 719, one less than the 1280 x 720 size the block reports.
  const DrawState expected{0, 0, 0, 0, 1279, 719};
  EXPECT_EQ(0, memcmp(&qvn_draw_state, &expected, sizeof expected));
}

TEST(Binding, AttachTouchesNothingOutsideItsWords) {
  ConsoleHarness h(false);
  h.attach();
  // Every byte it may write: volumes, music mode, system block. Everything else stays zero.
  auto allowed = [](size_t off) {
    // The first range runs from the volume registers through the music-mode byte itself, hence the
    // + 1.
    return (off >= QUARN_VOLUME_REGISTERS_OFFSET && off < QUARN_MUSIC_MODE_BYTE_OFFSET + 1) ||
           (off >= QUARN_SYSTEM_BLOCK_OFFSET && off < QUARN_SYSTEM_BLOCK_OFFSET + QUARN_SYSTEM_BLOCK_SIZE);
  };
  size_t changed_elsewhere = 0;
  // Memory is checked in 8-byte words, each judged only by the offset of its first byte.
  for (size_t off = 0; off < QUARN_MEMORY_SIZE; off += 8) {
    uint64_t word;
    memcpy(&word, h.base() + off, 8);
    if (word != 0 && !allowed(off)) ++changed_elsewhere;
  }
  EXPECT_EQ(changed_elsewhere, 0u);
}

TEST(Binding, AttachFindsTheValidFontSlots) {
  ConsoleHarness h(false);
  uint8_t* slot3 = h.base() + QUARN_FONT_SLOTS_OFFSET + 3 * QUARN_FONT_SLOT_SIZE;
  // The size count sits at byte 8 of the header, and the size table is expected to start at byte
  // 16.
  memcpy(slot3, "KZVFNT04", 8);
  slot3[8] = 13;
  memcpy(h.base() + QUARN_FONT_SLOTS_OFFSET, "KZVFNT03", 8);  // another format: empty
  h.attach();
  EXPECT_EQ(qvn::scanned_font(0).header, nullptr);
  EXPECT_EQ(qvn::scanned_font(3).header, slot3);
  EXPECT_EQ(qvn::scanned_font(3).sizes, slot3 + 16);
  EXPECT_EQ(qvn::scanned_font(3).size_count, 13u);
}

TEST(Binding, SetPathsKeepsARootForNullAndCutsLongOnes) {
  ConsoleHarness h(false);
  qvn_host_set_paths("/first/root", ".");
  // A null root leaves the earlier root in place rather than clearing it.
  qvn_host_set_paths(nullptr, ".");
  EXPECT_STREQ(qvn::sandbox_root(), "/first/root");

  // A root of 1100 characters keeps only its first 1023.
  std::string long_root(1100, 'r');
  qvn_host_set_paths(long_root.c_str(), nullptr);
  EXPECT_EQ(std::string(qvn::sandbox_root()), long_root.substr(0, 1023));
}

TEST(Binding, SelectFramebufferWrapsPagesAtTheCurrentSize) {
  ConsoleHarness h(false);
  // Before attach, selecting a page yields null and leaves qvn_framebuffer null.
  EXPECT_EQ(qvn_host_select_framebuffer(0), nullptr);
  EXPECT_EQ(qvn_framebuffer, nullptr);
  h.attach();

  uint8_t* pages = h.base() + QUARN_FRAMEBUFFERS_OFFSET;
  // Page 4 lands one 1280 x 720 page in, at byte 921,600, where page 1 starts, one byte per pixel.
  EXPECT_EQ(qvn_host_select_framebuffer(4), pages + 1280 * 720);
  qvn_gfx_set_resolution(320, 273);
  // The new size takes effect at the next selection only.
  EXPECT_EQ(qvn_framebuffer, pages + 1280 * 720);
  // At 320 x 273 a page is 87,360 bytes, so page 2 starts at 174,720.
  EXPECT_EQ(qvn_host_select_framebuffer(2), pages + 174720);
  EXPECT_EQ(qvn_framebuffer, pages + 174720);
}

TEST(Binding, SelectFramebufferReplacesARedirectedTargetButNotItsSavedOne) {
  ConsoleHarness h;
  uint8_t* page0 = qvn_host_select_framebuffer(0);
  uint8_t buffer[16];
  // Redirecting saves page 0 as the target to restore; the later selection replaces only the live
  // target.
  qvn_gfx_set_target(buffer);
  uint8_t* page1 = qvn_host_select_framebuffer(1);
  EXPECT_EQ(qvn_framebuffer, page1);
  EXPECT_EQ(qvn_gfx_restore_target(), page0);
  EXPECT_EQ(qvn_framebuffer, page0);
}

// command and i32 are what the host is expected to have recorded for the call.
struct SyscallCase {
  const char* name;
  void (*call)();
  uint8_t command;
  int32_t i32;
};

TEST(Binding, SystemRequestsReachTheHostWithTheirArguments) {
  const SyscallCase cases[] = {
      {"fullscreen", [] { qvn_sys_set_fullscreen(1); }, QUARN_SYSCALL_REQUEST_FULLSCREEN, 1},
      {"quit", [] { qvn_sys_request_quit(); }, QUARN_SYSCALL_REQUEST_QUIT, 0},
      {"vsync", [] { qvn_sys_set_vsync(-5); }, QUARN_SYSCALL_SET_VSYNC, -5},
      {"awake", [] { qvn_sys_keep_display_awake(1); }, QUARN_SYSCALL_KEEP_DISPLAY_AWAKE, 1},
      {"cycle", [] { qvn_sys_cycle_scale(); }, QUARN_SYSCALL_CYCLE_SCALE, 0},
  };
  for (const SyscallCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh harness per case starts the host's request list empty.
    ConsoleHarness h;
    c.call();
    ASSERT_EQ(h.host().syscalls.size(), 1u);
    EXPECT_EQ(h.host().syscalls[0].command, c.command);
    EXPECT_EQ(h.host().syscalls[0].i32, c.i32);
    // The mailbox byte is back to zero once the call returns.
    EXPECT_EQ(h.base()[QUARN_SYSCALL_MAILBOX_OFFSET], 0);
  }
}

TEST(Binding, ArgumentlessRequestsLeaveThePreviousArgumentInPlace) {
  ConsoleHarness h;
  qvn_sys_set_fullscreen(7);
  // Quit writes no argument, so the host still sees the 7 left by the fullscreen request.
  qvn_sys_request_quit();
  ASSERT_EQ(h.host().syscalls.size(), 2u);
  EXPECT_EQ(h.host().syscalls[1].i32, 7);
}

TEST(Binding, RequestWaitsUntilTheHostClearsTheByte) {
  ConsoleHarness h;
  // The host serves three times without clearing the byte, so the request spins until the fourth
  // serve.
  h.host().idle_calls = 3;
  bool armed_when_called = true;
  h.host().on_serve = [&](uint8_t* memory) {
    // Every serve must see both the command byte and its argument already in the mailbox.
    armed_when_called = armed_when_called && memory[QUARN_SYSCALL_MAILBOX_OFFSET] == QUARN_SYSCALL_SET_VSYNC &&
                        memory[QUARN_SYSCALL_MAILBOX_OFFSET + QUARN_SYSCALL_ARG_I32] == 1;
  };
  qvn_sys_set_vsync(1);
  EXPECT_TRUE(armed_when_called);
  EXPECT_EQ(h.host().serve_calls, 4);
  EXPECT_TRUE(qvn_sys_vsync_on());
  EXPECT_EQ(h.system().vsync, 1u);
}

TEST(Binding, StatusReadersTakeOnlyTheirExactValues) {
  ConsoleHarness h;
  QuarnSystemBlock& s = h.system();
  // Only workstation 1 and platform kind 4 count; 2 and 5 read as false.
  s.workstation = 2;
  s.platform_kind = 5;
  EXPECT_FALSE(qvn_sys_is_workstation());
  EXPECT_FALSE(qvn_sys_is_web());
  s.workstation = 1;
  s.platform_kind = 4;
  EXPECT_TRUE(qvn_sys_is_workstation());
  EXPECT_TRUE(qvn_sys_is_web());
  // Any nonzero fullscreen value reads as true.
  s.fullscreen = 9;
  EXPECT_TRUE(qvn_sys_is_fullscreen());
  // The counter is read as signed 32-bit, so 0xFFFFFFFF comes back as -1.
  s.import_counter = 0xFFFFFFFFu;
  EXPECT_EQ(qvn_sys_import_counter(), -1);
  // None of these readers posts a request to the host.
  EXPECT_TRUE(h.host().syscalls.empty());
}

TEST(Binding, SandboxPathRule) {
  ConsoleHarness h;
  struct Case {
    const char* path;
    bool accepted;
  } const cases[] = {
      {"sub/dir/save.dat", true}, {"", true},        {"notes..txt", false}, {"C:save", false},
      {"/etc/x", false},          {"\\x", false},    {"a:", false},         {"ab:c", true},
  };
  char out[2048];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(qvn::sandbox_join(c.path, out, sizeof out), c.accepted);
  }
  ASSERT_TRUE(qvn::sandbox_join("sub/save.dat", out, sizeof out));
  EXPECT_EQ(std::string(out), h.sandbox() + "/sub/save.dat");
  EXPECT_EQ(qvn::sandbox_join(nullptr, out, sizeof out), false);
  // Joined longer than 2,047 characters.
  std::string longest(2047 - h.sandbox().size() - 1, 'x');
  EXPECT_TRUE(qvn::sandbox_join(longest.c_str(), out, sizeof out));
  EXPECT_FALSE(qvn::sandbox_join((longest + "x").c_str(), out, sizeof out));
}

}  // namespace
