/*
 * Tests pack_cart_bundle against the player's unpacker and against the LZ4 and libarchive
 * libraries directly. The tests cover a round trip through unpack_cart_bundle into console memory,
 * the frame and tar shape of a bundle, which files get packed twins, and the error for a missing
 * folder. Each test works in a per-process temporary folder. SetUp creates data/gfx/anim and
 * data/mod in it and TearDown removes it, so those directories appear in every entry list.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>
#include <lz4frame.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "assets/cart_bundle.h"
#include "quarn/cart_packer.h"
#include "quarn/console_memory_block.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// The names of a bundle's archive entries, in order.
std::vector<std::string> entry_names(const std::vector<uint8_t>& bundle) {
  // Decompresses into a fixed 16 MiB buffer in one call; dst comes back as the number of bytes
  // produced, which bounds the tar that libarchive reads.
  std::vector<uint8_t> tar(16 << 20);
  size_t dst = tar.size(), src = bundle.size() - 6;
  LZ4F_dctx* dctx = nullptr;
  LZ4F_createDecompressionContext(&dctx, LZ4F_VERSION);
  LZ4F_decompress(dctx, tar.data(), &dst, bundle.data() + 6, &src, nullptr);
  LZ4F_freeDecompressionContext(dctx);
  struct archive* a = archive_read_new();
  archive_read_support_format_tar(a);
  std::vector<std::string> names;
  if (archive_read_open_memory(a, tar.data(), dst) == ARCHIVE_OK) {
    struct archive_entry* e;
    while (archive_read_next_header(a, &e) == ARCHIVE_OK) names.push_back(archive_entry_pathname(e));
    // A marker name is appended when the archive is not GNU tar, so a format change shows up in
    // the compared list.
    if (archive_format(a) != ARCHIVE_FORMAT_TAR_GNUTAR) names.push_back("(not GNU tar)");
  }
  archive_read_free(a);
  return names;
}

class Packer : public ::testing::Test {
 protected:
  fs::path dir = fs::temp_directory_path() / ("quarn_packer_" + std::to_string(getpid()));
  void SetUp() override {
    fs::create_directories(dir / "data/gfx/anim");
    fs::create_directories(dir / "data/mod");
  }
  void TearDown() override { fs::remove_all(dir); }
  void write(const std::string& path, const std::string& content) {
    std::ofstream(dir / path, std::ios::binary) << content;
  }
};

TEST_F(Packer, RoundTripsThroughTheUnpacker) {
  write("data/project.ron", "()");
  // A 12-byte header followed by 12 zero bytes; the length argument keeps the embedded zero bytes
  // in the string.
  write("data/gfx/anim/anims.ani", std::string("QUARNANI\x02\0\0\0", 12) + std::string(12, '\0'));
  // The font ROM does not come back as a file. Its bytes land in console memory at
  // QUARN_FONT_SLOTS_OFFSET, which is why 4 files are expected and why byte 3000 there is 0.
  write("data/font.rom", std::string(3000, 'F'));
  write("data/empty.bin", "");
  // A 1 MiB song with a 120-character name exercises a tar path past 100 characters and an LZ4
  // frame of many 64 KiB blocks.
  std::string big(1 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 20);
  write("data/mod/" + std::string(120, 's') + ".mod", big);

  const PackResult packed = pack_cart_bundle(dir);
  ASSERT_TRUE(packed.bundle) << packed.error;
  ConsoleMemoryBlock memory = allocate_console_memory();
  const UnpackResult unpacked = unpack_cart_bundle(*packed.bundle, memory.get());
  ASSERT_TRUE(unpacked.files) << unpacked.error;
  const CartFiles& files = *unpacked.files;
  ASSERT_EQ(files.size(), 4u);
  // project.ron is at least 2 bytes and under data/, yet it still comes back with its plain bytes.
  EXPECT_EQ(files.at("data/project.ron"), std::vector<uint8_t>({'(', ')'}));
  EXPECT_EQ(files.at("data/gfx/anim/anims.ani").size(), 24u);
  EXPECT_EQ(files.at("data/empty.bin").size(), 0u);
  const auto& song = files.at("data/mod/" + std::string(120, 's') + ".mod");
  EXPECT_EQ(song, std::vector<uint8_t>(big.begin(), big.end()));
  EXPECT_EQ(memory[QUARN_FONT_SLOTS_OFFSET + 2999], 'F');
  EXPECT_EQ(memory[QUARN_FONT_SLOTS_OFFSET + 3000], 0);

  // The same folder packs to the same bytes.
  EXPECT_EQ(*pack_cart_bundle(dir).bundle, *packed.bundle);
}

TEST_F(Packer, BundleShape) {
  write("data/a.txt", "a");
  const PackResult packed = pack_cart_bundle(dir);
  ASSERT_TRUE(packed.bundle);
  const std::vector<uint8_t>& b = *packed.bundle;
  // The bundle must be longer than the 6-byte magic, which includes the literal's terminating
  // zero.
  ASSERT_GT(b.size(), 6u);
  EXPECT_EQ(std::memcmp(b.data(), "QUARN", 6), 0);
  // Frame descriptor: independent blocks, no block or content checksum, 64 KiB blocks.
  LZ4F_dctx* dctx = nullptr;
  LZ4F_createDecompressionContext(&dctx, LZ4F_VERSION);
  LZ4F_frameInfo_t info{};
  // consumed starts as the number of bytes available and comes back as the size of the header
  // read.
  size_t consumed = b.size() - 6;
  ASSERT_FALSE(LZ4F_isError(LZ4F_getFrameInfo(dctx, &info, b.data() + 6, &consumed)));
  LZ4F_freeDecompressionContext(dctx);
  EXPECT_EQ(info.blockMode, LZ4F_blockIndependent);
  EXPECT_EQ(info.blockSizeID, LZ4F_max64KB);
  EXPECT_EQ(info.contentChecksumFlag, LZ4F_noContentChecksum);
  EXPECT_EQ(info.blockChecksumFlag, LZ4F_noBlockChecksum);

  // Entry names in order: directories included, no leading "./", GNU format; first the folder of packed
  // twins, which says the bundle brings its packing decisions (a one-byte file has none).
  EXPECT_EQ(entry_names(b), (std::vector<std::string>{"lz4/", "data/", "data/a.txt", "data/gfx/", "data/gfx/anim/",
                                                      "data/mod/"}));
}

// The files worth keeping packed (a graphics bank's mostly empty sheet; not noise, not the font ROM, which
// goes to the console) come with their packed twin right before them, which the unpacker keeps as it is.
TEST_F(Packer, FilesWorthKeepingPackedComeWithTheirTwins) {
  // The sheet is zero except at every 97th byte, so it compresses well enough to get a twin. The
  // noise from a multiply-add sequence does not, and the font ROM is excluded by name.
  std::string sheet(1179648, '\0');
  for (size_t i = 0; i < sheet.size(); i += 97) sheet[i] = static_cast<char>(i >> 5);
  std::string noise(100000, '\0');
  uint32_t seed = 1;
  for (char& c : noise) c = static_cast<char>((seed = seed * 1664525u + 1013904223u) >> 24);
  write("data/gfx/0.gfx", sheet);
  write("data/noise.bin", noise);
  write("data/font.rom", sheet);
  const PackResult packed = pack_cart_bundle(dir);
  ASSERT_TRUE(packed.bundle) << packed.error;
  // lz4/data/gfx/0.gfx sits out of sorted order, just before its source, because twins are written
  // alongside the file they copy.
  EXPECT_EQ(entry_names(*packed.bundle),
            (std::vector<std::string>{"lz4/", "data/", "data/font.rom", "data/gfx/", "lz4/data/gfx/0.gfx",
                                      "data/gfx/0.gfx", "data/gfx/anim/", "data/mod/", "data/noise.bin"}));
  ConsoleMemoryBlock memory = allocate_console_memory();
  const UnpackResult unpacked = unpack_cart_bundle(*packed.bundle, memory.get());
  ASSERT_TRUE(unpacked.files) << unpacked.error;
  // Two files remain, since the font ROM goes to console memory rather than into the file list.
  ASSERT_EQ(unpacked.files->size(), 2u);
  const CartFile& bank = unpacked.files->at("data/gfx/0.gfx");
  // The bank is kept packed, yet bytes() still yields the original sheet.
  EXPECT_TRUE(bank.packed());
  EXPECT_EQ(bank.bytes(), std::vector<uint8_t>(sheet.begin(), sheet.end()));
  EXPECT_FALSE(unpacked.files->at("data/noise.bin").packed());
}

TEST_F(Packer, MissingFolderIsAnError) {
  // The folder exists but has no child named nope, so the directory check fails before any
  // listing.
  const PackResult packed = pack_cart_bundle(dir / "nope");
  EXPECT_FALSE(packed.bundle);
  EXPECT_EQ(packed.error, (dir / "nope").string() + " is not a folder");
}

}  // namespace
}  // namespace quarn
