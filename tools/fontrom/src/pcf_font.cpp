/*
 * Turns the bytes of an X11 PCF font into a PcfFont by reading its table of contents and then the
 * properties, accelerator, metrics, bitmap and encoding tables in that order, because bitmap
 * offsets are checked against the metrics count and the encoding step decodes glyphs with both.
 * Every table is read through a Cursor that stays inside the table and the file and records
 * failure instead of reading past them, so a damaged file yields an error string. Only codes up to
 * 255 that the encoding maps get a Glyph. read_pcf_file chains read_maybe_gzipped and parse_pcf
 * and puts the path in front of any error.
 */
#include "fontrom/pcf_font.h"

#include <zlib.h>

#include <algorithm>
#include <optional>

namespace fontrom {
namespace {

// Table type ids as they appear in the table of contents; when both accelerator kinds are present,
// kBdfAccelerators is the one read.
constexpr uint32_t kProperties = 1;
constexpr uint32_t kAccelerators = 2;
constexpr uint32_t kMetrics = 4;
constexpr uint32_t kBitmaps = 8;
constexpr uint32_t kEncodings = 32;
constexpr uint32_t kBdfAccelerators = 256;

// Bits of a table's format word; kCompressedMetrics switches the metrics table to one byte per
// field.
constexpr uint32_t kByteMsbFirst = 1u << 2;
constexpr uint32_t kBitMsbFirst = 1u << 3;
constexpr uint32_t kCompressedMetrics = 0x100;

// Bounds-checked reader over one table; the byte order comes from the table's own format word.
struct Cursor {
  const std::vector<uint8_t>& bytes;
  std::size_t pos;
  std::size_t end;
  bool big_endian = false;
  bool failed = false;

  // Checks that n bytes remain without moving pos; n > end - pos cannot overflow as pos + n could.
  // After one failure every later read returns 0, so callers can read a run of values and test
  // failed once.
  bool take(std::size_t n) {
    if (failed || n > end - pos) {
      failed = true;
      return false;
    }
    return true;
  }
  uint32_t u32() {
    if (!take(4)) return 0;
    const uint8_t* p = &bytes[pos];
    pos += 4;
    // Bytes 01 02 03 04 give 0x01020304 when big-endian and 0x04030201 otherwise.
    return big_endian ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                      : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
  }
  uint16_t u16() {
    if (!take(2)) return 0;
    const uint8_t* p = &bytes[pos];
    pos += 2;
    return big_endian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
  }
  int16_t i16() { return static_cast<int16_t>(u16()); }
  uint8_t u8() {
    if (!take(1)) return 0;
    return bytes[pos++];
  }
  void skip(std::size_t n) {
    if (take(n)) pos += n;
  }
};

struct TableEntry {
  uint32_t format = 0;
  uint32_t size = 0;
  uint32_t offset = 0;
};

// Does no bounds check; each caller has checked that four bytes exist at this position.
uint32_t le32(const std::vector<uint8_t>& b, std::size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Opens a table: checks it lies inside the file and reads its leading format word (always little-endian).
std::optional<Cursor> open_table(const std::vector<uint8_t>& bytes, const TableEntry& t) {
  // Fonts in the wild declare table sizes past the end of the file; reads stay inside the bytes that exist.
  if (t.size < 4 || t.offset > bytes.size() || bytes.size() - t.offset < 4) return std::nullopt;
  // end is clamped to the file, so with offset 100, size 50 and a 120-byte file, reads stop at
  // 120; pos <= end holds because at least four bytes follow the offset.
  Cursor c{bytes, t.offset, std::min<std::size_t>(std::size_t(t.offset) + t.size, bytes.size())};
  const uint32_t format = le32(bytes, t.offset);
  c.pos += 4;
  c.big_endian = (format & kByteMsbFirst) != 0;
  return c;
}

struct Metric {
  int left, right, width, ascent, descent;
};

}  // namespace

PcfResult parse_pcf(const std::vector<uint8_t>& bytes) {
  PcfResult result;
  auto fail = [&](const char* why) {
    result.error = why;
    return result;
  };
  if (bytes.size() < 8 || bytes[0] != 1 || bytes[1] != 'f' || bytes[2] != 'c' || bytes[3] != 'p')
    return fail("not a PCF font");
  const uint32_t count = le32(bytes, 4);
  // Each entry is 16 bytes: type, format, size and offset, all little-endian.
  if (count > 64 || 8 + std::size_t(count) * 16 > bytes.size()) return fail("PCF table of contents is truncated");
  std::map<uint32_t, TableEntry> tables;
  for (uint32_t i = 0; i < count; ++i) {
    const std::size_t at = 8 + std::size_t(i) * 16;
    // Keyed by type, so a repeated type keeps only its last entry.
    tables[le32(bytes, at)] = TableEntry{le32(bytes, at + 4), le32(bytes, at + 8), le32(bytes, at + 12)};
  }
  for (uint32_t needed : {kMetrics, kBitmaps, kEncodings}) {
    if (!tables.count(needed)) return fail("PCF font lacks its metrics, bitmaps or encodings");
  }

  if (tables.count(kProperties)) {
    auto c = open_table(bytes, tables[kProperties]);
    if (!c) return fail("PCF properties table lies outside the file");
    const uint32_t n = c->u32();
    if (n > 4096) return fail("PCF properties table is too large");
    struct Prop {
      uint32_t name;
      bool is_string;
      uint32_t value;
    };
    std::vector<Prop> props;
    for (uint32_t i = 0; i < n; ++i) {
      Prop p;
      p.name = c->u32();
      p.is_string = c->u8() != 0;
      p.value = c->u32();
      props.push_back(p);
    }
    // Properties are 9 bytes each, so the array is padded to a multiple of four: n = 5 gives 45
    // bytes plus 3.
    if (n & 3) c->skip(4 - (n & 3));
    const uint32_t string_size = c->u32();
    // Checking string_size against the table end keeps every text_at read inside the table.
    if (c->failed || string_size > c->end - c->pos) return fail("PCF properties table is truncated");
    const std::size_t strings = c->pos;
    // An offset at or past string_size yields an empty string; otherwise the text runs to a zero
    // byte or the end of the string area.
    auto text_at = [&](uint32_t off) {
      std::string s;
      for (std::size_t i = strings + off; off < string_size && i < strings + string_size && bytes[i]; ++i)
        s.push_back(static_cast<char>(bytes[i]));
      return s;
    };
    for (const Prop& p : props) {
      result.font.properties[text_at(p.name)] =
          p.is_string ? text_at(p.value) : std::to_string(static_cast<int32_t>(p.value));
    }
  }

  const uint32_t accel = tables.count(kBdfAccelerators) ? kBdfAccelerators : kAccelerators;
  if (tables.count(accel)) {
    auto c = open_table(bytes, tables[accel]);
    if (!c) return fail("PCF accelerator table lies outside the file");
    // Skips the 8 bytes that precede the ascent and descent words.
    c->skip(8);
    result.font.font_ascent = static_cast<int32_t>(c->u32());
    result.font.font_descent = static_cast<int32_t>(c->u32());
    if (c->failed) return fail("PCF accelerator table is truncated");
  }

  std::vector<Metric> metrics;
  {
    const TableEntry& t = tables[kMetrics];
    auto c = open_table(bytes, t);
    if (!c) return fail("PCF metrics table lies outside the file");
    // The cursor does not keep the format word, so it is read again here.
    const uint32_t format = le32(bytes, t.offset);
    const bool compressed = (format & kCompressedMetrics) != 0;
    const uint32_t n = compressed ? c->u16() : c->u32();
    if (n > 65536) return fail("PCF metrics table is too large");
    for (uint32_t i = 0; i < n && !c->failed; ++i) {
      Metric m{};
      if (compressed) {
        // Compressed fields are stored offset by 0x80: byte 0x85 gives 5, byte 0x7E gives -2.
        m.left = int(c->u8()) - 0x80;
        m.right = int(c->u8()) - 0x80;
        m.width = int(c->u8()) - 0x80;
        m.ascent = int(c->u8()) - 0x80;
        m.descent = int(c->u8()) - 0x80;
      } else {
        m.left = c->i16();
        m.right = c->i16();
        m.width = c->i16();
        m.ascent = c->i16();
        m.descent = c->i16();
        // The uncompressed record has a sixth 16-bit field, read and discarded to reach the next
        // record.
        c->u16();
      }
      metrics.push_back(m);
    }
    if (c->failed) return fail("PCF metrics table is truncated");
  }

  std::vector<uint32_t> offsets;
  std::size_t bitmap_start = 0, bitmap_size = 0;
  uint32_t bitmap_format = 0;
  {
    const TableEntry& t = tables[kBitmaps];
    auto c = open_table(bytes, t);
    if (!c) return fail("PCF bitmap table lies outside the file");
    bitmap_format = le32(bytes, t.offset);
    const uint32_t n = c->u32();
    // One offset per metric, so a glyph index valid for metrics is valid for offsets too.
    if (n != metrics.size()) return fail("PCF bitmap and metrics counts differ");
    for (uint32_t i = 0; i < n; ++i) offsets.push_back(c->u32());
    uint32_t sizes[4];
    for (uint32_t& s : sizes) s = c->u32();
    // The table stores four total sizes, one per row padding; the low two format bits pick the one
    // matching this data.
    bitmap_size = sizes[bitmap_format & 3];
    bitmap_start = c->pos;
    if (c->failed || bitmap_size > c->end - c->pos) return fail("PCF bitmap table is truncated");
  }
  // Rows are padded to pad bytes, and unit is the width of the storage unit whose bytes the
  // byte-order bit may swap.
  const std::size_t pad = std::size_t(1) << (bitmap_format & 3);
  const std::size_t unit = std::size_t(1) << ((bitmap_format >> 4) & 3);
  const bool msb_bits = (bitmap_format & kBitMsbFirst) != 0;
  const bool msb_bytes = (bitmap_format & kByteMsbFirst) != 0;

  auto decode_glyph = [&](std::size_t index, Glyph& g) -> bool {
    const Metric& m = metrics[index];
    g.left = m.left;
    g.right = m.right;
    g.width = m.width;
    g.ascent = m.ascent;
    g.descent = m.descent;
    const int w = m.right - m.left;
    const int h = m.ascent + m.descent;
    // A glyph with no ink keeps an empty ink vector, which render_cells skips.
    if (w <= 0 || h <= 0) return true;
    // Caps the size of a glyph so a corrupt metric cannot demand a huge allocation.
    if (w > 1024 || h > 1024) return false;
    // With w = 6 and pad = 4 the row takes (6 + 31) / 32 * 4 = 4 bytes.
    const std::size_t row_bytes = (std::size_t(w) + 8 * pad - 1) / (8 * pad) * pad;
    const std::size_t start = offsets[index];
    // Written as a subtraction so that a large start cannot overflow the sum.
    if (start > bitmap_size || row_bytes * h > bitmap_size - start) return false;
    g.ink.assign(std::size_t(w) * h, 0);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        std::size_t byte = std::size_t(x) / 8;
        // Units wider than a byte are stored in the file's byte order; fetch the byte the bit order means.
        if (unit > 1 && msb_bytes != msb_bits) byte = (byte / unit) * unit + (unit - 1 - byte % unit);
        const uint8_t v = bytes[bitmap_start + start + row_bytes * y + byte];
        const int bit = msb_bits ? 7 - (x % 8) : x % 8;
        g.ink[std::size_t(y) * w + x] = (v >> bit) & 1;
      }
    }
    return true;
  };

  {
    auto c = open_table(bytes, tables[kEncodings]);
    if (!c) return fail("PCF encoding table lies outside the file");
    // Codes are first byte times 256 plus second byte; every index is read in row order even for
    // codes above 255 so the cursor stays aligned.
    const int min2 = c->i16(), max2 = c->i16(), min1 = c->i16(), max1 = c->i16();
    c->i16();  // default character
    if (c->failed || min2 > max2 || min1 > max1 || max2 > 255 || max1 > 255 || min2 < 0 || min1 < 0)
      return fail("PCF encoding table is malformed");
    const int per_row = max2 - min2 + 1;
    for (int b1 = min1; b1 <= max1; ++b1) {
      for (int b2 = min2; b2 <= max2; ++b2) {
        const uint16_t index = c->u16();
        if (c->failed) return fail("PCF encoding table is truncated");
        const int code = b1 * 256 + b2;
        // 0xFFFF marks a code with no glyph.
        if (index == 0xFFFF || code > 255) continue;
        if (index >= metrics.size()) return fail("PCF encoding names a glyph that does not exist");
        Glyph g;
        if (!decode_glyph(index, g)) return fail("PCF glyph bitmap lies outside its table");
        result.font.glyphs[code] = std::move(g);
      }
      (void)per_row;
    }
  }
  return result;
}

bool read_maybe_gzipped(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  // Reading stops with an error once more than 64 MiB has arrived.
  constexpr std::size_t kLimit = 64u << 20;  // far above any bitmap font
  bytes.clear();
  gzFile f = gzopen(path.c_str(), "rb");  // reads plain files unchanged
  if (!f) {
    error = "cannot open " + path;
    return false;
  }
  uint8_t buffer[65536];
  int n;
  while ((n = gzread(f, buffer, sizeof buffer)) > 0 && bytes.size() <= kLimit) bytes.insert(bytes.end(), buffer, buffer + n);
  gzclose(f);
  // A negative n is a read or decompression error from gzread.
  if (n < 0 || bytes.size() > kLimit) {
    error = "cannot read " + path;
    return false;
  }
  return true;
}

PcfResult read_pcf_file(const std::string& path) {
  PcfResult result;
  std::vector<uint8_t> bytes;
  if (!read_maybe_gzipped(path, bytes, result.error)) return result;
  // The whole result is replaced, so a successful parse carries no leftover error.
  result = parse_pcf(bytes);
  if (!result.ok()) result.error = path + ": " + result.error;
  return result;
}

}  // namespace fontrom
