// The bundle built into the player: it must unpack, and its configuration and assets must load cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "assets/builtin_cart_bundle.h"
#include "assets/cartridge_load.h"
#include "quarn/console_memory_block.h"

namespace quarn {
namespace {

// No play-file argument, so the given bundle is what gets loaded; any warning its configuration or
// assets raised would land in out, which must stay empty.
TEST(BuiltInBundle, UnpacksAndLoadsWithoutWarnings) {
  ConsoleMemoryBlock memory = allocate_console_memory();
  std::ostringstream out;
  const CartridgeLoad load = load_cartridge({"quarn"}, builtin_cart_bundle(), memory.get(), out);
  ASSERT_FALSE(load.fatal) << *load.fatal;
  EXPECT_FALSE(load.not_loaded);
  EXPECT_EQ(out.str(), "");

  // Only entries under data/ survive unpacking, and the font ROM is streamed into the font slots
  // instead of being kept as a file, so it is absent here.
  for (const char* path : {"data/project.ron", "data/publish.ron", "data/gfx/0.gfx", "data/gfx/anim/anims.ani"})
    EXPECT_TRUE(find_cart_file(*load.files, path)) << path;
  EXPECT_FALSE(find_cart_file(*load.files, "data/font.rom"));
  for (const auto& [path, bytes] : *load.files) EXPECT_EQ(path.rfind("data/", 0), 0u) << path;

  // The font slots begin with the ROM's signature bytes, which shows the streamed ROM reached
  // console memory.
  EXPECT_EQ(std::memcmp(memory.get() + QUARN_FONT_SLOTS_OFFSET, "KZVFNT04", 8), 0);
  ASSERT_TRUE(load.project.active_palette);
  EXPECT_EQ(*load.project.active_palette, "szorbix_aga");
  EXPECT_EQ(std::memcmp(memory.get() + QUARN_PUBLISH_BLOCK_OFFSET, "QPUB", 4), 0);
}

}  // namespace
}  // namespace quarn
