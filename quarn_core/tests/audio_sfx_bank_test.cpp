// The sound-effect bank file in each of its layouts, cut short or with counts beyond what it holds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "quarn/audio/sfx_bank.h"
#include "quarn/audio/sfx_definition.h"

using namespace quarn::audio;

namespace {

// Builds the 24-byte header: eight magic bytes, then four 32-bit values in host byte order at
// offsets 8, 12, 16 and 20. The tests use these values as the counts of definitions, skipped
// 128-byte records, 256-byte wavetables and 128-byte curves.
std::vector<uint8_t> header(const char* magic, uint32_t d, uint32_t x, uint32_t w, uint32_t c) {
  std::vector<uint8_t> b(24);
  std::memcpy(b.data(), magic, 8);
  for (auto [off, v] : {std::pair{8, d}, {12, x}, {16, w}, {20, c}}) std::memcpy(b.data() + off, &v, 4);
  return b;
}

void append(std::vector<uint8_t>& b, size_t n, uint8_t fill) {
  for (size_t i = 0; i < n; ++i) b.push_back(fill);
}

bool all_zero(const std::vector<uint8_t>& v) {
  return std::all_of(v.begin(), v.end(), [](uint8_t x) { return x == 0; });
}

// Points at the nth 128-byte record of the loaded table, so n = 2 starts at byte 256.
const uint8_t* definition(const SfxBank& bank, size_t n) { return bank.definitions.data() + 128 * n; }

}  // namespace

// Both magics share one layout. The tables always hold 256 entries: 32768 bytes is 256 records of
// 128, and 65536 is 256 tables of 256. Whatever the file lacks stays zero.
TEST(SfxBank, CurrentLayoutsReadDefinitionsWavetablesAndCurves) {
  for (const char* magic : {"KZVSFX05", "KZVSFX04"}) {
    SCOPED_TRACE(magic);
    std::vector<uint8_t> b = header(magic, 2, 1, 1, 2);
    append(b, 128, 0x11);
    append(b, 128, 0x22);
    append(b, 128, 0xEE);  // the skipped record
    append(b, 256, 0x33);
    append(b, 128, 0x44);
    append(b, 100, 0x55);  // a partial second curve
    SfxBank bank = load_sfx_bank(b);
    EXPECT_EQ(bank.definitions.size(), 32768u);
    EXPECT_EQ(bank.wavetables.size(), 65536u);
    EXPECT_EQ(bank.curves.size(), 32768u);
    EXPECT_EQ(definition(bank, 0)[5], 0x11);
    EXPECT_EQ(definition(bank, 1)[127], 0x22);
    EXPECT_EQ(definition(bank, 2)[0], 0);
    EXPECT_EQ(bank.wavetables[255], 0x33);
    EXPECT_EQ(bank.wavetables[256], 0);
    EXPECT_EQ(bank.curves[127], 0x44);
    EXPECT_EQ(bank.curves[128], 0);
    // Two curves were announced but only one is whole, so the 100-byte tail is neither copied nor
    // counted.
    EXPECT_EQ(bank.curve_count, 1u);
  }
}

TEST(SfxBank, CountsBeyondTheFileOrTheTablesAreCut) {
  // A header alone with three definitions announced gives nothing.
  EXPECT_TRUE(all_zero(load_sfx_bank(header("KZVSFX05", 3, 0, 0, 0)).definitions));
  // 300 definitions: 256 are read, and the wavetables still start after all 300 (plus X).
  std::vector<uint8_t> b = header("KZVSFX05", 300, 2, 1, 0);
  // Each of the 302 records is filled with its index cut to a byte. The wavetable therefore starts
  // at 24 + 302 x 128 = 38680 bytes.
  for (int n = 0; n < 302; ++n) append(b, 128, static_cast<uint8_t>(n));
  append(b, 256, 0x77);
  SfxBank bank = load_sfx_bank(b);
  EXPECT_EQ(bank.definition_count, 256u);
  EXPECT_EQ(definition(bank, 255)[1], 255);
  EXPECT_EQ(bank.wavetables[0], 0x77);
  // Counts so large that the sections lie far beyond the file.
  std::vector<uint8_t> huge = header("KZVSFX05", 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
  append(huge, 128, 1);
  bank = load_sfx_bank(huge);
  // Only one whole record follows the header, so the definition count is cut to 1.
  EXPECT_EQ(bank.definition_count, 1u);
  EXPECT_TRUE(all_zero(bank.wavetables));
  EXPECT_TRUE(all_zero(bank.curves));
}

TEST(SfxBank, OlderLayoutIsConverted) {
  std::vector<uint8_t> b = header("KZVSFX03", 1, 0, 0, 0);
  std::vector<uint8_t> rec(128);
  // Each byte holds 0x80 plus its own offset. A moved byte shows where it came from, and a zero in
  // the result was written by the conversion.
  for (int i = 0; i < 128; ++i) rec[i] = static_cast<uint8_t>(0x80 | i);
  rec[0] = kDrumEngine;
  // A drum record whose model byte is 0 must come out with model 7.
  rec[0x28 + kParamModel] = 0;
  b.insert(b.end(), rec.begin(), rec.end());
  SfxBank bank = load_sfx_bank(b);
  const uint8_t* d = definition(bank, 0);
  EXPECT_EQ(d[0], kDrumEngine);
  EXPECT_EQ(d[7], rec[7]);
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    // The old operator blocks are 8 bytes each, from 0x08 to 0x27. The new ones are 12 bytes, from
    // 0x08 to 0x37, keeping the first six bytes.
    EXPECT_EQ(std::memcmp(d + 0x08 + 12 * k, rec.data() + 0x08 + 8 * k, 6), 0);
    for (int i = 6; i < 12; ++i) EXPECT_EQ(d[0x08 + 12 * k + i], 0);  // detune, feedback, waveform, curve
  }
  EXPECT_EQ(d[kDefParams + kParamModel], 7);  // drum fix
  EXPECT_EQ(d[kDefParams + 2], rec[0x2A]);
  for (int i = kDefReleaseMs; i < 128; ++i) EXPECT_EQ(d[i], 0);
}

TEST(SfxBank, EmptyAndBareTables) {
  std::vector<uint8_t> empty = header("KZVSFX02", 5, 0, 0, 0);
  append(empty, 1000, 0x12);
  // A KZVSFX02 header with 1000 bytes after it, and a 7-byte file shorter than any magic, both
  // leave every definition zero.
  EXPECT_TRUE(all_zero(load_sfx_bank(empty).definitions));
  EXPECT_TRUE(all_zero(load_sfx_bank(std::vector<uint8_t>(7, 0x12)).definitions));

  // With no header, 8192 bytes read as 256 records of 32 bytes, each placed at kDefParams while
  // byte 0 and the rest stay zero.
  SfxBank bank = load_sfx_bank(std::vector<uint8_t>(8192, 0x21));
  EXPECT_EQ(bank.definition_count, 256u);
  EXPECT_EQ(definition(bank, 255)[kDefParams + 31], 0x21);
  EXPECT_EQ(definition(bank, 255)[kDefParams + 32], 0);
  EXPECT_EQ(definition(bank, 255)[0], 0);

  // 8266 bytes read instead as 64-byte records: 129 whole ones take 8256 bytes and the last 10 are
  // dropped.
  bank = load_sfx_bank(std::vector<uint8_t>(8256 + 10, 0x21));
  EXPECT_EQ(bank.definition_count, 129u);
  EXPECT_EQ(definition(bank, 128)[kDefParams + 63], 0x21);
  EXPECT_EQ(definition(bank, 129)[kDefParams], 0);
}
