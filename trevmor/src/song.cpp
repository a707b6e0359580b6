/*
 * Provides helpers that the loaders share. They bound a sample's usable frames, patch the order
 * list so each entry names a real pattern, build patterns and one-sample-per-instrument lists,
 * trim and test padded names, and interpolate envelope values at a tick. None of the functions
 * keeps state between calls. They work only on the Song, Pattern, Sample and Envelope values
 * passed in.
 */
#include "trevmor/song.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace trevmor {

namespace {

[[noreturn]] void fatal(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::abort();
}

}  // namespace

// Counts the frames in data8, lowered to the size of data16 when that buffer is present, and
// clamps the result to uint32 range. For example, 1000 bytes of data8 and 800 entries of data16
// give 800.
uint32_t Sample::playable_frames() const {
  size_t n = data8.size();
  if (data16) n = std::min(n, data16->size());
  return static_cast<uint32_t>(std::min<size_t>(n, std::numeric_limits<uint32_t>::max()));
}

// Sums the loop in 64 bits so it cannot wrap. For example, loop_start 4000000000 plus loop_length
// 500000000 clamps to the uint32 maximum, and that is then cut down to playable_frames.
uint32_t Sample::end_frame() const {
  uint32_t end = length;
  if (loop_kind != 0) {
    const uint64_t loop_end = uint64_t{loop_start} + loop_length;
    end = static_cast<uint32_t>(std::min<uint64_t>(loop_end, std::numeric_limits<uint32_t>::max()));
  }
  return std::min(end, playable_frames());
}

// An order past the list, or one naming a missing pattern, falls back to 64 rows.
uint32_t Song::rows_at(uint32_t order) const {
  if (order < orders.size() && orders[order] < patterns.size()) return patterns[orders[order]].rows();
  return 64;
}

// Aborts on zero channels, or when rows times channels cannot fit in a vector. Zero rows gives an
// empty cell list.
Pattern new_pattern(uint32_t rows, uint32_t channels) {
  if (channels == 0) fatal("a tracker pattern must have at least one channel");
  const uint64_t cells = uint64_t{rows} * channels;
  if (cells > std::vector<Cell>().max_size()) fatal("pattern geometry exceeds addressable memory");
  Pattern p;
  p.cells.assign(static_cast<size_t>(cells), Cell{});
  p.channels = channels;
  return p;
}

// Leaves the list alone when every order is valid. Otherwise each bad order is pointed at index n
// and one blank 64-row pattern is appended there. For example, 3 patterns with orders {0,5,1}
// become {0,3,1} plus a fourth pattern. An order of at least n only exists when n is 255 or less,
// so the uint8 cast cannot wrap.
void normalize_orders(std::vector<Pattern>& patterns, std::vector<uint8_t>& orders, uint32_t channels) {
  const size_t n = patterns.size();
  if (std::all_of(orders.begin(), orders.end(), [n](uint8_t o) { return o < n; })) return;
  for (uint8_t& o : orders) {
    if (o >= n) o = static_cast<uint8_t>(n);
  }
  patterns.push_back(new_pattern(64, channels));
}

// Replaces any existing instruments with one per sample, each naming just its own sample, and
// returns how many were made.
uint32_t instruments_from_samples(Song& song) {
  song.instruments.clear();
  song.instruments.reserve(song.samples.size());
  for (size_t i = 0; i < song.samples.size(); ++i) {
    Instrument inst;
    inst.name = song.samples[i].name;
    inst.sample_base = static_cast<uint32_t>(i);
    inst.sample_count = 1;
    song.instruments.push_back(std::move(inst));
  }
  return static_cast<uint32_t>(song.instruments.size());
}

std::string_view unpadded_name(std::string_view name) {
  while (!name.empty() && (name.back() == '\0' || name.back() == ' ')) name.remove_suffix(1);
  return name;
}

// Only trailing NULs and spaces are removed before the prefix test, so a leading space makes the
// name count as untagged.
bool is_tagged_sample_name(std::string_view name) {
  name = unpadded_name(name);
  static constexpr std::string_view kTags[] = {"KZ8:", "QVN:", "KOZV:", "SYN:", "PATCH:"};
  return std::any_of(std::begin(kTags), std::end(kTags), [name](std::string_view t) { return name.starts_with(t); });
}

// An empty envelope yields 64, and ticks at or before the first point yield its value. A tick
// between two points is interpolated in a straight line: (0,0) and (10,64) at tick 5 give 32.
// Points with equal ticks use a span of 1, and ticks past the end yield the last value.
float envelope_value_at(const Envelope& e, uint32_t tick) {
  if (e.points.empty()) return 64.0f;
  if (tick <= e.points.front().tick) return e.points.front().value;
  for (size_t i = 0; i + 1 < e.points.size(); ++i) {
    const EnvelopePoint a = e.points[i], b = e.points[i + 1];
    if (tick < b.tick) {
      const float span = b.tick > a.tick ? static_cast<float>(b.tick - a.tick) : 1.0f;
      return a.value + (static_cast<float>(b.value) - a.value) * static_cast<float>(tick - a.tick) / span;
    }
  }
  return e.points.back().value;
}

}  // namespace trevmor
