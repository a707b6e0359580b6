/*
 * Tests for the XM loader. Each test builds a file with the writer (XmModule through write_xm),
 * sometimes patching bytes with set_le, then checks either the Song that loads or the error
 * variant and context load_module fails with. They cover header clamps and defaults, how the
 * header size decides how much order table is read, both packed-pattern event forms and their
 * failures, truncation inside each header, delta-coded 8- and 16-bit sample data, loop trimming
 * against the data length, instrument keymaps and sample ranges, and envelope reading through
 * read_xm_envelope.
 */
#include "trevmor/xm_loader.h"

#include <gtest/gtest.h>

#include "fixtures.h"
#include "s3m_xm_writer.h"

namespace trevmor {
namespace {

using test::pack_xm;
using test::write_xm;
using test::XmCell;
using test::XmInstrumentDef;
using test::XmModule;
using test::XmPattern;
using test::XmSampleDef;

// Both overloads go through test::load_ok, so a failed load fails the test instead of returning.
Song load(const std::vector<uint8_t>& file) { return test::load_ok(file); }
Song load(const XmModule& m) { return load(write_xm(m)); }

// Gives the context text of an XmTruncated error, used to tell which part of the file ran out.
std::string_view truncated_context(const Result<Song>& r) { return test::truncated_context<XmTruncated>(r); }

// A module with one pattern of rows × channels cells. Missing cells are padded with empty ones
// before packing, so a short or empty list gives a pattern of the full size.
XmModule one_pattern(uint16_t channels = 2, uint16_t rows = 4, std::vector<XmCell> cells = {}) {
  XmModule m;
  m.channels = channels;
  cells.resize(size_t{rows} * channels);
  m.patterns.push_back({.rows = rows, .packed = pack_xm(cells)});
  return m;
}

// Tempo 40 is held at 31 and BPM 300 at 255. A restart of 9 is kept even though the song has only
// 3 orders. The title is read as 20 bytes, so "tune" arrives with 16 nulls, and the order table
// always has 256 entries. Flags 0 selects the Amiga frequency mode.
TEST(XmLoader, HeaderFieldsAndClamps) {
  XmModule m = one_pattern();
  m.title = "tune";
  m.song_length = 3;
  m.restart = 9;
  m.orders = {0, 0, 0};
  m.flags = 0;
  m.tempo = 40;
  m.bpm = 300;
  Song s = load(m);
  EXPECT_EQ(s.title, std::string("tune") + std::string(16, '\0'));
  EXPECT_EQ(s.format, FormatKind::Xm);
  EXPECT_EQ(s.frequency_mode, kFreqXmAmiga);
  EXPECT_EQ(s.mix_mode, 5);
  EXPECT_TRUE(s.mode_set);
  EXPECT_EQ(s.song_length, 3u);
  EXPECT_EQ(s.restart_position, 9u);
  EXPECT_EQ(s.initial_speed, 31u);
  EXPECT_EQ(s.initial_tempo, 255u);
  EXPECT_EQ(s.global_volume, 64u);
  EXPECT_EQ(s.orders.size(), 256u);
  EXPECT_TRUE(s.default_pans.empty());
  EXPECT_TRUE(s.channel_types.empty());

  // Each case gives raw header values and the loaded ones. The first raises song length, channels
  // and speed from 0 to 1 and BPM 20 to 32. The second keeps the maxima, and the third keeps
  // ordinary values. Flags 1 selects linear frequencies.
  struct Case { uint16_t song_length, channels, tempo, bpm; uint32_t length, count, speed, beats; };
  const Case cases[] = {{0, 0, 0, 20, 1, 1, 1, 32}, {256, 32, 31, 255, 256, 32, 31, 255}, {5, 3, 6, 125, 5, 3, 6, 125}};
  for (const Case& c : cases) {
    XmModule x;
    x.song_length = c.song_length;
    x.channels = c.channels;
    x.tempo = c.tempo;
    x.bpm = c.bpm;
    x.flags = 1;
    s = load(x);
    EXPECT_EQ(s.song_length, c.length);
    EXPECT_EQ(s.channel_count, c.count);
    EXPECT_EQ(s.initial_speed, c.speed);
    EXPECT_EQ(s.initial_tempo, c.beats);
    EXPECT_EQ(s.frequency_mode, kFreqXmLinear);
    // No patterns: every order, also the zeros beyond the song, names the appended blank pattern.
    ASSERT_EQ(s.patterns.size(), 1u);
    EXPECT_EQ(s.patterns[0].rows(), 64u);
    EXPECT_EQ(s.patterns[0].channels, c.count);
  }
}

// Order bytes start at offset 80, and the loader reads header_size minus 20 of them, capped at
// 256. So sizes 0 and 20 read none, 21 reads one, and 276 and 1000 read all. Each order read names
// missing pattern 7 and is redirected to the blank pattern at index 1, so counting 1s counts
// orders read. Note 5 still decoding shows the first pattern is found at every header size.
TEST(XmLoader, HeaderSizeDecidesOrdersAndFirstPattern) {
  struct Case { uint32_t header_size; size_t orders_read; };
  const Case cases[] = {{0, 0}, {20, 0}, {21, 1}, {276, 256}, {1000, 256}};
  for (const Case& c : cases) {
    XmModule m = one_pattern(1, 1, {{.note = 5}});
    m.header_size = c.header_size;
    m.orders.assign(256, 0);
    m.orders[0] = 0;
    std::vector<uint8_t> f = write_xm(m);
    // Mark the order bytes: an order read from the file names pattern 7, which does not exist.
    for (size_t i = 0; i < std::min<size_t>(c.orders_read, 256); ++i) f[80 + i] = 7;
    const Song s = load(f);
    EXPECT_EQ(s.patterns[0].cells[0].note, 5) << c.header_size;
    const size_t redirected = static_cast<size_t>(std::count(s.orders.begin(), s.orders.end(), 1));
    EXPECT_EQ(redirected, c.orders_read) << c.header_size;
  }
}

TEST(XmLoader, PatternsDecodeBothEventForms) {
  // 2 channels, 1 row: 0x80 is an empty cell, 0x81 0x31 a note alone.
  XmModule m = one_pattern();
  // 0x80 with no field bits gives an empty cell. 0x81 says only a note follows, and 0x31 is 49.
  m.patterns = {{.rows = 1, .packed = {0x80, 0x81, 0x31}}};
  Song s = load(m);
  EXPECT_EQ(s.patterns[0].cells[0], Cell{});
  EXPECT_EQ(s.patterns[0].cells[1].note, 49);

  // Full five-byte events, key off and notes beyond it, trailing bytes ignored.
  m.patterns = {{.rows = 2, .packed = {97, 1, 0x40, 0x0F, 0x06, 98, 2, 0, 0, 0, 0x9E, 3, 0x10, 0x0A, 0x3F, 96, 0, 0, 0, 0, 0xFF}}};
  // Note 97 becomes 254 and note 98 becomes 0, while 96 stays 96. 0x9E lacks the note bit, so its
  // next four bytes fill instrument, volume, effect and parameter. The final 0xFF comes after the
  // last cell and is not read.
  s = load(m);
  const std::vector<Cell>& c = s.patterns[0].cells;
  EXPECT_EQ(c[0], (Cell{0, 254, 1, 0x40, 0x0F, 0x06}));
  EXPECT_EQ(c[1], (Cell{0, 0, 2, 0, 0, 0}));
  EXPECT_EQ(c[2], (Cell{0, 0, 3, 0x10, 0x0A, 0x3F}));
  EXPECT_EQ(c[3].note, 96);

  // Row count 0 is 64; packed size 0 is an empty pattern of the full size; a longer header is skipped.
  m.patterns = {{.rows = 0, .packed = {}}, {.rows = 256, .packed = {}}, {.rows = 1, .packed = {0x81, 12, 0x80}, .header_length = 20}};
  s = load(m);
  EXPECT_EQ(s.patterns[0].rows(), 64u);
  EXPECT_EQ(s.patterns[1].rows(), 256u);
  // An empty 256-row pattern still has 256 rows × 2 channels = 512 cells.
  EXPECT_EQ(s.patterns[1].cells.size(), 512u);
  EXPECT_EQ(s.patterns[2].cells[0].note, 12);

  // A header length below 10 is taken as 9.
  std::vector<uint8_t> f = write_xm(one_pattern(1, 1, {{.note = 3}}));
  // Offset 336 is the first pattern's header length (60 + 276). Writing 0 there still loads,
  // because the length is raised to 9.
  test::set_le(f, 336, 0, 4);
  EXPECT_EQ(load(f).patterns[0].cells[0].note, 3);
}

TEST(XmLoader, PatternFailures) {
  XmModule m = one_pattern();
  m.patterns = {{.rows = 1, .packed = {0x80}}};
  // One row of two channels needs two cells, but only one byte is there.
  EXPECT_EQ(truncated_context(load_module(write_xm(m))), "pattern data");
  m.patterns = {{.rows = 1, .packed = {0x80, 0x83, 5}}};  // the instrument byte is missing
  EXPECT_EQ(truncated_context(load_module(write_xm(m))), "pattern data");

  m.patterns = {{.rows = 257, .packed = {}}};
  Result<Song> r = load_module(write_xm(m));
  // 257 rows exceeds the 256-row limit, and the error reports context, value and limit.
  ASSERT_TRUE(!r.ok() && std::holds_alternative<XmOutOfRange>(r.error()));
  EXPECT_EQ(std::get<XmOutOfRange>(r.error()).context, "pattern rows");
  EXPECT_EQ(std::get<XmOutOfRange>(r.error()).value, 257u);
  EXPECT_EQ(std::get<XmOutOfRange>(r.error()).limit, 256u);

  m.patterns = {{.rows = 1, .packed = {0x80, 0x80}, .packing = 1}};
  r = load_module(write_xm(m));
  ASSERT_TRUE(!r.ok() && std::holds_alternative<XmUnsupportedPacking>(r.error()));
  EXPECT_EQ(std::get<XmUnsupportedPacking>(r.error()).packing, 1);

  // The packed bytes, the pattern header or its declared length past the end of the file.
  std::vector<uint8_t> f = write_xm(one_pattern());
  // The file has one byte removed, which falls inside the packed data.
  std::vector<uint8_t> cut(f.begin(), f.end() - 1);
  EXPECT_EQ(truncated_context(load_module(cut)), "pattern data");
  // 340 bytes end four bytes into the pattern header at 336.
  cut.assign(f.begin(), f.begin() + 340);
  EXPECT_EQ(truncated_context(load_module(cut)), "pattern header");
  // A declared header length of 100000 reaches past the file, which counts as a short pattern
  // header.
  test::set_le(f, 336, 100000, 4);
  EXPECT_EQ(truncated_context(load_module(f)), "pattern header");
  XmModule more = one_pattern();
  // The file declares two patterns but holds only one.
  more.pattern_count = 2;
  EXPECT_EQ(truncated_context(load_module(write_xm(more))), "pattern header");
}

TEST(XmLoader, FileHeaderFailures) {
  const std::vector<uint8_t> f = write_xm(one_pattern());
  // Each length ends inside the fixed fields before the order table at 80, so each is a short file
  // header.
  for (size_t length : {17, 36, 37, 59, 60, 79}) {
    const std::vector<uint8_t> cut(f.begin(), f.begin() + length);
    EXPECT_EQ(truncated_context(load_module(cut)), "file header") << length;
  }
  // Order table short: a header size of 276 on a file that ends inside the table.
  const std::vector<uint8_t> cut(f.begin(), f.begin() + 200);
  EXPECT_EQ(truncated_context(load_module(cut)), "pattern order table");

  XmModule old = one_pattern();
  old.version = 0x0101;
  Result<Song> r = load_module(write_xm(old));
  ASSERT_TRUE(!r.ok() && std::holds_alternative<XmUnsupportedVersion>(r.error()));
  EXPECT_EQ(std::get<XmUnsupportedVersion>(r.error()).version, 0x0101);
  // The version is tested before the header size is read.
  std::vector<uint8_t> head(f.begin(), f.begin() + 60);
  test::set_le(head, 58, 0x0100, 2);
  EXPECT_TRUE(std::holds_alternative<XmUnsupportedVersion>(load_module(head).error()));

  struct Range { size_t at; uint16_t value; std::string_view context; uint32_t limit; };
  // Offsets 64, 68, 70 and 72 hold song length, channel count, pattern count and instrument count.
  // Each is set one past its limit.
  const Range ranges[] = {{64, 257, "song length", 256}, {68, 33, "channel count", 32},
                          {70, 257, "pattern count", 256}, {72, 129, "instrument count", 128}};
  for (const Range& c : ranges) {
    std::vector<uint8_t> g = f;
    test::set_le(g, c.at, c.value, 2);
    r = load_module(g);
    ASSERT_TRUE(!r.ok() && std::holds_alternative<XmOutOfRange>(r.error())) << c.context;
    const XmOutOfRange e = std::get<XmOutOfRange>(r.error());
    EXPECT_EQ(e.context, c.context);
    EXPECT_EQ(e.value, c.value);
    EXPECT_EQ(e.limit, c.limit);
  }
}

TEST(XmLoader, SampleDataIsDeltaCoded) {
  XmModule m = one_pattern();
  XmInstrumentDef in;
  // 8-bit data is summed byte by byte with wrap: 10, then 10 + 246 = 256 → 0, then 1.
  in.samples.push_back({.data = {10, 246, 1}});
  // Two 16-bit deltas of 0x8000 (−32768) give −32768, then −32768 + −32768, which wraps to 0.
  // data8 keeps each frame's high byte, −128 and 0.
  in.samples.push_back({.data = {0x00, 0x80, 0x00, 0x80}, .type = 0x10});
  in.samples.push_back({.data = test::xm_delta16({100, -200, 32767, -32768}), .type = 0x10});
  in.samples.push_back({.data = test::xm_delta8({-128, 127, 0, -1})});
  m.instruments.push_back(in);
  const Song s = load(m);
  ASSERT_EQ(s.samples.size(), 4u);
  EXPECT_EQ(s.samples[0].data8, (std::vector<int8_t>{10, 0, 1}));
  EXPECT_FALSE(s.samples[0].data16);
  EXPECT_EQ(s.samples[0].length, 3u);
  ASSERT_TRUE(s.samples[1].data16);
  EXPECT_EQ(*s.samples[1].data16, (std::vector<int16_t>{-32768, 0}));
  EXPECT_EQ(s.samples[1].data8, (std::vector<int8_t>{-128, 0}));
  EXPECT_EQ(s.samples[1].length, 2u);
  EXPECT_EQ(*s.samples[2].data16, (std::vector<int16_t>{100, -200, 32767, -32768}));
  EXPECT_EQ(s.samples[2].data8, (std::vector<int8_t>{0, -1, 127, -128}));
  EXPECT_EQ(s.samples[3].data8, (std::vector<int8_t>{-128, 127, 0, -1}));
  // Every XM sample loads with c2spd 8363, interpolation, its own panning and kind 0.
  for (const Sample& x : s.samples) {
    EXPECT_EQ(x.c2spd, 8363u);
    EXPECT_TRUE(x.interpolate);
    EXPECT_TRUE(x.has_panning);
    EXPECT_EQ(x.kind, 0);
  }
}

TEST(XmLoader, SampleHeaderFields) {
  XmModule m = one_pattern();
  XmInstrumentDef in;
  // Volume 90 is held at 64, and the name is read as 22 bytes, so "smp" comes with 19 nulls.
  in.samples.push_back({.data = std::vector<uint8_t>(8, 1), .volume = 90, .type = 2, .panning = 33,
                        .finetune = -16, .relative_note = -12, .name = "smp"});
  m.instruments.push_back(in);
  const Sample s = load(m).samples[0];
  EXPECT_EQ(s.volume, 64);
  EXPECT_EQ(s.panning, 33);
  EXPECT_EQ(s.xm_finetune, -16);
  EXPECT_EQ(s.relative_note, -12);
  EXPECT_EQ(s.name, std::string("smp") + std::string(19, '\0'));
  EXPECT_EQ(s.loop_kind, 0);  // ping-pong asked, but the loop length is 0
}

TEST(XmLoader, LoopsAndShortData) {
  struct Case {
    std::vector<uint8_t> data; std::optional<uint32_t> length; uint32_t start, loop_length; uint8_t type;
    uint32_t frames, out_start, out_length; uint8_t kind;
  };
  // Fields: data, declared length, loop start and length in bytes, type, then expected frames,
  // loop start, loop length and loop kind. In the 16-bit case, 5 bytes are 2 frames and the byte
  // offsets 3 and 3 halve to 1 and 1. A loop of 90 + 20 over 100 frames is cut to 10. A start past
  // the end drops the loop. A zero length keeps its start but no kind. A declared 100 bytes with
  // only 40 in the file gives 40 frames and a loop of 30.
  const Case cases[] = {
      {std::vector<uint8_t>(5, 0), std::nullopt, 3, 3, 0x11, 2, 1, 1, 1},  // 16-bit, odd byte count
      {{}, 0, 10, 20, 1, 0, 10, 20, 1},                                    // no data: the loop stays
      {std::vector<uint8_t>(100, 0), std::nullopt, 90, 20, 3, 100, 90, 10, 2},  // cut at the data's end
      {std::vector<uint8_t>(100, 0), std::nullopt, 150, 10, 1, 100, 0, 0, 0},
      {std::vector<uint8_t>(100, 0), std::nullopt, 10, 0, 1, 100, 10, 0, 0},
      {std::vector<uint8_t>(40, 0), 100, 10, 80, 1, 40, 10, 30, 1},        // cut by the end of the file
  };
  for (const Case& c : cases) {
    XmModule m = one_pattern();
    XmInstrumentDef in;
    in.samples.push_back({.data = c.data, .length = c.length, .loop_start = c.start, .loop_length = c.loop_length, .type = c.type});
    m.instruments.push_back(in);
    const Sample s = load(m).samples[0];
    EXPECT_EQ(s.length, c.frames) << c.start << "+" << c.loop_length;
    EXPECT_EQ(s.playable_frames(), c.frames);
    EXPECT_EQ(s.loop_start, c.out_start) << c.start << "+" << c.loop_length;
    EXPECT_EQ(s.loop_length, c.out_length) << c.start << "+" << c.loop_length;
    EXPECT_EQ(s.loop_kind, c.kind) << c.start << "+" << c.loop_length;
  }
}

// Instruments take consecutive runs of the sample list, 2 + 0 + 3 + 2 = 7 samples, with
// sample_base giving where each run starts.
TEST(XmLoader, InstrumentsKeymapsAndSampleRanges) {
  XmModule m = one_pattern();
  XmInstrumentDef first;
  first.samples = {{.data = {1}}, {.data = {2}}};
  first.keymap[0] = 0;
  first.keymap[1] = 1;
  first.keymap[2] = 5;
  first.vibrato_type = 1;
  first.vibrato_sweep = 2;
  first.vibrato_depth = 3;
  first.vibrato_rate = 4;
  first.fadeout = 0x1234;
  XmInstrumentDef empty;  // 29-byte header, no samples
  empty.name = "empty";
  XmInstrumentDef short_header;  // header size 40 with 3 samples: no keymap or envelopes read
  short_header.header_size = 40;
  short_header.keymap.fill(2);
  short_header.samples = {{.data = {3}}, {.data = {4}}, {.data = {5, 6}}};
  XmInstrumentDef big_headers;  // larger sample headers are skipped over
  big_headers.sample_header_size = 60;
  big_headers.samples = {{.data = {7}}, {.data = {8}}};
  big_headers.keymap.fill(1);
  m.instruments = {first, empty, short_header, big_headers};
  const Song s = load(m);
  EXPECT_EQ(s.instrument_count, 4u);
  ASSERT_EQ(s.instruments.size(), 4u);
  ASSERT_EQ(s.samples.size(), 7u);
  const Instrument& a = s.instruments[0];
  EXPECT_EQ(a.sample_base, 0u);
  EXPECT_EQ(a.sample_count, 2u);
  EXPECT_EQ(a.keymap[0], 0);
  EXPECT_EQ(a.keymap[1], 1);
  // The keymap entry naming sample 5 of an instrument with two samples reads as 1.
  EXPECT_EQ(a.keymap[2], 1);
  EXPECT_EQ(a.vibrato_type, 1);
  EXPECT_EQ(a.vibrato_sweep, 2);
  EXPECT_EQ(a.vibrato_depth, 3);
  EXPECT_EQ(a.vibrato_rate, 4);
  EXPECT_EQ(a.fadeout, 0x1234);
  EXPECT_EQ(s.instruments[1].sample_count, 0u);
  // An instrument without samples still gets sample_base 2, the index the next instrument starts
  // at.
  EXPECT_EQ(s.instruments[1].sample_base, 2u);
  EXPECT_TRUE(s.instruments[1].name.starts_with("empty"));
  const Instrument& c = s.instruments[2];
  EXPECT_EQ(c.sample_base, 2u);
  EXPECT_EQ(c.sample_count, 3u);
  // A 40-byte header ends before the keymap and envelopes. The keymap filled with 2 therefore
  // loads as zeros and the volume envelope stays off, while all three samples still load.
  for (uint8_t k : c.keymap) EXPECT_EQ(k, 0);
  EXPECT_FALSE(c.volume_envelope.enabled);
  // The third sample of the short-header instrument, {5, 6}, delta-decodes to {5, 11}.
  EXPECT_EQ(s.samples[4].data8, (std::vector<int8_t>{5, 11}));
  EXPECT_EQ(s.instruments[3].sample_base, 5u);
  EXPECT_EQ(s.instruments[3].keymap[50], 1);
  // A 60-byte sample header is skipped to its declared end, so the data read is the second
  // sample's own byte, 8.
  EXPECT_EQ(s.samples[6].data8, (std::vector<int8_t>{8}));
}

TEST(XmLoader, InstrumentFailures) {
  auto with = [](XmInstrumentDef in) {
    XmModule m = one_pattern();
    m.instruments.push_back(std::move(in));
    return write_xm(m);
  };
  XmInstrumentDef many;
  // Seventeen samples exceed the limit of sixteen per instrument.
  many.samples.assign(17, {.data = {1}});
  Result<Song> r = load_module(with(many));
  ASSERT_TRUE(!r.ok() && std::holds_alternative<XmOutOfRange>(r.error()));
  EXPECT_EQ(std::get<XmOutOfRange>(r.error()).context, "samples per instrument");
  EXPECT_EQ(std::get<XmOutOfRange>(r.error()).value, 17u);
  EXPECT_EQ(std::get<XmOutOfRange>(r.error()).limit, 16u);

  XmInstrumentDef adpcm;
  // A reserved byte of 0xAD in the sample header makes the load fail with XmAdpcmSample.
  adpcm.samples.push_back({.data = {1}, .reserved = 0xAD});
  r = load_module(with(adpcm));
  EXPECT_TRUE(!r.ok() && std::holds_alternative<XmAdpcmSample>(r.error()));

  XmInstrumentDef one;
  one.samples.push_back({.data = {1, 2, 3, 4}});
  const std::vector<uint8_t> f = with(one);
  // The writer ends the file with this instrument: a 263-byte header, one 40-byte sample header
  // and 4 data bytes. Counting back from the end therefore finds where the instrument starts.
  const size_t instrument_at = f.size() - 4 - 40 - 263;
  struct Cut { size_t length; std::string_view context; };
  // Cuts at 3, 200 and 262 bytes into the 263-byte instrument header, and one byte short of the
  // 40-byte sample header.
  const Cut cuts[] = {{instrument_at + 3, "instrument header"}, {instrument_at + 200, "instrument header"},
                      {instrument_at + 262, "instrument header"}, {instrument_at + 263 + 39, "sample header"}};
  for (const Cut& c : cuts) {
    EXPECT_EQ(truncated_context(load_module(std::vector<uint8_t>(f.begin(), f.begin() + c.length))), c.context) << c.length;
  }
  // Sample data cut short is kept as far as it goes.
  EXPECT_EQ(load(std::vector<uint8_t>(f.begin(), f.end() - 1)).samples[0].length, 3u);
  // A declared header size past the end.
  std::vector<uint8_t> g = f;
  // The instrument's header size field, set to 100000, reaches past the file.
  test::set_le(g, instrument_at, 100000, 4);
  EXPECT_EQ(truncated_context(load_module(g)), "instrument header");
  g = f;
  // The sample header size at offset 29 of the instrument, set past the file, is a short sample
  // header.
  test::set_le(g, instrument_at + 29, 100000, 4);
  EXPECT_EQ(truncated_context(load_module(g)), "sample header");
  XmModule missing = one_pattern();
  // One instrument is declared but none is written.
  missing.instrument_count = 1;
  EXPECT_EQ(truncated_context(load_module(write_xm(missing))), "instrument header");
}

TEST(XmLoader, Envelopes) {
  // Packs up to twelve (tick, value) pairs as 16-bit little-endian numbers and zero-fills the
  // rest, 48 bytes in all.
  auto points = [](std::vector<std::pair<uint16_t, uint16_t>> pts) {
    std::vector<uint8_t> b;
    for (size_t i = 0; i < 12; ++i) {
      test::put_le(b, i < pts.size() ? pts[i].first : 0, 2);
      test::put_le(b, i < pts.size() ? pts[i].second : 0, 2);
    }
    return b;
  };
  // Ticks 0, 10, 10, 20: two points; the sustain point is pulled onto the last one.
  Envelope e = read_xm_envelope(points({{0, 64}, {10, 99}, {10, 5}, {20, 0}}), 4, 0x07, 5, 3, 9);
  ASSERT_EQ(e.points.size(), 2u);
  EXPECT_EQ(e.points[1].tick, 10);
  EXPECT_EQ(e.points[1].value, 64);
  EXPECT_TRUE(e.enabled);
  EXPECT_TRUE(e.sustain_enabled);
  EXPECT_EQ(e.sustain_point, 1);
  EXPECT_TRUE(e.loop_enabled);
  EXPECT_EQ(e.loop_start, 1);
  EXPECT_EQ(e.loop_end, 1);

  std::vector<std::pair<uint16_t, uint16_t>> twelve;
  for (uint16_t i = 0; i < 12; ++i) twelve.push_back({static_cast<uint16_t>(i * 4), 32});
  // A count of 20 yields the twelve points there are. Flags 0x01 enables only the envelope, and
  // loop end 2 is raised to the start, 4.
  e = read_xm_envelope(points(twelve), 20, 0x01, 0, 4, 2);
  EXPECT_EQ(e.points.size(), 12u);
  EXPECT_FALSE(e.sustain_enabled);
  EXPECT_FALSE(e.loop_enabled);
  EXPECT_EQ(e.loop_start, 4);
  EXPECT_EQ(e.loop_end, 4);  // never before the start

  // With no points, the envelope and its sustain and loop stay off even though the flags ask for
  // all three.
  e = read_xm_envelope(points(twelve), 0, 0x07, 0, 0, 0);
  EXPECT_TRUE(e.points.empty());
  EXPECT_FALSE(e.enabled || e.sustain_enabled || e.loop_enabled);

  // Through the loader, both envelopes of an instrument.
  XmModule m = one_pattern();
  XmInstrumentDef in;
  in.samples.push_back({.data = {1}});
  // Flags 0x03 turn on sustain at point 1 of the volume envelope. Flags 0x05 turn on the loop of
  // the panning envelope, ending at point 1.
  in.volume_envelope = {{{0, 64}, {16, 32}, {32, 0}}, 3, 0x03, 1, 0, 0};
  in.panning_envelope = {{{0, 0}, {8, 64}}, 2, 0x05, 0, 0, 1};
  m.instruments.push_back(in);
  const Instrument i = load(m).instruments[0];
  EXPECT_EQ(i.volume_envelope.points.size(), 3u);
  EXPECT_TRUE(i.volume_envelope.sustain_enabled);
  EXPECT_EQ(i.volume_envelope.sustain_point, 1);
  EXPECT_EQ(i.panning_envelope.points.size(), 2u);
  EXPECT_TRUE(i.panning_envelope.loop_enabled);
  EXPECT_EQ(i.panning_envelope.loop_end, 1);
}

}  // namespace
}  // namespace trevmor
