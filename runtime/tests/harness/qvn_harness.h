// Headless harness for the cartridge side: a zeroed console-memory block with the runtime bound to it,
// a sandbox in a temporary directory, and a scriptable stand-in for the host's `serve_host_mailboxes`.
// One harness at a time per process; it resets all of the runtime's process-wide state on both ends.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "quarn/console_memory.h"
#include "qvn.h"

namespace qvn_test {

// One system request as the host saw it.
struct SyscallRecord {
  uint8_t command;
  float f32;
  int32_t i32;
  std::string text;
};

// The test `serve_host_mailboxes`. It serves like the host: data-file requests from `data_files`,
// system requests recorded (and vsync applied, as the host does), every served byte cleared.
struct FakeHost {
  uint8_t* memory = nullptr;                                // null: inert, like the host before binding
  int serve_calls = 0;                                      // calls seen while bound
  int idle_calls = 0;                                       // the next n calls serve nothing
  std::function<void(uint8_t* memory)> on_serve;            // runs first on every call while bound
  std::vector<SyscallRecord> syscalls;                      // every system request, in order
  std::map<std::string, std::vector<uint8_t>> data_files;   // cartridge files by full name ("data/...")
  int cart_end_calls = 0;                                   // calls of the test `cart_end`
  std::function<void()> on_cart_end;                        // runs inside the test `cart_end`

  void serve();
};
FakeHost& fake_host();

// While it lives, no regular file of this process may grow past `bytes`: a write that would fails with
// EFBIG (SIGXFSZ is ignored meanwhile), as on a full disk. The earlier limit and signal come back after.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  uint64_t old_soft_;
  void (*old_handler_)(int);
};

// Puts every piece of the runtime's process-wide state back to its start value. A run with
// QVN_TEST_NO_UNNAMED_FILES set (not "0") stands in for a file system without unnamed files throughout.
void reset_runtime();
bool unnamed_files_missing();

// One size of a test font: its nominal size, its cell, and which pixels of which glyph (0..95, for the
// characters 32..127) are ink; without `ink` every glyph is blank.
struct FontSize {
  uint8_t nominal;
  uint8_t width;
  uint8_t height;
  std::function<bool(uint32_t glyph, uint32_t x, uint32_t y)> ink;
};
// Writes font slot `slot` of the console memory at `base` as the font ROM lays it out: magic, count, the
// size table in the order given (the ROM's is largest first), glyphs. The runtime sees it at its next
// font scan (attach does one).
void write_font_slot(uint8_t* base, uint32_t slot, const std::vector<FontSize>& sizes);

// Where the harness makes its sandbox: in $TMPDIR (or /tmp), or on a memory file system (/dev/shm when it
// is one, else $TMPDIR) for runs that write files thousands of times a second, as fuzzing does.
enum class SandboxPlace { kTemporaryDir, kMemory };

class ConsoleHarness {
 public:
  // Maps the block, resets the runtime and the fake host, and (unless told not to) binds the runtime
  // with the sandbox path and the block as the host does at start-up.
  explicit ConsoleHarness(bool attach = true, SandboxPlace place = SandboxPlace::kTemporaryDir);
  ~ConsoleHarness();
  ConsoleHarness(const ConsoleHarness&) = delete;
  ConsoleHarness& operator=(const ConsoleHarness&) = delete;

  void attach();
  uint8_t* base() const { return base_; }
  QuarnSystemBlock& system() const { return *quarn_system_block(base_); }
  FakeHost& host() const { return fake_host(); }
  const std::string& sandbox() const { return sandbox_; }

  uint8_t* sheet() const { return base_ + QUARN_VRAM_SHEET_OFFSET; }
  uint8_t* mask() const { return base_ + QUARN_VRAM_MASK_OFFSET; }
  uint8_t* palette() const { return base_ + QUARN_HARDWARE_PALETTE_OFFSET; }
  uint8_t* wram() const { return base_ + QUARN_WRAM_OFFSET; }
  // Page p at the current screen size.
  uint8_t* page(uint32_t p) const;
  // Pixel (x, y) of the current draw target.
  uint8_t pixel(int32_t x, int32_t y) const;

  // Sets sheet pixel (x, y) and its mask bit.
  void put_sheet(int32_t x, int32_t y, uint8_t index, bool opaque) const;

 private:
  uint8_t* base_ = nullptr;
  std::string sandbox_;
};

}  // namespace qvn_test
