// Small MOD fixtures for the tracker tests, written with the MOD writer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "modwriter/mod_writer.h"
#include "trevmor/reader.h"

namespace trevmor::test {

inline modwriter::Cell fx(uint8_t effect, uint8_t param) { return {0, 0, effect, param}; }
inline modwriter::Cell note(uint16_t period, uint8_t sample, uint8_t effect = 0, uint8_t param = 0) {
  return {period, sample, effect, param};
}

inline modwriter::Sample square_sample(size_t bytes = 64) {
  modwriter::Sample s;
  s.name = "square";
  for (size_t i = 0; i < bytes; ++i) s.data.push_back(i % 16 < 8 ? 64 : -64);
  return s;
}

// A module of `patterns` empty 4-channel patterns played in order, with one sample.
inline modwriter::Module basic_module(int patterns, int channels = 4) {
  modwriter::Module m;
  m.title = "fixture";
  m.channels = channels;
  if (channels != 4) m.tag = channels < 10 ? std::to_string(channels) + "CHN" : std::to_string(channels) + "CH";
  m.samples.push_back(square_sample());
  for (int p = 0; p < patterns; ++p) {
    m.patterns.emplace_back(64 * channels);
    m.orders.push_back(static_cast<uint8_t>(p));
  }
  return m;
}

inline void put(modwriter::Module& m, int pattern, int row, int channel, modwriter::Cell c) {
  m.patterns.at(pattern).at(row * m.channels + channel) = c;
}

inline Song load_ok(const std::vector<uint8_t>& bytes) {
  Result<Song> r = load_module(bytes);
  if (!r) ADD_FAILURE() << "load failed with error variant " << r.error().index();
  return r ? std::move(r.value()) : Song{};
}

inline Song load_ok(const modwriter::Module& m) { return load_ok(modwriter::write_mod(m)); }

}  // namespace trevmor::test
