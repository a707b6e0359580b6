/*
 * Copies a cartridge's asset files into console memory at fixed offsets: the graphics banks' sheet
 * and mask slices, the animation tables, the sound-effect tables, the publish block and the
 * hardware palette. load_project_config reads data/project.ron, and load_cart_assets takes that
 * config to choose the palette. A missing graphics, animation or sound file leaves its region
 * untouched.
 */
#include "assets/cart_assets.h"

#include <algorithm>
#include <cstring>
#include <ostream>

#include "assets/page_store.h"
#include "assets/palette.h"
#include "quarn/anim_container.h"
#include "quarn/audio/sfx_bank.h"
#include "quarn/console_memory.h"
#include "quarn/publish_record.h"

namespace quarn {

namespace {

// Each bank file holds its slice of the sheet followed by its slice of the mask; the assert checks
// that the two slices add up to one file's length.
constexpr size_t kBankPixels = QUARN_VRAM_SHEET_SIZE / kGraphicsBankCount;
constexpr size_t kBankMask = QUARN_VRAM_MASK_SIZE / kGraphicsBankCount;
static_assert(kBankPixels + kBankMask == kGraphicsBankBytes);

void load_graphics_banks(const CartFiles& files, uint8_t* memory) {
  for (size_t n = 0; n < kGraphicsBankCount; ++n) {
    const std::unique_ptr<const std::vector<uint8_t>> bank =
        cart_file_bytes(files, "data/gfx/" + std::to_string(n) + ".gfx");
    // An absent bank, or one not exactly kGraphicsBankBytes long, is skipped, and that bank's
    // sheet and mask slices keep what they held.
    if (bank == nullptr || bank->size() != kGraphicsBankBytes) continue;
    // The sheet's empty stretches stay uncommitted zero pages.
    store_bytes(memory + QUARN_VRAM_SHEET_OFFSET + n * kBankPixels, bank->data(), kBankPixels);
    store_bytes(memory + QUARN_VRAM_MASK_OFFSET + n * kBankMask, bank->data() + kBankPixels, kBankMask);
  }
}

void load_animation_bank(const CartFiles& files, uint8_t* memory, std::ostream& out) {
  const std::unique_ptr<const std::vector<uint8_t>> file = cart_file_bytes(files, "data/gfx/anim/anims.ani");
  if (file == nullptr) return;
  const AnimReadResult read = read_anim_container(*file);
  // A rejected bank writes nothing to either table.
  if (!read.container) {
    out << "Warning: animation bank rejected: " << read.error.text << std::endl;
    return;
  }
  const AnimContainer& bank = *read.container;
  // The reader's fuzz target holds any accepted bank to at most QUARN_ANIM_DEFINITIONS_SIZE
  // definition bytes and QUARN_ANIM_FRAMES_SIZE frame bytes.
  uint8_t* defs = memory + QUARN_ANIM_DEFINITIONS_OFFSET;
  uint8_t* frames = memory + QUARN_ANIM_FRAMES_OFFSET;
  // The tables hold zeros: a small bank leaves most of their pages untouched.
  if (!bank.definitions.empty()) std::memcpy(defs, bank.definitions.data(), bank.definitions.size());
  if (!bank.frames.empty()) std::memcpy(frames, bank.frames.data(), bank.frames.size());
  for (const std::string& diagnostic : bank.diagnostics) out << "Warning: " << diagnostic << '\n';
  out << std::flush;
}

void load_sound_effect_bank(const CartFiles& files, uint8_t* memory) {
  const std::unique_ptr<const std::vector<uint8_t>> file = cart_file_bytes(files, "data/sfx/sfx.sfx");
  if (file == nullptr) return;
  // The sound bank reader returns a bank for any bytes; its fuzz target requires tables of 32768,
  // 65536 and 32768 bytes.
  const audio::SfxBank bank = audio::load_sfx_bank(*file);
  // The bank's tables are always whole; copy no more than each region holds.
  const struct {
    const std::vector<uint8_t>& table;
    size_t offset;
    size_t size;
  } tables[] = {{bank.definitions, QUARN_SFX_DEFINITIONS_OFFSET, QUARN_SFX_DEFINITIONS_SIZE},
                {bank.wavetables, QUARN_SFX_WAVETABLES_OFFSET, QUARN_SFX_WAVETABLES_SIZE},
                {bank.curves, QUARN_SFX_CURVES_OFFSET, QUARN_SFX_CURVES_SIZE}};
  for (const auto& t : tables) std::memcpy(memory + t.offset, t.table.data(), std::min(t.table.size(), t.size));
}

}  // namespace

ProjectConfig load_project_config(const CartFiles& files, std::ostream& out) {
  return project_config_from_file(cart_file_bytes(files, "data/project.ron").get(), out);
}

void load_cart_assets(const CartFiles& files, const ProjectConfig& project, uint8_t* memory, std::ostream& out) {
  load_graphics_banks(files, memory);
  load_animation_bank(files, memory, out);
  load_sound_effect_bank(files, memory);
  // .get() hands the reader a null pointer when data/publish.ron is absent; the temporary
  // unique_ptr keeps the bytes alive until the statement ends.
  store_publish_block(memory, read_publish_record(cart_file_bytes(files, "data/publish.ron").get(), out));

  PaletteImage palette = aurora_palette();
  // Aurora stays unless the project names a palette that loads; a failed load keeps Aurora and
  // writes a warning.
  if (project.active_palette) {
    const PaletteResult loaded = load_palette(files, *project.active_palette);
    if (loaded.image) {
      palette = *loaded.image;
    } else {
      out << "Warning: active palette " << loaded.error.text() << "; using Aurora." << std::endl;
    }
  }
  std::memcpy(memory + QUARN_HARDWARE_PALETTE_OFFSET, palette.data(), palette.size());
}

}  // namespace quarn
