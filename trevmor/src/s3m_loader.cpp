/*
 * Builds a Song from S3M module bytes. load_s3m reads the fixed header, the order table and the
 * instrument and pattern parapointer tables, where each pointer × 16 is a file offset. It then
 * decodes instruments one at a time through S3mInstrumentCursor, and patterns through
 * read_pattern, which also flags the channels that hold data. Those flags and the header's channel
 * settings fix the channel count; every pattern is then cut to that width and the pans, channel
 * types and playback options are filled in. A truncated header or table fails the load, while a
 * pointer to nothing readable only yields an empty sample or pattern.
 */
#include "trevmor/s3m_loader.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "loader_try.h"

namespace trevmor {

namespace {

constexpr std::string_view kFileHeader = "file header";
constexpr std::string_view kRegion = "parapointed region";
constexpr size_t kInstrumentHeaderSize = 80;
constexpr uint32_t kChannels = 32;
constexpr uint32_t kRows = 64;

// Offset p x 16 of a parapointer, or nothing when fewer than `need` bytes lie behind it.
std::optional<size_t> region(Bytes file, uint32_t pointer, size_t need) {
  const size_t at = size_t{pointer} * 16;
  // Pointer 0 means none. Example: pointer 0x20 is byte 512, which needs `need` bytes after it.
  if (pointer == 0 || at > file.size() || file.size() - at < need) return std::nullopt;
  return at;
}

uint8_t convert_note(uint8_t n) {
  if (n == 254) return 254;
  if (n == 255) return 0;
  // High nibble is the octave, low nibble the semitone: 0x45 gives 4 × 12 + 5 + 1 = 54. 254 passes
  // through; 255 and semitones above 11 give 0.
  const uint32_t semitone = n & 15, octave = n >> 4;
  if (semitone > 11 || octave * 12 + semitone > 119) return 0;
  return static_cast<uint8_t>(octave * 12 + semitone + 1);
}

// Into the XM volume-column encoding: 0x10 + volume, or 0xC0 + a 4-bit panning.
uint8_t convert_volume(uint8_t v) {
  if (v <= 64) return static_cast<uint8_t>(0x10 + v);
  // Pans 128..192 scale to 0..15 with rounding: 128 gives 0xC0, 160 gives (32 × 15 + 32) >> 6 = 8,
  // so 0xC8, and 192 gives 0xCF. Any other value leaves the column empty.
  if (v >= 128 && v <= 192) return static_cast<uint8_t>(0xC0 | (((v - 128) * 15 + 32) >> 6));
  return 0;
}

void fill_sample_data(Sample& s, Bytes file, uint32_t data_pointer, uint32_t declared, bool sixteen, bool signed_data) {
  const size_t at = size_t{data_pointer} * 16;
  if (data_pointer == 0 || at >= file.size()) return;
  // At most the declared frames, fewer when the file ends first; 16-bit frames take two bytes
  // each.
  const uint64_t wanted = uint64_t{declared} * (sixteen ? 2 : 1);
  const size_t count = static_cast<size_t>(std::min<uint64_t>(wanted, file.size() - at));
  const uint8_t* src = file.data() + at;
  if (!sixteen) {
    const uint8_t flip = signed_data ? 0 : 0x80;
    s.data8.resize(count);
    for (size_t i = 0; i < count; ++i) s.data8[i] = static_cast<int8_t>(src[i] ^ flip);
    s.length = static_cast<uint32_t>(count);
    return;
  }
  // 16-bit frames are little-endian and an odd trailing byte is dropped; data8 keeps each frame's
  // high byte beside data16.
  const size_t frames = count / 2;
  const uint16_t flip = signed_data ? 0 : 0x8000;
  std::vector<int16_t> wide(frames);
  s.data8.resize(frames);
  for (size_t i = 0; i < frames; ++i) {
    wide[i] = static_cast<int16_t>((src[2 * i] | (src[2 * i + 1] << 8)) ^ flip);
    s.data8[i] = static_cast<int8_t>(wide[i] >> 8);
  }
  s.data16 = std::move(wide);
  s.length = static_cast<uint32_t>(frames);
}

Result<Sample> read_instrument(Bytes file, size_t at, bool signed_data) {
  ModuleReader r(file.subspan(at), s3m_truncated, s3m_out_of_range);
  Sample s;
  TREVMOR_TRY(const uint8_t type, r.read_u8(kRegion));
  TREVMOR_CHECK(r.skip(12, kRegion));
  if (type == 1) {
    // The data parapointer is 24 bits: a high byte, then a low word.
    TREVMOR_TRY(const uint8_t pointer_high, r.read_u8(kRegion));
    TREVMOR_TRY(const uint16_t pointer_low, r.read_u16(kRegion));
    TREVMOR_TRY(const uint32_t length, r.read_u32(kRegion));
    TREVMOR_TRY(const uint32_t loop_begin, r.read_u32(kRegion));
    TREVMOR_TRY(const uint32_t loop_end, r.read_u32(kRegion));
    TREVMOR_TRY(const uint8_t volume, r.read_u8(kRegion));
    TREVMOR_CHECK(r.skip(1, kRegion));
    TREVMOR_TRY(const uint8_t pack, r.read_u8(kRegion));
    // Packed data is not decoded: S3mPackedSample is returned in place of a Sample.
    if (pack == 1) return S3mPackedSample{};
    TREVMOR_TRY(const uint8_t flags, r.read_u8(kRegion));
    TREVMOR_TRY(const uint32_t c2spd, r.read_u32(kRegion));
    s.volume = std::min<uint8_t>(volume, 64);
    // Only the low 16 bits count, and 0 becomes 1.
    s.c2spd = (c2spd & 0xFFFF) == 0 ? 1 : (c2spd & 0xFFFF);
    s.kind = 0;
    s.s3m_type = 1;
    s.interpolate = true;
    fill_sample_data(s, file, (uint32_t{pointer_high} << 16) | pointer_low, length, (flags & 4) != 0, signed_data);
    const LoopSpan loop = repair_loop(s.length, loop_begin, loop_end >= loop_begin ? loop_end - loop_begin : 0);
    s.loop_start = loop.start;
    s.loop_length = loop.length;
    // A loop end before its begin gives length 0; the loop plays only with flag bit 0 set and a
    // nonzero repaired length.
    s.loop_kind = (flags & 1) && loop.length > 0 ? 1 : 0;
  } else if (type >= 2 && type <= 7) {
    TREVMOR_CHECK(r.skip(3, kRegion));
    TREVMOR_TRY(const Bytes registers, r.read_bytes(12, kRegion));
    TREVMOR_TRY(const uint8_t volume, r.read_u8(kRegion));
    std::copy(registers.begin(), registers.end(), s.opl_registers.begin());
    s.volume = std::min<uint8_t>(volume, 64);
    s.kind = 1;
    s.s3m_type = type;
  }
  TREVMOR_CHECK(r.seek(0x30, kRegion));
  TREVMOR_TRY(const Bytes name, r.read_bytes(28, kRegion));
  s.name = lossy_utf8(name);
  return s;
}

// Decodes one packed pattern into 64 rows x 32 channels; data that runs out ends it quietly.
Pattern read_pattern(Bytes file, uint32_t pointer, std::array<bool, kChannels>& used) {
  Pattern p = new_pattern(kRows, kChannels);
  const std::optional<size_t> at = region(file, pointer, 2);
  if (!at) return p;
  // The first two bytes give the packed length, trimmed to what the file holds.
  const size_t declared = file[*at] | (file[*at + 1] << 8);
  const Bytes packed = file.subspan(*at + 2, std::min(declared, file.size() - *at - 2));
  size_t i = 0;
  uint32_t row = 0;
  while (i < packed.size() && row < kRows) {
    const uint8_t b = packed[i++];
    if (b == 0) {
      ++row;
      continue;
    }
    Cell cell;
    auto next = [&](uint8_t& field) {
      if (i >= packed.size()) return false;
      field = packed[i++];
      return true;
    };
    uint8_t raw = 0;
    bool complete = true;
    // Bit 32 brings note and instrument, 64 volume, 128 effect and parameter; the low 5 bits pick
    // the channel. A field cut short leaves the cell partly filled and ends the loop.
    if (b & 32) {
      complete = next(raw) && (cell.note = convert_note(raw), next(cell.instrument));
    }
    if (complete && (b & 64)) complete = next(raw) && (cell.volume = convert_volume(raw), true);
    if (complete && (b & 128)) complete = next(cell.effect) && next(cell.param);
    const uint32_t channel = b & 31;
    p.cells[row * kChannels + channel] = cell;
    // Only a cell that differs from an empty Cell marks its channel used.
    if (cell != Cell{}) used[channel] = true;
  }
  return p;
}

uint32_t count_channels(const std::array<uint8_t, kChannels>& settings, const std::array<bool, kChannels>& used) {
  uint32_t count = 1;
  for (uint32_t c = 0; c < kChannels; ++c) {
    // The count reaches just past the highest qualifying channel. A setting below 30 always
    // counts; 0x90 (bits 4..6 equal 001) never does; 255 counts only when the channel holds data.
    const uint8_t s = settings[c];
    // Disabled OPL channels never widen the song; other disabled or unassigned ones do when they hold data.
    if (s < 30 || ((s & 0x70) != 0x10 && used[c])) count = c + 1;
  }
  return count;
}

uint8_t default_pan(uint8_t setting, const std::optional<Bytes>& pan_table, uint32_t channel, bool stereo) {
  if (!stereo) return 128;
  // A table entry with bit 5 set gives its low nibble × 17, so 15 gives 255.
  if (pan_table && ((*pan_table)[channel] & 0x20)) return static_cast<uint8_t>(((*pan_table)[channel] & 15) * 17);
  const uint8_t s = setting & 0x7F;
  // Otherwise settings 0..7 pan left, 8..15 right, and the rest centre.
  return s < 8 ? 0x30 : s < 16 ? 0xC0 : 0x80;
}

ChannelType channel_type(uint8_t s) {
  // 16..24 give kind 0 with voice 0..8, 25..29 kinds 1..5, anything else kind 6, which the sampler
  // mixes as a sample channel.
  if (s >= 16 && s <= 24) return {0, static_cast<uint8_t>(s - 16)};
  if (s >= 25 && s <= 29) return {static_cast<uint8_t>(s - 24), 0};
  return {6, 0};
}

}  // namespace

std::vector<uint8_t> collect_s3m_orders(Bytes order_bytes) {
  std::vector<uint8_t> orders;
  for (uint8_t o : order_bytes) {
    // 255 ends the list and 254 entries are skipped; an empty list becomes the single order 0.
    if (o == 255) break;
    if (o != 254) orders.push_back(o);
  }
  if (orders.empty()) orders.push_back(0);
  return orders;
}

std::optional<Sample> load_s3m_instrument(S3mInstrumentCursor& cursor) {
  // Nothing at the end of the pointers or after an error, which stays in `cursor.error` for the
  // caller.
  if (cursor.error || !cursor.pointers || cursor.next >= cursor.pointers->size()) return std::nullopt;
  const uint32_t pointer = (*cursor.pointers)[cursor.next++];
  const std::optional<size_t> at = region(cursor.file, pointer, kInstrumentHeaderSize);
  // An unreadable pointer still yields an empty Sample, so later samples keep their indices.
  if (!at) return Sample{};
  Result<Sample> s = read_instrument(cursor.file, *at, cursor.signed_data);
  if (!s) {
    cursor.error = s.error();
    return std::nullopt;
  }
  return std::move(s.value());
}

void retain_channels(Pattern& pattern, uint32_t count) {
  if (count == 0) {
    std::fprintf(stderr, "a tracker pattern must retain one channel\n");
    std::abort();
  }
  // Rows move down in place: row r's destination r × count ends before row r + 1's source at (r +
  // 1) × channels, so copying forward reads each row before it is overwritten.
  if (count >= pattern.channels) return;
  const uint32_t rows = pattern.rows();
  for (uint32_t r = 0; r < rows; ++r) {
    std::copy_n(pattern.cells.begin() + size_t{r} * pattern.channels, count, pattern.cells.begin() + size_t{r} * count);
  }
  pattern.cells.resize(size_t{rows} * count);
  pattern.channels = count;
}

Result<Song> load_s3m(Bytes bytes) {
  Song song;
  ModuleReader r(bytes, s3m_truncated, s3m_out_of_range);
  // Detection has seen at least 48 bytes, so the title is there.
  song.title = lossy_utf8(bytes.first(std::min<size_t>(28, bytes.size())));
  // After the 28-byte title come the counts from 0x20, then flags, version, sample format, and 4
  // skipped bytes before the volumes.
  TREVMOR_CHECK(r.seek(0x1C, kFileHeader));
  TREVMOR_CHECK(r.skip(2, kFileHeader));
  TREVMOR_CHECK(r.skip(2, kFileHeader));
  TREVMOR_TRY(const uint16_t order_count, r.read_u16(kFileHeader));
  if (order_count > 256) return r.out_of_range("order count", order_count, 256);
  TREVMOR_TRY(const uint16_t instrument_count, r.read_u16(kFileHeader));
  if (instrument_count > 255) return r.out_of_range("instrument count", instrument_count, 255);
  TREVMOR_TRY(const uint16_t pattern_count, r.read_u16(kFileHeader));
  if (pattern_count > 256) return r.out_of_range("pattern count", pattern_count, 256);
  TREVMOR_TRY(const uint16_t flags, r.read_u16(kFileHeader));
  TREVMOR_TRY(const uint16_t version, r.read_u16(kFileHeader));
  TREVMOR_TRY(const uint16_t sample_format, r.read_u16(kFileHeader));
  TREVMOR_CHECK(r.skip(4, kFileHeader));
  TREVMOR_TRY(const uint8_t global_volume, r.read_u8(kFileHeader));
  TREVMOR_TRY(const uint8_t speed, r.read_u8(kFileHeader));
  TREVMOR_TRY(const uint8_t tempo, r.read_u8(kFileHeader));
  TREVMOR_TRY(const uint8_t master_volume, r.read_u8(kFileHeader));
  TREVMOR_CHECK(r.skip(1, kFileHeader));
  // A marker of 252 adds a 32-byte default-pan table after the parapointer tables.
  TREVMOR_TRY(const uint8_t pan_marker, r.read_u8(kFileHeader));
  TREVMOR_CHECK(r.skip(10, kFileHeader));
  // Channel settings at 0x40, then the order table and both parapointer tables, back to back.
  TREVMOR_TRY(const Bytes settings_bytes, r.read_bytes(kChannels, kFileHeader));
  TREVMOR_TRY(const Bytes order_bytes, r.read_bytes(order_count, "pattern order table"));
  TREVMOR_TRY(const std::vector<uint32_t> instrument_pointers, r.read_u16_list(instrument_count, "instrument parapointer table"));
  TREVMOR_TRY(const std::vector<uint32_t> pattern_pointers, r.read_u16_list(pattern_count, "pattern parapointer table"));
  std::optional<Bytes> pan_table;
  if (pan_marker == 252) {
    TREVMOR_TRY(pan_table, r.read_bytes(kChannels, "default-pan table"));
  }

  std::array<uint8_t, kChannels> settings{};
  std::copy(settings_bytes.begin(), settings_bytes.end(), settings.begin());
  song.orders = collect_s3m_orders(order_bytes);

  // Sample format 1 marks signed sample data.
  S3mInstrumentCursor cursor{bytes, &instrument_pointers, 0, sample_format == 1, std::nullopt};
  song.samples.reserve(instrument_pointers.size());
  while (std::optional<Sample> s = load_s3m_instrument(cursor)) song.samples.push_back(std::move(*s));
  if (cursor.error) return *cursor.error;

  std::array<bool, kChannels> used{};
  song.patterns.reserve(pattern_pointers.size() + 1);
  for (uint32_t pointer : pattern_pointers) song.patterns.push_back(read_pattern(bytes, pointer, used));

  // The channel count needs `used`, so it follows every pattern read.
  song.channel_count = count_channels(settings, used);
  // Bit 7 of the master volume selects stereo.
  const bool stereo = (master_volume & 0x80) != 0;
  for (uint32_t c = 0; c < song.channel_count; ++c) {
    song.default_pans.push_back(default_pan(settings[c], pan_table, c, stereo));
    song.channel_types.push_back(channel_type(settings[c]));
  }
  for (Pattern& p : song.patterns) retain_channels(p, song.channel_count);
  normalize_orders(song.patterns, song.orders, song.channel_count);

  song.instrument_count = instrument_count;
  song.song_length = static_cast<uint32_t>(song.orders.size());
  song.restart_position = 0;
  // Speed at least 1, tempo at least 32, global volume at most 64.
  song.initial_speed = std::max<uint32_t>(speed, 1);
  song.initial_tempo = std::max<uint32_t>(tempo, 32);
  song.global_volume = std::min<uint32_t>(global_volume, 64);
  song.st2_vibrato = (flags & 0x01) != 0;
  song.amiga_limits = (flags & 0x10) != 0;
  // Flag 0x40 or a version word of 0x1300 turns on fast volume slides.
  song.fast_volume_slides = (flags & 0x40) != 0 || version == 0x1300;
  song.format = FormatKind::S3m;
  song.frequency_mode = kFreqS3m;
  song.mix_mode = 5;
  song.mode_set = true;  // the cartridge's music mode only picks the model of MOD songs
  instruments_from_samples(song);
  return song;
}

}  // namespace trevmor
