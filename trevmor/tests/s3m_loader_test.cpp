/*
 * Checks the S3M loader against modules built in memory. An S3mModule is filled in, pack_s3m makes
 * its packed patterns, write_s3m turns it into file bytes, and the loaded Song is compared field
 * by field. Tests that need malformed input patch or cut those bytes directly, using the test
 * helpers to find parapointer and instrument header offsets. They then call load_module so the
 * Result's error variant can be inspected. Cells are addressed as row * channels + channel, and
 * most modules here get four channels, so row r of channel 0 is cell r * 4.
 */
#include "trevmor/s3m_loader.h"

#include <gtest/gtest.h>

#include "fixtures.h"
#include "s3m_xm_writer.h"

namespace trevmor {
namespace {

using test::pack_s3m;
using test::S3mEvent;
using test::S3mInstrument;
using test::S3mModule;
using test::write_s3m;

// Both overloads go through test::load_ok; the module form serialises first, while the byte form
// lets a test patch the file before loading.
Song load(const std::vector<uint8_t>& file) { return test::load_ok(file); }
Song load(const S3mModule& m) { return load(write_s3m(m)); }

// With no events the single packed pattern is still present, so the song has one pattern whose
// cells are all empty.
S3mModule one_pattern(std::vector<S3mEvent> events = {}) {
  S3mModule m;
  m.patterns.push_back(pack_s3m(events));
  return m;
}

// Yields the context string of an S3mTruncated error, which tests compare with the name of the
// table that ran out.
std::string_view truncated_context(const Result<Song>& r) { return test::truncated_context<S3mTruncated>(r); }

TEST(S3mLoader, HeaderFieldsAndSongShape) {
  // Note 0x40 is octave 4, semitone 0 and loads as 4 * 12 + 0 + 1 = 49; volume 32 becomes 0x10 +
  // 32 = 0x30; row 0 channel 1 is cell index 1.
  S3mModule m = one_pattern({{.row = 0, .channel = 1, .note = 0x40, .instrument = 1, .volume = 32, .effect = 1, .param = 3}});
  m.title = "a title";
  m.global_volume = 80;
  // Out-of-range timing values come back adjusted: speed 0 as 1, tempo 20 as 32, and global volume
  // 80 as 64.
  m.speed = 0;
  m.tempo = 20;
  // 0x51 sets three flag bits at once, and st2_vibrato, amiga_limits and fast_volume_slides are
  // all expected on.
  m.flags = 0x51;
  m.orders = {0, 0};
  m.instruments.push_back({.data = std::vector<uint8_t>(10, 0x80)});
  const Song s = load(m);
  // The title keeps its full 28-byte field: 7 characters plus 21 NULs.
  EXPECT_EQ(s.title, std::string("a title") + std::string(21, '\0'));
  EXPECT_EQ(s.format, FormatKind::S3m);
  EXPECT_EQ(s.frequency_mode, kFreqS3m);
  EXPECT_EQ(s.mix_mode, 5);
  EXPECT_TRUE(s.mode_set);
  EXPECT_EQ(s.global_volume, 64u);
  EXPECT_EQ(s.initial_speed, 1u);
  EXPECT_EQ(s.initial_tempo, 32u);
  EXPECT_TRUE(s.st2_vibrato);
  EXPECT_TRUE(s.amiga_limits);
  EXPECT_TRUE(s.fast_volume_slides);
  EXPECT_EQ(s.channel_count, 4u);  // settings 0, 9, 2, 11 then 255 without data
  EXPECT_EQ(s.song_length, 2u);
  EXPECT_EQ(s.restart_position, 0u);
  EXPECT_EQ(s.instrument_count, 1u);
  ASSERT_EQ(s.instruments.size(), 1u);
  EXPECT_EQ(s.instruments[0].sample_base, 0u);
  ASSERT_EQ(s.patterns.size(), 1u);
  EXPECT_EQ(s.patterns[0].channels, 4u);
  EXPECT_EQ(s.patterns[0].rows(), 64u);
  const Cell c = s.patterns[0].cells[1];
  EXPECT_EQ(c, (Cell{0, 49, 1, 0x30, 1, 3}));
  // Settings below 8 pan to 0x30 and settings 8 to 15 to 0xC0, so 0, 9, 2, 11 alternate left and
  // right.
  EXPECT_EQ(s.default_pans, (std::vector<uint8_t>{0x30, 0xC0, 0x30, 0xC0}));
  for (const ChannelType& t : s.channel_types) EXPECT_EQ(t.kind, 6);

  // With the flag bits cleared, fast volume slides still follow from the tracker version: 0x1300
  // turns them on, 0x1301 does not.
  m.flags = 0;
  m.version = 0x1300;
  EXPECT_TRUE(load(m).fast_volume_slides);
  m.version = 0x1301;
  EXPECT_FALSE(load(m).fast_volume_slides);
}

TEST(S3mLoader, OrdersSkipMarkersAndStopAtTheEnd) {
  struct Case { std::vector<uint8_t> bytes; std::vector<uint8_t> orders; };
  // 254 entries are skipped and 255 ends the list; when nothing is left, as with an empty list or
  // one holding only markers before the end, the result is the single order 0.
  const Case cases[] = {{{254, 254, 255, 3}, {0}}, {{1, 254, 2}, {1, 2}}, {{}, {0}}, {{0, 255, 1}, {0}}};
  for (const Case& c : cases) EXPECT_EQ(collect_s3m_orders(c.bytes), c.orders);

  // Orders naming no pattern go to one blank pattern; with no patterns at all that is pattern 0.
  S3mModule m;
  m.orders = {0};
  Song s = load(m);
  ASSERT_EQ(s.patterns.size(), 1u);
  EXPECT_EQ(s.patterns[0].rows(), 64u);
  EXPECT_EQ(s.orders, (std::vector<uint8_t>{0}));
  EXPECT_TRUE(s.samples.empty());
  EXPECT_TRUE(s.instruments.empty());
  m = one_pattern();
  // Order 7 names no pattern, so it is remapped to a blank pattern appended as index 1; the 254
  // marker is dropped, giving 0, 1, 0.
  m.orders = {0, 7, 254, 0};
  s = load(m);
  EXPECT_EQ(s.orders, (std::vector<uint8_t>{0, 1, 0}));
  EXPECT_EQ(s.patterns.size(), 2u);
}

TEST(S3mLoader, ChannelCountPansAndTypes) {
  // Pattern data only in channel 20, whose setting decides whether it widens the song.
  S3mModule m = one_pattern({{.row = 3, .channel = 20, .effect = 1, .param = 2}});
  // Only the first three settings are enabled, so only the data in channel 20 can raise the count
  // past 3; with setting 255 there it still widens the song to 21.
  m.settings.fill(255);
  m.settings[0] = 0;
  m.settings[1] = 8;
  m.settings[2] = 16;
  EXPECT_EQ(load(m).channel_count, 21u);
  m.settings[20] = 0x95;  // a disabled OPL channel
  EXPECT_EQ(load(m).channel_count, 3u);
  m.settings[20] = 0x85;  // a disabled sample channel
  EXPECT_EQ(load(m).channel_count, 21u);
  m.settings.fill(255);
  // The default settings of one_pattern give four channels; a module with every setting 255 and no
  // data still gets one.
  EXPECT_EQ(load(one_pattern()).channel_count, 4u);
  S3mModule none = one_pattern();
  none.settings.fill(255);
  EXPECT_EQ(load(none).channel_count, 1u);

  S3mModule p = one_pattern();
  p.settings = {};
  // Settings 30 and above, and the disabled 0x85 and 0x90, add no channels because the pattern has
  // no events, so six channels remain.
  const uint8_t settings[] = {3, 12, 16, 24, 25, 29, 30, 0x85, 0x90};
  for (size_t c = 0; c < std::size(settings); ++c) p.settings[c] = settings[c];
  for (size_t c = std::size(settings); c < 32; ++c) p.settings[c] = 255;
  // Pan marker 252 brings the pan table into use: an entry with bit 5 set gives its low nibble
  // times 17, so 0x27 becomes 119, while 0x0F falls back to setting 16, which centres at 0x80.
  p.pan_marker = 252;
  p.pan_table[1] = 0x20 | 7;  // used: 7 x 17
  p.pan_table[2] = 0x0F;      // no bit 5: from the setting
  Song s = load(p);
  ASSERT_EQ(s.channel_count, 6u);  // 30 and above do not count without data
  EXPECT_EQ(s.default_pans, (std::vector<uint8_t>{0x30, 119, 0x80, 0x80, 0x80, 0x80}));
  // Each pair is kind then index: settings 3 and 12 give kind 6, 16 and 24 give kind 0 with
  // indices 0 and 8, 25 gives kind 1 and 29 kind 5.
  const std::vector<std::pair<uint8_t, uint8_t>> types = {{6, 0}, {6, 0}, {0, 0}, {0, 8}, {1, 0}, {5, 0}};
  for (size_t c = 0; c < types.size(); ++c) {
    EXPECT_EQ(s.channel_types[c].kind, types[c].first) << c;
    EXPECT_EQ(s.channel_types[c].index, types[c].second) << c;
  }
  // Mono: centred whatever the table says.
  p.master = 0x30;
  s = load(p);
  EXPECT_EQ(s.default_pans, std::vector<uint8_t>(6, 128));
}

TEST(S3mLoader, NoteAndVolumeConversion) {
  struct NoteCase { uint8_t in, out; };
  // Note bytes hold the octave in the high nibble and the semitone in the low one: 0x4A is 4 * 12
  // + 10 + 1 = 59 and 0x9B is 9 * 12 + 11 + 1 = 120, while semitone 12 (0x4C) or octave 10 (0xA0)
  // give 0; 254 passes through and 255 means no note.
  const NoteCase notes[] = {{0x4A, 59}, {0x4C, 0}, {0xA0, 0}, {0x00, 1}, {0x9B, 120}, {254, 254}, {255, 0}};
  struct VolCase { uint8_t in, out; };
  // Volumes 0 to 64 become 0x10 plus the value; 128 to 192 land in 0xC0 to 0xCF, so 160 gives
  // 0xC8; 65, 193 and 255 give no volume.
  const VolCase vols[] = {{64, 0x50}, {0, 0x10}, {128, 0xC0}, {160, 0xC8}, {192, 0xCF}, {193, 0}, {65, 0}, {255, 0}};
  std::vector<S3mEvent> events;
  int row = 0;
  // Each event takes its own row of channel 0, so the checks below step through cells at row * 4.
  for (const NoteCase& n : notes) events.push_back({.row = row++, .channel = 0, .note = n.in, .instrument = 2});
  for (const VolCase& v : vols) events.push_back({.row = row++, .channel = 0, .volume = v.in});
  const Song s = load(one_pattern(events));
  row = 0;
  for (const NoteCase& n : notes) {
    EXPECT_EQ(s.patterns[0].cells[row * 4].note, n.out) << int(n.in);
    // The instrument stays even on rows whose note was dropped to 0.
    EXPECT_EQ(s.patterns[0].cells[row++ * 4].instrument, 2);
  }
  for (const VolCase& v : vols) EXPECT_EQ(s.patterns[0].cells[row++ * 4].volume, v.out) << int(v.in);
}

TEST(S3mLoader, PackedPatternsCutShortKeepWhatWasRead) {
  std::vector<uint8_t> packed = pack_s3m({{.row = 9, .channel = 0, .effect = 2, .param = 1},
                                          {.row = 10, .channel = 1, .note = 0x40, .instrument = 1},
                                          {.row = 10, .channel = 2, .note = 0x41, .instrument = 3, .effect = 4, .param = 5}});
  // Cut in the middle of row 10's second event: its note and instrument are there, effect and param not.
  size_t cut = 0;
  // Walks the packed bytes until ten row-end zeros have passed, leaving cut at the first byte of
  // row 10; rows 0 to 8 are a bare zero each and row 9 is a mask, effect and param before its
  // zero.
  for (int row = 0; row < 10; ++cut) row += packed[cut] == 0;
  cut += 3 + 3;  // first event of row 10, then the mask, note and instrument of the second
  S3mModule m;
  m.patterns.push_back(std::vector<uint8_t>(packed.begin(), packed.begin() + cut));
  Song s = load(m);
  const Pattern& p = s.patterns[0];
  EXPECT_EQ(p.cells[9 * 4].effect, 2);
  EXPECT_EQ(p.cells[10 * 4 + 1].note, 49);
  // The cut event keeps note 0x41 as 50 and instrument 3, with effect and param left at 0.
  EXPECT_EQ(p.cells[10 * 4 + 2], (Cell{0, 50, 3, 0, 0, 0}));

  // Bytes after row 63 are ignored; the declared length bounds the data; a later event replaces the cell.
  std::vector<uint8_t> long_pattern = pack_s3m({{.row = 0, .channel = 0, .effect = 1, .param = 1},
                                                {.row = 0, .channel = 0, .effect = 2, .param = 2}});
  // 0x81 7 7 0 is an extra event and row end placed after all 64 rows.
  long_pattern.insert(long_pattern.end(), {0x81, 7, 7, 0});
  m.patterns = {long_pattern};
  s = load(m);
  // Both events of row 0 hit channel 0; the second, effect 2 param 2, is what remains.
  EXPECT_EQ(s.patterns[0].cells[0], (Cell{0, 0, 0, 0, 2, 2}));
  EXPECT_EQ(s.patterns[0].rows(), 64u);

  std::vector<uint8_t> file = write_s3m(one_pattern({{.row = 1, .channel = 0, .effect = 3, .param = 3}}));
  // Parapointers count 16-byte paragraphs, read here as a little-endian word and scaled to a byte
  // offset.
  const size_t pattern_at = size_t(file[test::s3m_pattern_pointer_at(file, 0)] | (file[test::s3m_pattern_pointer_at(file, 0) + 1] << 8)) * 16;
  test::set_le(file, pattern_at, 1, 2);  // only the first row's end byte
  // With a declared length of 1 the event on row 1 lies outside the data and is not loaded.
  EXPECT_EQ(load(file).patterns[0].cells[4].effect, 0);

  // Pattern parapointers 0, past the end, or with no room for the length word: empty patterns.
  for (uint32_t pointer : {0u, 0xFFFFu, static_cast<uint32_t>(file.size() / 16)}) {
    std::vector<uint8_t> f = write_s3m(one_pattern({{.row = 1, .channel = 0, .effect = 3, .param = 3}}));
    // Padding to a paragraph boundary plus one byte means a pointer of f.size() / 16 leaves
    // exactly one byte, too few for the two-byte length word; the value in the list for this case
    // only selects it.
    f.resize((f.size() + 15) / 16 * 16 + 1, 0);
    const uint32_t p = pointer == 0 || pointer == 0xFFFF ? pointer : static_cast<uint32_t>(f.size() / 16);
    test::set_le(f, test::s3m_pattern_pointer_at(f, 0), p, 2);
    const Song e = load(f);
    // The pattern still exists with all cells empty rather than failing the load.
    ASSERT_EQ(e.patterns.size(), 1u);
    for (const Cell& c : e.patterns[0].cells) EXPECT_EQ(c, Cell{});
  }
}

TEST(S3mLoader, SampledInstruments) {
  S3mModule m = one_pattern();
  // Default unsigned 8-bit data is flipped to signed by its top bit: 0x80 is 0, 0xFF is 127, 0x00
  // is -128; volume 99 is capped at 64.
  std::vector<uint8_t> unsigned8 = {0x80, 0xFF, 0x00, 0x81};
  m.instruments.push_back({.name = "eight", .data = unsigned8, .volume = 99, .c2spd = 73728});
  std::vector<uint8_t> wide;
  for (uint16_t v : {0x8000, 0xFFFF, 0x0000, 0x1234}) test::put_le(wide, v, 2);
  // Flags 4 marks 16-bit data; c2spd 0 loads as 1.
  m.instruments.push_back({.data = wide, .flags = 4, .c2spd = 0});
  Song s = load(m);
  ASSERT_EQ(s.samples.size(), 2u);
  const Sample& a = s.samples[0];
  EXPECT_EQ(a.data8, (std::vector<int8_t>{0, 127, -128, 1}));
  EXPECT_FALSE(a.data16);
  EXPECT_EQ(a.length, 4u);
  EXPECT_EQ(a.volume, 64);
  EXPECT_EQ(a.c2spd, 8192u);
  EXPECT_EQ(a.kind, 0);
  EXPECT_EQ(a.s3m_type, 1);
  EXPECT_TRUE(a.interpolate);
  EXPECT_EQ(a.name, std::string("eight") + std::string(23, '\0'));
  const Sample& b = s.samples[1];
  ASSERT_TRUE(b.data16);
  // 16-bit frames flip their top bit too, so 0x1234 becomes 0x9234, and data8 holds each frame's
  // high byte, 0x92 for the last.
  EXPECT_EQ(*b.data16, (std::vector<int16_t>{0, 0x7FFF, -32768, int16_t(0x9234)}));
  EXPECT_EQ(b.data8, (std::vector<int8_t>{0, 127, -128, int8_t(0x92)}));
  EXPECT_EQ(b.length, 4u);
  EXPECT_EQ(b.c2spd, 1u);
  ASSERT_EQ(s.instruments.size(), 2u);
  // Each sampled instrument adds one sample, so the second starts at sample 1.
  EXPECT_EQ(s.instruments[1].sample_base, 1u);

  // Signed data stays as it is.
  m.sample_format = 1;
  s = load(m);
  EXPECT_EQ(s.samples[0].data8, (std::vector<int8_t>{-128, -1, 0, -127}));
  EXPECT_EQ(*s.samples[1].data16, (std::vector<int16_t>{-32768, -1, 0, 0x1234}));
}

TEST(S3mLoader, ShortSampleDataIsCut) {
  // A 16-bit sample of 1000 frames with 1501 bytes left in the file gets 750 frames.
  S3mModule m = one_pattern();
  // 1501 bytes hold 750 whole 16-bit frames; the odd byte is dropped and the declared 1000 is cut
  // to match.
  m.instruments.push_back({.data = std::vector<uint8_t>(1501, 0x80), .length = 1000, .flags = 4});
  Song s = load(m);
  EXPECT_EQ(s.samples[0].length, 750u);
  EXPECT_EQ(s.samples[0].data16->size(), 750u);
  EXPECT_EQ(s.samples[0].data8.size(), 750u);

  // Data pointer 0 or past the end: no data.
  std::vector<uint8_t> f = write_s3m(m);
  const size_t header = test::s3m_instrument_offset(f, 0);
  for (uint32_t pointer : {0u, 0xFFFFFFu}) {
    // The data pointer spans three bytes: the high byte at 0x0D and the low word at 0x0E.
    f[header + 0x0D] = static_cast<uint8_t>(pointer >> 16);
    test::set_le(f, header + 0x0E, pointer & 0xFFFF, 2);
    s = load(f);
    EXPECT_EQ(s.samples[0].length, 0u);
    EXPECT_TRUE(s.samples[0].data8.empty());
  }
}

TEST(S3mLoader, LoopsAreCutAtTheEndOfTheData) {
  struct Case { uint32_t begin, end; uint8_t flags; uint32_t start, length; uint8_t kind; };
  // Each case loads a 100-frame sample: an end past 100 is cut to it (90..110 gives length 10), a
  // start at 100 or beyond resets start and length to 0, an end before the start gives length 0,
  // and without flag 1 the bounds are kept but loop_kind stays 0.
  const Case cases[] = {{90, 110, 1, 90, 10, 1}, {150, 150, 1, 0, 0, 0}, {60, 50, 1, 60, 0, 0},
                        {10, 30, 0, 10, 20, 0},  {0, 100, 1, 0, 100, 1}};
  for (const Case& c : cases) {
    S3mModule m = one_pattern();
    m.instruments.push_back({.data = std::vector<uint8_t>(100, 0x80), .loop_begin = c.begin, .loop_end = c.end, .flags = c.flags});
    const Sample s = load(m).samples[0];
    EXPECT_EQ(s.loop_start, c.start) << c.begin << "-" << c.end;
    EXPECT_EQ(s.loop_length, c.length) << c.begin << "-" << c.end;
    EXPECT_EQ(s.loop_kind, c.kind) << c.begin << "-" << c.end;
  }
}

TEST(S3mLoader, OplAndOtherInstrumentTypes) {
  S3mModule m = one_pattern();
  // Type 4 loads as kind 1 with its twelve register bytes copied, volume 70 capped at 64, no
  // sample data and no interpolation.
  S3mInstrument opl{.type = 4, .name = "snare", .volume = 70};
  for (uint8_t i = 0; i < 12; ++i) opl.opl[i] = static_cast<uint8_t>(0xA0 + i);
  m.instruments.push_back(opl);
  // Types 9 and 0 keep only the name: kind 0, volume 0 and no data, even though type 9 was given
  // three bytes.
  m.instruments.push_back({.type = 9, .name = "odd", .data = {1, 2, 3}});
  m.instruments.push_back({.type = 0, .name = "blank"});
  const Song s = load(m);
  ASSERT_EQ(s.samples.size(), 3u);
  const Sample& a = s.samples[0];
  EXPECT_EQ(a.kind, 1);
  EXPECT_EQ(a.s3m_type, 4);
  EXPECT_EQ(a.volume, 64);
  EXPECT_EQ(a.opl_registers[0], 0xA0);
  EXPECT_EQ(a.opl_registers[11], 0xAB);
  EXPECT_EQ(a.c2spd, 8363u);
  EXPECT_FALSE(a.interpolate);
  EXPECT_TRUE(a.data8.empty());
  EXPECT_TRUE(a.name.starts_with("snare"));
  for (size_t i : {1, 2}) {
    EXPECT_EQ(s.samples[i].kind, 0);
    EXPECT_EQ(s.samples[i].volume, 0);
    EXPECT_EQ(s.samples[i].length, 0u);
    EXPECT_TRUE(s.samples[i].data8.empty());
    EXPECT_FALSE(s.samples[i].interpolate);
  }
  EXPECT_TRUE(s.samples[1].name.starts_with("odd"));
}

TEST(S3mLoader, UnusableInstrumentPointersGiveEmptySamples) {
  S3mModule m = one_pattern();
  m.instruments.push_back({.name = "kept", .data = {1, 2}});
  m.instruments.push_back({.name = "lost", .data = {3, 4}});
  std::vector<uint8_t> f = write_s3m(m);
  // The order list starts at 0x60 and this module has one order byte, so the instrument
  // parapointers begin at 0x61 and table + 2 is the second one.
  const size_t table = 0x60 + 1;
  // Pointer 0 gives an empty sample with an empty name and c2spd 8363, but the instrument is still
  // counted.
  test::set_le(f, table + 2, 0, 2);
  Song s = load(f);
  ASSERT_EQ(s.samples.size(), 2u);
  EXPECT_TRUE(s.samples[1].name.empty());
  EXPECT_EQ(s.samples[1].c2spd, 8363u);
  EXPECT_EQ(s.instruments.size(), 2u);
  // Fewer than 80 bytes behind the pointer.
  f.resize((f.size() + 15) / 16 * 16 + 79, 0);
  test::set_le(f, table + 2, static_cast<uint32_t>((f.size() - 79) / 16), 2);
  s = load(f);
  EXPECT_TRUE(s.samples[1].name.empty());
}

TEST(S3mLoader, RefusedFiles) {
  // A packed sample fails the whole load.
  S3mModule m = one_pattern();
  // pack 1 marks packed sample data, which the loader refuses outright.
  m.instruments.push_back({.data = {1, 2, 3}, .pack = 1});
  const Result<Song> packed = load_module(write_s3m(m));
  ASSERT_FALSE(packed.ok());
  EXPECT_TRUE(std::holds_alternative<S3mPackedSample>(packed.error()));

  // Counts above their limits, with the value and the limit.
  struct Range { size_t at; uint16_t value; std::string_view context; uint32_t limit; };
  // Offsets 0x20, 0x22 and 0x24 are the order, instrument and pattern counts; each value is one
  // above its limit.
  const Range ranges[] = {{0x20, 257, "order count", 256}, {0x22, 256, "instrument count", 255},
                          {0x24, 257, "pattern count", 256}};
  for (const Range& c : ranges) {
    std::vector<uint8_t> f = write_s3m(one_pattern());
    test::set_le(f, c.at, c.value, 2);
    const Result<Song> r = load_module(f);
    ASSERT_FALSE(r.ok());
    ASSERT_TRUE(std::holds_alternative<S3mOutOfRange>(r.error())) << c.context;
    const S3mOutOfRange e = std::get<S3mOutOfRange>(r.error());
    EXPECT_EQ(e.context, c.context);
    EXPECT_EQ(e.value, c.value);
    EXPECT_EQ(e.limit, c.limit);
  }
  std::vector<uint8_t> at_limit = write_s3m(one_pattern());
  test::set_le(at_limit, 0x22, 255, 2);  // 255 instruments: the table is then cut short
  EXPECT_EQ(truncated_context(load_module(at_limit)), "instrument parapointer table");
}

TEST(S3mLoader, TruncatedTablesNameTheirPart) {
  S3mModule m = one_pattern();
  m.orders = {0, 0, 0, 0};
  m.instruments.push_back({.data = {1}});
  m.pan_marker = 252;
  const std::vector<uint8_t> f = write_s3m(m);
  // orders at 0x60..0x63, instrument pointers 0x64..0x65, pattern pointers 0x66..0x67, pan table 0x68..0x87
  struct Cut { size_t length; std::string_view context; };
  // 48 and 0x5F bytes both stop inside the 0x60-byte header; each later length ends inside the
  // named table.
  const Cut cuts[] = {{48, "file header"}, {0x5F, "file header"}, {0x62, "pattern order table"},
                      {0x65, "instrument parapointer table"}, {0x67, "pattern parapointer table"},
                      {0x87, "default-pan table"}};
  for (const Cut& c : cuts) {
    const std::vector<uint8_t> cut(f.begin(), f.begin() + c.length);
    EXPECT_EQ(truncated_context(load_module(cut)), c.context) << c.length;
  }
  // With the pan table whole but nothing after it, the load succeeds with empty instruments and patterns.
  const std::vector<uint8_t> headers_only(f.begin(), f.begin() + 0x88);
  const Song s = load(headers_only);
  EXPECT_EQ(s.samples.size(), 1u);
  EXPECT_EQ(s.samples[0].length, 0u);
}

TEST(S3mLoader, RetainChannelsKeepsTheFirstOfEachRow) {
  // Two rows of four channels, with each cell's param set to its index so moved cells can be
  // traced.
  Pattern p = new_pattern(2, 4);
  for (size_t i = 0; i < p.cells.size(); ++i) p.cells[i].param = static_cast<uint8_t>(i);
  // Asking for more channels than the pattern has leaves it unchanged.
  retain_channels(p, 5);
  EXPECT_EQ(p.channels, 4u);
  retain_channels(p, 2);
  ASSERT_EQ(p.channels, 2u);
  ASSERT_EQ(p.cells.size(), 4u);
  // Row 1's first two cells, once at 4 and 5, now sit at 2 and 3.
  EXPECT_EQ(p.cells[2].param, 4);
  EXPECT_EQ(p.cells[3].param, 5);
  // Zero channels is a precondition failure that aborts with this message.
  EXPECT_DEATH(retain_channels(p, 0), "a tracker pattern must retain one channel");
}

}  // namespace
}  // namespace trevmor
