/*
 * Checks what load_module makes of MOD files. Most tests build a module with the modwriter
 * fixtures, write it to bytes, sometimes patch those bytes at fixed offsets to reach cases the
 * writer cannot express, and load the result. The loaded Song is then checked for header fields,
 * signature channel counts, 15- or 31-sample layout, pattern count, sample and loop clipping,
 * blank-pattern remapping and the panning heuristics. The trailer tests assemble the block and
 * chunk layouts by hand. They feed them to strip_trailers and apply_sample_extensions directly, or
 * append them to a whole module so their effect reaches the loaded song.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fixtures.h"
#include "trevmor/loader.h"

namespace trevmor {
namespace {

using test::basic_module;
using test::load_ok;
using test::note;
using test::put;

// Overwrites two existing bytes high byte first, so 300 becomes 0x01 then 0x2C; operator[] does no
// bounds check, so at + 1 must already lie inside the buffer.
void put_be16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}

TEST(ModLoader, ReadsHeaderSamplesOrdersAndCells) {
  modwriter::Module m = basic_module(2);
  m.restart = 1;
  m.samples[0].finetune = 0x1F;  // only the low nibble counts
  m.samples[0].volume = 80;      // kept unchecked
  put(m, 1, 63, 3, note(428, 1, 0xC, 0x20));
  const Song song = load_ok(m);
  // The title keeps its whole fixed field: the 7 characters of "fixture" plus 13 zero bytes make
  // 20.
  EXPECT_EQ(song.title, std::string("fixture") + std::string(13, '\0'));
  EXPECT_EQ(song.channel_count, 4u);
  // Only one sample was written, yet all 31 slots are loaded; the other 30 are present but empty.
  EXPECT_EQ(song.instrument_count, 31u);
  EXPECT_EQ(song.samples.size(), 31u);
  EXPECT_EQ(song.instruments.size(), 31u);
  EXPECT_EQ(song.song_length, 2u);
  EXPECT_EQ(song.restart_position, 1u);
  // The order table is always kept at 128 entries; song_length, not the table size, says how many
  // are played.
  EXPECT_EQ(song.orders.size(), 128u);
  EXPECT_EQ(song.patterns.size(), 2u);
  EXPECT_EQ(song.samples[0].finetune, 0x0F);
  EXPECT_EQ(song.samples[0].volume, 80);
  EXPECT_EQ(song.samples[0].length, 64u);
  EXPECT_EQ(song.samples[0].data8, m.samples[0].data);
  EXPECT_EQ(song.samples[0].c2spd, 8363u);
  EXPECT_FALSE(song.samples[0].interpolate);
  // 63 * 4 + 3 = 255 is the last cell of the second pattern with four channels.
  const Cell& c = song.patterns[1].cells[63 * 4 + 3];
  EXPECT_EQ(c.period, 428);
  EXPECT_EQ(c.instrument, 1);
  EXPECT_EQ(c.effect, 0xC);
  EXPECT_EQ(c.param, 0x20);
  EXPECT_EQ(song.format, FormatKind::Mod);
  EXPECT_EQ(song.mix_mode, 3);
  EXPECT_EQ(song.initial_speed, 6u);
  EXPECT_EQ(song.initial_tempo, 125u);
  EXPECT_TRUE(song.standard_periods);
  EXPECT_TRUE(song.default_pans.empty());
}

TEST(ModLoader, RejectsShortFilesAndFlt8) {
  // Calls error() without checking, so every input passed to it must fail to load.
  auto error_of = [](const std::vector<uint8_t>& b) { return load_module(b).error().index(); };
  EXPECT_EQ(error_of({}), LoadError(ModTruncatedHeader{}).index());
  // 599 bytes still fails on the header, while 600 passes it and only then fails on the patterns,
  // so the header check lies between the two sizes.
  EXPECT_EQ(error_of(std::vector<uint8_t>(599, 0)), LoadError(ModTruncatedHeader{}).index());
  EXPECT_EQ(error_of(std::vector<uint8_t>(600, 0)), LoadError(ModTruncatedPatterns{}).index());

  modwriter::Module m = basic_module(1);
  m.tag = "FLT8";
  std::vector<uint8_t> bytes = modwriter::write_mod(m);
  // The file ends just after the signature at offset 1080, yet the signature error is reported
  // rather than a truncation, so the signature is checked before the patterns.
  bytes.resize(1084);  // whatever follows
  const Result<Song> r = load_module(bytes);
  ASSERT_FALSE(r.ok());
  // std::get throws on any other alternative, so this line also checks the kind of error.
  const auto& e = std::get<ModUnsupported>(r.error());
  EXPECT_EQ(e.signature, "FLT8");
  EXPECT_EQ(e.reason, "Startrekker 8-channel, whose patterns are interleaved");

  modwriter::Module huge = basic_module(1);
  // 65535 words is 131070 bytes, far past the file's end; this is rejected, while the smaller
  // shortfall in CutsShortSampleDataAndPadsIt is padded instead.
  huge.samples[0].declared_length_words = 65535;
  EXPECT_EQ(error_of(modwriter::write_mod(huge)), LoadError(ModSamplesBeyondEnd{}).index());
}

TEST(ModLoader, SignatureChannelCounts) {
  struct Case { const char* tag; int channels; };
  // 0 marks a tag that is unrecognised or out of range (0, 33 or 00 channels); -1 marks the one
  // tag that is recognised but refused.
  const Case cases[] = {{"M.K.", 4}, {"FEST", 4}, {"CD61", 6}, {"OCTA", 8}, {"TDZ2", 2}, {"9CHN", 9},
                        {"12CH", 12}, {"32CH", 32}, {"0CHN", 0}, {"33CH", 0}, {"00CH", 0}, {"abcd", 0}, {"FLT8", -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(mod_signature_channels({reinterpret_cast<const uint8_t*>(c.tag), 4}), c.channels) << c.tag;
  }
  // basic_module writes the tag "12CH" for 12 channels.
  modwriter::Module m = basic_module(1, 12);
  put(m, 0, 5, 11, note(214, 1));
  const Song song = load_ok(m);
  EXPECT_EQ(song.channel_count, 12u);
  EXPECT_EQ(song.patterns[0].channels, 12u);
  // 5 * 12 + 11 = 71: the row stride is the channel count, here 12.
  EXPECT_EQ(song.patterns[0].cells[5 * 12 + 11].period, 214);
}

TEST(ModLoader, TaglessFilesChoose31SamplesOnlyWhenLongEnough) {
  modwriter::Module m = basic_module(1);
  std::vector<uint8_t> bytes = modwriter::write_mod(m);
  std::memset(bytes.data() + 1080, 0, 4);  // an old module: the signature bytes are data
  // 1084 bytes of header and signature, 1024 for one pattern (64 rows x 4 channels x 4 bytes), and
  // the 64 sample bytes.
  ASSERT_EQ(bytes.size(), 1084u + 1024u + 64u);
  // Without a valid signature the file is still long enough for the 31-sample layout, so that
  // layout is chosen.
  EXPECT_EQ(load_ok(bytes).instrument_count, 31u);
  // One byte short of that layout, the loader falls back to 15 samples.
  bytes.pop_back();
  const Result<Song> r = load_module(bytes);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().instrument_count, 15u);

  // A real 15-sample module takes the instrument number from the low nibble only.
  modwriter::Module old = basic_module(1);
  // An empty tag makes the writer produce the 15-sample layout, as the count checked below shows.
  old.tag = "";
  // Instrument 17 is 0x11; only its low nibble, 1, survives.
  put(old, 0, 0, 0, note(428, 17));
  const Song song = load_ok(old);
  EXPECT_EQ(song.instrument_count, 15u);
  EXPECT_EQ(song.samples.size(), 15u);
  EXPECT_EQ(song.patterns[0].cells[0].instrument, 1);
}

TEST(ModLoader, ReadsEveryPatternThatFitsBeforeTheSamples) {
  modwriter::Module m = basic_module(6);
  // Three patterns of 256 cells (64 rows x 4 channels) are added but never put in the order list;
  // they are still loaded because they fit before the sample data.
  for (int i = 0; i < 3; ++i) m.patterns.emplace_back(256);
  EXPECT_EQ(load_ok(m).patterns.size(), 9u);
}

TEST(ModLoader, CutsShortSampleDataAndPadsIt) {
  modwriter::Module m = basic_module(1);
  m.samples[0].declared_length_words = 600;  // 1,200 bytes declared, 64 present
  const Song song = load_ok(m);
  const Sample& s = song.samples[0];
  ASSERT_EQ(s.length, 1200u);
  ASSERT_EQ(s.data8.size(), 1200u);
  // The 64 bytes that were present come first, unchanged.
  EXPECT_TRUE(std::equal(m.samples[0].data.begin(), m.samples[0].data.end(), s.data8.begin()));
  // Everything past them, up to the declared 1200 bytes, is zero.
  EXPECT_TRUE(std::all_of(s.data8.begin() + 64, s.data8.end(), [](int8_t v) { return v == 0; }));
}

// A loop past the sample's end is cut there, as in S3M and XM: it does not move back by the excess.
TEST(ModLoader, CutsLoopsAtTheEndOfTheSample) {
  modwriter::Module m = basic_module(1);
  // Four samples of 500 bytes, that is 250 words each.
  m.samples.assign(4, test::square_sample(500));  // 250 words each
  std::vector<uint8_t> bytes = modwriter::write_mod(m);
  auto set_loop = [&](int i, uint16_t start, uint16_t length) {
    // Offsets 46 and 48 are the loop-start and loop-length words of the i-th 30-byte sample record
    // after the 20-byte title; the values are in words.
    put_be16(bytes, 46 + 30 * i, start);
    put_be16(bytes, 48 + 30 * i, length);
  };
  // Start 100 words = byte 200, length 200 words = 400 bytes; 200 + 400 passes the 500-byte end,
  // so the length is cut to 300 and the start does not move.
  set_loop(0, 100, 200);
  // A loop length of 0 gives no loop, and the start is cleared as well.
  set_loop(1, 300, 0);
  set_loop(2, 10, 1);
  // Start 249 words = byte 498, length 4 bytes; only 2 bytes remain before the end, so the loop
  // keeps its start and is cut to 2 bytes.
  set_loop(3, 249, 2);
  const Song song = load_ok(bytes);
  EXPECT_EQ(song.samples[0].loop_start, 200u);
  EXPECT_EQ(song.samples[0].loop_length, 300u);
  EXPECT_EQ(song.samples[0].loop_kind, 1);
  EXPECT_EQ(song.samples[1].loop_start, 0u);
  EXPECT_EQ(song.samples[1].loop_length, 0u);
  EXPECT_EQ(song.samples[1].loop_kind, 0);
  // One word is no loop wherever it starts: nothing of it is kept.
  EXPECT_EQ(song.samples[2].loop_start, 0u);
  EXPECT_EQ(song.samples[2].loop_length, 0u);
  EXPECT_EQ(song.samples[2].loop_kind, 0);
  // The stored length decides: two words cut to the one word left still loop over that word.
  EXPECT_EQ(song.samples[3].loop_start, 498u);
  EXPECT_EQ(song.samples[3].loop_length, 2u);
  EXPECT_EQ(song.samples[3].loop_kind, 1);
}

TEST(ModLoader, OrdersBeyondThePatternsGoToOneBlankPattern) {
  modwriter::Module m = basic_module(2);
  std::vector<uint8_t> bytes = modwriter::write_mod(m);
  // Offset 952 is the start of the order table: 20 title bytes, 31 records of 30 bytes, then the
  // song-length and restart bytes. Order 5 is set to pattern 40, which does not exist.
  bytes[952 + 5] = 40;  // beyond the song length and beyond the patterns
  const Song song = load_ok(bytes);
  // The missing pattern is replaced by one added blank pattern, index 2, while orders that point
  // at real patterns stay as they are.
  ASSERT_EQ(song.patterns.size(), 3u);
  EXPECT_EQ(song.orders[5], 2);
  EXPECT_EQ(song.orders[1], 1);
}

TEST(ModLoader, PanningHeuristics) {
  struct Case {
    std::vector<uint8_t> set_pans;
    std::vector<uint8_t> coarse;
    uint16_t period;
    bool seven_bit, ignore;
  };
  // Each case lists fine pan values for effect 8 and coarse values for effect E with 0x80 added;
  // the two flags expected are listed last.
  const Case cases[] = {
      {{0x00, 0x40, 0x80}, {}, 428, true, false},
      {{0x00, 0x40, 0x80, 0xA4}, {}, 428, true, false},
      {{0x00, 0x40, 0x80, 0x95}, {}, 428, false, false},
      {{0x10, 0x20}, {}, 428, false, true},
      {{0x10, 0x20}, {}, 427, false, false},  // a non-standard period: not a plain ProTracker song
      {{0x10}, {0x4}, 428, true, false},      // E84 counts as 0x40
  };
  for (const Case& c : cases) {
    modwriter::Module m = basic_module(1);
    int row = 0;
    // One pan effect per row on channel 0, starting at row 0; row ends up as the count of cells
    // written and is streamed to tell failing cases apart.
    for (uint8_t p : c.set_pans) put(m, 0, row++, 0, note(c.period, 1, 0x8, p));
    for (uint8_t x : c.coarse) put(m, 0, row++, 0, note(c.period, 1, 0xE, static_cast<uint8_t>(0x80 | x)));
    const Song song = load_ok(m);
    EXPECT_EQ(song.pan_effects_7bit, c.seven_bit) << row;
    EXPECT_EQ(song.ignore_pan_effects, c.ignore) << row;
    // Only the period 428 counts as standard here; 427 turns the flag off.
    EXPECT_EQ(song.standard_periods, c.period == 428);
  }
}

// --- trailers and replacement samples ---

void put_le32(std::vector<uint8_t>& b, uint32_t v) {
  // Appends v little-endian, low byte first.
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Appends exactly the four tag characters, with no terminating zero.
void put_tag(std::vector<uint8_t>& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }

// Layout: opening tag, filler of payload + 4 bytes (or + 8 in the long form), payload as a 32-bit
// value, closing tag. With a payload of 12 the short form takes 32 bytes and the long form 36.
std::vector<uint8_t> trailer_block(uint32_t payload, bool long_form) {
  std::vector<uint8_t> b;
  put_tag(b, "KZVM");
  b.insert(b.end(), payload + (long_form ? 8 : 4), 0x5A);
  put_le32(b, payload);
  put_tag(b, "MVZK");
  return b;
}

// One entry of an extension chunk; in these tests flag value 2 makes the frames follow, and flag 1
// alone is used for entries that only turn interpolation on.
struct Entry {
  uint8_t sample;
  uint8_t flags;
  std::vector<int16_t> frames;
};

// Layout: tag, a zero 32-bit word, the body (count, then the entries), the body's size, closing
// tag. The count is passed apart from the entries so a chunk can announce more entries than it
// holds.
std::vector<uint8_t> extension_chunk(uint32_t count, const std::vector<Entry>& entries) {
  std::vector<uint8_t> body;
  put_le32(body, count);
  for (const Entry& e : entries) {
    body.push_back(e.sample);
    body.push_back(e.flags);
    if (e.flags & 2) {
      put_le32(body, static_cast<uint32_t>(e.frames.size()));
      for (int16_t f : e.frames) {
        body.push_back(static_cast<uint8_t>(f));
        // Each frame is written as 16 bits, little-endian.
        body.push_back(static_cast<uint8_t>(static_cast<uint16_t>(f) >> 8));
      }
    }
  }
  std::vector<uint8_t> b;
  put_tag(b, "KSX1");
  put_le32(b, 0);
  b.insert(b.end(), body.begin(), body.end());
  put_le32(b, static_cast<uint32_t>(body.size()));
  put_tag(b, "1XSK");
  return b;
}

TEST(Trailers, BlockIsFoundInBothFormsAndOnlyInsideTheFile) {
  const std::vector<uint8_t> module(100, 7);
  for (bool long_form : {false, true}) {
    std::vector<uint8_t> b = module;
    const auto block = trailer_block(12, long_form);
    b.insert(b.end(), block.begin(), block.end());
    const StrippedModule s = strip_trailers(b);
    EXPECT_TRUE(s.trailer_found);
    // Both forms are found and cut away, leaving only the 100 module bytes.
    EXPECT_EQ(s.data.size(), 100u);
  }
  std::vector<uint8_t> bogus = module;
  // 1000 is more than the 100 bytes in front of the closing tag, so the block would have to start
  // before the file; nothing is stripped.
  put_le32(bogus, 1000);  // points before the start
  put_tag(bogus, "MVZK");
  const StrippedModule s = strip_trailers(bogus);
  EXPECT_FALSE(s.trailer_found);
  EXPECT_EQ(s.data.size(), bogus.size());
}

TEST(Trailers, ChunkIsRemovedOnlyWhenEveryEntryFits) {
  const std::vector<uint8_t> module(100, 7);
  auto strip = [&](const std::vector<uint8_t>& chunk) {
    std::vector<uint8_t> b = module;
    b.insert(b.end(), chunk.begin(), chunk.end());
    const auto block = trailer_block(0, false);
    b.insert(b.end(), block.begin(), block.end());
    StrippedModule s = strip_trailers(b);
    return std::make_pair(s.data.size(), s.extensions.size());
  };
  // An empty chunk is still removed.
  EXPECT_EQ(strip(extension_chunk(0, {})), std::make_pair(size_t{100}, size_t{0}));
  const std::vector<Entry> two = {{0, 1, {}}, {1, 3, {1, 2, 3}}};
  EXPECT_EQ(strip(extension_chunk(2, two)), std::make_pair(size_t{100}, size_t{2}));
  const auto announced_three = extension_chunk(3, two);
  // Three entries announced but only two present: the chunk is left in the module data and no
  // extension is returned.
  EXPECT_EQ(strip(announced_three), std::make_pair(100 + announced_three.size(), size_t{0}));
}

TEST(Trailers, ReplacementSamplesAndInterpolationReachTheSong) {
  modwriter::Module m = basic_module(1);
  m.samples.assign(3, test::square_sample(1000));
  m.samples[2].name = "QVN:voice";
  put(m, 0, 0, 0, note(428, 1, 0x8, 0x10));  // would make the song ignore pan effects without the trailer
  std::vector<int16_t> exact(1000), wrong(999);
  // Values run from -15000 up to 14970, all within int16_t.
  for (size_t i = 0; i < exact.size(); ++i) exact[i] = static_cast<int16_t>(i * 30 - 15000);
  // Sample 0 gets frames of the right count; sample 1 gets 999 frames for 1000 bytes; sample 2 has
  // the tagged name; one entry only sets a flag; index 40 matches no loaded sample.
  m.trailer = extension_chunk(5, {{0, 3, exact}, {1, 3, wrong}, {2, 3, exact}, {1, 1, {}}, {40, 3, exact}});
  // The long form of the block, placed after the chunk.
  const auto block = trailer_block(4, true);
  m.trailer.insert(m.trailer.end(), block.begin(), block.end());

  const Song song = load_ok(m);
  ASSERT_TRUE(song.samples[0].data16.has_value());
  EXPECT_EQ(*song.samples[0].data16, exact);
  EXPECT_TRUE(song.samples[0].interpolate);
  EXPECT_FALSE(song.samples[1].data16.has_value());  // wrong frame count
  EXPECT_TRUE(song.samples[1].interpolate);
  EXPECT_FALSE(song.samples[2].data16.has_value());  // tagged samples keep their 8-bit data
  EXPECT_TRUE(song.samples[2].interpolate);
  EXPECT_FALSE(song.samples[3].interpolate);
  // Sample data is still found at the end of the module data.
  EXPECT_EQ(song.samples[2].data8, m.samples[2].data);
  // With the trailer present the pan heuristic does not switch pan effects off, despite the effect
  // 8 with 0x10 on row 0.
  EXPECT_FALSE(song.ignore_pan_effects);

  // The same module without the trailer block: the heuristics run.
  m.trailer.resize(m.trailer.size() - block.size());
  EXPECT_TRUE(load_ok(m).ignore_pan_effects);
}

TEST(Trailers, FlagOnlyEntryLeavesDataAlone) {
  std::vector<Sample> samples(2);
  samples[0].data8.assign(10, 1);
  // Index 7 is past the two samples, and nothing in the vector changes for it.
  apply_sample_extensions(samples, {{0, true, std::nullopt}, {7, true, std::vector<int16_t>(10)}});
  EXPECT_TRUE(samples[0].interpolate);
  EXPECT_FALSE(samples[0].data16.has_value());
  EXPECT_FALSE(samples[1].interpolate);
}

}  // namespace
}  // namespace trevmor
