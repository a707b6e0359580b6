// Console fonts: finding the valid font slots the host streamed in from the font ROM.
#include <algorithm>
#include <cstring>

#include "qvn.h"
#include "runtime_state.h"

namespace qvn {
namespace {

constexpr char kFontMagic[8] = {'K', 'Z', 'V', 'F', 'N', 'T', '0', '4'};
constexpr uint32_t kSizeTableOffset = 16;
constexpr uint32_t kSizeEntryBytes = 8;

ScannedFont g_fonts[QUARN_FONT_SLOT_COUNT];

}  // namespace

const ScannedFont& scanned_font(uint32_t slot) { return g_fonts[slot % QUARN_FONT_SLOT_COUNT]; }
void reset_text_state() {
  for (ScannedFont& f : g_fonts) f = ScannedFont{};
}

}  // namespace qvn

extern "C" void qvn_text_scan_fonts(void) {
  using namespace qvn;
  if (!attached()) return;
  for (uint32_t s = 0; s < QUARN_FONT_SLOT_COUNT; ++s) {
    const uint8_t* header = views().fonts + size_t{s} * QUARN_FONT_SLOT_SIZE;
    if (memcmp(header, kFontMagic, sizeof kFontMagic) != 0) {
      g_fonts[s] = ScannedFont{};
      continue;
    }
    // The count comes from the ROM: keep the size table inside the slot.
    const uint64_t fits = (QUARN_FONT_SLOT_SIZE - kSizeTableOffset) / kSizeEntryBytes;
    const uint64_t count = std::min<uint64_t>(load_u32(header + 8), fits);
    g_fonts[s] = ScannedFont{header, header + kSizeTableOffset, uint32_t(count)};
  }
}
