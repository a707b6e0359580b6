/*
 * Writes the records the audio thread keeps in the console memory block at fixed offsets from
 * `base`: song status (id, end count, title, failed request), the pattern view, the music meters,
 * the PCM info and the scope header. Words read across threads go through relaxed `atomic_ref`
 * loads and stores. `write_song_status` publishes a new song by storing count and title first,
 * then a release fence, then the id. `write_pattern_view` caches the shown page in the `SongSlot`,
 * so later calls on that page only move the row byte.
 */
#include "status_records.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>

#include "quarn/console_memory.h"
#include "trevmor/periods.h"

namespace quarn::audio {

// The cartridge side reads these records while the audio thread writes them: word stores are single
// relaxed atomic stores so that each word is seen whole.
uint32_t load_u32(const uint8_t* p) {
  // `atomic_ref` requires the word to be suitably aligned, so every offset passed to these helpers
  // must keep the 32- or 64-bit word aligned.
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(p)))
      .load(std::memory_order_relaxed);
}
void store_u32(uint8_t* p, uint32_t v) {
  std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(p)).store(v, std::memory_order_relaxed);
}
uint64_t load_u64(const uint8_t* p) {
  return std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(const_cast<uint8_t*>(p)))
      .load(std::memory_order_relaxed);
}
void store_u64(uint8_t* p, uint64_t v) {
  std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(p)).store(v, std::memory_order_relaxed);
}

namespace {
uint8_t* song_status(uint8_t* base) { return base + QUARN_SONG_STATUS_OFFSET; }

// A plain `memcpy` in host byte order with no alignment requirement and no atomicity, unlike
// `store_u32`.
void store_u16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

// At most 31 printable ASCII characters of the title, trailing NULs and spaces removed, NUL-padded.
std::array<uint8_t, QUARN_SONG_STATUS_TITLE_SIZE> status_title(const std::string& title) {
  // Zero-filled, and the loop stops one byte short of the size, so the last byte is always NUL.
  std::array<uint8_t, QUARN_SONG_STATUS_TITLE_SIZE> out{};
  size_t end = title.size();
  while (end > 0 && (title[end - 1] == '\0' || title[end - 1] == ' ')) --end;
  size_t n = 0;
  // `i` walks input bytes while `n` counts output bytes, so a multi-byte character costs one
  // output byte.
  for (size_t i = 0; i < end && n < QUARN_SONG_STATUS_TITLE_SIZE - 1;) {
    unsigned char c = static_cast<unsigned char>(title[i]);
    size_t len = 1;  // one character, however many bytes its UTF-8 form takes
    // A lead byte of 0x80 or above is never printable, so a whole UTF-8 character such as C3 A9
    // yields a single '?'. A stray continuation byte takes len 1 and also becomes '?'.
    if (c >= 0xF0) len = 4;
    else if (c >= 0xE0) len = 3;
    else if (c >= 0xC0) len = 2;
    out[n++] = (c >= 32 && c <= 126) ? c : '?';
    i += len;
  }
  return out;
}
}  // namespace

// Leaves the failed-request word untouched.
void clear_song_status(uint8_t* base) {
  uint8_t* s = song_status(base);
  store_u32(s + QUARN_SONG_STATUS_SONG_ID, 0);
  store_u32(s + QUARN_SONG_STATUS_END_COUNT, 0);
  std::memset(s + QUARN_SONG_STATUS_TITLE, 0, QUARN_SONG_STATUS_TITLE_SIZE);
}

void write_failed_request(uint8_t* base, uint32_t request_sequence) {
  store_u32(song_status(base) + QUARN_SONG_STATUS_FAILED_REQUEST, request_sequence);
}

void set_pattern_view_rows(uint8_t* base, uint8_t rows) {
  base[QUARN_PATTERN_VIEW_OFFSET + QUARN_PATTERN_VIEW_ROWS_IN_VIEW] = rows;
}

// A `request_sequence` of 0 counts as no song, the same as an empty slot.
void write_song_status(uint8_t* base, const std::optional<SongSlot>& slot) {
  uint8_t* s = song_status(base);
  uint32_t id = load_u32(s + QUARN_SONG_STATUS_SONG_ID);
  if (slot && slot->request_sequence != 0) {
    uint32_t seq = slot->request_sequence;
    // Same song as already published: only the end count can change, and it is stored only when it
    // differs.
    if (seq == id) {
      if (load_u32(s + QUARN_SONG_STATUS_END_COUNT) != slot->end_counter)
        store_u32(s + QUARN_SONG_STATUS_END_COUNT, slot->end_counter);
      return;
    }
    // Clearing zeroes the id first, so while count and title are rewritten a reader sees no song
    // rather than a mix of two.
    if (id != 0) clear_song_status(base);
    store_u32(s + QUARN_SONG_STATUS_END_COUNT, slot->end_counter);
    auto title = status_title(slot->song->title);
    std::memcpy(s + QUARN_SONG_STATUS_TITLE, title.data(), title.size());
    // The id goes last, so that a reader who sees it also sees its count and title.
    std::atomic_thread_fence(std::memory_order_release);
    store_u32(s + QUARN_SONG_STATUS_SONG_ID, seq);
    return;
  }
  // No song: the id is zeroed before the rest is cleared.
  if (id != 0) {
    store_u32(s + QUARN_SONG_STATUS_SONG_ID, 0);
    clear_song_status(base);
  }
}

// Keeps the page of 64 rows around the playing row: only the row byte moves while the page stays; a new
// order or page (or a view marked empty) rebuilds the whole record in one copy.
void write_pattern_view(uint8_t* base, std::optional<SongSlot>& slot) {
  if (!slot) return;
  const trevmor::PlayerState& player = slot->player;
  const trevmor::Song& song = *slot->song;
  uint8_t* out = base + QUARN_PATTERN_VIEW_OFFSET;
  // Rows are shown in pages of 64. Row 70 gives page 64 and row byte 6.
  const uint32_t row = player.row, page = row / 64 * 64, order = player.order;
  // The fast path needs a non-empty view, an order byte equal to the low 8 bits of the order, and
  // the page cached in the slot.
  if (out[QUARN_PATTERN_VIEW_ROWS_IN_VIEW] != 0 && out[0] == static_cast<uint8_t>(order) &&
      page == slot->pattern_view_page) {
    out[1] = static_cast<uint8_t>(row % 64);
    return;
  }
  // Zero-filled, so an order or pattern index out of range leaves rows-in-view at 0, and the next
  // call rebuilds again.
  std::array<uint8_t, QUARN_PATTERN_VIEW_SIZE> view{};
  view[0] = static_cast<uint8_t>(order);
  view[1] = static_cast<uint8_t>(row % 64);
  view[2] = static_cast<uint8_t>(song.channel_count);
  // Only the low 8 bits of the page are kept. Page 256 is stored as 0.
  view[4] = static_cast<uint8_t>(page);
  if (order < song.orders.size() && song.orders[order] < song.patterns.size()) {
    const trevmor::Pattern& pattern = song.patterns[song.orders[order]];
    const uint32_t rows = pattern.rows();
    // A 100-row pattern on page 64 shows 36 rows. A page past the pattern's end shows 0.
    const uint32_t in_view = rows > page ? std::min<uint32_t>(rows - page, 64) : 0;
    // Capped at 32 because each row slot is 256 bytes of 8-byte cells.
    const uint32_t channels = std::min({song.channel_count, pattern.channels, 32u});
    for (uint32_t r = 0; r < in_view; ++r) {
      for (uint32_t c = 0; c < channels; ++c) {
        // Cells are stored row-major with `pattern.channels` cells per row.
        const trevmor::Cell& cell = pattern.cells[size_t{page + r} * pattern.channels + c];
        uint16_t period = cell.period;
        // XM and S3M cells get their period word recomputed from the note; other formats use the
        // stored period.
        if (song.format == trevmor::FormatKind::Xm)
          period = static_cast<uint16_t>(trevmor::note_to_period(song.frequency_mode, cell.note, 96));
        else if (song.format == trevmor::FormatKind::S3m)
          period = static_cast<uint16_t>(trevmor::note_to_period(song.frequency_mode, cell.note, 120));
        // Record layout is a 6-byte header, then row r at 6 + 256·r and channel c at 8·c within
        // it. Row 1, channel 2 lands at 278. Bytes 5..7 of each cell stay 0.
        uint8_t* v = view.data() + 6 + 256 * r + 8 * c;
        store_u16(v, period);
        v[2] = cell.instrument;
        v[3] = cell.effect;
        v[4] = cell.param;
      }
    }
    view[QUARN_PATTERN_VIEW_ROWS_IN_VIEW] = static_cast<uint8_t>(in_view);
  }
  // The whole record is replaced in one copy, then the page is cached so later calls can take the
  // row-only path.
  std::memcpy(out, view.data(), view.size());
  slot->pattern_view_page = page;
}

void write_music_meters(uint8_t* base, const MeterEntries& meters) {
  uint8_t* m = base + QUARN_MUSIC_METERS_OFFSET;
  for (size_t j = 0; j < meters.size(); ++j) {
    const MeterEntry& e = meters[j];
    // Level 0..64 is scaled by 1/64 to 0..1, then to a byte by truncation. Level 32 gives 127;
    // levels above 64 saturate at 255.
    float level = std::clamp(e.level * 0.015625f, 0.0f, 1.0f) * 255.0f;
    // Entry j takes 4 bytes: instrument, level byte, then a 16-bit pitch.
    m[4 * j] = e.instrument;
    m[4 * j + 1] = static_cast<uint8_t>(level);
    store_u16(m + 4 * j + 2, e.pitch);
  }
}

void write_pcm_info(uint8_t* base, float output_rate) {
  store_u32(base + QUARN_PCM_INFO_OFFSET + QUARN_PCM_INFO_RATE, rate_to_u32(output_rate));
  base[QUARN_PCM_INFO_OFFSET + QUARN_PCM_INFO_CHANNELS] = QUARN_PCM_CHANNEL_COUNT;
}

void write_scope_fixed_fields(uint8_t* base, float output_rate, uint32_t frames_in_block) {
  uint8_t* h = base + QUARN_SCOPE_HEADER_OFFSET;
  std::memcpy(h + QUARN_SCOPE_MAGIC, "KSCP", 4);
  store_u16(h + QUARN_SCOPE_VERSION, 1);
  store_u16(h + QUARN_SCOPE_CHANNELS, 2);
  store_u32(h + QUARN_SCOPE_RATE, rate_to_u32(output_rate));
  store_u32(h + QUARN_SCOPE_KIND, 7);
  store_u32(h + QUARN_SCOPE_BLOCK_FRAMES, frames_in_block);
}

// Word access goes through the atomic helpers, so a reader never sees half a count.
uint32_t read_scope_write_count(const uint8_t* base) {
  return load_u32(base + QUARN_SCOPE_HEADER_OFFSET + QUARN_SCOPE_WRITE_COUNT);
}
void write_scope_write_count(uint8_t* base, uint32_t count) {
  store_u32(base + QUARN_SCOPE_HEADER_OFFSET + QUARN_SCOPE_WRITE_COUNT, count);
}
// The frame word is written before the order and row bytes.
void write_scope_row_change(uint8_t* base, uint32_t frame, uint8_t order, uint8_t row) {
  uint8_t* h = base + QUARN_SCOPE_HEADER_OFFSET;
  store_u32(h + QUARN_SCOPE_ROW_FRAME, frame);
  h[QUARN_SCOPE_ROW_ORDER] = order;
  h[QUARN_SCOPE_ROW_ROW] = row;
}

}  // namespace quarn::audio
