/*
 * Serializes a Module into MOD bytes in the format's order: a 20-byte title, then 15 or 31 sample
 * headers, the song length, the restart byte, the 128-entry order table, the optional tag, every
 * pattern's cells, the sample data and finally the trailer. Lengths are stored big-endian in
 * 16-bit words and clamped. Absent samples, patterns and cells are written as zeros.
 */
#include "modwriter/mod_writer.h"

#include <algorithm>

namespace modwriter {
namespace {

// Pads with zero bytes up to width and cuts longer text; no terminator is added when the text
// fills the width.
void put_text(std::vector<uint8_t>& out, const std::string& s, size_t width) {
  for (size_t i = 0; i < width; ++i) out.push_back(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
}

// Clamped to 0xFFFF, so a 140000-byte loop start (70000 words) is written as 65535 rather than
// wrapping.
void put_word(std::vector<uint8_t>& out, uint32_t v) {
  v = std::min<uint32_t>(v, 0xFFFF);
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// Rounds up, so 5 bytes are 3 words, which matches the pad byte written with the data.
uint32_t data_words(const Sample& s) { return static_cast<uint32_t>((s.data.size() + 1) / 2); }

}  // namespace

std::vector<uint8_t> write_mod(const Module& m) {
  const bool old_layout = m.tag.empty();
  const size_t sample_slots = old_layout ? 15 : 31;
  const int channels = std::max(1, m.channels);
  std::vector<uint8_t> out;
  put_text(out, m.title, 20);

  for (size_t i = 0; i < sample_slots; ++i) {
    const Sample empty{};
    const Sample& s = i < m.samples.size() ? m.samples[i] : empty;
    put_text(out, s.name, 22);
    put_word(out, s.declared_length_words.value_or(data_words(s)));
    out.push_back(s.finetune & 0x0F);
    out.push_back(s.volume);
    put_word(out, s.loop_start / 2);
    put_word(out, s.loop_length >= 4 ? s.loop_length / 2 : 1);
  }

  const size_t order_count = std::min<size_t>(m.orders.size(), 128);
  out.push_back(m.song_length.value_or(static_cast<uint8_t>(order_count)));
  out.push_back(m.restart);
  size_t pattern_count = m.patterns.size();
  for (size_t i = 0; i < 128; ++i) {
    const uint8_t o = i < order_count ? m.orders[i] : 0;
    // The pattern count is the larger of the patterns given and the highest order entry plus one.
    // For example, orders {0, 5} with two patterns write six, the last four empty.
    pattern_count = std::max<size_t>(pattern_count, size_t{o} + 1);
    out.push_back(o);
  }
  if (!old_layout) put_text(out, m.tag, 4);

  const size_t cells = 64 * static_cast<size_t>(channels);
  for (size_t p = 0; p < pattern_count; ++p) {
    for (size_t i = 0; i < cells; ++i) {
      Cell c{};
      if (p < m.patterns.size() && i < m.patterns[p].size()) c = m.patterns[p][i];
      // Each cell takes 4 bytes: the sample's high nibble with period bits 8 to 11, the period's
      // low byte, the sample's low nibble with the effect, and the param.
      out.push_back(static_cast<uint8_t>((c.sample & 0xF0) | ((c.period >> 8) & 0x0F)));
      out.push_back(static_cast<uint8_t>(c.period));
      out.push_back(static_cast<uint8_t>(((c.sample & 0x0F) << 4) | (c.effect & 0x0F)));
      out.push_back(c.param);
    }
  }

  // Data follows only for the samples given, in slot order.
  for (size_t i = 0; i < std::min(sample_slots, m.samples.size()); ++i) {
    const Sample& s = m.samples[i];
    for (int8_t v : s.data) out.push_back(static_cast<uint8_t>(v));
    if (s.data.size() % 2) out.push_back(0);
  }
  out.insert(out.end(), m.trailer.begin(), m.trailer.end());
  return out;
}

}  // namespace modwriter
