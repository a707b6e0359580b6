// Small fixtures for the tracker tests: MOD files written with the MOD writer, and XM or S3M songs built in
// memory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "modwriter/mod_writer.h"
#include "trevmor/engine.h"
#include "trevmor/reader.h"
#include "trevmor/song.h"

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

// An XM or S3M song of one 64-row pattern and the one sample given, built directly.
inline Song tracker_song(FormatKind format, uint32_t channels, const Sample& sample) {
  Song song;
  song.format = format;
  song.frequency_mode = format == FormatKind::Xm ? kFreqXmLinear : kFreqS3m;
  song.channel_count = channels;
  song.patterns.push_back(new_pattern(64, channels));
  song.orders = {0};
  song.song_length = 1;
  song.samples.push_back(sample);
  instruments_from_samples(song);
  return song;
}

inline Cell& cell(Song& song, int row, int channel) {
  return song.patterns[0].cells[row * song.channel_count + channel];
}

inline void run_ticks(const Song& song, PlayerState& p, int ticks) {
  for (int i = 0; i < ticks; ++i) process_tick(song, p);
}

}  // namespace trevmor::test
