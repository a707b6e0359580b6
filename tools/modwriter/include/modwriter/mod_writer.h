// Writes ProTracker-style MOD files from a plain description: the song composer's output format and the
// tracker tests' fixture maker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace modwriter {

struct Sample {
  std::string name;                 // up to 22 bytes, longer names are cut
  std::vector<int8_t> data;         // an odd byte count is padded with one 0 byte
  uint8_t finetune = 0;             // low nibble is written
  uint8_t volume = 64;
  uint32_t loop_start = 0;          // bytes (written as words, rounded down)
  uint32_t loop_length = 0;         // bytes; below 4 is written as the "no loop" length of one word
  // Written instead of the length the data gives, in words: lets tests declare more data than the file holds.
  std::optional<uint16_t> declared_length_words;
};

struct Cell {
  uint16_t period = 0;              // 12-bit Amiga period, 0 = none
  uint8_t sample = 0;               // 1-based, 0 = none
  uint8_t effect = 0;               // 0..15
  uint8_t param = 0;
};

struct Module {
  std::string title;                // up to 20 bytes
  std::string tag = "M.K.";         // 4 bytes; empty writes the old 15-sample layout without a tag
  int channels = 4;                 // cells per row in every pattern
  std::vector<Sample> samples;      // up to 31 (15 without a tag); missing ones are written empty
  std::vector<std::vector<Cell>> patterns;  // each 64 * channels cells, row-major; short ones are padded
  std::vector<uint8_t> orders;      // up to 128
  uint8_t restart = 127;
  std::optional<uint8_t> song_length;  // written instead of orders.size() when set
  std::vector<uint8_t> trailer;        // raw bytes appended after the sample data
};

// The file's bytes. Patterns named by an order but not given are written empty.
std::vector<uint8_t> write_mod(const Module& m);

}  // namespace modwriter
