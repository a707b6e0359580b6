/*
 * Detects when playback reaches a pattern row it has already played, keying each row as order ×
 * 256 + row. A row met with no pattern loop running only sets a bit in `visited`. A row met inside
 * a loop also sets `visited_in_loop` and is stored with a hash of the channels' loop counters in
 * an open-addressed table, so the same row under other counters counts as new. reset_row_visitor
 * clears everything and marks the start row; visit_row then reports each later row as seen or new.
 */
#include "trevmor/row_visitor.h"

#include <algorithm>
#include <bit>

#include "trevmor/player_state.h"
#include "trevmor/song.h"

namespace trevmor {

namespace {

constexpr uint64_t kFnvPrime = 0x100000001b3ULL;
constexpr uint32_t kEmptyKey = 0xFFFFFFFF;

bool test_bit(const std::vector<uint64_t>& bits, uint32_t key) { return (bits[key >> 6] >> (key & 63)) & 1; }
void set_bit(std::vector<uint64_t>& bits, uint32_t key) { bits[key >> 6] |= uint64_t{1} << (key & 63); }

// The table counts as full at half its slots (at most 32768), so a probe always meets an empty
// slot and ends.
uint64_t table_full_at(const RowVisitor& v) { return std::min<uint64_t>(v.states.size() / 2, 32768); }

size_t first_slot(const RowVisitor& v, uint64_t hash, uint32_t key) {
  const uint64_t h = ((uint64_t{key} * 0x9e3779b97f4a7c15ULL) ^ hash) * 0xbf58476d1ce4e5b9ULL;
  // Linear probing wraps with this mask, so `states` needs a power-of-two size, as
  // row_visitor_capacity gives.
  return static_cast<size_t>(h & (v.states.size() - 1));
}

// Slot holding (hash, key), or the empty slot where it would go.
size_t probe(const RowVisitor& v, uint64_t hash, uint32_t key) {
  size_t i = first_slot(v, hash, key);
  while (v.states[i].key != kEmptyKey && !(v.states[i].key == key && v.states[i].hash == hash)) {
    i = (i + 1) & (v.states.size() - 1);
  }
  return i;
}

void insert(RowVisitor& v, uint64_t hash, uint32_t key) {
  const size_t i = probe(v, hash, key);
  if (v.states[i].key == kEmptyKey) {
    v.states[i] = {hash, key};
    v.state_count += 1;
  }
}

// Pattern-loop count of a cell, or 0.
uint32_t loop_count_of(const Cell& c, FormatKind format) {
  if (format == FormatKind::S3m) return (c.effect == 19 && (c.param >> 4) == 0xB) ? (c.param & 0x0F) : 0;
  return (c.effect == 14 && (c.param >> 4) == 6) ? (c.param & 0x0F) : 0;
}

}  // namespace

RowVisitor new_row_visitor(uint64_t capacity) {
  RowVisitor v;
  v.visited.assign(1024, 0);
  v.visited_in_loop.assign(1024, 0);
  v.states.assign(static_cast<size_t>(capacity), RowVisitorEntry{});
  return v;
}

// Sizes the table by the loop states the song can reach: the product over channels of (highest
// loop count + 1), capped at 32768. Example: one channel looping up to 3 times gives 4, and a song
// length of 2 gives 4 × 2 × 256 = 2048, doubled to 4096. Songs with no pattern loop get the 2048
// floor.
uint64_t row_visitor_capacity(const Song& song) {
  const uint32_t channels = song.channel_count;
  if (channels == 0) return 2048;
  std::vector<uint32_t> highest(channels, 0);
  for (const Pattern& p : song.patterns) {
    if (p.channels == 0) continue;
    for (size_t i = 0; i < p.cells.size(); ++i) {
      const size_t column = i % p.channels;
      if (column < channels) highest[column] = std::max(highest[column], loop_count_of(p.cells[i], song.format));
    }
  }
  uint64_t product = 1;
  for (uint32_t l : highest) {
    product *= l + 1;
    if (product > 32767) product = 32768;
  }
  if (product == 1) return 2048;
  const uint64_t v = std::min<uint64_t>(product * std::max<uint32_t>(song.song_length, 1) * 256, 32768);
  return std::max<uint64_t>(2048, std::bit_ceil(2 * v));
}

uint64_t loop_state_hash(const std::vector<ChannelState>& channels) {
  uint64_t h = kLoopHashBasis;
  for (size_t i = 0; i < channels.size(); ++i) {
    if (channels[i].loop_count == 0) continue;
    // Only channels with a nonzero loop counter are hashed, so with no loop running the result
    // stays kLoopHashBasis, which the callers read as outside any loop.
    h = (h ^ i) * kFnvPrime;
    h = (h ^ channels[i].loop_count) * kFnvPrime;
  }
  return h;
}

void reset_row_visitor(RowVisitor& v, uint32_t order, uint32_t row, const std::vector<ChannelState>& channels) {
  std::fill(v.visited.begin(), v.visited.end(), 0);
  std::fill(v.visited_in_loop.begin(), v.visited_in_loop.end(), 0);
  std::fill(v.states.begin(), v.states.end(), RowVisitorEntry{});
  v.state_count = 0;
  v.reset_pending = false;
  // Rows past 255 and keys at or past `limit` are left unmarked.
  if (row >= 256) return;
  const uint64_t key = uint64_t{order} * 256 + row;
  if (key >= v.limit) return;
  set_bit(v.visited, static_cast<uint32_t>(key));
  const uint64_t h = loop_state_hash(channels);
  if (h != kLoopHashBasis) {
    set_bit(v.visited_in_loop, static_cast<uint32_t>(key));
    if (v.states.size() > 1) insert(v, h, static_cast<uint32_t>(key));
  }
}

// True when the row was met before in the same loop state, or when a full table can no longer
// tell.
bool visit_row(RowVisitor& v, uint32_t order, uint32_t row, const std::vector<ChannelState>& channels) {
  const uint64_t wide_key = uint64_t{order} * 256 + row;
  if (row > 255 || wide_key >= v.limit) return false;
  const uint32_t key = static_cast<uint32_t>(wide_key);
  const uint64_t h = loop_state_hash(channels);
  if (h == kLoopHashBasis && !test_bit(v.visited_in_loop, key)) {
    const bool seen = test_bit(v.visited, key);
    set_bit(v.visited, key);
    return seen;
  }
  const bool full = v.state_count >= table_full_at(v) || v.states.empty();
  // A row seen before only outside loops gets an entry under the basis hash, so that plain visit
  // still matches once the row is tracked in the table.
  if (test_bit(v.visited, key) && !test_bit(v.visited_in_loop, key)) {
    if (full) return true;
    insert(v, kLoopHashBasis, key);
  }
  set_bit(v.visited, key);
  set_bit(v.visited_in_loop, key);
  if (v.states.empty()) return true;
  const size_t slot = probe(v, h, key);
  if (v.states[slot].key != kEmptyKey) return true;
  // A full table reports the row as seen.
  if (v.state_count >= table_full_at(v)) return true;
  v.states[slot] = {h, key};
  v.state_count += 1;
  return false;
}

}  // namespace trevmor
