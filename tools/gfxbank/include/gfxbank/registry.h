#pragma once
// The graphics-sheet registry and the bank builder that draws from it. The registry is the one source of
// every rectangle's position: the banks are drawn from it, the game's sheet constants are generated from it,
// and its rules (inside the sheet, 16-pixel cells kept transparent, overlaps only where declared) are checked
// here, by the build and by the tests.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace gfxbank {

inline constexpr int kBankSide = 1024;
inline constexpr int kMaxBanks = 4;
inline constexpr std::size_t kBankPixels = std::size_t(kBankSide) * kBankSide;   // 1,048,576
inline constexpr std::size_t kBankMaskBytes = kBankPixels / 8;                     // 131,072
inline constexpr std::size_t kBankFileBytes = kBankPixels + kBankMaskBytes;        // 1,179,648

struct Rect {
  std::string name;
  int bank = 0, x = 0, y = 0, w = 0, h = 0;
  std::string source;
  bool packed = false;               // glyph art, not a frame in a 16-pixel cell
  std::vector<std::string> shares;   // names this rectangle may overlap
  int line = 0;                      // line of the registry text, for messages
};

struct Registry {
  std::vector<Rect> rects;
};

// Parses the registry text; false with a message naming the line on a malformed or duplicated entry.
bool parse_registry(std::string_view text, Registry& out, std::string& error);

// Adds a second registry's rectangles (a generated fragment) after the first's; false with a message when a
// name is in both.
bool append_registry(Registry& into, const Registry& extra, std::string& error);

// The cell a frame owns on the sheet: its width rounded up to 16 pixels, or its own width when packed.
int footprint_width(const Rect& r);

// The sheet: banks of palette indices, 0 = transparent.
struct Sheet {
  int banks = 0;
  std::vector<uint8_t> pixels;  // banks x kBankPixels
  explicit Sheet(int bank_count) : banks(bank_count), pixels(std::size_t(bank_count) * kBankPixels, 0) {}
  uint8_t at(int bank, int x, int y) const { return pixels[bank * kBankPixels + std::size_t(y) * kBankSide + x]; }
  uint8_t& at(int bank, int x, int y) { return pixels[bank * kBankPixels + std::size_t(y) * kBankSide + x]; }
};

// The registry's rules; each problem is one readable line. Run before drawing (geometry) and after it
// (transparent cell margins).
std::vector<std::string> check_layout(const Registry& registry, int bank_count);
std::vector<std::string> check_cell_margins(const Registry& registry, const Sheet& sheet);

// Draws every rectangle from its source (files relative to source_dir); false with a message when a source
// is missing, malformed or not the size the registry gives.
bool draw_registry(const Registry& registry, const std::filesystem::path& source_dir, Sheet& sheet,
                   std::string& error);

// One bank file: the bank's pixel rows, then its mask (one bit per pixel, bit 7 leftmost, 1 where index != 0).
std::vector<uint8_t> bank_file(const Sheet& sheet, int bank);

// A C++ header of the registry's rectangles for the game: namespace szorbix::sheet, one constant per entry.
std::string constants_header(const Registry& registry);

}  // namespace gfxbank
