// The hardware palette. Every write raises the palette-dirty word, which tells the host that the
// cartridge now owns the palette.
#include <cstring>

#include "qvn.h"
#include "runtime_state.h"

namespace {

constexpr size_t kPaletteBytes = QUARN_HARDWARE_PALETTE_SIZE;

// Only the 256 entries are the palette: a larger index would reach the host's mailboxes past it.
constexpr uint32_t kEntries = QUARN_PALETTE_ENTRIES;

inline uint8_t* entry(uint32_t index) { return qvn::views().palette + size_t{index} * 4; }
inline void mark_dirty() { qvn::views().system->palette_dirty = 1; }

}  // namespace

extern "C" {

void qvn_palette_set(uint32_t index, uint8_t r, uint8_t g, uint8_t b) {
  if (index >= kEntries) return;
  uint8_t* e = entry(index);
  e[0] = r;
  e[1] = g;
  e[2] = b;
  e[3] = 255;
  mark_dirty();
}

void qvn_palette_set_if_changed(uint32_t index, uint8_t r, uint8_t g, uint8_t b) {
  if (index >= kEntries) return;
  const uint8_t* e = entry(index);
  if (e[0] == r && e[1] == g && e[2] == b && e[3] == 255) return;
  qvn_palette_set(index, r, g, b);
}

void qvn_palette_get(uint8_t index, uint8_t* r, uint8_t* g, uint8_t* b) {
  const uint8_t* e = entry(index);
  if (r != nullptr) *r = e[0];
  if (g != nullptr) *g = e[1];
  if (b != nullptr) *b = e[2];
}

void qvn_palette_save(uint8_t out[1024]) {
  if (out != nullptr) memcpy(out, qvn::views().palette, kPaletteBytes);
}

void qvn_palette_restore(const uint8_t in[1024]) {
  if (in == nullptr) return;
  memcpy(qvn::views().palette, in, kPaletteBytes);
  mark_dirty();
}

}  // extern "C"
