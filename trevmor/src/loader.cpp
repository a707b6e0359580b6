/*
 * Reads a module from raw bytes into a Song. load_mod first strips trailers and picks the layout:
 * 15 or 31 samples, with the channel count taken from the four bytes at offset 1080. Without a
 * known tag there, the 31-sample layout is still used when the file is long enough for it. It then
 * reads the sample headers, the order table and patterns of 64 rows, each row holding one
 * four-byte cell per channel, and takes the sample bodies from the end of the data. Last, the
 * orders are normalized, periods are checked against the standard table and, when no trailer was
 * found, panning effects are scanned to set two song flags.
 */
#include "trevmor/loader.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "trevmor/effects.h"
#include "trevmor/periods.h"

namespace trevmor {

namespace {

constexpr size_t kSignatureOffset = 1080;
constexpr std::string_view kFlt8Reason = "Startrekker 8-channel, whose patterns are interleaved";

// Big-endian 16-bit read; the caller must keep at + 1 inside b.
uint32_t be16(Bytes b, size_t at) { return (uint32_t{b[at]} << 8) | b[at + 1]; }

// Unpacks one four-byte cell. The period is byte 0's low nibble with byte 1, the effect is byte
// 2's low nibble and the parameter is byte 3. The instrument is byte 2's high nibble, plus byte
// 0's 0x10 bit only in the 31-sample layout. For example, bytes 1A 2C 35 07 give period 0xA2C,
// instrument 0x13 (or 3 without the bit), effect 5 and parameter 7.
Cell decode_cell(const uint8_t* c, bool has_high_instrument_bit) {
  Cell cell;
  cell.period = static_cast<uint16_t>(((c[0] & 0x0F) << 8) | c[1]);
  cell.instrument = static_cast<uint8_t>((has_high_instrument_bit ? (c[0] & 0x10) : 0) | (c[2] >> 4));
  cell.effect = c[2] & 0x0F;
  cell.param = c[3];
  return cell;
}

}  // namespace

// Maps a four-byte tag to a channel count, and `four` must hold at least four bytes. A listed tag
// gives its count, and -1 marks the layout load_mod rejects. Otherwise 'nCHN' with n from 1 to 9
// gives n, and 'nnCH' gives nn when it is 1..32, so '12CH' gives 12 while '40CH' and '00CH' give
// 0, meaning no tag.
int mod_signature_channels(Bytes four) {
  const std::string_view s(reinterpret_cast<const char*>(four.data()), 4);
  struct Named { std::string_view tag; int channels; };
  static constexpr Named kNamed[] = {
      {"M.K.", 4}, {"FLT4", 4}, {"M!K!", 4}, {"PATT", 4}, {"NSMS", 4}, {"LARD", 4}, {"M&K!", 4},
      {"FEST", 4}, {"N.T.", 4}, {"CD61", 6}, {"CD81", 8}, {"OKTA", 8}, {"OCTA", 8}, {"TDZ1", 1},
      {"TDZ2", 2}, {"TDZ3", 3}, {"FLT8", -1}};
  for (const Named& n : kNamed) {
    if (s == n.tag) return n.channels;
  }
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (digit(s[0]) && s.substr(1) == "CHN" && s[0] != '0') return s[0] - '0';
  if (digit(s[0]) && digit(s[1]) && s.substr(2) == "CH") {
    const int c = (s[0] - '0') * 10 + (s[1] - '0');
    if (c >= 1 && c <= 32) return c;
  }
  return 0;
}

bool is_protracker_signature(Bytes data) {
  // Needs the four tag bytes at 1080..1083, and only three tags count here.
  if (data.size() <= 1083) return false;
  const std::string_view s(reinterpret_cast<const char*>(data.data()) + kSignatureOffset, 4);
  return s == "M.K." || s == "M!K!" || s == "PATT";
}

// Visits each pattern named in the orders once, skipping repeats and out-of-range entries. It
// fails on the first non-zero period that standard_period_index does not know. Patterns that no
// order names are never looked at.
bool all_periods_standard(const std::vector<Pattern>& patterns, const std::vector<uint8_t>& orders) {
  std::vector<bool> checked(patterns.size(), false);
  for (uint8_t o : orders) {
    if (o >= patterns.size() || checked[o]) continue;
    checked[o] = true;
    for (const Cell& c : patterns[o].cells) {
      if (c.period != 0 && standard_period_index(c.period) < 0) return false;
    }
  }
  return true;
}

// Tracks the highest pan value, with coarse pans scaled by 16 so that 8 counts as 0x80. It also
// records whether any set-panning value is below 0x80 (low), or is 0x90 or more other than 0xA4
// (odd). Pans are ignored only in the protracker case with the highest below 0x30; they are read
// as 7-bit when some are low, none are odd and the highest reaches 0x30.
PanEffectFlags scan_pan_effects(const std::vector<Pattern>& patterns, bool protracker) {
  uint32_t highest = 0;
  bool low = false, odd = false;
  for (const Pattern& p : patterns) {
    for (const Cell& c : p.cells) {
      const DecodedEffect e = decode_mod_effect(c.effect & 0x0F, c.param);
      if (e.code == kSetPanning) {
        highest = std::max<uint32_t>(highest, e.p1);
        if (e.p1 < 0x80) low = true;
        if (e.p1 >= 0x90 && e.p1 != 0xA4) odd = true;
      } else if (e.code == kCoarsePanning) {
        highest = std::max<uint32_t>(highest, uint32_t{e.p1} * 16);
      }
    }
  }
  return {protracker && highest < 0x30, low && !odd && highest >= 0x30};
}

Result<Song> load_mod(Bytes input) {
  StrippedModule stripped = strip_trailers(input);
  const Bytes data = stripped.data;
  const size_t n = data.size();

  // Layout: a signature at 1080 means 31 samples; without one, a file long enough for the 31-sample
  // header, its patterns and its samples is still read that way.
  size_t sample_count = 15, signature_size = 0;
  uint32_t channels = 4;
  // Below 1084 bytes there is no room for a tag, so the 15-sample, 4-channel layout stays.
  if (n >= 1084) {
    const int sig = mod_signature_channels(data.subspan(kSignatureOffset, 4));
    if (sig < 0) return ModUnsupported{"FLT8", kFlt8Reason};
    if (sig > 0) {
      channels = static_cast<uint32_t>(sig);
      sample_count = 31;
      signature_size = 4;
    } else if (data[950] >= 1 && data[950] <= 128) {
      const uint8_t* orders = data.data() + 952;
      const uint64_t highest = *std::max_element(orders, orders + data[950]);
      uint64_t total = 0;
      for (size_t i = 0; i < 31; ++i) total += uint64_t{be16(data, 42 + 30 * i)} * 2;
      // 2108 is the 1084-byte header plus one 1024-byte four-channel pattern, so the test asks for
      // patterns 0..highest plus every sample body. For example, highest 3 with 10000 sample bytes
      // needs at least 3072 + 10000 + 2108 bytes.
      if (n >= highest * 1024 + total + 2108) {
        sample_count = 31;
        signature_size = 4;
      }
    }
  }
  // This gives 600 bytes for the 15-sample layout and 1084 for the 31-sample one.
  const size_t header_size = 150 + 30 * sample_count + signature_size;
  if (n < header_size) return ModTruncatedHeader{};

  Song song;
  song.title = lossy_utf8(data.first(20));
  uint64_t total_sample_bytes = 0;
  for (size_t i = 0; i < sample_count; ++i) {
    const size_t h = 20 + 30 * i;
    Sample s;
    s.name = lossy_utf8(data.subspan(h, 22));
    // Lengths are stored in words, so a sample holds at most 131070 bytes.
    s.length = be16(data, h + 22) * 2;
    s.finetune = data[h + 24] & 0x0F;
    s.volume = data[h + 25];
    const uint32_t repeat_words = be16(data, h + 28);
    const LoopSpan loop = repair_loop(s.length, be16(data, h + 26) * 2, repeat_words * 2);
    // The stored repeat decides: 0 or 1 word is no loop wherever it starts (the sample plays to its end
    // and stops); a longer one that the data's end cuts short loops over what is left of it, one word
    // included.
    const bool loops = repeat_words >= 2 && loop.length > 0;
    s.loop_start = loops ? loop.start : 0;
    s.loop_length = loops ? loop.length : 0;
    s.loop_kind = loops ? 1 : 0;
    total_sample_bytes += s.length;
    song.samples.push_back(std::move(s));
  }
  const size_t song_info = 20 + 30 * sample_count;
  // The song length is capped at 128, the size of the order table that follows.
  song.song_length = std::min<uint32_t>(data[song_info], 128);
  song.restart_position = data[song_info + 1];
  // All 128 order bytes are kept, even entries past the song length.
  song.orders.assign(data.begin() + song_info + 2, data.begin() + song_info + 130);

  if (total_sample_bytes > n) return ModSamplesBeyondEnd{};
  const uint64_t pattern_bytes = uint64_t{channels} * 256;
  // These are the bytes between the header and the sample bodies; it is 0 when the samples alone
  // fill what follows the header.
  const uint64_t room = n - header_size > total_sample_bytes ? n - header_size - total_sample_bytes : 0;
  // At least one pattern is needed, or one more than the highest order the song plays.
  uint64_t needed = 1;
  if (song.song_length > 0) {
    needed = uint64_t{*std::max_element(song.orders.begin(), song.orders.begin() + song.song_length)} + 1;
  }
  // Takes as many whole patterns as fit in the room, but never fewer than needed. For example, 4
  // channels, room 5000 and highest order 2 give max(4, 3) = 4.
  const uint64_t pattern_count = std::max(room / pattern_bytes, needed);
  if (n < header_size + pattern_count * pattern_bytes) return ModTruncatedPatterns{};

  const bool high_instrument_bit = sample_count == 31;
  song.patterns.reserve(static_cast<size_t>(pattern_count));
  for (uint64_t p = 0; p < pattern_count; ++p) {
    Pattern pattern;
    pattern.channels = channels;
    pattern.cells.reserve(64 * channels);
    const uint8_t* at = data.data() + header_size + p * pattern_bytes;
    for (uint32_t i = 0; i < 64 * channels; ++i) pattern.cells.push_back(decode_cell(at + 4 * i, high_instrument_bit));
    song.patterns.push_back(std::move(pattern));
  }

  // Samples sit at the end of the data; when the patterns leave too little room they start right after
  // the patterns and the ones that run past the end are cut and padded.
  const size_t pattern_end = static_cast<size_t>(header_size + pattern_count * pattern_bytes);
  // With enough room the sample bodies are the last total_sample_bytes of the data, and any bytes
  // between the patterns and the samples are skipped.
  size_t at = total_sample_bytes <= n - pattern_end ? static_cast<size_t>(n - total_sample_bytes) : pattern_end;
  for (Sample& s : song.samples) {
    const size_t take = std::min<size_t>(s.length, n - at);
    s.data8.assign(reinterpret_cast<const int8_t*>(data.data() + at), reinterpret_cast<const int8_t*>(data.data() + at + take));
    // Zero padding keeps data8 exactly length bytes even when the data ran out.
    s.data8.resize(s.length, 0);
    at += take;
  }

  normalize_orders(song.patterns, song.orders, channels);
  // Checks the orders as normalize_orders leaves them, and the result also gates the pan scan
  // below.
  song.standard_periods = all_periods_standard(song.patterns, song.orders);
  // With a trailer, the two pan flags keep the values Song starts with.
  if (!stripped.trailer_found) {
    const PanEffectFlags flags = scan_pan_effects(song.patterns, is_protracker_signature(data) && song.standard_periods);
    song.ignore_pan_effects = flags.ignore_pan_effects;
    song.pan_effects_7bit = flags.pan_effects_7bit;
  }
  song.channel_count = channels;
  song.instrument_count = static_cast<uint32_t>(sample_count);
  song.format = FormatKind::Mod;
  song.frequency_mode = kFreqAmiga;
  song.mix_mode = 3;
  instruments_from_samples(song);
  apply_sample_extensions(song.samples, stripped.extensions);
  return song;
}

}  // namespace trevmor
