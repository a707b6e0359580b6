/*
 * Loads an XM module. After checking the fixed header fields, it drives a ModuleReader through the
 * file in the order the file lays out: patterns, then each instrument header followed by its
 * sample headers and then their sample data. A failed read or a value out of range returns an
 * error through TREVMOR_TRY and TREVMOR_CHECK. At the end the order list is normalized and
 * song-wide defaults are set.
 */
#include "trevmor/xm_loader.h"

#include <algorithm>
#include <array>

#include "loader_try.h"

namespace trevmor {

namespace {

// Labels passed to the reader so that errors name the part that failed.
constexpr std::string_view kFileHeader = "file header";
constexpr std::string_view kPatternHeader = "pattern header";
constexpr std::string_view kPatternData = "pattern data";
constexpr std::string_view kInstrumentHeader = "instrument header";
constexpr std::string_view kSampleHeader = "sample header";

uint16_t le16(Bytes b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// Note 97 becomes key-off (254), notes above it become 0, and 0 to 96 pass through unchanged.
uint8_t convert_note(uint8_t n) {
  if (n == 97) return 254;  // key off
  return n > 97 ? 0 : n;
}

// The header length counts from the pattern's start, and anything below 10 is treated as the 9
// bytes read here. Zero rows means 64, and a zero packed size gives a blank pattern.
Result<Pattern> read_pattern(ModuleReader& r, uint32_t channels) {
  const size_t start = r.position();
  TREVMOR_TRY(const uint32_t header_length, r.read_u32(kPatternHeader));
  TREVMOR_TRY(const uint8_t packing, r.read_u8(kPatternHeader));
  if (packing != 0) return XmUnsupportedPacking{packing};
  TREVMOR_TRY(uint16_t rows, r.read_u16(kPatternHeader));
  if (rows == 0) rows = 64;
  if (rows > 256) return r.out_of_range("pattern rows", rows, 256);
  TREVMOR_TRY(const uint16_t packed_size, r.read_u16(kPatternHeader));
  TREVMOR_CHECK(r.seek(start + (header_length < 10 ? 9 : size_t{header_length}), kPatternHeader));

  Pattern p = new_pattern(rows, channels);
  if (packed_size == 0) return p;
  TREVMOR_TRY(const Bytes packed, r.read_bytes(packed_size, kPatternData));
  size_t i = 0;
  auto next = [&](uint8_t& field) {
    if (i >= packed.size()) return false;
    field = packed[i++];
    return true;
  };
  for (Cell& cell : p.cells) {
    uint8_t first = 0;
    if (!next(first)) return xm_truncated(kPatternData);
    // A byte with bit 7 set says which fields follow; otherwise it is the note of a full five-byte event.
    const uint8_t mask = first & 0x80 ? first : 0x1F;
    // Mask bit 0 marks a note byte. In a full event the first byte is already the note, so it is
    // not read again. For example, 0x83 brings a note and an instrument, and the other fields stay
    // 0.
    uint8_t note = first & 0x80 ? 0 : first;
    if ((first & 0x80) && (mask & 0x01) && !next(note)) return xm_truncated(kPatternData);
    uint8_t* const fields[] = {&cell.instrument, &cell.volume, &cell.effect, &cell.param};
    for (int f = 0; f < 4; ++f) {
      // 2 << f tests bits 0x02, 0x04, 0x08 and 0x10. Running out before the last cell is an error,
      // while bytes left over after it are ignored.
      if ((mask & (2 << f)) && !next(*fields[f])) return xm_truncated(kPatternData);
    }
    cell.note = convert_note(note);
  }
  return p;
}

// Holds the count and header size that the sample headers which follow need to be read.
struct InstrumentHeader {
  Instrument instrument;
  uint16_t sample_count = 0;
  size_t sample_header_size = 40;
};

// The size field counts from the header's own first byte. After reading, the reader seeks to start
// plus size, using at least 29, so that any fields not read are skipped.
Result<InstrumentHeader> read_instrument_header(ModuleReader& r) {
  const size_t start = r.position();
  InstrumentHeader h;
  TREVMOR_TRY(const uint32_t size, r.read_u32(kInstrumentHeader));
  TREVMOR_TRY(const Bytes name, r.read_bytes(22, kInstrumentHeader));
  h.instrument.name = lossy_utf8(name);
  TREVMOR_CHECK(r.skip(1, kInstrumentHeader));
  TREVMOR_TRY(h.sample_count, r.read_u16(kInstrumentHeader));
  if (h.sample_count > 16) return r.out_of_range("samples per instrument", h.sample_count, 16);
  // Short headers (usually of empty instruments) stop before the keymap: defaults stand in for it.
  if (h.sample_count > 0 && size >= 243) {
    TREVMOR_TRY(const uint32_t sample_header_size, r.read_u32(kInstrumentHeader));
    // Sizes from 0 to 40 become 40, the bytes read_sample_header consumes before seeking.
    h.sample_header_size = sample_header_size < 41 ? 40 : sample_header_size;
    TREVMOR_TRY(const Bytes keymap, r.read_bytes(96, kInstrumentHeader));
    TREVMOR_TRY(const Bytes volume_points, r.read_bytes(48, kInstrumentHeader));
    TREVMOR_TRY(const Bytes panning_points, r.read_bytes(48, kInstrumentHeader));
    TREVMOR_TRY(const Bytes e, r.read_bytes(16, kInstrumentHeader));
    Instrument& inst = h.instrument;
    const uint8_t last = static_cast<uint8_t>(h.sample_count - 1);
    // Keymap entries are clamped to the last sample. With 3 samples, an entry of 9 becomes 2.
    for (size_t k = 0; k < 96; ++k) inst.keymap[k] = std::min(keymap[k], last);
    // In e, bytes 0 and 1 are the point counts, 2 to 4 the volume sustain and loop points, 5 to 7
    // the panning ones, and 8 and 9 the types. Vibrato bytes follow, then fadeout at offset 14.
    inst.volume_envelope = read_xm_envelope(volume_points, e[0], e[8], e[2], e[3], e[4]);
    inst.panning_envelope = read_xm_envelope(panning_points, e[1], e[9], e[5], e[6], e[7]);
    inst.vibrato_type = e[10];
    inst.vibrato_sweep = e[11];
    inst.vibrato_depth = e[12];
    inst.vibrato_rate = e[13];
    inst.fadeout = le16(e, 14);
  }
  TREVMOR_CHECK(r.seek(start + (size < 29 ? 29 : size_t{size}), kInstrumentHeader));
  return h;
}

struct SampleHeader {
  Sample sample;
  uint32_t length = 0, loop_start = 0, loop_length = 0;
  bool sixteen = false;
};

Result<SampleHeader> read_sample_header(ModuleReader& r, size_t header_size) {
  const size_t start = r.position();
  SampleHeader h;
  TREVMOR_TRY(h.length, r.read_u32(kSampleHeader));
  TREVMOR_TRY(h.loop_start, r.read_u32(kSampleHeader));
  TREVMOR_TRY(h.loop_length, r.read_u32(kSampleHeader));
  TREVMOR_TRY(const Bytes b, r.read_bytes(6, kSampleHeader));
  // A sixth byte of 0xAD rejects the sample as ADPCM before the name is read.
  if (b[5] == 0xAD) return XmAdpcmSample{};
  TREVMOR_TRY(const Bytes name, r.read_bytes(22, kSampleHeader));
  TREVMOR_CHECK(r.seek(start + header_size, kSampleHeader));
  Sample& s = h.sample;
  s.name = lossy_utf8(name);
  s.volume = std::min<uint8_t>(b[0], 64);
  s.xm_finetune = static_cast<int8_t>(b[1]);
  // Loop type 1 stays 1, types 2 and 3 become 2, and 0 means no loop.
  s.loop_kind = b[2] & 3 ? ((b[2] & 3) == 1 ? 1 : 2) : 0;
  h.sixteen = (b[2] & 0x10) != 0;
  s.panning = b[3];
  s.has_panning = true;
  s.relative_note = static_cast<int8_t>(b[4]);
  s.c2spd = 8363;
  s.kind = 0;
  s.interpolate = true;
  return h;
}

// Delta-coded data as far as the file holds it; the loop is then pulled inside what was read.
void read_sample_data(ModuleReader& r, SampleHeader& h) {
  Sample& s = h.sample;
  // The length is capped at the bytes left, so a cut-short file yields a shorter sample.
  const size_t count = std::min<size_t>(h.length, r.length() - r.position());
  const Bytes raw = r.read_bytes(count, "sample data").value();
  if (h.sixteen) {
    // In 16-bit data an odd trailing byte is dropped. The running sum wraps modulo 65536, and
    // data8 keeps the high byte. For example, deltas 0x0100 then 0xFF00 give 256 then 0.
    std::vector<int16_t> wide(count / 2);
    s.data8.resize(count / 2);
    uint16_t value = 0;
    for (size_t i = 0; i < wide.size(); ++i) {
      value = static_cast<uint16_t>(value + le16(raw, 2 * i));
      wide[i] = static_cast<int16_t>(value);
      s.data8[i] = static_cast<int8_t>(wide[i] >> 8);
    }
    s.data16 = std::move(wide);
    s.length = static_cast<uint32_t>(count / 2);
  } else {
    s.data8.resize(count);
    uint8_t value = 0;
    for (size_t i = 0; i < count; ++i) {
      value = static_cast<uint8_t>(value + raw[i]);
      s.data8[i] = static_cast<int8_t>(value);
    }
    s.length = static_cast<uint32_t>(count);
  }
  // Loop offsets are in bytes, so they are halved for 16-bit samples. The loop is turned off when
  // the stored or the repaired length is 0.
  const uint32_t shift = h.sixteen ? 1 : 0;
  const LoopSpan loop = repair_loop(s.length, h.loop_start >> shift, h.loop_length >> shift);
  s.loop_start = loop.start;
  s.loop_length = loop.length;
  if (h.loop_length == 0 || loop.length == 0) s.loop_kind = 0;
}

}  // namespace

Envelope read_xm_envelope(Bytes points, uint8_t point_count, uint8_t type, uint8_t sustain_point, uint8_t loop_start,
                          uint8_t loop_end) {
  Envelope env;
  // The number of points is capped by point_count, by 12, and by the whole 4-byte points that are
  // present.
  const size_t wanted = std::min<size_t>({point_count, 12, points.size() / 4});
  for (size_t i = 0; i < wanted; ++i) {
    const EnvelopePoint p{le16(points, 4 * i), std::min<uint16_t>(le16(points, 4 * i + 2), 64)};
    // Reading stops at the first tick that does not increase, keeping the points before it.
    if (!env.points.empty() && p.tick <= env.points.back().tick) break;
    env.points.push_back(p);
  }
  if (env.points.empty()) return env;
  const uint8_t last = static_cast<uint8_t>(env.points.size() - 1);
  env.enabled = (type & 1) != 0;
  env.sustain_enabled = (type & 2) != 0;
  env.sustain_point = std::min(sustain_point, last);
  env.loop_enabled = (type & 4) != 0;
  env.loop_start = std::min(loop_start, last);
  // Indices are clamped to the last point, and loop_end is kept at or above loop_start. For
  // example, with 3 points, loop_start 5 and loop_end 1 both become 2.
  env.loop_end = std::max(env.loop_start, std::min(loop_end, last));
  return env;
}

Result<Song> load_xm(Bytes bytes) {
  if (bytes.size() < 37) return xm_truncated(kFileHeader);
  Song song;
  song.title = lossy_utf8(bytes.subspan(17, 20));
  if (bytes.size() < 60) return xm_truncated(kFileHeader);
  const uint16_t version = le16(bytes, 58);
  // The version at offset 58 must be at least 0x0102.
  if (version < 0x0102) return XmUnsupportedVersion{version};

  ModuleReader r(bytes, xm_truncated, xm_out_of_range);
  TREVMOR_CHECK(r.seek(60, kFileHeader));
  TREVMOR_TRY(const uint32_t header_size, r.read_u32(kFileHeader));
  // The header size counts from offset 60, and values below 21 become 20. The order table takes up
  // to header minus 20 bytes, capped at 256: a size of 276 reads 256 orders.
  const size_t header = header_size < 21 ? 20 : header_size;
  TREVMOR_TRY(const uint16_t song_length, r.read_u16(kFileHeader));
  if (song_length > 256) return r.out_of_range("song length", song_length, 256);
  TREVMOR_TRY(const uint16_t restart, r.read_u16(kFileHeader));
  TREVMOR_TRY(const uint16_t channels, r.read_u16(kFileHeader));
  if (channels > 32) return r.out_of_range("channel count", channels, 32);
  TREVMOR_TRY(const uint16_t pattern_count, r.read_u16(kFileHeader));
  if (pattern_count > 256) return r.out_of_range("pattern count", pattern_count, 256);
  TREVMOR_TRY(const uint16_t instrument_count, r.read_u16(kFileHeader));
  if (instrument_count > 128) return r.out_of_range("instrument count", instrument_count, 128);
  TREVMOR_TRY(const uint16_t flags, r.read_u16(kFileHeader));
  TREVMOR_TRY(const uint16_t tempo, r.read_u16(kFileHeader));
  TREVMOR_TRY(const uint16_t bpm, r.read_u16(kFileHeader));
  TREVMOR_TRY(const Bytes order_bytes, r.read_bytes(std::min<size_t>(header - 20, 256), "pattern order table"));
  TREVMOR_CHECK(r.seek(60 + header, kPatternHeader));

  // Zero channels become 1 because new_pattern aborts on 0. Speed 0 becomes 1, and other speeds
  // are capped at 31. BPM is clamped to 32 through 255.
  song.channel_count = channels == 0 ? 1 : channels;
  song.song_length = song_length == 0 ? 1 : song_length;
  song.restart_position = restart;
  song.instrument_count = instrument_count;
  song.initial_speed = tempo == 0 ? 1 : std::min<uint32_t>(tempo, 31);
  song.initial_tempo = std::clamp<uint32_t>(bpm, 32, 255);
  // The order list always holds 256 entries, and unset ones are 0.
  song.orders.assign(256, 0);
  std::copy(order_bytes.begin(), order_bytes.end(), song.orders.begin());

  // The extra slot is for the blank pattern normalize_orders may append.
  song.patterns.reserve(size_t{pattern_count} + 1);
  for (uint32_t i = 0; i < pattern_count; ++i) {
    TREVMOR_TRY(Pattern p, read_pattern(r, song.channel_count));
    song.patterns.push_back(std::move(p));
  }

  song.instruments.reserve(instrument_count);
  for (uint32_t i = 0; i < instrument_count; ++i) {
    // All of an instrument's sample headers are read before any data, because the data follows
    // them in the file. sample_base is the index of the instrument's first sample in song.samples.
    TREVMOR_TRY(InstrumentHeader h, read_instrument_header(r));
    std::vector<SampleHeader> headers;
    headers.reserve(h.sample_count);
    for (uint32_t k = 0; k < h.sample_count; ++k) {
      TREVMOR_TRY(SampleHeader sh, read_sample_header(r, h.sample_header_size));
      headers.push_back(std::move(sh));
    }
    h.instrument.sample_base = static_cast<uint32_t>(song.samples.size());
    h.instrument.sample_count = h.sample_count;
    for (SampleHeader& sh : headers) {
      read_sample_data(r, sh);
      song.samples.push_back(std::move(sh.sample));
    }
    song.instruments.push_back(std::move(h.instrument));
  }

  normalize_orders(song.patterns, song.orders, song.channel_count);
  song.global_volume = 64;
  song.format = FormatKind::Xm;
  // Flags bit 0 chooses the linear frequency mode.
  song.frequency_mode = (flags & 1) ? kFreqXmLinear : kFreqXmAmiga;
  song.mix_mode = 5;
  song.mode_set = true;  // the cartridge's music mode only picks the model of MOD songs
  return song;
}

}  // namespace trevmor
