/*
 * Checks how a cartridge's files become console memory: graphics banks, palettes, animation and
 * sound-effect banks written into their regions by load_cart_assets, and the whole path of
 * load_cartridge from the built-in bundle or a --play file. Each fixture allocates fresh console
 * memory and gathers printed text in a stream, so a test checks both the bytes of a region and the
 * exact warnings. A broken play file leaves an empty cartridge with default publishing and the
 * Aurora palette, while a broken built-in bundle is fatal. A page-residency check shows that zero
 * runs in the font ROM and banks are neither written nor read.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "assets/cart_assets.h"
#include "assets/cartridge_load.h"
#include "assets/palette.h"
#include "assets_bundle_fixture.h"
#include "early_start.h"
#include "quarn/console_memory_block.h"

namespace quarn {
namespace {

using test::bytes_of;

// Bytes step by 13 from the seed, so banks with seeds 1 and 7 differ by 6 at every position and a
// bank copied to the wrong slot shows up in memcmp. The size parameter lets a test pass a bank one
// byte short or long.
std::vector<uint8_t> graphics_bank(uint8_t seed, size_t size = kGraphicsBankBytes) {
  std::vector<uint8_t> bank(size);
  for (size_t i = 0; i < size; ++i) bank[i] = static_cast<uint8_t>(seed + i * 13);
  return bank;
}

// 1024 bytes by default, that is 256 RGBA entries; every fourth byte is the given alpha and the
// others hold their own index modulo 256, so a palette loaded from it is easy to tell apart from
// Aurora.
std::vector<uint8_t> palette_file(uint8_t alpha, size_t size = 1024) {
  std::vector<uint8_t> p(size);
  for (size_t i = 0; i < size; ++i) p[i] = (i % 4 == 3) ? alpha : static_cast<uint8_t>(i);
  return p;
}

class CartAssets : public ::testing::Test {
 protected:
  ConsoleMemoryBlock memory = allocate_console_memory();
  std::ostringstream out;

  const uint8_t* at(size_t offset) const { return memory.get() + offset; }
  // True only when every byte of the region equals value; an empty region counts as true.
  bool region_is(size_t offset, size_t size, uint8_t value) const {
    return std::all_of(at(offset), at(offset) + size, [&](uint8_t b) { return b == value; });
  }
  // Compares the hardware palette region with a whole palette image, byte for byte.
  bool palette_is(const PaletteImage& image) const {
    return std::memcmp(at(QUARN_HARDWARE_PALETTE_OFFSET), image.data(), image.size()) == 0;
  }
  // The project configuration is parsed from the same files first, as the player does, and both
  // steps write their warnings to out.
  void load(const CartFiles& files) { load_cart_assets(files, load_project_config(files, out), memory.get(), out); }
};

// With no files at all, every table stays zero, yet the loader still writes the Aurora palette and
// a default publish block.
TEST_F(CartAssets, EmptyCartridgeGivesZeroBanksDefaultPublishingAndAurora) {
  load({});
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(region_is(QUARN_VRAM_SHEET_OFFSET, QUARN_VRAM_SHEET_SIZE, 0));
  EXPECT_TRUE(region_is(QUARN_VRAM_MASK_OFFSET, QUARN_VRAM_MASK_SIZE, 0));
  EXPECT_TRUE(region_is(QUARN_ANIM_DEFINITIONS_OFFSET, QUARN_ANIM_DEFINITIONS_SIZE, 0));
  EXPECT_TRUE(region_is(QUARN_SFX_DEFINITIONS_OFFSET, QUARN_SFX_DEFINITIONS_SIZE, 0));
  EXPECT_TRUE(palette_is(aurora_palette()));
  EXPECT_EQ(std::memcmp(at(QUARN_PUBLISH_BLOCK_OFFSET), "QPUB", 4), 0);
  EXPECT_EQ(*at(QUARN_PUBLISH_BLOCK_OFFSET + QUARN_PUBLISH_SEQUENCE), 2);
  EXPECT_STREQ(reinterpret_cast<const char*>(at(QUARN_PUBLISH_BLOCK_OFFSET + QUARN_PUBLISH_APP_NAME)),
               "My Quarn Game");
}

// Banks 1 and 3 are one byte short and long, and 00.gfx is not a plain bank number; none of them
// may reach memory.
TEST_F(CartAssets, GraphicsBanksOfTheRightLengthOnly) {
  const std::vector<uint8_t> bank0 = graphics_bank(1), bank2 = graphics_bank(7);
  load({{"data/gfx/0.gfx", bank0},
        {"data/gfx/2.gfx", bank2},
        {"data/gfx/1.gfx", graphics_bank(3, kGraphicsBankBytes - 1)},
        {"data/gfx/3.gfx", graphics_bank(4, kGraphicsBankBytes + 1)},
        {"data/gfx/4.gfx", graphics_bank(5)},
        {"data/gfx/00.gfx", graphics_bank(6)}});
  // Wrong-length banks are skipped without a warning.
  EXPECT_EQ(out.str(), "");
  // Bank n's pixels sit at n times 1 MiB into the sheet region and its mask at n times 128 KiB
  // into the mask region; for example bank 2's mask starts 262144 bytes in. Each bank file holds
  // its pixels first, then its mask.
  const size_t pixels = 1 << 20, mask = 1 << 17;
  EXPECT_EQ(std::memcmp(at(QUARN_VRAM_SHEET_OFFSET), bank0.data(), pixels), 0);
  EXPECT_EQ(std::memcmp(at(QUARN_VRAM_MASK_OFFSET), bank0.data() + pixels, mask), 0);
  // Bank 1's regions stay zero, so the short file wrote nothing, not even a part.
  EXPECT_TRUE(region_is(QUARN_VRAM_SHEET_OFFSET + pixels, pixels, 0));
  EXPECT_TRUE(region_is(QUARN_VRAM_MASK_OFFSET + mask, mask, 0));
  // Bank 0 still holds bank0, so 00.gfx was not taken as bank 0.
  EXPECT_EQ(std::memcmp(at(QUARN_VRAM_SHEET_OFFSET + 2 * pixels), bank2.data(), pixels), 0);
  EXPECT_EQ(std::memcmp(at(QUARN_VRAM_MASK_OFFSET + 2 * mask), bank2.data() + pixels, mask), 0);
  EXPECT_TRUE(region_is(QUARN_VRAM_SHEET_OFFSET + 3 * pixels, pixels, 0));
  EXPECT_TRUE(region_is(QUARN_VRAM_MASK_OFFSET + 3 * mask, mask, 0));
}

TEST_F(CartAssets, PalettesAndTheirWarnings) {
  const CartFiles files = {{"data/palettes/good.pal", palette_file(0)},
                           {"data/palettes/short.pal", palette_file(0, 768)}};
  const PaletteResult good = load_palette(files, "good");
  ASSERT_TRUE(good.image);
  // The file's alpha bytes were 0, yet the image has 255 at every fourth byte: load_palette makes
  // each entry opaque and keeps the colour bytes as they were.
  for (size_t i = 0; i < 1024; ++i) ASSERT_EQ((*good.image)[i], i % 4 == 3 ? 255 : static_cast<uint8_t>(i)) << i;

  struct Case {
    const char* name;
    std::string warning;
  };
  // A missing name, a file of the wrong length and a name differing only in case each give one
  // warning; the lookup builds data/palettes/<name>.pal and matches it exactly.
  const Case cases[] = {
      {"x", "Warning: active palette data/palettes/x.pal is not in the cartridge; using Aurora.\n"},
      {"short", "Warning: active palette data/palettes/short.pal is 768 bytes, not 1024; using Aurora.\n"},
      {"Good", "Warning: active palette data/palettes/Good.pal is not in the cartridge; using Aurora.\n"},
  };
  // A fresh stream per case keeps each warning apart, while memory is reused: every fallback
  // rewrites Aurora over what was there.
  for (const Case& c : cases) {
    std::ostringstream text;
    ProjectConfig project;
    project.active_palette = c.name;
    load_cart_assets(files, project, memory.get(), text);
    EXPECT_EQ(text.str(), c.warning);
    EXPECT_TRUE(palette_is(aurora_palette()));
  }
  // The valid palette replaces Aurora in the hardware palette without a word.
  ProjectConfig project;
  project.active_palette = "good";
  load_cart_assets(files, project, memory.get(), out);
  EXPECT_TRUE(palette_is(*good.image));
  EXPECT_EQ(out.str(), "");
}

TEST(Aurora, SpotEntries) {
  const PaletteImage& a = aurora_palette();
  // Packs entry i's four bytes in order into one word, 0xRRGGBBAA, so spot values read as colours.
  auto rgba = [&](size_t i) {
    return uint32_t{a[4 * i]} << 24 | uint32_t{a[4 * i + 1]} << 16 | uint32_t{a[4 * i + 2]} << 8 | a[4 * i + 3];
  };
  EXPECT_EQ(rgba(0), 0x000000FFu);
  EXPECT_EQ(rgba(15), 0xFFFFFFFFu);
  EXPECT_EQ(rgba(16), 0x007F7FFFu);
  EXPECT_EQ(rgba(127), 0x7676CAFFu);
  EXPECT_EQ(rgba(255), 0x911437FFu);
  // Every Aurora entry is opaque.
  for (size_t i = 0; i < 256; ++i) EXPECT_EQ(a[4 * i + 3], 255);
}

TEST_F(CartAssets, AnimationBankFillsTheTablesThenWarns) {
  // A 24-byte header, then one 128-byte definition record and one 16-byte frame record, as the
  // checks of the zeroed remainders below bear out.
  std::vector<uint8_t> bank(24 + 128 + 16, 0);
  // Byte 8 is the container version; 2 is accepted, as the rejection test shows.
  std::memcpy(bank.data(), "QUARNANI", 8);
  bank[8] = 2, bank[12] = 1, bank[16] = 1, bank[20] = 9;  // reserved word 9
  bank[24] = 0x11;                                         // definition byte
  bank[24 + 128 + 14] = 1;                                 // frame reserved bytes
  load({{"data/gfx/anim/anims.ani", bank}});
  // Warnings about reserved fields do not stop the load: each gives one line, and both records are
  // still copied.
  EXPECT_EQ(out.str(),
            "Warning: animation bank header reserved word is 9, not 0\n"
            "Warning: animation frame record 0 has non-zero reserved bytes\n");
  EXPECT_EQ(*at(QUARN_ANIM_DEFINITIONS_OFFSET), 0x11);
  // Past the single definition and single frame record the tables stay zero.
  EXPECT_TRUE(region_is(QUARN_ANIM_DEFINITIONS_OFFSET + 128, QUARN_ANIM_DEFINITIONS_SIZE - 128, 0));
  EXPECT_EQ(*at(QUARN_ANIM_FRAMES_OFFSET + 14), 1);
  EXPECT_TRUE(region_is(QUARN_ANIM_FRAMES_OFFSET + 16, QUARN_ANIM_FRAMES_SIZE - 16, 0));
}

// A version above 2 rejects the whole bank with one line and leaves both tables untouched.
TEST_F(CartAssets, RejectedAnimationBankPrintsOneLineAndLeavesTheTables) {
  std::vector<uint8_t> bank(24, 0);
  std::memcpy(bank.data(), "QUARNANI", 8);
  bank[8] = 3;
  load({{"data/gfx/anim/anims.ani", bank}});
  EXPECT_EQ(out.str(), "Warning: animation bank rejected: animation container version 3 is newer than 2\n");
  EXPECT_TRUE(region_is(QUARN_ANIM_DEFINITIONS_OFFSET, QUARN_ANIM_DEFINITIONS_SIZE, 0));
  EXPECT_TRUE(region_is(QUARN_ANIM_FRAMES_OFFSET, QUARN_ANIM_FRAMES_SIZE, 0));
}

TEST_F(CartAssets, SoundEffectBankReplacesTheThreeTablesWhenPresent) {
  const size_t regions[][2] = {{QUARN_SFX_DEFINITIONS_OFFSET, QUARN_SFX_DEFINITIONS_SIZE},
                               {QUARN_SFX_WAVETABLES_OFFSET, QUARN_SFX_WAVETABLES_SIZE},
                               {QUARN_SFX_CURVES_OFFSET, QUARN_SFX_CURVES_SIZE}};
  // Marks the three regions with 0xEE to see whether a load writes them.
  for (const auto& r : regions) std::memset(memory.get() + r[0], 0xEE, r[1]);
  load({});
  // Without an sfx file the tables keep whatever they held.
  for (const auto& r : regions) EXPECT_TRUE(region_is(r[0], r[1], 0xEE));
  // A bank of only its signature clears all three tables.
  load({{"data/sfx/sfx.sfx", bytes_of("KZVSFX02")}});  // an empty bank: all three tables zero
  for (const auto& r : regions) EXPECT_TRUE(region_is(r[0], r[1], 0));
}

// --play counts only as the first argument after the program name and only with a path after it;
// arguments after the path are ignored.
TEST(PlayFileArgument, OnlyFirstWithAPathAfterIt) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(play_file_argument(Args{"quarn"}), std::nullopt);
  EXPECT_EQ(play_file_argument(Args{"quarn", "--play"}), std::nullopt);
  EXPECT_EQ(play_file_argument(Args{"quarn", "--fullscreen", "--play", "x.qvn"}), std::nullopt);
  EXPECT_EQ(play_file_argument(Args{"quarn", "--play", "x.qvn", "--scale=2"}), "x.qvn");
}

class CartridgeLoading : public ::testing::Test {
 protected:
  ConsoleMemoryBlock memory = allocate_console_memory();
  std::ostringstream out;
  // The directory is named after the process id so concurrent test processes do not share it; it
  // is made before each test and removed after.
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("quarn_cartridge_load_" + std::to_string(getpid()));

  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  const char* app_name() const {
    return reinterpret_cast<const char*>(memory.get() + QUARN_PUBLISH_BLOCK_OFFSET + QUARN_PUBLISH_APP_NAME);
  }
};

// Stands for the bundle built into the player: its project picks palette p and a fixed scale of 3,
// and publish.ron names the app.
const std::vector<uint8_t> kBuiltIn = test::bundle_of({
    {"data/", {}, '5'},
    {"data/project.ron", bytes_of("(active_palette: Some(\"p\"), scale_mode: Some(Fixed(3)))")},
    {"data/palettes/p.pal", palette_file(0)},
    {"data/publish.ron", bytes_of(R"((app_name: "Built In", publisher: "b", description: "c", version: "2.1",
                                     copyright: "d", publish_enabled: true))")},
});

// --play without a path falls back to the built-in bundle.
TEST_F(CartridgeLoading, BuiltInBundle) {
  const CartridgeLoad load = load_cartridge({"quarn", "--play"}, kBuiltIn, memory.get(), out);
  ASSERT_FALSE(load.fatal);
  EXPECT_FALSE(load.from_play_file);
  // Three files: the data/ directory entry is not kept.
  EXPECT_EQ(load.files->size(), 3u);
  EXPECT_EQ(load.project.scale_mode, ScaleMode::fixed(3));
  EXPECT_STREQ(app_name(), "Built In");
  // Byte 4 is entry 1's red, which palette_file sets to its index 4, so palette p is active rather
  // than Aurora.
  EXPECT_EQ(*(memory.get() + QUARN_HARDWARE_PALETTE_OFFSET + 4), 4);
  EXPECT_FALSE(load.not_loaded);
  EXPECT_EQ(out.str(), "");
}

// The play file replaces the built-in data wholesale: nothing of the built-in bundle is merged in.
TEST_F(CartridgeLoading, PlayFileReplacesTheBuiltInData) {
  const std::string path = write_file("game.qvn", test::bundle_of({
      {"data/project.ron", bytes_of("(scale_mode: Some(Stretch))")},
      {"data/mod/song.mod", bytes_of("song")},
  }));
  const CartridgeLoad load = load_cartridge({"quarn", "--play", path}, kBuiltIn, memory.get(), out);
  ASSERT_FALSE(load.fatal);
  EXPECT_TRUE(load.from_play_file);
  EXPECT_EQ(*load.files, (CartFiles{{"data/project.ron", bytes_of("(scale_mode: Some(Stretch))")},
                                    {"data/mod/song.mod", bytes_of("song")}}));
  EXPECT_EQ(load.project.scale_mode, ScaleMode::stretch());
  // The play file has no publish.ron, so the default app name comes back.
  EXPECT_STREQ(app_name(), "My Quarn Game");
  EXPECT_FALSE(load.not_loaded);
  EXPECT_EQ(out.str(), "");
}

// Bad magic, a missing file and a cut frame each still give a runnable console: no fatal error,
// empty files, default project, default publishing and Aurora.
TEST_F(CartridgeLoading, BrokenPlayFilesReportTheErrorAndRunOnEmpty) {
  std::vector<uint8_t> truncated = test::bundle_of({{"data/x", test::noise(300000)}});
  truncated.resize(truncated.size() / 2);
  const std::string cut = write_file("cut.qvn", truncated);
  const std::string magic = write_file("magic.qvn", bytes_of("QUARX\0rest"));
  const std::string missing = (dir / "missing.qvn").string();
  // The cut case holds only the text's start, since the frame reader's own error follows it.
  const std::pair<std::string, std::string> cases[] = {
      {magic, "Quarn: cannot load the cartridge " + magic + ": Invalid .qvn magic header format detected"},
      {missing, "Quarn: cannot load the cartridge " + missing + ": No such file or directory (os error 2)"},
      {cut, "Quarn: cannot load the cartridge " + cut + ": Failed to read Cartridge entry 'data/x': "},
  };
  for (const auto& [path, line] : cases) {
    const CartridgeLoad load = load_cartridge({"quarn", "--play", path}, kBuiltIn, memory.get(), out);
    ASSERT_FALSE(load.fatal);
    EXPECT_TRUE(load.files->empty());
    ASSERT_TRUE(load.not_loaded);
    // The message goes to not_loaded for the caller to show; nothing is printed to out.
    EXPECT_EQ(load.not_loaded->substr(0, line.size()), line);
    EXPECT_EQ(load.project, ProjectConfig{});
    EXPECT_STREQ(app_name(), "My Quarn Game");
    EXPECT_EQ(std::memcmp(memory.get() + QUARN_HARDWARE_PALETTE_OFFSET, aurora_palette().data(), 1024), 0);
  }
  EXPECT_EQ(out.str(), "");
}

// Page arithmetic below assumes 4096-byte pages, which the MADV_NOHUGEPAGE request keeps true for
// the mapped block.
constexpr uintptr_t kPage = 4096;

// The pages of [p, p + n) that hold memory of their own or map the shared zero page: the pages that were
// written or read.
size_t touched_pages(const uint8_t* p, size_t n) {
  // Rounds the start down and the end up to page bounds; for p 10 bytes into a page and n = 5000,
  // begin is that page and end lies two pages on, so two pages are asked about.
  const uintptr_t begin = reinterpret_cast<uintptr_t>(p) / kPage * kPage;
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n + kPage - 1) / kPage * kPage;
  std::vector<unsigned char> resident((end - begin) / kPage);
  // SIZE_MAX on failure makes the caller's comparison fail instead of passing by chance.
  if (::mincore(reinterpret_cast<void*>(begin), end - begin, resident.data()) != 0) return SIZE_MAX;
  // mincore sets the low bit of each page's byte when the page is resident.
  return static_cast<size_t>(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }));
}

// The pages that [p, p + n) lies on.
size_t pages_spanned(const uint8_t* p, size_t n) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  // For at = 4090 and n = 10 this is 8195 / 4096 minus 0, so 2 pages: a short run across a page
  // boundary touches both.
  return (at + n + kPage - 1) / kPage - at / kPage;
}

// The built-in font ROM and graphics banks are mostly empty: loading them touches only the console memory's
// pages that get other bytes than zeros, without even reading the rest.
TEST_F(CartridgeLoading, ZeroRunsOfTheFontRomAndBanksLeaveTheirPagesUntouched) {
  // A block of fresh zero pages straight from the kernel (a sanitizer's allocator may touch what it hands
  // out), in pages of their own rather than huge pages.
  void* mapped = ::mmap(nullptr, QUARN_MEMORY_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  const std::unique_ptr<void, std::function<void(void*)>> unmap(mapped, [](void* p) { ::munmap(p, QUARN_MEMORY_SIZE); });
  // Huge pages would make one write touch far more than 4096 bytes and spoil the count.
  ASSERT_EQ(::madvise(mapped, QUARN_MEMORY_SIZE, MADV_NOHUGEPAGE), 0);
  uint8_t* const block = static_cast<uint8_t*>(mapped);
  // Only the first 4096 font bytes are non-zero, exactly one page of data.
  std::vector<uint8_t> font(QUARN_FONT_SLOTS_SIZE, 0);
  std::fill_n(font.begin(), 4096, uint8_t{0x5A});
  std::vector<uint8_t> bank(kGraphicsBankBytes, 0);
  std::fill_n(bank.begin(), 1024, uint8_t{7});                                // the sheet's first row
  std::fill_n(bank.begin() + QUARN_VRAM_SHEET_SIZE / 4, 128, uint8_t{0xFF});  // and its mask
  const std::vector<uint8_t> bundle = test::bundle_of({{"data/font.rom", font}, {"data/gfx/0.gfx", bank}});

  // No --play, so the bundle is loaded as the built-in one.
  const CartridgeLoad load = load_cartridge({"quarn"}, bundle, block, out);
  ASSERT_FALSE(load.fatal);
  // The resident pages must be exactly those holding non-zero bytes: zero runs were skipped, not
  // written with zeros and not read.
  EXPECT_EQ(touched_pages(block + QUARN_FONT_SLOTS_OFFSET, QUARN_FONT_SLOTS_SIZE),
            pages_spanned(block + QUARN_FONT_SLOTS_OFFSET, 4096));
  EXPECT_EQ(touched_pages(block + QUARN_VRAM_SHEET_OFFSET, QUARN_VRAM_SHEET_SIZE),
            pages_spanned(block + QUARN_VRAM_SHEET_OFFSET, 1024));
  EXPECT_EQ(touched_pages(block + QUARN_VRAM_MASK_OFFSET, QUARN_VRAM_MASK_SIZE),
            pages_spanned(block + QUARN_VRAM_MASK_OFFSET, 128));
  // Boundary bytes confirm the non-zero data landed and ended where it should.
  EXPECT_EQ(block[QUARN_FONT_SLOTS_OFFSET + 4095], 0x5A);
  EXPECT_EQ(block[QUARN_FONT_SLOTS_OFFSET + 4096], 0);
  EXPECT_EQ(block[QUARN_VRAM_SHEET_OFFSET + 1023], 7);
  EXPECT_EQ(block[QUARN_VRAM_MASK_OFFSET + 127], 0xFF);
}

// Started beside the window's opening, the cartridge steps keep what they print for start-up to print in
// its place.
TEST_F(CartridgeLoading, EarlyStartKeepsItsMessagesForStartUp) {
  const std::string missing = (dir / "missing.qvn").string();
  // begin_early_start hands back a future; get waits for the cartridge steps to finish.
  EarlyStart early = begin_early_start({"quarn", "--play", missing}).get();
  // A missing play file still counts as loaded: the failure is kept in not_loaded, and out stays
  // empty for start-up to fill.
  EXPECT_TRUE(early.loaded);
  ASSERT_TRUE(early.memory);
  ASSERT_TRUE(early.cartridge.files);
  EXPECT_TRUE(early.cartridge.files->empty());
  EXPECT_EQ(early.cartridge.not_loaded,
            "Quarn: cannot load the cartridge " + missing + ": No such file or directory (os error 2)");
  EXPECT_EQ(early.out, "");
}

TEST_F(CartridgeLoading, BrokenBuiltInBundleIsFatal) {
  // Five bytes fail the magic check, and with the built-in bundle that failure is fatal, quoting
  // the unpack error.
  const CartridgeLoad load = load_cartridge({"quarn"}, bytes_of("QUARN"), memory.get(), out);
  EXPECT_EQ(load.fatal, "embedded cart bundle must unpack: the exporter verified these exact bytes: \"Invalid .qvn "
                        "magic header format detected\"");
}

}  // namespace
}  // namespace quarn
