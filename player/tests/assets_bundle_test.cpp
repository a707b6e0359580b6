#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lz4.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "assets/cart_assets.h"
#include "assets/cart_bundle.h"
#include "assets_bundle_fixture.h"
#include "host/mailbox_service.h"
#include "quarn/console_memory_block.h"

// The largest single allocation of this program's own code (operator new) while watching is on.
std::atomic<bool> watching_allocations{false};
std::atomic<size_t> largest_allocation{0};

void* operator new(size_t n) {
  if (watching_allocations.load(std::memory_order_relaxed)) {
    size_t seen = largest_allocation.load(std::memory_order_relaxed);
    while (n > seen && !largest_allocation.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
    }
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// The pair is malloc and free underneath: what the compiler sees inlined is no mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace quarn {
namespace {

using test::bundle_of;
using test::bytes_of;
using test::TarEntry;

class CartBundle : public ::testing::Test {
 protected:
  ConsoleMemoryBlock memory = allocate_console_memory();
  uint8_t* fonts() { return memory.get() + QUARN_FONT_SLOTS_OFFSET; }

  CartFiles unpack_ok(const std::vector<uint8_t>& bundle) {
    UnpackResult r = unpack_cart_bundle(bundle, memory.get());
    EXPECT_TRUE(r.files) << r.error;
    return r.files ? *r.files : CartFiles{};
  }
  std::string unpack_error(const std::vector<uint8_t>& bundle) {
    UnpackResult r = unpack_cart_bundle(bundle, memory.get());
    EXPECT_FALSE(r.files);
    return r.error;
  }
};

TEST_F(CartBundle, EntryPathsAreNormalisedAndOnlyDataIsKept) {
  const std::string long_name = "data/" + std::string(150, 'n') + ".bin";
  const CartFiles files = unpack_ok(bundle_of({
      {"data/", {}, '5'},
      {"data/gfx", {}, '5'},
      {"./data/a.bin", bytes_of("a")},
      {".\\data\\b.bin", bytes_of("b")},
      {"data\\gfx\\0.gfx", bytes_of("g")},
      {"readme.txt", bytes_of("r")},
      {"assets/x.bin", bytes_of("x")},
      {"././data/c.bin", bytes_of("c")},
      {"data", bytes_of("short")},
      {"data/empty", {}},
      {"data/dup", bytes_of("first")},
      {"data/dup", bytes_of("second")},
      {"data/link", {}, '1'},
      test::gnu_long_name(long_name),
      {long_name.substr(0, 100), bytes_of("long")},
      test::pax_path("data/pax/\xC3\xA9t\xC3\xA9.txt"),
      {"ignored-short-name", bytes_of("pax")},
      {"data/bad\xFF.bin", bytes_of("bad")},
      {"data/cut\xE0\x80.bin", bytes_of("cut")},
  }));
  const CartFiles want = {
      {"data/a.bin", bytes_of("a")},       {"data/b.bin", bytes_of("b")},
      {"data/gfx/0.gfx", bytes_of("g")},   {"data/empty", {}},
      {"data/dup", bytes_of("second")},    {"data/link", {}},
      {long_name, bytes_of("long")},       {"data/pax/\xC3\xA9t\xC3\xA9.txt", bytes_of("pax")},
      {"data/bad\xEF\xBF\xBD.bin", bytes_of("bad")},
      {"data/cut\xEF\xBF\xBD\xEF\xBF\xBD.bin", bytes_of("cut")},  // one replacement per broken part
  };
  EXPECT_EQ(files, want);
}

// The tar reader is loaded on first use; a library that is missing or lacks a function is named in the error.
TEST(CartBundleArchiveLibrary, LoadsTheTarReaderAndNamesWhatIsMissing) {
  EXPECT_EQ(archive_library_error(kArchiveLibrary), std::nullopt);
  const std::optional<std::string> missing = archive_library_error("libquarn-no-such-archive.so.0");
  ASSERT_TRUE(missing.has_value());
  EXPECT_NE(missing->find("libquarn-no-such-archive.so.0"), std::string::npos) << *missing;
  // A library that loads but is not the tar reader.
  const std::optional<std::string> wrong = archive_library_error("liblz4.so.1");
  ASSERT_TRUE(wrong.has_value());
  EXPECT_EQ(*wrong, "liblz4.so.1 has no archive_read_new");
}

// The tar reader and the libraries it brings are mapped only while a bundle is unpacked.
TEST_F(CartBundle, TheTarReaderIsUnloadedAfterUnpacking) {
  ASSERT_EQ(unpack_ok(bundle_of({{"data/a", bytes_of("a")}})).size(), 1u);
  EXPECT_EQ(::dlopen(kArchiveLibrary, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST_F(CartBundle, FontRomIsStreamedIntoTheFontSlots) {
  std::vector<uint8_t> small(1000);
  for (size_t i = 0; i < small.size(); ++i) small[i] = static_cast<uint8_t>(i * 7 + 1);
  CartFiles files = unpack_ok(bundle_of({{"data/font.rom", small}, {"data/after", bytes_of("x")}}));
  EXPECT_EQ(files.size(), 1u);
  EXPECT_EQ(files.count("data/font.rom"), 0u);
  EXPECT_EQ(std::memcmp(fonts(), small.data(), small.size()), 0);
  EXPECT_TRUE(std::all_of(fonts() + 1000, fonts() + QUARN_FONT_SLOTS_SIZE, [](uint8_t b) { return b == 0; }));

  // 5 MiB: the first 4 MiB fill the slots, the rest is skipped without error.
  memory = allocate_console_memory();
  std::vector<uint8_t> big(5 << 20);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i >> 12);
  files = unpack_ok(bundle_of({{"data/font.rom", big}, {"data/after", bytes_of("y")}}));
  EXPECT_EQ(std::memcmp(fonts(), big.data(), QUARN_FONT_SLOTS_SIZE), 0);
  EXPECT_EQ(files.at("data/after"), bytes_of("y"));
  EXPECT_EQ(memory[QUARN_FONT_SLOTS_OFFSET + QUARN_FONT_SLOTS_SIZE], 0);  // nothing past the slots
  EXPECT_EQ(memory[QUARN_FONT_SLOTS_OFFSET - 1], 0);

  // Runs of zeros and of bytes that start and end inside pages and inside the reader's blocks: every byte
  // lands, and a second entry of the name replaces the first one whole, zeros included.
  memory = allocate_console_memory();
  std::vector<uint8_t> runs(300001);
  for (size_t i = 0; i < runs.size(); ++i) runs[i] = (i / 1500) % 2 != 0 ? static_cast<uint8_t>(i % 251 + 1) : 0;
  unpack_ok(bundle_of({{"data/font.rom", big}, {"data/font.rom", runs}}));
  EXPECT_EQ(std::memcmp(fonts(), runs.data(), runs.size()), 0);
  EXPECT_TRUE(std::all_of(fonts() + runs.size(), fonts() + QUARN_FONT_SLOTS_SIZE, [](uint8_t b) { return b == 0; }));
}

TEST_F(CartBundle, AnyValidFrameShapeIsRead) {
  const std::vector<uint8_t> data = test::noise(300000);
  const test::FrameOptions shapes[] = {
      {true, true, LZ4F_max64KB, LZ4F_blockIndependent},
      {false, true, LZ4F_max4MB, LZ4F_blockLinked},
      {true, false, LZ4F_max256KB, LZ4F_blockLinked},
  };
  for (const auto& shape : shapes) {
    const CartFiles files = unpack_ok(bundle_of({{"data/x", data}}, shape));
    EXPECT_EQ(files.at("data/x"), data);
  }
}

// A file that packs into four fifths of its size or less (a graphics bank's mostly empty sheet) is kept packed
// and reads back whole through every way a file is read; one that does not (noise) is kept as it is.
TEST_F(CartBundle, FilesThatPackWellAreKeptPackedAndReadBackWhole) {
  std::vector<uint8_t> sheet(kGraphicsBankBytes);
  for (size_t i = 0; i < sheet.size(); ++i) sheet[i] = (i / 4096) % 5 == 0 ? static_cast<uint8_t>(i * 131 >> 3) : 0;
  const std::vector<uint8_t> noise = test::noise(200000);
  const CartFiles files =
      unpack_ok(bundle_of({{"data/gfx/0.gfx", sheet}, {"data/noise.bin", noise}, {"data/one", bytes_of("1")}}));
  const CartFile& bank = files.at("data/gfx/0.gfx");
  EXPECT_TRUE(bank.packed());
  EXPECT_FALSE(files.at("data/noise.bin").packed());
  EXPECT_FALSE(files.at("data/one").packed());
  EXPECT_EQ(bank.size(), sheet.size());
  EXPECT_EQ(bank.bytes(), sheet);
  EXPECT_EQ(*cart_file_bytes(files, "data/gfx/0.gfx"), sheet);
  EXPECT_EQ(files.at("data/noise.bin").bytes(), noise);
  EXPECT_EQ(cart_file_bytes(files, "data/none"), nullptr);

  // Into the console's work RAM for the cartridge, and onto its graphics pages at load.
  ASSERT_EQ(copy_cart_file_to_wram(memory.get(), files, "data/gfx/0.gfx", 64), sheet.size());
  EXPECT_EQ(std::memcmp(memory.get() + QUARN_WRAM_OFFSET + 64, sheet.data(), sheet.size()), 0);
  std::ostringstream out;
  load_cart_assets(files, load_project_config(files, out), memory.get(), out);
  EXPECT_EQ(std::memcmp(memory.get() + QUARN_VRAM_SHEET_OFFSET, sheet.data(), QUARN_VRAM_SHEET_SIZE / kGraphicsBankCount), 0);
}

// A graphics bank that packs well, and its packed twin (one LZ4 block), as the packer writes it.
struct SheetAndTwin {
  std::vector<uint8_t> sheet, twin;
};
SheetAndTwin sheet_and_twin() {
  std::vector<uint8_t> sheet(kGraphicsBankBytes, 0);
  for (size_t i = 0; i < sheet.size(); i += 97) sheet[i] = static_cast<uint8_t>(i >> 5);
  std::vector<uint8_t> twin(LZ4_compressBound(static_cast<int>(sheet.size())));
  twin.resize(static_cast<size_t>(LZ4_compress_default(reinterpret_cast<const char*>(sheet.data()),
                                                       reinterpret_cast<char*>(twin.data()),
                                                       static_cast<int>(sheet.size()), static_cast<int>(twin.size()))));
  return {sheet, twin};
}

// A bundle that says which files stay packed (its first entry the folder of packed twins) is taken at its
// word: a file with a twin that holds its bytes keeps the twin, one without stays as it is however well it would pack, and a twin
// that does not unpack to its file's size is set aside for the file itself. A bundle without that folder
// first (an older packer's) is packed at load as before.
TEST_F(CartBundle, PackedTwinsDecideWhichFilesStayPacked) {
  const auto [sheet, twin] = sheet_and_twin();
  const std::vector<uint8_t> short_twin(twin.begin(), twin.end() - 40);
  const test::TarEntry folder{"lz4/", {}, '5'};
  const CartFiles files = unpack_ok(bundle_of({folder,
                                               {"lz4/data/gfx/0.gfx", twin},
                                               {"data/gfx/0.gfx", sheet},
                                               {"data/gfx/1.gfx", sheet},
                                               {"lz4/data/gfx/2.gfx", short_twin},
                                               {"data/gfx/2.gfx", sheet},
                                               {"lz4/data/never.bin", twin}}));
  ASSERT_EQ(files.size(), 3u);
  for (const char* path : {"data/gfx/0.gfx", "data/gfx/1.gfx", "data/gfx/2.gfx"}) {
    EXPECT_EQ(files.at(path).bytes(), sheet) << path;
  }
  EXPECT_TRUE(files.at("data/gfx/0.gfx").packed());
  EXPECT_FALSE(files.at("data/gfx/1.gfx").packed());
  EXPECT_FALSE(files.at("data/gfx/2.gfx").packed());

  // Not first, the folder says nothing: every file is judged at load and the twins are skipped.
  const CartFiles older = unpack_ok(bundle_of({{"data/gfx/1.gfx", sheet}, folder, {"lz4/data/gfx/0.gfx", twin}}));
  ASSERT_EQ(older.size(), 1u);
  EXPECT_TRUE(older.at("data/gfx/1.gfx").packed());
}

// A twin of the file's size but other content (a bundle whose graphics were edited and repacked with its old
// twins first) stands for nothing: the file's own bytes are kept, and they are what the console shows, wherever
// in the file the edit lies. An honest twin beside it is still taken.
TEST_F(CartBundle, ATwinOfTheRightSizeButOtherBytesGivesWayToTheFile) {
  const auto [sheet, twin] = sheet_and_twin();
  for (const size_t edited_at : {size_t{0}, size_t{20000}, sheet.size() / 2 + 1, sheet.size() - 1}) {
    std::vector<uint8_t> edited = sheet;
    edited[edited_at] ^= 0x5A;
    const CartFiles files = unpack_ok(bundle_of({{"lz4/", {}, '5'},
                                                 {"lz4/data/gfx/0.gfx", twin},
                                                 {"data/gfx/0.gfx", edited},
                                                 {"lz4/data/gfx/1.gfx", twin},
                                                 {"data/gfx/1.gfx", sheet}}));
    EXPECT_EQ(files.at("data/gfx/0.gfx").bytes(), edited) << edited_at;
    EXPECT_FALSE(files.at("data/gfx/0.gfx").packed()) << edited_at;
    EXPECT_TRUE(files.at("data/gfx/1.gfx").packed()) << edited_at;
    EXPECT_EQ(files.at("data/gfx/1.gfx").bytes(), sheet) << edited_at;

    std::ostringstream out;
    load_cart_assets(files, load_project_config(files, out), memory.get(), out);
    EXPECT_EQ(std::memcmp(memory.get() + QUARN_VRAM_SHEET_OFFSET, edited.data(), QUARN_VRAM_SHEET_SIZE / kGraphicsBankCount),
              0)
        << edited_at;
  }
}

TEST_F(CartBundle, BadBundlesFailWithTheirTexts) {
  const std::vector<uint8_t> data = test::noise(200000);
  const std::vector<TarEntry> entries = {{"data/first", bytes_of("1")}, {"data/second", data}};
  const std::vector<uint8_t> good = bundle_of(entries, {true, true});

  EXPECT_EQ(unpack_error({'Q', 'U', 'A', 'R', 'N'}), "Invalid .qvn magic header format detected");
  EXPECT_EQ(unpack_error({'Q', 'U', 'A', 'R', 'N', 1, 0, 0}), "Invalid .qvn magic header format detected");

  // Cut inside the second entry's data: the entry is named, and the first one is not kept.
  std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<ptrdiff_t>(good.size() / 2));
  EXPECT_EQ(unpack_error(cut).rfind("Failed to read Cartridge entry 'data/second': ", 0), 0u) << unpack_error(cut);

  // A damaged block inside the second entry fails its block checksum.
  std::vector<uint8_t> damaged = good;
  damaged[good.size() / 2] ^= 0x40;
  EXPECT_EQ(unpack_error(damaged).rfind("Failed to read Cartridge entry 'data/second': ", 0), 0u)
      << unpack_error(damaged);

  // The content checksum at the frame's end is checked, even though the archive ends before it.
  std::vector<uint8_t> bad_sum = good;
  bad_sum.back() ^= 1;
  const std::string sum_error = unpack_error(bad_sum);
  EXPECT_EQ(sum_error.rfind("Failed to read Cartridge entry", 0), 0u) << sum_error;
  EXPECT_NE(sum_error.find("contentChecksum"), std::string::npos) << sum_error;

  // Not an LZ4 frame at all, and a frame that holds no tar archive.
  EXPECT_EQ(unpack_error(bytes_of(std::string("QUARN\0garbage-garbage-garbage", 29))).rfind(
                "Failed to read Cartridge entry: ", 0),
            0u);
  EXPECT_EQ(unpack_error(test::bundle_of(std::vector<uint8_t>(2048, 'z'))).rfind("Failed to read Cartridge entry", 0),
            0u);

  // A tar header whose checksum does not match.
  std::vector<uint8_t> tar = test::tar_of(entries);
  tar[0] = 'D';
  EXPECT_EQ(unpack_error(test::bundle_of(tar)).rfind("Failed to read Cartridge entry: ", 0), 0u);
}

TEST_F(CartBundle, CraftedSizesFailWithoutAllocatingWhatTheyDeclare) {
  // Two terabytes declared, a few bytes present: refused on the declaration.
  const std::vector<uint8_t> terabytes = bundle_of({{"data/huge", bytes_of("tiny"), '0', 2ull << 40}});
  EXPECT_EQ(unpack_error(terabytes),
            "Failed to read Cartridge entry 'data/huge': it declares 2199023255552 bytes, more than the 268435456 "
            "an entry may hold");

  // Below the entry limit but far above what arrives: memory grows with the data, not the declaration.
  const std::vector<uint8_t> claimed = bundle_of({{"data/claimed", bytes_of("tiny"), '0', 200ull << 20}});
  largest_allocation = 0;
  watching_allocations = true;
  const std::string error = unpack_error(claimed);
  watching_allocations = false;
  EXPECT_EQ(error.rfind("Failed to read Cartridge entry 'data/claimed': ", 0), 0u) << error;
  // The frame reader's block buffer and the entry's first reservation are a few MiB at most.
  EXPECT_LT(largest_allocation.load(), size_t{16} << 20) << "bytes in one allocation";
}

TEST_F(CartBundle, EachLimitHolds) {
  const std::vector<uint8_t> bundle = bundle_of({{"data/a", test::noise(3000)}, {"data/b", test::noise(3000)}});
  EXPECT_TRUE(unpack_cart_bundle(bundle, memory.get(), {3000, 6000, 1 << 20}).files);
  // A replaced entry no longer counts towards the total.
  const std::vector<uint8_t> replaced =
      bundle_of({{"data/a", test::noise(3000)}, {"data/a", test::noise(100)}, {"data/b", test::noise(3000)}});
  EXPECT_TRUE(unpack_cart_bundle(replaced, memory.get(), {3000, 3100, 1 << 20}).files);

  UnpackResult r = unpack_cart_bundle(bundle, memory.get(), {2999, 6000, 1 << 20});
  EXPECT_EQ(r.error, "Failed to read Cartridge entry 'data/a': it declares 3000 bytes, more than the 2999 an entry "
                     "may hold");
  r = unpack_cart_bundle(bundle, memory.get(), {3000, 5999, 1 << 20});
  EXPECT_EQ(r.error, "Failed to read Cartridge entry 'data/b': the cartridge's files exceed 5999 bytes");
  r = unpack_cart_bundle(bundle, memory.get(), {3000, 6000, 4000});
  EXPECT_FALSE(r.files);
  EXPECT_NE(r.error.find("the cartridge unpacks to more than 4000 bytes"), std::string::npos) << r.error;
}

TEST(CartFile, ReadingPlayFiles) {
  const auto dir = std::filesystem::temp_directory_path() / ("quarn_cart_file_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string good = (dir / "good.qvn").string();
  std::ofstream(good, std::ios::binary) << "QUARN";
  EXPECT_EQ(*read_cart_file(good).bytes, bytes_of("QUARN"));

  const FileReadResult missing = read_cart_file((dir / "missing.qvn").string());
  EXPECT_FALSE(missing.bytes);
  EXPECT_EQ(missing.error, "No such file or directory (os error 2)");
  EXPECT_EQ(read_cart_file(dir.string()).error, "Is a directory (os error 21)");

  // A sparse file past the limit fails on its size without being read.
  const std::string huge = (dir / "huge.qvn").string();
  std::filesystem::resize_file((std::ofstream(huge), huge), kMaxCartFileBytes + 1);
  EXPECT_EQ(read_cart_file(huge).error, "the file is larger than the 536870912 bytes a cartridge may have");
  // Anything but a regular file is refused before a byte is read: a named pipe nobody writes to (which would
  // wait for a writer for good), an endless device, a terminal.
  const std::string pipe = (dir / "pipe.qvn").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const std::string& special : {pipe, std::string("/dev/zero"), std::string("/dev/null")}) {
    const FileReadResult refused = read_cart_file(special);
    EXPECT_FALSE(refused.bytes) << special;
    EXPECT_EQ(refused.error, "not a regular file") << special;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quarn
