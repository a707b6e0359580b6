// Remembers the (order, row) positions read, with the pattern-loop state at each, so the player can tell
// when a song has come back to where it has already been.
#pragma once

#include <cstdint>
#include <vector>

namespace trevmor {

struct Song;
struct ChannelState;

struct RowVisitorEntry {
  uint64_t hash = 0;
  uint32_t key = 0xFFFFFFFF;  // 0xFFFFFFFF = empty slot
};

struct RowVisitor {
  std::vector<uint64_t> visited;          // 65,536 bits
  std::vector<uint64_t> visited_in_loop;  // 65,536 bits
  std::vector<RowVisitorEntry> states;    // power-of-two capacity, open addressing
  uint64_t state_count = 0;
  uint64_t limit = 65536;
  bool reset_pending = false;
};

inline constexpr uint64_t kLoopHashBasis = 0xcbf29ce484222325ULL;

RowVisitor new_row_visitor(uint64_t capacity);
uint64_t row_visitor_capacity(const Song& song);
void reset_row_visitor(RowVisitor& visitor, uint32_t order, uint32_t row, const std::vector<ChannelState>& channels);

// FNV-1a over the channels whose pattern-loop counter runs; the basis when none does.
uint64_t loop_state_hash(const std::vector<ChannelState>& channels);

// The visit test after a row advance: true when the position was already read in the same loop state
// (or the table is full), which ends the song.
bool visit_row(RowVisitor& visitor, uint32_t order, uint32_t row, const std::vector<ChannelState>& channels);

}  // namespace trevmor
