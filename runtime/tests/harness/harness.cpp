/*
 * Builds the test world around the runtime. ConsoleHarness maps a zeroed console-memory block and
 * makes a sandbox folder. It resets the runtime and the fake host both when it is made and when it
 * is destroyed. attach binds the fake host first, then the paths, then the block. Helpers write a
 * font slot in the ROM layout, find pages and pixels, and set sheet pixels together with their
 * mask bits. FileSizeLimit lowers the soft file-size limit only for its own lifetime.
 */
#include "qvn_harness.h"

#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/vfs.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "runtime_state.h"

namespace qvn_test {

bool unnamed_files_missing() {
  const char* missing = getenv("QVN_TEST_NO_UNNAMED_FILES");
  // Any non-empty value other than "0" counts as set.
  return missing != nullptr && *missing != '\0' && strcmp(missing, "0") != 0;
}

void reset_runtime() {
  qvn::reset_process_state();
  if (unnamed_files_missing()) qvn::set_unnamed_files_missing(true);
}

FileSizeLimit::FileSizeLimit(uint64_t bytes) {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  old_soft_ = limit.rlim_cur;
  // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the process.
  old_handler_ = signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit changes and the hard limit read back is kept, so asking for more than the
  // hard limit makes setrlimit fail and leaves the old limit in force.
  limit.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = old_soft_;
  setrlimit(RLIMIT_FSIZE, &limit);
  signal(SIGXFSZ, old_handler_);
}

namespace {

std::string sandbox_parent(SandboxPlace place) {
  struct statfs fs{};
  // /dev/shm is used only when statfs confirms it is tmpfs. In every other case the sandbox goes
  // in a non-empty TMPDIR, or else /tmp.
  if (place == SandboxPlace::kMemory && statfs("/dev/shm", &fs) == 0 && fs.f_type == TMPFS_MAGIC) return "/dev/shm";
  const char* tmp = getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

}  // namespace

ConsoleHarness::ConsoleHarness(bool bind, SandboxPlace place) {
  // An anonymous mapping is zeroed and page aligned, like the host's block.
  void* block = mmap(nullptr, QUARN_MEMORY_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) {
    perror("console memory");
    abort();
  }
  base_ = static_cast<uint8_t*>(block);

  std::string pattern = sandbox_parent(place) + "/qvn_sandbox_XXXXXX";
  // mkdtemp fills in the XXXXXX in place, so afterwards pattern holds the path of the folder it
  // made.
  if (mkdtemp(pattern.data()) == nullptr) {
    perror("sandbox directory");
    abort();
  }
  sandbox_ = pattern;

  reset_runtime();
  fake_host() = FakeHost{};
  if (bind) attach();
}

ConsoleHarness::~ConsoleHarness() {
  reset_runtime();
  // Resetting the fake host clears its memory pointer before the block is unmapped, so a later
  // serve call sees null and does nothing.
  fake_host() = FakeHost{};
  munmap(base_, QUARN_MEMORY_SIZE);
  std::error_code ignored;
  std::filesystem::remove_all(sandbox_, ignored);
}

void ConsoleHarness::attach() {
  // The fake host is bound before qvn_host_attach runs, so any serve that happens during the
  // attach finds the block.
  fake_host().memory = base_;
  qvn_host_set_paths(sandbox_.c_str(), ".");
  qvn_host_attach(base_);
}

void write_font_slot(uint8_t* base, uint32_t slot, const std::vector<FontSize>& sizes) {
  uint8_t* s = base + QUARN_FONT_SLOTS_OFFSET + size_t{slot} * QUARN_FONT_SLOT_SIZE;
  memcpy(s, "KZVFNT04", 8);
  quarn_store_u32le(s + 8, uint32_t(sizes.size()));
  // Glyph data starts right after the 16-byte header and the 8-byte size entries. For example, two
  // sizes put the first glyphs at byte 32.
  uint32_t offset = 16 + 8 * uint32_t(sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    const FontSize& z = sizes[i];
    uint8_t* entry = s + 16 + 8 * i;
    quarn_store_u32le(entry, offset);
    entry[4] = z.nominal;
    entry[5] = z.width;
    entry[6] = z.height;
    entry[7] = 0;
    // Each glyph row takes whole bytes; width 10 gives 2 bytes per row. One size's 96 glyphs then
    // take 96 * row_bytes * height bytes, and the next size's glyphs follow.
    const uint32_t row_bytes = (z.width + 7u) / 8u;
    uint8_t* glyphs = s + offset;
    memset(glyphs, 0, 96 * row_bytes * z.height);
    for (uint32_t g = 0; g < 96 && z.ink; ++g) {
      for (uint32_t y = 0; y < z.height; ++y) {
        for (uint32_t x = 0; x < z.width; ++x) {
          // Pixels are packed with the most significant bit first: x = 9 sets bit 0x40 of the
          // row's second byte.
          if (z.ink(g, x, y)) glyphs[(g * z.height + y) * row_bytes + x / 8] |= uint8_t(0x80u >> (x % 8));
        }
      }
    }
    offset += 96 * row_bytes * z.height;
  }
}

uint8_t* ConsoleHarness::page(uint32_t p) const {
  // p wraps modulo 3, and pages sit back to back at width * height bytes each, so page 4 is page
  // 1, which starts width * height bytes in.
  return base_ + QUARN_FRAMEBUFFERS_OFFSET + size_t{p % 3} * size_t(qvn_screen_width) * size_t(qvn_screen_height);
}

uint8_t ConsoleHarness::pixel(int32_t x, int32_t y) const {
  return qvn_framebuffer[size_t(y) * size_t(qvn_screen_width) + size_t(x)];
}

void ConsoleHarness::put_sheet(int32_t x, int32_t y, uint8_t index, bool opaque) const {
  sheet()[size_t(y) * QUARN_VRAM_SHEET_WIDTH + size_t(x)] = index;
  // The mask has one bit per sheet pixel, packed the same way as glyphs: x = 10 is bit 0x20 of the
  // row's second mask byte.
  uint8_t& bits = mask()[size_t(y) * (QUARN_VRAM_SHEET_WIDTH / 8) + size_t(x) / 8];
  const uint8_t bit = uint8_t(0x80u >> (x % 8));
  bits = opaque ? uint8_t(bits | bit) : uint8_t(bits & ~bit);
}

}  // namespace qvn_test
